/*
 * Forwards Inspector's public calls and signals to the InspectorPrivate it owns through d_ptr, and
 * declares and registers the component's configuration defaults. The constructor relays each of
 * the private object's six signals as Inspector's own, so listeners connect only to Inspector.
 * Every getter and request method reaches the private object through Q_D and calls its method of
 * the same name.
 */
#include "services/Inspector.h"

#include "runtime/DefaultsRegistry.h"

// InspectorPrivate reads these keys for its subscriptions, its stats requests, the internal play
// topic, the audio status request and the start timeout. The vehicle play, response, ended and
// audio status topics are fixed there and do not follow "inspector/base".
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
const manager::DefaultsRegistration inspectorRegistration(5, &Inspector::Defaults);

} // namespace

Inspector::Inspector(manager::MqttClient* client, QObject* parent)
    : QObject(parent), d_ptr(new InspectorPrivate(client))
{
    Q_D(Inspector);
    // These are signal-to-signal connections, so an emit on the private object reaches Inspector's
    // listeners directly, with no slot in between.
    connect(d, &InspectorPrivate::info, this, &Inspector::info);
    connect(d, &InspectorPrivate::status, this, &Inspector::status);
    connect(d, &InspectorPrivate::playVehicleStarted, this, &Inspector::playVehicleStarted);
    connect(d, &InspectorPrivate::playVehicleFailed, this, &Inspector::playVehicleFailed);
    connect(d, &InspectorPrivate::playVehicleEnded, this, &Inspector::playVehicleEnded);
    connect(d, &InspectorPrivate::microphoneDisabled, this, &Inspector::microphoneDisabled);
}

Inspector::~Inspector() = default;

bool Inspector::getVehicleBusy() const
{
    Q_D(const Inspector);
    return d->getVehicleBusy();
}

std::tuple<double, double, double> Inspector::stats() const
{
    Q_D(const Inspector);
    return d->stats();
}

InspectorPrivate::Info Inspector::infoStruct() const
{
    Q_D(const Inspector);
    return d->infoStruct();
}

QString Inspector::serviceStatus() const
{
    Q_D(const Inspector);
    return d->serviceStatus();
}

void Inspector::requestCpuStats()
{
    Q_D(Inspector);
    d->requestCpuStats();
}

void Inspector::requestMemoryStats()
{
    Q_D(Inspector);
    d->requestMemoryStats();
}

void Inspector::requestDiskStats()
{
    Q_D(Inspector);
    d->requestDiskStats();
}

void Inspector::setDurationProbeProgram(const QString& program)
{
    Q_D(Inspector);
    d->setDurationProbeProgram(program);
}

void Inspector::playVehicle(const QString& filepath)
{
    Q_D(Inspector);
    d->playVehicle(filepath);
}

void Inspector::playInternal(const QString& filepath)
{
    Q_D(Inspector);
    d->playInternal(filepath);
}
