/*
 * Exercises MqttClient's recovery against local mosquitto brokers. It covers the automatic retry
 * roughly 3 s after a lost connection, remembered subscriptions sent again before connected(), and
 * typed subscriptions that last one connection. It also covers settings changed before a
 * disconnect taking effect on the next connection, unacknowledged QoS 1 and 2 messages sent again,
 * and a connect() issued from a disconnected() slot. Each test owns its brokers and clients, waits
 * on connected with a QSignalSpy, and reads message order and millisecond timing from an
 * MqttTestLog created where counting should begin.
 */
#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/NetworkModes.h"
#include "support/MqttTestLog.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

using manager::MqttClient;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

const QString Tag = QStringLiteral("[MqttClient] ");

// Receiver for the typed subscribe overload; keeps each message so its payload can be checked.
class MessageSink : public QObject
{
    Q_OBJECT
public:
    QList<QMqttMessage> messages;
public slots:
    void onMessage(QMqttMessage message) { messages.append(message); }
};

} // namespace

class TestMqttReconnect : public QObject
{
    Q_OBJECT
private slots:
    void brokerRestart();
    void newBrokerAfterDisconnect();
    void acceptedMessagesSurviveReconnect_data();
    void acceptedMessagesSurviveReconnect();
    void connectFromDisconnectedSlot();
};

void TestMqttReconnect::brokerRestart()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(broker.port());
    client.setClientId(QStringLiteral("restarts"));
    client.subscribe("restart/a");
    client.subscribe("restart/b", 1);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy received(&client, &MqttClient::received);
    client.connect();
    QVERIFY(connected.wait(5000));

    // Started after the first connection, so log indices and times cover only the restart.
    MqttTestLog log;
    int connectedAt = -1;
    // Records how many lines were logged at reconnection, which bounds the search for Subscribing
    // lines below.
    QObject::connect(&client, &MqttClient::connected, &client, [&] { connectedAt = log.size(); });
    QVERIFY(broker.restart());
    const int lost = log.waitFor(Tag + "Disconnected from broker 127.0.0.1", 5000);
    QVERIFY(lost >= 0);
    QCOMPARE(disconnected.count(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(connectedAt >= 0, 8000);
    const int attempt = log.find(Tag + "Connecting...", lost);
    QVERIFY(attempt > lost);
    const qint64 delay = log.at(attempt).ms - log.at(lost).ms;
    // The retry must start about 3000 ms after the loss: with the loss logged at 10000 ms and
    // Connecting... at 13020 ms, the delay is 3020, inside 2950 to 3600.
    QVERIFY2(delay >= 2950 && delay <= 3600, qPrintable(QString::number(delay)));
    // Remembered subscriptions again, in order, before connected().
    QCOMPARE(log.texts(Tag + "Subscribing to ", attempt, connectedAt),
             QStringList({Tag + "Subscribing to 'restart/a' with QoS = 0",
                          Tag + "Subscribing to 'restart/b' with QoS = 1"}));
    // The first connection plus the automatic reconnect.
    QCOMPARE(connected.count(), 2);

    // restart/b came back with QoS 1, so this QoS 1 publish reaches the client's own subscription;
    // the first signal argument is the payload.
    QVERIFY(client.publish("after", "restart/b", 1));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("after"));

    // A typed subscription lasts one connection: it comes back only when its
    // owner makes it again.
    MessageSink sink;
    client.subscribe(QStringLiteral("restart/typed"), &sink, &MessageSink::onMessage, 1);
    QVERIFY(client.publish("first", "restart/typed", 1));
    QTRY_COMPARE(sink.messages.size(), 1);
    QVERIFY(broker.restart());
    QVERIFY(connected.wait(8000));
    // The typed subscription was not restored, so this message reaches no one and the sink stays
    // at one.
    QVERIFY(client.publish("unheard", "restart/typed", 1));
    QTest::qWait(200);
    QCOMPARE(sink.messages.size(), 1);
    // Subscribing again after the reconnect is what brings it back.
    client.subscribe(QStringLiteral("restart/typed"), &sink, &MessageSink::onMessage, 1);
    QVERIFY(client.publish("second", "restart/typed", 1));
    QTRY_COMPARE(sink.messages.size(), 2);
    QCOMPARE(sink.messages.at(1).payload(), QByteArray("second"));
}

void TestMqttReconnect::newBrokerAfterDisconnect()
{
    MosquittoBroker first;
    MosquittoBroker second;
    QVERIFY(first.start());
    QVERIFY(second.start());
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(first.port());
    client.setClientId(QStringLiteral("moves"));
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    QVERIFY(connected.wait(5000));

    // Both settings change while connected and take effect only on the connection that follows.
    client.setPort(second.port());
    client.setKeepAlive(30);
    QElapsedTimer clock;
    clock.start();
    // disconnect() leads to a reconnect after the retry delay, hence the 2950 ms lower bound and
    // the 6 s wait.
    client.disconnect();
    QVERIFY(connected.wait(6000));
    QVERIFY(clock.elapsed() >= 2950);
    // The second broker logs the keep-alive of 30 set before the disconnect.
    QVERIFY(second.log().contains("as moves (p2, c1, k30)"));
    QVERIFY(first.log().contains("Client moves disconnected."));
}

// Messages publish() accepted with QoS 1 or 2 are sent again on the next
// connection when the broker never acknowledged them: here it is frozen
// while they are published, the watchdog replaces the connection, and a
// listener that stayed connected throughout receives every one.
void TestMqttReconnect::acceptedMessagesSurviveReconnect_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 1") << 1;
    QTest::newRow("QoS 2") << 2;
}

void TestMqttReconnect::acceptedMessagesSurviveReconnect()
{
    QFETCH(int, qos);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient listener;
    listener.setOwnNetworkThread(testsupport::ownNetworkThread);
    listener.setPort(broker.port());
    listener.setClientId(QStringLiteral("listener"));
    // QoS 2 on the listener keeps delivery at the sender's QoS, since MQTT delivers at the lower
    // of the two.
    listener.subscribe("kept/#", 2);
    QSignalSpy listenerUp(&listener, &MqttClient::connected);
    QSignalSpy listenerDown(&listener, &MqttClient::disconnected);
    listener.connect();
    QVERIFY(listenerUp.wait(5000));
    QTRY_VERIFY(broker.log().contains("listener 2 kept/#"));
    QSet<QByteArray> heard;
    // A set, since QoS 1 may deliver a resent message twice; only distinct payloads count.
    QObject::connect(&listener, &MqttClient::received, &listener,
                     [&heard](const QByteArray& data, const QByteArray&) { heard.insert(data); });

    MqttClient sender;
    sender.setOwnNetworkThread(testsupport::ownNetworkThread);
    sender.setPort(broker.port());
    sender.setClientId(QStringLiteral("sender"));
    // A short keep-alive lets the watchdog give up on the frozen broker within the 12 s wait.
    sender.setKeepAlive(5);
    QSignalSpy senderUp(&sender, &MqttClient::connected);
    QSignalSpy senderDown(&sender, &MqttClient::disconnected);
    sender.connect();
    QVERIFY(senderUp.wait(5000));

    // Frozen before publishing, so none of the 200 messages is acknowledged.
    broker.freeze();
    const int count = 200;
    for (int i = 0; i < count; ++i)
        QVERIFY(sender.publish("m" + QByteArray::number(i), "kept/x", uchar(qos)));
    QVERIFY(senderDown.wait(12000)); // the watchdog gave up on the frozen broker
    broker.thaw();
    QVERIFY(senderUp.wait(8000));
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), count, 10000);
    // The listener kept its connection, so every message reached it through the sender's resend.
    QCOMPARE(listenerDown.count(), 0);
    for (int i = 0; i < count; ++i)
        QVERIFY(heard.contains("m" + QByteArray::number(i)));

    // Acknowledged now: the next connection sends nothing again.
    const int before = heard.size();
    // Lets the broker's acknowledgements reach the sender before its connection is replaced.
    QTest::qWait(300);
    sender.disconnect();
    QVERIFY(senderUp.wait(8000));
    QTest::qWait(500);
    QCOMPARE(heard.size(), before);
}

// An owner that connects again from its disconnected() slot gets that
// attempt: the error of the connection that ended does not end it.
void TestMqttReconnect::connectFromDisconnectedSlot()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(broker.port());
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy errors(&client, &MqttClient::error);
    client.connect();
    QVERIFY(connected.wait(5000));

    // Guards the slot so that it connects only on the first disconnect.
    bool reconnected = false;
    QObject::connect(&client, &MqttClient::disconnected, &client, [&] {
        if (!reconnected) {
            reconnected = true;
            client.connect();
        }
    });
    MqttTestLog log;
    QVERIFY(broker.restart()); // the connection breaks; the broker is back at once
    // 2500 ms is below the 3000 ms retry, so this connection can only come from the slot's
    // connect().
    QVERIFY(connected.wait(2500)); // well before the 3000 ms retry
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(errors.count(), 1);
    // Since logging began, only one attempt was made: the slot's, with no retry from the timer.
    QCOMPARE(log.texts(Tag + "Connecting...").size(), 1);
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttReconnect)
#include "tst_mqtt_reconnect.moc"
