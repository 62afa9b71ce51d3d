#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/NetworkModes.h"
#include "support/MqttTestLog.h"

#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using manager::MqttClient;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {
const QString Tag = QStringLiteral("[MqttClient] ");
}

class TestMqttWatchdog : public QObject
{
    Q_OBJECT
private slots:
    void unansweredPingDropsConnection();
    void freezeHoldsAgainstGroupContinue();
};

// Keep-alive 5 s (the least libmosquitto takes): the broker is frozen right
// after it answered a ping; the watchdog gives the next answer 6 s, well
// before libmosquitto would give up on its own (one more keep-alive after
// its unanswered ping), and a new attempt follows.
void TestMqttWatchdog::unansweredPingDropsConnection()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(broker.port());
    client.setKeepAlive(5);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    MqttTestLog log;
    client.connect();
    QVERIFY(connected.wait(5000));

    const QString answer = Tag + "Ping response received from broker : 127.0.0.1:"
        + QString::number(broker.port());
    const int answered = log.waitFor(answer, 8000);
    QVERIFY(answered >= 0);
    broker.freeze();
    QVERIFY(log.now() - log.at(answered).ms < 100);

    const QString timedOut = Tag + "ERROR: Keep-alive ping timed-out. Disconnecting from broker : "
        + "127.0.0.1:" + QString::number(broker.port());
    const int critical = log.waitFor(timedOut, 9000, answered);
    QVERIFY(critical > answered);
    QCOMPARE(log.at(critical).type, QtCriticalMsg);
    const qint64 waited = log.at(critical).ms - log.at(answered).ms;
    QVERIFY2(waited >= 5950 && waited <= 6600, qPrintable(QString::number(waited)));
    QVERIFY(log.find(Tag + "Disconnected from broker 127.0.0.1", critical) > critical);
    QCOMPARE(disconnected.count(), 1);

    // A new attempt 3000 ms later; once the broker is thawed it is answered.
    const int attempt = log.waitFor(Tag + "Connecting...", 4000, critical);
    QVERIFY(attempt > critical);
    const qint64 pause = log.at(attempt).ms - log.at(critical).ms;
    QVERIFY2(pause >= 2950 && pause <= 3500, qPrintable(QString::number(pause)));
    broker.thaw();
    QVERIFY(connected.wait(4000));
}

// When a test runs in a process group the kernel deems orphaned (started in
// the background by a shell that has gone), every process of that group gets
// a SIGCONT whenever one of them ends. The broker is in a group and session
// of its own, so that signal never reaches it and a frozen broker stays
// frozen all the same. (Sending it here would reach the test runner and
// every other test of its group.)
void TestMqttWatchdog::freezeHoldsAgainstGroupContinue()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    QVERIFY(broker.pid() > 0);
    QVERIFY(::getpgid(pid_t(broker.pid())) != ::getpgrp());
    QVERIFY(::getsid(pid_t(broker.pid())) != ::getsid(0));
    broker.freeze();

    QMqttClient probe;
    probe.setHostname(QStringLiteral("127.0.0.1"));
    probe.setPort(broker.port());
    QSignalSpy connected(&probe, &QMqttClient::connected);
    probe.connectToHost();
    QVERIFY(!connected.wait(1500)); // the connection is queued, never answered
    broker.thaw();
    QVERIFY(connected.wait(5000));
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttWatchdog)
#include "tst_mqtt_watchdog.moc"
