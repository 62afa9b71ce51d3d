#include "display/FerrixLcd.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap FerrixLcd::Defaults{
    {QStringLiteral("ferrix-lcd/base"), QStringLiteral("vorn/ferrix-lcd")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(7, &FerrixLcd::Defaults);

} // namespace
