#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QSignalSpy>
#include <QtTest>

using manager::MqttClient;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

const QString Tag = QStringLiteral("[MqttClient] ");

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
};

void TestMqttReconnect::brokerRestart()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setPort(broker.port());
    client.setClientId(QStringLiteral("restarts"));
    client.subscribe("restart/a");
    client.subscribe("restart/b", 1);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy received(&client, &MqttClient::received);
    client.connect();
    QVERIFY(connected.wait(5000));

    MqttTestLog log;
    int connectedAt = -1;
    QObject::connect(&client, &MqttClient::connected, &client, [&] { connectedAt = log.size(); });
    QVERIFY(broker.restart());
    const int lost = log.waitFor(Tag + "Disconnected from broker 127.0.0.1", 5000);
    QVERIFY(lost >= 0);
    QCOMPARE(disconnected.count(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(connectedAt >= 0, 8000);
    const int attempt = log.find(Tag + "Connecting...", lost);
    QVERIFY(attempt > lost);
    const qint64 delay = log.at(attempt).ms - log.at(lost).ms;
    QVERIFY2(delay >= 2950 && delay <= 3600, qPrintable(QString::number(delay)));
    // Remembered subscriptions again, in order, before connected().
    QCOMPARE(log.texts(Tag + "Subscribing to ", attempt, connectedAt),
             QStringList({Tag + "Subscribing to 'restart/a' with QoS = 0",
                          Tag + "Subscribing to 'restart/b' with QoS = 1"}));
    QCOMPARE(connected.count(), 2);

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
    QVERIFY(client.publish("unheard", "restart/typed", 1));
    QTest::qWait(200);
    QCOMPARE(sink.messages.size(), 1);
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
    client.setPort(first.port());
    client.setClientId(QStringLiteral("moves"));
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    QVERIFY(connected.wait(5000));

    client.setPort(second.port());
    client.setKeepAlive(30);
    QElapsedTimer clock;
    clock.start();
    client.disconnect();
    QVERIFY(connected.wait(6000));
    QVERIFY(clock.elapsed() >= 2950);
    QVERIFY(second.log().contains("as moves (p2, c1, k30)"));
    QVERIFY(first.log().contains("Client moves disconnected."));
}


QTEST_GUILESS_MAIN(TestMqttReconnect)
#include "tst_mqtt_reconnect.moc"
