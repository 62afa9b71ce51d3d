#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>

using manager::MqttClient;
using testsupport::MosquittoBroker;

class TestMqttThread : public QObject
{
    Q_OBJECT
private slots:
    void movedAfterConnect();
};

// A connected bus object moved to another thread takes its connection, its
// timers and its inner client along: the connection lives on there while the
// thread that made it is busy with something else.
void TestMqttThread::movedAfterConnect()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    auto* client = new MqttClient;
    client->setPort(broker.port());
    client->setClientId(QStringLiteral("moved"));
    client->setKeepAlive(5);
    QSignalSpy connected(client, &MqttClient::connected);
    client->connect();
    QVERIFY(connected.wait(5000));

    std::atomic<int> losses{0};
    std::atomic<int> reconnects{0};
    QObject::connect(client, &MqttClient::disconnected, client, [&losses] { ++losses; },
                     Qt::DirectConnection);
    QObject::connect(client, &MqttClient::connected, client, [&reconnects] { ++reconnects; },
                     Qt::DirectConnection);
    QThread worker;
    client->moveToThread(&worker);
    worker.start();

    // This thread runs no event loop now: only the worker can keep the
    // connection alive (keep-alive 5 s: the broker gives up after 7.5 s).
    QThread::msleep(13000);
    QTest::qWait(1000); // anything left behind in this thread runs now

    QCOMPARE(losses.load(), 0);
    QCOMPARE(reconnects.load(), 0);
    QVERIFY(!broker.log().contains("exceeded timeout"));

    QMetaObject::invokeMethod(client, [client] { delete client; }, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(5000));
}

QTEST_GUILESS_MAIN(TestMqttThread)
#include "tst_mqtt_thread.moc"
