#include "services/ObuManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap ObuManager::Defaults{
    {QStringLiteral("obu/base"), QStringLiteral("vorn/validator/${#serialNumber}")},
    {QStringLiteral("obu/pub_qos"), 0},
    {QStringLiteral("obu/sub_qos"), 0},
    {QStringLiteral("obu/will_message"), QStringLiteral("{\"service\": false}")},
    {QStringLiteral("obu/will_topic"), QStringLiteral("${obu/base}/status")},
    {QStringLiteral("obu/sub_db_status"), QStringLiteral("vorn/db/status")},
    {QStringLiteral("obu/sub_status"), QStringLiteral("${obu/base}/status/get")},
    {QStringLiteral("obu/sub_obu_status"), QStringLiteral("vorn/obu/status")},
    {QStringLiteral("obu/sub_route"), QStringLiteral("vorn/obu/services/route")},
    {QStringLiteral("obu/sub_assetdata"), QStringLiteral("vorn/obu/services/masterdata")},
    {QStringLiteral("obu/sub_announcements"), QStringLiteral("vorn/obu/services/announcements/+")},
    {QStringLiteral("obu/sub_progress"), QStringLiteral("vorn/obu/services/route/progress")},
    {QStringLiteral("obu/sub_fare"), QStringLiteral("vorn/obu/services/fare")},
    {QStringLiteral("obu/sub_barcode"), QStringLiteral("vorn/validator/+/services/validated/barcode")},
    {QStringLiteral("obu/sub_discover"), QStringLiteral("vorn/validator/get")},
    {QStringLiteral("obu/pub_info"), QStringLiteral("${obu/base}/info")},
    {QStringLiteral("obu/pub_status"), QStringLiteral("${obu/base}/status")},
    {QStringLiteral("obu/pub_config"), QStringLiteral("${obu/base}/config")},
    {QStringLiteral("obu/pub_barcode"), QStringLiteral("${obu/base}/services/validated/barcode")},
    {QStringLiteral("obu/pub_rfid"), QStringLiteral("${obu/base}/services/validated/card")},
    {QStringLiteral("obu/id"), QStringLiteral("validator-${#serialNumber}")},
    {QStringLiteral("obu/requireRouteProgress"), false}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(2, &ObuManager::Defaults);

} // namespace
