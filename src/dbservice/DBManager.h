#pragma once

#include <QVariantMap>

// Client of the database service, the gateway to the operator's data.
class DBManager
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
