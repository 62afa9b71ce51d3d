// The DESFire v4 validator on card documents, against a route from the OBU
// and the back office's route, fare and action-list files loaded by a real
// database-service client, with a scripted database service answering the
// blacklist on a real broker.
#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/BackOfficeFolder.h"
#include "dbservice/DBManager.h"
#include "dbservice/DeviceParamsDB.h"
#include "media/cards/CardTime.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/ServiceFixture.h"
#include "validation/CardValidationCommon.h"
#include "validation/TicketDb.h"
#include "validation/VornDESValidator_v4.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::FakeDatabaseService;
using testsupport::MosquittoBroker;
using VornDESv4::Card;
using Product = VornDESv4::Card::ProductStruct;

namespace {

// Drives the DESFire v4 validator end to end and checks its verdicts, card changes and log lines.
// Back-office files are copied into a temporary folder, where a real DBManager loads them. A
// scripted database service on a local broker answers the blacklist and supplies the device
// record. initTestCase must finish first, because every test then depends on the client, the
// DBManager, the managers' loaded data and the fixed clock it sets up. Each test builds a card
// from card.json plus path changes, runs validate() with a fresh validator at g_now, and matches
// the lines collected in g_log. Those lines are prefixed with Tag, whose trailing space is part of
// every expected line.
const QString Tag = QStringLiteral("[validator::VornDESv4] ");
// The UID the fixture card is expected to report: blacklist requests must contain it, and every
// verdict's ticketId is compared with it, even when validation stops early.
const QString Uid = QStringLiteral("04A1B2C3D4E5F6");

// Every validation happens at this moment (an even second).
QDateTime g_now;

// Installed as the CardTime clock in initTestCase, so every time the validator reads comes from
// g_now; init() puts it back to 2024-03-10 10:00 UTC before each test row.
QDateTime fixedNow()
{
    return g_now;
}

// The parsed text carries no offset; setTimeSpec(Qt::UTC) makes its wall-clock fields UTC whatever
// the machine's zone, so "2024-03-10T10:00:00" is 10:00 UTC.
QDateTime utc(const char* text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeSpec(Qt::UTC);
    return time;
}

// Formats a time to whole seconds with a trailing Z, the form the tests expect in usage-log
// entries, so stamp(g_now) gives "2024-03-10T10:00:00Z".
QString stamp(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
}

// --- log capture ----------------------------------------------------------

QMutex g_logMutex;
// Every message seen while capture is installed, stored as "<level letter> <text>". The mutex
// guards it because a message handler runs on whichever thread logs.
QStringList g_log;
// The handler that was active before capture; capture forwards to it in verbose mode, and
// cleanupTestCase reinstalls it.
QtMessageHandler g_previous = nullptr;

// The letter is looked up by QtMsgType value (Debug 0, Warning 1, Critical 2, Fatal 3, Info 4), so
// a qInfo line is stored as "I ..." and a qCritical line as "C ...".
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_logMutex);
        static const char* const levels[] = {"D", "W", "C", "F", "I"};
        g_log << QString::fromLatin1(levels[type]) + QLatin1Char(' ') + message;
    }
    // Output reaches the previous handler only when VEK_TEST_VERBOSE is set; otherwise runs stay
    // quiet and the messages exist only in g_log.
    if (qEnvironmentVariableIsSet("VEK_TEST_VERBOSE"))
        g_previous(type, context, message);
}

// Needs an exact match on the whole stored line, so the level letter, the Tag prefix and every
// space must agree; no substring matching is done.
bool logged(const QString& line)
{
    QMutexLocker lock(&g_logMutex);
    return g_log.contains(line);
}

// Called by init() and within tests, so a later check cannot be satisfied by a line that an
// earlier validation logged.
void clearLog()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

// Counts exact repeats; logBlocks uses it to require a line zero times or exactly once.
int loggedCount(const QString& line)
{
    QMutexLocker lock(&g_logMutex);
    return g_log.count(line);
}

// --- fixtures -------------------------------------------------------------

QJsonObject loadJson(const QString& name)
{
    // VEK_TEST_SOURCE_DIR is compiled in as the source tree's path. A missing fixture stops the
    // whole run through qFatal instead of failing a single test.
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    // Text that is not a JSON object, including broken JSON, comes back as an empty object.
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Sets a value at a "/"-separated path of object keys; null removes nothing
// but is stored as null.
void setPath(QJsonObject& object, const QStringList& path, const QJsonValue& value)
{
    // The last key is written directly, whether or not it exists, so a JSON null is stored as a
    // value instead of deleting the key.
    if (path.size() == 1) {
        object.insert(path.first(), value);
        return;
    }
    // toObject() returns a copy (empty when the key is missing or holds a non-object), so the
    // changed child has to be inserted back. A scalar met along the way is replaced by an object.
    QJsonObject child = object.value(path.first()).toObject();
    setPath(child, path.mid(1), value);
    object.insert(path.first(), child);
}

// The base card document with changes: "data/product0/status" = 12, ...
// A text value that parses as JSON (an object, an array, null) is taken as
// that JSON.
QJsonObject cardDocument(const QVariantMap& changes = QVariantMap())
{
    // Loaded afresh on each call, so changes made for one row never carry over into another card.
    QJsonObject document = loadJson(QStringLiteral("card.json"));
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Ints and bools convert directly; a string stays a string unless the parse below takes it
        // as JSON.
        QJsonValue value = QJsonValue::fromVariant(it.value());
        if (it.value().type() == QVariant::String) {
            const QByteArray text = it.value().toString().toUtf8();
            QJsonParseError error;
            // The text is wrapped in brackets because QJsonDocument parses only an array or an
            // object at top level; this lets a bare null parse as well.
            const QJsonDocument parsed = QJsonDocument::fromJson("[" + text + "]", &error);
            // Only text beginning with '{' or '[', or exactly "null", becomes JSON. A date like
            // "2024-01-01" or the text "5" stays a string, so the "wrong types" row really does
            // store the string "5" as product0.
            if (error.error == QJsonParseError::NoError && !text.isEmpty()
                && (text.startsWith('{') || text.startsWith('[') || text == "null"))
                value = parsed.array().at(0);
        }
        // A key such as "data/product0/status" splits into data, product0 and status, and setPath
        // walks those three levels.
        setPath(document, it.key().split(QLatin1Char('/')), value);
    }
    // The presence flags follow the slots and the balance, as on a real card.
    QJsonObject data = document.value("data").toObject();
    // When the hasEPurse flag is false, balance is set to null whatever the changes gave it; the
    // e-purse rows must keep the flag true to have a balance.
    if (!data.value("state").toObject().value("flags").toObject().value("hasEPurse").toBool())
        data.insert("balance", QJsonValue::Null); // a card without e-purse has no balance
    // Recomputed after all changes: a slot set to "null" holds JSON null, not an object, so its
    // hasProductN flag becomes false, and a slot filled by product() sets it true.
    for (int slot = 0; slot < 3; ++slot) {
        setPath(data, {"state", "flags", QStringLiteral("hasProduct%1").arg(slot)},
                data.value(QStringLiteral("product%1").arg(slot)).isObject());
    }
    // data was taken out as a copy, so the updated flags and balance exist in the document only
    // after this insert.
    document.insert("data", data);
    return document;
}

// Builds the text of a one-entry usage log; because it starts with '[', cardDocument stores it as
// a JSON array. routeId defaults to 7, the axis the test route runs on, and the passback rows pass
// 8 to place the last tap on another axis.
QString usage(int productId, int transType, int amount, const char* tap, const char* initial, int routeId = 7)
{
    return QString::fromLatin1(QJsonDocument(QJsonArray{QJsonObject{
                                                     {"deviceId", 1001},
                                                     {"deviceType", 6},
                                                     {"productId", productId},
                                                     {"transType", transType},
                                                     {"transAmount", amount},
                                                     {"transCounter", 101},
                                                     {"vehicleId", 55},
                                                     {"routeId", routeId},
                                                     {"routeExecutionId", 9001},
                                                     {"boardingStopId", 3},
                                                     {"alightingStopId", 0},
                                                     {"transTimestamp", tap},
                                                     {"initialTimestamp", initial},
                                             }})
                                       .toJson(QJsonDocument::Compact));
}

// The date is the fixed test day, so the validator counts zone0's count as today's trips or spend;
// the other four zone slots are zeroed so only one zone carries a count.
QString capping(int zone, int count)
{
    QJsonObject c{{"date", "2024-03-10"}, {"zone0Id", zone}, {"zone0Count", count}};
    for (int i = 1; i < 5; ++i) {
        c.insert(QStringLiteral("zone%1Id").arg(i), 0);
        c.insert(QStringLiteral("zone%1Count").arg(i), 0);
    }
    return QString::fromLatin1(QJsonDocument(c).toJson(QJsonDocument::Compact));
}

// A product slot as JSON text for cardDocument. The activation is passed as text, so a row can
// place it in the past, ahead of g_now, or at the 1990 value used by pending slots.
QString product(int id, int type, int status, int initial, int remaining, const char* unit,
                const char* activation)
{
    return QString::fromLatin1(QJsonDocument(QJsonObject{
                                                     {"productId", id},
                                                     {"productType", type},
                                                     {"status", status},
                                                     {"initialValue", initial},
                                                     {"remainingValue", remaining},
                                                     {"valueUnit", unit},
                                                     {"issueTimestamp", "2024-02-28T12:00:00Z"},
                                                     {"activationTimestamp", activation},
                                             })
                                       .toJson(QJsonDocument::Compact));
}

// What one validation gave.
struct Outcome
{
    // The return value of VornDESValidator_v4::validate(), which the tests compare with denyReason
    // == 0.
    bool accepted = false;
    ValidatorResult result;
    QJsonObject verdict;     // result.toJson()
    QJsonObject transaction; // its "transaction" object
    // A copy of transaction.card in which each storedJourneys, periodPass and ePurse member is
    // also added under a dotted key, e.g. "ePurse.before", so a row can look up any figure by one
    // key.
    QJsonObject figures;     // transaction.card, with its sub-objects merged in
};

} // namespace

// QtTest runs the private slots in declaration order, calling init() before each data row;
// passbackTimeFromDevice is declared last because the device parameter it stores stays in force.
class TestVornDesValidatorV4 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void codeTables();
    void priceAndWindow_data();
    void priceAndWindow();
    void infoLineAsFromQInfo();

    void commonChecks_data();
    void commonChecks();
    void blacklist_data();
    void blacklist();
    void passengerProfile();
    void passback_data();
    void passback();
    void periodPasses_data();
    void periodPasses();
    void storedJourneys_data();
    void storedJourneys();
    void ePurse_data();
    void ePurse();
    void remoteTopups();
    void twoActionsInOneTap();
    void actionsThatDoNotApply_data();
    void actionsThatDoNotApply();
    void verdictWithoutRouteOrCard();
    void oddCardContents_data();
    void oddCardContents();
    void logBlocks();
    void passbackTimeFromDevice();

private:
    // Runs one validation against the given route, which may be null, and gathers the result, the
    // verdict and the flattened figures.
    Outcome validate(Card& card, std::shared_ptr<tulvan::Route> route);
    // The usual case: the route built once in initTestCase, standing at stop 3 of axis 7.
    Outcome validate(Card& card) { return validate(card, m_route); }
    // Builds an OBU route from obu_route.json with vehicle 77 and device 4401; these values then
    // appear in the usage entries the validator writes.
    std::shared_ptr<tulvan::Route> makeRoute(int stopId = 3) const;

    // Holds the temporary settings and the back-office storage path, including the copied fixtures
    // and the device-parameter database; it is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    // Answers the database requests on the broker; tests change its blacklist answer and read back
    // the requests it received.
    std::unique_ptr<FakeDatabaseService> m_service;
    std::unique_ptr<manager::MqttClient> m_client;
    // The client under test that every validator reads from; it keeps a raw pointer to m_client.
    std::unique_ptr<DBManager> m_db;
    std::shared_ptr<tulvan::Route> m_route;
    // The storage folder the DBManager reads for this back-office URL; initTestCase copies the
    // fixtures into it and passbackTimeFromDevice writes a database there.
    QString m_folder;
    // Passed to every validate call; one instance is shared by all tests.
    std::unique_ptr<TicketDb> m_tickets;
};

void TestVornDesValidatorV4::initTestCase()
{
    // The serial-number file variable is set when the test runs through ctest; without it the run
    // fails here, before any broker or client is started.
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"), "run through ctest");
    // Installed before anything else logs, so messages from set-up are also captured and echoed
    // only in verbose mode.
    g_previous = qInstallMessageHandler(capture);
    QVERIFY(testsupport::useTemporarySettings(m_dir));

    // A back office that refuses connections: the managers work from the
    // files written here.
    const QUrl url(QStringLiteral("https://127.0.0.1:1/bo"));
    // Port 1 on the loopback address refuses connections, so the managers cannot fetch anything
    // and must work from the copied files.
    Configuration configuration;
    configuration.set(QStringLiteral("tulvan/url"), url.toString());
    configuration.set(QStringLiteral("tulvan/storagePath"), m_dir.filePath(QStringLiteral("tulvan")));
    // A loaded machine must not turn a late blacklist answer into "not listed".
    configuration.set(QStringLiteral("db/timeout_ms"), 10000);
    // The folder is derived from both the storage path and the URL, so it is computed with the
    // same function the DBManager uses, not built by hand.
    m_folder = BackOfficeFolder::folderFor(m_dir.filePath(QStringLiteral("tulvan")), url);
    QVERIFY(!m_folder.isEmpty());
    QVERIFY(QDir().mkpath(m_folder));
    // These three files are the ones whose data the waits below probe: fare product 60, stop group
    // 20 and the actions for UID AC01.
    for (const char* name : {"routes.json", "fares.json", "action-list.json"}) {
        QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/fixtures/") + QLatin1String(name),
                            QDir(m_folder).filePath(QLatin1String(name))));
        // QFile::copy keeps the source's permissions, so the copies are made owner read-write
        // whatever the source tree allows.
        QFile::setPermissions(QDir(m_folder).filePath(QLatin1String(name)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QVERIFY(m_broker.start());
    // Must be started on the broker before the client connects, so that requests made during
    // set-up get an answer.
    m_service = std::make_unique<FakeDatabaseService>();
    QVERIFY(m_service->start(m_broker));
    // The default answer is an empty list, so no card is blacklisted unless a test sets an entry,
    // as blacklist() does for one row at a time.
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());
    m_client = std::make_unique<manager::MqttClient>();
    m_client->setPort(m_broker.port());
    m_client->setClientId(QStringLiteral("vek-validator-test"));
    // The DBManager keeps the raw pointer, which is why cleanupTestCase destroys it before the
    // client.
    m_db = std::make_unique<DBManager>(m_client.get());
    // The spy exists before connect() is called, so a connection that completes at once is still
    // seen.
    QSignalSpy connected(m_client.get(), &manager::MqttClient::connected);
    m_client->connect();
    QVERIFY(connected.wait(10000));
    // Initialized only after the connection is up.
    m_db->initialize();

    // The device record: carrier 3, like the fixture cards.
    const QJsonObject device{{"id", 44}, {"deviceTypeId", 6}, {"carrierId", 3}};
    // The status is published again every 100 ms until the DBManager reports a device, about ten
    // seconds at most, so a publish that arrives before the client is listening is simply
    // repeated.
    for (int attempt = 0; attempt < 100 && !m_db->device(); ++attempt) {
        m_service->publishStatus(true, 1, device);
        QTest::qWait(100);
    }
    QVERIFY(m_db->device());
    // The managers start 1, 2 and 3 s after the set-up and load their files.
    QTRY_VERIFY_WITH_TIMEOUT(m_db->fareData() && m_db->fareData()->findFareProduct(60), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_db->routeData() && m_db->routeData()->findStopGroup(20), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_db->actionList() && !m_db->actionList()->actionsByUid("AC01", 0).isEmpty(),
                             20000);

    // Created after the DBManager is ready and reused by every validation.
    m_tickets = std::make_unique<TicketDb>();
    m_route = makeRoute();
    g_now = utc("2024-03-10T10:00:00");
    // From here on, every time the validator or the card reads comes from g_now.
    CardTime::setClock(fixedNow);
}

// Runs before every test function and every data row, so no row inherits a time moved by another
// or lines logged by another.
void TestVornDesValidatorV4::init()
{
    g_now = utc("2024-03-10T10:00:00");
    clearLog();
}

// The real clock comes back first; the DBManager goes before the client whose pointer it holds,
// then the service, and finally the original message handler.
void TestVornDesValidatorV4::cleanupTestCase()
{
    CardTime::setClock(nullptr);
    m_db.reset();
    m_client.reset();
    m_service.reset();
    qInstallMessageHandler(g_previous);
}

std::shared_ptr<tulvan::Route> TestVornDesValidatorV4::makeRoute(int stopId) const
{
    // Reads the fixture on every call, so each route built is new and the shared one is never
    // altered by another.
    const QJsonObject fixture = loadJson(QStringLiteral("obu_route.json"));
    auto route = std::make_shared<tulvan::Route>(fixture.value("route").toObject());
    route->setFareProducts(tulvan::FareProducts(fixture.value("fares").toObject()));
    route->setVehicleId(QStringLiteral("77"));
    route->setDeviceId(4401);
    // The route must accept a position on axis 7 at the given stop; if it refuses, the run aborts,
    // since every verdict's route figures depend on it.
    if (!route->acceptRouteProgress(tulvan::RouteProgress(7, stopId)))
        qFatal("route fixture does not accept its stop");
    return route;
}

Outcome TestVornDesValidatorV4::validate(Card& card, std::shared_ptr<tulvan::Route> route)
{
    // A new validator for each call, so no result or state from an earlier tap is carried into the
    // next one.
    VornDESValidator_v4 validator(*m_db);
    Outcome out;
    out.accepted = validator.validate(&card, route, *m_tickets);
    out.result = validator.getResult();
    out.verdict = out.result.toJson();
    out.transaction = out.verdict.value("transaction").toObject();
    const QJsonObject cardPart = out.transaction.value("card").toObject();
    out.figures = cardPart;
    // Members of these three sub-objects are added under "key.member" names, next to the card
    // part's own members, which are kept.
    for (const char* key : {"storedJourneys", "periodPass", "ePurse"}) {
        const QJsonObject sub = cardPart.value(QLatin1String(key)).toObject();
        for (auto it = sub.begin(); it != sub.end(); ++it)
            out.figures.insert(QLatin1String(key) + QLatin1Char('.') + it.key(), it.value());
    }
    return out;
}

// --- shared helpers -------------------------------------------------------

void TestVornDesValidatorV4::codeTables()
{
    using namespace CardValidation;
    // Pairs of card status and expected deny reason, e.g. status 2 gives 251 and 13 gives 254,
    // while 6, 7 and 8 give 0 and unlisted values such as 10 or -1 give 200.
    const QList<QPair<int, int>> states{{0, 0},   {1, 200}, {2, 251}, {3, 250},  {4, 252},
                                        {5, 255}, {6, 0},   {7, 0},   {8, 0},    {9, 253},
                                        {13, 254}, {10, 200}, {-1, 200}};
    for (const auto& pair : states)
        QCOMPARE(denyReasonForCardState(pair.first), pair.second);
    // A block reason that is a listed card status is recorded unchanged as the card status.
    for (int reason : {2, 3, 4, 5, 6, 8, 9, 13})
        QCOMPARE(cardStateForBlockReason(reason), reason);
    // Any other block reason, including 0 and 99, blocks the card with status 2; blacklist()
    // relies on this for reason 7.
    for (int reason : {0, 1, 7, 10, 99})
        QCOMPARE(cardStateForBlockReason(reason), 2);
    // Card-log types paired with verdict transaction types; unknown type 0 falls back to 8.
    const QList<QPair<int, int>> logTypes{{1, 7},   {2, 4},   {3, 1},   {4, 13},  {20, 12}, {21, 8},
                                          {22, 5},  {23, 2},  {24, 14}, {25, 16}, {26, 15}, {0, 8}};
    for (const auto& pair : logTypes)
        QCOMPARE(verdictTypeForCardLogType(pair.first), pair.second);
    // The reverse direction: verdict types to usage-log types, e.g. 8 back to 21 and 5 back to 22;
    // both 2 and the unknown 0 give 23.
    const QList<QPair<int, int>> usageTypes{{5, 22}, {8, 21}, {12, 20}, {14, 24}, {16, 25}, {15, 26},
                                            {2, 23}, {0, 23}};
    for (const auto& pair : usageTypes)
        QCOMPARE(usageLogTypeForVerdictType(pair.first), pair.second);
}

// The rows pin the rounding to cents: 0.29 must give 29, not 28, and out-of-range or NaN prices
// give 0.
void TestVornDesValidatorV4::priceAndWindow_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<int>("cents");
    QTest::newRow("1.5") << 1.5 << 150;
    QTest::newRow("0.29 is 29, not 28") << 0.29 << 29;
    QTest::newRow("1.0999999 rounds up") << 1.0999999 << 110;
    QTest::newRow("1.004 rounds down") << 1.004 << 100;
    QTest::newRow("negative") << -1.0 << 0;
    QTest::newRow("too large") << 1e12 << 0;
    QTest::newRow("not a number") << std::nan("") << 0;
}

void TestVornDesValidatorV4::priceAndWindow()
{
    QFETCH(double, price);
    QFETCH(int, cents);
    QCOMPARE(CardValidation::priceToCents(price), cents);

    // The window is measured to the given time: 29.5 minutes elapsed round
    // to 30; a start ahead of that time never lengthens the window.
    const QDateTime at = utc("2024-03-10T10:00:00");
    // 09:30:31 is 29 min 29 s before 10:00, which rounds to 29, so 90 - 29 leaves 61. One second
    // earlier, 29.5 minutes rounds up to 30 and leaves 60.
    QCOMPARE(CardValidation::remainingTransferMinutes(utc("2024-03-10T09:30:31"), 90, at), 61);
    QCOMPARE(CardValidation::remainingTransferMinutes(utc("2024-03-10T09:30:30"), 90, at), 60);
    // Two hours elapsed exceeds the 90-minute window; the result is clamped at 0, not negative.
    QCOMPARE(CardValidation::remainingTransferMinutes(utc("2024-03-10T08:00:00"), 90, at), 0);
    QCOMPARE(CardValidation::remainingTransferMinutes(utc("2024-03-10T11:00:00"), 90, at), 90);
    // A start of CardTime::never() gives no window, and so does a zero-length window.
    QCOMPARE(CardValidation::remainingTransferMinutes(CardTime::never(), 90, at), 0);
    QCOMPARE(CardValidation::remainingTransferMinutes(utc("2024-03-10T09:50:00"), 0, at), 0);
}

// --- common checks --------------------------------------------------------

void TestVornDesValidatorV4::commonChecks_data()
{
    // line is a full expected log line, level letter included, that the row's validation must
    // produce.
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("line");

    // Refused cards still carry a deny reason; an unsupported version and an unknown status both
    // map to 200, while another carrier gets 209.
    QTest::newRow("not issued") << QVariantMap{{"data/state/status", 1}} << 200 << false
                                << "C " + Tag + "Card state is 'Not Issued' : 1";
    QTest::newRow("version 2") << QVariantMap{{"data/info/version", 2}} << 200 << false
                               << "C " + Tag + "Card version not supported : 2";
    QTest::newRow("other carrier") << QVariantMap{{"data/info/carrierId", 4}} << 209 << false
                                   << "C " + Tag + "Card carried Id is invalid : 4";
    QTest::newRow("stolen") << QVariantMap{{"data/state/status", 2}} << 251 << false
                            << "C " + Tag + "Card is blocked : 2";
    QTest::newRow("lost") << QVariantMap{{"data/state/status", 3}} << 250 << false
                          << "C " + Tag + "Card is blocked : 3";
    QTest::newRow("damaged") << QVariantMap{{"data/state/status", 13}} << 254 << false
                             << "C " + Tag + "Card is blocked : 13";
    QTest::newRow("unknown status") << QVariantMap{{"data/state/status", 11}} << 200 << false
                                    << "C " + Tag + "Card is blocked : 11";
    // Statuses that do not refuse the card: it pays with its pass like any
    // other card.
    QTest::newRow("monitored pays") << QVariantMap{{"data/state/status", 6}} << 0 << true
                                    << "I " + Tag + "Adding Usage Log entry";
    // These statuses let the ride go ahead, so the expected line is the one for writing the usage
    // entry.
    QTest::newRow("auto-reload disabled pays") << QVariantMap{{"data/state/status", 7}} << 0 << true
                                               << "I " + Tag + "Adding Usage Log entry";
    QTest::newRow("unblocked pays") << QVariantMap{{"data/state/status", 8}} << 0 << true
                                    << "I " + Tag + "Adding Usage Log entry";
}

void TestVornDesValidatorV4::commonChecks()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(bool, accepted);
    QFETCH(QString, line);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(out.accepted, accepted);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.result.getResult(), denyReason == 0);
    QVERIFY2(logged(line), qPrintable(line));
    // Every verdict names the first sorted product and carries the card.
    QCOMPARE(out.transaction.value("fareProductId").toInt(), 40);
    QCOMPARE(out.transaction.value("fareProductName").toString(), QStringLiteral("Pass30"));
    QCOMPARE(out.result.getShouldWriteBack(), accepted);
    // The fixture counter is 100; an accepted ride decrements it to 99, and a refused card keeps
    // it.
    QCOMPARE(card.transactionCounter(), accepted ? 99 : 100);
}

void TestVornDesValidatorV4::blacklist_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("denyReason");
    QTest::newRow("lost") << 3 << 3 << 250;
    // Reason 7 is not a card status, so the card gets status 2 and deny reason 251, matching
    // codeTables.
    QTest::newRow("reason outside the list blocks as stolen") << 7 << 2 << 251;
    QTest::newRow("misuse") << 9 << 9 << 253;
    // Blocked as monitored: recorded on the card, and the pass pays.
    QTest::newRow("monitored") << 6 << 6 << 0;
}

void TestVornDesValidatorV4::blacklist()
{
    QFETCH(int, reason);
    QFETCH(int, status);
    QFETCH(int, denyReason);

    const QJsonObject entry{{"id", 17}, {"smartCardBlacklistUid", Uid}, {"status", 5}, {"reason", reason}};
    // The answer is switched back to an empty list right after the tap, so later tests find the
    // card unlisted.
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray{entry});
    Card card(cardDocument());
    const Outcome out = validate(card);
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());

    const QList<QJsonObject> requests = m_service->requests(QStringLiteral("getBlacklistedSmartCard"));
    QVERIFY(!requests.isEmpty());
    // The last request must name the card, which shows the lookup went through the database
    // service and was not skipped.
    QVERIFY(QJsonDocument(requests.last()).toJson().contains(Uid.toUtf8()));

    QCOMPARE(int(card.state().status), status);
    // The block is stamped with the device record published in initTestCase (id 44, type 6) and
    // with g_now.
    QCOMPARE(card.state().statusDeviceId, 44);
    QCOMPARE(card.state().statusDeviceType, 6);
    QCOMPARE(card.state().statusTimestamp, g_now);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    // The verdict keeps the back office's reason, e.g. 7, while the card gets the derived status,
    // e.g. 2.
    QCOMPARE(int(out.result.getBlockReason()), reason);
    QVERIFY(out.result.getShouldWriteBack());
    QCOMPARE(out.accepted, denyReason == 0);
    QVERIFY(logged(QStringLiteral("W %1Blocking card (status=%2, deviceId=44, deviceTypeId=6)").arg(Tag).arg(status)));
    QVERIFY(logged(QStringLiteral("C %1Card is blacklisted and was blocked, with reason : %2").arg(Tag).arg(reason)));
    const QJsonObject written = card.toJson().value("data").toObject().value("state").toObject();
    QCOMPARE(written.value("status").toInt(), status);
}

// Three profile cases are checked on three cards, with the log cleared between them so each line
// belongs to one tap.
void TestVornDesValidatorV4::passengerProfile()
{
    // An expired special profile falls back to the age-based (here the
    // default) type; the old type travels with the verdict and the card is
    // written back even though the zone-A pass then refuses it.
    Card expired(cardDocument({{"data/state/passengerType", 2},
                               {"data/state/passengerTypeExpiryDate", "2024-01-01"},
                               {"data/product0/productId", 41},
                               {"data/product1", "null"},
                               {"data/state/flags/hasEPurse", false}}));
    // Expiry 2024-01-01 is before the test day, so type 2 falls back to 1 and the expiry becomes
    // never. With product 41 as the only product, the tap is then refused with 202.
    Outcome out = validate(expired);
    QCOMPARE(expired.state().passengerType, 1);
    QVERIFY(CardTime::isNever(expired.state().passengerTypeExpiryDate));
    QCOMPARE(out.transaction.value("prevPassengerTypeId").toInt(), 2);
    QCOMPARE(out.transaction.value("passengerTypeId").toInt(), 1);
    QCOMPARE(int(out.result.getDenyReason()), 202);
    QVERIFY(out.result.getShouldWriteBack());
    QVERIFY(logged("W " + Tag + "Special Profile has Expired."));

    // A child grown up: the age-based type no longer holds the age.
    clearLog();
    // Born 2005-02-01, the holder is 19 on 2024-03-10, so child type 5 changes to adult type 1 and
    // the pass is accepted.
    Card grown(cardDocument({{"data/state/passengerType", 5}, {"data/info/passengerBirthDate", "2005-02-01"}}));
    out = validate(grown);
    QCOMPARE(grown.state().passengerType, 1);
    QCOMPARE(out.transaction.value("prevPassengerTypeId").toInt(), 5);
    QVERIFY(logged("W " + Tag + "Age-Based Profile has changed (birthdate=01/02/2005, age=19) : PT_CHILD -> PT_ADULT"));
    QCOMPARE(int(out.result.getDenyReason()), 0);

    // A special profile still valid stays.
    Card student(cardDocument({{"data/state/passengerType", 2}, {"data/state/passengerTypeExpiryDate", "2024-03-10"}}));
    out = validate(student);
    QCOMPARE(student.state().passengerType, 2);
    // The expiry equals the test day and still counts as valid, so nothing changes and
    // prevPassengerTypeId is absent.
    QVERIFY(out.transaction.value("prevPassengerTypeId").isNull());
}

// --- pass-back ------------------------------------------------------------

void TestVornDesValidatorV4::passback_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<bool>("passback");
    QTest::addColumn<int>("type");

    // The type column is the expected verdict transaction type: 8 while the pass is in slot 0, 5
    // once only stored journeys remain, and 2 with only the e-purse.
    QTest::newRow("never used") << QVariantMap{{"data/usageLog", "[]"}} << false << 8;
    // 59 s ago on the same axis is inside the 60 s window, so the tap is refused.
    QTest::newRow("59 s ago on this axis")
            << QVariantMap{{"data/usageLog", usage(40, 21, 0, "2024-03-10T09:59:01Z", "2024-03-10T09:59:01Z")}}
            << true << 8;
    // Exactly 60 s falls outside the window: the window's end is not part of it.
    QTest::newRow("exactly 60 s ago")
            << QVariantMap{{"data/usageLog", usage(40, 21, 0, "2024-03-10T09:59:00Z", "2024-03-10T09:59:00Z")}}
            << false << 8;
    // Route 8 is another axis, so even 30 s ago is not a passback.
    QTest::newRow("30 s ago on another axis")
            << QVariantMap{{"data/usageLog", usage(40, 21, 0, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z", 8)}}
            << false << 8;
    // With pass slot 0 removed, the journeys product answers the tap, and its 30 s old ride counts
    // as a passback.
    QTest::newRow("after a stored-journeys ride")
            << QVariantMap{{"data/product0", "null"},
                           {"data/usageLog", usage(12, 22, 1, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z")}}
            << true << 5;
    // With both slots gone, only the e-purse is left; a debit of 150 made 30 s ago counts as a
    // passback.
    QTest::newRow("after an e-purse debit")
            << QVariantMap{{"data/product0", "null"}, {"data/product1", "null"},
                           {"data/usageLog", usage(60, 23, 150, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z")}}
            << true << 2;
}

void TestVornDesValidatorV4::passback()
{
    QFETCH(QVariantMap, changes);
    QFETCH(bool, passback);
    QFETCH(int, type);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    // A passback is refused with 207 and nothing is written back; any other row is accepted and
    // written.
    QCOMPARE(out.accepted, !passback);
    QCOMPARE(int(out.result.getDenyReason()), passback ? 207 : 0);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(out.result.getShouldWriteBack(), !passback);
    if (!passback)
        return;
    // The message gives the age of the last tap in seconds, so the expected line depends on the
    // row: 30 or 59.
    QVERIFY(logged("C " + Tag + "ERROR: Card already validated 30 sec(s) ago, in Line 7")
            || logged("C " + Tag + "ERROR: Card already validated 59 sec(s) ago, in Line 7"));
    // The verdict repeats the last ride's figures.
    if (type == 5) {
        QCOMPARE(out.figures.value("storedJourneys.before").toInt(), 6);
        QCOMPARE(out.figures.value("storedJourneys.after").toInt(), 5);
        // 30 s of a 90-minute window: half a minute rounds up.
        QCOMPARE(out.figures.value("storedJourneys.transferRemainingMin").toInt(), 89);
    } else if (type == 2) {
        // The card's balance is 1000 after the last debit of 150, so the repeated figures are 1150
        // before and 1000 after, for fare product 60.
        QCOMPARE(out.figures.value("ePurse.before").toInt(), 1150);
        QCOMPARE(out.figures.value("ePurse.after").toInt(), 1000);
        QCOMPARE(out.transaction.value("fareProductId").toInt(), 60);
    }
}

// --- products -------------------------------------------------------------

void TestVornDesValidatorV4::periodPasses_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<QList<int>>("statuses"); // slots 0, 1, 2 after
    QTest::addColumn<int>("minutes");         // remaining pass minutes in the verdict

    // Slot 1 and the e-purse are removed so that only the pass slots decide the verdict.
    const QVariantMap passesOnly{{"data/product1", "null"}, {"data/state/flags/hasEPurse", false}};
    // Adds the defaults to a row's own changes without overriding keys the row sets itself.
    auto with = [&passesOnly](QVariantMap more) {
        for (auto it = passesOnly.cbegin(); it != passesOnly.cend(); ++it)
            if (!more.contains(it.key()))
                more.insert(it.key(), it.value());
        return more;
    };
    // Active since 2024-03-01 10:00 for 30 days: ends 2024-03-31 10:00.
    QTest::newRow("active pass") << with({}) << 0 << 40 << "" << QList<int>{15, 0, 0} << 30240;
    // Slot 0 expired on 2024-01-31; slot 2, active since 2024-03-05 10:00 for 30 days, runs to
    // 2024-04-04 10:00, which is 25 days (36000 minutes) after g_now. Slot 0 is marked 12 and its
    // expiry is reported.
    QTest::newRow("expired pass before an active one")
            << with({{"data/product0", product(40, 1, 15, 30, 0, "days", "2024-01-01T10:00:00Z")},
                     {"data/product2", product(40, 1, 15, 30, 0, "days", "2024-03-05T10:00:00Z")}})
            << 0 << 40 << "2024/01/31" << QList<int>{12, 0, 15} << 36000;
    // With no other pass, the expired slot is still marked 12, and the tap is refused with 201 and
    // the expiry date.
    QTest::newRow("only pass expired")
            << with({{"data/product0", product(40, 1, 15, 30, 0, "days", "2024-01-01T10:00:00Z")}})
            << 201 << 40 << "2024/01/31" << QList<int>{12, 0, 0} << 0;
    // Status 33 with the 1990 activation is activated by this tap: status 15 and activation g_now,
    // with 7 days or 10080 minutes left.
    QTest::newRow("pending pass activated now")
            << with({{"data/product0", product(40, 1, 33, 7, 0, "days", "1990-01-01T00:00:00Z")}})
            << 0 << 40 << "" << QList<int>{15, 0, 0} << 10080;
    // minutes -1 means the remaining-minutes figure is not checked for this row.
    QTest::newRow("preallocated, activation tomorrow")
            << with({{"data/product0", product(40, 1, 16, 7, 0, "days", "2024-03-11T00:00:00Z")}})
            << 301 << 40 << "" << QList<int>{16, 0, 0} << -1;
    QTest::newRow("blocked pass") << with({{"data/product0", product(40, 1, 19, 7, 0, "days", "2024-03-01T00:00:00Z")}})
                                  << 301 << 40 << "" << QList<int>{19, 0, 0} << -1;
    // An activation two hours after g_now is refused with 301, although the figure still shows the
    // full 7 days (10080 minutes).
    QTest::newRow("active with activation ahead")
            << with({{"data/product0", product(40, 1, 15, 7, 0, "days", "2024-03-10T12:00:00Z")}})
            << 301 << 40 << "" << QList<int>{15, 0, 0} << 10080;
    // Pass 41 exists but is not valid in zone 20 of the route, so it is refused with 202 and the
    // slot is left as it was.
    QTest::newRow("not valid in this zone") << with({{"data/product0/productId", 41}}) << 202 << 41 << ""
                                            << QList<int>{15, 0, 0} << 30240;
    QTest::newRow("passenger type not admitted") << with({{"data/product0/productId", 43}}) << 202 << 43 << ""
                                                 << QList<int>{15, 0, 0} << 30240;
    // 600 minutes from 09:00, of which 60 have passed at 10:00, leaves 540.
    QTest::newRow("pass in minutes") << with({{"data/product0", product(70, 1, 15, 600, 0, "minutes",
                                                                          "2024-03-10T09:00:00Z")}})
                                     << 0 << 70 << "" << QList<int>{15, 0, 0} << 540;
}

void TestVornDesValidatorV4::periodPasses()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, productId);
    QFETCH(QString, expiry);
    QFETCH(QList<int>, statuses);
    QFETCH(int, minutes);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    QCOMPARE(int(out.result.getTransactionType()), 8);
    QCOMPARE(out.transaction.value("fareProductId").toInt(), productId);
    QCOMPARE(out.result.getExpiry(), expiry);
    // Statuses of the three slots after validation, compared with the row's list; an empty slot
    // reads 0 in all the rows.
    QList<int> after;
    for (const Product* slot : card.products())
        after << slot->status;
    QCOMPARE(after, statuses);
    // Rows with minutes -1 skip this check.
    if (minutes >= 0)
        QCOMPARE(out.figures.value("periodPass.remainingMinutes").toInt(), minutes);
    if (denyReason == 0) {
        QCOMPARE(card.transactionCounter(), 99);
        const QJsonArray written = card.toJson().value("data").toObject().value("usageLog").toArray();
        QCOMPARE(written.size(), 1);
        const QJsonObject entry = written.at(0).toObject();
        QCOMPARE(entry.value("transType").toInt(), 21);
        QCOMPARE(entry.value("productId").toInt(), productId);
        QCOMPARE(entry.value("transCounter").toInt(), 99);
        // deviceId 4401 and vehicleId 77 come from makeRoute; deviceType 6 comes from the device
        // record; route 7 and execution 5551 come from the route fixture.
        QCOMPARE(entry.value("deviceId").toInt(), 4401);
        QCOMPARE(entry.value("deviceType").toInt(), 6);
        QCOMPARE(entry.value("vehicleId").toInt(), 77);
        QCOMPARE(entry.value("routeId").toInt(), 7);
        QCOMPARE(entry.value("routeExecutionId").toInt(), 5551);
        QCOMPARE(entry.value("boardingStopId").toInt(), 3);
        QCOMPARE(entry.value("transTimestamp").toString(), stamp(g_now));
        QCOMPARE(entry.value("initialTimestamp").toString(), stamp(g_now));
        QVERIFY(out.result.getShouldWriteBack());
    }
    // Only the pending row checks that the activation time became the moment of the tap.
    if (QByteArray(QTest::currentDataTag()) == "pending pass activated now")
        QCOMPARE(card.products().at(0)->activationTimestamp, g_now);
}

void TestVornDesValidatorV4::storedJourneys_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("remaining"); // slot 1 after
    QTest::addColumn<int>("status");    // slot 1 after
    QTest::addColumn<int>("transfer");  // minutes in the verdict
    QTest::addColumn<int>("tripsToday");
    QTest::addColumn<QString>("initial"); // initialTimestamp of the new usage entry

    // Slot 0 and the e-purse are removed, so slot 1's stored journeys answer every row.
    const QVariantMap journeysOnly{{"data/product0", "null"}, {"data/state/flags/hasEPurse", false}};
    auto with = [&journeysOnly](QVariantMap more) {
        for (auto it = journeysOnly.cbegin(); it != journeysOnly.cend(); ++it)
            if (!more.contains(it.key()))
                more.insert(it.key(), it.value());
        return more;
    };
    const QString now = QStringLiteral("2024-03-10T10:00:00Z");
    // Slot 1 goes from 5 to 4 journeys, opening a 90-minute window, and the day's trip count for
    // zone 20 becomes 1.
    QTest::newRow("one journey taken") << with({}) << 0 << 5 << 4 << 15 << 90 << 1 << now;
    // A ride at 09:30 leaves 90 - 30 = 60 minutes, so this is transfer type 12: no journey is
    // taken, the trip count stays 0, and the new entry keeps the 09:30 start.
    QTest::newRow("transfer inside the window")
            << with({{"data/usageLog", usage(12, 22, 1, "2024-03-10T09:30:00Z", "2024-03-10T09:30:00Z")}})
            << 0 << 12 << 5 << 15 << 60 << 0 << "2024-03-10T09:30:00Z";
    // The last entry is itself a transfer whose first boarding was 08:40; the window runs from
    // then: 80 minutes used, 10 left, and 08:40 is kept.
    QTest::newRow("transfer of a transfer keeps the first boarding")
            << with({{"data/usageLog", usage(12, 20, 0, "2024-03-10T09:50:00Z", "2024-03-10T08:40:00Z")}})
            << 0 << 12 << 5 << 15 << 10 << 0 << "2024-03-10T08:40:00Z";
    // 08:00 is two hours back, beyond 90 minutes, so a new journey is taken as in the first row.
    QTest::newRow("window closed") << with({{"data/usageLog", usage(12, 22, 1, "2024-03-10T08:00:00Z",
                                                                     "2024-03-10T08:00:00Z")}})
                                   << 0 << 5 << 4 << 15 << 90 << 1 << now;
    // Three trips already counted today in zone 20 make this ride free (type 16), even with no
    // journeys left; the slot stays 15 and is not marked expired.
    QTest::newRow("capped: free even with none left")
            << with({{"data/capping-trips", capping(20, 3)}, {"data/product1/remainingValue", 0}})
            << 0 << 16 << 0 << 15 << 90 << 3 << now;
    // A capped ride on a pending slot neither activates it nor takes a journey: 10 left, status
    // 33.
    QTest::newRow("capped pending slot rides free")
            << with({{"data/capping-trips", capping(20, 3)},
                     {"data/product1", product(12, 2, 33, 10, 10, "trips", "1990-01-01T00:00:00Z")}})
            << 0 << 16 << 10 << 33 << 90 << 3 << now;
    // The cap does not override a blocked slot: the tap is refused with 301 and no usage entry is
    // written.
    QTest::newRow("capped but blocked slot")
            << with({{"data/capping-trips", capping(20, 3)},
                     {"data/product1", product(12, 2, 19, 10, 4, "trips", "2024-03-01T00:00:00Z")}})
            << 301 << 5 << 4 << 19 << 0 << 3 << "";
    QTest::newRow("capped but expired slot")
            << with({{"data/capping-trips", capping(20, 3)},
                     {"data/product1", product(12, 2, 12, 10, 0, "trips", "2024-03-01T00:00:00Z")}})
            << 301 << 5 << 0 << 12 << 0 << 3 << "";
    // With no journeys and no window the slot is marked 12 and the tap refused with 204; the card
    // is still written back for that change.
    QTest::newRow("none left, no window") << with({{"data/product1/remainingValue", 0}}) << 204 << 5 << 0 << 12
                                          << 0 << 0 << "";
    // A count of 2 is below the cap: the ride pays one journey and brings the count to 3.
    QTest::newRow("below the cap") << with({{"data/capping-trips", capping(20, 2)}}) << 0 << 5 << 4 << 15 << 90
                                   << 3 << now;
}

void TestVornDesValidatorV4::storedJourneys()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, remaining);
    QFETCH(int, status);
    QFETCH(int, transfer);
    QFETCH(int, tripsToday);
    QFETCH(QString, initial);

    Card card(cardDocument(changes));
    // Read before validating, because the checks below compare the slot's journeys after the tap
    // with this value.
    const int before = card.products().at(1)->remainingValue;
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(card.products().at(1)->remainingValue, remaining);
    QCOMPARE(card.products().at(1)->status, status);
    QCOMPARE(out.result.getTransferDuration(), transfer);
    QCOMPARE(card.tripsToday(20), tripsToday);
    QCOMPARE(out.figures.value("storedJourneys.after").toInt(), remaining);
    // On a refusal both figures show the unchanged count.
    QCOMPARE(out.figures.value("storedJourneys.before").toInt(), denyReason == 0 ? before : remaining);
    const QJsonArray written = card.toJson().value("data").toObject().value("usageLog").toArray();
    QCOMPARE(written.isEmpty(), denyReason != 0);
    if (!written.isEmpty()) {
        const QJsonObject entry = written.at(0).toObject();
        QCOMPARE(entry.value("transType").toInt(), CardValidation::usageLogTypeForVerdictType(type));
        // The entry's amount is the number of journeys taken: 1 for a paid ride and 0 for
        // transfers and capped rides.
        QCOMPARE(entry.value("transAmount").toInt(), before - remaining);
        QCOMPARE(entry.value("initialTimestamp").toString(), initial);
    }
    // Besides accepted rides, 204 is written back because the slot was marked expired.
    QCOMPARE(out.result.getShouldWriteBack(), denyReason == 0 || denyReason == 204);
}

void TestVornDesValidatorV4::ePurse_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("charged");
    QTest::addColumn<int>("spentToday"); // zone 20 after

    // Both slots are removed and the e-purse flag from the fixture is kept, so the balance pays
    // each row.
    QVariantMap purseOnly{{"data/product0", "null"}, {"data/product1", "null"}};
    auto with = [&purseOnly](QVariantMap more) {
        for (auto it = purseOnly.cbegin(); it != purseOnly.cend(); ++it)
            if (!more.contains(it.key()))
                more.insert(it.key(), it.value());
        return more;
    };
    // 150 is the fare for the default passenger type, charged in full; the day's spend in zone 20
    // becomes 150.
    QTest::newRow("full price") << with({}) << 0 << 2 << 150 << 150;
    // 350 + 150 reaches 500 exactly, so the full fare is still charged with type 2.
    QTest::newRow("cap 500, spent 350") << with({{"data/capping-epurse", capping(20, 350)}}) << 0 << 2 << 150 << 500;
    // Only 50 is charged to reach 500, and the type becomes 15.
    QTest::newRow("cap 500, spent 450") << with({{"data/capping-epurse", capping(20, 450)}}) << 0 << 15 << 50 << 500;
    // Spend already at 500: nothing is charged, still with type 15.
    QTest::newRow("cap 500, spent 500") << with({{"data/capping-epurse", capping(20, 500)}}) << 0 << 15 << 0 << 500;
    // A balance of 100 is below 150, so the tap is refused with 205 and nothing changes.
    QTest::newRow("balance too low") << with({{"data/balance", 100}}) << 205 << 2 << 0 << 0;
    // These passenger types are priced so that the fare passes through priceToCents: 29 and 110
    // cents.
    QTest::newRow("price 0.29") << with({{"data/state/passengerType", 7}}) << 0 << 2 << 29 << 29;
    QTest::newRow("price 1.0999999") << with({{"data/state/passengerType", 8}}) << 0 << 2 << 110 << 110;
    // The last debit was at 09:40, so 20 of 90 minutes are used: a free transfer of type 14 with
    // 70 minutes left, not counted in the day's spend.
    QTest::newRow("transfer")
            << with({{"data/usageLog", usage(60, 23, 150, "2024-03-10T09:40:00Z", "2024-03-10T09:40:00Z")}}) << 0
            << 14 << 0 << 0;
    // No fare product exists for type 99, so the tap is refused with 202.
    QTest::newRow("no product for the passenger type") << with({{"data/state/passengerType", 99}}) << 202 << 2 << 0
                                                       << 0;
    // Without the e-purse flag the balance is null and no product remains, so the card is refused
    // with 200 and type 8.
    QTest::newRow("no products and no e-purse") << with({{"data/state/flags/hasEPurse", false}}) << 200 << 8 << 0
                                                << 0;
}

void TestVornDesValidatorV4::ePurse()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, charged);
    QFETCH(int, spentToday);

    Card card(cardDocument(changes));
    // The balance before the tap; the checks below require it to drop by exactly the charged
    // amount, or not at all on a refusal.
    const int balance = int(card.balance());
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(int(card.balance()), balance - charged);
    QCOMPARE(card.epurseToday(20), spentToday);
    if (denyReason == 0) {
        QCOMPARE(out.figures.value("ePurse.before").toInt(), balance);
        QCOMPARE(out.figures.value("ePurse.after").toInt(), balance - charged);
        // A transfer reports what is left of the window; a paid ride opens a new 90-minute window.
        QCOMPARE(out.result.getTransferDuration(), type == 14 ? 70 : 90);
        const QJsonObject entry =
                card.toJson().value("data").toObject().value("usageLog").toArray().at(0).toObject();
        QCOMPARE(entry.value("transAmount").toInt(), charged);
        // The usage entry names the same fare product as the verdict.
        QCOMPARE(entry.value("productId").toInt(), out.transaction.value("fareProductId").toInt());
    }
    if (denyReason == 200)
        QVERIFY(logged("C " + Tag + "ERROR: Card does not contain any products."));
    if (denyReason == 205)
        QVERIFY(logged("C " + Tag + "ERROR : Insufficient balance : 100"));
}

// --- remote actions -------------------------------------------------------

void TestVornDesValidatorV4::remoteTopups()
{
    // A period pass bought remotely on a card without products: written
    // PENDING into the first free slot, then activated by this very ride.
    Card pass(cardDocument({{"uid", "AC01"}, {"data/product0", "null"}, {"data/product1", "null"},
                            {"data/state/flags/hasEPurse", false}}));
    // UID AC01 has a pending action for product 72 in the action-list fixture; the card starts
    // with no products, so slot 0 is the free one.
    Outcome out = validate(pass);
    QCOMPARE(int(out.result.getDenyReason()), 0);
    const Product* slot = pass.products().at(0);
    QCOMPARE(slot->productId, 72);
    QCOMPARE(slot->productType, Product::PeriodPass);
    QCOMPARE(slot->status, int(Product::Active));
    QCOMPARE(slot->initialValue, 7);
    QCOMPARE(slot->valueUnit, QStringLiteral("days"));
    QCOMPARE(slot->issueTimestamp, g_now);
    QCOMPARE(slot->activationTimestamp, g_now);
    // The card's action counter of 5 becomes 6 once the action is applied.
    QCOMPARE(pass.actionCounter(), 6u);
    QCOMPARE(pass.transactionCounter(), 98); // the action and the ride
    QVERIFY(out.result.actionRecord());
    QCOMPARE(out.result.actionRecord()->action()->id(), 901);
    QCOMPARE(out.result.actionRecord()->code(), QStringLiteral("PASS_7D"));
    QVERIFY(!out.result.actionRecord()->snapshot().isEmpty());
    QCOMPARE(out.result.actionRecords().size(), 1);
    QJsonArray topups = pass.toJson().value("data").toObject().value("topupLog").toArray();
    QCOMPARE(topups.size(), 1);
    QCOMPARE(topups.at(0).toObject().value("transType").toInt(), 1);
    QCOMPARE(topups.at(0).toObject().value("productId").toInt(), 72);
    // 10080 is the seven days of the pass in minutes, and the action took transaction counter 99,
    // so the ride took 98.
    QCOMPARE(topups.at(0).toObject().value("transAmount").toInt(), 10080);
    QCOMPARE(topups.at(0).toObject().value("transCounter").toInt(), 99);
    QCOMPARE(topups.at(0).toObject().value("actionId").toInt(), 901);
    QCOMPARE(topups.at(0).toObject().value("deviceType").toInt(), 6);

    // A stored-journeys top-up of a product the card holds ACTIVE adds the
    // trips to it; the ride then takes one.
    Card journeys(cardDocument({{"uid", "AC03"}, {"data/product0", "null"}, {"data/product1/remainingValue", 3}}));
    out = validate(journeys);
    QCOMPARE(int(out.result.getDenyReason()), 0);
    // AC03 adds 10 journeys to slot 1's 3, making 13, and the ride takes one, leaving 12; no new
    // slot is used, so slot 2 stays 0.
    QCOMPARE(journeys.products().at(1)->remainingValue, 12);
    QCOMPARE(journeys.products().at(2)->status, 0);
    QCOMPARE(out.result.actionRecord()->journeysBefore().toInt(), 3);
    QCOMPARE(out.result.actionRecord()->journeysAfter().toInt(), 13);
    topups = journeys.toJson().value("data").toObject().value("topupLog").toArray();
    QCOMPARE(topups.at(0).toObject().value("transType").toInt(), 2);
    QCOMPARE(topups.at(0).toObject().value("transAmount").toInt(), 10);

    // A month's pass is written in minutes, the unit the card knows.
    Card month(cardDocument({{"uid", "AC05"}, {"data/product0", "null"}, {"data/product1", "null"},
                             {"data/state/flags/hasEPurse", false}}));
    // AC05 puts product 70 in slot 0, written in minutes.
    out = validate(month);
    QCOMPARE(int(out.result.getDenyReason()), 0);
    slot = month.products().at(0);
    QCOMPARE(slot->productId, 70);
    QCOMPARE(slot->valueUnit, QStringLiteral("minutes"));
    // 43830 minutes are written, and the remaining figure shows the full amount.
    QCOMPARE(slot->initialValue, 43830);
    QCOMPARE(out.figures.value("periodPass.remainingMinutes").toInt(), 43830);
    // 20 days later the pass is still valid.
    QVERIFY(!slot->expired(g_now.addDays(20), false));
}

void TestVornDesValidatorV4::twoActionsInOneTap()
{
    // UID AC04 has two pending actions: a passenger-type change and a journeys product.
    Card card(cardDocument({{"uid", "AC04"}, {"data/product0", "null"}, {"data/product1", "null"},
                            {"data/state/flags/hasEPurse", false}}));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), 0);
    QCOMPARE(card.state().passengerType, 2);
    QCOMPARE(card.state().passengerTypeExpiryDate, QDate(2025, 1, 1));
    // Two actions raise the counter from 5 to 7; each takes a transaction count, and so does the
    // ride: 100 becomes 97.
    QCOMPARE(card.actionCounter(), 7u);
    QCOMPARE(card.transactionCounter(), 97);
    // The new slot: five journeys, one taken by the ride.
    const Product* slot = card.products().at(0);
    QCOMPARE(slot->productId, 13);
    QCOMPARE(slot->remainingValue, 4);
    QCOMPARE(slot->initialValue, 5);
    QCOMPARE(slot->valueUnit, QStringLiteral("trips"));
    QCOMPARE(int(out.result.getTransactionType()), 5);

    // Both actions get a record, in the order applied; the verdict's own
    // record is the last.
    const QList<tulvan::ActionRecord::Ptr> records = out.result.actionRecords();
    QCOMPARE(records.size(), 2);
    // The type change comes first as action 904, then the journeys product as 905, which goes from
    // 0 to 5.
    QCOMPARE(records.at(0)->action()->id(), 904);
    QCOMPARE(records.at(0)->code(), QStringLiteral("PT_STUDENT"));
    QCOMPARE(records.at(1)->action()->id(), 905);
    QCOMPARE(records.at(1)->journeysBefore().toInt(), 0);
    QCOMPARE(records.at(1)->journeysAfter().toInt(), 5);
    QCOMPARE(out.result.actionRecord(), records.at(1));
    // Each record keeps its own snapshot of the card at that point.
    QVERIFY(records.at(0)->snapshot() != records.at(1)->snapshot());

    const QJsonArray topups = card.toJson().value("data").toObject().value("topupLog").toArray();
    QCOMPARE(topups.size(), 2);
    QCOMPARE(topups.at(0).toObject().value("transType").toInt(), 4);
    // The profile change has no product, so its top-up entry carries 0; it took transaction
    // counter 99 and the journeys 98.
    QCOMPARE(topups.at(0).toObject().value("productId").toInt(), 0);
    QCOMPARE(topups.at(0).toObject().value("transCounter").toInt(), 99);
    QCOMPARE(topups.at(1).toObject().value("transType").toInt(), 2);
    QCOMPARE(topups.at(1).toObject().value("transCounter").toInt(), 98);
    QVERIFY(logged("I " + Tag + "Found 2 pending actions"));
}

void TestVornDesValidatorV4::actionsThatDoNotApply_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QString>("line");

    // AC02 would add a second pass while slot 1 already holds one pending, so the action is
    // skipped with that message.
    QTest::newRow("a pending pass blocks a second one")
            << QVariantMap{{"uid", "AC02"},
                           {"data/product1", product(40, 1, 33, 30, 0, "days", "1990-01-01T00:00:00Z")}}
            << "C " + Tag + "ERROR: Card already contains a Pending Period Pass in slot : 1";
    // Slots 0 and 1 come from the fixture and slot 2 is filled here, so AC01's pass has nowhere to
    // go.
    QTest::newRow("no free slot")
            << QVariantMap{{"uid", "AC01"},
                           {"data/product2", product(12, 2, 15, 10, 4, "trips", "2024-03-01T00:00:00Z")}}
            << "C " + Tag + "ERROR: No free slots on card";
    // AC06's action type is not handled, which gives only a warning.
    QTest::newRow("unknown action type") << QVariantMap{{"uid", "AC06"}}
                                         << "W " + Tag + "WARN: Action not supported : FOO_BAR";
    // AC07's action counter is not above the card's 5, so it is not pending.
    QTest::newRow("counter not above the card's") << QVariantMap{{"uid", "AC07"}}
                                                  << "I " + Tag + "Found 0 pending actions";
    // The fixture's own UID has no actions at all.
    QTest::newRow("no action") << QVariantMap{} << "I " + Tag + "Found 0 pending actions";
}

void TestVornDesValidatorV4::actionsThatDoNotApply()
{
    QFETCH(QVariantMap, changes);
    QFETCH(QString, line);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QVERIFY2(logged(line), qPrintable(line));
    QVERIFY(!out.result.actionRecord());
    QVERIFY(out.result.actionRecords().isEmpty());
    // No action applied: the counter stays 5, the ride alone takes transaction counter 99, and the
    // top-up log stays empty.
    QCOMPARE(card.actionCounter(), 5u);
    QCOMPARE(card.transactionCounter(), 99); // the ride only
    QVERIFY(card.toJson().value("data").toObject().value("topupLog").toArray().isEmpty());
    QCOMPARE(int(out.result.getDenyReason()), 0);
}

// --- verdict and logs -----------------------------------------------------

void TestVornDesValidatorV4::verdictWithoutRouteOrCard()
{
    Card card(cardDocument());
    // A null route means the device is not on a route; the card is refused with 200 and never
    // validated.
    Outcome out = validate(card, nullptr);
    QVERIFY(!out.accepted);
    QCOMPARE(int(out.result.getDenyReason()), 200);
    QVERIFY(logged("W " + Tag + "Card scanned while not on route. Will not be validated."));
    // Nothing is written back, and every route figure in the verdict is 0, yet the verdict still
    // names the card.
    QVERIFY(!out.result.getShouldWriteBack());
    const QJsonObject route = out.verdict.value("route").toObject();
    for (const char* key : {"axisId", "routeExecutionId", "routeId", "stopId", "stopUuid", "stopGroupId"})
        QCOMPARE(route.value(QLatin1String(key)).toInt(), 0);
    QCOMPARE(out.transaction.value("ticketId").toString(), Uid);
    QCOMPARE(out.transaction.value("fareProductId").toInt(), 0);

    // A card of another format.
    VornDESValidator_v4 validator(*m_db);
    // A null card stands for a card of another format; it is refused with 200 and a warning.
    QVERIFY(!validator.validate(nullptr, m_route, *m_tickets));
    QCOMPARE(int(validator.getResult().getDenyReason()), 200);
    QVERIFY(logged("W " + Tag + "Not an VornDESv4 card"));

    // With a route: where the tap happened.
    out = validate(card);
    const QJsonObject where = out.verdict.value("route").toObject();
    // With the route set, the verdict gives the route fixture's values for axis 7 at stop 3, which
    // lies in stop group 20.
    QCOMPARE(where.value("axisId").toInt(), 7);
    QCOMPARE(where.value("routeExecutionId").toInt(), 5551);
    QCOMPARE(where.value("routeId").toInt(), 66);
    QCOMPARE(where.value("stopId").toInt(), 3);
    QCOMPARE(where.value("stopUuid").toInt(), 1003);
    QCOMPARE(where.value("stopGroupId").toInt(), 20);
    QCOMPARE(out.transaction.value("passengerTypeName").toString(), QStringLiteral("Adult"));
    QCOMPARE(out.transaction.value("issueTimestamp").toString().left(19), QStringLiteral("2023-11-02T09:15:00"));
}

void TestVornDesValidatorV4::oddCardContents_data()
{
    QTest::addColumn<QVariantMap>("changes");
    // Text times that do not parse, and dates in another format.
    QTest::newRow("unreadable times")
            << QVariantMap{{"data/usageLog", usage(12, 22, 1, "yesterday", "soon")},
                           {"data/product0/activationTimestamp", "whenever"},
                           {"data/state/passengerTypeExpiryDate", "31/12/2025"},
                           {"data/info/passengerBirthDate", "not a date"}};
    // Maximum int values, a zero transaction counter and a negative action counter.
    QTest::newRow("extreme values")
            << QVariantMap{{"data/balance", 2147483647},
                           {"data/transactionCounter", 0},
                           {"data/actionCounter", -1},
                           {"data/product0", "null"},
                           {"data/product1/remainingValue", 2147483647},
                           {"data/capping-trips", capping(20, 2147483647)},
                           {"data/usageLog", usage(60, 23, 2147483647, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z")}};
    // A huge pass duration with an activation at the end of year 9999.
    QTest::newRow("huge pass") << QVariantMap{{"data/product0/initialValue", 2147483647},
                                              {"data/product0/activationTimestamp", "9999-12-31T23:59:59Z"}};
    // Negative journeys and spend, and a negative passenger type.
    QTest::newRow("negative values") << QVariantMap{{"data/product1/remainingValue", -5},
                                                    {"data/product0", "null"},
                                                    {"data/capping-epurse", capping(20, -2147483647)},
                                                    {"data/state/passengerType", -1}};
    // A full balance with a maximum spend in zone -3.
    QTest::newRow("e-purse near the limit") << QVariantMap{{"data/product0", "null"}, {"data/product1", "null"},
                                                           {"data/balance", 2147483647},
                                                           {"data/capping-epurse", capping(-3, 2147483647)}};
    // "5" stays a string, "[1]" becomes an array, and "{}" replaces the usage-log array with an
    // object.
    QTest::newRow("wrong types") << QVariantMap{{"data/product0", "5"}, {"data/product1", "[1]"},
                                                {"data/usageLog", "{}"}, {"data/info", "[1]"}};
}

// Whatever a card holds, the validation ends with a verdict.
void TestVornDesValidatorV4::oddCardContents()
{
    QFETCH(QVariantMap, changes);
    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    // Whatever the verdict, its result flag must agree with its deny reason.
    QCOMPARE(out.result.getResult(), out.result.getDenyReason() == ValidatorResult::Valid);
    QCOMPARE(out.transaction.value("ticketId").toString(), Uid);
    // The end line proves that validation ran to its end instead of leaving early.
    QVERIFY(logged("I " + Tag + "--- VALIDATION END ----------------------------------------"));
}

void TestVornDesValidatorV4::logBlocks()
{
    // Two trips counted today in zone 20, which the info block must show by the zone's name.
    Card card(cardDocument({{"data/capping-trips", capping(20, 2)}}));
    validate(card);
    // The last tap, 2024-03-09 08:00, is 1 day 2 hours before g_now; the balance is the fixture's
    // 1000.
    const QStringList expected{
            "I " + Tag + "--- VALIDATION START --------------------------------------",
            "I " + Tag + " CARD INFO : 04A1B2C3D4E5F6 (VornDESv4)",
            "I " + Tag + " Balance          : 1000",
            "I " + Tag + " Trips   Count    : 2 (zone=Zone B)",
            "I " + Tag + " Last Tap Time    : 2024-03-09T08:00:00Z / 1 day(s) 2 hour(s) ",
            "I " + Tag + "  [0] Pass 30 days (40/PeriodPass/ACTIVE)",
            "I " + Tag + "Performing Card common checks",
            "I " + Tag + "Checking card against blacklist.",
            "I " + Tag + "Processing 2 Fare Product(s) in the following order :",
            "I " + Tag + "  [0] Pass 30 days (40/PeriodPass/ACTIVE) 0 min(s) remaining",
            "I " + Tag + "Decrement transaction counter to : 99",
            "I " + Tag + "--- VALIDATION END ----------------------------------------",
            "I " + Tag + " RESULT : VALID",
            "I " + Tag + " Deny Reason        : Valid",
            "I " + Tag + " Transaction Type   : PERIOD PASS VALIDATION",
            "I " + Tag + " Product            : (40) PASS30",
            "I " + Tag + " Route              : (7) Line 7",
            "I " + Tag + " Zone               : (20) Zone B",
            "I " + Tag + " End of Last Day    : FALSE",
    };
    int missing = 0;
    for (const QString& line : expected) {
        if (!logged(line)) {
            // Each missing line is reported with qWarning before the count fails, so a single run
            // lists all the differences at once.
            qWarning("missing: %s", qPrintable(line));
            ++missing;
        }
    }
    QCOMPARE(missing, 0);
    // An ordinary valid ride must not log this line.
    QCOMPARE(loggedCount("C " + Tag + "############### SOMETHING IS WRONG ###############"), 0);

    // A slot already EXPIRED marked again changes nothing on the card.
    clearLog();
    // Slot 0 is already 12, and no other product is left.
    Card expired(cardDocument({{"data/product0/status", 12}, {"data/product1", "null"},
                               {"data/state/flags/hasEPurse", false}}));
    const Outcome out = validate(expired);
    // Refused with 201, but marking the slot expired again changes nothing, so nothing is written
    // back; the line is logged exactly once.
    QCOMPARE(int(out.result.getDenyReason()), 201);
    QVERIFY(!out.result.getShouldWriteBack());
    QCOMPARE(loggedCount("C " + Tag + "############### SOMETHING IS WRONG ###############"), 1);
}

namespace {
// What keepHanded records for each message: its type, its category name, whether it carried a file
// and line, and its text.
struct HandedMessage {
    QtMsgType type;
    QString category;
    bool hasPlace;
    QString text;
};
QList<HandedMessage> g_handed;
// Stands in for capture during infoLineAsFromQInfo, so the comparison sees the raw message context
// that capture drops.
void keepHanded(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // hasPlace is true only when the context gives a file and a positive line.
    g_handed.append({type, QString::fromLatin1(context.category), context.file && context.line > 0, text});
}
} // namespace

// A line of the card validators' own helper reaches the handler as the same
// message a qInfo() line would be, and is filtered by level as it would be.
void TestVornDesValidatorV4::infoLineAsFromQInfo()
{
    g_handed.clear();
    QLoggingCategory* category = QLoggingCategory::defaultCategory();
    // The default category's info setting is saved so it can be restored after the test.
    const bool infoWasShown = category->isInfoEnabled();
    const QtMessageHandler before = qInstallMessageHandler(keepHanded);
    // The guard restores the handler and the info setting on any exit, including a failed QCOMPARE
    // that returns early.
    const auto restore = qScopeGuard([before, category, infoWasShown] {
        qInstallMessageHandler(before);
        category->setEnabled(QtInfoMsg, infoWasShown);
    });
    category->setEnabled(QtInfoMsg, true);
    using L = QLatin1String;
    // The reference message, built with qInfo() and the same parts as the infoLine call below.
    qInfo().noquote().nospace() << "[tag] " << "Count : " << 7 << " (zone=" << "B" << ")";
    // This call must produce the same type, category, place flag and text as the qInfo() line.
    CardValidation::infoLine("[tag] ",
                             L("Count : ") % QString::number(7) % L(" (zone=") % QStringLiteral("B") % L(")"));
    // With info disabled, "hidden" must not reach the handler, so only three messages are
    // recorded.
    category->setEnabled(QtInfoMsg, false);
    CardValidation::infoLine("[tag] ", QStringLiteral("hidden"));
    category->setEnabled(QtInfoMsg, true);
    CardValidation::infoLine("[tag] ", QStringLiteral("shown again"));

    // The reference, the matching line and "shown again".
    QCOMPARE(g_handed.size(), 3);
    const HandedMessage& reference = g_handed.at(0);
    for (const HandedMessage& handed : {g_handed.at(1), g_handed.at(2)}) {
        QCOMPARE(int(handed.type), int(reference.type));
        QCOMPARE(handed.category, reference.category);
        QCOMPARE(handed.hasPlace, reference.hasPlace);
    }
    QCOMPARE(g_handed.at(1).text, reference.text);
    QCOMPARE(g_handed.at(2).text, QStringLiteral("[tag] shown again"));
}

// Last: the device parameter, once stored, stays in the client's cache.
void TestVornDesValidatorV4::passbackTimeFromDevice()
{
    // Only plain decimal text is accepted, with surrounding spaces allowed; letters, hex and empty
    // text give 0.
    QCOMPARE(CardValidation::passbackSeconds(QStringLiteral("120")), 120);
    QCOMPARE(CardValidation::passbackSeconds(QStringLiteral(" 90 ")), 90);
    QCOMPARE(CardValidation::passbackSeconds(QStringLiteral("abc")), 0);
    QCOMPARE(CardValidation::passbackSeconds(QStringLiteral("0x10")), 0);
    QCOMPARE(CardValidation::passbackSeconds(QString()), 0);

    {
        // The store is closed at the end of the block, before the DBManager is asked for the
        // value.
        DeviceParamsDB store(QDir(m_folder).filePath(QStringLiteral("deviceParams.sqlite")));
        store.insert(tulvan::KeyValue::Ptr::create(
                QJsonObject{{"id", 1}, {"carriersId", 3}, {"key", "PASSBACK_TIME"}, {"value", "120"}}));
    }
    // The DBManager picks up the stored value on its own, within five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_db->findDeviceParam(QStringLiteral("PASSBACK_TIME")), 5000);
    // The last tap was 90 s ago: outside the 60 s window that the passback rows show, but inside
    // the 120 s set here.
    Card card(cardDocument({{"data/usageLog", usage(40, 21, 0, "2024-03-10T09:58:30Z", "2024-03-10T09:58:30Z")}}));
    const Outcome out = validate(card);
    // Refused with 207 because the longer interval came from the device parameter.
    QCOMPARE(int(out.result.getDenyReason()), 207);
    QVERIFY(logged("I " + Tag + "Passback interval set from Tulvan : 120sec(s)"));
}

// QtTest's main function without a GUI: it provides the event loop that the broker, the client and
// the timers need.
QTEST_GUILESS_MAIN(TestVornDesValidatorV4)
#include "tst_vorndes_validator_v4.moc"
