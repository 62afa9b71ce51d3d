#include "data/backoffice/records/StopGroupStops.h"

namespace tulvan {

StopGroupStops::StopGroupStops(const QJsonObject& json)
    : Object<StopGroupStops>(Deferred())
{
    adopt(json, [this](auto&& visit) { plainFields(*this, visit); });
}

void StopGroupStops::writePlain(QJsonObject& json) const
{
    putPlainFields(json, [this](auto&& visit) { plainFields(*this, visit); });
}

int StopGroupStops::stopGroupId() const
{
    return m_stopGroupId;
}

int StopGroupStops::stopId() const
{
    return m_stopId;
}

} // namespace tulvan
