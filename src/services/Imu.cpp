#include "services/Imu.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap Imu::Defaults{
    {QStringLiteral("imu/gpsdata_window"), 3},
    {QStringLiteral("imu/speed_limit"), 100},
    {QStringLiteral("imu/corner_limit"), 30},
    {QStringLiteral("imu/harsh_break_limit"), 10},
    {QStringLiteral("imu/harsh_acceleration_limit"), 10},
    {QStringLiteral("imu/base"), QStringLiteral("vorn/imu")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(14, &Imu::Defaults);

} // namespace
