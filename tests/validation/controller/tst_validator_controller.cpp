// The validation controller on its worker thread, over a real broker with
// the fake card reader, scanner, OBU and database service.

#include "validation/Validator.h"
#include "validation/ValidatorPrivate.h"

#include "dbservice/DBManager.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/ObuManager.h"

#include "validation/BankCardFixtures.h"

#include "support/FakeCardReader.h"
#include "support/FakeDatabaseService.h"
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/FakeScanner.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

using manager::MqttClient;
using testsupport::FakeCardReader;
using testsupport::FakeDatabaseService;
using testsupport::FakeObu;
using testsupport::FakePeer;
using testsupport::FakeScanner;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;
using validatortest::bankCard;
using validatortest::issuedBasket;

namespace {

// Prefix the validator puts on its log lines; every log search in these tests matches Tag plus the
// expected text, so a line from another component never counts.
const QString Tag = QStringLiteral("[validator] ");
// Database-service method whose requests bankCardPaymentOutcomes reads back to check the error
// code sent for each paid ticket.
const QString StoreResultMethod = QStringLiteral("storeEMVResult");
// Database-service method the QR road calls for its pass-back check; tests answer it with an empty
// array and count its requests to see that a scan reached its ticket validator.
const QString LookupMethod = QStringLiteral("getValidatedTicket");

// A dynamic QR ticket valid for an hour from ten minutes ago.
QByteArray dynamicTicket(const QString& id)
{
    // One clock reading feeds both time fields, so they stay consistent: with now = 10000 the
    // fourth field is 6400, the eighth 9400, and 3600 follows as the duration. The fields are
    // joined with '|' as Latin-1 plain text, which FakeScanner::ticketText later turns into a
    // scan.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return QStringList{QStringLiteral("DYNAMIC"), QStringLiteral("42"), QStringLiteral("5"),
                       QString::number(now - 3600), id, QStringLiteral("1"),
                       QStringLiteral("1"), QString::number(now - 600), QStringLiteral("3600"),
                       QStringLiteral("3"), QStringLiteral("30"), QStringLiteral("20")}
        .join(QLatin1Char('|'))
        .toLatin1();
}

// The DESFire v4 card of the validator fixtures (carrier 3, passenger 4711),
// with values changed by path ("data/state/status"); an undefined value
// removes the key. Its capping days are today's, so that an untouched card
// has nothing to write.
QJsonObject desfireCard(const QList<QPair<QString, QJsonValue>>& changes = {})
{
    // The path is joined by literal concatenation with the build's source-dir macro; a missing or
    // unreadable fixture returns an empty object, which cardRoadOutcomes rejects up front.
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/../desfire_v4/fixtures/card.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonObject card = QJsonDocument::fromJson(file.readAll()).object();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // The capping dates come first and the caller's changes are appended after them, so a caller
    // can still override a date; changes apply in list order and a later one wins.
    QList<QPair<QString, QJsonValue>> all{{"data/capping-trips/date", today},
                                          {"data/capping-epurse/date", today}};
    all += changes;
    for (const auto& change : all) {
        const QStringList keys = change.first.split(QLatin1Char('/'));
        // QJsonObject values are copies, so a nested key cannot be set in place: set descends one
        // key per call, changes the leaf, and reinserts each level on the way back. For
        // "data/state/status" it inserts data = set(data,1), which inserts state = set(state,2),
        // which sets status. A missing level reads as an empty object and is created.
        std::function<QJsonObject(QJsonObject, int)> set = [&](QJsonObject object, int i) {
            // Every key but the last is a level to descend into; only the last key is set or
            // removed.
            if (i < keys.size() - 1)
                object.insert(keys.at(i), set(object.value(keys.at(i)).toObject(), i + 1));
            else if (change.second.isUndefined())
                object.remove(keys.at(i));
            else
                object.insert(keys.at(i), change.second);
            return object;
        };
        // The rebuilt copy replaces the card, so the next change starts from the result of this
        // one.
        card = set(card, 0);
    }
    return card;
}

// The DESFire v3 card of the validator fixtures, marked as an employee's
// (passenger id 98765).
QJsonObject employeeCard()
{
    // Same loading as desfireCard: an empty object if the v3 fixture cannot be opened.
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/../desfire_v3/fixtures/card.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonObject card = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject data = card.value(QStringLiteral("data")).toObject();
    QJsonObject state = data.value(QStringLiteral("state")).toObject();
    QJsonObject flags = state.value(QStringLiteral("flags")).toObject();
    // Each value() above returned a copy, so the flag is written into flags and the copies are put
    // back innermost first; skipping one of these inserts would lose the change.
    flags.insert(QStringLiteral("employee"), true);
    state.insert(QStringLiteral("flags"), flags);
    data.insert(QStringLiteral("state"), state);
    card.insert(QStringLiteral("data"), data);
    return card;
}

// Topic on which another device's barcode validations arrive; the OBU fake's peer publishes to it
// and ObuManager's remotelyValidatedTicket carries them into the validator.
const QString RemoteTopic = QStringLiteral("vorn/validator/other-7/services/validated/barcode");

// Every signal of the facade, in the order it arrived.
class Recorder : public QObject
{
public:
    // Each connection uses the recorder as context, so resetting the recorder disconnects it;
    // cleanup resets it before the validator for that reason of order.
    explicit Recorder(Validator* validator)
    {
        connect(validator, &Validator::status, this,
                [this](QVariantMap s) { record(QStringLiteral("status"), s); });
        connect(validator, &Validator::cardTransactionStarted, this,
                [this] { record(QStringLiteral("started")); });
        connect(validator, &Validator::cardTransactionError, this,
                [this] { record(QStringLiteral("error")); });
        connect(validator, &Validator::emvValidationProgress, this,
                [this] { record(QStringLiteral("emvProgress")); });
        // The three verdict signals also keep their ValidatorResult in verdicts, in arrival order,
        // separate from the parallel names/maps lists.
        connect(validator, &Validator::validatedCard, this, [this](ValidatorResult r) {
            verdicts << r;
            record(QStringLiteral("validatedCard"));
        });
        connect(validator, &Validator::validatedEMVcard, this, [this](ValidatorResult r) {
            verdicts << r;
            record(QStringLiteral("validatedEMVcard"));
        });
        connect(validator, &Validator::scannedTicket, this, [this](ValidatorResult r) {
            verdicts << r;
            record(QStringLiteral("scannedTicket"));
        });
        // The employee signal is recorded as a map of the card uid and the employee id, which
        // cardRoadOutcomes compares.
        connect(validator, &Validator::foundEmployeeCard, this, [this](QString uid, uint id) {
            record(QStringLiteral("employee"),
                   QVariantMap{{QStringLiteral("uid"), uid}, {QStringLiteral("employee"), id}});
        });
        // Info relays are recorded as "rfidInfo" and "qrInfo"; that suffix is what outcomes()
        // drops, so the sync probes of syncReader never show in compared lists.
        connect(validator, &Validator::receivedRfidInfo, this,
                [this](QVariantMap i) { record(QStringLiteral("rfidInfo"), i); });
        connect(validator, &Validator::receivedQrInfo, this,
                [this](QVariantMap i) { record(QStringLiteral("qrInfo"), i); });
        connect(validator, &Validator::receivedRfidStatus, this,
                [this](QVariantMap s) { record(QStringLiteral("rfidStatus"), s); });
        connect(validator, &Validator::receivedQrStatus, this,
                [this](QVariantMap s) { record(QStringLiteral("qrStatus"), s); });
        connect(validator, &Validator::maintenanceQrScanned, this, [this](QJsonObject o) {
            record(QStringLiteral("maintenance"), o.toVariantMap());
        });
    }

    // The signals other than the relayed infos, which the tests use to sync.
    QStringList outcomes() const
    {
        // Filtering keeps order: names status, rfidInfo, rfidStatus give outcomes status,
        // rfidStatus.
        QStringList result;
        for (const QString& name : names) {
            if (!name.endsWith(QLatin1String("Info")))
                result << name;
        }
        return result;
    }
    void clear()
    {
        names.clear();
        maps.clear();
        verdicts.clear();
    }

    // names and maps are parallel: maps[i] is the payload of names[i], an empty map for signals
    // that carry none.
    QStringList names;
    QList<QVariantMap> maps;
    // Only the three verdict signals add here, so verdicts[0] is the first verdict, not the first
    // signal.
    QList<ValidatorResult> verdicts;

private:
    void record(const QString& name, const QVariantMap& map = QVariantMap())
    {
        names << name;
        maps << map;
    }
};

// Parses the payload of a reader LED request for comparison; a payload that is not a JSON object
// gives an empty object.
QJsonObject leds_(const FakePeer::Message& message)
{
    return QJsonDocument::fromJson(message.payload).object();
}

// The LED document a refusal or a failure sends to the reader.
QJsonObject redLeds()
{
    return QJsonObject{{QStringLiteral("red"), true}};
}

} // namespace

// Shares one broker, temporary directory, configuration file and scanner key over the run, while
// init builds fresh fakes, MQTT clients, managers, validator and recorder for every test and
// cleanup tears them down.
class TestValidatorController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readerStatusRelayed_data();
    void readerStatusRelayed();
    void scannerStatusRelayed_data();
    void scannerStatusRelayed();
    void readersSwitchedOnRequest();
    void cardFoundStartsTransaction_data();
    void cardFoundStartsTransaction();
    void readerErrors_data();
    void readerErrors();
    void unsupportedCardEndsTransaction();
    void cardRoadOutcomes_data();
    void cardRoadOutcomes();
    void writeRepliesWithoutTheirCard_data();
    void writeRepliesWithoutTheirCard();
    void routeFollowsObu();
    void scansRefused_data();
    void scansRefused();
    void scannerErrorOnlyLogged();
    void scanValidatedOnRoute();
    void scanDuringPendingLookup();
    void destroyedDuringPendingLookup();
    void bankCardPaymentOutcomes_data();
    void bankCardPaymentOutcomes();
    void remoteValidationsStored();

    // The controller without its thread, for what the facade hides.
    void cardTypeFilter_data();
    void cardTypeFilter();
    void cleanTickRemovesOldRows();

private:
    std::unique_ptr<MqttClient> connectedClient(const QString& clientId);
    // Returns once every subscription made so far on the client is active.
    bool settle(MqttClient* client);
    // Publishes a reader info and waits for its relay: every reader event
    // sent before it has been handled by then.
    bool syncReader();
    // The same path initTestCase stores as validator/db_name, so storedRows reads the database the
    // validator writes.
    QString dbPath() const { return m_dir.filePath(QStringLiteral("tickets.sqlite")); }
    int storedRows(const QString& where = QString()) const;
    // The sample route; its product 1 sold to passenger type 1.
    void startSampleRoute();

    // Started once in initTestCase; every fake and client connects to its port.
    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    // Sixteen random bytes: written to the scanner key file the validator reads, and used by the
    // tests to encrypt the ticket texts they scan.
    QByteArray m_master;
    std::unique_ptr<MqttTestLog> m_log;
    std::unique_ptr<FakeCardReader> m_reader;
    std::unique_ptr<FakeScanner> m_scanner;
    std::unique_ptr<FakeObu> m_obu;
    std::unique_ptr<FakeDatabaseService> m_dbService;
    std::unique_ptr<MqttClient> m_device;
    std::unique_ptr<MqttClient> m_obuClient;
    std::unique_ptr<DBManager> m_db;
    std::unique_ptr<ObuManager> m_obuManager;
    std::unique_ptr<Validator> m_validator;
    std::unique_ptr<Recorder> m_recorder;
    // Raised by each init and put into the client ids, so each test's MQTT clients use ids
    // distinct from the previous test's.
    int m_round = 0;
    // Numbers syncReader probes; reset at the end of init so each test's first probe is 1.
    int m_syncs = 0;
};

void TestValidatorController::initTestCase()
{
    // Registered so ValidatorResult arguments can be recorded by QSignalSpy and passed across the
    // validator's worker thread.
    qRegisterMetaType<ValidatorResult>("ValidatorResult");
    QVERIFY(m_dir.isValid());
    // An empty configuration file in the temporary directory becomes the settings location, so
    // every Configuration set and get in these tests stays inside it.
    const QString path = m_dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    QVERIFY(m_broker.start());

    // Four 32-bit words make the 16-byte key; OR-ing in 1 sets each word's low bit, so no word is
    // zero.
    for (int i = 0; i < 4; ++i) {
        const quint32 word = QRandomGenerator::global()->generate() | 1u;
        // The word's bytes are appended in host byte order.
        m_master.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    const QString keyFile = m_dir.filePath(QStringLiteral("scanner.key"));
    // The key file path goes into qr/master_key_file below, so the validator decrypts with the
    // same key the tests encrypt with.
    QVERIFY(FakeScanner::writeMasterKeyFile(keyFile, m_master));

    // Written before any Validator exists, so every controller built later reads these values.
    Configuration settings;
    settings.set(QStringLiteral("qr/master_key_file"), keyFile);
    settings.set(QStringLiteral("validator/db_name"), dbPath());
    settings.set(QStringLiteral("obu/requireRouteProgress"), false);
}

void TestValidatorController::init()
{
    // Restored every test because unsupportedCardEndsTransaction and cardTypeFilter change it; the
    // list names each template the tests use in its exact case.
    Configuration().set(QStringLiteral("rfid/card_type"),
                        QStringLiteral("VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV"));
    // A new log per test, so the offsets taken from m_log->size() and the searches count within
    // this test.
    m_log.reset(new MqttTestLog);
    ++m_round;
    m_reader.reset(new FakeCardReader);
    QVERIFY(m_reader->start(m_broker));
    m_scanner.reset(new FakeScanner);
    QVERIFY(m_scanner->connectTo(m_broker));
    // The round number keeps the fake OBU's client id distinct from the previous test's.
    m_obu.reset(new FakeObu(QStringLiteral("fake-obu-%1").arg(m_round)));
    QVERIFY(m_obu->connectTo(m_broker));
    m_dbService.reset(new FakeDatabaseService);
    QVERIFY(m_dbService->start(m_broker));

    const QString obuId = QStringLiteral("validator-obu-%1").arg(m_round);
    // One client shared by DBManager and ObuManager; it is connected only below, after the
    // validator and its wiring exist.
    m_obuClient.reset(new MqttClient);
    m_obuClient->setPort(m_broker.port());
    m_obuClient->setClientId(obuId);
    m_db.reset(new DBManager(m_obuClient.get()));
    m_obuManager.reset(new ObuManager(m_obuClient.get()));

    m_device.reset(new MqttClient);
    m_device->setPort(m_broker.port());
    m_device->setClientId(QStringLiteral("validator-device-%1").arg(m_round));
    // The validator starts with an empty basket; bankCardPaymentOutcomes swaps in one with issued
    // tickets via setBasket.
    m_validator.reset(new Validator(m_device.get(), *m_db, std::make_shared<Basket>()));
    // Built right after the validator so no facade signal is emitted before it is connected.
    m_recorder.reset(new Recorder(m_validator.get()));

    // Wired as the orchestrator wires them.
    connect(m_obuManager.get(), &ObuManager::routeStarted, m_validator.get(),
            &Validator::routeStarted);
    connect(m_obuManager.get(), &ObuManager::routeEnded, m_validator.get(),
            &Validator::routeEnded);
    connect(m_obuManager.get(), &ObuManager::routeProgress, m_validator.get(),
            &Validator::routeProgress);
    connect(m_obuManager.get(), &ObuManager::remotelyValidatedTicket, m_validator.get(),
            &Validator::remotelyValidatedTicket);

    // Each spy is made before connect() is called, so a connected signal that fires quickly is not
    // missed.
    QSignalSpy obuUp(m_obuClient.get(), &MqttClient::connected);
    m_obuClient->connect();
    QVERIFY(obuUp.wait(10000));
    // Waits until the broker shows the OBU client's subscriptions, so routes and remote
    // validations the fake OBU sends afterwards reach ObuManager.
    QVERIFY(FakeObu::waitForSubscriptions(m_broker, obuId));
    QSignalSpy deviceUp(m_device.get(), &MqttClient::connected);
    m_device->connect();
    QVERIFY(deviceUp.wait(10000));
    // Makes the validator's subscriptions on the device client active before a test publishes
    // reader or scanner events.
    QVERIFY(settle(m_device.get()));
    m_syncs = 0;
}

void TestValidatorController::cleanup()
{
    // Torn down in dependency order: the recorder before the validator it listens to, the
    // validator before the DBManager and client it was given, the managers before their shared
    // client, then the fakes.
    m_recorder.reset();
    m_validator.reset();
    m_obuManager.reset();
    m_db.reset();
    m_device.reset();
    m_obuClient.reset();
    m_dbService.reset();
    m_obu.reset();
    m_scanner.reset();
    m_reader.reset();
    m_log.reset();
    // The database file goes last, so every test starts with no stored tickets.
    QFile::remove(dbPath());
}

bool TestValidatorController::settle(MqttClient* client)
{
    // A fresh topic per call, so a probe left from an earlier call can never satisfy this one.
    const QByteArray probe = "probe/" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QSignalSpy received(client, &MqttClient::received);
    // The probe is published again on every poll because the first publish may go out before this
    // subscription is active; once one comes back, the subscriptions made before it are taken as
    // active.
    client->subscribe(probe, 0);
    return QTest::qWaitFor(
        [&] {
            client->publish("{}", probe);
            for (const QList<QVariant>& arguments : qAsConst(received)) {
                // The topic is the second argument of MqttClient::received.
                if (arguments.at(1).toByteArray() == probe)
                    return true;
            }
            // Lets events run between publishes and paces the probes at 50 ms until the 10 s
            // limit.
            QTest::qWait(50);
            return false;
        },
        10000);
}

bool TestValidatorController::syncReader()
{
    // Each call waits for its own number: the second probe of a test publishes {"sync":2} and an
    // earlier rfidInfo with sync 1 does not end the wait.
    const int number = ++m_syncs;
    if (!m_reader->publishInfo(QJsonObject{{QStringLiteral("sync"), number}}))
        return false;
    return QTest::qWaitFor(
        [&] {
            for (int i = 0; i < m_recorder->names.size(); ++i) {
                if (m_recorder->names.at(i) == QLatin1String("rfidInfo") &&
                    m_recorder->maps.at(i).value(QStringLiteral("sync")).toInt() == number)
                    return true;
            }
            return false;
        },
        10000);
}

int TestValidatorController::storedRows(const QString& where) const
{
    // Stays -1 if the database cannot be opened or the query fails, for example before the table
    // exists, which tells such a case apart from zero rows.
    int count = -1;
    {
        // A connection under its own name, opened inside a block so the handle and query are gone
        // before removeDatabase runs; Qt warns when a connection still in use is removed.
        QSqlDatabase reader =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-reader"));
        reader.setDatabaseName(dbPath());
        if (reader.open()) {
            QSqlQuery query(reader);
            QString text = QStringLiteral("SELECT COUNT(*) FROM barcodetickets");
            // The condition is appended as raw SQL text, as the tests pass it.
            if (!where.isEmpty())
                text += QStringLiteral(" WHERE ") + where;
            if (query.exec(text) && query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-reader"));
    return count;
}

void TestValidatorController::startSampleRoute()
{
    // Taken before sending, so the wait below only looks at lines logged after this point and an
    // earlier route start cannot satisfy it.
    const int from = m_log->size();
    QVERIFY(m_obu->sendRoute(FakeObu::route()));
    // The fare's first product is limited to passenger type 1 before sending, so tickets for that
    // type can match it.
    QJsonObject fare = FakeObu::fare();
    QJsonArray products = fare.value(QStringLiteral("products")).toArray();
    QJsonObject first = products.at(0).toObject();
    first.insert(QStringLiteral("passengerTypes"),
                 QJsonArray{QJsonObject{{"id", 1}, {"description", "Adult"}}});
    products.replace(0, first);
    fare.insert(QStringLiteral("products"), products);
    QVERIFY(m_obu->sendFare(fare));
    QVERIFY(m_obu->sendDbStatus(FakeObu::dbStatus()));
    // Route 7 is the id of FakeObu::route(); the log line shows the validator has taken the route,
    // fare and database status.
    QVERIFY(m_log->waitFor(Tag + QStringLiteral("Starting route 7 with execution id "), 10000,
                           from) >= 0);
}

// --- status relay ---------------------------------------------------------------

void TestValidatorController::readerStatusRelayed_data()
{
    // Rows map the reader's state to the status flags: states 1 to 3 count as present, 2 and 3 as
    // enabled, 0 and 4 as neither, and no service gives neither even in state 2.
    QTest::addColumn<bool>("service");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no service") << false << 2 << false << false;
    QTest::newRow("state 0") << true << 0 << false << false;
    QTest::newRow("state 1") << true << 1 << true << false;
    QTest::newRow("state 2") << true << 2 << true << true;
    QTest::newRow("state 3") << true << 3 << true << true;
    QTest::newRow("state 4") << true << 4 << false << false;
}

void TestValidatorController::readerStatusRelayed()
{
    QFETCH(bool, service);
    QFETCH(int, state);
    QFETCH(bool, present);
    QFETCH(bool, enabled);
    QSignalSpy relayed(m_validator.get(), &Validator::receivedRfidStatus);
    QVERIFY(m_reader->publishStatus(service, state));
    QVERIFY(relayed.wait(10000));
    // The combined status comes before the relay of the reader's own document, and no other signal
    // is emitted.
    QCOMPARE(m_recorder->outcomes(), (QStringList{"status", "rfidStatus"}));
    const QVariantMap status = m_recorder->maps.at(m_recorder->names.indexOf("status"));
    QCOMPARE(status.value(QStringLiteral("rfid")).toBool(), present);
    QCOMPARE(status.value(QStringLiteral("rfidEnabled")).toBool(), enabled);
    // The scanner's half stays as it was.
    QCOMPARE(status.value(QStringLiteral("qr")), QVariant(false));
    QCOMPARE(status.value(QStringLiteral("qrEnabled")), QVariant(false));
    // The relayed map is the whole reader document, as FakeCardReader::statusDocument builds it
    // with the same service and state.
    QCOMPARE(relayed.at(0).at(0).toMap(),
             FakeCardReader::statusDocument(service, state, 1, true).toVariantMap());
}

void TestValidatorController::scannerStatusRelayed_data()
{
    // Presence needs both service and device.active; enabled also needs device.enabled, so a
    // missing enabled flag reads as false and a missing device as absent.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("active, enabled")
        << QByteArray(R"({"service":true,"device":{"active":true,"enabled":true}})") << true
        << true;
    QTest::newRow("active, no enabled flag")
        << QByteArray(R"({"service":true,"device":{"active":true}})") << true << false;
    QTest::newRow("not active")
        << QByteArray(R"({"service":true,"device":{"active":false,"enabled":true}})") << false
        << false;
    QTest::newRow("no service")
        << QByteArray(R"({"service":false,"device":{"active":true,"enabled":true}})") << false
        << false;
    QTest::newRow("no device") << QByteArray(R"({"service":true})") << false << false;
}

void TestValidatorController::scannerStatusRelayed()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, present);
    QFETCH(bool, enabled);
    QSignalSpy relayed(m_validator.get(), &Validator::receivedQrStatus);
    QVERIFY(m_scanner->publishRaw(QStringLiteral("status"), document));
    QVERIFY(relayed.wait(10000));
    QCOMPARE(m_recorder->outcomes(), (QStringList{"status", "qrStatus"}));
    const QVariantMap status = m_recorder->maps.at(m_recorder->names.indexOf("status"));
    QCOMPARE(status.value(QStringLiteral("qr")).toBool(), present);
    QCOMPARE(status.value(QStringLiteral("qrEnabled")).toBool(), enabled);
    // The scanner document is relayed unchanged.
    QCOMPARE(relayed.at(0).at(0).toMap(), QJsonDocument::fromJson(document).toVariant().toMap());
}

void TestValidatorController::readersSwitchedOnRequest()
{
    // The reader is asked for autoread; the scanner is switched as asked.
    m_validator->setRfid(true);
    // setRfid(true) must produce an enable request to the reader whose payload sets autoread.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Enable));
    QCOMPARE(QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Enable).payload)
                 .object()
                 .value(QStringLiteral("autoread")),
             QJsonValue(true));
    QVERIFY(m_log->find(Tag + QStringLiteral("Setting rfid : true")) >= 0);

    // The scanner's status is published and relayed first, so the controller has seen it before it
    // is asked to switch the scanner.
    m_scanner->setState(true, true, false);
    QVERIFY(m_scanner->publishStatus());
    QVERIFY(QTest::qWaitFor([&] { return m_recorder->names.contains("qrStatus"); }, 10000));
    m_validator->setBarcode(true);
    QVERIFY(m_scanner->waitForRequests(QStringLiteral("enable"), 1, 10000));
    QVERIFY(m_log->find(Tag + QStringLiteral("Setting barcode : true")) >= 0);
    // Waits until the most recent status emission reports qrEnabled, not just any earlier one.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !m_recorder->maps.isEmpty() &&
                   m_recorder->names.lastIndexOf("status") >= 0 &&
                   m_recorder->maps.at(m_recorder->names.lastIndexOf("status"))
                       .value(QStringLiteral("qrEnabled"))
                       .toBool();
        },
        10000));
    QCOMPARE(m_validator->qrServiceStatus().isEmpty(), false);
}

// --- card road ------------------------------------------------------------------

void TestValidatorController::cardFoundStartsTransaction_data()
{
    // The chip number decides the transaction's name in the log: 256, 64 and 512 start one, the
    // bank card emitting emvProgress before started, while chip 3 gives no signal and only a log
    // line.
    QTest::addColumn<int>("chip");
    QTest::addColumn<QStringList>("signals_");
    QTest::addColumn<QString>("line");
    QTest::newRow("DESFire") << 256 << QStringList{"started"}
                             << "Transaction >>>>>>>> 'Mifare DESFire EV1 or EV2' (uid=04AA)";
    QTest::newRow("Ultralight") << 64 << QStringList{"started"}
                                << "Transaction >>>>>>>> 'Mifare Ultralight C or EV' (uid=04AA)";
    QTest::newRow("bank card") << 512 << QStringList{"emvProgress", "started"}
                               << "Transaction >>>>>>>> 'EMV' (uid=04AA)";
    QTest::newRow("unknown chip") << 3 << QStringList()
                                  << "Unknown card type '3'found with uid 04AA";
}

void TestValidatorController::cardFoundStartsTransaction()
{
    QFETCH(int, chip);
    QFETCH(QStringList, signals_);
    QFETCH(QString, line);
    // syncReader ensures the card-found event has been handled before the signals are compared.
    QVERIFY(m_reader->publishCardFound(QStringLiteral("04AA"), chip));
    QVERIFY(syncReader());
    QCOMPARE(m_recorder->outcomes(), signals_);
    QVERIFY2(m_log->find(Tag + line) >= 0, qPrintable(line));
}

void TestValidatorController::readerErrors_data()
{
    // Codes 201, 202, 302 and 304 end in a transaction error whether sent alone or inside the
    // autoread document; 301 ends in a refused card verdict; 303 and 999 emit nothing.
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("inDocument");
    QTest::addColumn<QStringList>("signals_");
    for (int code : {201, 202, 302, 304}) {
        QTest::addRow("error %d", code) << code << false << QStringList{"error"};
        QTest::addRow("read failure %d", code) << code << true << QStringList{"error"};
    }
    QTest::newRow("error 301") << 301 << false << QStringList{"validatedCard"};
    QTest::newRow("read failure 301") << 301 << true << QStringList{"validatedCard"};
    QTest::newRow("error 303") << 303 << false << QStringList();
    QTest::newRow("read failure 303") << 303 << true << QStringList();
    QTest::newRow("error 999") << 999 << false << QStringList();
}

void TestValidatorController::readerErrors()
{
    QFETCH(int, code);
    QFETCH(bool, inDocument);
    QFETCH(QStringList, signals_);
    // The error either sits inside the card's autoread document or comes as a separate error
    // message; both log the RFID error once, and only the in-document form also logs the read
    // failure.
    if (inDocument) {
        QJsonObject card = FakeCardReader::cardDocument(QStringLiteral("04BB"), 256,
                                                        QStringLiteral("VornDESv4"));
        card.insert(QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), code},
                                {QStringLiteral("command"), QStringLiteral("read")},
                                {QStringLiteral("what"), QStringLiteral("lost the card")}});
        QVERIFY(m_reader->publishCardAutoread(card));
    } else {
        QVERIFY(m_reader->publishError(code, QStringLiteral("read"),
                                       QStringLiteral("lost the card")));
    }
    QVERIFY(syncReader());
    QCOMPARE(m_recorder->outcomes(), signals_);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("ERROR: RFID error (")),
             QStringList{Tag + QStringLiteral("ERROR: RFID error (%1): lost the card").arg(code)});
    QCOMPARE(m_log->find(Tag + QStringLiteral("ERROR: Card read failed : lost the card")) >= 0,
             inDocument);
    // Code 301 is the only one that yields a verdict: refused, with InternalError, as a
    // stored-journeys validation.
    if (code == 301) {
        const ValidatorResult verdict = m_recorder->verdicts.value(0);
        QCOMPARE(verdict.getResult(), false);
        QCOMPARE(int(verdict.getDenyReason()), int(ValidatorResult::InternalError));
        QCOMPARE(int(verdict.getTransactionType()),
                 int(ValidatorResult::StoredJourneysValidation));
    }
    // A reader failure neither writes nor lights the reader.
    QCOMPARE(m_reader->count(FakeCardReader::Write), 0);
    QCOMPARE(m_reader->count(FakeCardReader::Led), 0);
}

void TestValidatorController::unsupportedCardEndsTransaction()
{
    // The filter ignores case but keeps blanks: " VornLUC" is not "VornLUC".
    Configuration().set(QStringLiteral("rfid/card_type"), QStringLiteral("VornDESv4, VornLUC"));
    QVERIFY(m_reader->publishCardAutoread(
        FakeCardReader::cardDocument(QStringLiteral("04CC"), 64, QStringLiteral("VornLUC"))));
    QVERIFY(syncReader());
    QCOMPARE(m_recorder->outcomes(), QStringList{"error"});
    QCOMPARE(m_log->texts(Tag + QStringLiteral("No suitable card validator")),
             QStringList{Tag +
                         QStringLiteral("No suitable card validator for card type 'VornLUC'")});
    QCOMPARE(m_reader->count(FakeCardReader::Led), 0);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 0);
}

void TestValidatorController::cardRoadOutcomes_data()
{
    // Each row names the card, the blacklist answer, the write failure, the expected signals, the
    // verdict's deny code, the number of writes, the LEDs and the log line that marks the end.
    QTest::addColumn<QJsonObject>("card");
    QTest::addColumn<int>("blacklisted"); // block reason the database service answers, 0 none
    QTest::addColumn<int>("writeCode");   // 0: the write succeeds
    QTest::addColumn<QStringList>("signals_");
    QTest::addColumn<int>("deny");        // of the verdict, -1 none
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("leds");    // "red", "three", "" none
    QTest::addColumn<QString>("line");

    const QStringList refused{"started", "validatedCard"};
    // A card whose state status is changed to 1 is refused with deny 200; nothing is written, the
    // reader shows red and the end is logged as a no-write transaction.
    QTest::newRow("refused, nothing to write")
        << desfireCard({{"data/state/status", 1}}) << 0 << 0 << refused << 200 << 0 << "red"
        << "Transaction <<<<<<<< [no-write] ";
    // A blacklisted card is blocked on the card: refused, written, and the
    // reader shows the refusal once the write is confirmed.
    QTest::newRow("blacklisted, written")
        << desfireCard() << 3 << 0 << refused << 250 << 1 << "red"
        << "Smart card was blocked, updating the blacklisted entry in database : "
           "uid=04A1B2C3D4E5F6 reason=3";
    // When the block write fails, a transaction error replaces the verdict, the one write was
    // still tried and the red LEDs are still sent.
    QTest::newRow("blacklisted, write fails")
        << desfireCard() << 3 << 450 << QStringList{"started", "error"} << -1 << 1 << "red"
        << "ERROR: Card write failed : card gone";
    // The card-type filter ignores letter case, the validator factory not.
    QTest::newRow("no validator for the template")
        << FakeCardReader::cardDocument(QStringLiteral("04A1B2C3D4E5F6"), 256,
                                        QStringLiteral("vorndesv3"))
        << 0 << 0 << QStringList{"started", "error"} << -1 << 0 << ""
        << "No suitable card validator for card type 'vorndesv3'";
    // An employee's card logs the driver in: no verdict, nothing shown or
    // written, only the employee relayed.
    QTest::newRow("employee card")
        << employeeCard() << 0 << 0 << QStringList{"started", "employee"} << -1 << 0 << ""
        << "Validation result [Valid]";
    // A bank card without its data section cannot be turned into a card object: progress and start
    // are emitted, then an error.
    QJsonObject unreadable = bankCard();
    unreadable.remove(QStringLiteral("data"));
    QTest::newRow("card object not buildable")
        << unreadable << 0 << 0 << QStringList{"emvProgress", "started", "error"} << -1 << 0
        << "" << "Reading card failed: ";
}

void TestValidatorController::cardRoadOutcomes()
{
    QFETCH(QJsonObject, card);
    QFETCH(int, blacklisted);
    QFETCH(int, writeCode);
    QFETCH(QStringList, signals_);
    QFETCH(int, deny);
    QFETCH(int, writes);
    QFETCH(QString, leds);
    QFETCH(QString, line);
    // An empty card means a fixture could not be read.
    QVERIFY(!card.isEmpty());

    startSampleRoute();
    // The block topic is read from configuration, and the OBU fake's peer subscribes so the test
    // can count block messages.
    const QString blockTopic = Configuration().get(QStringLiteral("db/pub_sc_block")).toString();
    QVERIFY(m_obu->peer().subscribe(blockTopic));
    // One blacklist entry for the card's uid with the row's reason, or none at all; the entry's
    // status and reason come back in the block message checked at the end.
    const QJsonArray entries =
        blacklisted ? QJsonArray{QJsonObject{{"id", 17},
                                             {"smartCardBlacklistUid", "04A1B2C3D4E5F6"},
                                             {"status", 5},
                                             {"reason", blacklisted}}}
                    : QJsonArray();
    m_dbService->answer(QStringLiteral("getBlacklistedSmartCard"), entries);
    // The reader answers every write in this test with the row's code.
    if (writeCode)
        m_reader->fail(FakeCardReader::Write, writeCode, QStringLiteral("card gone"));

    // Card found first, then the autoread document, in the order the reader sends them.
    QVERIFY(m_reader->publishCardFound(card.value(QStringLiteral("uid")).toString(),
                                       card.value(QStringLiteral("type")).toInt()));
    QVERIFY(m_reader->publishCardAutoread(card));
    QVERIFY2(m_log->waitFor(Tag + line, 15000) >= 0, qPrintable(line));
    if (!leds.isEmpty())
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, 10000));
    // The sync and the extra 200 ms let late signals arrive before the lists are compared.
    QVERIFY(syncReader());
    QTest::qWait(200);

    QCOMPARE(m_recorder->outcomes(), signals_);
    if (deny >= 0) {
        QCOMPARE(m_recorder->verdicts.size(), 1);
        QCOMPARE(int(m_recorder->verdicts.first().getDenyReason()), deny);
        // A verdict counts as valid only with deny code 0.
        QCOMPARE(m_recorder->verdicts.first().getResult(), deny == 0);
    }
    QCOMPARE(m_reader->count(FakeCardReader::Write), writes);
    if (writes) {
        const QJsonObject written =
            QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Write).payload).object();
        // The written uid is the blacklisted one, 04A1B2C3D4E5F6.
        QCOMPARE(written.value(QStringLiteral("uid")).toString(),
                 QStringLiteral("04A1B2C3D4E5F6"));
    }
    QCOMPARE(m_reader->count(FakeCardReader::Led), leds.isEmpty() ? 0 : 1);
    if (leds == QLatin1String("red"))
        QCOMPARE(leds_(m_reader->lastRequest(FakeCardReader::Led)), redLeds());
    // Only the employee row records this signal; its payload carries the card's uid and the id
    // 98765 set in employeeCard.
    const int employee = m_recorder->names.indexOf(QStringLiteral("employee"));
    if (employee >= 0) {
        const QVariantMap relayed = m_recorder->maps.at(employee);
        QCOMPARE(relayed.value(QStringLiteral("uid")).toString(),
                 card.value(QStringLiteral("uid")).toString());
        QCOMPARE(relayed.value(QStringLiteral("employee")).toUInt(), 98765u);
        // The transaction is left without an end: nothing was decided.
        QCOMPARE(m_log->find(Tag + QStringLiteral("Transaction <<<<<<<< ")), -1);
    }

    // The block goes to the database service only after a confirmed write.
    const bool blocked = blacklisted && writeCode == 0;
    // Blocked only when blacklisted and the write succeeded: the blacklisted row sends one block
    // message, the write-fails row none.
    if (blocked)
        QVERIFY(m_obu->peer().waitFor(blockTopic, 1, 10000));
    QCOMPARE(m_obu->peer().count(blockTopic), blocked ? 1 : 0);
    if (blocked) {
        // The block message repeats the entry's status and reason with the card uid.
        QCOMPARE(QJsonDocument::fromJson(m_obu->peer().last(blockTopic).payload).object(),
                 (QJsonObject{{"status", 5}, {"reason", blacklisted}, {"uid", "04A1B2C3D4E5F6"}}));
    }
}

void TestValidatorController::writeRepliesWithoutTheirCard_data()
{
    // The request number comes from the topic's last segment; "x7" is no number and is logged as
    // -1.
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("line");
    // No write is waiting: whatever the reply says, it ends no transaction,
    // shows nothing and leaves the reader's LEDs alone.
    QTest::newRow("failed, 450")
        << "card/write/response/77"
        << QByteArray(R"({"completed":false,"error":{"code":450,"what":"tearing"}})")
        << "Write reply to request 77 answers no pending write: dropped";
    QTest::newRow("failed, 200")
        << "card/write/response/77"
        << QByteArray(R"({"completed":false,"error":{"code":200,"what":"gone"}})")
        << "Write reply to request 77 answers no pending write: dropped";
    QTest::newRow("failed, 303")
        << "card/write/response/77"
        << QByteArray(R"({"completed":false,"error":{"code":303,"what":"gone"}})")
        << "Write reply to request 77 answers no pending write: dropped";
    QTest::newRow("confirmed, card nobody wrote")
        << "card/write/response/77"
        << QByteArray(R"({"completed":true,"data":{"template":"VornDESv4","uid":"04DD"}})")
        << "Write reply to request 77 for card 04DD answers no pending write: dropped";
    QTest::newRow("confirmed, template refused")
        << "card/write/response/77"
        << QByteArray(R"({"completed":true,"data":{"template":"Other","uid":"04DD"}})")
        << "Write reply to request 77 for card 04DD answers no pending write: dropped";
    // A topic that ends in no request number answers no request.
    QTest::newRow("confirmed, no request number")
        << "card/write/response/x7"
        << QByteArray(R"({"completed":true,"data":{"template":"VornDESv4","uid":"04DD"}})")
        << "Write reply to request -1 for card 04DD answers no pending write: dropped";
}

void TestValidatorController::writeRepliesWithoutTheirCard()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    // No card or write request came before this reply, so no pending write can match it.
    QVERIFY(m_reader->publishRaw(topic, reply));
    QVERIFY(syncReader());
    QTest::qWait(200);
    QCOMPARE(m_recorder->outcomes(), QStringList());
    // Exactly one "Write reply" line is logged, the dropped one.
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Write reply ")), QStringList{Tag + line});
    QCOMPARE(m_log->find(Tag + QStringLiteral("Transaction <<<<<<<< ")), -1);
    QCOMPARE(m_log->find(Tag + QStringLiteral("No suitable card validator")), -1);
    QCOMPARE(m_log->find(Tag + QStringLiteral("EMV card")), -1);
    QCOMPARE(m_reader->count(FakeCardReader::Led), 0);
}

// --- route ----------------------------------------------------------------------

void TestValidatorController::routeFollowsObu()
{
    // Progress without a route: nothing, not even a line.
    m_validator->routeProgress(tulvan::RouteProgress(FakeObu::progress(7, 101)));
    // Called directly on the facade, without a route started.
    QCOMPARE(m_log->find(Tag + QStringLiteral("Current stop")), -1);

    startSampleRoute();
    int from = m_log->size();
    // Stop 201 of route 7; the log names its stop id and its stop group id 20.
    QVERIFY(m_obu->sendProgress(FakeObu::progress(7, 201)));
    const int line = m_log->waitFor(Tag + QStringLiteral("Current stop set to '"), 10000, from);
    QVERIFY(line >= 0);
    const QString text = m_log->at(line).text;
    QVERIFY2(text.contains(QStringLiteral("' (id=201) stop group '")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("' (id=20)")), qPrintable(text));

    // (The OBU link ended its half-assembled route before it started one.)
    from = m_log->size();
    // The first call stops route 7, the second finds none and logs only that.
    m_validator->routeEnded();
    m_validator->routeEnded();
    const QStringList stopping = m_log->texts(Tag + QStringLiteral("Stopping route "), from);
    QCOMPARE(stopping.size(), 1);
    QVERIFY2(stopping.first().startsWith(Tag +
                                         QStringLiteral("Stopping route 7 with execution id ")),
             qPrintable(stopping.first()));
    QCOMPARE(m_log->texts(Tag + QStringLiteral("No route to stop"), from).size(), 1);
}

// --- QR road --------------------------------------------------------------------

void TestValidatorController::scansRefused_data()
{
    // "WARM|UP" is refused as not a ticket even on a route; the second text is scanned with no
    // route started and refused for that, with the same deny reason.
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("onRoute");
    QTest::addColumn<QString>("warning");
    QTest::newRow("not a ticket") << QByteArray("WARM|UP") << true << "Invalid ticket";
    const QByteArray dynamic("PASSENGER|4711|12|1700000000|99|17|2|1700000000|3600|5|30|12");
    QTest::newRow("not on route") << dynamic << false << "Ticket scanned while not on route";
}

void TestValidatorController::scansRefused()
{
    QFETCH(QByteArray, plain);
    QFETCH(bool, onRoute);
    QFETCH(QString, warning);
    if (onRoute)
        startSampleRoute();
    QSignalSpy scanned(m_validator.get(), &Validator::scannedTicket);
    // The plain text is encrypted with the test key, as a real scan would be.
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, plain)));
    QVERIFY(scanned.wait(10000));
    const ValidatorResult verdict = m_recorder->verdicts.value(0);
    QCOMPARE(verdict.getResult(), false);
    QCOMPARE(int(verdict.getDenyReason()), int(ValidatorResult::TicketInvalidFormat));
    QCOMPARE(int(verdict.getTransactionType()), int(ValidatorResult::Barcode));
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Transaction >>>>>>>> ")).size(), 1);
    QCOMPARE(m_log->texts(Tag + warning).size(), 1);
    // After a pause there is still only one verdict, so a refused scan is not validated twice.
    QTest::qWait(200);
    QCOMPARE(scanned.size(), 1);
    // The QR road leaves the reader's LEDs alone.
    QCOMPARE(m_reader->count(FakeCardReader::Led), 0);
}

void TestValidatorController::scannerErrorOnlyLogged()
{
    // A scanner error is sent before a JSON scan; the error is only logged while the JSON text is
    // relayed as a maintenance object.
    QSignalSpy maintenance(m_validator.get(), &Validator::maintenanceQrScanned);
    QVERIFY(m_scanner->publishError(QStringLiteral("enable"), QStringLiteral("no device")));
    QVERIFY(m_scanner->publishScan(QStringLiteral(R"({"wifi":"depot"})")));
    QVERIFY(maintenance.wait(10000));
    QCOMPARE(maintenance.at(0).at(0).toJsonObject(),
             (QJsonObject{{QStringLiteral("wifi"), QStringLiteral("depot")}}));
    QVERIFY(m_log->waitFor(Tag + QStringLiteral("Qr error: "), 10000) >= 0);
    QCOMPARE(m_recorder->outcomes(), QStringList{"maintenance"});
}

void TestValidatorController::scanValidatedOnRoute()
{
    startSampleRoute();
    // An empty lookup answer: no earlier validation of this ticket is known.
    m_dbService->answer(LookupMethod, QJsonArray());
    QSignalSpy scanned(m_validator.get(), &Validator::scannedTicket);
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, dynamicTicket("77"))));
    QVERIFY(scanned.wait(10000));
    // The ticket went through its validator: the pass-back lookup was made
    // and the verdict is the validator's own, not the road's refusal.
    QCOMPARE(m_dbService->requests(LookupMethod).size(), 1);
    const ValidatorResult verdict = m_recorder->verdicts.value(0);
    QVERIFY(int(verdict.getDenyReason()) != int(ValidatorResult::TicketInvalidFormat));
    // Whatever the ticket validator decides, result and deny code agree: true only with deny 0.
    QCOMPARE(verdict.getResult(), int(verdict.getDenyReason()) == 0);
    QVERIFY(m_log->find(Tag + QStringLiteral("Parsing done in ")) >= 0);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Ticket is ")).size(), 1);
    QVERIFY(m_log->find(Tag + QStringLiteral("Transaction <<<<<<<< ")) >= 0);
    QCOMPARE(m_reader->count(FakeCardReader::Led), 0);
}

void TestValidatorController::scanDuringPendingLookup()
{
    // The first scan's validator waits on its lookup while the second scan
    // arrives and replaces it as the current validator.
    Configuration().set(QStringLiteral("db/timeout_ms"), 5000);
    startSampleRoute();
    // The lookup answer carries 1500 as its last argument, kept below the 5000 ms timeout set
    // above.
    m_dbService->answer(LookupMethod, QJsonArray(), 0, QString(), 1500);
    QSignalSpy scanned(m_validator.get(), &Validator::scannedTicket);
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, dynamicTicket("81"))));
    // Waits until the first lookup has been requested, so the second scan arrives while the first
    // validator is still pending.
    QVERIFY(QTest::qWaitFor([&] { return m_dbService->requests(LookupMethod).size() == 1; },
                            10000));
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, dynamicTicket("82"))));
    // Both scans get a verdict and each made its own lookup.
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 2, 20000);
    QCOMPARE(m_dbService->requests(LookupMethod).size(), 2);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Ticket is ")).size(), 2);
    // The controller still answers afterwards.
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, "WARM|UP")));
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 3, 10000);
    Configuration().set(QStringLiteral("db/timeout_ms"), 500);
}

void TestValidatorController::destroyedDuringPendingLookup()
{
    // The facade waits for its thread, which is inside a validation.
    Configuration().set(QStringLiteral("db/timeout_ms"), 5000);
    startSampleRoute();
    // Answered with 2000 as the last argument, so the lookup is still open when the facade is
    // destroyed.
    m_dbService->answer(LookupMethod, QJsonArray(), 0, QString(), 2000);
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, dynamicTicket("91"))));
    QVERIFY(QTest::qWaitFor([&] { return m_dbService->requests(LookupMethod).size() == 1; },
                            10000));
    // The recorder goes first, then the validator is destroyed while its thread waits inside a
    // validation; the test returns only if that destruction finishes.
    m_recorder.reset();
    m_validator.reset();
    QVERIFY(m_log->find(Tag + QStringLiteral("Parsing done in ")) >= 0);
    Configuration().set(QStringLiteral("db/timeout_ms"), 500);
}

void TestValidatorController::bankCardPaymentOutcomes_data()
{
    // storeError 0 pays the tickets and 603 refuses them; storedCode is the write code reported
    // per ticket after a paid write, -1 when no outcome is sent, which the table gives for write
    // code 303 and for every refused row.
    QTest::addColumn<int>("storeError");  // answer to the paid tickets: 0 paid, else refused
    QTest::addColumn<int>("writeCode");   // 0: the write succeeds
    QTest::addColumn<int>("storedCode");  // -1: no payment outcome recorded
    QTest::addColumn<bool>("error");      // cardTransactionError
    QTest::addColumn<bool>("red");

    QTest::newRow("paid, written") << 0 << 0 << 0 << false << false;
    QTest::newRow("paid, write fails 450") << 0 << 450 << 450 << false << true;
    QTest::newRow("paid, write fails 200") << 0 << 200 << 200 << true << true;
    QTest::newRow("paid, write fails 303") << 0 << 303 << -1 << true << true;
    QTest::newRow("refused, written") << 603 << 0 << -1 << false << false;
    QTest::newRow("refused, write fails 450") << 603 << 450 << -1 << false << true;
    QTest::newRow("refused, write fails 200") << 603 << 200 << -1 << true << true;
}

void TestValidatorController::bankCardPaymentOutcomes()
{
    QFETCH(int, storeError);
    QFETCH(int, writeCode);
    QFETCH(int, storedCode);
    QFETCH(bool, error);
    QFETCH(bool, red);

    startSampleRoute();
    // A basket of two issued tickets, whose ids T1 and T2 appear in the stored outcome.
    m_validator->setBasket(issuedBasket(2));
    // The store of paid tickets fails with the row's code and the message "refused" when
    // storeError is non-zero.
    m_dbService->answer(QStringLiteral("storeEMVTickets"), QJsonArray(), storeError,
                        storeError ? QStringLiteral("refused") : QString());
    m_dbService->answer(StoreResultMethod, QJsonArray());
    if (writeCode)
        m_reader->fail(FakeCardReader::Write, writeCode, QStringLiteral("card gone"));

    QVERIFY(m_reader->publishCardFound(QStringLiteral("08123456"), 512));
    QVERIFY(m_reader->publishCardAutoread(bankCard()));
    // The bank card is written with the EMV template in every row, refused ones included.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 10000));
    const QJsonObject written =
        QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Write).payload).object();
    QCOMPARE(written.value(QStringLiteral("template")).toString(), QStringLiteral("EMV"));
    QVERIFY(m_log->waitFor(Tag + QStringLiteral("Transaction <<<<<<<< [with-write] "), 10000) >=
            0);
    // The outcome carries the same error code for each ticket: 0 after a good write, else the
    // write's code.
    if (storedCode >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(m_dbService->requests(StoreResultMethod).size(), 1, 10000);
        const QJsonArray sent =
            m_dbService->requests(StoreResultMethod).first().value(QStringLiteral("params"))
                .toArray();
        QCOMPARE(sent, (QJsonArray{QJsonObject{{"ticketId", "T1"}, {"errorCode", storedCode}},
                                   QJsonObject{{"ticketId", "T2"}, {"errorCode", storedCode}}}));
    }
    if (red)
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, 10000));
    QVERIFY(syncReader());
    QTest::qWait(200);

    // A transaction error follows the bank-card verdict only for write codes 200 and 303, not 450.
    QStringList expected{"emvProgress", "started", "validatedEMVcard"};
    if (error)
        expected << "error";
    QCOMPARE(m_recorder->outcomes(), expected);
    // The verdict is valid only when storing the paid tickets succeeded.
    QCOMPARE(m_recorder->verdicts.value(0).getResult(), storeError == 0);
    if (storedCode < 0)
        QCOMPARE(m_dbService->requests(StoreResultMethod).size(), 0);
    // The bank card's LEDs are the reader's own, except the red of a failure.
    QCOMPARE(m_reader->count(FakeCardReader::Led), red ? 1 : 0);
    if (red)
        QCOMPARE(leds_(m_reader->lastRequest(FakeCardReader::Led)), redLeds());
}

// --- remote validations ---------------------------------------------------------

void TestValidatorController::remoteValidationsStored()
{
    // Builds a remote validation with fixed ticket data and the given route id; only routeId
    // changes between calls.
    const auto remote = [](const QString& id, const QJsonValue& routeId) {
        return QJsonObject{{QStringLiteral("ticketId"), id},
                           {QStringLiteral("validationTime"),
                            QStringLiteral("2026-03-01 10:15:30")},
                           {QStringLiteral("deviceId"), QStringLiteral("dev-other")},
                           {QStringLiteral("routeExecutionId"), 5551},
                           {QStringLiteral("routeId"), routeId},
                           {QStringLiteral("stopId"), 201},
                           {QStringLiteral("extra"), QStringLiteral("ignored")}};
    };

    // Without a route nothing is kept, even once a route starts.
    QVERIFY(m_obu->peer().publishJson(RemoteTopic, remote(QStringLiteral("T-0"), 7)));
    QVERIFY(m_log->waitFor(Tag + QStringLiteral("Remotely validated ticket received while not "
                                                "on route. Ignoring..."),
                           10000) >= 0);
    startSampleRoute();
    // Starting a route later does not store the message received before it.
    QCOMPARE(storedRows(), 0);

    // A route id beyond 32 bits keeps its low 32 bits.
    QVERIFY(m_obu->peer().publishJson(RemoteTopic,
                                      remote(QStringLiteral("T-1"), double(4294967296.0 + 66))));
    QVERIFY(m_log->waitFor(Tag + QStringLiteral("Storing remotely validated ticket with uid: T-1"),
                           10000) >= 0);
    // The validation time is read as local time and stored as epoch seconds.
    const qint64 localTime =
        QDateTime::fromString(QStringLiteral("2026-03-01 10:15:30"),
                              QStringLiteral("yyyy-MM-dd hh:mm:ss"))
            .toSecsSinceEpoch();
    // vehicleId '42' is not part of the message, so it comes from the started route.
    QCOMPARE(storedRows(QStringLiteral("ticketId='T-1' AND routeId=66 AND stopId=201 AND "
                                       "routeExecutionId=5551 AND deviceId='dev-other' AND "
                                       "vehicleId='42' AND validationTime=%1")
                            .arg(localTime)),
             1);

    // The same id again is ignored, whatever else differs.
    QVERIFY(m_obu->peer().publishJson(RemoteTopic, remote(QStringLiteral("T-1"), 8)));
    QVERIFY(m_log->waitFor(Tag + QStringLiteral("Ignoring remotely validated ticket T-1, already "
                                                "stored..."),
                           10000) >= 0);
    // Still one row: the second message with T-1 was not stored.
    QCOMPARE(storedRows(), 1);
}

// --- the controller without its thread ------------------------------------------

void TestValidatorController::cardTypeFilter_data()
{
    // Matching ignores letter case, and the list is split at commas without trimming: in "VornLUC,
    // EMV" the entry is " EMV", so "EMV" misses while " emv" matches, and the empty entry of ",,"
    // matches an empty template.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<bool>("supported");
    QTest::newRow("exact") << "VornLUC,EMV" << "EMV" << true;
    QTest::newRow("other case") << "VornLUC,EMV" << "vornluc" << true;
    QTest::newRow("blank kept") << "VornLUC, EMV" << "EMV" << false;
    QTest::newRow("blank part matches") << "VornLUC, EMV" << " emv" << true;
    QTest::newRow("absent") << "VornLUC,EMV" << "VornDESv4" << false;
    QTest::newRow("empty part") << "VornLUC,,EMV" << "" << true;
    QTest::newRow("empty template") << "VornLUC,EMV" << "" << false;
}

void TestValidatorController::cardTypeFilter()
{
    QFETCH(QString, list);
    QFETCH(QString, templateName);
    QFETCH(bool, supported);
    // The facade is gone before a ValidatorPrivate is built straight on the same device client and
    // DBManager, without a worker thread.
    m_validator.reset();
    Configuration().set(QStringLiteral("rfid/card_type"), list);
    ValidatorPrivate controller(m_device.get(), *m_db, std::make_shared<Basket>());
    QCOMPARE(controller.isCardSupported(templateName), supported);
}

void TestValidatorController::cleanTickRemovesOldRows()
{
    m_recorder.reset();
    m_validator.reset();
    // The file is removed so initDb starts from an empty table; rows older than one minute are to
    // be cleaned.
    QFile::remove(dbPath());
    Configuration().set(QStringLiteral("validator/db_keep_minutes"), 1);
    ValidatorPrivate controller(m_device.get(), *m_db, std::make_shared<Basket>());
    controller.initDb();
    // The route must be started, since remote validations outside a route are not stored; its
    // vehicle id bus-9 ends up in every row.
    tulvan::Route route(FakeObu::route());
    route.setVehicleId(QStringLiteral("bus-9"));
    controller.routeStarted(route);

    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QDateTime now = QDateTime::currentDateTime();
    const auto remote = [](const QString& id, const QString& time) {
        return QVariantMap{{QStringLiteral("ticketId"), id},
                           {QStringLiteral("validationTime"), time}};
    };
    // Three rows: 600 s old, 10 s old and one whose time cannot be parsed; all three are stored.
    controller.remotelyValidatedTicket(remote("old", now.addSecs(-600).toString(format)));
    controller.remotelyValidatedTicket(remote("recent", now.addSecs(-10).toString(format)));
    controller.remotelyValidatedTicket(remote("unreadable time", QStringLiteral("yesterday")));
    QCOMPARE(storedRows(), 3);
    QCOMPARE(storedRows(QStringLiteral("vehicleId='bus-9'")), 3);

    const int from = m_log->size();
    // Invoked by name with a direct connection, so the clean slot runs at once on this thread.
    // With one minute kept, the cut-off is 60 s ago: the 600 s row and the unreadable one go, the
    // 10 s row stays, and "Cleaned 2" is logged.
    QVERIFY(QMetaObject::invokeMethod(&controller, "onCleanTimer", Qt::DirectConnection));
    const QStringList lines = m_log->texts(Tag + QStringLiteral("Cleaned "), from);
    QCOMPARE(lines.size(), 1);
    // The line gives the count removed and the cut-off as a UTC ISO time.
    const QRegularExpression form(QStringLiteral(
        R"(^\[validator\] Cleaned 2 tickets older than \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
    QVERIFY2(form.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    QCOMPARE(storedRows(), 1);
    QCOMPARE(storedRows(QStringLiteral("ticketId='recent'")), 1);

    // Keeping nothing removes every row not later than the tick.
    Configuration().set(QStringLiteral("validator/db_keep_minutes"), 0);
    // With nothing kept the cut-off is the tick itself, so the 10 s old row goes too.
    QVERIFY(QMetaObject::invokeMethod(&controller, "onCleanTimer", Qt::DirectConnection));
    QCOMPARE(storedRows(), 0);
    // Set back to one minute for the next test.
    Configuration().set(QStringLiteral("validator/db_keep_minutes"), 1);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestValidatorController)
#include "tst_validator_controller.moc"
