#include "services/GpsManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap GpsManager::Defaults{
    {QStringLiteral("gps/base"), QStringLiteral("vorn/gps")},
    {QStringLiteral("location/base"), QStringLiteral("vorn/location")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(13, &GpsManager::Defaults);

} // namespace
