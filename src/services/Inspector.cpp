#include "services/Inspector.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap Inspector::Defaults{
    {QStringLiteral("inspector/sub_qos"), 0},
    {QStringLiteral("inspector/pub_qos"), 0},
    {QStringLiteral("inspector/base"), QStringLiteral("vorn/inspector")},
    {QStringLiteral("inspector/sub_info"), QStringLiteral("${inspector/base}/info")},
    {QStringLiteral("inspector/sub_status"), QStringLiteral("${inspector/base}/status")},
    {QStringLiteral("inspector/memory_stats"), QStringLiteral("${inspector/base}/stats/memory")},
    {QStringLiteral("inspector/cpu_stats"), QStringLiteral("${inspector/base}/stats/cpu")},
    {QStringLiteral("inspector/disk_stats"), QStringLiteral("${inspector/base}/stats/disk")},
    {QStringLiteral("inspector/timeout_ms"), 200}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(5, &Inspector::Defaults);

} // namespace
