#pragma once

#include "data/backoffice/records/Object.h"
#include "data/backoffice/records/Stop2.h"

#include <QMetaType>

namespace tulvan {

// Places a stop on an axis at an ordinal position.
class AxisStop : public Object<AxisStop>
{
public:
    explicit AxisStop(const QJsonObject& json);

    int axisId() const;
    int stopId() const;
    int ordinal() const;

    // The stop, set by the route cache when it holds one with stopId().
    Stop2::Ptr stop() const;
    void setStop(Stop2::Ptr stop);

private:
    Stop2::Ptr m_stop;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::AxisStop::Ptr)
