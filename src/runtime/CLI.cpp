/*
 * Logs a start line with the name, version, build time and full argument list when constructed.
 * parse() then declares its own option set and handles help, version and every parse error by
 * ending the process. Callers therefore only ever get a map of the options actually given, keyed
 * by short names.
 */
#include "runtime/CLI.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

#include <cstdio>
#include <cstdlib>

namespace manager {

namespace {

const char* buildDateTime()
{
    // The date and time are fixed when this file is compiled.
    return __DATE__ " " __TIME__;
}

[[noreturn]] void showHelpAndExit(QCommandLineParser& parser, int code)
{
    parser.showHelp(code);
    std::exit(code); // showHelp does not return; this keeps the compiler sure
}

} // namespace

CLI::CLI(const QString& name)
    : m_name(name.isEmpty() ? QCoreApplication::applicationName() : name)
{
    qInfo().noquote().nospace() << "[CLI] " << "Starting '" << m_name << " "
                                << QCoreApplication::applicationVersion() << " "
                                << buildDateTime() << "' "
                                << QCoreApplication::arguments().join(QLatin1Char(' '));
}

QVariantMap CLI::parse() const
{
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, "Displays help information and exits.");
    const QCommandLineOption version({"V", "version"}, "Displays version and exits.");
    const QCommandLineOption verbose({"v", "verbose"},
                                     "Sets verbosity level: 0=err, 1=warn, 2=info(default), 3=debug",
                                     "level");
    const QCommandLineOption toStderr({"e", "stderr"}, "Log to stderr as well as syslog.");
    const QCommandLineOption color({"c", "color"}, "Use VT100 color codes in log.");
    const QCommandLineOption saveConf({"s", "saveConf"},
                                      "Saves effective configuration file in the specified file.");
    const QCommandLineOption config({"f", "config"},
                                    "Specifies configuration file (default is ./" + m_name + ".conf",
                                    "filename");
    parser.addOptions({help, version, verbose, toStderr, color, saveConf, config});

    // parse() is used rather than process(), so unknown options, help and version are all handled
    // below with the log line and exit codes chosen here.
    if (!parser.parse(QCoreApplication::arguments())) {
        qCritical().noquote().nospace() << "[CLI] " << parser.errorText();
        showHelpAndExit(parser, 1);
    }
    if (!parser.positionalArguments().isEmpty()) {
        qCritical().noquote().nospace() << "[CLI] " << "No positional arguments expected.";
        showHelpAndExit(parser, 1);
    }
    // Errors are checked first, so "-h -x" exits with 1. Help is checked before version, so "-h
    // -V" shows help.
    if (parser.isSet(help))
        showHelpAndExit(parser, 0);
    if (parser.isSet(version)) {
        // The version goes to standard output rather than the log.
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::fflush(stdout);
        std::exit(0);
    }

    QVariantMap result;
    if (parser.isSet(verbose)) {
        const QString text = parser.value(verbose);
        bool ok = false;
        // The number is not checked against the range 0 to 3 given in the help text; any int is
        // stored, and "x" ends the process.
        const int level = text.toInt(&ok, 10);
        if (!ok) {
            qCritical().noquote().nospace() << "[CLI] " << "Can not parse given (" << text
                                            << ") verbose level.";
            showHelpAndExit(parser, 1);
        }
        qInfo().noquote().nospace() << "[CLI] " << "Log level overridden from user: " << level;
        result.insert(QStringLiteral("level"), level);
    }
    if (parser.isSet(toStderr)) {
        qInfo().noquote().nospace() << "[CLI] " << "Log to stderr overridden from user to true";
        result.insert(QStringLiteral("stderr"), true);
    }
    if (parser.isSet(color)) {
        qInfo().noquote().nospace() << "[CLI] " << "Log with color overridden from user to true";
        result.insert(QStringLiteral("color"), true);
    }
    // -s takes no value; only the fact that it was given is stored.
    if (parser.isSet(saveConf))
        result.insert(QStringLiteral("save"), true);
    // The file name is passed on as typed, unchecked.
    if (parser.isSet(config))
        result.insert(QStringLiteral("conf"), parser.value(config));
    return result;
}

} // namespace manager
