#pragma once

#include <QVariantMap>

// Driving-behaviour monitor fed by GPS telemetry.
class Imu
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
