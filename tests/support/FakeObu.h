#pragma once

#include "support/FakePeer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace testsupport {

class MosquittoBroker;

// The vehicle's on-board unit and the database service's status, as the
// OBU link sees them on the OBU broker: a FakePeer that publishes on the
// OBU's default topics, with a small known route and its fares.
//
// The sample route is axis 7 over three zones: zone 10 (stops 101, 102,
// 103), zone 20 (201, 202, 203) and zone 40 (401, 402, 403).
class FakeObu
{
public:
    explicit FakeObu(const QString& clientId = QStringLiteral("fake-obu"));

    bool connectTo(const MosquittoBroker& broker) { return m_peer.connectTo(broker); }
    FakePeer& peer() { return m_peer; }

    // Waits until the broker has the client's subscriptions, of which the
    // discovery topic "vorn/validator/get" is the OBU link's last.
    static bool waitForSubscriptions(const MosquittoBroker& broker, const QString& clientId,
                                     const QString& lastTopic = QStringLiteral("vorn/validator/get"),
                                     int timeoutMs = 10000);

    bool sendRoute(const QJsonObject& route);
    bool sendFare(const QJsonObject& fare);
    bool sendProgress(const QJsonObject& progress);
    bool sendObuStatus(const QJsonObject& status);
    bool sendDbStatus(const QJsonObject& status);
    bool sendMasterData(const QString& path, const QString& version);
    bool sendAnnouncement(const QString& key, const QJsonObject& message);
    bool send(const QString& topic, const QByteArray& payload);

    // The sample route (status "start") on the given axis.
    static QJsonObject route(int axisId = 7);
    // Fare message for the axis with two products.
    static QJsonObject fare(int axisId = 7);
    static QJsonObject progress(int axisId, int stopId,
                                const QString& event = QStringLiteral("arrived"));
    // Database-service status whose "device" carries the values as given
    // (pass QJsonValue::Null or Undefined for a null or missing member).
    static QJsonObject dbStatus(const QJsonValue& vehicleUuid = QStringLiteral("42"),
                                const QJsonValue& carrierId = 3, int deviceId = 9,
                                const QString& deviceUuid = QStringLiteral("dev-uuid-9"));

private:
    FakePeer m_peer;
};

} // namespace testsupport
