#pragma once

// What the database-service client tests share: a broker for the whole test
// case, and for every test function a fresh captured log, the scripted
// database service and a client for the DBManager under test.
#include "dbservice/DBManager.h"
#include "runtime/MqttClient.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace dbservicetest {

// A base beside QObject.
class DbServiceTestBench
{
protected:
    // From initTestCase().
    bool startBroker() { return testsupport::useTemporarySettings(m_dir) && m_broker.start(); }

    // From init(): the client is made but not connected yet.
    bool startService()
    {
        m_log = std::make_unique<testsupport::MqttTestLog>();
        m_service = std::make_unique<testsupport::FakeDatabaseService>();
        if (!m_service->start(m_broker))
            return false;
        m_client = std::make_unique<manager::MqttClient>();
        m_client->setPort(m_broker.port());
        m_client->setClientId(QStringLiteral("vek-under-test"));
        return true;
    }

    // From cleanup(): the manager before its client.
    void stopService()
    {
        m_manager.reset();
        m_client.reset();
        m_service.reset();
        m_log.reset();
    }

    // Connects the client and waits until its subscriptions are in place:
    // the service's info is published until `emitter` (the manager or its
    // private part) reports it.
    template <class Emitter>
    bool subscriptionsReady(Emitter* emitter, int waitMs)
    {
        QSignalSpy info(emitter, &Emitter::onInfoChanged);
        QSignalSpy connected(m_client.get(), &manager::MqttClient::connected);
        m_client->connect();
        if (!connected.wait(waitMs))
            return false;
        for (int attempt = 0; attempt < 50 && info.isEmpty(); ++attempt) {
            m_service->publishInfo(QStringLiteral("0"), QString(), QString());
            info.wait(100);
        }
        return !info.isEmpty();
    }

    // A DBManager on the client, connected and subscribed.
    bool connectManager(int waitMs)
    {
        m_manager = std::make_unique<DBManager>(m_client.get());
        return subscriptionsReady(m_manager.get(), waitMs);
    }

    testsupport::MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    std::unique_ptr<testsupport::MqttTestLog> m_log;
    std::unique_ptr<testsupport::FakeDatabaseService> m_service;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<DBManager> m_manager;
};

} // namespace dbservicetest
