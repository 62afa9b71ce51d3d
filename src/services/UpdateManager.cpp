#include "services/UpdateManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap UpdateManager::Defaults{
    {QStringLiteral("update/base"), QStringLiteral("vorn/update")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(16, &UpdateManager::Defaults);

} // namespace
