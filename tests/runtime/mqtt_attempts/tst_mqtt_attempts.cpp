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
    void oneReconnectChain();
    void failedAttemptsNotForceClosed();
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
    // The attempt's error first, then the end of the attempt.
    const int lost = log.find(Tag + "Disconnected from broker 127.0.0.1", close);
    QVERIFY(lost > failure && lost < second);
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

// A connect() while a retry is pending does not start a second chain of
// attempts: after it, attempts follow each other one retry interval apart.
void TestMqttAttempts::oneReconnectChain()
{
    MqttClient client;
    client.setPort(MosquittoBroker::freePort()); // refused at once, every time
    MqttTestLog log;
    client.connect();
    QTest::qWait(1000);
    client.connect();
    QTest::qWait(9500);

    QList<qint64> starts;
    for (const MqttTestLog::Entry& entry : log.entries()) {
        if (entry.text == Tag + "Connecting...")
            starts << entry.ms;
    }
    // 0 and 1000 ms, then one attempt every 3000 ms: 4000, 7000, 10000.
    QVERIFY2(starts.size() >= 4 && starts.size() <= 5, qPrintable(QString::number(starts.size())));
    for (int i = 2; i < starts.size(); ++i) {
        const qint64 gap = starts.at(i) - starts.at(i - 1);
        QVERIFY2(gap >= 2900, qPrintable(QString::number(gap)));
    }
}

// Attempts that fail on their own (a refused connection) are not "force
// closed" later: the line stands for an attempt that really hung.
void TestMqttAttempts::failedAttemptsNotForceClosed()
{
    MqttClient client;
    client.setPort(MosquittoBroker::freePort());
    MqttTestLog log;
    client.connect();
    QTRY_VERIFY_WITH_TIMEOUT(log.texts(Tag + "Connecting...").size() >= 3, 10000);
    QTest::qWait(500);
    QCOMPARE(log.texts(Tag + "Force closing timed-out connection").size(), 0);
    QVERIFY(log.texts(Tag + "Transport invalid: ").size() >= 3);
}

QTEST_GUILESS_MAIN(TestMqttAttempts)
#include "tst_mqtt_attempts.moc"
