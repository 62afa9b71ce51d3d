#include "runtime/MqttClient.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/NetworkModes.h"
#include "support/ThrottlingProxy.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using manager::MqttClient;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;
using testsupport::ThrottlingProxy;

namespace {

const QString Tag = QStringLiteral("[MqttClient] ");
const QString Topic = QStringLiteral("live/topic");
const QString ClientId = QStringLiteral("live");
// The least keep-alive libmosquitto takes.
constexpr int KeepAlive = 5;
// Until a row slows it down, the link passes everything at once.
constexpr qint64 FastRate = 1024 * 1024;
// What a PUBLISH of a 1-byte payload on Topic takes on the wire: fixed
// header (2), topic length (2), topic, payload.
const int OneBytePublish = 2 + 2 + Topic.size() + 1;

// The client under test, behind the link, subscribed to the topic.
void setUp(MqttClient& client, const ThrottlingProxy& link)
{
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(link.port());
    client.setClientId(ClientId);
    client.setKeepAlive(KeepAlive);
    client.subscribe(Topic.toUtf8());
}

QString timedOutLine(quint16 port)
{
    return Tag + "ERROR: Keep-alive ping timed-out. Disconnecting from broker : 127.0.0.1:"
        + QString::number(port);
}

} // namespace

class TestMqttLiveness : public QObject
{
    Q_OBJECT
private slots:
    void trickleWithUnansweredPingDropped_data();
    void trickleWithUnansweredPingDropped();
    void busyConnectionGoneSilentDropped_data();
    void busyConnectionGoneSilentDropped();
};

void TestMqttLiveness::trickleWithUnansweredPingDropped_data()
{
    QTest::addColumn<double>("rate"); // bytes a second, once subscribed
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("count");
    // A byte every 2 s: at that pace the message would take hours.
    QTest::newRow("inside a message that never ends") << 0.5 << 4096 << 1;
    // Each message whole, one every 2 s, and more queued behind it than the
    // test lasts; the ping's answer comes after them all.
    QTest::newRow("as whole 1-byte messages") << OneBytePublish / 2.0 << 1 << 40;
}

// Bytes keep trickling in while the client's ping goes unanswered: they
// never leave the connection silent, yet its answer cannot come in any
// reasonable time. MQTT lets a broker that hears nothing more give up on the
// client 1.5 keep-alives after the ping (mosquitto 2.0 takes a few seconds
// longer), and its end would come only behind the bytes on their way: the
// watchdog ends the connection within a second of that, with its line, and
// never before.
void TestMqttLiveness::trickleWithUnansweredPingDropped()
{
    QFETCH(double, rate);
    QFETCH(int, payloadSize);
    QFETCH(int, count);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    ThrottlingProxy link(broker.host(), broker.port(), FastRate);
    QVERIFY(link.start());
    MqttClient client;
    setUp(client, link);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy received(&client, &MqttClient::received);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));
    QTRY_VERIFY(broker.log().contains((ClientId + " 0 " + Topic).toUtf8()));
    QTRY_VERIFY(link.brokerBytes() >= 4 + 5); // CONNACK and SUBACK are in
    link.setRate(rate);

    const qint64 sent = link.clientBytes();
    FakePeer sender(QStringLiteral("sender"));
    QVERIFY(sender.connectTo(broker));
    for (int i = 0; i < count; ++i)
        QVERIFY(sender.publish(Topic, QByteArray(payloadSize, char('a' + i % 26))));

    // The client's ping, the only thing it sends meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(link.clientBytes() > sent, 8000);
    const qint64 pingAt = log.now() - link.msecsSinceClientBytes();
    const int receivedAtPing = received.count();

    const int critical = log.waitFor(timedOutLine(link.port()), 15000);
    QVERIFY(critical >= 0);
    QCOMPARE(log.at(critical).type, QtCriticalMsg);
    const qint64 waited = log.at(critical).ms - pingAt;
    const qint64 brokerMayGiveUp = KeepAlive * 1500;
    QVERIFY2(waited >= brokerMayGiveUp && waited <= brokerMayGiveUp + 1000,
             qPrintable(QString::number(waited)));
    QVERIFY(link.msecsSinceBrokerBytes() < 2500); // bytes were still coming
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!log.containsText(QStringLiteral("Transport invalid")));
    if (payloadSize > 1)
        QCOMPARE(received.count(), 0);
    else
        QVERIFY(received.count() - receivedAtPing >= 2); // whole messages kept coming
}

void TestMqttLiveness::busyConnectionGoneSilentDropped_data()
{
    QTest::addColumn<bool>("frozen");
    QTest::newRow("link stalled") << false;
    QTest::newRow("broker frozen") << true;
}

// Packets flow both ways, so libmosquitto sends no ping and the client
// stands in for the broker's answers; then nothing more comes. The silence
// starts late in the stand-in's period, when one more would still follow
// for the bytes of the second before: the connection is dropped all the
// same keep-alive + 1 s after its last byte.
void TestMqttLiveness::busyConnectionGoneSilentDropped()
{
    QFETCH(bool, frozen);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    ThrottlingProxy link(broker.host(), broker.port(), FastRate);
    QVERIFY(link.start());
    MqttClient client;
    setUp(client, link);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy received(&client, &MqttClient::received);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));
    QTRY_VERIFY(broker.log().contains((ClientId + " 0 " + Topic).toUtf8()));

    QTimer traffic;
    QObject::connect(&traffic, &QTimer::timeout, &client,
                     [&client] { client.publish("tick", Topic.toUtf8()); });
    traffic.start(100);
    const QString answer = Tag + "Ping response received from broker : ";
    const int first = log.waitFor(answer, 3 * KeepAlive * 1000);
    QVERIFY(first >= 0);
    const int answered = log.waitFor(answer, 3 * KeepAlive * 1000, first + 1);
    QVERIFY(answered > first);
    QVERIFY(received.count() > 0);
    // The silence begins 0.9 s before the next stand-in is due: where it
    // falls is what this is about, not something to wait for.
    const qint64 period = log.at(answered).ms - log.at(first).ms;
    QTest::qWait(int(qMax<qint64>(0, log.at(answered).ms + period - 900 - log.now())));
    QCOMPARE(log.find(timedOutLine(link.port())), -1); // never while busy
    if (frozen)
        broker.freeze();
    else
        link.stall();

    const int critical = log.waitFor(timedOutLine(link.port()), 12000, answered);
    QVERIFY(critical >= 0);
    QCOMPARE(log.at(critical).type, QtCriticalMsg);
    const qint64 lastByteAt = log.now() - link.msecsSinceBrokerBytes();
    const qint64 waited = log.at(critical).ms - lastByteAt;
    QVERIFY2(waited >= KeepAlive * 1000 + 1000 - 50 && waited <= KeepAlive * 1000 + 1300,
             qPrintable(QString::number(waited)));
    QVERIFY(!log.containsText(QStringLiteral("Transport invalid")));
    if (frozen)
        broker.thaw();
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttLiveness)
#include "tst_mqtt_liveness.moc"
