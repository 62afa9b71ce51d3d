#include "services/FerrixLpc.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap FerrixLpc::Defaults{
    {QStringLiteral("ferrix-lpc/base"), QStringLiteral("vorn/ferrix-lpc")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(8, &FerrixLpc::Defaults);

} // namespace
