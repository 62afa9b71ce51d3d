#pragma once

#include <QVariantMap>

// Client of the GPS and location services.
class GpsManager
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
