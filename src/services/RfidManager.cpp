#include "services/RfidManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap RfidManager::Defaults{
    {QStringLiteral("rfid/card_type"), QStringLiteral("VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV")},
    {QStringLiteral("rfid/base"), QStringLiteral("vorn/rfid")},
    {QStringLiteral("rfid/pub_qos"), 0},
    {QStringLiteral("rfid/sub_qos"), 0},
    {QStringLiteral("rfid/sub_card_autoread"), QStringLiteral("${rfid/base}/card/autoread")},
    {QStringLiteral("rfid/sub_card_create"), QStringLiteral("${rfid/base}/card/create/response/+")},
    {QStringLiteral("rfid/sub_card_found"), QStringLiteral("${rfid/base}/card/found")},
    {QStringLiteral("rfid/sub_card_read"), QStringLiteral("${rfid/base}/card/read/response/+")},
    {QStringLiteral("rfid/sub_card_removed"), QStringLiteral("${rfid/base}/card/removed")},
    {QStringLiteral("rfid/sub_card_write"), QStringLiteral("${rfid/base}/card/write/response/+")},
    {QStringLiteral("rfid/sub_config"), QStringLiteral("${rfid/base}/config")},
    {QStringLiteral("rfid/sub_disable"), QStringLiteral("${rfid/base}/disable/response/+")},
    {QStringLiteral("rfid/sub_enable"), QStringLiteral("${rfid/base}/enable/response/+")},
    {QStringLiteral("rfid/sub_error"), QStringLiteral("${rfid/base}/error")},
    {QStringLiteral("rfid/sub_info"), QStringLiteral("${rfid/base}/info")},
    {QStringLiteral("rfid/sub_status"), QStringLiteral("${rfid/base}/status")},
    {QStringLiteral("rfid/pub_card_create"), QStringLiteral("${rfid/base}/card/create/request/")},
    {QStringLiteral("rfid/pub_card_read"), QStringLiteral("${rfid/base}/card/read/request/")},
    {QStringLiteral("rfid/pub_card_write"), QStringLiteral("${rfid/base}/card/write/request/")},
    {QStringLiteral("rfid/pub_config_get"), QStringLiteral("${rfid/base}/config/get")},
    {QStringLiteral("rfid/pub_config_set"), QStringLiteral("${rfid/base}/config/set")},
    {QStringLiteral("rfid/pub_disable"), QStringLiteral("${rfid/base}/disable/request/")},
    {QStringLiteral("rfid/pub_enable"), QStringLiteral("${rfid/base}/enable/request/")},
    {QStringLiteral("rfid/pub_info_get"), QStringLiteral("${rfid/base}/info/get")},
    {QStringLiteral("rfid/pub_status_get"), QStringLiteral("${rfid/base}/status/get")},
    {QStringLiteral("rfid/pub_led_set"), QStringLiteral("${rfid/base}/led/set/request/")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(10, &RfidManager::Defaults);

} // namespace
