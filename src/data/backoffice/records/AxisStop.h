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
    friend class Object<AxisStop>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("axisId", self.m_axisId);
        visit("stopId", self.m_stopId);
        visit("ordinal", self.m_ordinal);
    }

    int m_axisId = 0;
    int m_stopId = 0;
    int m_ordinal = 0;
    RecordLink<Stop2::Ptr> m_stop;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::AxisStop::Ptr)
