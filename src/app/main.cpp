#include "app/UnixSignalWatcher.h"
#include "data/backoffice/records/RecordMetaTypes.h"
#include "data/obu/MetaTypes.h"
#include "display/Announcer.h"
#include "runtime/CLI.h"
#include "runtime/Configuration.h"
#include "runtime/Logger.h"
#include "runtime/MqttClient.h"
#include "runtime/OwnerOnlyFile.h"
#include "runtime/ProjectVersion.h"
#include "runtime/Settings.h"
#include "services/FerrixLpc.h"
#include "services/Inspector.h"
#include "services/ObuManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace {

// A command-line value wins over the setting; syslog has no option.
void applyLogOptions(const QVariantMap& options, const Configuration& configuration)
{
    manager::Logger* logger = manager::Logger::instance();
    const auto pick = [&](const char* option, const char* key) {
        const QString name = QString::fromLatin1(option);
        return options.contains(name) ? options.value(name)
                                      : configuration.get(QString::fromLatin1(key));
    };
    logger->setLevel(pick("level", "log/level").toInt());
    logger->setSyslog(configuration.get(QStringLiteral("log/syslog")).toBool());
    logger->setStderr(pick("stderr", "log/stderr").toBool());
    logger->setColor(pick("color", "log/color").toBool());
}

// A settings file named on the command line replaces the default one when it
// exists; otherwise the default stays. True when the file was switched.
bool switchSettingsFile(const QVariantMap& options)
{
    const QString conf = QStringLiteral("conf");
    if (!options.contains(conf))
        return false;
    manager::Settings* settings = manager::Settings::instance();
    const QFileInfo file(options.value(conf).toString());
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
    const QString path = settings->path() + QDir::separator() + settings->name();
    if (!QFileInfo::exists(path))
        manager::makeOwnerOnly(path, true);
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile() || file.size() == 0) {
        qInfo().noquote().nospace() << "[vek] " << "Updating Configuration File.";
        configuration.save();
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Value types that travel through queued signals between the main thread
    // and the validation thread. The verdict record and the QR ticket pointer
    // register themselves when their library loads.
    tulvan::registerObuMetaTypes();
    tulvan::registerRecordMetaTypes();

    manager::Logger::instance();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vek"));
    QCoreApplication::setApplicationVersion(QStringLiteral("v") + QString::fromLatin1(getProjectVersion()));
    QCoreApplication::setOrganizationName(QStringLiteral("VORN"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vorn.local"));

    // Installed before the start-up steps: a stop request that arrives while
    // the settings file is written waits for the event loop.
    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &app,
                     [](int) { QCoreApplication::exit(0); });

    manager::Settings::instance();
    Configuration configuration;

    const manager::CLI cli;
    const QVariantMap options = cli.parse();
    // The log options are applied before the switch, so that its lines follow
    // the command line, and again after it, so that the log settings of the
    // file actually used take effect.
    applyLogOptions(options, configuration);
    if (switchSettingsFile(options))
        applyLogOptions(options, configuration);
    configuration.print();

    // The announcer listens to the OBU link, the audio client and the I/O
    // board by itself, on the OBU and device broker connections (connected
    // by the start-up steps that follow once they are built).
    manager::MqttClient obuBroker;
    manager::MqttClient deviceBroker;
    ObuManager obu(&obuBroker);
    Inspector inspector(&deviceBroker);
    FerrixLpc lpc(&deviceBroker);
    Announcer announcer(&deviceBroker, &lpc, &obu, &inspector);
    const bool voiceAnnouncements = configuration.get(QStringLiteral("vek/voice_announcements")).toBool();
    announcer.setEnabled(voiceAnnouncements);

    if (options.contains(QStringLiteral("save"))) {
        configuration.save();
        return 0;
    }
    updateConfig(configuration);

    return app.exec();
}
