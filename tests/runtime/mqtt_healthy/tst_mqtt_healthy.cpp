#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using manager::MqttClient;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {
const QString Tag = QStringLiteral("[MqttClient] ");
}

class TestMqttHealthy : public QObject
{
    Q_OBJECT
private slots:
    void neverDropped_data();
    void neverDropped();
};

// Built twice, so that the two cases run side by side.
void TestMqttHealthy::neverDropped_data()
{
    QTest::addColumn<int>("publishEveryMs"); // 0: no traffic
#ifdef MQTT_HEALTHY_BUSY
    // Packets both ways within every keep-alive: libmosquitto sends no ping
    // at all then, and the connection must live on all the same.
    QTest::newRow("busy both ways") << 100;
#else
    QTest::newRow("idle") << 0;
#endif
}

void TestMqttHealthy::neverDropped()
{
    QFETCH(int, publishEveryMs);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setPort(broker.port());
    client.setKeepAlive(5);
    client.subscribe("healthy/echo");
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy received(&client, &MqttClient::received);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));

    QTimer traffic;
    QObject::connect(&traffic, &QTimer::timeout, &client,
                     [&client] { client.publish("tick", "healthy/echo"); });
    if (publishEveryMs > 0)
        traffic.start(publishEveryMs);

    QTest::qWait(13000); // two watchdog intervals and more
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(log.find(Tag + "ERROR: Keep-alive ping timed-out"), -1);
    QVERIFY(log.texts(Tag + "Ping response received from broker : ").size() >= 2);
    if (publishEveryMs > 0)
        QVERIFY(received.count() > 100);
}

QTEST_GUILESS_MAIN(TestMqttHealthy)
#include "tst_mqtt_healthy.moc"
