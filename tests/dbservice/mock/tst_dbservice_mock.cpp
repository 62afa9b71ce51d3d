// The database-service client standing in for the service ("db/mock_dbman")
// against a real broker, with the route and fare caches loaded from fixture
// files: the answers to route, stop-group and fare-product requests of
// another client, the error answers, the requests left unanswered.
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/DBManager.h"
#include "dbservice/MockAnswers.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakePeer.h"
#include "support/HttpsTestServer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::FakePeer;
using testsupport::HttpsTestServer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Runs the database-service client with "db/mock_dbman" on, so that it answers other clients'
// requests itself from route and fare caches copied from fixture files. initTestCase brings up a
// broker and an HTTPS server, puts routes.json and fares.json where the managers read them,
// connects the client under test with its DBManager, and waits until a request is answered. A
// second peer, "ui-peer", publishes every request on RequestTopic and reads answers from
// vorn/db/response/<src>/<id> through ask. All test functions share one broker, manager and peer,
// so init re-enables the mock setting and clears the peer before each one. WaitMs is the default
// wait for an answer or a signal.
const int WaitMs = 8000;
// Every client publishes its requests here, whatever its src; answers come back on
// vorn/db/response/<src>/<id>.
const QString RequestTopic = QStringLiteral("vorn/db/request");

// The params array holds name/value entries, and this one holds a single axis_id entry. The value
// is a QJsonValue so rows can pass a number, a negative number or the text "12".
QJsonArray axisParam(const QJsonValue& value)
{
    return QJsonArray{QJsonObject{{"name", "axis_id"}, {"value", value}}};
}

// The order is el, then en. QJsonArray comparison goes element by element, so the expected names
// only match if the answer lists its languages in this order.
QJsonArray names(const char* el, const char* en)
{
    return QJsonArray{QJsonObject{{"lang", "el"}, {"value", el}}, QJsonObject{{"lang", "en"}, {"value", en}}};
}

} // namespace

// QtTest calls initTestCase once, then init before each private slot in declaration order, then
// cleanupTestCase once.
class TestDbServiceMock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void routes();
    void stopGroupsNumberedAlongTheRoute();
    void fareProducts();
    void parameterErrors_data();
    void parameterErrors();
    void requestIdAsItCame_data();
    void requestIdAsItCame();
    void unansweredRequests_data();
    void unansweredRequests();
    void issueWatchGoesOn();
    void settingOffAnswersNothing();

private:
    // Sends a request as another client and returns the answer on its topic
    // (an empty object when none came within waitMs).
    QJsonObject ask(const QJsonObject& request, const QString& answerTopic, int waitMs = WaitMs);

    // The broker outlives every client because it is destroyed after the unique_ptr members below,
    // and those are reset explicitly in cleanupTestCase.
    MosquittoBroker m_broker;
    // Backs the temporary settings store that useTemporarySettings points at, so the Configuration
    // writes below stay out of any real settings.
    QTemporaryDir m_dir;
    // Storage root written as tulvan/storagePath; the cache files are copied under 127_0_0_1/bo
    // inside it.
    QTemporaryDir m_root;
    // Its base URL with the /bo path is written as tulvan/url before the manager is initialized.
    HttpsTestServer m_server;
    // Writes settings for the code under test; init and settingOffAnswersNothing switch
    // db/mock_dbman through it.
    Configuration m_settings;
    // Captures log output; tests assert on DBManager lines, and set-up waits for the fare
    // manager's load line.
    std::unique_ptr<MqttTestLog> m_log;
    // The client under test, with client id vek-under-test; DBManager publishes and subscribes
    // through it.
    std::unique_ptr<manager::MqttClient> m_client;
    // Built on a raw pointer to m_client, so it must be reset before m_client, as cleanupTestCase
    // does.
    std::unique_ptr<DBManager> m_manager;
    // The other client: it sends requests as src "ui" and receives every answer.
    std::unique_ptr<FakePeer> m_ui;
};

// The order matters: settings and files must exist before DBManager is created and initialized,
// and the client must be connected before initialize.
void TestDbServiceMock::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The settings store is redirected before the first Configuration write.
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    QVERIFY(m_broker.start());
    QVERIFY(m_server.start());
    // Lets HTTPS requests made from this process accept the test server's certificate.
    m_server.trustCaInThisProcess();

    // The caches as the managers find them on disk.
    const QString folder = m_root.filePath(QStringLiteral("127_0_0_1/bo"));
    QVERIFY(QDir().mkpath(folder));
    // QFile::copy fails if the target exists, and the fresh temporary folder guarantees it does
    // not, so each file is checked to be in place.
    for (const QString& name : {QStringLiteral("routes.json"), QStringLiteral("fares.json")})
        QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/") + name, QDir(folder).filePath(name)));
    m_settings.set(QStringLiteral("tulvan/storagePath"), m_root.path());
    m_settings.set(QStringLiteral("tulvan/url"), m_server.baseUrl(QStringLiteral("/bo")).toString());
    // Switches on the answering that every test here relies on; init writes it again before each
    // test.
    m_settings.set(QStringLiteral("db/mock_dbman"), true);

    // Created before the client and manager so that their first lines are captured.
    m_log = std::make_unique<MqttTestLog>();
    m_client = std::make_unique<manager::MqttClient>();
    m_client->setPort(m_broker.port());
    m_client->setClientId(QStringLiteral("vek-under-test"));
    m_manager = std::make_unique<DBManager>(m_client.get());
    // The spy exists before connect() so the connected signal cannot be missed.
    QSignalSpy connected(m_client.get(), &manager::MqttClient::connected);
    m_client->connect();
    QVERIFY(connected.wait(WaitMs));
    // Called only after the connection is up.
    m_manager->initialize();
    // The fare manager loads its file 2 s after the set-up.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->containsText(QStringLiteral(" from file : ") + QDir(folder).filePath("fares.json")),
                             2000 + WaitMs);
    // Axis 12 must be in the route cache, because the stop-group and fare tests query it.
    QVERIFY(m_manager->routeData()->findAxis(12));

    m_ui = std::make_unique<FakePeer>(QStringLiteral("ui-peer"));
    QVERIFY(m_ui->connectTo(m_broker));
    // One wildcard covers the answer topic of any src and id.
    QVERIFY(m_ui->subscribe(QStringLiteral("vorn/db/response/#")));
    // The client's subscriptions are in place once a request is answered.
    QJsonObject answer;
    // Up to 50 tries of 200 ms each, about 10 s in all, with request id 0. A request published
    // before the client's subscriptions exist gets no answer, so it is sent again until one
    // arrives.
    for (int attempt = 0; attempt < 50 && answer.isEmpty(); ++attempt)
        answer = ask(QJsonObject{{"id", 0}, {"src", "ui"}, {"method", "getRoutes"}}, "vorn/db/response/ui/0", 200);
    QVERIFY(!answer.isEmpty());
}

// The peer goes first, then the manager before the client it points to, and the log last so
// teardown lines still reach it.
void TestDbServiceMock::cleanupTestCase()
{
    m_ui.reset();
    m_manager.reset();
    m_client.reset();
    m_log.reset();
}

// Restores the mock setting even after a failed settingOffAnswersNothing, and drops messages left
// by the previous test.
void TestDbServiceMock::init()
{
    m_settings.set(QStringLiteral("db/mock_dbman"), true);
    m_ui->clear();
}

// Clearing first makes waitFor count only messages after this request and makes last() this
// answer. A time-out gives an empty object, and so does a payload that is not a JSON object, since
// fromJson then yields a document without one.
QJsonObject TestDbServiceMock::ask(const QJsonObject& request, const QString& answerTopic, int waitMs)
{
    m_ui->clear();
    m_ui->publishJson(RequestTopic, request);
    if (!m_ui->waitFor(answerTopic, 1, waitMs))
        return QJsonObject();
    return QJsonDocument::fromJson(m_ui->last(answerTopic).payload).object();
}

// A successful answer carries error {"error": "", "id": 0}, a local timestamp without a zone
// suffix, and the records in resp.
void TestDbServiceMock::routes()
{
    const QJsonObject answer =
            ask(QJsonObject{{"id", 7}, {"src", "ui"}, {"method", "getRoutes"}}, "vorn/db/response/ui/7");
    QCOMPARE(answer.value("method").toString(), QStringLiteral("getRoutes"));
    QCOMPARE(answer.value("error").toObject(), (QJsonObject{{"error", ""}, {"id", 0}}));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(answer.value("timestamp").toString()).hasMatch());
    // The inactive route is left out; the languages come in code order.
    const QJsonArray expected{
            QJsonObject{{"id", 12}, {"allowReserveSeats", QJsonValue::Null}, {"publicAxisId", "L12"},
                        {"name", names("Grammi 12", "Line 12")}},
            QJsonObject{{"id", 14}, {"allowReserveSeats", QJsonValue::Null}, {"publicAxisId", "L14"},
                        {"name", QJsonArray{QJsonObject{{"lang", "de"}, {"value", "Linie 14"}},
                                            QJsonObject{{"lang", "el"}, {"value", "Grammi 14"}},
                                            QJsonObject{{"lang", "en"}, {"value", "Line 14"}}}}}};
    QCOMPARE(answer.value("resp").toArray(), expected);
    // QJsonObject keys come back sorted, so this checks the answer has exactly these four members,
    // with no id or src echoed back.
    QCOMPARE(answer.keys(), (QStringList{"error", "method", "resp", "timestamp"}));
    // Proves the answer came from the client under test and not from another process.
    QVERIFY(m_log->containsText(QStringLiteral("[DBManager] Handling 'getRoutes' DB request")));
}

// Stop ordinals run across the whole route, and a group takes the ordinal of its first stop. Group
// A holds stops 1 and 2, so group C starts at 3, and so does its first stop c1.
void TestDbServiceMock::stopGroupsNumberedAlongTheRoute()
{
    const QJsonObject answer = ask(QJsonObject{{"id", 8}, {"src", "ui"}, {"method", "getStopGroups"},
                                               {"params", axisParam(12)}},
                                   "vorn/db/response/ui/8");
    const QJsonArray groups = answer.value("resp").toArray();
    QCOMPARE(groups.size(), 2);
    const QJsonObject a = groups.at(0).toObject();
    const QJsonObject c = groups.at(1).toObject();
    QCOMPARE(a.value("id").toInt(), 10);
    QCOMPARE(a.value("ordinal").toInt(), 1);
    QCOMPARE(a.value("publicStopGroupId").toString(), QStringLiteral("A"));
    QCOMPARE(a.value("name").toArray(), names("Zoni A", "Zone A"));
    const QJsonArray aStops = a.value("stops").toArray();
    QCOMPARE(aStops.size(), 2);
    QCOMPARE(aStops.at(0).toObject().value("ordinal").toInt(), 1);
    QCOMPARE(aStops.at(1).toObject().value("ordinal").toInt(), 2);
    QCOMPARE(c.value("ordinal").toInt(), 3);
    const QJsonObject c1 = c.value("stops").toArray().at(0).toObject();
    // A stop carries its own group as a nested object with id, name and public id, but without the
    // group's stops or ordinal.
    QCOMPARE(c1, (QJsonObject{{"id", 3},
                              {"ordinal", 3},
                              {"name", names("Stasi c1", "Stop c1")},
                              {"latitude", 37.93},
                              {"longitude", 23.72},
                              {"publicStopId", "SC1"},
                              {"salesEnabled", true},
                              {"stopGroup", QJsonObject{{"id", 30}, {"name", names("Zoni C", "Zone C")},
                                                        {"publicStopGroupId", "C"}}}}));
}

// The axis goes in here as p_axis_id, next to a route entry; parameterErrors shows that a route
// entry alone is rejected.
void TestDbServiceMock::fareProducts()
{
    // Log lines are searched only from here, so lines from earlier tests cannot match.
    const int from = m_log->size();
    const QJsonObject answer = ask(QJsonObject{{"id", 9}, {"src", "ui"}, {"method", "getFareProducts"},
                                               {"params", QJsonArray{QJsonObject{{"name", "route"}, {"value", 1}},
                                                                     QJsonObject{{"name", "p_axis_id"}, {"value", 12}}}}},
                                   "vorn/db/response/ui/9");
    QCOMPARE(answer.value("numberOfColumns").toInt(), 3);
    const QJsonArray resp = answer.value("resp").toArray();
    // Product 5 comes twice, once per base fare, and product 6 once.
    QCOMPARE(resp.size(), 3);
    QJsonObject zone;
    QJsonObject cityZone;
    QJsonObject other;
    // Sorts the three objects: product 6 into other, then the copy flagged isCityZoneFare into
    // cityZone, and the rest into zone.
    for (const QJsonValue& value : resp) {
        const QJsonObject object = value.toObject();
        if (object.value("fareProductId").toInt() == 6)
            other = object;
        else if (object.value("isCityZoneFare").toBool())
            cityZone = object;
        else
            zone = object;
    }
    // One product, two base fares: the objects differ only in the base fare's members.
    QCOMPARE(zone.value("fareProductId").toInt(), 5);
    QCOMPARE(cityZone.value("fareProductId").toInt(), 5);
    // The only members the two copies of product 5 may differ in; every other key must compare
    // equal.
    const QStringList fareMembers{"isAxisFare", "isCityZoneFare", "isZoneFare", "validStopGroups", "fromStopGroupId",
                                  "toStopGroupId"};
    for (const QString& key : zone.keys()) {
        if (!fareMembers.contains(key))
            QVERIFY2(zone.value(key) == cityZone.value(key), qPrintable(key));
    }
    // Both copies list groups 10 and 30 as valid, the A and C groups of axis 12.
    QCOMPARE(zone.value("validStopGroups").toArray(), (QJsonArray{10, 30}));
    QCOMPARE(zone.value("fromStopGroupId").toInt(), 10);
    QCOMPARE(cityZone.value("validStopGroups").toArray(), (QJsonArray{10, 30}));
    // Null means the fare file gives no value; product 6 shows that non-null values come through.
    QVERIFY(zone.value("position").isNull());
    QVERIFY(zone.value("color").isNull());
    QVERIFY(zone.value("axisId").isNull());
    QCOMPARE(zone.value("carrierId").toInt(), 3);
    QCOMPARE(zone.value("fareProductName").toString(), QStringLiteral("Apli"));
    QCOMPARE(zone.value("hasExpired").toBool(), false);
    QCOMPARE(zone.value("image").toString(), QString());
    QCOMPARE(zone.value("validPerRoute").toBool(), false);
    QCOMPARE(zone.value("validityPeriodMin").toInt(), 90);
    QCOMPARE(zone.value("paymentChannel").toArray(),
             (QJsonArray{QJsonObject{{"paymentChannel", QJsonObject{{"id", 1}, {"code", "PC_DRIVER"}}}}}));
    QCOMPARE(zone.value("paymentMethod").toArray(),
             (QJsonArray{QJsonObject{{"paymentMethod", QJsonObject{{"id", 4}, {"code", "PM_CASH"}}}}}));
    QCOMPARE(zone.value("ticketMaterial").toArray(),
             (QJsonArray{QJsonObject{{"ticketMaterial", QJsonObject{{"id", 1}, {"code", "TM_PAPER_TICKET"}}}}}));
    QCOMPARE(zone.value("passengerTypes").toArray(),
             (QJsonArray{QJsonObject{{"id", 2}, {"code", "PT_ADULT"}, {"ageFrom", 18}, {"ageTo", 64},
                                     {"description", "Enilikas"}, {"discount", 0}, {"gracePeriod", "P0D"},
                                     {"category", 1}, {"isDefault", true}, {"active", true}}}));
    QCOMPARE(other.value("position").toInt(), 3);
    QCOMPARE(other.value("color").toString(), QStringLiteral("#ff0000"));
    QCOMPARE(other.value("hasExpired").toBool(), true);
    QCOMPARE(other.value("isReturnFee").toBool(), true);

    // The summary lines pad the base-fare label to nine characters, so "ZONE" gets five leading
    // spaces and lines up with "CITY ZONE".
    const QStringList lines = m_log->texts(QStringLiteral("[DBManager]  - "), from);
    QVERIFY2(lines.contains(QStringLiteral("[DBManager]  -      ZONE | FP : Single | A --> C | [10,30]")),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("[DBManager]  - CITY ZONE | FP : Single | A --> C | [10,30]")));
}

// Error id 301 marks a refused request, with resp null and one log line; id 0 marks an accepted
// one with an empty resp.
void TestDbServiceMock::parameterErrors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonValue>("params");
    QTest::addColumn<QJsonValue>("error");
    QTest::addColumn<QString>("line");

    const QJsonObject missing{{"error", "Parameter Missing: 'axis_id'"}, {"id", 301}};
    // Each of the two methods gets three rows that share one error and one log line: no params,
    // only a route entry, and a negative axis.
    for (const QString& method : {QStringLiteral("getStopGroups"), QStringLiteral("getFareProducts")}) {
        const QString line = QStringLiteral("[DBManager] ERROR: Could not find axis_id in '%1' request params").arg(method);
        QTest::addRow("%s without params", qPrintable(method)) << method << QJsonValue() << QJsonValue(missing) << line;
        QTest::addRow("%s other params", qPrintable(method))
                << method << QJsonValue(QJsonArray{QJsonObject{{"name", "route"}, {"value", 12}}}) << QJsonValue(missing)
                << line;
        // A negative axis_id is reported the same way as an absent one.
        QTest::addRow("%s negative axis", qPrintable(method))
                << method << QJsonValue(axisParam(-4)) << QJsonValue(missing) << line;
    }
    QTest::newRow("unknown axis") << "getStopGroups" << QJsonValue(axisParam(99))
                                  << QJsonValue(QJsonObject{{"error", "Could not find axis id : 99"}, {"id", 301}})
                                  << "[DBManager] ERROR: Could not find axis : 99";
    // QJsonValue::toInt gives 0 for a string value, so "12" is looked up as axis 0, and the error
    // names 0.
    QTest::newRow("axis as text reads 0") << "getStopGroups" << QJsonValue(axisParam("12"))
                                          << QJsonValue(QJsonObject{{"error", "Could not find axis id : 0"}, {"id", 301}})
                                          << "[DBManager] ERROR: Could not find axis : 0";
    // The fare cache offers nothing for a route it does not know.
    QTest::newRow("fares of an unknown axis") << "getFareProducts" << QJsonValue(axisParam(99))
                                              << QJsonValue(QJsonObject{{"error", ""}, {"id", 0}}) << QString();
}

void TestDbServiceMock::parameterErrors()
{
    QFETCH(QString, method);
    QFETCH(QJsonValue, params);
    QFETCH(QJsonValue, error);
    QFETCH(QString, line);
    QJsonObject request{{"id", 11}, {"src", "ui"}, {"method", method}};
    if (!params.isUndefined())
        request.insert("params", params);
    const int from = m_log->size();
    // Every row uses request id 11, so the answer comes on ui/11.
    const QJsonObject answer = ask(request, "vorn/db/response/ui/11");
    QCOMPARE(answer.value("error"), error);
    QCOMPARE(answer.value("method").toString(), method);
    // A nonzero error id selects the failure checks. The line must appear exactly once after
    // `from`; the success rows carry an empty line and skip this check.
    if (error.toObject().value("id").toInt() != 0) {
        QVERIFY(answer.value("resp").isNull());
        QCOMPARE(m_log->texts(line, from).size(), 1);
    } else {
        QCOMPARE(answer.value("resp").toArray(), QJsonArray());
    }
}

// The answer topic carries the id as it came: the number 7 and the text "7" both give ui/7, a word
// is used as it stands, and the last row expects ui/0.
void TestDbServiceMock::requestIdAsItCame_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("topic");
    QTest::newRow("number") << QJsonValue(7) << "vorn/db/response/ui/7";
    QTest::newRow("text") << QJsonValue("7") << "vorn/db/response/ui/7";
    QTest::newRow("word") << QJsonValue("req-abc") << "vorn/db/response/ui/req-abc";
    QTest::newRow("missing") << QJsonValue() << "vorn/db/response/ui/0";
}

void TestDbServiceMock::requestIdAsItCame()
{
    QFETCH(QJsonValue, id);
    QFETCH(QString, topic);
    QJsonObject request{{"src", "ui"}, {"method", "getRoutes"}};
    if (!id.isUndefined())
        request.insert("id", id);
    QCOMPARE(ask(request, topic).value("method").toString(), QStringLiteral("getRoutes"));
}

// Each row must get no answer at all: a lookup the mock does not serve, a method it does not know,
// a src with a slash, an id that is an MQTT wildcard, and a request without src.
void TestDbServiceMock::unansweredRequests_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::newRow("a lookup") << QJsonObject{{"id", "12"}, {"src", "ui"}, {"method", "getValidatedTicket"}};
    QTest::newRow("unknown method") << QJsonObject{{"id", "12"}, {"src", "ui"}, {"method", "getStops"}};
    QTest::newRow("src of two levels") << QJsonObject{{"id", "12"}, {"src", "ui/x"}, {"method", "getRoutes"}};
    QTest::newRow("id with a wildcard") << QJsonObject{{"id", "#"}, {"src", "ui"}, {"method", "getRoutes"}};
    QTest::newRow("no src") << QJsonObject{{"id", "12"}, {"method", "getRoutes"}};
}

void TestDbServiceMock::unansweredRequests()
{
    QFETCH(QJsonObject, request);
    // Waits up to 1 s on the wildcard, to give any answer time to arrive.
    ask(request, QStringLiteral("vorn/db/response/#"), 1000);
    // A request after it is answered: by then the first was handled.
    QVERIFY(!ask(QJsonObject{{"id", 13}, {"src", "ui"}, {"method", "getRoutes"}}, "vorn/db/response/ui/13").isEmpty());
    // ask cleared the peer before request 13, so this count covers only what arrived since then;
    // exactly one message means only request 13 was answered.
    QCOMPARE(m_ui->count(QStringLiteral("vorn/db/response/#")), 1);
}

// With the mock on, the issue watch still sees another client's issueSingleTicket request and
// raises the started signal.
void TestDbServiceMock::issueWatchGoesOn()
{
    QSignalSpy started(m_manager.get(), &DBManager::onPaperTicketIssuingStarted);
    m_ui->publishJson(RequestTopic, QJsonObject{{"id", 1}, {"src", "ui"}, {"method", "issueSingleTicket"}});
    QVERIFY(started.wait(WaitMs));
}

// The setting takes effect without restarting anything. Switched off, a request gets no answer
// within 1.5 s; switched back on, the next one is answered again.
void TestDbServiceMock::settingOffAnswersNothing()
{
    m_settings.set(QStringLiteral("db/mock_dbman"), false);
    QVERIFY(ask(QJsonObject{{"id", 20}, {"src", "ui"}, {"method", "getRoutes"}}, "vorn/db/response/ui/20", 1500)
                    .isEmpty());
    m_settings.set(QStringLiteral("db/mock_dbman"), true);
    QVERIFY(!ask(QJsonObject{{"id", 21}, {"src", "ui"}, {"method", "getRoutes"}}, "vorn/db/response/ui/21").isEmpty());
}

// Runs the tests on a QCoreApplication event loop, with no GUI.
QTEST_GUILESS_MAIN(TestDbServiceMock)
#include "tst_dbservice_mock.moc"
