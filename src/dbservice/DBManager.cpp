/*
 * Facade of the database service client. Each public call is forwarded to the DBManagerPrivate
 * object held in d_ptr, and that object's signals are emitted again under the facade's own signal
 * names. Defaults lists this component's configuration keys; several topic values are written in
 * terms of ${db/base}. The private object is built in the constructor from the MQTT client. The
 * local stores and managers give null results until initialize() has set them up.
 */
#include "dbservice/DBManager.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "runtime/DefaultsRegistry.h"

// MQTT's + matches exactly one topic level, so db/sub_response covers every response exactly two
// levels below "response". db/pub_sc_block sits under ${obu/base} rather than db/base.
// tulvan/maxAnswerBytes is 16 MiB.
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

// d_ptr is initialised before the body runs, so Q_D and reemitDirectly can already reach the
// private object.
DBManager::DBManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , d_ptr(new DBManagerPrivate(client))
{
    Q_D(DBManager);
    // These connections are direct. Each facade signal fires in the private object's emitting
    // thread, inside the same emit, whatever thread the facade lives in.
    reemitDirectly(&DBManagerPrivate::onStateChanged, &DBManager::onStateChanged);
    reemitDirectly(&DBManagerPrivate::onDeviceChanged, &DBManager::onDeviceChanged);
    reemitDirectly(&DBManagerPrivate::onInfoChanged, &DBManager::onInfoChanged);
    reemitDirectly(&DBManagerPrivate::onFindQRTicketResponse, &DBManager::onFindQRTicketResponse);
    reemitDirectly(&DBManagerPrivate::onFindSCTicketResponse, &DBManager::onFindSCTicketResponse);
    reemitDirectly(&DBManagerPrivate::onIssueEMVTicketsResponse,
                   &DBManager::onIssueEMVTicketsResponse);
    reemitDirectly(&DBManagerPrivate::onStoreEMVTicketsResponse,
                   &DBManager::onStoreEMVTicketsResponse);
    reemitDirectly(&DBManagerPrivate::onStoreEMVresultResponse,
                   &DBManager::onStoreEMVresultResponse);
    reemitDirectly(&DBManagerPrivate::onLoginResponse, &DBManager::onLoginResponse);

    // These use the default connection. When the emitting thread is not the facade's thread, the
    // facade emits these signals later from its own thread, not at once.
    connect(d, &DBManagerPrivate::onDeviceParamChanged, this, &DBManager::onDeviceParamChanged);
    connect(d, &DBManagerPrivate::onDeviceParamRemoved, this, &DBManager::onDeviceParamRemoved);
    connect(d, &DBManagerPrivate::onLanguageChanged, this, &DBManager::onLanguageChanged);
    connect(d, &DBManagerPrivate::onPaperTicketIssuingStarted, this,
            &DBManager::onPaperTicketIssuingStarted);
    connect(d, &DBManagerPrivate::onPaperTicketIssuingEnded, this,
            &DBManager::onPaperTicketIssuingEnded);
    connect(d, &DBManagerPrivate::onMultipleTicketsIssuingStarted, this,
            &DBManager::onMultipleTicketsIssuingStarted);
    connect(d, &DBManagerPrivate::onMultipleTicketsIssuingEnded, this,
            &DBManager::onMultipleTicketsIssuingEnded);
}

// The private object goes first, while the facade it emits through is whole.
DBManager::~DBManager() = default;

// The lambda makes it possible to emit a signal through the member pointer this->*to. Because this
// is the context object, the connection ends when the facade is destroyed.
template <typename Arg>
void DBManager::reemitDirectly(void (DBManagerPrivate::*from)(Arg), void (DBManager::*to)(Arg))
{
    connect(d_func(), from, this, [this, to](Arg value) { emit(this->*to)(value); },
            Qt::DirectConnection);
}

// This only forwards. Whether set-up runs at all depends on "tulvan/enabled", which defaults to
// true in Defaults.
void DBManager::initialize()
{
    Q_D(DBManager);
    d->initialize();
}

// Each blocking lookup forwards straight to the private method of the same name, so the waiting
// and the time-out happen there, in the calling thread.
qrticket_ptr DBManager::findQRTicket(const QString& ticketId)
{
    Q_D(DBManager);
    return d->findQRTicket(ticketId);
}

SCBlacklistEntry::Ptr DBManager::findSCTicket(const QString& uid)
{
    Q_D(DBManager);
    return d->findSCTicket(uid);
}

EMVticketResp::Ptr DBManager::issueEMVTickets(const QJsonArray& tickets)
{
    Q_D(DBManager);
    return d->issueEMVTickets(tickets);
}

EMVticketResp::Ptr DBManager::storeEMVticketsData(const QJsonArray& tickets)
{
    Q_D(DBManager);
    return d->storeEMVticketsData(tickets);
}

EMVticketResp::Ptr DBManager::storeEMVResults(const QJsonArray& results)
{
    Q_D(DBManager);
    return d->storeEMVResults(results);
}

Employee::Ptr DBManager::login(const QString& cardId)
{
    Q_D(DBManager);
    return d->login(cardId);
}

// There are two overloads, one by customer id and one by card id, each forwarded to the private
// overload with the same parameter type.
void DBManager::prefetchCustomer(int id)
{
    Q_D(DBManager);
    d->prefetchCustomer(id);
}

void DBManager::prefetchCustomer(const QString& cardId)
{
    Q_D(DBManager);
    d->prefetchCustomer(cardId);
}

tulvan::Customer::Ptr DBManager::findCustomer(int id)
{
    Q_D(DBManager);
    return d->findCustomer(id);
}

tulvan::KeyValue::Ptr DBManager::findDeviceParam(const QString& key)
{
    Q_D(DBManager);
    return d->findDeviceParam(key);
}

// Q_D(const DBManager) yields a pointer to a const private object, so the const accessors can call
// only its const members.
QSharedPointer<tulvan::RouteManager> DBManager::routeData() const
{
    Q_D(const DBManager);
    return d->routeData();
}

QSharedPointer<tulvan::FareManager> DBManager::fareData() const
{
    Q_D(const DBManager);
    return d->fareData();
}

QSharedPointer<tulvan::ActionListManager> DBManager::actionList() const
{
    Q_D(const DBManager);
    return d->actionList();
}

void DBManager::sendDeviceManagementInfo(const QJsonObject& report)
{
    Q_D(DBManager);
    d->sendDeviceManagementInfo(report);
}

DBManagerPrivate::Info DBManager::info() const
{
    Q_D(const DBManager);
    return d->info();
}

Device::Ptr DBManager::device() const
{
    Q_D(const DBManager);
    return d->device();
}

QSharedPointer<tulvan::Route> DBManager::route() const
{
    Q_D(const DBManager);
    return d->route();
}

void DBManager::setRoute(QSharedPointer<tulvan::Route> route)
{
    Q_D(DBManager);
    d->setRoute(route);
}

QString DBManager::serviceStatus() const
{
    Q_D(const DBManager);
    return d->serviceStatus();
}

void DBManager::findQRTicketAsync(const QString& cardId)
{
    Q_D(DBManager);
    d->findQRTicketAsync(cardId);
}

void DBManager::findSCTicketAsync(const QString& cardId)
{
    Q_D(DBManager);
    d->findSCTicketAsync(cardId);
}

void DBManager::issueEMVTicketsAsync(const QJsonArray& tickets)
{
    Q_D(DBManager);
    d->issueEMVTicketsAsync(tickets);
}

void DBManager::storeEMVTicketsAsync(const QJsonArray& tickets)
{
    Q_D(DBManager);
    d->storeEMVTicketsAsync(tickets);
}

void DBManager::storeEMVResultAsync(const QJsonArray& tickets)
{
    Q_D(DBManager);
    d->storeEMVResultAsync(tickets);
}

// The private object names this request loginCardAsync.
void DBManager::loginAsync(const QString& cardId)
{
    Q_D(DBManager);
    d->loginCardAsync(cardId);
}

void DBManager::blockCard(const QString& cardId, SCBlacklistEntry::BlockReason reason)
{
    Q_D(DBManager);
    d->blockCard(cardId, reason);
}
