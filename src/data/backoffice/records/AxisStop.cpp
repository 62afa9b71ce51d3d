#include "data/backoffice/records/AxisStop.h"

namespace tulvan {

AxisStop::AxisStop(const QJsonObject& json)
    : Object<AxisStop>(json)
{
}

int AxisStop::axisId() const
{
    return intField(QStringLiteral("axisId"));
}

int AxisStop::stopId() const
{
    return intField(QStringLiteral("stopId"));
}

int AxisStop::ordinal() const
{
    return intField(QStringLiteral("ordinal"));
}

Stop2::Ptr AxisStop::stop() const
{
    return m_stop;
}

void AxisStop::setStop(Stop2::Ptr stop)
{
    m_stop = std::move(stop);
}

} // namespace tulvan
