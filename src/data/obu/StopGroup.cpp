/*
 * Builds a fare zone from JSON with its own ordinal and its stops. A caller can then merge in the
 * ordinals and stops of the zone's later appearances through insertOrdinals and insertStops. Stops
 * sit in a set ordered by ordinal, so merging never adds a second stop for an ordinal that is
 * already present.
 */
#include "data/obu/StopGroup.h"

#include "data/obu/JsonNumberText.h"

#include <QJsonArray>

#include <algorithm>
#include <stdexcept>

namespace tulvan {

StopGroup::StopGroup(const QJsonObject& json)
    : m_id(json.value(QLatin1String("id")).toInt())
    , m_publicId(intFromNumberText(json.value(QLatin1String("publicStopGroupId"))))
    , m_name(json.value(QLatin1String("name")).toString())
{
    // The zone's own ordinal comes first, and merged ordinals follow in call order.
    m_ordinals.push_back(json.value(QLatin1String("ordinal")).toInt());
    const QJsonArray stops = json.value(QLatin1String("stops")).toArray();
    for (const QJsonValue& element : stops) {
        // The set keeps the first stop of each ordinal.
        m_stops.insert(Stop(element.toObject()));
    }
    // The check runs after insertion, so an array whose stops all share one ordinal still passes,
    // holding a single stop.
    if (m_stops.empty())
        throw std::runtime_error("No Stop received");
}

bool StopGroup::containsStopId(int stopId) const
{
    // This is a linear scan because the set is ordered by ordinal, not by id.
    return std::any_of(m_stops.begin(), m_stops.end(),
                       [stopId](const Stop& stop) { return stop.getId() == stopId; });
}

void StopGroup::insertOrdinals(const std::vector<int>& ordinals)
{
    m_ordinals.insert(m_ordinals.end(), ordinals.begin(), ordinals.end());
}

void StopGroup::insertStops(const std::set<Stop>& stops)
{
    m_stops.insert(stops.begin(), stops.end());
}

QString StopGroup::toString() const
{
    // One multi-argument arg() so a "%n" inside the name is left alone.
    return QStringLiteral("(%1) %2 (pubId=%3)")
        .arg(QString::number(m_id), m_name, QString::number(m_publicId));
}

} // namespace tulvan
