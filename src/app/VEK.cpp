#include "app/VEK.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap VEK::Defaults{
    {QStringLiteral("log/level"), 2},
    {QStringLiteral("log/syslog"), true},
    {QStringLiteral("log/stderr"), false},
    {QStringLiteral("log/color"), false},
    {QStringLiteral("vek/obu_host"), QStringLiteral("127.0.0.1")},
    {QStringLiteral("vek/obu_port"), 1883},
    {QStringLiteral("vek/obu_username"), QStringLiteral("")},
    {QStringLiteral("vek/obu_password"), QStringLiteral("")},
    {QStringLiteral("vek/obu_keep_alive_sec"), 10},
    {QStringLiteral("vek/device_host"), QStringLiteral("127.0.0.1")},
    {QStringLiteral("vek/device_port"), 1883},
    {QStringLiteral("vek/device_username"), QStringLiteral("")},
    {QStringLiteral("vek/device_password"), QStringLiteral("")},
    {QStringLiteral("vek/device_keep_alive_sec"), 60},
    {QStringLiteral("vek/base"), QStringLiteral("vorn/vek")},
    {QStringLiteral("vek/id"), QStringLiteral("vek-${#serialNumber}")},
    {QStringLiteral("vek/pub_qos"), 2},
    {QStringLiteral("vek/sub_qos"), 0},
    {QStringLiteral("vek/will_message"), QStringLiteral("{\"service\": false}")},
    {QStringLiteral("vek/will_topic"), QStringLiteral("${vek/base}/status")},
    {QStringLiteral("vek/sub_info"), QStringLiteral("${vek/base}/info/get")},
    {QStringLiteral("vek/sub_status"), QStringLiteral("${vek/base}/status/get")},
    {QStringLiteral("vek/sub_config"), QStringLiteral("${vek/base}/config/get")},
    {QStringLiteral("vek/sub_setconfig"), QStringLiteral("${vek/base}/config/set")},
    {QStringLiteral("vek/pub_info"), QStringLiteral("${vek/base}/info")},
    {QStringLiteral("vek/pub_status"), QStringLiteral("${vek/base}/status")},
    {QStringLiteral("vek/pub_config"), QStringLiteral("${vek/base}/config")},
    {QStringLiteral("vek/pub_barcode"), QStringLiteral("${vek/base}/barcode")},
    {QStringLiteral("vek/pub_barcode_scanned"), QStringLiteral("${vek/base}/barcode/scanned")},
    {QStringLiteral("vek/pub_rfid"), QStringLiteral("${vek/base}/rfid")},
    {QStringLiteral("vek/pub_rfid_scanned"), QStringLiteral("${vek/base}/rfid/scanned")},
    {QStringLiteral("vek/pub_card_inspected"), QStringLiteral("${vek/base}/card/inspection/scanned")},
    {QStringLiteral("vek/pub_rfid_retry"), QStringLiteral("${vek/base}/rfid/retry")},
    {QStringLiteral("vek/pub_rfid_detected"), QStringLiteral("${vek/base}/rfid/detected")},
    {QStringLiteral("vek/pub_emv_progress"), QStringLiteral("${vek/base}/emv/progress")},
    {QStringLiteral("vek/pub_emv_scanned"), QStringLiteral("${vek/base}/emv/scanned")},
    {QStringLiteral("vek/pub_inspection_retry"), QStringLiteral("${vek/base}/card/inspection/retry")},
    {QStringLiteral("vek/pub_maintenance_barcode_scanned"), QStringLiteral("${vek/base}/barcode/maintenance/scanned")},
    {QStringLiteral("vek/pub_event_login"), QStringLiteral("${vek/base}/event/login")},
    {QStringLiteral("vek/sub_basket_changed"), QStringLiteral("vorn/ui/basket/changed")},
    {QStringLiteral("vek/sub_inspection_state"), QStringLiteral("vorn/vek/card/inspection/state")},
    {QStringLiteral("vek/sub_devman_clock"), QStringLiteral("vorn/device/clock")},
    {QStringLiteral("vek/sub_pis_base_topic"), QStringLiteral("vorn/pisman")},
    {QStringLiteral("vek/lcd_resource_path"), QStringLiteral("/opt/vorn/vek/lcd")},
    {QStringLiteral("vek/lcd_language"), QStringLiteral("el")},
    {QStringLiteral("vek/voice_announcements"), true},
    {QStringLiteral("vek/card_login_enabled"), true},
    {QStringLiteral("vek/period_pass_hourly"), true},
    {QStringLiteral("vek/valid_timeout"), 2000},
    {QStringLiteral("vek/invalid_timeout"), 2000},
    {QStringLiteral("vek/max_emv_tickets"), 5},
    {QStringLiteral("vek/screen_off_timeout_min"), 3},
    {QStringLiteral("vek/send_device_mgmt_timeout_min"), 1}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(1, &VEK::Defaults);

} // namespace
