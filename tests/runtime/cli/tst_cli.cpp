/*
 * Runs the cli_probe executable as a child process with different argument lists and checks what
 * it reports. It checks the exit code, the parse map printed as a JSON line on standard output,
 * and the log lines written to standard error. runProbe gathers all three into a ProbeRun, and
 * lastJsonLine picks the map out of standard output. Each slot compares one aspect against its
 * expected rows. The version and start-line checks depend on the application name and version the
 * probe sets for itself.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

struct ProbeRun {
    // Stays -1 if the probe did not finish in time; runProbe sets -2 for a crash, so neither value
    // can match a real exit code of 0 or 1.
    int exitCode = -1;
    QString out;
    QString err;
};

ProbeRun runProbe(const QStringList& arguments)
{
    QProcess process;
    // CLI_PROBE_PATH has to be defined at compile time as the path of the probe binary.
    process.start(QStringLiteral(CLI_PROBE_PATH), arguments);
    ProbeRun run;
    // Waits ten seconds; on timeout the output is not read and exitCode stays -1.
    if (!process.waitForFinished(10000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QJsonObject lastJsonLine(const QString& out)
{
    // Skipping empty parts drops the empty piece after the trailing newline of the JSON line.
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty or non-JSON last line yields an empty object, which equals the "none" row's "{}",
    // so parseMap also checks the exit code.
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void parseMap_data();
    void parseMap();
    void helpAndVersion_data();
    void helpAndVersion();
    void errorsExitWithHelp_data();
    void errorsExitWithHelp();
    void startLine();
    void verboseLevelLetsDebugThrough();
};

void TestCli::parseMap_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedJson");
    QTest::addColumn<QString>("expectedLog");

    QTest::newRow("none") << QStringList() << "{}" << "";
    // Each override of a log option is expected to log one line saying so on stderr.
    QTest::newRow("short verbose") << QStringList{"-v", "3"} << R"({"level":3})"
                                   << "[CLI] Log level overridden from user: 3";
    QTest::newRow("long verbose with =") << QStringList{"--verbose=3"} << R"({"level":3})"
                                         << "[CLI] Log level overridden from user: 3";
    // The parser is expected to keep 7 as given, with no range check.
    QTest::newRow("level outside 0-4 kept") << QStringList{"-v", "7"} << R"({"level":7})"
                                            << "[CLI] Log level overridden from user: 7";
    // -ec groups two short flags, and the map gets one entry for each.
    QTest::newRow("grouped -ec") << QStringList{"-ec"} << R"({"color":true,"stderr":true})"
                                 << "[CLI] Log with color overridden from user to true";
    QTest::newRow("stderr") << QStringList{"--stderr"} << R"({"stderr":true})"
                            << "[CLI] Log to stderr overridden from user to true";
    QTest::newRow("save") << QStringList{"-s"} << R"({"save":true})" << "";
    QTest::newRow("config only") << QStringList{"-f", "/tmp/x.conf"} << R"({"conf":"/tmp/x.conf"})" << "";
    QTest::newRow("long config") << QStringList{"--config", "a b.conf", "--saveConf"}
                                 << R"({"conf":"a b.conf","save":true})" << "";
}

void TestCli::parseMap()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedJson);
    QFETCH(QString, expectedLog);

    const ProbeRun run = runProbe(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lastJsonLine(run.out), QJsonDocument::fromJson(expectedJson.toUtf8()).object());
    // An empty expectedLog means no override line may appear at all, as for the save and config
    // options.
    if (!expectedLog.isEmpty())
        QVERIFY2(run.err.contains(expectedLog), qPrintable(run.err));
    else
        QVERIFY2(!run.err.contains(QLatin1String("overridden")), qPrintable(run.err));
}

void TestCli::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("expectHelp");

    QTest::newRow("-h") << QStringList{"-h"} << true;
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("-V") << QStringList{"-V"} << false;
    QTest::newRow("--version") << QStringList{"--version"} << false;
    QTest::newRow("help wins over version") << QStringList{"-h", "-V"} << true;
    // Help takes precedence even over an option that would otherwise be an error.
    QTest::newRow("help wins over a bad level") << QStringList{"-h", "-v", "x"} << true;
}

void TestCli::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, expectHelp);

    const ProbeRun run = runProbe(arguments);
    QCOMPARE(run.exitCode, 0);
    if (expectHelp) {
        const QStringList descriptions{
            "Displays help information and exits.",
            "Displays version and exits.",
            "Sets verbosity level: 0=err, 1=warn, 2=info(default), 3=debug",
            "Log to stderr as well as syslog.",
            "Use VT100 color codes in log.",
            "Saves effective configuration file in the specified file.",
            "Specifies configuration file (default is ./vek.conf",
            "-v, --verbose <level>",
            "-f, --config <filename>",
        };
        // The parser wraps long descriptions; compare with folded white space.
        const QString help = run.out.simplified();
        // Every description and value placeholder must appear somewhere in the folded help text.
        for (const QString& text : descriptions)
            QVERIFY2(help.contains(text), qPrintable(text));
        // The config description must not read "(default is ./vek.conf)" with the parenthesis
        // closed right after the default.
        QVERIFY(!help.contains(QLatin1String("Specifies configuration file (default is ./vek.conf)")));
    } else {
        // The output must be exactly the probe's application name and version, with nothing else
        // on stdout.
        QCOMPARE(run.out, QStringLiteral("vek v9.9.9-0-gtest\n"));
    }
}

void TestCli::errorsExitWithHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("critical");

    QTest::newRow("bad level") << QStringList{"-v", "x"} << "[CLI] Can not parse given (x) verbose level.";
    QTest::newRow("unknown option") << QStringList{"--nope"} << "[CLI] Unknown option 'nope'.";
    QTest::newRow("missing value") << QStringList{"-f"} << "[CLI] Missing value after '-f'.";
    QTest::newRow("stray word") << QStringList{"stray"} << "[CLI] No positional arguments expected.";
}

void TestCli::errorsExitWithHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, critical);

    const ProbeRun run = runProbe(arguments);
    // Errors exit with 1, whereas help and version exit with 0.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(critical), qPrintable(run.err));
    // The help text is also printed on standard output after the error.
    QVERIFY(run.out.contains(QLatin1String("Displays help information and exits.")));
}

void TestCli::startLine()
{
    // -e ends up at the end of the logged command line, which the pattern below expects.
    const ProbeRun run = runProbe({"-e"});
    // The date part is a three-letter month, a day padded with a space when it has one digit, a
    // four-digit year and a time; \S*cli_probe lets any directory precede the program name.
    const QRegularExpression startLine(QStringLiteral(
        R"(\[CLI\] Starting 'vek v9\.9\.9-0-gtest [A-Z][a-z]{2} [ \d]\d \d{4} \d{2}:\d{2}:\d{2}' \S*cli_probe -e)"));
    QVERIFY2(startLine.match(run.err).hasMatch(), qPrintable(run.err));
}

void TestCli::verboseLevelLetsDebugThrough()
{
    // Without -v the probe falls back to level 2, which hides debug lines.
    QVERIFY(!runProbe({}).err.contains(QLatin1String("[probe] debug line")));
    const ProbeRun run = runProbe({"-v", "3"});
    QVERIFY(run.err.contains(QLatin1String("[probe] debug line")));
    QVERIFY(run.err.contains(QLatin1String("[probe] info line")));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication without GUI support for the test run.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
