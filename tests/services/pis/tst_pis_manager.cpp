/*
 * Tests the PIS manager client against a real broker that is started once for the whole case, with
 * a fake peer publishing on the vorn/pisman topics. The bench gives each test a fresh service and
 * manager in init and stops them in cleanup, so the online state, health and announced
 * configuration start over for each test. The peer subscribes to config/#, so the tests can count
 * the get and set requests the manager sends. Status, info and config documents flow the other
 * way, and the tests read the results from the manager's signals, its serviceStatus text and the
 * log.
 */
#include "runtime/MqttClient.h"
#include "services/PISManager.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

// m_service, m_manager, m_client, m_broker and m_log are not declared here; they come from the
// privately inherited bench.
class TestPISManager : public QObject, private testsupport::ServiceTestBench<PISManager>
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configJson_data();
    void configJson();
    void configText();
    void onlineEdgeRequestsConfig();
    void health_data();
    void health();
    void configAnnouncedOnce();
    void setConfigPayload();
    void infoRead();
    void resubscribedAfterReconnectDeliveringOnce();

private:
    bool publishStatus(const QByteArray& payload);
};

void TestPISManager::initTestCase()
{
    // The broker lives for the whole case; resubscribedAfterReconnectDeliveringOnce restarts it
    // rather than starting a new one.
    QVERIFY(startBroker());
}

void TestPISManager::init()
{
    QVERIFY(startService(QStringLiteral("vorn/pisman")));
    // Lets waitFor, count and last see the manager's config/get and config/set requests.
    QVERIFY(m_service->subscribe(QStringLiteral("vorn/pisman/config/#")));
    // The typed subscriptions are made on connected(); give the broker time
    // to acknowledge them.
    QTest::qWait(300);
}

void TestPISManager::cleanup()
{
    stopService();
}

// Rows show that a missing member, a text such as "15", a fraction such as 2.5, or a number beyond
// 32 bits (1e70, -3e9) each reads as 0, and that a missing ftpServer reads as an empty text.
void TestPISManager::configJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("poll");
    QTest::addColumn<int>("timeout");
    QTest::newRow("whole")
        << QByteArray(R"({"ftpServer":"ftp.local","pollIntervalMin":15,"timeoutMsec":3000})")
        << "ftp.local" << 15 << 3000;
    QTest::newRow("missing numbers") << QByteArray(R"({"ftpServer":"x"})") << "x" << 0 << 0;
    QTest::newRow("text number") << QByteArray(R"({"pollIntervalMin":"15","timeoutMsec":2.5})")
                                 << "" << 0 << 0;
    QTest::newRow("empty") << QByteArray("{}") << "" << 0 << 0;
    QTest::newRow("beyond 32 bits") << QByteArray(R"({"pollIntervalMin":1e70,"timeoutMsec":-3e9})")
                                    << "" << 0 << 0;
}

void TestPISManager::configJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, server);
    QFETCH(int, poll);
    QFETCH(int, timeout);
    const auto config = PISManager::Config::fromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(config.ftpServer, server);
    QCOMPARE(config.pollIntervalMin, poll);
    QCOMPARE(config.timeoutMsec, timeout);
    // Round trip: whatever fromJson produced must come back equal through toJson, so every field
    // toJson writes is read again.
    QVERIFY(PISManager::Config::fromJson(config.toJson()) == config);
}

void TestPISManager::configText()
{
    PISManager::Config config;
    config.ftpServer = QStringLiteral("ftp.local");
    config.pollIntervalMin = 15;
    config.timeoutMsec = 3000;
    QCOMPARE(config.toString(), QStringLiteral("--- PIS MEDIA CONFIG -------------\n"
                                               "FTP Server    : ftp.local\n"
                                               "Poll interval : 15 min(s)\n"
                                               "Timeout       : 3000 msec(s)\n"
                                               "----------------------------------"));
}

// Publishes as the peer on the status topic; false means the publish itself failed.
bool TestPISManager::publishStatus(const QByteArray& payload)
{
    return m_service->publish(QStringLiteral("vorn/pisman/status"), payload);
}

// The first up status is an edge: onlineChanged(true) is emitted, one config/get with an empty
// payload is sent, and the request is logged once.
void TestPISManager::onlineEdgeRequestsConfig()
{
    QSignalSpy online(m_manager.get(), &PISManager::onlineChanged);
    QVERIFY(publishStatus(R"({"service":true,"device":{"active":true}})"));
    QVERIFY(online.wait(10000));
    QCOMPARE(online.at(0).at(0).toBool(), true);
    QVERIFY(m_service->waitFor(QStringLiteral("vorn/pisman/config/get"), 1, 10000));
    QVERIFY(m_service->last(QStringLiteral("vorn/pisman/config/get")).payload.isEmpty());
    QCOMPARE(m_log->texts("[PISManager] Requesting PIS configuration").size(), 1);

    // The same status again: no request, no signal.
    QVERIFY(publishStatus(R"({"service":true,"device":{"active":true}})"));
    // No signal is expected here, so the test can only wait a fixed time and then check the
    // counts.
    QTest::qWait(500);
    QCOMPARE(online.count(), 1);
    QCOMPARE(m_service->count(QStringLiteral("vorn/pisman/config/get")), 1);

    // Down: signal, no request. A malformed status reads as down too.
    QVERIFY(publishStatus("{broken"));
    QVERIFY(online.wait(10000));
    QCOMPARE(online.at(1).at(0).toBool(), false);
    // The pause gives a stray config/get time to arrive before the count is checked.
    QTest::qWait(300);
    QCOMPARE(m_service->count(QStringLiteral("vorn/pisman/config/get")), 1);
}

// Rows show that service true with device.active true gives GOOD, while an inactive or missing
// device gives WARNING.
void TestPISManager::health_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("health");
    QTest::newRow("up, active") << QByteArray(R"({"service":true,"device":{"active":true}})")
                                << "GOOD";
    QTest::newRow("up, inactive") << QByteArray(R"({"service":true,"device":{"active":false}})")
                                  << "WARNING";
    QTest::newRow("up, no device") << QByteArray(R"({"service":true})") << "WARNING";
}

void TestPISManager::health()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, health);
    // With no status yet, the health text is CRITICAL.
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("CRITICAL"));
    QSignalSpy online(m_manager.get(), &PISManager::onlineChanged);
    QVERIFY(publishStatus(status));
    // Each row is a down-to-up edge on a fresh manager, so onlineChanged marks that the status has
    // been handled.
    QVERIFY(online.wait(10000));
    QCOMPARE(m_manager->serviceStatus(), health);
}

// The configuration sits under "update-media"; publishing the same document twice must announce it
// only once.
void TestPISManager::configAnnouncedOnce()
{
    QSignalSpy changed(m_manager.get(), &PISManager::configChanged);
    const QByteArray config =
        R"({"update-media":{"ftpServer":"ftp.local","pollIntervalMin":10,"timeoutMsec":500}})";
    QVERIFY(m_service->publish(QStringLiteral("vorn/pisman/config"), config));
    QVERIFY(changed.wait(10000));
    QVERIFY(m_service->publish(QStringLiteral("vorn/pisman/config"), config));
    // A false result from the 700 ms wait means no second configChanged was emitted.
    QVERIFY(!changed.wait(700));
    QCOMPARE(changed.count(), 1);
    const auto got = changed.at(0).at(0).value<PISManager::Config>();
    QCOMPARE(got.ftpServer, QStringLiteral("ftp.local"));
    QCOMPARE(got.pollIntervalMin, 10);

    // A text poll interval announces 0.
    QVERIFY(m_service->publish(QStringLiteral("vorn/pisman/config"),
                               R"({"update-media":{"ftpServer":"ftp.local","pollIntervalMin":"10","timeoutMsec":500}})"));
    // The text "10" reads as 0, which differs from the announced 10, so this third document is
    // announced.
    QVERIFY(changed.wait(10000));
    QCOMPARE(changed.at(1).at(0).value<PISManager::Config>().pollIntervalMin, 0);
}

// The expected payload shows that a default Config holds an empty server and -1 for both numbers,
// wrapped in "update-media".
void TestPISManager::setConfigPayload()
{
    m_manager->setConfig(PISManager::Config());
    QVERIFY(m_service->waitFor(QStringLiteral("vorn/pisman/config/set"), 1, 10000));
    QCOMPARE(m_service->last(QStringLiteral("vorn/pisman/config/set")).payload,
             QByteArray(R"({"update-media":{"ftpServer":"","pollIntervalMin":-1,"timeoutMsec":-1}})"));
}

// version is read from service.version and model from device.model.
void TestPISManager::infoRead()
{
    QSignalSpy online(m_manager.get(), &PISManager::onlineChanged);
    QVERIFY(m_service->publish(QStringLiteral("vorn/pisman/info"),
                               R"({"service":{"version":"4.2"},"device":{"model":"LED-40"}})"));
    // Messages of one connection are handled in order: a following status
    // marks the info as handled.
    QVERIFY(publishStatus(R"({"service":true})"));
    // The up status is an edge from the initial down state, so its signal confirms that the info
    // before it was handled.
    QVERIFY(online.wait(10000));
    QCOMPARE(m_manager->info().version, QStringLiteral("4.2"));
    QCOMPARE(m_manager->info().model, QStringLiteral("LED-40"));
}

// The broker restart drops both connections. The test waits for the client to reconnect,
// reconnects the peer, and then checks that each message reaches the manager's slots once and not
// once per subscription.
void TestPISManager::resubscribedAfterReconnectDeliveringOnce()
{
    QSignalSpy connected(m_client.get(), &manager::MqttClient::connected);
    QVERIFY(m_broker.restart());
    QVERIFY(connected.wait(15000));
    // The peer's connection was dropped too, so it must connect again on its own.
    QVERIFY(m_service->connectTo(m_broker));
    // Gives the manager time to subscribe again after connected.
    QTest::qWait(500);

    QSignalSpy online(m_manager.get(), &PISManager::onlineChanged);
    QSignalSpy changed(m_manager.get(), &PISManager::configChanged);
    QVERIFY(publishStatus(R"({"service":true})"));
    QVERIFY(online.wait(10000));
    QVERIFY(m_service->publish(QStringLiteral("vorn/pisman/config"),
                               R"({"update-media":{"ftpServer":"a","pollIntervalMin":1,"timeoutMsec":1}})"));
    QVERIFY(changed.wait(10000));
    QVERIFY(publishStatus(R"({"service":false})"));
    QVERIFY(online.wait(10000));
    QTest::qWait(500);
    // Each message reached its slot once: true then false, one configuration.
    QCOMPARE(online.count(), 2);
    QCOMPARE(changed.count(), 1);
    // Only the single false-to-true edge sends config/get.
    QCOMPARE(m_service->count(QStringLiteral("vorn/pisman/config/get")), 1);
}

QTEST_GUILESS_MAIN(TestPISManager)
#include "tst_pis_manager.moc"
