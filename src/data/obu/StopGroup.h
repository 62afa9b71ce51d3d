#pragma once

#include "data/obu/Stop.h"

#include <QJsonObject>
#include <QString>

#include <set>
#include <vector>

namespace tulvan {

// A fare zone of the route. A zone that appears several times along the
// route has one ordinal per appearance and the stops of all of them.
class StopGroup
{
public:
    StopGroup() = default;
    // Throws std::runtime_error("No Stop received") when the group has no
    // stop.
    explicit StopGroup(const QJsonObject& json);
    StopGroup(const StopGroup&) = default;
    StopGroup(StopGroup&&) = default;
    StopGroup& operator=(const StopGroup&) = default;
    StopGroup& operator=(StopGroup&&) = default;
    virtual ~StopGroup() = default;

    int getId() const { return m_id; }
    int getPublicId() const { return m_publicId; }
    const QString& getName() const { return m_name; }
    std::vector<int> getOrdinals() const { return m_ordinals; }
    std::set<Stop> getStops() const { return m_stops; }
    // Read-only view for hot paths that need no copy.
    const std::set<Stop>& stops() const { return m_stops; }
    const std::vector<int>& ordinals() const { return m_ordinals; }

    bool containsStopId(int stopId) const;
    // Appends after the existing ordinals.
    void insertOrdinals(const std::vector<int>& ordinals);
    // A stop whose ordinal the group already has is not added.
    void insertStops(const std::set<Stop>& stops);

    QString toString() const;

private:
    int m_id = 0;
    int m_publicId = 0;
    QString m_name;
    std::vector<int> m_ordinals;
    std::set<Stop> m_stops;
};

} // namespace tulvan
