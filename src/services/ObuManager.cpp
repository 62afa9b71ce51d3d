/*
 * Forwards ObuManager's public calls to the ObuManagerPrivate it owns and relays its twelve
 * signals as ObuManager's own. It also declares and registers the component's configuration
 * defaults. Only url() reads configuration here: it builds the broker address from the
 * orchestrator's keys on every call, so it reflects their current values.
 */
#include "services/ObuManager.h"

#include "runtime/Configuration.h"
#include "runtime/DefaultsRegistry.h"
#include "services/ObuManagerPrivate.h"

// Keys under "obu/base" build this validator's own topics, while the subscriptions to other
// services use absolute topics. The '+' in the announcement and barcode subscriptions matches one
// level. "obu/will_topic" and "obu/pub_status" hold the same value.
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
const manager::DefaultsRegistration obuManagerRegistration(2, &ObuManager::Defaults);

} // namespace

ObuManager::ObuManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , d_ptr(new ObuManagerPrivate(client))
{
    Q_D(ObuManager);
    // These are signal-to-signal relays, so listeners need only ObuManager and never touch the
    // private object.
    connect(d, &ObuManagerPrivate::routeStarted, this, &ObuManager::routeStarted);
    connect(d, &ObuManagerPrivate::routeEnded, this, &ObuManager::routeEnded);
    connect(d, &ObuManagerPrivate::routeProgress, this, &ObuManager::routeProgress);
    connect(d, &ObuManagerPrivate::remotelyValidatedTicket, this,
            &ObuManager::remotelyValidatedTicket);
    connect(d, &ObuManagerPrivate::assetdata, this, &ObuManager::assetdata);
    connect(d, &ObuManagerPrivate::messagePassenger, this, &ObuManager::messagePassenger);
    connect(d, &ObuManagerPrivate::currentDriverChanged, this, &ObuManager::currentDriverChanged);
    connect(d, &ObuManagerPrivate::vehicleUuidChanged, this, &ObuManager::vehicleUuidChanged);
    connect(d, &ObuManagerPrivate::deviceUuidChanged, this, &ObuManager::deviceUuidChanged);
    connect(d, &ObuManagerPrivate::localeChanged, this, &ObuManager::localeChanged);
    connect(d, &ObuManagerPrivate::statusRequested, this, &ObuManager::statusRequested);
    connect(d, &ObuManagerPrivate::onlineChanged, this, &ObuManager::onlineChanged);
}

ObuManager::~ObuManager() = default;

QUrl ObuManager::url() const
{
    // The broker settings belong to the orchestrator; read by key at each
    // call, through the link's long-lived view (it sees every change).
    Q_D(const ObuManager);
    const Configuration& configuration = d->configuration();
    QUrl url;
    url.setScheme(QStringLiteral("mqtt"));
    url.setHost(configuration.get(QStringLiteral("vek/obu_host")).toString());
    bool ok = false;
    // A non-numeric or missing port leaves ok false. That, or a value outside 0 to 65535 such as
    // 70000, leaves QUrl's port unset at -1, so the URL carries no port.
    const int port = configuration.get(QStringLiteral("vek/obu_port")).toInt(&ok);
    if (ok && port >= 0 && port <= 65535)
        url.setPort(port);
    const QString user = configuration.get(QStringLiteral("vek/obu_username")).toString();
    // An empty user name leaves no user part. No password is set here.
    if (!user.isEmpty())
        url.setUserName(user);
    return url;
}

bool ObuManager::online() const
{
    Q_D(const ObuManager);
    return d->online();
}

Employee::Ptr ObuManager::driver() const
{
    Q_D(const ObuManager);
    return d->driver();
}

QString ObuManager::vehicleUuid() const
{
    Q_D(const ObuManager);
    return d->vehicleUuid();
}

QString ObuManager::deviceUuid() const
{
    Q_D(const ObuManager);
    return d->deviceUuid();
}

GpsManager* ObuManager::gps()
{
    Q_D(ObuManager);
    return d->gps();
}

// The status object is taken by value and handed on to the private object.
void ObuManager::publishStatus(QJsonObject value)
{
    Q_D(ObuManager);
    d->publishStatus(value);
}

// Ticket and card results reach the private object unchanged. Only the private side decides what
// is published.
void ObuManager::scannedTicket(ValidatorResult result)
{
    Q_D(ObuManager);
    d->scannedTicket(result);
}

void ObuManager::validatedCard(ValidatorResult result)
{
    Q_D(ObuManager);
    d->validatedCard(result);
}

void ObuManager::validatedCardText(const QByteArray& verdict)
{
    Q_D(ObuManager);
    d->validatedCardText(verdict);
}
