#include "runtime/MqttClient.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/NetworkModes.h"
#include "support/ThrottlingProxy.h"

#include <QSignalSpy>
#include <QtTest>

using manager::MqttClient;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;
using testsupport::ThrottlingProxy;

namespace {

const QString Tag = QStringLiteral("[MqttClient] ");
const QString Topic = QStringLiteral("slow/message");
const QString ClientId = QStringLiteral("slow");
// The least keep-alive libmosquitto takes.
constexpr int KeepAlive = 5;
// The broker's bytes reach the client at 64 kB/s. libmosquitto sends its
// ping a keep-alive after the subscription, while the message comes in,
// and would give up one keep-alive later: the message takes 10.5 s, so it
// is still arriving then. The broker gives the client 1.5 keep-alives after
// that ping, within which the message is in and the next ping sent.
constexpr int Rate = 64 * 1024;
constexpr int MessageSize = Rate * 21 / 2;

QByteArray slowMessage()
{
    QByteArray message(MessageSize, Qt::Uninitialized);
    for (int i = 0; i < message.size(); ++i)
        message[i] = char('a' + (i + i / 4096) % 26); // a lost or repeated piece shows
    return message;
}

// The client under test, behind the slow link, subscribed to the topic.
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

class TestMqttSlowMessage : public QObject
{
    Q_OBJECT
private slots:
    void slowMessageKeepsConnection_data();
    void slowMessageKeepsConnection();
    void silentConnectionDropped_data();
    void silentConnectionDropped();
};

void TestMqttSlowMessage::slowMessageKeepsConnection_data()
{
    QTest::addColumn<bool>("retained");
    QTest::newRow("published while subscribed") << false;
    // Sent again after every new connection: each loss would start it over.
    QTest::newRow("retained") << true;
}

// A message whose bytes keep coming for longer than two keep-alives, with
// the broker's answer to the client's ping queued behind it: the connection
// stays up and the message arrives whole, once; the ping's answer and the
// next ping's follow it.
void TestMqttSlowMessage::slowMessageKeepsConnection()
{
    QFETCH(bool, retained);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    ThrottlingProxy link(broker.host(), broker.port(), Rate);
    QVERIFY(link.start());
    FakePeer sender(QStringLiteral("sender"));
    QVERIFY(sender.connectTo(broker));
    const QByteArray message = slowMessage();
    if (retained) {
        QVERIFY(sender.subscribe(Topic));
        QVERIFY(sender.publish(Topic, message, true));
        QVERIFY(sender.waitFor(Topic)); // the broker holds it now
    }

    MqttClient client;
    setUp(client, link);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy received(&client, &MqttClient::received);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));
    QTRY_VERIFY(broker.log().contains((ClientId + " 0 " + Topic).toUtf8()));
    if (!retained)
        QVERIFY(sender.publish(Topic, message));

    QTRY_VERIFY_WITH_TIMEOUT(received.count() > 0 || disconnected.count() > 0, 20000);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(1).toByteArray(), Topic.toUtf8());
    QVERIFY(received.at(0).at(0).toByteArray() == message);

    // The answer held back behind the message, then the answer to the ping
    // sent after it: the broker still hears the client.
    const int arrived = log.find(Tag + "Received on topic: " + Topic);
    QVERIFY(arrived >= 0);
    const QString answer = Tag + "Ping response received from broker : ";
    const int heldBack = log.waitFor(answer, 3000, arrived);
    QVERIFY(heldBack > arrived);
    QVERIFY(log.waitFor(answer, 3000, heldBack + 1) > heldBack);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(received.count(), 1);
    QVERIFY(!log.containsText(QStringLiteral("Transport invalid")));
    QCOMPARE(log.find(timedOutLine(link.port())), -1);
}

void TestMqttSlowMessage::silentConnectionDropped_data()
{
    QTest::addColumn<bool>("midMessage");
    QTest::newRow("broker frozen") << false;
    // After the client's ping went out, whose answer waits behind the
    // message: the bytes that came show nothing once they stop.
    QTest::newRow("link stalled in a message") << true;
}

// A connection that hears nothing for keep-alive + 1 s is dropped by the
// watchdog, with its line; libmosquitto does not give up on it first.
void TestMqttSlowMessage::silentConnectionDropped()
{
    QFETCH(bool, midMessage);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    ThrottlingProxy link(broker.host(), broker.port(), Rate);
    QVERIFY(link.start());
    MqttClient client;
    setUp(client, link);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy received(&client, &MqttClient::received);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));

    qint64 silentSince = 0;
    if (!midMessage) {
        broker.freeze();
        // Its last bytes were the connection's acknowledgement.
        silentSince = log.at(log.find(Tag + "Connected to broker ")).ms;
    } else {
        QTRY_VERIFY(broker.log().contains((ClientId + " 0 " + Topic).toUtf8()));
        const qint64 sent = link.clientBytes();
        FakePeer sender(QStringLiteral("sender"));
        QVERIFY(sender.connectTo(broker));
        QVERIFY(sender.publish(Topic, slowMessage()));
        // The client sends nothing but its ping meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(link.clientBytes() > sent, 8000);
        QVERIFY(link.brokerBytes() > 0);
        link.stall();
        silentSince = log.now();
    }

    const int critical = log.waitFor(timedOutLine(link.port()), 12000);
    QVERIFY(critical >= 0);
    QCOMPARE(log.at(critical).type, QtCriticalMsg);
    const qint64 waited = log.at(critical).ms - silentSince;
    QVERIFY2(waited >= 5950 && waited <= 7000, qPrintable(QString::number(waited)));
    QVERIFY(!log.containsText(QStringLiteral("Transport invalid")));
    QCOMPARE(received.count(), 0);
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttSlowMessage)
#include "tst_mqtt_slow_message.moc"
