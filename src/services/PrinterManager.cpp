#include "services/PrinterManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap PrinterManager::Defaults{
    {QStringLiteral("printman/base"), QStringLiteral("vorn/printman")},
    {QStringLiteral("printman/print"), QStringLiteral("${printman/base}/print")},
    {QStringLiteral("printman/sub_status"), QStringLiteral("${printman/base}/status")},
    {QStringLiteral("printman/sub_info"), QStringLiteral("${printman/base}/info")},
    {QStringLiteral("printman/sub_print_page"), QStringLiteral("${printman/print}/page/response")},
    {QStringLiteral("printman/print_page"), QStringLiteral("${printman/print}/page/request")},
    {QStringLiteral("printman/print_image"), QStringLiteral("${printman/print}/image")},
    {QStringLiteral("printman/print_image_buffer"), QStringLiteral("${printman/print}/image/buffer")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(12, &PrinterManager::Defaults);

} // namespace
