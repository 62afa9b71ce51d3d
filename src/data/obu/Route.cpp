/*
 * Parses the on-board unit's route message into a Route and answers stop and zone lookups for it.
 * The constructor branches on "status": an empty object or "end" gives an ended route with no
 * zones, "start" parses the "data" object, and anything else throws. Parsing merges zone elements
 * that share an id into the id-ordered m_stopGroups and appends each element's stops to m_stops in
 * message order. Stop lookups scan m_stops, and zone lookups walk zones in ascending id. The
 * current-stop getters and toJson use m_currentStopId, which parsing sets to the route's first
 * stop and acceptRouteProgress later moves.
 */
#include "data/obu/Route.h"

#include "data/obu/JsonNumberText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

#include <climits>
#include <stdexcept>

namespace tulvan {

namespace {

// The OBU writes its departure as local wall-clock time followed by a
// literal "Z"; it is read on the device's local clock.
int departureFromText(const QString& text)
{
    const QDateTime departure =
        QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
    // A missing or malformed departure text gives 0.
    if (!departure.isValid())
        return 0;
    // Milliseconds are divided down to whole seconds and narrowed to int.
    return static_cast<int>(departure.toMSecsSinceEpoch() / 1000);
}

} // namespace

Route::Route(const QJsonObject& json)
{
    // An ended route has no zones or stops, so every lookup returns a default value.
    if (json.isEmpty()) {
        m_status = Ended;
        return;
    }
    const QString status = json.value(QLatin1String("status")).toString();
    if (status == QLatin1String("start")) {
        m_status = Started;
        parseStartedRoute(json.value(QLatin1String("data")).toObject());
        return;
    }
    if (status == QLatin1String("end")) {
        m_status = Ended;
        return;
    }
    // Because the constructor throws, no Route is produced for an unknown status.
    throw std::runtime_error("Unknown route mStatus");
}

void Route::parseStartedRoute(const QJsonObject& data)
{
    const QJsonObject axis = data.value(QLatin1String("axis")).toObject();
    m_axisId = axis.value(QLatin1String("routeId")).toInt();
    m_axisName = axis.value(QLatin1String("name")).toString();
    // The public id is sent as text: "12" gives 12, while the number 12 or "abc" gives 0.
    m_publicId = intFromNumberText(axis.value(QLatin1String("publicRouteId")));
    m_useAxisProducts = axis.value(QLatin1String("useAxisProducts")).toBool();

    const QJsonObject execution = data.value(QLatin1String("routeExecution")).toObject();
    m_routeExecution.departure =
        departureFromText(execution.value(QLatin1String("departureDate")).toString());
    m_routeExecution.tripsExecutionId = execution.value(QLatin1String("tripsExecutionId")).toInt();
    m_routeExecution.tripsRouteId = execution.value(QLatin1String("tripsRouteId")).toInt();

    const QJsonArray groups = data.value(QLatin1String("stopGroups")).toArray();
    // Starting at INT_MAX makes the first element's ordinal always replace it.
    int lowestOrdinal = INT_MAX;
    for (const QJsonValue& element : groups) {
        const StopGroup group(element.toObject());
        // The route starts at the first stop of the zone element with the
        // lowest ordinal; on ties the earlier element wins.
        const int ordinal = group.ordinals().front();
        if (ordinal < lowestOrdinal) {
            lowestOrdinal = ordinal;
            m_currentStopId = group.stops().begin()->getId();
        }

        // A zone the route passes several times arrives as several elements
        // with one id; they become one zone with all ordinals and stops.
        const auto known = m_stopGroups.find(group.getId());
        // The zone already held under this id receives this element's stops and ordinals, so later
        // lookups see one zone.
        if (known != m_stopGroups.end()) {
            known->second.insertStops(group.stops());
            known->second.insertOrdinals(group.ordinals());
        } else {
            // The first element of an id is stored as a copy, so its name is the one kept.
            m_stopGroups.emplace(group.getId(), group);
        }

        // Stops of repeated zone elements are all appended, so getStop and getNextStopId scan them
        // in message order.
        m_stops.insert(m_stops.end(), group.stops().begin(), group.stops().end());
    }
    // This is reached when "stopGroups" is missing or empty, including when "data" is absent.
    if (m_stopGroups.empty())
        throw std::runtime_error("No StopGroup received");
}

Stop Route::getStop(int stopId) const
{
    // Linear scan; when an id appears more than once, the earliest entry wins.
    for (const Stop& stop : m_stops) {
        if (stop.getId() == stopId)
            return stop;
    }
    return Stop();
}

int Route::getNextStopId(int stopId) const
{
    const int ordinal = getStop(stopId).getOrdinal();
    // An ordinal of INT_MAX is taken to mean the stop was not found.
    if (ordinal == INT_MAX)
        return -1;
    // Returns the first stop whose ordinal is one higher: for a stop at ordinal 4, the first stop
    // in m_stops with ordinal 5.
    for (const Stop& stop : m_stops) {
        if (stop.getOrdinal() == ordinal + 1)
            return stop.getId();
    }
    return -1;
}

const StopGroup* Route::findStopGroupOf(int stopId) const
{
    // Zones are visited in ascending id, so a stop held by two zones resolves to the lower id.
    for (const auto& entry : m_stopGroups) {
        if (entry.second.containsStopId(stopId))
            return &entry.second;
    }
    return nullptr;
}

bool Route::containsStopId(int stopId) const
{
    return findStopGroupOf(stopId) != nullptr;
}

StopGroup Route::getStopGroupFromStop(int stopId) const
{
    const StopGroup* group = findStopGroupOf(stopId);
    return group ? *group : StopGroup();
}

StopGroup Route::getCurrentStopGroup() const
{
    return getStopGroupFromStop(m_currentStopId);
}

Stop Route::getCurrentStop() const
{
    // Searches the current stop's zone rather than m_stops, so the stop returned comes from the
    // merged zone.
    const StopGroup* group = findStopGroupOf(m_currentStopId);
    if (group) {
        for (const Stop& stop : group->stops()) {
            if (stop.getId() == m_currentStopId)
                return stop;
        }
    }
    return Stop();
}

QJsonObject Route::toJson() const
{
    // For an ended route or an unknown current stop, the default zone and stop supply the ids and
    // names.
    const StopGroup zone = getCurrentStopGroup();
    const Stop stop = getCurrentStop();
    QJsonObject json;
    json.insert(QStringLiteral("axisId"), m_axisId);
    json.insert(QStringLiteral("zoneId"), zone.getId());
    json.insert(QStringLiteral("stopId"), stop.getId());
    json.insert(QStringLiteral("axisName"), m_axisName);
    json.insert(QStringLiteral("zoneName"), zone.getName());
    json.insert(QStringLiteral("stopName"), stop.getName());
    json.insert(QStringLiteral("executionId"), m_routeExecution.tripsExecutionId);
    // Departure is written in seconds since the epoch, as stored by departureFromText.
    json.insert(QStringLiteral("departure"), m_routeExecution.departure);
    return json;
}

QString Route::toString() const
{
    // "=== ROUTE " is 10 characters, and 35 more make the header as wide as this 45-character
    // closing line.
    const QString banner(45, QLatin1Char('='));
    QStringList lines;
    lines.reserve(12);
    lines << QStringLiteral("=== ROUTE ") + QString(35, QLatin1Char('='))
          << QStringLiteral(" Axis ID     : ") + QString::number(m_axisId)
          << QStringLiteral(" Public ID   : ") + QString::number(m_publicId)
          << QStringLiteral(" Axis Name   : ") + m_axisName
          << QStringLiteral(" # of FPs    : ") + QString::number(m_fareProducts.size())
          << QStringLiteral(" # of Zones  : ") + QString::number(m_stopGroups.size())
          << QStringLiteral(" # of Stops  : ") + QString::number(m_stops.size())
          << QStringLiteral(" Carrier ID  : ") + QString::number(m_carrierId)
          << QStringLiteral(" Vehicle ID  : ") + m_vehicleId
          << QStringLiteral(" Device  ID  : ") + QString::number(m_deviceId)
          << QStringLiteral(" Use Axis FP : ")
                 + (m_useAxisProducts ? QStringLiteral("YES") : QStringLiteral("NO"))
          << banner;
    // Lines are joined without a trailing newline.
    return lines.join(QLatin1Char('\n'));
}

} // namespace tulvan
