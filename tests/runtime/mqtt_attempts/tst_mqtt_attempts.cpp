#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ScriptedTcpServer.h"

#include <QSignalSpy>
#include <QtTest>

using manager::MqttClient;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;
using testsupport::ScriptedTcpServer;

namespace {
const QString Tag = QStringLiteral("[MqttClient] ");
}

class TestMqttAttempts : public QObject
{
    Q_OBJECT
private slots:
    void hangingAttemptsForceClosed();
    void raisedKeepAliveFollowed();
};

void TestMqttAttempts::hangingAttemptsForceClosed()
{
    ScriptedTcpServer silent; // accepts, never answers a CONNECT
    QVERIFY(silent.start());
    MqttClient client;
    client.setPort(silent.serverPort());
    QSignalSpy errors(&client, &MqttClient::error);
    MqttTestLog log;
    client.connect();

    // Two attempts: each is force-closed 3000 ms after it began, and the
    // next begins 3000 ms after that.
    const int second = log.waitFor(Tag + "Connecting...", 8000, 1);
    QVERIFY(second > 0);
    const int close = log.find(Tag + "Force closing timed-out connection");
    QVERIFY(close > 0 && close < second);
    QCOMPARE(log.at(close).type, QtWarningMsg);
    const qint64 hung = log.at(close).ms - log.at(0).ms;
    QVERIFY2(hung >= 2950 && hung <= 3500, qPrintable(QString::number(hung)));
    // The close ended the attempt as a transport failure.
    const int failure = log.find(Tag + "Transport invalid: ", close);
    QVERIFY(failure > close && failure < second);
    QCOMPARE(log.find(Tag + "Disconnected from broker 127.0.0.1", close), failure - 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Mqtt client error."));
    QTRY_COMPARE(silent.acceptedCount(), 2);
    const int secondClose = log.waitFor(Tag + "Transport invalid: ", 4000, second);
    QVERIFY(secondClose > second);
    const qint64 hungAgain = log.at(secondClose).ms - log.at(second).ms;
    QVERIFY2(hungAgain >= 2950 && hungAgain <= 3500, qPrintable(QString::number(hungAgain)));
}

// A keep-alive raised after the first connect is followed by the watchdog:
// the connection lives past the old interval.
void TestMqttAttempts::raisedKeepAliveFollowed()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setPort(broker.port());
    client.setKeepAlive(5);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));
    QVERIFY(log.find(Tag + "Starting keep alive ping timer : 6000 msec(s)") >= 0);

    client.setKeepAlive(20);
    client.disconnect();
    const int mark = log.size();
    QVERIFY(connected.wait(6000));
    QVERIFY(log.find(Tag + "Starting keep alive ping timer : 21000 msec(s)", mark) >= 0);
    QCOMPARE(log.find(Tag + "Initializing keep alive ping timer", mark), -1);
    // With the first interval the watchdog would drop it after 6 s.
    QTest::qWait(7000);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(log.find(Tag + "ERROR: Keep-alive ping timed-out"), -1);
}

QTEST_GUILESS_MAIN(TestMqttAttempts)
#include "tst_mqtt_attempts.moc"
