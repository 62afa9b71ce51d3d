/*
 * Declares the fare element record: eight plain fields read by key, the city-zone group ids read
 * once at construction, and three stop-group links filled only by the setters.
 */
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
    // One id per array element, in order: numbers are rounded with halves up, texts are trimmed
    // and parsed, and true gives 1. Anything else, unparsable or out of range gives 0; a member
    // that is not an array gives an empty list.
    QList<int> cityZoneFareStopGroupIds() const;

    // Nothing here looks the groups up from the ids; they stay empty until the setters are called.
    StopGroup2::List cityZoneFareStopGroups() const;
    void setCityZoneFareStopGroups(StopGroup2::List groups);
    StopGroup2::Ptr stopGroupFrom() const;
    void setStopGroupFrom(StopGroup2::Ptr group);
    StopGroup2::Ptr stopGroupTo() const;
    void setStopGroupTo(StopGroup2::Ptr group);

private:
    static QList<int> readCityZoneIds(const QJsonValue& member);

    friend class Object<BaseFare>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("code", self.m_code);
        visit("isAxisFare", self.m_isAxisFare);
        visit("isZoneFare", self.m_isZoneFare);
        visit("isCityZoneFare", self.m_isCityZoneFare);
        visit("fareAmount", self.m_fareAmount);
        visit("axisId", self.m_axisId);
        // The JSON names the two ends zoneFrom and zoneTo; they fill the stop-group ids.
        visit("zoneFrom", self.m_stopGroupFromId);
        visit("zoneTo", self.m_stopGroupToId);
    }

    QString m_code;
    bool m_isAxisFare = false;
    bool m_isZoneFare = false;
    bool m_isCityZoneFare = false;
    double m_fareAmount = 0;
    int m_axisId = 0;
    int m_stopGroupFromId = 0;
    int m_stopGroupToId = 0;
    QList<int> m_cityZoneFareStopGroupIds;
    RecordLink<StopGroup2::List> m_cityZoneFareStopGroups;
    RecordLink<StopGroup2::Ptr> m_stopGroupFrom;
    RecordLink<StopGroup2::Ptr> m_stopGroupTo;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::BaseFare::Ptr)
