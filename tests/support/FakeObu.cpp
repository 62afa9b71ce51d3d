/*
 * Builds the sample messages an on-board unit sends and publishes them through its own FakePeer on
 * fixed vorn/obu and vorn/db topics. route, fare, progress and dbStatus only build JSON, while the
 * send functions publish whatever they are given, so tests can change a sample before sending it.
 * waitForSubscriptions is static and watches the broker's log rather than the peer. That lets it
 * tell when another client has finished subscribing before the fake starts publishing.
 */
#include "support/FakeObu.h"

#include "support/MosquittoBroker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace testsupport {

namespace {

// A stop's name and public id follow from its id: id 101 gives "Stop 101" and "1010".
QJsonObject stop(int id, int ordinal)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), QStringLiteral("Stop %1").arg(id)},
                       {QStringLiteral("publicStopId"), QString::number(id * 10)},
                       {QStringLiteral("ordinal"), ordinal}};
}

// Each zone holds exactly three stops with consecutive ids and ordinals, starting at firstStop and
// firstStopOrdinal.
QJsonObject zone(int id, int ordinal, int firstStop, int firstStopOrdinal)
{
    QJsonArray stops;
    for (int i = 0; i < 3; ++i)
        stops.append(stop(firstStop + i, firstStopOrdinal + i));
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), QStringLiteral("Zone %1").arg(id)},
                       {QStringLiteral("publicStopGroupId"), QString::number(id)},
                       {QStringLiteral("ordinal"), ordinal},
                       {QStringLiteral("stops"), stops}};
}

} // namespace

FakeObu::FakeObu(const QString& clientId)
    : m_peer(clientId)
{
}

bool FakeObu::waitForSubscriptions(const MosquittoBroker& broker, const QString& clientId,
                                   const QString& lastTopic, int timeoutMs)
{
    // mosquitto logs each subscription as "<client id> <qos> <filter>".
    const QByteArray line = (clientId + QStringLiteral(" 0 ") + lastTopic).toUtf8();
    QElapsedTimer clock;
    clock.start();
    while (!broker.log().contains(line)) {
        // The timeout is checked after each look at the log, with 20 ms waits between looks that
        // keep the event loop running, so a slow match can end a little past timeoutMs.
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool FakeObu::send(const QString& topic, const QByteArray& payload)
{
    return m_peer.publish(topic, payload);
}

bool FakeObu::sendRoute(const QJsonObject& route)
{
    return m_peer.publishJson(QStringLiteral("vorn/obu/services/route"), route);
}

bool FakeObu::sendFare(const QJsonObject& fare)
{
    return m_peer.publishJson(QStringLiteral("vorn/obu/services/fare"), fare);
}

bool FakeObu::sendProgress(const QJsonObject& progress)
{
    return m_peer.publishJson(QStringLiteral("vorn/obu/services/route/progress"), progress);
}

bool FakeObu::sendObuStatus(const QJsonObject& status)
{
    return m_peer.publishJson(QStringLiteral("vorn/obu/status"), status);
}

bool FakeObu::sendDbStatus(const QJsonObject& status)
{
    return m_peer.publishJson(QStringLiteral("vorn/db/status"), status);
}

bool FakeObu::sendMasterData(const QString& path, const QString& version)
{
    return m_peer.publishJson(QStringLiteral("vorn/obu/services/masterdata"),
                              QJsonObject{{QStringLiteral("path"), path},
                                          {QStringLiteral("version"), version}});
}

bool FakeObu::sendAnnouncement(const QString& key, const QJsonObject& message)
{
    // The key becomes the last topic level, so key "door" publishes on
    // "vorn/obu/services/announcements/door".
    return m_peer.publishJson(QStringLiteral("vorn/obu/services/announcements/") + key, message);
}

QJsonObject FakeObu::route(int axisId)
{
    // The public route id is derived from the axis: axis 7 gives "712".
    const QJsonObject axis{{QStringLiteral("routeId"), axisId},
                           {QStringLiteral("name"), QStringLiteral("Harbour - Old Town")},
                           {QStringLiteral("publicRouteId"), QString::number(axisId * 100 + 12)},
                           {QStringLiteral("useAxisProducts"), false}};
    // Stop ordinals start at 1, 4 and 7, so they run 1 to 9 along the route, while the zones
    // themselves are numbered 1 to 3.
    const QJsonArray zones{zone(10, 1, 101, 1), zone(20, 2, 201, 4), zone(40, 3, 401, 7)};
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("start")},
                       {QStringLiteral("data"),
                        QJsonObject{{QStringLiteral("axis"), axis},
                                    {QStringLiteral("stopGroups"), zones}}}};
}

QJsonObject FakeObu::fare(int axisId)
{
    // The first product is bounded by zones 10 and 40, the first and last zones of the sample
    // route; the second product has no zone bounds.
    const QJsonArray products{
        QJsonObject{{QStringLiteral("fareProductId"), 1},
                    {QStringLiteral("fareProductName"), QStringLiteral("Zone 10 to 40")},
                    {QStringLiteral("fromStopGroupId"), 10},
                    {QStringLiteral("toStopGroupId"), 40}},
        QJsonObject{{QStringLiteral("fareProductId"), 2},
                    {QStringLiteral("fareProductName"), QStringLiteral("Anywhere")}}};
    return QJsonObject{{QStringLiteral("axisId"), axisId}, {QStringLiteral("products"), products}};
}

QJsonObject FakeObu::progress(int axisId, int stopId, const QString& event)
{
    // progress% is always 50 and stopSequence always 1, whatever stop is given.
    return QJsonObject{{QStringLiteral("event"), event},
                       {QStringLiteral("progress%"), 50},
                       {QStringLiteral("routeId"), axisId},
                       {QStringLiteral("stopId"), stopId},
                       {QStringLiteral("stopSequence"), 1}};
}

QJsonObject FakeObu::dbStatus(const QJsonValue& vehicleUuid, const QJsonValue& carrierId,
                              int deviceId, const QString& deviceUuid)
{
    QJsonObject device{{QStringLiteral("id"), deviceId},
                       {QStringLiteral("deviceTypeId"), 2},
                       {QStringLiteral("deviceUuid"), deviceUuid},
                       {QStringLiteral("userId"), QJsonValue::Null}};
    // Undefined leaves the member out, while Null is inserted as a JSON null, so tests can tell a
    // missing member from a null one; userId is always null.
    if (!vehicleUuid.isUndefined())
        device.insert(QStringLiteral("vehicleUuid"), vehicleUuid);
    if (!carrierId.isUndefined())
        device.insert(QStringLiteral("carrierId"), carrierId);
    return QJsonObject{{QStringLiteral("service"), true},
                       {QStringLiteral("state"), 7},
                       {QStringLiteral("device"), device}};
}

} // namespace testsupport
