#pragma once

#include "data/backoffice/records/Object.h"
#include "data/backoffice/records/Stop2.h"

#include <QMetaType>

namespace tulvan {

// A stop group: the fare zone of zone and city-zone fares.
class StopGroup2 : public MultiLangObject<StopGroup2>
{
public:
    explicit StopGroup2(const QJsonObject& json);

    QString userIdentifier() const;

    Stop2::List stops() const;
    void setStops(const Stop2::List& stops);

    // "[id] userIdentifier/en/el (n Stops)".
    QString toString() const;

private:
    friend class Object<StopGroup2>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("userIdentifier", self.m_userIdentifier);
    }

    QString m_userIdentifier;
    RecordLink<Stop2::List> m_stops;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::StopGroup2::Ptr)
