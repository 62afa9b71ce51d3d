/*
 * Holds a stop's place on a route, read from the plain fields of the JSON, plus the stop linked to
 * it later by setStop().
 */
#include "data/backoffice/records/AxisStop.h"

namespace tulvan {

AxisStop::AxisStop(const QJsonObject& json)
    : Object<AxisStop>(Deferred())
{
    adoptPlainFields(json);
}

int AxisStop::axisId() const
{
    return m_axisId;
}

int AxisStop::stopId() const
{
    return m_stopId;
}

int AxisStop::ordinal() const
{
    return m_ordinal;
}

Stop2::Ptr AxisStop::stop() const
{
    return m_stop.value;
}

void AxisStop::setStop(Stop2::Ptr stop)
{
    m_stop.value = std::move(stop);
}

} // namespace tulvan
