/*
 * Sets up the orchestrator object. The constructor reads the command line, applies the log
 * options, may switch to a settings file named there, prints the configuration and creates the
 * private part. initialize() then either saves the configuration and returns false when the save
 * option was given, or fills a missing or empty settings file with defaults, makes the connections
 * and connects to the broker. Defaults holds the default of each setting and is registered under
 * number 1. The get methods forward to the private part.
 */
#include "app/VEK.h"

#include "app/VEKPrivate.h"
#include "runtime/CLI.h"
#include "runtime/Configuration.h"
#include "runtime/DefaultsRegistry.h"
#include "runtime/Logger.h"
#include "runtime/MqttClient.h"
#include "runtime/OwnerOnlyFile.h"
#include "runtime/Settings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

// Keys are group/name paths. Many topic values start with ${vek/base}, which names another key of
// this table.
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
    {QStringLiteral("vek/obu_max_payload_bytes"), int(manager::MqttClient::DefaultMaxPayloadSize)},
    {QStringLiteral("vek/device_host"), QStringLiteral("127.0.0.1")},
    {QStringLiteral("vek/device_port"), 1883},
    {QStringLiteral("vek/device_username"), QStringLiteral("")},
    {QStringLiteral("vek/device_password"), QStringLiteral("")},
    {QStringLiteral("vek/device_keep_alive_sec"), 60},
    {QStringLiteral("vek/device_max_payload_bytes"), int(manager::MqttClient::DefaultMaxPayloadSize)},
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

// A command-line value wins over the setting; syslog has no option.
void applyLogOptions(const QVariantMap& options, const Configuration& configuration)
{
    manager::Logger* logger = manager::Logger::instance();
    // Returns the command-line value when the option was given, else the setting. With no level
    // option, for example, log/level from the configuration is used, 2 by default.
    const auto pick = [&](const char* option, const char* key) {
        const QString name = QString::fromLatin1(option);
        return options.contains(name) ? options.value(name)
                                      : configuration.get(QString::fromLatin1(key));
    };
    logger->setLevel(pick("level", "log/level").toInt());
    // Syslog comes only from the configuration, since the command line has no option for it.
    logger->setSyslog(configuration.get(QStringLiteral("log/syslog")).toBool());
    logger->setStderr(pick("stderr", "log/stderr").toBool());
    logger->setColor(pick("color", "log/color").toBool());
}

// A settings file named on the command line replaces the default one when it
// exists; otherwise the default stays. True when the file was switched.
bool switchSettingsFile(const QVariantMap& options)
{
    const QString conf = QStringLiteral("conf");
    // Without a conf option the default file stays and nothing is reapplied.
    if (!options.contains(conf))
        return false;
    manager::Settings* settings = manager::Settings::instance();
    const QFileInfo file(options.value(conf).toString());
    // Only an existing file replaces the default; otherwise a warning names both files and the
    // default name is kept.
    if (manager::Settings::fileExists(file)) {
        settings->setDefaultLocation(file);
        return true;
    }
    qWarning().noquote().nospace() << "[vek] " << "Configuration file " << file.absoluteFilePath()
                                   << " does not exist. Using default " << settings->name();
    return false;
}

// A missing or empty settings file gets every default; a file that already
// holds settings is left alone.
void updateConfig(const Configuration& configuration)
{
    manager::Settings* settings = manager::Settings::instance();
    // The settings file is its directory, the platform separator and its name.
    const QString path = settings->path() + QDir::separator() + settings->name();
    if (!QFileInfo::exists(path))
        manager::makeOwnerOnly(path, true);
    const QFileInfo file(path);
    // A path that is not a regular file, or a zero-size file, gets the full configuration saved. A
    // file with any content is left as it is, even when it lacks settings.
    if (!file.exists() || !file.isFile() || file.size() == 0) {
        qInfo().noquote().nospace() << "[vek] " << "Updating Configuration File.";
        configuration.save();
    }
}

} // namespace

VEK::VEK(QObject* parent)
    : QObject(parent)
{
    const Configuration configuration;
    const manager::CLI cli;
    // The options feed both the log setup and the settings switch below.
    const QVariantMap options = cli.parse();
    // The log options are applied before the switch, so that its lines follow
    // the command line, and again after it, so that the log settings of the
    // file actually used take effect.
    applyLogOptions(options, configuration);
    // The second application happens only when the file was actually switched.
    if (switchSettingsFile(options))
        applyLogOptions(options, configuration);
    configuration.print();
    // The save option is only recorded here; initialize() acts on it.
    m_saveRequested = options.contains(QStringLiteral("save"));
    // The private part is created last and deleted in the destructor.
    d_ptr = new VEKPrivate();
}

VEK::~VEK()
{
    delete d_ptr;
}

bool VEK::initialize()
{
    Q_D(VEK);
    // Voice announcements are applied before either branch, so they take effect even when
    // initialize() only saves.
    d->applyVoiceAnnouncements();
    if (m_saveRequested) {
        // Saves the current configuration and returns false without making connections or
        // connecting to the broker.
        Configuration().save();
        return false;
    }
    // The settings file is filled before the connections are made and the broker connection
    // starts.
    updateConfig(Configuration());
    d->makeConnections();
    d->connectToBroker();
    return true;
}

void VEK::getInfo()
{
    // Each query forwards to the private part, which does the work.
    d_func()->getInfo();
}

void VEK::getStatus()
{
    d_func()->getStatus();
}

void VEK::getConfig()
{
    d_func()->getConfig();
}
