#pragma once

// What both QR client tests stand on: a settings file of their own in a
// temporary folder, a device-broker connection, and a QRManager whose
// subscriptions the broker has taken.

#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/QRManager.h"
#include "support/FakeScanner.h"
#include "support/MosquittoBroker.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace qrtest {

// Points the process's settings at an empty file in dir.
inline bool useSettingsFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    return manager::Settings::instance()->name() == QStringLiteral("vek.conf");
}

inline std::unique_ptr<manager::MqttClient> connectedClient(const testsupport::MosquittoBroker& broker)
{
    auto client = std::make_unique<manager::MqttClient>();
    client->setPort(broker.port());
    QSignalSpy connected(client.get(), &manager::MqttClient::connected);
    client->connect();
    if (!connected.wait(10000))
        return nullptr;
    return client;
}

// The client subscribes its five topics in one go, the error topic last;
// once an error report gets through, the broker has taken all of them. The
// reports sent after the first that arrived are awaited as well, so that
// none reaches the test.
inline bool waitUntilSubscribed(QRManager& manager, testsupport::FakeScanner& scanner)
{
    QSignalSpy errors(&manager, &QRManager::error);
    int sent = 0;
    for (; sent < 50 && errors.isEmpty(); ++sent) {
        scanner.publishError(QStringLiteral("ping%1").arg(sent), QString());
        errors.wait(200);
    }
    const QString last = QStringLiteral("Command ping%1 failed: ").arg(sent - 1);
    for (int waited = 0; waited < 50; ++waited) {
        if (!errors.isEmpty() && errors.last().at(0).toString() == last)
            return true;
        errors.wait(200);
    }
    return false;
}

} // namespace qrtest
