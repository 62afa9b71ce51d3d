#pragma once

#include <QVariantMap>

// Link to the vehicle's on-board unit over the OBU broker.
class ObuManager
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
