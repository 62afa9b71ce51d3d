/*
 * Builds a record that places a stop in a stop group. It derives from Object rather than
 * MultiLangObject, so it carries no multi-language text.
 */
#include "data/backoffice/records/StopGroupStops.h"

namespace tulvan {

StopGroupStops::StopGroupStops(const QJsonObject& json)
    : Object<StopGroupStops>(Deferred())
{
    adoptPlainFields(json);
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
