#include "data/backoffice/records/StopGroupStops.h"

namespace tulvan {

StopGroupStops::StopGroupStops(const QJsonObject& json)
    : Object<StopGroupStops>(json)
{
}

int StopGroupStops::stopGroupId() const
{
    return intField(QStringLiteral("stopGroupId"));
}

int StopGroupStops::stopId() const
{
    return intField(QStringLiteral("stopId"));
}

} // namespace tulvan
