#pragma once

// What the validator tests share: a real broker with a scripted database
// service and the database-service client talking to it, a settings file in
// a temporary folder, the two-zone route standing at its first stop, a fixed
// validation clock, and a way to run a validation on a thread of its own
// (as the validation controller does) while the main thread serves the
// client.

#include "data/obu/FareProducts.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/ServiceFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace validationtest {

// The carrier the route is driven for.
constexpr int RouteCarrier = 9;

inline QDateTime& fixedNow()
{
    static QDateTime now;
    return now;
}

inline QDateTime fixedClock()
{
    return fixedNow();
}

inline QJsonObject loadJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The route of tests/validation/fixtures/route_two_zones.json at stop 101
// (zone A): product 1 (two entries, passenger types {1} and {1, 2}) is sold
// there, product 2 (zone B, passenger type 3) is not.
inline std::shared_ptr<tulvan::Route> twoZoneRoute(const QString& fixturesDir)
{
    const QJsonObject fixture = loadJson(fixturesDir + QStringLiteral("/route_two_zones.json"));
    auto route = std::make_shared<tulvan::Route>(fixture.value(QStringLiteral("route")).toObject());
    route->setFareProducts(tulvan::FareProducts(fixture.value(QStringLiteral("fares")).toObject()));
    route->setCarrierId(RouteCarrier);
    if (!route->acceptRouteProgress(tulvan::RouteProgress(7, 101)))
        return nullptr;
    return route;
}

// Runs the job on a new thread and serves the main thread's events until it
// has ended: the database-service client answers there meanwhile.
inline bool runOnWorker(const std::function<void()>& job, int timeoutMs = 30000)
{
    std::unique_ptr<QThread> thread(QThread::create(job));
    thread->start();
    QElapsedTimer clock;
    clock.start();
    while (!thread->isFinished() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return thread->wait(timeoutMs);
}

class DbServiceFixture
{
public:
    // Settings file, broker, scripted service and a started client.
    bool start()
    {
        if (!testsupport::useTemporarySettings(m_dir))
            return false;
        if (!m_broker.start())
            return false;
        service = std::make_unique<testsupport::FakeDatabaseService>();
        if (!service->start(m_broker))
            return false;
        client = std::make_unique<manager::MqttClient>();
        client->setPort(m_broker.port());
        client->setClientId(QStringLiteral("vek-under-test"));
        db = std::make_unique<DBManager>(client.get());
        return subscriptionsReady();
    }

    // The service's status with this device record, once the client has it.
    bool publishDevice(const QJsonObject& device)
    {
        QSignalSpy changed(db.get(), &DBManager::onDeviceChanged);
        service->publishStatus(true, 1, device);
        return changed.wait(5000);
    }

    QTemporaryDir& dir() { return m_dir; }

private:
    // Declared first, so destroyed last: the peers leave before the broker.
    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;

public:
    std::unique_ptr<testsupport::FakeDatabaseService> service;
    std::unique_ptr<manager::MqttClient> client;
    std::unique_ptr<DBManager> db;

private:
    bool subscriptionsReady()
    {
        QSignalSpy info(db.get(), SIGNAL(onInfoChanged(DBManagerPrivate::Info)));
        QSignalSpy connected(client.get(), &manager::MqttClient::connected);
        client->connect();
        if (!connected.wait(5000))
            return false;
        for (int attempt = 0; attempt < 50 && info.isEmpty(); ++attempt) {
            service->publishInfo(QStringLiteral("0"), QString(), QString());
            info.wait(100);
        }
        return !info.isEmpty();
    }
};

} // namespace validationtest
