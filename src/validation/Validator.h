#pragma once

#include <QVariantMap>

// The validation controller running on its own worker thread.
class Validator
{
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
};
