#pragma once

#include <QVariantMap>

// Announcer of stops and passenger messages.
class Announcer
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
