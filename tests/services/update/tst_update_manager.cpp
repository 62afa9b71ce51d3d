/*
 * Tests UpdateManager against a real broker, driving it only through messages published on the
 * update status and info topics. The broker starts once for the whole run, while each test
 * function gets a fresh service from init() that cleanup() stops again, so no version or status
 * carries over between tests. Each test publishes, waits on a signal spy or on the log, then reads
 * the manager's accessors.
 */
#include "runtime/MqttClient.h"
#include "services/UpdateManager.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

class TestUpdateManager : public QObject, private testsupport::ServiceTestBench<UpdateManager>
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beforeAnyStatus();
    void statusAndInfo();
    void malformedPayloads_data();
    void malformedPayloads();
};

void TestUpdateManager::initTestCase()
{
    QVERIFY(startBroker());
}

void TestUpdateManager::init()
{
    QVERIFY(startService());
}

void TestUpdateManager::cleanup()
{
    stopService();
}

// With no status message received yet, the manager reports CRITICAL and both versions stay empty.
void TestUpdateManager::beforeAnyStatus()
{
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("CRITICAL"));
    QVERIFY(m_manager->version().isEmpty());
    QVERIFY(m_manager->bundleVersion().isEmpty());
}

// The third status omits "updateman", and the status drops back to CRITICAL while the bundle
// version still follows the message.
void TestUpdateManager::statusAndInfo()
{
    QSignalSpy statuses(m_manager.get(), &UpdateManager::status);
    QSignalSpy infos(m_manager.get(), &UpdateManager::info);

    QVERIFY(m_service->publish("vorn/update/status", R"({"updateman":true,"version":"2026.11"})"));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("GOOD"));
    QCOMPARE(m_manager->bundleVersion(), QStringLiteral("2026.11"));
    QVERIFY(m_manager->version().isEmpty()); // only the info topic sets it

    QVERIFY(m_service->publish("vorn/update/info", R"({"version":"1.4.0"})"));
    QVERIFY(infos.wait(10000));
    QCOMPARE(m_manager->version(), QStringLiteral("1.4.0"));
    QCOMPARE(infos.at(0).at(0).toMap().value("version").toString(), QStringLiteral("1.4.0"));

    QVERIFY(m_service->publish("vorn/update/status", R"({"version":"2026.12"})"));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("CRITICAL"));
    QCOMPARE(m_manager->bundleVersion(), QStringLiteral("2026.12"));
}

// One row sends a payload that is not JSON on the status topic, the other an empty payload on the
// info topic; each must produce its own warning.
void TestUpdateManager::malformedPayloads_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("warning");
    QTest::newRow("status") << "vorn/update/status" << QByteArray("nope")
                            << "[Update] Received malformed data on update Status";
    QTest::newRow("info empty") << "vorn/update/info" << QByteArray()
                                << "[Update] Received malformed data on update Info";
}

void TestUpdateManager::malformedPayloads()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, warning);
    QSignalSpy infos(m_manager.get(), &UpdateManager::info);
    // Seeds a good version first, so that a malformed message which cleared or replaced it would
    // show up in the comparison below.
    QVERIFY(m_service->publish("vorn/update/info", R"({"version":"kept"})"));
    QVERIFY(infos.wait(10000));

    QVERIFY(m_service->publish(topic, payload));
    QVERIFY(m_log->waitFor(warning, 10000) >= 0);
    QCOMPARE(m_manager->version(), QStringLiteral("kept"));
    // A count still at one proves the malformed message emitted no second info signal.
    QCOMPARE(infos.count(), 1);
}

QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_update_manager.moc"
