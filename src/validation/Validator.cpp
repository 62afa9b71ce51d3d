#include "validation/Validator.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap Validator::Defaults{
    {QStringLiteral("validator/db_name"), QStringLiteral("tickets.sqlite")},
    {QStringLiteral("validator/db_clean_minutes"), 2},
    {QStringLiteral("validator/db_keep_minutes"), 1},
    {QStringLiteral("validator/vehicleId"), QStringLiteral("ThisVehicleId")},
    {QStringLiteral("validator/passbackTime"), 60},
    {QStringLiteral("validator/qr_passback"), true},
    {QStringLiteral("validator/checkPassengerType"), true},
    {QStringLiteral("validator/restore_corrupted_luc"), true}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(11, &Validator::Defaults);

} // namespace
