#include "dbservice/DBManager.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap DBManager::Defaults{
    {QStringLiteral("db/sub_qos"), 0},
    {QStringLiteral("db/pub_qos"), 0},
    {QStringLiteral("db/base"), QStringLiteral("vorn/db")},
    {QStringLiteral("db/sub_info"), QStringLiteral("${db/base}/info")},
    {QStringLiteral("db/sub_status"), QStringLiteral("${db/base}/status")},
    {QStringLiteral("db/sub_config"), QStringLiteral("${db/base}/config")},
    {QStringLiteral("db/sub_response"), QStringLiteral("${db/base}/response/+/+")},
    {QStringLiteral("db/pub_info"), QStringLiteral("${db/base}/info/get")},
    {QStringLiteral("db/pub_status"), QStringLiteral("${db/base}/status/get")},
    {QStringLiteral("db/pub_request"), QStringLiteral("${db/base}/request")},
    {QStringLiteral("db/timeout_ms"), 500},
    {QStringLiteral("db/mock_dbman"), false},
    {QStringLiteral("db/pub_sc_block"), QStringLiteral("${obu/base}/services/smartcard/block")},
    {QStringLiteral("tulvan/enabled"), true},
    {QStringLiteral("tulvan/url"), QStringLiteral("")},
    {QStringLiteral("tulvan/storagePath"), QStringLiteral("/opt/vorn/data/tulvan/")},
    {QStringLiteral("tulvan/dbKeepDays"), 30},
    {QStringLiteral("tulvan/dbCleanupMins"), 60},
    {QStringLiteral("tulvan/reqTimeoutMsec"), 30000},
    {QStringLiteral("tulvan/maxAnswerBytes"), 16777216},
    {QStringLiteral("tulvan/deviceParamSyncMin"), 10},
    {QStringLiteral("tulvan/routeDataSyncMin"), 120},
    {QStringLiteral("tulvan/fareDataSyncMin"), 120},
    {QStringLiteral("tulvan/actionListSyncMin"), 10},
    {QStringLiteral("tulvan/apiKey"), QStringLiteral("")},
    {QStringLiteral("tulvan/ignoreSslErrors"), false}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(4, &DBManager::Defaults);

} // namespace
