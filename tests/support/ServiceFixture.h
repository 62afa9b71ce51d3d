#pragma once

#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace testsupport {

// What every service-client test sets up: a settings file of its own in a
// temporary folder (so nothing is written beside the test binary) and the
// client's broker connection.
inline bool useTemporarySettings(const QTemporaryDir& dir)
{
    if (!dir.isValid())
        return false;
    // The settings keep their location unless the new file exists.
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    return manager::Settings::instance()->path() == QFileInfo(path).absolutePath();
}

inline bool connectClient(manager::MqttClient& client, const MosquittoBroker& broker,
                          int timeoutMs = 10000)
{
    client.setHostname(broker.host());
    client.setPort(broker.port());
    QSignalSpy connected(&client, &manager::MqttClient::connected);
    client.connect();
    return connected.wait(timeoutMs);
}

// The scaffolding of a service-client test, as a base beside QObject: one
// broker for the whole test case, and for every test function a fresh
// captured log, a connected client, the manager under test on it and a
// scripted service peer.
template <class Manager>
class ServiceTestBench
{
protected:
    // From initTestCase().
    bool startBroker() { return useTemporarySettings(m_dir) && m_broker.start(); }

    // From init(): `managerArgs` follow the client in the manager's constructor.
    template <class... Args>
    bool startService(Args&&... managerArgs)
    {
        m_log.reset(new MqttTestLog);
        m_client.reset(new manager::MqttClient);
        m_manager.reset(new Manager(m_client.get(), std::forward<Args>(managerArgs)...));
        if (!connectClient(*m_client, m_broker))
            return false;
        m_service.reset(new FakePeer);
        return m_service->connectTo(m_broker);
    }

    // From cleanup(): the peer first, the manager before its client.
    void stopService()
    {
        m_service.reset();
        m_manager.reset();
        m_client.reset();
        m_log.reset();
    }

    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<Manager> m_manager;
    std::unique_ptr<FakePeer> m_service;
    std::unique_ptr<MqttTestLog> m_log;
};

} // namespace testsupport
