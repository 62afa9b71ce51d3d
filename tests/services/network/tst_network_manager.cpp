/*
 * Checks NetworkManager end to end over a real broker. The fixture's peer publishes JSON on the
 * network status, info and modem config topics, and each test waits for the manager's matching
 * signal before it reads the parsed state. The broker starts once per run, while init and cleanup
 * start and stop the service around every test function and data row, so each case begins with
 * nothing received. Malformed payloads must only log a warning, and topics the manager does not
 * handle must log nothing.
 */
#include "runtime/MqttClient.h"
#include "services/NetworkManager.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

class TestNetworkManager : public QObject, private testsupport::ServiceTestBench<NetworkManager>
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
};

void TestNetworkManager::initTestCase()
{
    QVERIFY(startBroker());
}

void TestNetworkManager::init()
{
    QVERIFY(startService());
}

void TestNetworkManager::cleanup()
{
    stopService();
}

// Health depends on both keys: service true with state 4 gives GOOD, state 3 gives WARNING, and
// service false or an object without the keys gives CRITICAL.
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
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("CRITICAL"));
    // The spy has to exist before publishing, since delivery through the broker can emit the
    // signal as soon as the event loop runs.
    QSignalSpy statuses(m_manager.get(), &NetworkManager::status);
    QVERIFY(m_service->publish("vorn/network/status", status));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_manager->serviceStatus(), health);
}

void TestNetworkManager::statusInfoAndModem()
{
    QSignalSpy statuses(m_manager.get(), &NetworkManager::status);
    QSignalSpy infos(m_manager.get(), &NetworkManager::info);
    QSignalSpy modems(m_manager.get(), &NetworkManager::modemConfig);

    QVERIFY(m_service->publish(
        "vorn/network/status",
        R"({"service":true,"state":5,"primaryConnection":{"ipv4":{"address":"10.1.2.3"}}})"));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_manager->statusStruct().ipv4, QStringLiteral("10.1.2.3"));
    QCOMPARE(m_manager->statusStruct().state, 5);
    // The signal carries the status as a map, so the state is also read from the first emission's
    // argument.
    QCOMPARE(statuses.at(0).at(0).toMap().value("state").toInt(), 5);

    QVERIFY(m_service->publish("vorn/network/info", R"({"service":{"type":"nm","version":"2.0"}})"));
    QVERIFY(infos.wait(10000));
    QCOMPARE(m_manager->infoStruct().type, QStringLiteral("nm"));
    QCOMPARE(m_manager->infoStruct().version, QStringLiteral("2.0"));

    QVERIFY(m_service->publish("vorn/network/modem/config", R"({"apn":"internet.op"})"));
    QVERIFY(modems.wait(10000));
    QCOMPARE(m_manager->apn(), QStringLiteral("internet.op"));

    // A status without "primaryConnection" empties the address.
    QVERIFY(m_service->publish("vorn/network/status", R"({"service":true,"state":5})"));
    // wait returns only on a new emission, so this waits for the second status even though the spy
    // already holds the first.
    QVERIFY(statuses.wait(10000));
    QVERIFY(m_manager->statusStruct().ipv4.isEmpty());
}

// An empty modem config payload is reported with the Info wording, not a modem-specific one.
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
    QSignalSpy modems(m_manager.get(), &NetworkManager::modemConfig);
    // A valid APN is stored first, so the checks below can show that a rejected payload leaves it
    // in place.
    QVERIFY(m_service->publish("vorn/network/modem/config", R"({"apn":"kept"})"));
    QVERIFY(modems.wait(10000));

    QVERIFY(m_service->publish(topic, payload));
    QVERIFY(m_log->waitFor(warning, 10000) >= 0);
    QCOMPARE(m_manager->apn(), QStringLiteral("kept"));
    // Still one emission: the malformed payload emitted no modemConfig, whatever its topic.
    QCOMPARE(modems.count(), 1);
}

void TestNetworkManager::otherTopicIgnored()
{
    // Subscribing the client to the ignored topic gives the test a received signal to wait on, and
    // the short wait lets the subscription reach the broker before the publish.
    m_client->subscribe(QByteArrayLiteral("vorn/network/other"), 0);
    QSignalSpy received(m_client.get(), &manager::MqttClient::received);
    QTest::qWait(300);
    const int before = m_log->size();
    QVERIFY(m_service->publish("vorn/network/other", "{bad"));
    QVERIFY(received.wait(10000));
    // No network-tagged line since the index taken before publishing means the manager neither
    // parsed nor warned about the unhandled topic.
    QCOMPARE(m_log->texts("[Network]", before).size(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkManager)
#include "tst_network_manager.moc"
