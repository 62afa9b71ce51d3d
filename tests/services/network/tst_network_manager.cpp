#include "runtime/MqttClient.h"
#include "services/NetworkManager.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

class TestNetworkManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void health_data();
    void health();
    void statusInfoAndModem();
    void malformedPayloads_data();
    void malformedPayloads();
    void otherTopicIgnored();

private:
    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<NetworkManager> m_network;
    std::unique_ptr<FakePeer> m_service;
    std::unique_ptr<testsupport::MqttTestLog> m_log;
};

void TestNetworkManager::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    QVERIFY(m_broker.start());
}

void TestNetworkManager::init()
{
    m_log.reset(new testsupport::MqttTestLog);
    m_client.reset(new manager::MqttClient);
    m_network.reset(new NetworkManager(m_client.get()));
    QVERIFY(testsupport::connectClient(*m_client, m_broker));
    m_service.reset(new FakePeer);
    QVERIFY(m_service->connectTo(m_broker));
}

void TestNetworkManager::cleanup()
{
    m_service.reset();
    m_network.reset();
    m_client.reset();
    m_log.reset();
}

void TestNetworkManager::health_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("health");
    QTest::newRow("up, state 4") << QByteArray(R"({"service":true,"state":4})") << "GOOD";
    QTest::newRow("up, state 3") << QByteArray(R"({"service":true,"state":3})") << "WARNING";
    QTest::newRow("down, state 9") << QByteArray(R"({"service":false,"state":9})") << "CRITICAL";
    QTest::newRow("keys missing") << QByteArray("{}") << "CRITICAL";
}

void TestNetworkManager::health()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, health);
    QCOMPARE(m_network->serviceStatus(), QStringLiteral("CRITICAL"));
    QSignalSpy statuses(m_network.get(), &NetworkManager::status);
    QVERIFY(m_service->publish("vorn/network/status", status));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_network->serviceStatus(), health);
}

void TestNetworkManager::statusInfoAndModem()
{
    QSignalSpy statuses(m_network.get(), &NetworkManager::status);
    QSignalSpy infos(m_network.get(), &NetworkManager::info);
    QSignalSpy modems(m_network.get(), &NetworkManager::modemConfig);

    QVERIFY(m_service->publish(
        "vorn/network/status",
        R"({"service":true,"state":5,"primaryConnection":{"ipv4":{"address":"10.1.2.3"}}})"));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_network->statusStruct().ipv4, QStringLiteral("10.1.2.3"));
    QCOMPARE(m_network->statusStruct().state, 5);
    QCOMPARE(statuses.at(0).at(0).toMap().value("state").toInt(), 5);

    QVERIFY(m_service->publish("vorn/network/info", R"({"service":{"type":"nm","version":"2.0"}})"));
    QVERIFY(infos.wait(10000));
    QCOMPARE(m_network->infoStruct().type, QStringLiteral("nm"));
    QCOMPARE(m_network->infoStruct().version, QStringLiteral("2.0"));

    QVERIFY(m_service->publish("vorn/network/modem/config", R"({"apn":"internet.op"})"));
    QVERIFY(modems.wait(10000));
    QCOMPARE(m_network->apn(), QStringLiteral("internet.op"));

    // A status without "primaryConnection" empties the address.
    QVERIFY(m_service->publish("vorn/network/status", R"({"service":true,"state":5})"));
    QVERIFY(statuses.wait(10000));
    QVERIFY(m_network->statusStruct().ipv4.isEmpty());
}

void TestNetworkManager::malformedPayloads_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("warning");
    QTest::newRow("status") << "vorn/network/status" << QByteArray("{oops")
                            << "[Network] Received malformed data on network Status";
    QTest::newRow("status empty") << "vorn/network/status" << QByteArray()
                                  << "[Network] Received malformed data on network Status";
    QTest::newRow("info") << "vorn/network/info" << QByteArray("[")
                          << "[Network] Received malformed data on network Info";
    QTest::newRow("modem empty") << "vorn/network/modem/config" << QByteArray()
                                 << "[Network] Received malformed data on network Info";
}

void TestNetworkManager::malformedPayloads()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, warning);
    QSignalSpy modems(m_network.get(), &NetworkManager::modemConfig);
    QVERIFY(m_service->publish("vorn/network/modem/config", R"({"apn":"kept"})"));
    QVERIFY(modems.wait(10000));

    QVERIFY(m_service->publish(topic, payload));
    QVERIFY(m_log->waitFor(warning, 10000) >= 0);
    QCOMPARE(m_network->apn(), QStringLiteral("kept"));
    QCOMPARE(modems.count(), 1);
}

void TestNetworkManager::otherTopicIgnored()
{
    m_client->subscribe(QByteArrayLiteral("vorn/network/other"), 0);
    QSignalSpy received(m_client.get(), &manager::MqttClient::received);
    QTest::qWait(300);
    const int before = m_log->size();
    QVERIFY(m_service->publish("vorn/network/other", "{bad"));
    QVERIFY(received.wait(10000));
    QCOMPARE(m_log->texts("[Network]", before).size(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkManager)
#include "tst_network_manager.moc"
