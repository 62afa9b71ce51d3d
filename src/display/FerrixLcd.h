#pragma once

#include <QVariantMap>

// Client of the passenger LCD board service.
class FerrixLcd
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
