#include "services/NetworkManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap NetworkManager::Defaults{
    {QStringLiteral("network/base"), QStringLiteral("vorn/network")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(15, &NetworkManager::Defaults);

} // namespace
