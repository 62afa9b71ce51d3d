/*
 * Defines the scanner client's configuration defaults and a thin public face over
 * QRManagerPrivate. The constructor forwards each of the six private signals to the public signal
 * of the same name, and every slot and query calls straight through to the private object, which
 * does all broker and decryption work.
 */
#include "services/QRManager.h"

#include "runtime/DefaultsRegistry.h"
#include "services/QRManagerPrivate.h"

// Topics are all built on ${qr/base}; qr/crypto names the decryptor the private object creates,
// and qr/master_key_file is handed to the master-key loader before any scan.
const QVariantMap QRManager::Defaults{
    {QStringLiteral("qr/ticket"), QStringLiteral("ostrana_v1")},
    {QStringLiteral("qr/crypto"), QStringLiteral("crypto_v1")},
    {QStringLiteral("qr/sub_qos"), 0},
    {QStringLiteral("qr/pub_qos"), 0},
    {QStringLiteral("qr/base"), QStringLiteral("vorn/barcodeman")},
    {QStringLiteral("qr/sub_info"), QStringLiteral("${qr/base}/info")},
    {QStringLiteral("qr/sub_status"), QStringLiteral("${qr/base}/status")},
    {QStringLiteral("qr/sub_data"), QStringLiteral("${qr/base}/barcode")},
    {QStringLiteral("qr/sub_config"), QStringLiteral("${qr/base}/config")},
    {QStringLiteral("qr/sub_error"), QStringLiteral("${qr/base}/error")},
    {QStringLiteral("qr/pub_enable"), QStringLiteral("${qr/base}/enable")},
    {QStringLiteral("qr/pub_disable"), QStringLiteral("${qr/base}/disable")},
    {QStringLiteral("qr/pub_reset"), QStringLiteral("${qr/base}/reset")},
    {QStringLiteral("qr/pub_getconfig"), QStringLiteral("${qr/base}/config/get")},
    {QStringLiteral("qr/pub_setconfig"), QStringLiteral("${qr/base}/config/set")},
    {QStringLiteral("qr/master_key_file"), QStringLiteral("/etc/vek/qr_master.key")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration qrManagerRegistration(9, &QRManager::Defaults);

} // namespace

QRManager::QRManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent), d_ptr(new QRManagerPrivate(client, nullptr))
{
    Q_D(QRManager);
    // Connected in the constructor, so signals from the very first message reach this object's
    // listeners.
    connect(d, &QRManagerPrivate::status, this, &QRManager::status);
    connect(d, &QRManagerPrivate::info, this, &QRManager::info);
    connect(d, &QRManagerPrivate::config, this, &QRManager::config);
    connect(d, &QRManagerPrivate::error, this, &QRManager::error);
    connect(d, &QRManagerPrivate::ticketScanned, this, &QRManager::ticketScanned);
    connect(d, &QRManagerPrivate::maintenanceQrScanned, this, &QRManager::maintenanceQrScanned);
}

QRManager::~QRManager()
{
    delete d_ptr;
}

QString QRManager::serviceStatus() const
{
    Q_D(const QRManager);
    return d->serviceStatus();
}

void QRManager::enable()
{
    Q_D(QRManager);
    d->enable();
}

void QRManager::disable()
{
    Q_D(QRManager);
    d->disable();
}

void QRManager::reset()
{
    Q_D(QRManager);
    d->reset();
}

void QRManager::getConfig()
{
    Q_D(QRManager);
    d->getConfig();
}

void QRManager::setConfig(QVariantMap config)
{
    Q_D(QRManager);
    // The map is passed on unchanged; the private object turns it into indented JSON.
    d->setConfig(config);
}
