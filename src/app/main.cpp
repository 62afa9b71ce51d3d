#include "app/UnixSignalWatcher.h"
#include "runtime/CLI.h"
#include "runtime/Logger.h"
#include "runtime/ProjectVersion.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace {

// A command-line value wins over the setting; syslog has no option.
void applyLogOptions(const QVariantMap& options)
{
    manager::Logger* logger = manager::Logger::instance();
    const int level = options.value(QStringLiteral("level"), 2).toInt();
    logger->setLevel(level);
    logger->setSyslog(true);
    logger->setStderr(options.value(QStringLiteral("stderr"), false).toBool());
    logger->setColor(options.value(QStringLiteral("color"), false).toBool());
}

} // namespace

int main(int argc, char* argv[])
{
    manager::Logger::instance();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vek"));
    QCoreApplication::setApplicationVersion(QStringLiteral("v") + QString::fromLatin1(getProjectVersion()));
    QCoreApplication::setOrganizationName(QStringLiteral("VORN"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vorn.local"));

    const manager::CLI cli(QStringLiteral("vek"));
    applyLogOptions(cli.parse());

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &app,
                     [](int) { QCoreApplication::exit(0); });

    return app.exec();
}
