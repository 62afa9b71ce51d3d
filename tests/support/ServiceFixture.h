#pragma once

#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/MosquittoBroker.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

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

} // namespace testsupport
