// Parses its own command line the way vek does, applies the log options and
// prints the parse map as JSON on standard output.
#include "runtime/CLI.h"
#include "runtime/Logger.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {
void noSyslog(int, const char*, ...) {}
}

int main(int argc, char* argv[])
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setSyslogFunction(noSyslog);
    logger->setStderr(true); // the probe shows every line, the start line included

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vek"));
    QCoreApplication::setApplicationVersion(QStringLiteral("v9.9.9-0-gtest"));

    const manager::CLI cli(QStringLiteral("vek"));
    const QVariantMap options = cli.parse();
    logger->setLevel(options.value(QStringLiteral("level"), 2).toInt());

    qDebug().noquote() << "[probe] debug line";
    qInfo().noquote() << "[probe] info line";
    std::printf("%s\n", QJsonDocument(QJsonObject::fromVariantMap(options)).toJson(QJsonDocument::Compact).constData());
    return 0;
}
