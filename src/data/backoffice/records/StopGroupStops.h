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
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::StopGroupStops::Ptr)
