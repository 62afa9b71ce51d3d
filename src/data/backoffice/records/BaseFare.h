#pragma once

#include "data/backoffice/records/Object.h"
#include "data/backoffice/records/StopGroup2.h"

#include <QList>
#include <QMetaType>

namespace tulvan {

// One priced fare element: a fare product's price and zones come from its
// base fares. Valid along an axis, from one stop group to another, or in a
// set of city-zone stop groups.
class BaseFare : public MultiLangObject<BaseFare>
{
public:
    explicit BaseFare(const QJsonObject& json);

    QString code() const;
    bool isAxisFare() const;
    bool isZoneFare() const;
    bool isCityZoneFare() const;
    double fareAmount() const;
    int axisId() const;
    int stopGroupFromId() const;
    int stopGroupToId() const;
    QList<int> cityZoneFareStopGroupIds() const;

    StopGroup2::List cityZoneFareStopGroups() const;
    void setCityZoneFareStopGroups(StopGroup2::List groups);
    StopGroup2::Ptr stopGroupFrom() const;
    void setStopGroupFrom(StopGroup2::Ptr group);
    StopGroup2::Ptr stopGroupTo() const;
    void setStopGroupTo(StopGroup2::Ptr group);

private:
    StopGroup2::List m_cityZoneFareStopGroups;
    StopGroup2::Ptr m_stopGroupFrom;
    StopGroup2::Ptr m_stopGroupTo;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::BaseFare::Ptr)
