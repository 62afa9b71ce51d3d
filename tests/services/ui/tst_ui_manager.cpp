// The touch-UI client against a real broker and a fake UI program: the
// emulated UI (no traffic at all), numbered requests in real mode, and the
// recognition of response topics by their shape.
#include "runtime/JsonText.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/UIManager.h"
#include "support/FakePeer.h"
#include "support/FakeUi.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::FakePeer;
using testsupport::FakeUi;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Prefix of every log line the UI client writes; MqttTestLog queries filter on it, so lines from
// the broker or other components never enter the comparisons.
const QString Tag = QStringLiteral("[ui] ");

// Reads status.currentScreen.id. A missing level yields an empty map and then an invalid QVariant,
// so a status without that path gives 0 rather than failing.
int screenOf(const QVariantMap& status)
{
    return status.value("status").toMap().value("currentScreen").toMap().value("id").toInt();
}

} // namespace

class TestUIManager : public QObject
{
    Q_OBJECT
private slots:
    // Starts the single broker shared by all slots and creates the Settings singleton before any
    // slot points it at a file.
    void initTestCase();

    // The emulated slots write an empty settings file; with it the client answers by itself and,
    // as emulatedInfo checks, sends no vorn/ui traffic.
    void emulatedInfo();
    void emulatedScreens_data();
    void emulatedScreens();
    void emulatedTimersDieWithClient();

    // The real-mode slots write "emulated=false" and talk to FakeUi or FakePeer over the broker.
    void realRequestsAreNumbered();
    void screenRequestBytes_data();
    void screenRequestBytes();
    void realAnswersFromTheUi();
    void responseTopics_data();
    void responseTopics();
    void payloadsOnOtherTopics_data();
    void payloadsOnOtherTopics();

private:
    // Makes the settings file hold `content` (INI) for the clients made next.
    void useSettings(const QByteArray& content);
    // A device-broker connection, not yet connected.
    std::unique_ptr<MqttClient> makeClient(const QString& clientId);
    // Connects and waits until the broker has the subscription `lastFilter`
    // (none to wait for when empty).
    bool connectClient(MqttClient& client, const QString& lastFilter);

    // Started once in initTestCase and used by every slot; its log is where connectClient and
    // emulatedInfo look for subscriptions.
    MosquittoBroker m_broker;
    // Holds the numbered settings files; they are removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // Counter behind the settings file names, so each useSettings call writes a new file.
    int m_files = 0;
};

void TestUIManager::initTestCase()
{
    QVERIFY(m_broker.start());
    QVERIFY(m_dir.isValid());
    manager::Settings::instance();
}

void TestUIManager::useSettings(const QByteArray& content)
{
    // For example, the first call writes vek1.conf and the second writes vek2.conf.
    const QString path = m_dir.filePath(QStringLiteral("vek%1.conf").arg(++m_files));
    QFile file(path);
    // QVERIFY returns only from this helper, so a failed write is recorded as a failure while the
    // calling slot still continues.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
}

// The object name is set to the client id because connectClient builds the broker's subscription
// log line from objectName().
std::unique_ptr<MqttClient> TestUIManager::makeClient(const QString& clientId)
{
    std::unique_ptr<MqttClient> client(new MqttClient);
    client->setPort(m_broker.port());
    client->setClientId(clientId);
    client->setObjectName(clientId);
    return client;
}

// Counting matches before connecting matters because rows of a data-driven slot reuse one client
// id. A line left by an earlier row must not satisfy the wait; only a newer one does.
bool TestUIManager::connectClient(MqttClient& client, const QString& lastFilter)
{
    // The broker logs "<client id> <qos> <filter>" for every subscription.
    const QByteArray subscribed = (client.objectName() + " 0 " + lastFilter).toUtf8();
    const int before = m_broker.log().count(subscribed);
    // The spy exists before connect() so that an early connected signal is not missed. Each of the
    // two waits allows up to 10 s.
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    if (!connected.wait(10000))
        return false;
    // An empty filter means the emulated client subscribes to nothing worth waiting for, so being
    // connected is enough.
    return lastFilter.isEmpty()
           || QTest::qWaitFor([&] { return m_broker.log().count(subscribed) > before; }, 10000);
}

void TestUIManager::emulatedInfo()
{
    useSettings(QByteArray());
    // The observer subscribes to "#" so it records anything published anywhere, including traffic
    // the emulated client should never produce.
    FakePeer observer(QStringLiteral("ui-observer"));
    QVERIFY(observer.connectTo(m_broker));
    QVERIFY(observer.subscribe(QStringLiteral("#")));
    auto client = makeClient(QStringLiteral("ui-emulated-info"));
    MqttTestLog log;
    UIManager ui(client.get());
    QVERIFY(connectClient(*client, QString()));
    QSignalSpy info(&ui, &UIManager::info);

    QElapsedTimer clock;
    clock.start();
    ui.getInfo();
    // The answer must be delivered later from the event loop, never inside getInfo itself.
    QCOMPARE(info.count(), 0); // never answered inside the call
    QVERIFY(info.wait(5000));
    // The emulated answer is delayed; it may not arrive sooner than 9 ms after the request.
    QVERIFY(clock.elapsed() >= 9);

    const QVariantMap document = info.at(0).at(0).toMap();
    QCOMPARE(document.value("locales").toStringList(), QStringList({"en_US", "el_GR"}));
    QCOMPARE(document.value("version").toString(), QStringLiteral("1.0.8"));
    const QVariantList screens = document.value("screens").toList();
    // The emulated list is not sorted by id: 10 (MaintenanceUi) comes third. Ids and names are
    // paired by position.
    const QList<int> ids{0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9};
    const QStringList names{"OutOfOrderUi",     "IdleUi",         "MaintenanceUi",  "BarcodeScanUi",
                            "BarcodeValidUi",   "BarcodeInvalidUi", "CardValidUi",  "CardInvalidUi",
                            "CardTryAgainUi",   "PleaseWaitUi",   "AdsUi"};
    QCOMPARE(screens.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(screens.at(i).toMap().value("id").toInt(), ids.at(i));
        QCOMPARE(screens.at(i).toMap().value("name").toString(), names.at(i));
    }
    // Exactly two tagged lines are written, the request and the received answer, in that order.
    QCOMPARE(log.texts(Tag), QStringList({Tag + "Request UI info", Tag + "UI info received"}));

    // Nothing was subscribed or published by the emulated client.
    QTest::qWait(200);
    QCOMPARE(observer.count(QStringLiteral("vorn/ui/#")), 0);
    QVERIFY(!m_broker.log().contains("ui-emulated-info 0 vorn/ui"));
}

void TestUIManager::emulatedScreens_data()
{
    QTest::addColumn<QVariantMap>("screen");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("returnsToIdle");
    // A timeout row must make the emulator return to idle later. The logged line only gets " with
    // timeout N" when a timeout is given; data does not change it.
    QTest::newRow("no timeout") << QVariantMap{{"screenId", 5}}
                                << Tag + "Emulator Setting screen to: 5" << false;
    QTest::newRow("timeout") << QVariantMap{{"screenId", 5}, {"timeout", 400}}
                             << Tag + "Emulator Setting screen to: 5 with timeout 400" << true;
    QTest::newRow("data passes") << QVariantMap{{"screenId", 6},
                                                {"timeout", 300},
                                                {"data", QVariantMap{{"valid", true}}}}
                                 << Tag + "Emulator Setting screen to: 6 with timeout 300" << true;
}

// Flow: the initial status, then setScreen's own status, then a status on request. Timeout rows
// add the automatic return to idle and one more request.
void TestUIManager::emulatedScreens()
{
    QFETCH(QVariantMap, screen);
    QFETCH(QString, logLine);
    QFETCH(bool, returnsToIdle);
    useSettings(QByteArray());
    auto client = makeClient(QStringLiteral("ui-emulated-screens"));
    MqttTestLog log;
    UIManager ui(client.get());
    QVERIFY(connectClient(*client, QString()));
    QSignalSpy status(&ui, &UIManager::status);
    const int screenId = screen.value("screenId").toInt();

    // Right after construction the emulated UI shows screen 0 named "Idle".
    ui.getStatus();
    QVERIFY(status.wait(5000));
    const QVariantMap first = status.takeFirst().at(0).toMap();
    QCOMPARE(screenOf(first), 0);
    QCOMPARE(first.value("service").toBool(), true);
    QCOMPARE(first.value("status").toMap().value("currentLocale").toString(), QStringLiteral("el"));
    QCOMPARE(first.value("status").toMap().value("currentScreen").toMap().value("name").toString(),
             QStringLiteral("Idle"));

    ui.setScreen(screen);
    // setScreen answers asynchronously too; nothing is emitted inside the call.
    QCOMPARE(status.count(), 0);
    QVERIFY(status.wait(5000));
    QCOMPARE(screenOf(status.takeFirst().at(0).toMap()), screenId);
    QVERIFY(log.find(logLine) >= 0);
    // A match on the line plus a space would mean more text follows, such as an unexpected timeout
    // suffix.
    QCOMPARE(log.find(logLine + " "), -1); // the line ends there

    ui.getStatus();
    QVERIFY(status.wait(5000));
    QCOMPARE(screenOf(status.takeFirst().at(0).toMap()), screenId);

    if (returnsToIdle) {
        // The QTRY is needed because the status emission may come after the log line the wait has
        // found.
        QVERIFY(log.waitFor(Tag + "Emulator RE-Setting screen to idle", 5000) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 5000);
        // After a timeout the emulator goes to screen 1, not screen 0, which the fresh client
        // reports.
        QCOMPARE(screenOf(status.takeFirst().at(0).toMap()), 1);
        ui.getStatus();
        QVERIFY(status.wait(5000));
        QCOMPARE(screenOf(status.takeFirst().at(0).toMap()), 1);
    } else {
        // The wait exceeds the 400 ms and 300 ms timeouts of the other rows, yet a row without a
        // timeout must stay on its screen.
        QTest::qWait(500);
        QCOMPARE(status.count(), 0);
        QCOMPARE(log.find(Tag + "Emulator RE-Setting"), -1);
    }
    // With a timeout there are five status lines: initial, setScreen, request, reset, request.
    // Without one there are three.
    QCOMPARE(log.texts(Tag + "UI status received: ").size(), returnsToIdle ? 5 : 3);
}

// The UIManager is destroyed at the end of the block, before its delayed answers and the 50 ms
// screen timeout are due. The client outlives it.
void TestUIManager::emulatedTimersDieWithClient()
{
    useSettings(QByteArray());
    auto client = makeClient(QStringLiteral("ui-emulated-gone"));
    MqttTestLog log;
    {
        UIManager ui(client.get());
        QVERIFY(connectClient(*client, QString()));
        ui.getInfo();
        ui.getStatus();
        ui.setScreen({{"screenId", 3}, {"timeout", 50}});
    }
    QTest::qWait(300);
    // Tag + "UI " matches received lines such as "UI info received", not "Request UI info", which
    // is written during the call.
    QCOMPARE(log.find(Tag + "UI "), -1);
    QCOMPARE(log.find(Tag + "Emulator"), -1);
}

void TestUIManager::realRequestsAreNumbered()
{
    // From here on, UIManager instances read emulated=false from the newest settings file.
    useSettings("[ui]\nemulated=false\n");
    FakePeer peer(QStringLiteral("ui-program-numbered"));
    QVERIFY(peer.connectTo(m_broker));
    FakeUi fakeUi(peer);
    QVERIFY(fakeUi.listen());
    auto client = makeClient(QStringLiteral("ui-real-numbered"));
    MqttTestLog log;
    UIManager ui(client.get());
    // Waiting for the response subscription ensures the client is ready before any request is
    // sent.
    QVERIFY(connectClient(*client, QStringLiteral("vorn/ui/+/response/+")));
    QSignalSpy status(&ui, &UIManager::status);

    const QVariantMap screen{{"screenId", 6},
                             {"timeout", 2000},
                             {"data", QVariantMap{{"fare", 1.2}, {"text", "Καλό ταξίδι"}}}};
    // The four requests are numbered by one counter shared by every kind, in call order, starting
    // at 0.
    ui.getInfo();
    ui.getStatus();
    ui.setScreen(screen);
    ui.getStatus();
    // This waits until the peer has four requests matching the wildcard, for at most 10 s.
    QVERIFY(peer.waitFor(QStringLiteral("vorn/ui/+/request/+"), 4, 10000));

    const QList<FakePeer::Message> requests = peer.received(QStringLiteral("vorn/ui/+/request/+"));
    QCOMPARE(requests.at(0).topic, QByteArray("vorn/ui/info/request/0"));
    QCOMPARE(requests.at(1).topic, QByteArray("vorn/ui/status/request/1"));
    QCOMPARE(requests.at(2).topic, QByteArray("vorn/ui/screen/request/2"));
    QCOMPARE(requests.at(3).topic, QByteArray("vorn/ui/status/request/3"));
    QCOMPARE(requests.at(0).payload, QByteArray("{}"));
    QCOMPARE(requests.at(1).payload, QByteArray("{}"));
    // The expected bytes come from Qt's own indented output of the same map, so key order and
    // layout match QJsonDocument's.
    QCOMPARE(requests.at(2).payload,
             QJsonDocument(QJsonObject::fromVariantMap(screen)).toJson(QJsonDocument::Indented));
    QVERIFY(!requests.at(2).retained);

    // Real mode logs "Setting screen to: 6" without the Emulator prefix or a timeout suffix.
    QCOMPARE(log.texts(Tag),
             QStringList({Tag + "Request UI info", Tag + "Request UI status",
                          Tag + "Setting screen to: 6", Tag + "Request UI status"}));
    // The time-out travels to the UI program; the client emulates nothing.
    QTest::qWait(300);
    // No status comes back from the client itself here, unlike the emulated case.
    QCOMPARE(status.count(), 0);
}

void TestUIManager::screenRequestBytes_data()
{
    QTest::addColumn<QVariantMap>("screen");
    // Covers types a serializer can mangle: a bool, a fraction, 2^53 (9007199254740992, still
    // exact in a double), null, quote, slash and backslash escapes, non-ASCII text, a mixed array
    // and an empty object.
    const QJsonObject verdict{
        {"result", true},
        {"fare", 1.25},
        {"serial", qint64(1) << 53},
        {"passenger", QJsonValue::Null},
        {"text", QStringLiteral("Καλό ταξίδι \"/\\")},
        {"tickets", QJsonArray{QJsonObject{{"id", "T-1"}, {"amount", 120}}, 7, false}},
        {"empty", QJsonObject()}};
    QTest::newRow("verdict as a JSON object")
        << QVariantMap{{"screenId", 5}, {"timeout", 2000}, {"data", verdict}};
    // An invalid QVariant inside the data map becomes JSON null.
    QTest::newRow("data as a map")
        << QVariantMap{{"screenId", 6}, {"data", QVariantMap{{"list", QVariantList{1, 2.5, "x"}}, {"n", QVariant()}}}};
    QTest::newRow("screen only") << QVariantMap{{"screenId", 8}};
}

// The UI program gets exactly the document the screen map describes, written
// indented, whatever form its members take, also when the data was
// written ahead.
void TestUIManager::screenRequestBytes()
{
    // Each row is sent twice, once with UIManager serializing the data itself and once with the
    // text pre-written by manager::jsonText. Both payloads must match the single expected
    // document.
    QFETCH(QVariantMap, screen);
    useSettings("[ui]\nemulated=false\n");
    FakePeer peer(QStringLiteral("ui-program-bytes"));
    QVERIFY(peer.connectTo(m_broker));
    FakeUi fakeUi(peer);
    QVERIFY(fakeUi.listen());
    auto client = makeClient(QStringLiteral("ui-real-bytes"));
    UIManager ui(client.get());
    QVERIFY(connectClient(*client, QStringLiteral("vorn/ui/+/response/+")));

    ui.setScreen(screen);
    // The same with the data's text written ahead, as a verdict's is.
    const QJsonValue data = QJsonValue::fromVariant(screen.value(QStringLiteral("data")));
    // For "screen only" there is no data member, so an empty byte array is passed and no
    // pre-written text is given.
    ui.setScreen(screen, data.isUndefined() || data.isNull() ? QByteArray()
                                                           : manager::jsonText(data, QJsonDocument::Indented));
    QVERIFY(peer.waitFor(QStringLiteral("vorn/ui/screen/request/+"), 2, 10000));
    const QList<FakePeer::Message> requests = peer.received(QStringLiteral("vorn/ui/screen/request/+"));
    // Exactly two requests means neither call was dropped or sent twice.
    QCOMPARE(requests.size(), 2);
    for (const FakePeer::Message& request : requests)
        QCOMPARE(request.payload, QJsonDocument(QJsonObject::fromVariantMap(screen)).toJson(QJsonDocument::Indented));
}

void TestUIManager::realAnswersFromTheUi()
{
    useSettings("[ui]\nemulated=false\n");
    FakePeer peer(QStringLiteral("ui-program-serving"));
    QVERIFY(peer.connectTo(m_broker));
    FakeUi fakeUi(peer);
    // With the fake program serving, every request gets an answer, and each answer also reaches
    // the response signal.
    fakeUi.serve();
    auto client = makeClient(QStringLiteral("ui-real-serving"));
    UIManager ui(client.get());
    QVERIFY(connectClient(*client, QStringLiteral("vorn/ui/+/response/+")));
    QSignalSpy info(&ui, &UIManager::info);
    QSignalSpy status(&ui, &UIManager::status);
    QSignalSpy response(&ui, &UIManager::response);

    ui.getInfo();
    QVERIFY(info.wait(5000));
    QCOMPARE(info.at(0).at(0).toMap().value("version").toString(), QStringLiteral("2.3.4"));
    // The response signal may follow the info signal, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(response.count(), 1, 5000);
    // The info request was the first, so its response carries id 0; the screen request that
    // follows gets id 1.
    QCOMPARE(response.at(0).at(0).toMap().value("id").toInt(), 0);

    ui.setScreen({{"screenId", 4}});
    QVERIFY(status.wait(5000));
    QCOMPARE(screenOf(status.at(0).at(0).toMap()), 4);
    QCOMPARE(status.at(0).at(0).toMap().value("service").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(response.count(), 2, 5000);
    QCOMPARE(response.at(1).at(0).toMap().value("id").toInt(), 1);
    QCOMPARE(response.at(1).at(0).toMap().value("result").toBool(), true);
}

void TestUIManager::responseTopics_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    // The id is read from the last topic level. For example, "vorn/ui/screen/response/7" yields 7
    // even though the payload says 99.
    QTest::addColumn<int>("id"); // -1: ignored

    QTest::newRow("screen") << QByteArray("vorn/ui/screen/response/7")
                            << QByteArray("{\"id\":99,\"ok\":true}") << 7;
    QTest::newRow("any kind") << QByteArray("vorn/ui/whatever/response/12") << QByteArray("{}") << 12;
    QTest::newRow("empty payload") << QByteArray("vorn/ui/info/response/0") << QByteArray() << 0;
    // Rows with -1 must produce no response: a non-numeric id, a fourth level other than
    // "response", an extra or missing level, or a root other than vorn/ui.
    QTest::newRow("not a number") << QByteArray("vorn/ui/screen/response/x") << QByteArray("{}") << -1;
    QTest::newRow("not response") << QByteArray("vorn/ui/screen/reply/7") << QByteArray("{}") << -1;
    QTest::newRow("too long") << QByteArray("vorn/ui/screen/response/7/extra") << QByteArray("{}")
                              << -1;
    QTest::newRow("too short") << QByteArray("vorn/ui/response/7") << QByteArray("{}") << -1;
    QTest::newRow("other root") << QByteArray("vorn/uix/screen/response/7") << QByteArray("{}") << -1;
}

// The broad subscription on the shared client lets messages of any shape reach the UIManager.
// Rejecting the wrong shapes therefore depends on the UIManager's own topic check, not on the
// broker's filtering.
void TestUIManager::responseTopics()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, id);
    useSettings("[ui]\nemulated=false\n");
    FakePeer peer(QStringLiteral("ui-program-responses"));
    QVERIFY(peer.connectTo(m_broker));
    auto client = makeClient(QStringLiteral("ui-real-responses"));
    UIManager ui(client.get());
    // Another component on the shared connection sees more of the broker;
    // every message reaches every client.
    client->subscribe("vorn/#");
    // "vorn/#" is the last filter subscribed, so once it appears in the log every subscription is
    // in place.
    QVERIFY(connectClient(*client, QStringLiteral("vorn/#")));
    QSignalSpy response(&ui, &UIManager::response);
    QSignalSpy received(client.get(), &MqttClient::received);

    QVERIFY(peer.publish(QString::fromUtf8(topic), payload));
    // Once the client has delivered the message, a response must already have been emitted; there
    // is no second wait.
    QVERIFY(QTest::qWaitFor([&] { return received.count() >= 1; }, 5000));
    if (id < 0) {
        QCOMPARE(response.count(), 0);
        return;
    }
    QCOMPARE(response.count(), 1);
    const QVariantMap document = response.at(0).at(0).toMap();
    QCOMPARE(document.value("id").toInt(), id);
    // The id must be an Int QVariant, not the topic's text or a double.
    QCOMPARE(document.value("id").type(), QVariant::Int);
    // Only the "screen" row carries "ok"; it checks that the other payload members sit next to the
    // id.
    if (!payload.isEmpty() && payload.contains("ok"))
        QCOMPARE(document.value("ok").toBool(), true);
}

void TestUIManager::payloadsOnOtherTopics_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("infos");
    QTest::addColumn<int>("statuses");
    QTest::addColumn<QString>("logLine");

    // Malformed JSON is logged with its topic and emits nothing, on a status topic as on a
    // response topic.
    QTest::newRow("malformed status") << QByteArray("vorn/ui/status") << QByteArray("{\"service\":")
                                      << 0 << 0
                                      << Tag + "Received malformed data on topic: vorn/ui/status";
    QTest::newRow("malformed response") << QByteArray("vorn/ui/info/response/1") << QByteArray("nope")
                                        << 0 << 0
                                        << Tag + "Received malformed data on topic: vorn/ui/info/response/1";
    // An empty status payload still emits a status, and the log reports screen 0.
    QTest::newRow("empty status") << QByteArray("vorn/ui/status") << QByteArray() << 0 << 1
                                  << Tag + "UI status received: 0";
    QTest::newRow("status") << QByteArray("vorn/ui/status")
                            << QJsonDocument(FakeUi::statusDocument(8)).toJson() << 0 << 1
                            << Tag + "UI status received: 8";
    // A JSON array on the status topic emits a status and logs screen 0.
    QTest::newRow("status array") << QByteArray("vorn/ui/status") << QByteArray("[1,2]") << 0 << 1
                                  << Tag + "UI status received: 0";
    QTest::newRow("empty info") << QByteArray("vorn/ui/info") << QByteArray() << 1 << 0
                                << Tag + "UI info received";
    // Events emit no signal; their payload is logged as indented JSON text, trailing newline
    // included.
    QTest::newRow("event") << QByteArray("vorn/ui/event") << QByteArray("{\"touch\":1}") << 0 << 0
                           << Tag + "Received event: {\n    \"touch\": 1\n}\n";
}

void TestUIManager::payloadsOnOtherTopics()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, infos);
    QFETCH(int, statuses);
    QFETCH(QString, logLine);
    useSettings("[ui]\nemulated=false\n");
    FakePeer peer(QStringLiteral("ui-program-payloads"));
    QVERIFY(peer.connectTo(m_broker));
    auto client = makeClient(QStringLiteral("ui-real-payloads"));
    MqttTestLog log;
    UIManager ui(client.get());
    QVERIFY(connectClient(*client, QStringLiteral("vorn/ui/+/response/+")));
    QSignalSpy info(&ui, &UIManager::info);
    QSignalSpy status(&ui, &UIManager::status);
    QSignalSpy received(client.get(), &MqttClient::received);

    QVERIFY(peer.publish(QString::fromUtf8(topic), payload));
    QVERIFY(QTest::qWaitFor([&] { return received.count() >= 1; }, 5000));
    QCOMPARE(info.count(), infos);
    QCOMPARE(status.count(), statuses);
    // On failure, every tagged log line is printed joined by '|' to show what was logged instead.
    QVERIFY2(log.find(logLine) >= 0, qPrintable(log.texts(Tag).join('|')));
    // The emitted status for an empty payload must be an empty map.
    if (statuses == 1 && payload.isEmpty())
        QVERIFY(status.at(0).at(0).toMap().isEmpty());
}

// The test runs with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUIManager)
#include "tst_ui_manager.moc"
