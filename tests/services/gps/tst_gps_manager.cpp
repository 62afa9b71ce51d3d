// The GPS and location client: its four topics over a real broker, what
// each message sets, the speed conversion, the health text and the
// malformed-payload texts.
#include "services/GpsManager.h"

#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// The four topics the manager reacts to. They are byte arrays because receive() emits them as the
// topic argument of MqttClient::received, and the malformed-payload table keeps them in a
// QByteArray column.
const QByteArray StatusTopic("vorn/gps/status");
const QByteArray DataTopic("vorn/gps/data");
const QByteArray InfoTopic("vorn/gps/info");
const QByteArray LocationTopic("vorn/location/data");

// Turns a test message into the raw bytes the manager parses; compact output keeps each payload on
// one line.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a status message with device.fix as given, device.state always 2, and the service flag.
// The error key is written only when an error value is passed, so the health table can tell an
// empty error string from an absent key; both give GOOD. fix is a QJsonValue so a row can send it
// as text.
QJsonObject status(const QJsonValue& fix, bool service, const QJsonValue& error = QJsonValue::Undefined)
{
    QJsonObject message{{QStringLiteral("device"),
                         QJsonObject{{QStringLiteral("fix"), fix}, {QStringLiteral("state"), 2}}},
                        {QStringLiteral("service"), service}};
    if (!error.isUndefined())
        message.insert(QStringLiteral("error"), error);
    return message;
}

} // namespace

// init and cleanup rebuild the client and the manager for every test function and data row, while
// the broker and the settings file last for the whole run. Only fourTopicsOverTheBroker connects
// to the broker; the other tests inject messages with receive().
class TestGpsManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fourTopicsOverTheBroker();
    void groundSpeed_data();
    void groundSpeed();
    void health_data();
    void health();
    void statusRewritesEveryField();
    void dataKeepsStatusFields();
    void locationTellsStatusListenersOnly();
    void malformedPayloads_data();
    void malformedPayloads();
    void otherTopicsIgnored();

private:
    // Hands a message to the client as its MQTT client would.
    void receive(const QByteArray& topic, const QByteArray& payload)
    {
        // The payload comes first, then the topic. The tests read the manager's state right after
        // this call, so they need the manager to handle the signal before emit returns, as a
        // default connection within one thread does.
        emit m_client->received(payload, topic);
    }

    // Started once in initTestCase. Its log of subscriptions is what fourTopicsOverTheBroker
    // searches.
    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    std::unique_ptr<MqttClient> m_client;
    // Built on m_client's raw pointer. Declared last, it is destroyed first, and cleanup keeps the
    // same order.
    std::unique_ptr<GpsManager> m_gps;
};

void TestGpsManager::initTestCase()
{
    QVERIFY(m_broker.start());
    // An empty vek.conf in the temporary directory becomes the default settings location for the
    // whole run.
    const QString path = m_dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
}

void TestGpsManager::init()
{
    // Each test gets a new, unconnected client with a manager on it, so no state carries over from
    // one data row to the next.
    m_client.reset(new MqttClient);
    m_gps.reset(new GpsManager(m_client.get()));
}

void TestGpsManager::cleanup()
{
    // The manager goes first because it holds a raw pointer to the client.
    m_gps.reset();
    m_client.reset();
}

void TestGpsManager::fourTopicsOverTheBroker()
{
    // Port and client id must be set before connect(). The broker log lines checked below start
    // with the id "gps-client".
    m_client->setPort(m_broker.port());
    m_client->setClientId(QStringLiteral("gps-client"));
    QSignalSpy connected(m_client.get(), &MqttClient::connected);
    m_client->connect();
    QVERIFY(connected.wait(10000));
    // Subscribed in the order status, data, info, location data.
    QTRY_VERIFY_WITH_TIMEOUT(m_broker.log().contains("gps-client 0 vorn/location/data"), 10000);
    const QByteArray log = m_broker.log();
    QVERIFY(log.indexOf("gps-client 0 vorn/gps/status") < log.indexOf("gps-client 0 vorn/gps/data"));
    QVERIFY(log.indexOf("gps-client 0 vorn/gps/data") < log.indexOf("gps-client 0 vorn/gps/info"));
    QVERIFY(log.indexOf("gps-client 0 vorn/gps/info")
            < log.indexOf("gps-client 0 vorn/location/data"));

    // A second client on the same broker acts as the GPS service. The spies start here, so they
    // count only what it publishes.
    FakePeer service(QStringLiteral("gps-service"));
    QVERIFY(service.connectTo(m_broker));
    QSignalSpy statusChanged(m_gps.get(), &GpsManager::statusChanged);
    QSignalSpy dataChanged(m_gps.get(), &GpsManager::dataChanged);
    QSignalSpy info(m_gps.get(), &GpsManager::info);

    QVERIFY(service.publishJson(QString::fromLatin1(StatusTopic),
                                status(3, true, QStringLiteral(""))));
    QVERIFY(statusChanged.wait(10000));
    QCOMPARE(m_gps->serviceStatus(), QStringLiteral("GOOD"));

    // groundSpeed arrives as text and is multiplied by 3.6, so "10" becomes 36.0.
    QVERIFY(service.publishJson(QString::fromLatin1(DataTopic),
                                QJsonObject{{QStringLiteral("groundSpeed"), QStringLiteral("10")},
                                            {QStringLiteral("latitude"), QStringLiteral("37.98")},
                                            {QStringLiteral("gps"), true}}));
    QVERIFY(dataChanged.wait(10000));
    const auto sample = dataChanged.last().first().value<GpsManager::Telemetry>();
    QCOMPARE(sample.groundSpeed, 36.0);
    QCOMPARE(sample.latitude, QStringLiteral("37.98"));
    // fix 3 comes from the earlier status message, because the data message carries none.
    QCOMPARE(sample.fix, 3);

    // The info signal carries the whole message as a variant map. infoStruct() takes assisted,
    // imei and model from device and version from service; firmware is in neither object, so it
    // stays an empty QString.
    const QJsonObject infoMessage{
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("assisted"), true},
                     {QStringLiteral("imei"), QStringLiteral("356938035643809")},
                     {QStringLiteral("model"), QStringLiteral("M8")}}},
        {QStringLiteral("service"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("gps")},
                     {QStringLiteral("version"), QStringLiteral("2.1.0")}}}};
    QVERIFY(service.publishJson(QString::fromLatin1(InfoTopic), infoMessage));
    QVERIFY(info.wait(10000));
    QCOMPARE(info.last().first().toMap(), infoMessage.toVariantMap());
    QCOMPARE(info.last().first().toMap().value(QStringLiteral("service")).toMap()
                 .value(QStringLiteral("version")), QVariant(QStringLiteral("2.1.0")));
    const GpsManager::Info current = m_gps->infoStruct();
    QCOMPARE(current.assisted, true);
    QCOMPARE(current.imei, QStringLiteral("356938035643809"));
    QCOMPARE(current.model, QStringLiteral("M8"));
    QCOMPARE(current.firmware, QString());
    QCOMPARE(current.version, QStringLiteral("2.1.0"));

    // Location data is announced through statusChanged, not dataChanged, hence the wait on that
    // spy.
    QVERIFY(service.publishJson(QString::fromLatin1(LocationTopic),
                                QJsonObject{{QStringLiteral("ast"), QStringLiteral("driving")},
                                            {QStringLiteral("rst"), QStringLiteral("on route")},
                                            {QStringLiteral("rpo"), QStringLiteral("12")}}));
    QVERIFY(statusChanged.wait(10000));
    QCOMPARE(m_gps->locationData().ast, QStringLiteral("driving"));
    QCOMPARE(m_gps->locationData().rst, QStringLiteral("on route"));
    QCOMPARE(m_gps->locationData().rpo, QStringLiteral("12"));
}

void TestGpsManager::groundSpeed_data()
{
    // Only a JSON string that holds a finite number with a dot as its decimal mark is converted,
    // so 2.5 × 3.6 gives 9.0. A JSON number, "2,5", a word, "nan", "inf" and a missing key all
    // give 0.
    QTest::addColumn<QJsonValue>("speed");
    QTest::addColumn<double>("kmh");
    QTest::newRow("text 10") << QJsonValue(QStringLiteral("10")) << 36.0;
    QTest::newRow("text 2.5") << QJsonValue(QStringLiteral("2.5")) << 9.0;
    QTest::newRow("number 10") << QJsonValue(10) << 0.0;
    QTest::newRow("decimal comma") << QJsonValue(QStringLiteral("2,5")) << 0.0;
    QTest::newRow("not a number") << QJsonValue(QStringLiteral("fast")) << 0.0;
    QTest::newRow("nan") << QJsonValue(QStringLiteral("nan")) << 0.0;
    QTest::newRow("inf") << QJsonValue(QStringLiteral("inf")) << 0.0;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0.0;
}

void TestGpsManager::groundSpeed()
{
    QFETCH(QJsonValue, speed);
    QFETCH(double, kmh);
    // A previous sample's speed must not survive.
    receive(DataTopic, json({{QStringLiteral("groundSpeed"), QStringLiteral("20")}}));
    // Every row also sends direction "270.5", which must parse to 270.5 whatever happens to the
    // speed.
    QJsonObject message{{QStringLiteral("direction"), QStringLiteral("270.5")}};
    if (!speed.isUndefined())
        message.insert(QStringLiteral("groundSpeed"), speed);
    receive(DataTopic, json(message));
    QCOMPARE(m_gps->telemetry().groundSpeed, kmh);
    QCOMPARE(m_gps->telemetry().direction, 270.5);
}

void TestGpsManager::health_data()
{
    // Before any status arrives, the health is CRITICAL. GOOD needs the service up, fix 3 as a
    // JSON number and no error text. Fix 0, an error text, or the fix sent as "3" each give
    // WARNING. The service down gives CRITICAL even with a fix.
    QTest::addColumn<QByteArray>("message"); // empty: no status yet
    QTest::addColumn<QString>("health");
    QTest::newRow("before any status") << QByteArray() << QStringLiteral("CRITICAL");
    QTest::newRow("fix, no error") << json(status(3, true, QStringLiteral(""))) << "GOOD";
    QTest::newRow("fix, error key absent") << json(status(3, true)) << "GOOD";
    QTest::newRow("no fix") << json(status(0, true, QStringLiteral(""))) << "WARNING";
    QTest::newRow("fix with error") << json(status(3, true, QStringLiteral("antenna"))) << "WARNING";
    QTest::newRow("fix as text") << json(status(QStringLiteral("3"), true)) << "WARNING";
    QTest::newRow("service down") << json(status(3, false, QStringLiteral(""))) << "CRITICAL";
}

void TestGpsManager::health()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, health);
    if (!message.isEmpty())
        receive(StatusTopic, message);
    QCOMPARE(m_gps->serviceStatus(), health);
}

void TestGpsManager::statusRewritesEveryField()
{
    QSignalSpy statusChanged(m_gps.get(), &GpsManager::statusChanged);
    // status() always writes state 2, so both fields checked here come from this message.
    receive(StatusTopic, json(status(3, true, QStringLiteral("antenna"))));
    QCOMPARE(m_gps->telemetry().error, QStringLiteral("antenna"));
    QCOMPARE(m_gps->telemetry().state, 2);
    // No "error" clears it; no "device" clears fix and state.
    receive(StatusTopic, json({{QStringLiteral("service"), true}}));
    // Each status message replaces every status field instead of merging. This message has no
    // error and no device, so all three fields fall back to empty or 0.
    QCOMPARE(m_gps->telemetry().error, QString());
    QCOMPARE(m_gps->telemetry().fix, 0);
    QCOMPARE(m_gps->telemetry().state, 0);
    QCOMPARE(statusChanged.count(), 2);
    QCOMPARE(statusChanged.last().first().value<GpsManager::Telemetry>().service, true);
}

void TestGpsManager::dataKeepsStatusFields()
{
    // A status with fix 3 goes first, so the test can show that data messages leave it alone.
    receive(StatusTopic, json(status(3, true)));
    // Every value is a JSON string except gps. direction and groundSpeed become numbers ("1" gives
    // 3.6), while the rest are stored as the same text.
    const QJsonObject full{{QStringLiteral("altitude"), QStringLiteral("120.4")},
                           {QStringLiteral("direction"), QStringLiteral("90")},
                           {QStringLiteral("gps"), true},
                           {QStringLiteral("groundSpeed"), QStringLiteral("1")},
                           {QStringLiteral("horizontalAccuracy"), QStringLiteral("3.5")},
                           {QStringLiteral("latitude"), QStringLiteral("37.98")},
                           {QStringLiteral("longitude"), QStringLiteral("23.72")},
                           {QStringLiteral("magneticVariation"), QStringLiteral("4.1")},
                           {QStringLiteral("timestamp"), QStringLiteral("2026-12-14T10:00:00Z")},
                           {QStringLiteral("verticalAccuracy"), QStringLiteral("5")},
                           {QStringLiteral("verticalSpeed"), QStringLiteral("0.2")}};
    receive(DataTopic, json(full));
    const GpsManager::Telemetry& t = m_gps->telemetry();
    QCOMPARE(t.altitude, QStringLiteral("120.4"));
    QCOMPARE(t.direction, 90.0);
    QCOMPARE(t.gps, true);
    QCOMPARE(t.groundSpeed, 3.6);
    QCOMPARE(t.horizontalAccuracy, QStringLiteral("3.5"));
    QCOMPARE(t.longitude, QStringLiteral("23.72"));
    QCOMPARE(t.magneticVariation, QStringLiteral("4.1"));
    QCOMPARE(t.timestamp, QStringLiteral("2026-12-14T10:00:00Z"));
    QCOMPARE(t.verticalAccuracy, QStringLiteral("5"));
    QCOMPARE(t.verticalSpeed, QStringLiteral("0.2"));
    QCOMPARE(t.fix, 3);
    QCOMPARE(t.service, true);

    // Texts take only JSON strings; a later sample rewrites every field.
    receive(DataTopic, json({{QStringLiteral("latitude"), 37.98}}));
    QCOMPARE(m_gps->telemetry().latitude, QString());
    QCOMPARE(m_gps->telemetry().altitude, QString());
    QCOMPARE(m_gps->telemetry().gps, false);
    // fix is still 3 because data messages replace only the data fields, never the status ones.
    QCOMPARE(m_gps->telemetry().fix, 3);
}

void TestGpsManager::locationTellsStatusListenersOnly()
{
    // The status comes before the spies, so they see only the location message.
    receive(StatusTopic, json(status(2, true)));
    QSignalSpy statusChanged(m_gps.get(), &GpsManager::statusChanged);
    QSignalSpy dataChanged(m_gps.get(), &GpsManager::dataChanged);
    receive(LocationTopic, json({{QStringLiteral("ast"), QStringLiteral("parked")}}));
    // The location message gives exactly one statusChanged, whose Telemetry still carries fix 2
    // from the earlier status, and no dataChanged.
    QCOMPARE(statusChanged.count(), 1);
    QCOMPARE(dataChanged.count(), 0);
    QCOMPARE(statusChanged.first().first().value<GpsManager::Telemetry>().fix, 2);
    QCOMPARE(m_gps->locationData().ast, QStringLiteral("parked"));
    QCOMPARE(m_gps->locationData().rpo, QString());
}

void TestGpsManager::malformedPayloads_data()
{
    // Empty and truncated payloads on each of the four topics. The warning names the message kind,
    // and the location topic uses "location" where the others use "gps".
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("warning");
    QTest::newRow("empty data") << DataTopic << QByteArray() << "Received malformed data on gps Data";
    QTest::newRow("status") << StatusTopic << QByteArray("{") << "Received malformed data on gps Status";
    QTest::newRow("info") << InfoTopic << QByteArray("[1,") << "Received malformed data on gps Info";
    QTest::newRow("location") << LocationTopic << QByteArray() << "Received malformed data on location Data";
}

void TestGpsManager::malformedPayloads()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, warning);
    // State is set before the spies and the log. The checks below can then show that a malformed
    // message emits nothing and keeps the earlier fix and ast.
    receive(StatusTopic, json(status(3, true)));
    receive(LocationTopic, json({{QStringLiteral("ast"), QStringLiteral("driving")}}));
    QSignalSpy statusChanged(m_gps.get(), &GpsManager::statusChanged);
    QSignalSpy dataChanged(m_gps.get(), &GpsManager::dataChanged);
    QSignalSpy info(m_gps.get(), &GpsManager::info);
    MqttTestLog log;
    receive(topic, payload);
    QCOMPARE(log.texts(QStringLiteral("[gps] ")), QStringList{QStringLiteral("[gps] ") + warning});
    QCOMPARE(statusChanged.count() + dataChanged.count() + info.count(), 0);
    QCOMPARE(m_gps->telemetry().fix, 3);
    QCOMPARE(m_gps->locationData().ast, QStringLiteral("driving"));
}

void TestGpsManager::otherTopicsIgnored()
{
    QSignalSpy statusChanged(m_gps.get(), &GpsManager::statusChanged);
    QSignalSpy dataChanged(m_gps.get(), &GpsManager::dataChanged);
    MqttTestLog log;
    // These topics differ from the four by a suffix, a missing level, letter case or a sibling
    // name. Each one gets a valid payload and a malformed one.
    for (const char* topic : {"vorn/gps/other", "vorn/gps/status/x", "vorn/gps", "VORN/gps/data",
                              "vorn/location/status"}) {
        receive(topic, json(status(3, true)));
        receive(topic, QByteArray("{"));
    }
    // No signal, no log line and fix still 0: only exact, case-sensitive topic matches are
    // handled, and a malformed payload on any other topic is not reported.
    QCOMPARE(statusChanged.count() + dataChanged.count(), 0);
    QCOMPARE(log.size(), 0);
    QCOMPARE(m_gps->telemetry().fix, 0);
}

// Runs the tests under a QCoreApplication. The moc include is needed because the Q_OBJECT class is
// defined in this file.
QTEST_GUILESS_MAIN(TestGpsManager)
#include "tst_gps_manager.moc"
