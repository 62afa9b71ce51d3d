// The vek executable seen from outside: help, version, command-line errors, a
// clean exit on SIGINT and SIGTERM, and voice announcements on at start.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QProcessEnvironment isolatedEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class TestVekProcess : public QObject
{
    Q_OBJECT
private slots:
    void exitsAtOnce_data();
    void exitsAtOnce();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void voiceAnnouncementsAtStart_data();
    void voiceAnnouncementsAtStart();

private:
    QTemporaryDir m_home;
};

void TestVekProcess::exitsAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutPattern");

    // The help text is matched as an ordered series of option names with anything in between, so
    // wording and spacing may change freely; exitsAtOnce adds DotMatchesEverythingOption so that
    // .* also crosses line breaks.
    const QString help = QStringLiteral("Usage: .*-h, --help.*-V, --version.*-v, --verbose <level>.*"
                                        "-e, --stderr.*-c, --color.*-s, --saveConf.*-f, --config <filename>");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help;
    // When both options are given, help wins: the row expects the usage text and exit code 0, not
    // the version line.
    QTest::newRow("-h -V prints help") << QStringList{"-h", "-V"} << 0 << help;
    // The version must be the whole of standard output: "vek v", one non-blank token and a
    // newline, for example "vek v1.2.3\n"; any extra line fails the anchors.
    QTest::newRow("-V") << QStringList{"-V"} << 0 << QStringLiteral("^vek v\\S+\\n$");
    // Rejected input exits with code 1 and still prints the same usage text on standard output.
    QTest::newRow("bad level") << QStringList{"-v", "x"} << 1 << help;
    QTest::newRow("unknown option") << QStringList{"--nope"} << 1 << help;
    QTest::newRow("stray word") << QStringList{"stray"} << 1 << help;
}

void TestVekProcess::exitsAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutPattern);

    QProcess vek;
    vek.setProcessEnvironment(isolatedEnvironment(m_home.path()));
    vek.setWorkingDirectory(m_home.path());
    vek.start(QStringLiteral(VEK_BINARY_PATH), arguments);
    // The 15 s bound turns a hang into a failed row instead of a blocked test run.
    QVERIFY(vek.waitForFinished(15000));
    // NormalExit rules out a crash, so the exit code compared next is the one the program
    // returned.
    QCOMPARE(vek.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vek.exitCode(), exitCode);
    const QString out = QString::fromUtf8(vek.readAllStandardOutput());
    QVERIFY2(QRegularExpression(stdoutPattern, QRegularExpression::DotMatchesEverythingOption)
                 .match(out).hasMatch(),
             qPrintable(out));
}

void TestVekProcess::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestVekProcess::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);

    QTemporaryDir folder;
    const QString settingsFile = folder.filePath(QStringLiteral("vek.conf"));
    // An empty settings file, so the run starts from defaults while -f still names a file that
    // exists.
    QFile touch(settingsFile);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();

    QProcess vek;
    vek.setProcessEnvironment(isolatedEnvironment(folder.path()));
    vek.setWorkingDirectory(folder.path());
    // The log is read from standard error below, so -e is passed along with level 3 for -v.
    vek.start(QStringLiteral(VEK_BINARY_PATH), {"-e", "-v", "3", "-f", settingsFile});
    QVERIFY(vek.waitForStarted(5000));
    // Lines logged once the log options are applied carry the elapsed time.
    const QRegularExpression elapsedPrefix(QStringLiteral(R"(\[ {4}\d\.\d{3}\] \S)"));
    QString err;
    // Each retry appends whatever standard error holds so far, so a line split across two reads
    // still matches once it is complete; this waits up to 10 s for a line like "[    0.123] x".
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(vek.readAllStandardError()),
                              elapsedPrefix.match(err).hasMatch()),
                             10000);
    // Only to the process started here: a pid of 0 would reach the whole
    // process group, the test runner among it.
    const qint64 pid = vek.processId();
    // Both conditions are checked so that a process that has already exited, whose pid reads 0, is
    // never signalled.
    QVERIFY(vek.state() == QProcess::Running && pid > 0);
    ::kill(static_cast<pid_t>(pid), signalNumber);
    // The signal must lead to a normal exit with code 0 within 10 s; death by the signal itself
    // would be reported as CrashExit.
    QVERIFY(vek.waitForFinished(10000));
    QCOMPARE(vek.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vek.exitCode(), 0);
}

void TestVekProcess::voiceAnnouncementsAtStart_data()
{
    // In the "default" row the empty QByteArray leaves an empty line under [vek], so the option
    // keeps its default.
    QTest::addColumn<QByteArray>("setting"); // line under [vek], or none
    QTest::addColumn<bool>("enabled");
    QTest::newRow("default") << QByteArray() << true;
    QTest::newRow("on") << QByteArrayLiteral("voice_announcements=true") << true;
    QTest::newRow("off") << QByteArrayLiteral("voice_announcements=false") << false;
}

void TestVekProcess::voiceAnnouncementsAtStart()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, enabled);

    // An expired passenger message in the messages folder: enabling the
    // announcer reloads the folder and deletes it.
    QTemporaryDir folder;
    const QString messages = folder.filePath(QStringLiteral("messages"));
    QVERIFY(QDir().mkpath(messages));
    const QString expired = messages + QStringLiteral("/old.json");
    QFile message(expired);
    QVERIFY(message.open(QIODevice::WriteOnly));
    // Written as raw JSON; the audio link is an absolute path inside the same temporary folder.
    message.write("{\"id\": 1, \"expiretime\": 1000, \"passengeraudiolink\": \"" + messages.toUtf8()
                  + "/old.mp3\"}");
    message.close();
    const QString settingsFile = folder.filePath(QStringLiteral("vek.conf"));
    QFile settings(settingsFile);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The [announcer] section points the messages folder at the temporary one, and the row's
    // setting line goes under [vek].
    settings.write("[announcer]\nmessages_dir=" + messages.toUtf8() + "\n[vek]\n" + setting + "\n");
    settings.close();

    // The settings are saved after the announcements step, then vek ends.
    QProcess vek;
    vek.setProcessEnvironment(isolatedEnvironment(folder.path()));
    vek.setWorkingDirectory(folder.path());
    vek.start(QStringLiteral(VEK_BINARY_PATH), {"-e", "-s", "-f", settingsFile});
    QVERIFY(vek.waitForFinished(15000));
    QCOMPARE(vek.exitCode(), 0);
    const QString err = QString::fromUtf8(vek.readAllStandardError());
    // Both checks follow enabled: the log line appears and the expired file is gone only when
    // announcements are on; with them off the file must survive.
    QCOMPARE(err.contains(QStringLiteral("[announcer] Enabling automatic announcements")), enabled);
    QCOMPARE(QFile::exists(expired), !enabled);
}

QTEST_GUILESS_MAIN(TestVekProcess)
#include "tst_vek_process.moc"
