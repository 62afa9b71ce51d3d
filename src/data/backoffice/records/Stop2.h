#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>
#include <QWeakPointer>

namespace tulvan {

class StopGroup2;

// One stop of the back office's route network.
class Stop2 : public MultiLangObject<Stop2>
{
public:
    explicit Stop2(const QJsonObject& json);

    QString name() const;
    QString userIdentifier() const;
    double latitude() const;
    double longitude() const;

    // The stop group (fare zone) the route cache placed the stop in; null
    // when none. Held weakly: the group holds its stops, and the cache holds
    // both, so an owning link back would keep dropped records alive.
    QSharedPointer<StopGroup2> stopGroup() const;
    void setStopGroup(const QSharedPointer<StopGroup2>& group);

    // "[id] name (group user identifier)", "<none>" without a group.
    QString toString() const;

private:
    friend class Object<Stop2>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("name", self.m_name);
        visit("userIdentifier", self.m_userIdentifier);
        visit("latitude", self.m_latitude);
        visit("longitude", self.m_longitude);
    }
    static double coordinate(const QJsonValue& value, double plain);

    QString m_name;
    QString m_userIdentifier;
    double m_latitude = 0;
    double m_longitude = 0;
    RecordLink<QWeakPointer<StopGroup2>> m_stopGroup;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::Stop2::Ptr)
