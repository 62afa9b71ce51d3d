// The card road of the validation controller with cards that are accepted
// and written: the back-office route, fare and action-list data are loaded
// by the database-service client from fixture files, the card reader and
// the database service are fakes on a real broker.

#include "validation/Validator.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "dbservice/BackOfficeFolder.h"
#include "dbservice/CustomerDB.h"
#include "data/obu/FareProducts.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"

#include "validation/BankCardFixtures.h"
#include "validation/PendingCardWrites.h"

#include "support/FakeCardReader.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <memory>

using testsupport::FakeCardReader;
using testsupport::FakeDatabaseService;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;
using validatortest::bankCard;
using validatortest::issuedBasket;

namespace {

const QString Tag = QStringLiteral("[validator] ");
const QString Fixtures = QStringLiteral(VEK_TEST_SOURCE_DIR "/../desfire_v4/fixtures/");

QDateTime g_now;

QDateTime fixedNow()
{
    return g_now;
}

QJsonObject loadJson(const QString& name)
{
    QFile file(Fixtures + name);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The fixture card with top-level or "data" members replaced.
QJsonObject card(const QString& uid, const QJsonObject& data = QJsonObject())
{
    QJsonObject document = loadJson(QStringLiteral("card.json"));
    document.insert(QStringLiteral("uid"), uid);
    QJsonObject inner = document.value(QStringLiteral("data")).toObject();
    for (auto it = data.begin(); it != data.end(); ++it)
        inner.insert(it.key(), it.value());
    document.insert(QStringLiteral("data"), inner);
    return document;
}

// The DESFire v3 card of the validator fixtures: an active period pass
// (product 40) that the route accepts.
QJsonObject desfireV3Card()
{
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/../desfire_v3/fixtures/card.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The Ultralight C v1 card of the validator fixtures: an active period pass
// (product 40) that the route accepts.
QJsonObject ultralightCard()
{
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/../ultralight_v1/fixtures/card.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// What the reader delivers when it cannot read the card.
QJsonObject unreadable(const QString& uid)
{
    QJsonObject document =
        FakeCardReader::cardDocument(uid, 4, QStringLiteral("VornLUC"));
    document.insert(QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), 201},
                                {QStringLiteral("what"), QStringLiteral("authentication")}});
    return document;
}

QJsonObject threeColours()
{
    return QJsonObject{{"blue", true}, {"yellow", true}, {"green", true}};
}

// The uid of the card a verdict is about.
QString cardOf(const QList<QVariant>& signal)
{
    return signal.first().value<ValidatorResult>().toJson().value("ticket").toObject()
        .value("uid").toString();
}

} // namespace

class TestValidatorCardRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void acceptedCardWritten();
    void remoteActionCompleted();
    void refusedWriteTurnsRed();
    void interruptedCardRestored();
    void confirmedWriteNamesThePassenger_data();
    void confirmedWriteNamesThePassenger();
    void writeRepliesPairedWithTheirCards_data();
    void writeRepliesPairedWithTheirCards();
    void bankCardOverlapsDesfireTap();
    void restoreWriteOverlapsDesfireTap();
    void sameCardDuringItsOwnTransaction_data();
    void sameCardDuringItsOwnTransaction();
    void sameCardWithoutWriteTimeOut();
    void heldCardTimedFromItsOwnTap();
    void heldReplyTimedFromItsArrival();
    void replyInTimeWhileAnotherWriteTimesOut_data();
    void replyInTimeWhileAnotherWriteTimesOut();
    void bankCardPaysOnce_data();
    void bankCardPaysOnce();
    void twoBankCardsBothPay_data();
    void twoBankCardsBothPay();
    void writesGivenUpForRoomEndAsFailed();
    void burstOfCardsKeepsEveryVerdict();
    void replyInKeepsItsWriteWhenRoomIsMade();
    void uidThatIsNoText();

private:
    bool settle(manager::MqttClient* client);
    // Publishes the card and waits for the next verdict or error; the write
    // is answered by the fake reader as configured.
    bool tap(const QJsonObject& document, int chip = 256);
    // Publishes a card document alone and waits likewise.
    bool deliver(const QJsonObject& document);
    // Publishes the card, found and read, and waits for nothing.
    bool present(const QJsonObject& document, int chip = 256);
    // Answers the reader's write request as the reader does, with the card
    // as written.
    bool confirmWrite(const FakePeer::Message& request);
    // The first number in the log line that starts with the prefix, from the
    // line `from` on; -1 when there is none.
    qint64 loggedMs(const QString& prefix, int from = 0) const;
    // The reader's LED requests that light red alone: one per failed write.
    int redLedRequests() const;

    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    std::unique_ptr<FakeDatabaseService> m_service;
    std::unique_ptr<manager::MqttClient> m_obuClient;
    std::unique_ptr<DBManager> m_db;
    std::unique_ptr<MqttTestLog> m_log;
    std::unique_ptr<FakeCardReader> m_reader;
    std::unique_ptr<manager::MqttClient> m_device;
    std::unique_ptr<Validator> m_validator;
    std::unique_ptr<QSignalSpy> m_verdicts;
    std::unique_ptr<QSignalSpy> m_errors;
    tulvan::Route m_route;
    // The database-service client's storage folder (local stores).
    QString m_storage;
    int m_round = 0;
};

void TestValidatorCardRoad::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"), "run through ctest");
    qRegisterMetaType<ValidatorResult>("ValidatorResult");
    QVERIFY(testsupport::useTemporarySettings(m_dir));

    // A back office that refuses connections: the managers work from the
    // fixture files.
    const QUrl url(QStringLiteral("https://127.0.0.1:1/bo"));
    Configuration configuration;
    configuration.set(QStringLiteral("tulvan/url"), url.toString());
    configuration.set(QStringLiteral("tulvan/storagePath"),
                      m_dir.filePath(QStringLiteral("tulvan")));
    configuration.set(QStringLiteral("validator/db_name"),
                      m_dir.filePath(QStringLiteral("tickets.sqlite")));
    const QString folder =
        BackOfficeFolder::folderFor(m_dir.filePath(QStringLiteral("tulvan")), url);
    QVERIFY(!folder.isEmpty());
    QVERIFY(QDir().mkpath(folder));
    m_storage = folder;
    for (const char* name : {"routes.json", "fares.json", "action-list.json"}) {
        const QString target = QDir(folder).filePath(QLatin1String(name));
        QVERIFY(QFile::copy(Fixtures + QLatin1String(name), target));
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QVERIFY(m_broker.start());
    m_service = std::make_unique<FakeDatabaseService>();
    QVERIFY(m_service->start(m_broker));
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());
    m_obuClient = std::make_unique<manager::MqttClient>();
    m_obuClient->setPort(m_broker.port());
    m_obuClient->setClientId(QStringLiteral("card-road-obu"));
    m_db = std::make_unique<DBManager>(m_obuClient.get());
    QSignalSpy connected(m_obuClient.get(), &manager::MqttClient::connected);
    m_obuClient->connect();
    QVERIFY(connected.wait(10000));
    m_db->initialize();
    const QJsonObject device{{"id", 44}, {"deviceTypeId", 6}, {"carrierId", 3}};
    for (int attempt = 0; attempt < 100 && !m_db->device(); ++attempt) {
        m_service->publishStatus(true, 1, device);
        QTest::qWait(100);
    }
    QVERIFY(m_db->device());
    QTRY_VERIFY_WITH_TIMEOUT(m_db->fareData() && m_db->fareData()->findFareProduct(60), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_db->actionList() &&
                                 !m_db->actionList()->actionsByUid("AC01", 0).isEmpty(),
                             20000);

    const QJsonObject fixture = loadJson(QStringLiteral("obu_route.json"));
    m_route = tulvan::Route(fixture.value("route").toObject());
    m_route.setFareProducts(tulvan::FareProducts(fixture.value("fares").toObject()));
    m_route.setVehicleId(QStringLiteral("77"));
    m_route.setDeviceId(4401);
    QVERIFY(m_route.acceptRouteProgress(tulvan::RouteProgress(7, 3)));
    g_now = QDateTime(QDate(2024, 3, 10), QTime(10, 0), Qt::UTC);
    CardTime::setClock(fixedNow);
}

void TestValidatorCardRoad::init()
{
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());
    // Slow answers are the tests' own doing, not the machine's load.
    Configuration().set(QStringLiteral("db/timeout_ms"), 10000);
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), 10000);
    m_log = std::make_unique<MqttTestLog>();
    m_reader = std::make_unique<FakeCardReader>();
    QVERIFY(m_reader->start(m_broker));
    m_device = std::make_unique<manager::MqttClient>();
    m_device->setPort(m_broker.port());
    m_device->setClientId(QStringLiteral("card-road-device-%1").arg(++m_round));
    m_validator =
        std::make_unique<Validator>(m_device.get(), *m_db, std::make_shared<Basket>());
    m_verdicts = std::make_unique<QSignalSpy>(m_validator.get(), &Validator::validatedCard);
    m_errors = std::make_unique<QSignalSpy>(m_validator.get(), &Validator::cardTransactionError);
    m_validator->routeStarted(m_route);
    QSignalSpy connected(m_device.get(), &manager::MqttClient::connected);
    m_device->connect();
    QVERIFY(connected.wait(10000));
    QVERIFY(settle(m_device.get()));
}

void TestValidatorCardRoad::cleanup()
{
    m_errors.reset();
    m_verdicts.reset();
    m_validator.reset();
    m_device.reset();
    m_reader.reset();
    m_log.reset();
    QFile::remove(m_dir.filePath(QStringLiteral("tickets.sqlite")));
}

void TestValidatorCardRoad::cleanupTestCase()
{
    CardTime::setClock(nullptr);
    m_db.reset();
    m_obuClient.reset();
    m_service.reset();
}

bool TestValidatorCardRoad::settle(manager::MqttClient* client)
{
    const QByteArray probe = "probe/" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QSignalSpy received(client, &manager::MqttClient::received);
    client->subscribe(probe, 0);
    return QTest::qWaitFor(
        [&] {
            client->publish("{}", probe);
            for (const QList<QVariant>& arguments : qAsConst(received)) {
                if (arguments.at(1).toByteArray() == probe)
                    return true;
            }
            QTest::qWait(50);
            return false;
        },
        10000);
}

bool TestValidatorCardRoad::tap(const QJsonObject& document, int chip)
{
    return m_reader->publishCardFound(document.value(QStringLiteral("uid")).toString(), chip) &&
           deliver(document);
}

bool TestValidatorCardRoad::present(const QJsonObject& document, int chip)
{
    return m_reader->publishCardFound(document.value(QStringLiteral("uid")).toString(), chip) &&
           m_reader->publishCardAutoread(document);
}

bool TestValidatorCardRoad::deliver(const QJsonObject& document)
{
    const int outcomes = m_verdicts->size() + m_errors->size();
    if (!m_reader->publishCardAutoread(document))
        return false;
    return QTest::qWaitFor(
        [&] { return m_verdicts->size() + m_errors->size() > outcomes; }, 15000);
}

bool TestValidatorCardRoad::confirmWrite(const FakePeer::Message& request)
{
    const QJsonObject reply{{"completed", true}, {"data", request.json()}};
    return m_reader->publishRaw(QStringLiteral("card/write/response/") +
                                    QString::fromLatin1(request.lastSegment()),
                                QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

qint64 TestValidatorCardRoad::loggedMs(const QString& prefix, int from) const
{
    const QStringList lines = m_log->texts(prefix, from);
    if (lines.isEmpty())
        return -1;
    const QString rest = lines.first().mid(prefix.size());
    int digits = 0;
    while (digits < rest.size() && rest.at(digits).isDigit())
        ++digits;
    bool ok = false;
    const qint64 ms = rest.left(digits).toLongLong(&ok);
    return ok ? ms : -1;
}

int TestValidatorCardRoad::redLedRequests() const
{
    int red = 0;
    for (const FakePeer::Message& leds : m_reader->requests(FakeCardReader::Led))
        red += leds.json() == QJsonObject{{"red", true}} ? 1 : 0;
    return red;
}

void TestValidatorCardRoad::acceptedCardWritten()
{
    QVERIFY(tap(card(QStringLiteral("04A1B2C3D4E5F6"))));
    QCOMPARE(m_errors->size(), 0);
    const ValidatorResult verdict = m_verdicts->first().first().value<ValidatorResult>();
    QCOMPARE(verdict.getResult(), true);
    // Written first, lit and reported on the confirmation.
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    // What is written is the changed card, whole, as the verdict reports it.
    const QJsonObject written =
        QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Write).payload).object();
    QCOMPARE(written, verdict.toJson().value(QStringLiteral("ticket")).toObject());
    QCOMPARE(written.value(QStringLiteral("data")).toObject().value(QStringLiteral("info")),
             card(QStringLiteral("04A1B2C3D4E5F6")).value(QStringLiteral("data")).toObject()
                 .value(QStringLiteral("info")));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, 10000));
    QCOMPARE(QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Led).payload).object(),
             threeColours());
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Transaction <<<<<<<< [with-write] ")).size(), 1);
    QCOMPARE(m_log->find(Tag + QStringLiteral("Transaction <<<<<<<< [no-write] ")), -1);
    // Nothing to block, no action to complete.
    QCOMPARE(m_log->find(Tag + QStringLiteral("Smart card was blocked")), -1);
    QCOMPARE(m_log->find(Tag + QStringLiteral("Action was completed")), -1);
}

void TestValidatorCardRoad::remoteActionCompleted()
{
    // A period pass bought remotely is written onto the card with this ride;
    // once the write is confirmed the action is marked complete.
    QVERIFY(tap(card(QStringLiteral("AC01"), QJsonObject{{"product0", QJsonValue::Null},
                                                          {"product1", QJsonValue::Null}})));
    QCOMPARE(m_errors->size(), 0);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    const ValidatorResult verdict = m_verdicts->first().first().value<ValidatorResult>();
    QVERIFY(verdict.actionRecord());
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Action was completed : ")),
             QStringList{Tag + QStringLiteral("Action was completed : id=901, cardUid=AC01")});
}

void TestValidatorCardRoad::refusedWriteTurnsRed()
{
    // The reader cannot write the accepted card: no verdict, the passenger
    // tries again, the reader turns red.
    m_reader->fail(FakeCardReader::Write, 450, QStringLiteral("tearing"));
    QVERIFY(tap(card(QStringLiteral("04A1B2C3D4E5F6"))));
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_verdicts->size(), 0);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, 10000));
    QCOMPARE(QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Led).payload).object(),
             (QJsonObject{{"red", true}}));
}

void TestValidatorCardRoad::interruptedCardRestored()
{
    const QString lucUid = QStringLiteral("04LUC1CC112233");
    const QString blockTopic = Configuration().get(QStringLiteral("db/pub_sc_block")).toString();
    QVERIFY(m_service->subscribe(blockTopic));
    const int blocksBefore = m_service->count(blockTopic);

    // The Ultralight card is accepted, but pulled away while it is written.
    m_reader->fail(FakeCardReader::Write, 450, QStringLiteral("tearing"));
    const QJsonObject ultralight = ultralightCard();
    QVERIFY(!ultralight.isEmpty());
    QVERIFY(tap(ultralight, 4));
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    const QJsonObject interrupted =
        QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Write).payload).object();
    QCOMPARE(interrupted.value(QStringLiteral("uid")).toString(), lucUid);
    QVERIFY(m_log->find(Tag + QStringLiteral("Caching data of VornLUC card : ") + lucUid) >= 0);

    // Another card the reader cannot read is only a reader error.
    m_reader->succeed(FakeCardReader::Write);
    QVERIFY(deliver(unreadable(QStringLiteral("04OTHER0000001"))));
    QCOMPARE(m_errors->size(), 2);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);

    // A blacklisted card is then validated, blocked and written: its verdict
    // and block reason are the last ones the controller produced.
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"),
                      QJsonArray{QJsonObject{{"id", 17},
                                             {"smartCardBlacklistUid", "04A1B2C3D4E5F6"},
                                             {"status", 5},
                                             {"reason", 3}}});
    QVERIFY(tap(card(QStringLiteral("04A1B2C3D4E5F6"))));
    QCOMPARE(m_verdicts->size(), 1);
    QCOMPARE(m_verdicts->at(0).first().value<ValidatorResult>().getResult(), false);
    QCOMPARE(int(m_verdicts->at(0).first().value<ValidatorResult>().getBlockReason()), 3);
    QVERIFY(m_service->waitFor(blockTopic, blocksBefore + 1, 10000));
    QCOMPARE(m_reader->count(FakeCardReader::Write), 2);

    // The Ultralight card comes back unreadable: its interrupted document is
    // written again without a new validation, and the confirmation reports
    // its own verdict, not the blocked card's.
    const int validations = m_log->texts(Tag + QStringLiteral("Validation result ")).size();
    const int from = m_log->size();
    QVERIFY(m_reader->publishCardFound(lucUid, 4));
    QVERIFY(deliver(unreadable(lucUid)));
    QCOMPARE(m_errors->size(), 2);
    QCOMPARE(m_verdicts->size(), 2);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 3);
    QCOMPARE(QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Write).payload).object(),
             interrupted);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Possibly corrupted card. "), from),
             QStringList{Tag + QStringLiteral("Possibly corrupted card. Attempting to restore "
                                              "card data for : ") +
                         lucUid});
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Validation result ")).size(), validations);
    QVERIFY(m_log->find(Tag + QStringLiteral("Erasing cached data for Vorn LUC card : ") + lucUid,
                        from) >= 0);
    const ValidatorResult restored = m_verdicts->at(1).first().value<ValidatorResult>();
    QCOMPARE(restored.getResult(), true);
    QCOMPARE(int(restored.getDenyReason()), 0);
    QCOMPARE(int(restored.getBlockReason()), 0);
    QCOMPARE(int(restored.getTransactionType()), 8);
    QCOMPARE(restored.toJson().value("transaction").toObject().value("fareProductId").toInt(), 40);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 3, 10000));
    QCOMPARE(QJsonDocument::fromJson(m_reader->lastRequest(FakeCardReader::Led).payload).object(),
             threeColours());
    QCOMPARE(m_log->find(Tag + QStringLiteral("Smart card was blocked"), from), -1);

    // Restored once: the next failed read of that card is a reader error.
    QVERIFY(deliver(unreadable(lucUid)));
    QCOMPARE(m_errors->size(), 3);
    QTest::qWait(200);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 3);
    QCOMPARE(m_verdicts->size(), 2);
    QCOMPARE(m_service->count(blockTopic), blocksBefore + 1);
}

void TestValidatorCardRoad::confirmedWriteNamesThePassenger_data()
{
    QTest::addColumn<int>("passengerId");
    QTest::addColumn<bool>("personalized");
    // When the card holder reaches the customer store: 0 never, 1 before the
    // tap, 2 while the card is being written.
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("lookups");
    QTest::addColumn<bool>("named");

    // The validator found the card holder itself: not looked up again.
    QTest::newRow("card holder known at validation") << 5101 << true << 1 << 1 << true;
    // The holder arrived (a prefetch) after the validation: the confirmation
    // finds and names them.
    QTest::newRow("card holder stored during the write") << 5102 << true << 2 << 2 << true;
    QTest::newRow("card holder unknown") << 5103 << true << 0 << 2 << false;
    // An anonymous card carries no passenger id: nobody is looked up.
    QTest::newRow("anonymous card") << 5104 << false << 1 << 0 << false;
}

void TestValidatorCardRoad::confirmedWriteNamesThePassenger()
{
    QFETCH(int, passengerId);
    QFETCH(bool, personalized);
    QFETCH(int, stored);
    QFETCH(int, lookups);
    QFETCH(bool, named);

    // The customer store that the database-service client opened in its folder.
    const QString storePath = QDir(m_storage).filePath(QStringLiteral("customers.sqlite"));
    QVERIFY(QFileInfo::exists(storePath));
    const QString uid = QStringLiteral("04DE53AA11%1").arg(passengerId);
    const auto storeHolder = [&] {
        CustomerDB store(storePath);
        auto holder = tulvan::Customer::Ptr::create();
        holder->setId(passengerId);
        holder->setUuid(QStringLiteral("uuid-%1").arg(passengerId));
        holder->setSmartCardUuid(uid);
        holder->setType(QStringLiteral("PT_ADULT"));
        holder->setFirstname(QStringLiteral("Anna"));
        holder->setLastname(QStringLiteral("Berg"));
        store.insert(holder);
        return bool(store.find(passengerId));
    };
    if (stored == 1)
        QVERIFY(storeHolder());

    // A DESFire v3 card with an active period pass, which the validator
    // writes back; its card holder is only named for a personalized card.
    QJsonObject document = desfireV3Card();
    QVERIFY(!document.isEmpty());
    document.insert(QStringLiteral("uid"), uid);
    QJsonObject data = document.value(QStringLiteral("data")).toObject();
    QJsonObject info = data.value(QStringLiteral("info")).toObject();
    info.insert(QStringLiteral("passengerId"), passengerId);
    data.insert(QStringLiteral("info"), info);
    QJsonObject state = data.value(QStringLiteral("state")).toObject();
    QJsonObject flags = state.value(QStringLiteral("flags")).toObject();
    flags.insert(QStringLiteral("personalized"), personalized);
    state.insert(QStringLiteral("flags"), flags);
    data.insert(QStringLiteral("state"), state);
    document.insert(QStringLiteral("data"), data);

    // The write is answered late enough to store the holder meanwhile.
    m_reader->succeed(FakeCardReader::Write, QJsonObject(), stored == 2 ? 3000 : 0);
    QVERIFY(m_reader->publishCardFound(uid, 256));
    QVERIFY(m_reader->publishCardAutoread(document));
    if (stored == 2) {
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
        QCOMPARE(m_verdicts->size(), 0);
        QVERIFY(storeHolder());
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_verdicts->size() + m_errors->size() > 0, 15000);
    QCOMPARE(m_errors->size(), 0);
    QCOMPARE(m_verdicts->size(), 1);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    const ValidatorResult verdict = m_verdicts->first().first().value<ValidatorResult>();
    QCOMPARE(verdict.getResult(), true);
    QCOMPARE(verdict.passengerId(), personalized ? passengerId : 0);

    const QString lookup = QStringLiteral("[DBManager] Looking up customer with id : ");
    QCOMPARE(m_log->texts(lookup).size(), lookups);
    if (lookups > 0)
        QCOMPARE(m_log->texts(lookup).last(), lookup + QString::number(passengerId));
    if (lookups == 2) {
        // The second lookup is the confirmation's.
        QVERIFY(m_log->find(lookup, m_log->find(lookup) + 1) >
                m_log->find(Tag + QStringLiteral("Transaction <<<<<<<< [with-write] ")));
    }
    const tulvan::Customer::Ptr passenger = verdict.passenger();
    QCOMPARE(bool(passenger), named);
    if (named) {
        QCOMPARE(passenger->id(), passengerId);
        QCOMPARE(passenger->uuid(), QStringLiteral("uuid-%1").arg(passengerId));
        QCOMPARE(passenger->firstname(), QStringLiteral("Anna"));
        QCOMPARE(passenger->lastname(), QStringLiteral("Berg"));
    }
}

void TestValidatorCardRoad::writeRepliesPairedWithTheirCards_data()
{
    // Steps: "tap X" presents card X and waits for its write request;
    // "confirm X" confirms X's write as the reader does; "confirm X as Y"
    // answers X's request with card Y; "confirm unknown" answers a request
    // that was never sent; "expire X" waits for X's write time-out.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("writeTimeoutMs");
    QTest::addColumn<QStringList>("verdicts"); // the cards verdicts are emitted for, in order
    QTest::addColumn<int>("failures");         // transactions ended as failed writes
    QTest::addColumn<int>("dropped");          // replies dropped

    QTest::newRow("duplicate confirmation")
        << QStringList{"tap A", "confirm A", "confirm A"} << 10000 << QStringList{"A"} << 0 << 1;
    QTest::newRow("confirmation after the next card's")
        << QStringList{"tap A", "tap B", "confirm B", "confirm A"} << 10000
        << QStringList{"B", "A"} << 0 << 0;
    QTest::newRow("unknown request number")
        << QStringList{"tap A", "confirm unknown", "confirm A"} << 10000 << QStringList{"A"}
        << 0 << 1;
    QTest::newRow("reply names another card")
        << QStringList{"tap A", "tap B", "confirm A as B", "confirm B", "confirm A"} << 10000
        << QStringList{"B", "A"} << 0 << 1;
    // The late reply finds its transaction ended: it is dropped, not taken
    // for the card tapped since.
    QTest::newRow("write never answered")
        << QStringList{"tap A", "tap B", "confirm B", "expire A", "confirm A"} << 1500
        << QStringList{"B"} << 1 << 1;
}

void TestValidatorCardRoad::writeRepliesPairedWithTheirCards()
{
    QFETCH(QStringList, steps);
    QFETCH(int, writeTimeoutMs);
    QFETCH(QStringList, verdicts);
    QFETCH(int, failures);
    QFETCH(int, dropped);
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), writeTimeoutMs);
    m_reader->silence(FakeCardReader::Write);

    const auto uidOf = [this](const QString& name) {
        return QStringLiteral("05%1%2").arg(m_round, 4, 10, QLatin1Char('0')).arg(name);
    };
    QHash<QString, FakePeer::Message> writes;
    const auto confirm = [&](const QByteArray& number, QJsonObject written) {
        const QJsonObject reply{{"completed", true}, {"data", written}};
        return m_reader->publishRaw(QStringLiteral("card/write/response/") +
                                        QString::fromLatin1(number),
                                    QJsonDocument(reply).toJson(QJsonDocument::Compact));
    };
    for (const QString& step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString name = words.value(1);
        if (words.first() == QLatin1String("tap")) {
            const int before = m_reader->count(FakeCardReader::Write);
            QVERIFY(present(card(uidOf(name))));
            QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, before + 1, 15000));
            writes.insert(name, m_reader->lastRequest(FakeCardReader::Write));
            QCOMPARE(writes.value(name).json().value("uid").toString(), uidOf(name));
        } else if (step == QLatin1String("confirm unknown")) {
            QVERIFY(confirm("999999", QJsonObject{{"template", "VornDESv4"}, {"uid", uidOf("U")}}));
        } else if (words.first() == QLatin1String("confirm")) {
            QJsonObject written = writes.value(name).json();
            if (words.size() == 4)
                written.insert(QStringLiteral("uid"), uidOf(words.at(3)));
            QVERIFY(confirm(writes.value(name).lastSegment(), written));
        } else if (words.first() == QLatin1String("expire")) {
            QTRY_VERIFY_WITH_TIMEOUT(m_errors->size() >= 1, 15000);
        }
    }

    const QString dropLine = Tag + QStringLiteral("Write reply to request ");
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), verdicts.size(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->texts(dropLine).size(), dropped, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_reader->count(FakeCardReader::Led), verdicts.size() + failures,
                              15000);
    QTest::qWait(200);
    QStringList verdictCards;
    for (const QList<QVariant>& verdict : qAsConst(*m_verdicts)) {
        verdictCards << cardOf(verdict);
        QVERIFY(verdict.first().value<ValidatorResult>().getResult());
    }
    QStringList expected;
    for (const QString& name : qAsConst(verdicts))
        expected << uidOf(name);
    QCOMPARE(verdictCards, expected);
    QCOMPARE(m_errors->size(), failures);
    QCOMPARE(m_log->texts(dropLine).size(), dropped);
    // Each card written once; accepted cards lit, failed writes red.
    QCOMPARE(m_reader->count(FakeCardReader::Write), writes.size());
    QCOMPARE(redLedRequests(), failures);
}

void TestValidatorCardRoad::bankCardOverlapsDesfireTap()
{
    // A bank card pays for the basket; while its payment waits for the
    // database service, a DESFire card is tapped.
    m_validator->setBasket(issuedBasket(2));
    m_service->answer(QStringLiteral("storeEMVTickets"), QJsonArray(), 0, QString(), 800);
    m_service->answer(QStringLiteral("storeEMVResult"), QJsonArray());
    QSignalSpy bankVerdicts(m_validator.get(), &Validator::validatedEMVcard);
    const QString desfireUid = QStringLiteral("04B0B0B0B0B001");

    QVERIFY(present(bankCard(), 512));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("storeEMVTickets")).size(), 1,
                              15000);
    QVERIFY(present(card(desfireUid)));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("storeEMVResult")).size(), 1,
                              15000);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, 10000));
    QTest::qWait(200);

    // Each card its own verdict, once; the payment is recorded once, for the
    // bank card's basket, and the DESFire card lights the reader.
    QCOMPARE(bankVerdicts.size(), 1);
    QVERIFY(bankVerdicts.first().first().value<ValidatorResult>().getResult());
    QCOMPARE(m_verdicts->size(), 1);
    QCOMPARE(cardOf(m_verdicts->first()), desfireUid);
    QCOMPARE(m_errors->size(), 0);
    QCOMPARE(m_service->requests(QStringLiteral("storeEMVResult")).first().value("params").toArray(),
             (QJsonArray{QJsonObject{{"ticketId", "T1"}, {"errorCode", 0}},
                         QJsonObject{{"ticketId", "T2"}, {"errorCode", 0}}}));
    const QList<FakePeer::Message> written = m_reader->requests(FakeCardReader::Write);
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.at(0).json().value("template").toString(), QStringLiteral("EMV"));
    QCOMPARE(written.at(1).json().value("uid").toString(), desfireUid);
    QCOMPARE(m_reader->count(FakeCardReader::Led), 1);
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Led).json(), threeColours());
    // The DESFire card waited for the bank card's step to end.
    QVERIFY(m_log->find(Tag + QStringLiteral("Transaction >>>>>>>> 'Mifare DESFire")) >
            m_log->find(Tag + QStringLiteral("EMV card validated ===> Send validatedEMVcard()")));
}

void TestValidatorCardRoad::restoreWriteOverlapsDesfireTap()
{
    const QString lucUid = QStringLiteral("04LUC1CC112233");
    const QString desfireUid = QStringLiteral("04B1B1B1B1B102");
    const QString blockTopic = Configuration().get(QStringLiteral("db/pub_sc_block")).toString();
    QVERIFY(m_service->subscribe(blockTopic));
    const int blocksBefore = m_service->count(blockTopic);

    // The Ultralight card's write is interrupted: its data is kept.
    m_reader->fail(FakeCardReader::Write, 450, QStringLiteral("tearing"));
    QVERIFY(tap(ultralightCard(), 4));
    QCOMPARE(m_errors->size(), 1);

    // A blacklisted DESFire card waits for its lookup; the Ultralight card
    // comes back unreadable meanwhile, and both writes are answered late.
    m_reader->succeed(FakeCardReader::Write, QJsonObject(), 500);
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"),
                      QJsonArray{QJsonObject{{"id", 17},
                                             {"smartCardBlacklistUid", desfireUid},
                                             {"status", 5},
                                             {"reason", 3}}},
                      0, QString(), 800);
    const int lookups = m_service->requests(QStringLiteral("getBlacklistedSmartCard")).size();
    QVERIFY(present(card(desfireUid)));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_service->requests(QStringLiteral("getBlacklistedSmartCard")).size(), lookups + 1, 15000);
    QVERIFY(present(unreadable(lucUid), 4));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 2, 15000);
    QVERIFY(m_service->waitFor(blockTopic, blocksBefore + 1, 10000));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 3, 10000));
    QTest::qWait(200);

    // Each card's verdict and block reason are its own.
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 3);
    QMap<QString, ValidatorResult> byCard;
    for (const QList<QVariant>& verdict : qAsConst(*m_verdicts))
        byCard.insert(cardOf(verdict), verdict.first().value<ValidatorResult>());
    QCOMPARE(byCard.keys(), (QStringList{desfireUid, lucUid}));
    QCOMPARE(byCard.value(desfireUid).getResult(), false);
    QCOMPARE(int(byCard.value(desfireUid).getBlockReason()), 3);
    QCOMPARE(byCard.value(lucUid).getResult(), true);
    QCOMPARE(int(byCard.value(lucUid).getBlockReason()), 0);
    QCOMPARE(int(byCard.value(lucUid).getTransactionType()), 8);
    QCOMPARE(m_service->count(blockTopic), blocksBefore + 1);
    QCOMPARE(QJsonDocument::fromJson(m_service->last(blockTopic).payload).object()
                 .value("uid").toString(),
             desfireUid);
    // The LEDs follow each verdict: red for the blocked card, three colours
    // for the restored one (after the red of the interrupted write).
    QList<QJsonObject> leds;
    for (const FakePeer::Message& request : m_reader->requests(FakeCardReader::Led))
        leds << request.json();
    QCOMPARE(leds.count(QJsonObject{{"red", true}}), 2);
    QCOMPARE(leds.count(threeColours()), 1);
    QVERIFY(m_log->find(Tag + QStringLiteral("Erasing cached data for Vorn LUC card : ") + lucUid) >= 0);
}

void TestValidatorCardRoad::sameCardDuringItsOwnTransaction_data()
{
    // When the card is presented again: "lookup" while its blacklist lookup
    // waits, "held" while its events wait behind another card's lookup,
    // "write" while its write is unanswered; "bank" is a bank card presented
    // again while its payment waits for the database service.
    QTest::addColumn<QString>("during");
    QTest::newRow("its own lookup") << "lookup";
    QTest::newRow("held behind another card") << "held";
    QTest::newRow("its unanswered write") << "write";
    QTest::newRow("a bank card's payment") << "bank";
}

void TestValidatorCardRoad::sameCardDuringItsOwnTransaction()
{
    QFETCH(QString, during);
    const bool bank = during == QLatin1String("bank");
    const QString uid = bank ? QStringLiteral("08123456")
                             : QStringLiteral("04DD%1").arg(m_round, 10, 10, QLatin1Char('0'));
    const QJsonObject document = bank ? bankCard() : card(uid);
    const int chip = bank ? 512 : 256;
    const QString blacklist = QStringLiteral("getBlacklistedSmartCard");
    const QString again = Tag + QStringLiteral("Card ") + uid +
                          QStringLiteral(" presented again during its own transaction: ignored");
    const int presentedAgain = 5;
    QSignalSpy bankVerdicts(m_validator.get(), &Validator::validatedEMVcard);
    m_reader->silence(FakeCardReader::Write);
    const int payments = m_service->requests(QStringLiteral("storeEMVTickets")).size();
    const int outcomes = m_service->requests(QStringLiteral("storeEMVResult")).size();

    if (bank) {
        m_validator->setBasket(issuedBasket(1));
        m_service->answer(QStringLiteral("storeEMVTickets"), QJsonArray(), 0, QString(), 1500);
        m_service->answer(QStringLiteral("storeEMVResult"), QJsonArray());
    } else if (during != QLatin1String("write")) {
        m_service->answer(blacklist, QJsonArray(), 0, QString(), 1500);
    }
    const int lookups = m_service->requests(blacklist).size();
    if (during == QLatin1String("held")) {
        // Another card's lookup holds everything that comes meanwhile.
        QVERIFY(present(card(uid + QStringLiteral("FF"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(blacklist).size(), lookups + 1, 15000);
        QVERIFY(present(document, chip));
    } else {
        QVERIFY(present(document, chip));
        if (bank)
            QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("storeEMVTickets")).size(),
                                      payments + 1, 15000);
        else if (during == QLatin1String("lookup"))
            QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(blacklist).size(), lookups + 1, 15000);
        else
            QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    }
    // A quick double tap, again and again.
    for (int i = 0; i < presentedAgain; ++i) {
        QTest::qWait(100);
        QVERIFY(present(document, chip));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_log->texts(again).size(), presentedAgain, 15000);

    // The transaction ends as before: one write, answered, one verdict.
    const int writes = during == QLatin1String("held") ? 2 : 1;
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, writes, 15000));
    const QList<FakePeer::Message> requests = m_reader->requests(FakeCardReader::Write);
    for (const FakePeer::Message& request : requests)
        QVERIFY(confirmWrite(request));
    if (bank)
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("storeEMVResult")).size(),
                                  outcomes + 1, 15000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), writes, 15000);
    QTest::qWait(300);
    QCOMPARE(m_reader->count(FakeCardReader::Write), writes);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Validation result ")).size(), writes);
    QCOMPARE(m_errors->size(), 0);
    if (bank) {
        QCOMPARE(bankVerdicts.size(), 1);
        QCOMPARE(m_service->requests(QStringLiteral("storeEMVTickets")).size(), payments + 1);
        QCOMPARE(m_service->requests(QStringLiteral("storeEMVResult")).size(), outcomes + 1);
    } else {
        QCOMPARE(m_verdicts->size(), writes);
        QCOMPARE(cardOf(m_verdicts->last()), uid);
    }
    QCOMPARE(m_log->texts(again).size(), presentedAgain);

    // Once the transaction has ended, the card presented again is a new tap.
    m_service->answer(blacklist, QJsonArray());
    m_service->answer(QStringLiteral("storeEMVTickets"), QJsonArray());
    const int validations = m_log->texts(Tag + QStringLiteral("Validation result ")).size();
    QVERIFY(present(bank ? document : requests.last().json(), chip));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->texts(Tag + QStringLiteral("Validation result ")).size(),
                              validations + 1, 15000);
    QCOMPARE(m_log->texts(again).size(), presentedAgain);
}

void TestValidatorCardRoad::sameCardWithoutWriteTimeOut()
{
    // Without a write time-out an unanswered write may wait for good: the
    // card presented again is a new tap, whose write replaces the first.
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), 0);
    m_reader->silence(FakeCardReader::Write);
    const QString uid = QStringLiteral("04DE%1").arg(m_round, 10, 10, QLatin1Char('0'));
    QVERIFY(present(card(uid)));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    QVERIFY(present(card(uid)));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 2, 15000));
    const QList<FakePeer::Message> writes = m_reader->requests(FakeCardReader::Write);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Card write for ") + uid +
                          QStringLiteral(" given up after "))
                 .size(),
             1);
    QVERIFY(m_log->find(Tag + QStringLiteral("Card ") + uid + QStringLiteral(" presented again")) < 0);

    // The first write's late reply answers nothing; the second ends the tap.
    QVERIFY(confirmWrite(writes.at(0)));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->texts(Tag + QStringLiteral("Write reply to request ")).size(), 1,
                              15000);
    QVERIFY(confirmWrite(writes.at(1)));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 1, 15000);
    QTest::qWait(200);
    QCOMPARE(m_verdicts->size(), 1);
    QCOMPARE(cardOf(m_verdicts->first()), uid);
    QCOMPARE(m_errors->size(), 0);
}

void TestValidatorCardRoad::heldCardTimedFromItsOwnTap()
{
    // Card B is tapped 100 ms into card A's 600 ms lookup; its own lookup is
    // answered at once. B's verdict comes some 520 ms after its tap, and so
    // says its transaction line, while its card was read in no time.
    const QString blacklist = QStringLiteral("getBlacklistedSmartCard");
    const QString first = QStringLiteral("04E0%1").arg(m_round, 10, 10, QLatin1Char('0'));
    const QString second = QStringLiteral("04E1%1").arg(m_round, 10, 10, QLatin1Char('0'));
    m_service->answer(blacklist, QJsonArray(), 0, QString(), 600);
    // Timed from the lookup's arrival at the database service, where its
    // 600 ms begin; a loaded machine may tap B a little later than asked.
    QElapsedTimer sinceLookup;
    qint64 tappedAfterMs = -1;
    const QMetaObject::Connection lookupSeen = connect(
        m_service.get(), &FakePeer::messageArrived, this, [&](const FakePeer::Message& request) {
            const QJsonObject json = request.json();
            if (sinceLookup.isValid() || json.value("method").toString() != blacklist ||
                json.value("params").toArray().at(0).toObject().value("value").toString() != first)
                return;
            sinceLookup.start();
            QTimer::singleShot(100, this, [&] {
                m_service->answer(blacklist, QJsonArray());
                tappedAfterMs = sinceLookup.elapsed();
                present(card(second));
            });
        });
    QVERIFY(present(card(first)));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 2, 15000);
    disconnect(lookupSeen);
    QVERIFY(tappedAfterMs >= 100);
    QCOMPARE(cardOf(m_verdicts->at(1)), second);

    const QString end = Tag + QStringLiteral("Transaction <<<<<<<< [with-write] ");
    const int secondStart = m_log->find(Tag + QStringLiteral("Transaction >>>>>>>> ") +
                                        QStringLiteral("'Mifare DESFire EV1 or EV2' (uid=") + second);
    QVERIFY(secondStart >= 0);
    const int secondEnd = m_log->find(end, m_log->find(end) + 1);
    QVERIFY(secondEnd > secondStart);
    const qint64 transaction = loggedMs(end, secondEnd);
    QVERIFY2(transaction >= 500 - (tappedAfterMs - 100),
             qPrintable(QStringLiteral("%1 ms, tapped %2 ms into the lookup")
                            .arg(transaction).arg(tappedAfterMs)));
    // Its statistics add up to it: read, then validate (the wait included).
    const qint64 read = loggedMs(Tag + QStringLiteral(" Card Read     : "), secondEnd);
    const qint64 validate = loggedMs(Tag + QStringLiteral(" Card Validate : "), secondEnd);
    const qint64 write = loggedMs(Tag + QStringLiteral(" Card Write    : "), secondEnd);
    QVERIFY2(read >= 0 && read < 300, qPrintable(QString::number(read)));
    QVERIFY2(validate >= 400, qPrintable(QString::number(validate)));
    QVERIFY(write >= 0);
    QVERIFY2(qAbs(read + validate + write - transaction) <= 2,
             qPrintable(QStringLiteral("%1 + %2 + %3 vs %4").arg(read).arg(validate).arg(write)
                            .arg(transaction)));
}

void TestValidatorCardRoad::heldReplyTimedFromItsArrival()
{
    // Card A's write is answered 300 ms after it was asked for, while card B
    // waits 1500 ms in its lookup: A's reply waits behind B's step, but A's
    // write took 300 ms, not the length of B's lookup.
    const QString blacklist = QStringLiteral("getBlacklistedSmartCard");
    const QString first = QStringLiteral("04F0%1").arg(m_round, 10, 10, QLatin1Char('0'));
    const QString second = QStringLiteral("04F1%1").arg(m_round, 10, 10, QLatin1Char('0'));
    m_reader->succeed(FakeCardReader::Write, QJsonObject(), 300);
    QVERIFY(present(card(first)));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    m_service->answer(blacklist, QJsonArray(), 0, QString(), 1500);
    QVERIFY(present(card(second)));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 2, 15000);
    QCOMPARE(cardOf(m_verdicts->at(0)), first);

    const int firstEnd = m_log->find(Tag + QStringLiteral("Transaction <<<<<<<< [with-write] "));
    QVERIFY(firstEnd >= 0);
    const qint64 write = loggedMs(Tag + QStringLiteral(" Card Write    : "), firstEnd);
    QVERIFY2(write >= 250 && write < 1400, qPrintable(QString::number(write)));
}

void TestValidatorCardRoad::replyInTimeWhileAnotherWriteTimesOut_data()
{
    // Card A's write is never answered. Card B's write is answered before
    // its own deadline but after A's, while the lookups of the cards C hold
    // the card road until after B's deadline: A's time-out, then B's reply,
    // wait behind them. Times from A's write request.
    QTest::addColumn<int>("writeTimeoutMs");
    QTest::addColumn<int>("lookupTimeoutMs");
    QTest::addColumn<int>("secondAtMs");   // B tapped
    QTest::addColumn<int>("heldAtMs");     // the cards C tapped, one after another
    QTest::addColumn<int>("heldCards");    // their lookups are answered 2 s late
    QTest::addColumn<int>("replyAfterMs"); // B's reply, after B's write request

    // B's reply comes some 100 ms after A's deadline, well before B's own:
    // the room is on the side a loaded machine needs.
    QTest::newRow("write time-out 1 s") << 1000 << 10000 << 850 << 850 << 1 << 250;
    // Each lookup ends by its own 500 ms time-out: five of them in a row
    // hold the road from before A's deadline to after B's. B's reply comes
    // 9.2 s after its write, between the two deadlines.
    QTest::newRow("default time-outs, a reply near its deadline")
        << 10000 << 500 << 1600 << 9500 << 5 << 9200;
}

void TestValidatorCardRoad::replyInTimeWhileAnotherWriteTimesOut()
{
    QFETCH(int, writeTimeoutMs);
    QFETCH(int, lookupTimeoutMs);
    QFETCH(int, secondAtMs);
    QFETCH(int, heldAtMs);
    QFETCH(int, heldCards);
    QFETCH(int, replyAfterMs);
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), writeTimeoutMs);
    Configuration().set(QStringLiteral("db/timeout_ms"), lookupTimeoutMs);
    m_reader->silence(FakeCardReader::Write);
    const QString blacklist = QStringLiteral("getBlacklistedSmartCard");
    const auto uidOf = [this](const QString& name) {
        return QStringLiteral("06%1%2").arg(m_round, 4, 10, QLatin1Char('0')).arg(name);
    };
    const auto waitUntil = [](const QElapsedTimer& since, int ms) {
        if (since.elapsed() < ms)
            QTest::qWait(int(ms - since.elapsed()));
    };

    QVERIFY(present(card(uidOf("A"))));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    waitUntil(sinceFirst, secondAtMs);
    QVERIFY(present(card(uidOf("B"))));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 2, 15000));
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    const FakePeer::Message secondWrite = m_reader->lastRequest(FakeCardReader::Write);
    QCOMPARE(secondWrite.json().value("uid").toString(), uidOf("B"));

    waitUntil(sinceFirst, heldAtMs);
    const int lookups = m_service->requests(blacklist).size();
    m_service->answer(blacklist, QJsonArray(), 0, QString(), 2000);
    QStringList held;
    for (int n = 0; n < heldCards; ++n)
        held << uidOf(QStringLiteral("C%1").arg(n));
    // The others come once the first waits in its lookup, so that they are
    // held there, ahead of A's time-out.
    QVERIFY(present(card(held.first())));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(blacklist).size(), lookups + 1, 15000);
    for (int n = 1; n < heldCards; ++n)
        QVERIFY(present(card(held.at(n))));
    waitUntil(sinceSecond, replyAfterMs);
    QVERIFY(confirmWrite(secondWrite));

    // The cards C are written one after another as their lookups end.
    for (int n = 0; n < heldCards; ++n) {
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 3 + n, 15000));
        QVERIFY(confirmWrite(m_reader->requests(FakeCardReader::Write).at(2 + n)));
    }
    m_service->answer(blacklist, QJsonArray());
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 1 + heldCards, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_reader->count(FakeCardReader::Led), 2 + heldCards, 15000);
    QTest::qWait(200);

    // B's reply came in time: B has its verdict; only A, never answered,
    // is told to try again.
    QStringList verdictCards;
    for (const QList<QVariant>& verdict : qAsConst(*m_verdicts))
        verdictCards << cardOf(verdict);
    QCOMPARE(verdictCards, QStringList{uidOf("B")} + held);
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Write reply to request ")).size(), 0);
    const QStringList failed = m_log->texts(Tag + QStringLiteral("ERROR: Card write failed : "));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains(QStringLiteral("no reply in ")), qPrintable(failed.first()));
    QCOMPARE(redLedRequests(), 1);
}

void TestValidatorCardRoad::bankCardPaysOnce_data()
{
    // When the bank card is presented again: "payment" while the database
    // service stores its tickets, "write" while its write is unanswered.
    // A bank card commonly shows a new random uid at each activation; its
    // token stays. Its read takes a while after the card-found, so the
    // document may come only once the first transaction has ended.
    QTest::addColumn<int>("writeTimeoutMs");
    QTest::addColumn<QString>("during");
    QTest::addColumn<bool>("newUid");
    QTest::addColumn<bool>("documentAfterReply");

    QTest::newRow("a new uid during its payment") << 10000 << "payment" << true << false;
    QTest::newRow("a new uid during its write") << 10000 << "write" << true << false;
    QTest::newRow("its own uid during its write, no write time-out")
        << 0 << "write" << false << false;
    QTest::newRow("a new uid during its write, no write time-out") << 0 << "write" << true << false;
    QTest::newRow("a new uid found during its write, read after the reply")
        << 10000 << "write" << true << true;
    QTest::newRow("its own uid found during its write, read after the reply")
        << 10000 << "write" << false << true;
}

void TestValidatorCardRoad::bankCardPaysOnce()
{
    QFETCH(int, writeTimeoutMs);
    QFETCH(QString, during);
    QFETCH(bool, newUid);
    QFETCH(bool, documentAfterReply);
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), writeTimeoutMs);
    const QString store = QStringLiteral("storeEMVTickets");
    const QString outcome = QStringLiteral("storeEMVResult");
    m_validator->setBasket(issuedBasket(1));
    m_service->answer(store, QJsonArray(), 0, QString(),
                      during == QLatin1String("payment") ? 1500 : 0);
    m_service->answer(outcome, QJsonArray());
    m_reader->silence(FakeCardReader::Write);
    QSignalSpy bankVerdicts(m_validator.get(), &Validator::validatedEMVcard);
    // What the UI and the passenger see of a presentation.
    QSignalSpy started(m_validator.get(), &Validator::cardTransactionStarted);
    QSignalSpy progress(m_validator.get(), &Validator::emvValidationProgress);
    const int payments = m_service->requests(store).size();
    const int outcomes = m_service->requests(outcome).size();

    QVERIFY(present(bankCard(), 512));
    if (during == QLatin1String("payment"))
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(store).size(), payments + 1, 15000);
    else
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    // The reader reads one card at a time: a card-found whose document
    // comes later is the last one before it.
    const int presentedAgain = documentAfterReply ? 1 : 3;
    QStringList shown;
    QList<QJsonObject> unread;
    for (int i = 0; i < presentedAgain; ++i) {
        QTest::qWait(100);
        QJsonObject again = bankCard();
        if (newUid)
            again.insert(QStringLiteral("uid"), QStringLiteral("08%1%2").arg(m_round, 3, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0')));
        shown << again.value("uid").toString();
        if (documentAfterReply) {
            QVERIFY(m_reader->publishCardFound(shown.last(), 512));
            unread << again;
        } else {
            QVERIFY(present(again, 512));
        }
    }
    const QString ignored = QStringLiteral(" presented again during its own transaction: ignored");
    const auto saidIgnored = [&] {
        for (const QString& uid : qAsConst(shown)) {
            if (m_log->find(Tag + QStringLiteral("Card ") + uid + ignored) < 0)
                return false;
        }
        return true;
    };
    if (!documentAfterReply)
        QTRY_VERIFY_WITH_TIMEOUT(saidIgnored(), 15000);

    // One payment, one write; its reply records the payment's outcome once.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    QVERIFY(confirmWrite(m_reader->lastRequest(FakeCardReader::Write)));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(outcome).size(), outcomes + 1, 15000);
    for (const QJsonObject& document : qAsConst(unread))
        QVERIFY(m_reader->publishCardAutoread(document));
    QTRY_VERIFY_WITH_TIMEOUT(saidIgnored(), 15000);
    QTest::qWait(300);
    QCOMPARE(m_service->requests(store).size(), payments + 1);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    QCOMPARE(bankVerdicts.size(), 1);
    QVERIFY(bankVerdicts.first().first().value<ValidatorResult>().getResult());
    QCOMPARE(m_service->requests(outcome).size(), outcomes + 1);
    QCOMPARE(m_errors->size(), 0);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Card ")).filter(ignored).size(), presentedAgain);
    // Shown as one tap: the presentations ignored started nothing.
    QCOMPARE(started.size(), 1);
    QCOMPARE(progress.size(), 1);

    // Its payment over, the card presented again pays again.
    m_service->answer(store, QJsonArray());
    QVERIFY(present(bankCard(), 512));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(store).size(), payments + 2, 15000);
    QCOMPARE(started.size(), 2);
}

void TestValidatorCardRoad::twoBankCardsBothPay_data()
{
    // The tokens of the two cards' documents, as the reader gave them.
    QTest::addColumn<QJsonValue>("firstToken");
    QTest::addColumn<QJsonValue>("secondToken");

    QTest::newRow("two tokens") << QJsonValue("A1") << QJsonValue("B1");
    // A token that reads empty is no token: the uids tell the cards apart.
    QTest::newRow("both empty") << QJsonValue("") << QJsonValue("");
    QTest::newRow("both null") << QJsonValue() << QJsonValue();
    QTest::newRow("a number and an empty text") << QJsonValue(12345) << QJsonValue("");
}

void TestValidatorCardRoad::twoBankCardsBothPay()
{
    // Another bank card is another payment, also while the first card's
    // write is unanswered; it is shown as its own tap once its document
    // tells it is another card.
    QFETCH(QJsonValue, firstToken);
    QFETCH(QJsonValue, secondToken);
    const QString store = QStringLiteral("storeEMVTickets");
    m_validator->setBasket(issuedBasket(1));
    m_service->answer(store, QJsonArray());
    m_service->answer(QStringLiteral("storeEMVResult"), QJsonArray());
    m_reader->silence(FakeCardReader::Write);
    QSignalSpy bankVerdicts(m_validator.get(), &Validator::validatedEMVcard);
    QSignalSpy started(m_validator.get(), &Validator::cardTransactionStarted);
    QSignalSpy progress(m_validator.get(), &Validator::emvValidationProgress);
    const int payments = m_service->requests(store).size();
    const auto withToken = [](const QString& uid, const QJsonValue& token) {
        QJsonObject document = bankCard();
        document.insert(QStringLiteral("uid"), uid);
        QJsonObject data = document.value(QStringLiteral("data")).toObject();
        data.insert(QStringLiteral("EMVtoken"), token);
        document.insert(QStringLiteral("data"), data);
        return document;
    };

    QVERIFY(present(withToken(QStringLiteral("08123456"), firstToken), 512));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    QVERIFY(present(withToken(QStringLiteral("08654321"), secondToken), 512));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 2, 15000));
    QCOMPARE(m_service->requests(store).size(), payments + 2);
    QCOMPARE(bankVerdicts.size(), 2);
    QCOMPARE(started.size(), 2);
    QCOMPARE(progress.size(), 2);
    QCOMPARE(m_service->requests(store).last().value("params").toArray().at(0).toObject()
                 .value("emvToken").toString(),
             secondToken.toString());
    QCOMPARE(m_log->find(Tag + QStringLiteral("Card 08654321 presented again")), -1);
}

void TestValidatorCardRoad::writesGivenUpForRoomEndAsFailed()
{
    // The reader answers none of 20 writes in time: the oldest four are
    // given up to make room, each as a failed write (try again, red LEDs);
    // their late replies answer nothing, the other sixteen are answered.
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), 30000);
    m_reader->silence(FakeCardReader::Write);
    const int cards = 20;
    const int givenUp = cards - int(PendingCardWrites::MaxWrites);
    const auto uidOf = [this](int n) {
        return QStringLiteral("07%1%2").arg(m_round, 4, 10, QLatin1Char('0')).arg(n, 4, 10, QLatin1Char('0'));
    };
    for (int n = 0; n < cards; ++n) {
        QVERIFY(present(card(uidOf(n))));
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, n + 1, 15000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), givenUp, 15000);
    QCOMPARE(m_verdicts->size(), 0);
    const QStringList warnings = m_log->texts(Tag + QStringLiteral("Card write for "));
    QCOMPARE(warnings.size(), givenUp);
    for (int n = 0; n < givenUp; ++n) {
        QVERIFY2(warnings.at(n).startsWith(Tag + QStringLiteral("Card write for ") + uidOf(n) +
                                           QStringLiteral(" given up after ")),
                 qPrintable(warnings.at(n)));
        QVERIFY(warnings.at(n).endsWith(QStringLiteral("at most 16 writes wait for the reader")));
    }

    for (const FakePeer::Message& write : m_reader->requests(FakeCardReader::Write))
        QVERIFY(confirmWrite(write));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), cards - givenUp, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->texts(Tag + QStringLiteral("Write reply to request ")).size(),
                              givenUp, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_reader->count(FakeCardReader::Led), cards, 15000);
    QTest::qWait(200);
    QCOMPARE(m_errors->size(), givenUp);
    QCOMPARE(cardOf(m_verdicts->first()), uidOf(givenUp));
    QCOMPARE(redLedRequests(), givenUp);
}

void TestValidatorCardRoad::burstOfCardsKeepsEveryVerdict()
{
    // Twenty cards tapped within 100 ms while the first one waits in its
    // lookup: their steps run one after another, and the reader's replies,
    // each in at once, wait behind them. So up to twenty writes are pending
    // with their replies in; none is given up for room, and each card gets
    // its verdict, in the order it was tapped.
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), 4000);
    const QString blacklist = QStringLiteral("getBlacklistedSmartCard");
    const int cards = 20;
    for (int round = 0; round < 3; ++round) {
        const auto uidOf = [this, round](int n) {
            return QStringLiteral("06%1%2%3")
                .arg(m_round, 4, 10, QLatin1Char('0'))
                .arg(round)
                .arg(n, 4, 10, QLatin1Char('0'));
        };
        m_service->answer(blacklist, QJsonArray(), 0, QString(), 300);
        const int lookups = m_service->requests(blacklist).size();
        const int verdicts = m_verdicts->size();
        const int writes = m_reader->count(FakeCardReader::Write);
        QVERIFY(present(card(uidOf(0))));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(blacklist).size(), lookups + 1, 15000);
        m_service->answer(blacklist, QJsonArray(), 0, QString(), 30);
        for (int n = 1; n < cards; ++n) {
            QTest::qWait(100 / cards);
            QVERIFY(present(card(uidOf(n))));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), verdicts + cards, 20000);
        QCOMPARE(m_reader->count(FakeCardReader::Write), writes + cards);
        for (int n = 0; n < cards; ++n)
            QCOMPARE(cardOf(m_verdicts->at(verdicts + n)), uidOf(n));
    }
    QTest::qWait(300);
    QCOMPARE(m_errors->size(), 0);
    QCOMPARE(m_verdicts->size(), 3 * cards);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 3 * cards);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Card write for ")).size(), 0);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Write reply to request ")).size(), 0);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("ERROR: Card write failed")).size(), 0);
}

void TestValidatorCardRoad::replyInKeepsItsWriteWhenRoomIsMade()
{
    // Sixteen writes wait for the reader. It answers the oldest while a
    // seventeenth card waits in its lookup, so that reply waits behind that
    // card's step: the seventeenth write makes room with the oldest write
    // still waiting, and the answered one gets its verdict.
    Configuration().set(QStringLiteral("validator/write_timeout_ms"), 30000);
    m_reader->silence(FakeCardReader::Write);
    const QString blacklist = QStringLiteral("getBlacklistedSmartCard");
    const int waiting = int(PendingCardWrites::MaxWrites);
    const auto uidOf = [this](int n) {
        return QStringLiteral("05%1%2").arg(m_round, 4, 10, QLatin1Char('0')).arg(n, 4, 10, QLatin1Char('0'));
    };
    for (int n = 0; n < waiting; ++n) {
        QVERIFY(present(card(uidOf(n))));
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, n + 1, 15000));
    }
    // Long enough for the reply to arrive on a loaded machine.
    m_service->answer(blacklist, QJsonArray(), 0, QString(), 2000);
    const int lookups = m_service->requests(blacklist).size();
    QVERIFY(present(card(uidOf(waiting))));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(blacklist).size(), lookups + 1, 15000);
    QVERIFY(confirmWrite(m_reader->requests(FakeCardReader::Write).first()));

    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, waiting + 1, 15000));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), 1, 15000);
    QCOMPARE(cardOf(m_verdicts->first()), uidOf(0));
    const QStringList warnings = m_log->texts(Tag + QStringLiteral("Card write for "));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(Tag + QStringLiteral("Card write for ") + uidOf(1) +
                                         QStringLiteral(" given up after ")),
             qPrintable(warnings.first()));
    QTest::qWait(200);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Write reply to request ")).size(), 0);
    QCOMPARE(m_verdicts->size(), 1);
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(redLedRequests(), 1);
}

void TestValidatorCardRoad::uidThatIsNoText()
{
    // A reader that names a card by a number: the card object reads no uid,
    // and every step reads it the same way, so the card presented again
    // during its write is still the same card.
    m_reader->silence(FakeCardReader::Write);
    QJsonObject document = card(QString());
    document.insert(QStringLiteral("uid"), 4711042);
    const auto presentNumbered = [&] {
        return m_reader->publishRaw(QStringLiteral("card/found"),
                                    R"({"uid":4711042,"type":256})") &&
               m_reader->publishCardAutoread(document);
    };
    QVERIFY(presentNumbered());
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1, 15000));
    const QString again = Tag + QStringLiteral("Card  presented again during its own transaction: ignored");
    for (int i = 0; i < 2; ++i) {
        QTest::qWait(100);
        QVERIFY(presentNumbered());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_log->texts(again).size(), 2, 15000);
    QVERIFY(confirmWrite(m_reader->lastRequest(FakeCardReader::Write)));
    QTRY_COMPARE_WITH_TIMEOUT(m_verdicts->size(), 1, 15000);
    QTest::qWait(300);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    QCOMPARE(m_verdicts->size(), 1);
    QCOMPARE(m_errors->size(), 0);

    // An Ultralight card that cannot be told from another is not restored
    // with data kept for some other card.
    m_reader->fail(FakeCardReader::Write, 450, QStringLiteral("tearing"));
    QJsonObject ultralight = ultralightCard();
    ultralight.insert(QStringLiteral("uid"), 4711043);
    QVERIFY(m_reader->publishCardAutoread(ultralight));
    QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), 1, 15000);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 2);
    QCOMPARE(m_log->find(Tag + QStringLiteral("Caching data of VornLUC card")), -1);
    QJsonObject unreadableCard = unreadable(QString());
    unreadableCard.insert(QStringLiteral("uid"), 4711043);
    QVERIFY(deliver(unreadableCard));
    QCOMPARE(m_errors->size(), 2);
    QTest::qWait(200);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 2);
}

QTEST_GUILESS_MAIN(TestValidatorCardRoad)
#include "tst_validator_card_road.moc"
