#include "runtime/MqttClient.h"
#include "services/UpdateManager.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

class TestUpdateManager : public QObject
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

private:
    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<UpdateManager> m_update;
    std::unique_ptr<FakePeer> m_service;
    std::unique_ptr<testsupport::MqttTestLog> m_log;
};

void TestUpdateManager::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    QVERIFY(m_broker.start());
}

void TestUpdateManager::init()
{
    m_log.reset(new testsupport::MqttTestLog);
    m_client.reset(new manager::MqttClient);
    m_update.reset(new UpdateManager(m_client.get()));
    QVERIFY(testsupport::connectClient(*m_client, m_broker));
    m_service.reset(new FakePeer);
    QVERIFY(m_service->connectTo(m_broker));
}

void TestUpdateManager::cleanup()
{
    m_service.reset();
    m_update.reset();
    m_client.reset();
    m_log.reset();
}

void TestUpdateManager::beforeAnyStatus()
{
    QCOMPARE(m_update->serviceStatus(), QStringLiteral("CRITICAL"));
    QVERIFY(m_update->version().isEmpty());
    QVERIFY(m_update->bundleVersion().isEmpty());
}

void TestUpdateManager::statusAndInfo()
{
    QSignalSpy statuses(m_update.get(), &UpdateManager::status);
    QSignalSpy infos(m_update.get(), &UpdateManager::info);

    QVERIFY(m_service->publish("vorn/update/status", R"({"updateman":true,"version":"2026.11"})"));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_update->serviceStatus(), QStringLiteral("GOOD"));
    QCOMPARE(m_update->bundleVersion(), QStringLiteral("2026.11"));
    QVERIFY(m_update->version().isEmpty()); // only the info topic sets it

    QVERIFY(m_service->publish("vorn/update/info", R"({"version":"1.4.0"})"));
    QVERIFY(infos.wait(10000));
    QCOMPARE(m_update->version(), QStringLiteral("1.4.0"));
    QCOMPARE(infos.at(0).at(0).toMap().value("version").toString(), QStringLiteral("1.4.0"));

    QVERIFY(m_service->publish("vorn/update/status", R"({"version":"2026.12"})"));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_update->serviceStatus(), QStringLiteral("CRITICAL"));
    QCOMPARE(m_update->bundleVersion(), QStringLiteral("2026.12"));
}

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
    QSignalSpy infos(m_update.get(), &UpdateManager::info);
    QVERIFY(m_service->publish("vorn/update/info", R"({"version":"kept"})"));
    QVERIFY(infos.wait(10000));

    QVERIFY(m_service->publish(topic, payload));
    QVERIFY(m_log->waitFor(warning, 10000) >= 0);
    QCOMPARE(m_update->version(), QStringLiteral("kept"));
    QCOMPARE(infos.count(), 1);
}

QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_update_manager.moc"
