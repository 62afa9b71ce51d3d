// The settings steps of the vek executable, seen from outside: the settings
// file beside the executable, the option naming another file, the save option,
// the log settings and the printed configuration. Each case runs a copy of the
// executable in a temporary folder, with its own serial-number file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>


namespace {

// Number of keys in a fully filled settings file. Each test that expects vek to write the defaults
// compares the saved file's key count against it.
const int defaultKeyCount = 196;

// The permissions vek is expected to leave on a settings file it writes: read and write for the
// owner only. A file that also granted group or other access must lose those bits.
const QFile::Permissions ownerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

// Creates or truncates the file and reports success only when every byte was written. Empty
// content gives an empty file, which the tests use as a file vek should fill.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A temporary folder holding a copy of vek (its settings file lies beside
// the executable) and a serial-number file.
class Sandbox
{
public:
    // The copy and the serial-number write can fail without notice here, so each test checks
    // isValid before running anything. The serial number SN1234 reappears in printed values, for
    // example vek/id as vek-SN1234.
    Sandbox()
    {
        m_binary = m_dir.filePath("vek");
        QFile::copy(QStringLiteral(VEK_BINARY_PATH), m_binary);
        writeFile(m_dir.filePath("serialnumber"), "SN1234\n");
    }

    bool isValid() const { return m_dir.isValid() && QFile::exists(m_binary); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString defaultFile() const { return path("vek.conf"); }

    void start(QProcess& vek, const QStringList& arguments) const
    {
        // HOME and XDG_CONFIG_HOME point into the sandbox so any per-user settings lookup stays
        // inside the temporary folder. The offscreen platform lets vek start without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_CONFIG_HOME", m_dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VEK_SERIALNUMBER_FILE", path("serialnumber"));
        vek.setProcessEnvironment(env);
        // Relative file names given to vek, such as nowhere.conf, resolve against this folder.
        vek.setWorkingDirectory(m_dir.path());
        vek.start(m_binary, arguments);
    }

    // Runs to its end; the exit code, standard error in err.
    int run(const QStringList& arguments, QString* err = nullptr) const
    {
        QProcess vek;
        start(vek, arguments);
        // A run longer than 20 s or a crash yields -1, which no test expects. The comparison with
        // 0 then fails instead of hanging, and standard error is read only after a normal finish.
        if (!vek.waitForFinished(20000) || vek.exitStatus() != QProcess::NormalExit)
            return -1;
        if (err)
            *err = QString::fromUtf8(vek.readAllStandardError());
        return vek.exitCode();
    }

    // Starts, waits until the line shows on standard error, stops with
    // SIGTERM; standard error in err. False when the line never came.
    bool runUntil(const QStringList& arguments, const QString& line, QString* err) const
    {
        QProcess vek;
        start(vek, arguments);
        QString seen;
        QElapsedTimer timer;
        timer.start();
        // Polls in 200 ms steps for at most 15 s, appending each chunk of standard error. The
        // search runs on the accumulated text, so a line split across two reads is still found.
        while (!seen.contains(line) && timer.elapsed() < 15000) {
            vek.waitForReadyRead(200);
            seen += QString::fromUtf8(vek.readAllStandardError());
        }
        vek.terminate(); // SIGTERM, to this process only, if it still runs
        // A clean stop means vek ended within 10 s of SIGTERM with exit code 0. A crash or nonzero
        // code makes the call return false even when the line was seen.
        const bool ended = vek.waitForFinished(10000) && vek.exitCode() == 0;
        // Collects output written between the last poll and the exit, so err holds everything for
        // the failure message.
        seen += QString::fromUtf8(vek.readAllStandardError());
        *err = seen;
        return ended && seen.contains(line);
    }

private:
    QTemporaryDir m_dir;
    QString m_binary;
};

QString configLine(const QString& key, const QString& value)
{
    // The width is the length of this longest key, 35 characters, and shorter keys are padded to
    // it. For example "vek/id" (6 characters) gets 29 spaces, matching the aligned lines vek
    // prints.
    const int width = QStringLiteral("vek/pub_maintenance_barcode_scanned").size();
    return "[Config] | " + key.leftJustified(width) + " : " + value;
}

} // namespace

class TestVekSettings : public QObject
{
    Q_OBJECT
private slots:
    void saveOptionWritesEveryDefault();
    void firstStartCreatesDefaultFile();
    void emptyFileIsFilledPartialFileIsNot();
    void missingConfigFileKeepsDefault();
    void logSettings_data();
    void logSettings();
    void printedConfigurationMasksSecrets();
};

void TestVekSettings::saveOptionWritesEveryDefault()
{
    Sandbox box;
    QVERIFY(box.isValid());
    const QString file = box.path("x/vek.conf");
    QVERIFY(QDir().mkpath(box.path("x")));
    QVERIFY(writeFile(file, QByteArray()));
    // The file starts readable by group and others, so the test can see vek narrow it to ownerOnly
    // when saving.
    QVERIFY(QFile::setPermissions(file, ownerOnly | QFile::ReadGroup | QFile::ReadOther));

    QCOMPARE(box.run({"-s", "-f", file}), 0);
    const QSettings saved(file, QSettings::IniFormat);
    QCOMPARE(saved.allKeys().size(), defaultKeyCount);
    // Saved values keep placeholders such as ${vek/base} unexpanded. Only the printed
    // configuration shows them expanded.
    QCOMPARE(saved.value("vek/pub_rfid_scanned"), QVariant("${vek/base}/rfid/scanned"));
    QCOMPARE(saved.value("obu/base"), QVariant("vorn/validator/${#serialNumber}"));
    QCOMPARE(saved.value("qr/master_key_file"), QVariant("/etc/vek/qr_master.key"));
    QCOMPARE(QFile::permissions(file), ownerOnly);
    // The default file beside the executable is not touched.
    QVERIFY(!QFile::exists(box.defaultFile()));

    // A second save of an already complete file must leave its bytes unchanged and keep the
    // narrowed permissions.
    const QByteArray first = readFile(file);
    QCOMPARE(box.run({"-s", "-f", file}), 0);
    QCOMPARE(readFile(file), first);
    QCOMPARE(QFile::permissions(file), ownerOnly);
}

void TestVekSettings::firstStartCreatesDefaultFile()
{
    Sandbox box;
    QVERIFY(box.isValid());
    QString err;
    // With no vek.conf beside the executable, the first run writes one and announces it on
    // standard error, which -e enables.
    QVERIFY2(box.runUntil({"-e"}, "[vek] Updating Configuration File.", &err), qPrintable(err));
    const QSettings created(box.defaultFile(), QSettings::IniFormat);
    QCOMPARE(created.allKeys().size(), defaultKeyCount);
    QCOMPARE(QFile::permissions(box.defaultFile()), ownerOnly);

    const QByteArray first = readFile(box.defaultFile());
    // The second run finds a complete file and prints no update line, so the test waits for the
    // settings header instead.
    QVERIFY2(box.runUntil({"-e"}, "[Config] | SETTINGS", &err), qPrintable(err));
    QVERIFY(!err.contains("Updating Configuration File."));
    QCOMPARE(readFile(box.defaultFile()), first);
}

void TestVekSettings::emptyFileIsFilledPartialFileIsNot()
{
    Sandbox box;
    QVERIFY(box.isValid());
    const QString empty = box.path("empty.conf");
    const QString partial = box.path("partial.conf");
    QVERIFY(writeFile(empty, QByteArray()));
    // One key is enough for the file to count as not empty, so a normal run must use it as it is,
    // without adding defaults.
    QVERIFY(writeFile(partial, "[vek]\nbase=vorn/partial\n"));

    QString err;
    QVERIFY2(box.runUntil({"-e", "-f", empty}, "Updating Configuration File.", &err),
             qPrintable(err));
    QCOMPARE(QSettings(empty, QSettings::IniFormat).allKeys().size(), defaultKeyCount);

    QVERIFY2(box.runUntil({"-e", "-f", partial}, "[Config] | SETTINGS", &err), qPrintable(err));
    QCOMPARE(readFile(partial), QByteArray("[vek]\nbase=vorn/partial\n"));
    // The file's base replaces the default in derived values: vorn/partial plus /status gives
    // vorn/partial/status.
    QVERIFY(err.contains(configLine("vek/pub_status", "vorn/partial/status")));

    // Only the save option completes a partial file.
    QCOMPARE(box.run({"-s", "-f", partial}), 0);
    const QSettings completed(partial, QSettings::IniFormat);
    QCOMPARE(completed.allKeys().size(), defaultKeyCount);
    QCOMPARE(completed.value("vek/base"), QVariant("vorn/partial"));
}

void TestVekSettings::missingConfigFileKeepsDefault()
{
    Sandbox box;
    QVERIFY(box.isValid());
    QVERIFY(writeFile(box.defaultFile(), "[vek]\nbase=vorn/default\n"));
    QString err;
    // Because the relative name resolves in the sandbox working directory, the expected message
    // contains the full sandbox path.
    QCOMPARE(box.run({"-e", "-s", "-f", "nowhere.conf"}, &err), 0);
    QVERIFY2(err.contains("[vek] Configuration file " + box.path("nowhere.conf")
                          + " does not exist. Using default vek.conf"),
             qPrintable(err));
    // The save goes to the default file instead, which is completed to every key while keeping its
    // own base value.
    QVERIFY(!QFile::exists(box.path("nowhere.conf")));
    const QSettings saved(box.defaultFile(), QSettings::IniFormat);
    QCOMPARE(saved.allKeys().size(), defaultKeyCount);
    QCOMPARE(saved.value("vek/base"), QVariant("vorn/default"));
}

void TestVekSettings::logSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("infoOnStderr");

    // Each row gives the settings file content, extra options, and whether the info-level settings
    // dump reaches standard error. Level 1 hides info, and -v 2 raises it again over the file's
    // level.
    QTest::newRow("stderr off by default") << QByteArray() << QStringList{} << false;
    QTest::newRow("stderr from the file") << QByteArray("[log]\nstderr=true\n") << QStringList{}
                                          << true;
    QTest::newRow("option -e without the file") << QByteArray() << QStringList{"-e"} << true;
    QTest::newRow("level 1 from the file hides info")
        << QByteArray("[log]\nstderr=true\nlevel=1\n") << QStringList{} << false;
    QTest::newRow("option -v 2 wins over the file's level")
        << QByteArray("[log]\nstderr=true\nlevel=1\n") << QStringList{"-v", "2"} << true;
}

void TestVekSettings::logSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(bool, infoOnStderr);

    Sandbox box;
    QVERIFY(box.isValid());
    const QString conf = box.path("log.conf");
    QVERIFY(writeFile(conf, file));
    QString err;
    // The row's options are followed by -s -f, so every case saves and exits. The settings header
    // serves as the marker for info output.
    QCOMPARE(box.run(arguments + QStringList{"-s", "-f", conf}, &err), 0);
    QCOMPARE(err.contains("[Config] | SETTINGS"), infoOnStderr);
}

void TestVekSettings::printedConfigurationMasksSecrets()
{
    Sandbox box;
    QVERIFY(box.isValid());
    const QString conf = box.path("secret.conf");
    QVERIFY(writeFile(conf, "[vek]\nobu_password=obu-s3cr3t\ndevice_password=dev-s3cr3t\n"
                            "[tulvan]\napiKey=00112233445566778899aabbccddeeff\n"));
    QString err;
    QCOMPARE(box.run({"-e", "-s", "-f", conf}, &err), 0);
    // Neither secret may appear anywhere on standard error, not only on its own line.
    QVERIFY(!err.contains("s3cr3t"));
    QVERIFY(!err.contains("00112233445566778899aabbccddeeff"));
    QVERIFY(err.contains(configLine("vek/obu_password", "********")));
    QVERIFY(err.contains(configLine("vek/device_password", "********")));
    QVERIFY(err.contains(configLine("tulvan/apiKey", "********")));
    // vek/id is derived from the serial-number file, and pub_rfid_scanned is printed with
    // ${vek/base} expanded to its default.
    QVERIFY(err.contains(configLine("vek/id", "vek-SN1234")));
    QVERIFY(err.contains(configLine("vek/pub_rfid_scanned", "vorn/vek/rfid/scanned")));
    // The header names the file that was read and must end the line.
    QVERIFY(err.contains("[Config] secret.conf\n"));
}

QTEST_GUILESS_MAIN(TestVekSettings)
#include "tst_vek_settings.moc"
