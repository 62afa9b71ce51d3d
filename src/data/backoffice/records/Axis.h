#pragma once

#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/Object.h"
#include "data/backoffice/records/Stop2.h"
#include "data/backoffice/records/StopGroup2.h"

#include <QMetaType>
#include <QWeakPointer>

namespace tulvan {

// One route of the back office's network (an "axis").
class Axis : public MultiLangObject<Axis>
{
public:
    // Rewrites "axisStopList" into a plain array of stop ids.
    explicit Axis(const QJsonObject& json);

    QString name() const;
    QString userIdentifier() const;
    int oppositeAxisId() const;
    int consortiumId() const;
    bool syncTriangle() const;
    QString jointOperationCode() const;
    bool circularRoute() const;
    bool useAxisProducts() const;
    bool status() const; // true: the route is active

    // Axis stops sorted by ordinal, each linked to its stop.
    AxisStop::List axisStops() const;
    void setAxisStops(const AxisStop::List& axisStops);

    // Held weakly: two opposite axes point at each other.
    Ptr oppositeAxis() const;
    void setOppositeAxis(Ptr axis);

    // The axis's stops lying in the group, in axis-stop order.
    Stop2::List stopsInStopGroup(int stopGroupId) const;
    // The groups passed through, one entry per visit, as unlinked copies
    // whose stops are this axis's stops in that group.
    StopGroup2::List stopGroups() const;
    Stop2::List stops() const;

    QString toString() const;

private:
    friend class Object<Axis>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("name", self.m_name);
        visit("userIdentifier", self.m_userIdentifier);
        visit("oppositeAxisId", self.m_oppositeAxisId);
        visit("consortiumId", self.m_consortiumId);
        visit("syncTriangle", self.m_syncTriangle);
        visit("circularRoute", self.m_circularRoute);
        visit("jointOperationCode", self.m_jointOperationCode);
    }

    QString m_name;
    QString m_userIdentifier;
    QString m_jointOperationCode;
    int m_oppositeAxisId = 0;
    int m_consortiumId = 0;
    int m_syncTriangle = 0;
    int m_circularRoute = 0;
    bool m_useAxisProducts = false;
    bool m_status = true;
    RecordLink<AxisStop::List> m_axisStops;
    RecordLink<QWeakPointer<Axis>> m_oppositeAxis;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::Axis::Ptr)
