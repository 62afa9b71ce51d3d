#pragma once

#include <QVariantMap>

// The application object that builds, wires and runs every component.
class VEK
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
