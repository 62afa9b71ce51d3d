/*
 * Declares the stop-to-group link record. plainFields maps the two JSON id keys onto int members,
 * and the Object base reaches that list as a friend. Both ids start at 0.
 */
#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// Places a stop in a stop group.
class StopGroupStops : public Object<StopGroupStops>
{
public:
    explicit StopGroupStops(const QJsonObject& json);

    int stopGroupId() const;
    int stopId() const;

private:
    friend class Object<StopGroupStops>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("stopGroupId", self.m_stopGroupId);
        visit("stopId", self.m_stopId);
    }

    int m_stopGroupId = 0;
    int m_stopId = 0;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::StopGroupStops::Ptr)
