// The configuration view: united defaults, value expansion, writing, the
// printed and JSON forms with secrets masked, and the serial number.
#include "runtime/Configuration.h"
#include "runtime/Settings.h"

#include "app/VEK.h"
#include "dbservice/DBManager.h"
#include "display/Announcer.h"
#include "display/FerrixLcd.h"
#include "services/FerrixLpc.h"
#include "services/GpsManager.h"
#include "services/Imu.h"
#include "services/Inspector.h"
#include "services/NetworkManager.h"
#include "services/ObuManager.h"
#include "services/PrinterManager.h"
#include "services/QRManager.h"
#include "services/RfidManager.h"
#include "services/UIManager.h"
#include "services/UpdateManager.h"
#include "validation/Validator.h"

#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QScopedPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

namespace {

// One captured message: its type and its text exactly as Qt handed them to the handler.
struct Logged {
    QtMsgType type;
    QString text;
};

// The handler runs in whichever thread logs, and the worker-thread tests create views there, so
// every access to g_logged goes through this mutex.
QMutex g_loggedMutex;
QList<Logged> g_logged;

// Installed in initTestCase, it keeps every message instead of printing it, and tests then check
// the exact lines. The context is ignored.
void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker locker(&g_loggedMutex);
    g_logged.append({type, text});
}

// Returns a copy taken under the lock, so callers can loop over it while other threads go on
// logging.
QList<Logged> logged()
{
    QMutexLocker locker(&g_loggedMutex);
    return g_logged;
}

void clearLogged()
{
    QMutexLocker locker(&g_loggedMutex);
    g_logged.clear();
}

// A match needs both the same type and the whole text; the tests that expect a warning once per
// key depend on this exact equality.
int countLogged(QtMsgType type, const QString& text)
{
    int count = 0;
    for (const Logged& entry : logged())
        count += (entry.type == type && entry.text == text) ? 1 : 0;
    return count;
}

// Truncates the file and returns true only when every byte was written; a failed open gives false.
// Empty content leaves an empty file.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission set a settings file must have after any write: read and write for its owner, no
// group or other bits. Tests widen the bits first, so that this comparison shows the write
// narrowed them.
const QFile::Permissions ownerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

using Table = QPair<const QVariantMap*, QString>;

} // namespace

class TestConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void tablesAreUnited();
    void get_data();
    void get();
    void typesOfDefaultsAndStoredValues();
    void selfReferenceEndsWithOneWarning();
    void expansionLengthIsBounded();
    void secretsExpandOnlyIntoSecrets();
    void setWritesAtOnce();
    void setMultipleSettings();
    void saveWritesMissingDefaultsUnexpanded();
    void printMasksSecrets();
    void toJsonDocMasksSecrets();
    void fileChangedLogsWarning();
    void locationChangedReopens();
    void workerThreadReadsSameValues();
    void writeSeenByOtherViewsAtOnce();
    void writeInOtherThreadSeenAtOnce();
    void fileEditedOnDiskSeen_data();
    void fileEditedOnDiskSeen();
    void fileReadAgainAfterWriteSeen();
    void newViewsDoNotInheritOutdatedValues_data();
    void newViewsDoNotInheritOutdatedValues();
    void serialNumber_data();
    void serialNumber();
    void serialNumberFollowsTheFile_data();
    void serialNumberFollowsTheFile();

private:
    // A fresh settings file with the content, made the current location.
    QString useFile(const QByteArray& content);

    // Holds every settings and serial file the tests create; the directory is removed with the
    // test object.
    QTemporaryDir m_dir;
    // Numbers the settings files settings1.conf, settings2.conf, and so on, so each useFile call
    // gets a path that no earlier view or file watcher has seen.
    int m_files = 0;
    // The handler that was in place before captureMessage, restored in cleanupTestCase.
    QtMessageHandler m_previousHandler = nullptr;
};

// On a failed write it returns an empty string and leaves the current location alone; get() checks
// for that before reading.
QString TestConfiguration::useFile(const QByteArray& content)
{
    const QString path = m_dir.filePath(QStringLiteral("settings%1.conf").arg(++m_files));
    if (!writeFile(path, content))
        return QString();
    // Points the shared Settings instance at the new file. Views made afterwards read it, and
    // locationChangedReopens shows that existing views switch to it too.
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    return path;
}

void TestConfiguration::initTestCase()
{
    // Expectations such as vek-SN1234 depend on the serial-number file this variable names, so the
    // tests cannot run without it.
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"),
             "run through ctest: VEK_SERIALNUMBER_FILE names the fixture serial number");
    // With the default file present the store leaves the command line alone.
    const QString defaultFile = QCoreApplication::applicationDirPath() + "/"
                                + QCoreApplication::applicationName() + ".conf";
    // An existing default file is kept; only a missing one is created, empty.
    if (!QFile::exists(defaultFile))
        QVERIFY(writeFile(defaultFile, QByteArray()));
    // The Settings instance is created before the handler is installed, so whatever it logs while
    // starting is not among the captured lines.
    manager::Settings::instance();
    m_previousHandler = qInstallMessageHandler(captureMessage);
}

// Runs before every test function and every data row, so log counts always start from zero.
void TestConfiguration::init()
{
    clearLogged();
}

void TestConfiguration::cleanupTestCase()
{
    qInstallMessageHandler(m_previousHandler);
}

void TestConfiguration::tablesAreUnited()
{
    // Each entry pairs a component's defaults table with the key prefixes it may own, separated by
    // '|'.
    const QList<Table> tables{
        {&VEK::Defaults, "log/|vek/"},         {&ObuManager::Defaults, "obu/"},
        {&UIManager::Defaults, "ui/"},         {&DBManager::Defaults, "db/|tulvan/"},
        {&Inspector::Defaults, "inspector/"},  {&Announcer::Defaults, "announcer/"},
        {&FerrixLcd::Defaults, "ferrix-lcd/"}, {&FerrixLpc::Defaults, "ferrix-lpc/"},
        {&QRManager::Defaults, "qr/"},         {&RfidManager::Defaults, "rfid/"},
        {&Validator::Defaults, "validator/"},  {&PrinterManager::Defaults, "printman/"},
        {&GpsManager::Defaults, "gps/|location/"}, {&Imu::Defaults, "imu/"},
        {&NetworkManager::Defaults, "network/"}, {&UpdateManager::Defaults, "update/"}};
    // The expected table sizes, matched to tables by index; they add up to 196.
    const QList<int> sizes{55, 22, 11, 26, 9, 3, 1, 1, 16, 26, 8, 8, 2, 6, 1, 1};

    // An empty file, so nothing stored overrides a default.
    useFile(QByteArray());
    const Configuration configuration;
    int total = 0;
    for (int i = 0; i < tables.size(); ++i) {
        const QVariantMap& table = *tables.at(i).first;
        QCOMPARE(table.size(), sizes.at(i));
        const QStringList prefixes = tables.at(i).second.split('|');
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            // A key is owned if it starts with any one of the entry's prefixes; for example,
            // "log/syslog" falls under the first table.
            const bool owned = std::any_of(prefixes.cbegin(), prefixes.cend(),
                                           [&](const QString& p) { return it.key().startsWith(p); });
            QVERIFY2(owned, qPrintable(it.key()));
            // The united map must carry the table's value unchanged for every key.
            QCOMPARE(configuration.defaults().value(it.key()), it.value());
        }
        total += table.size();
    }
    // The sum is checked against the united size: if two tables shared a key, the united map would
    // be smaller than 196.
    QCOMPARE(total, 196);
    QCOMPARE(configuration.defaults().size(), total);
}

void TestConfiguration::get_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    // The default vek/id is "vek-${#serialNumber}", so it expands to vek-SN1234 through the
    // fixture serial file.
    QTest::newRow("serial number in a default") << QByteArray() << "vek/id"
                                                << QVariant("vek-SN1234");
    QTest::newRow("key reference in a default") << QByteArray() << "vek/pub_rfid_scanned"
                                                << QVariant("vorn/vek/rfid/scanned");
    QTest::newRow("reference to a reference") << QByteArray() << "printman/sub_print_page"
                                              << QVariant("vorn/printman/print/page/response");
    QTest::newRow("reference into another table's serial number")
        << QByteArray() << "db/pub_sc_block"
        << QVariant("vorn/validator/SN1234/services/smartcard/block");
    // The stored base replaces the default one in the default "${vek/base}/status", giving
    // vorn/x/status.
    QTest::newRow("stored base changes derived topics") << QByteArray("[vek]\nbase=vorn/x\n")
                                                        << "vek/pub_status"
                                                        << QVariant("vorn/x/status");
    // Both references to the same key are replaced.
    QTest::newRow("same reference twice")
        << QByteArray("[t]\nv=${vek/base}:${vek/base}\n") << "t/v"
        << QVariant("vorn/vek:vorn/vek");
    // Only the first key reference named is replaced; a second reference to a different key stays
    // as written.
    QTest::newRow("second different reference stays")
        << QByteArray("[t]\nv=${ui/base}-${vek/base}\n") << "t/v"
        << QVariant("vorn/ui-${vek/base}");
    // An unknown serial reference leaves the whole value as written, even its key reference.
    QTest::newRow("unknown serial reference blocks the key reference")
        << QByteArray("[t]\nv=${#missing}/${vek/base}\n") << "t/v"
        << QVariant("${#missing}/${vek/base}");
    // Every occurrence of a known serial reference is replaced, while an unknown one stays as
    // written.
    QTest::newRow("serial reference every occurrence")
        << QByteArray("[t]\nv=${#serialNumber}-${#serialNumber}/${#other}\n") << "t/v"
        << QVariant("SN1234-SN1234/${#other}");
    // A reference to an unknown key is replaced with nothing, so "a${no/such}b" becomes "ab".
    QTest::newRow("reference to an unknown key is empty")
        << QByteArray("[t]\nv=a${no/such}b\n") << "t/v" << QVariant("ab");
    QTest::newRow("empty reference name is an unknown key")
        << QByteArray("[t]\nv=a${}b\n") << "t/v" << QVariant("ab");
    // An int default referred to inside text becomes its digits.
    QTest::newRow("reference to a number") << QByteArray("[t]\nv=port ${vek/obu_port}\n")
                                           << "t/v" << QVariant("port 1883");
    // A name that begins with '$' is not taken as a reference, so the value comes back untouched.
    QTest::newRow("name beginning with a dollar is skipped")
        << QByteArray("[t]\nv=${${vek/base}}\n") << "t/v" << QVariant("${${vek/base}}");
    QTest::newRow("references are case-sensitive")
        << QByteArray("[t]\nv=${VEK/BASE}|${#SERIALNUMBER}\n") << "t/v"
        << QVariant("|${#SERIALNUMBER}");
    // A stored empty base still overrides the default, so "${vek/base}/status" becomes "/status".
    QTest::newRow("stored empty value is not the default")
        << QByteArray("[vek]\nbase=\n") << "vek/pub_status" << QVariant("/status");
    // QSettings reads unquoted commas as a list with its items trimmed; get() joins the items with
    // bare commas, so the space is dropped.
    QTest::newRow("unquoted commas join back")
        << QByteArray("[rfid]\ncard_type=VornDESv4, EMV\n") << "rfid/card_type"
        << QVariant("VornDESv4,EMV");
    // A quoted value is read as one string, so it comes back as written, commas included.
    QTest::newRow("quoted commas stay text")
        << QByteArray("[rfid]\ncard_type=\"VornDESv4,EMV\"\n") << "rfid/card_type"
        << QVariant("VornDESv4,EMV");
}

void TestConfiguration::get()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    // Guards against a failed file write, which would leave the previous file as the current
    // location.
    QVERIFY(!useFile(file).isEmpty());
    const Configuration configuration;
    const QVariant actual = configuration.get(key);
    // Types are compared first, so a string "1883" would not pass where int 1883 is expected, or
    // the other way round.
    QCOMPARE(actual.userType(), expected.userType());
    QCOMPARE(actual, expected);
    // None of these rows may log a warning; only loops, overlong values and secrets do.
    for (const Logged& entry : logged())
        QVERIFY2(entry.type != QtWarningMsg, qPrintable(entry.text));
}

void TestConfiguration::typesOfDefaultsAndStoredValues()
{
    useFile(QByteArray());
    {
        // Defaults keep the types of their tables: int, bool, and an empty QString.
        const Configuration configuration;
        QCOMPARE(configuration.get("vek/obu_port"), QVariant(1883));
        QCOMPARE(configuration.get("vek/obu_port").userType(), int(QMetaType::Int));
        QCOMPARE(configuration.get("log/syslog"), QVariant(true));
        QCOMPARE(configuration.get("obu/requireRouteProgress"), QVariant(false));
        QCOMPARE(configuration.get("vek/obu_password"), QVariant(QString("")));
        // An unknown key gives an invalid QVariant, which reads as an empty string.
        const QVariant unknown = configuration.get("no/such_key");
        QVERIFY(!unknown.isValid());
        QCOMPARE(unknown.toString(), QString());
    }
    // A stored value comes back as the QString read from the file, not as the default's int, but
    // it still converts with toInt().
    useFile("[vek]\nobu_port=1883\n");
    const Configuration configuration;
    QCOMPARE(configuration.get("vek/obu_port"), QVariant(QStringLiteral("1883")));
    QCOMPARE(configuration.get("vek/obu_port").toInt(), 1883);
}

void TestConfiguration::selfReferenceEndsWithOneWarning()
{
    // loop/a names itself; loop/b and loop/c name each other.
    useFile("[loop]\na=${loop/a}x\nb=${loop/c}\nc=${loop/b}\n");
    const Configuration configuration;

    // Each level puts "${loop/a}x" back in place of the reference, so whatever depth expansion
    // stops at, the text still starts with it.
    const QString direct = configuration.get("loop/a").toString();
    QVERIFY2(direct.startsWith("${loop/a}x"), qPrintable(direct));
    // The b-c cycle stops with its text still as written.
    QCOMPARE(configuration.get("loop/b").toString(), QStringLiteral("${loop/c}"));
    configuration.get("loop/a");
    configuration.get("loop/b");

    int warnings = 0;
    for (const Logged& entry : logged())
        warnings += entry.type == QtWarningMsg ? 1 : 0;
    QCOMPARE(warnings, 2); // one for each key, however often it is read
    QCOMPARE(countLogged(QtWarningMsg,
                         "[Config] Value of loop/a nests references deeper than 10 levels "
                         "(a reference to itself?); expansion stopped"),
             1);
}

void TestConfiguration::expansionLengthIsBounded()
{
    // Six copies of the next key on each of ten levels would expand to
    // 6^10 copies of the innermost value (over a gigabyte).
    QByteArray file = "[t]\n";
    // Builds a0 to a9, each holding six copies of a reference to the next key; a10 holds ten x's.
    for (int i = 0; i < 10; ++i) {
        const QByteArray next = "${t/a" + QByteArray::number(i + 1) + "}";
        file += "a" + QByteArray::number(i) + "=" + next.repeated(6) + "\n";
    }
    file += "a10=xxxxxxxxxx\n";
    useFile(file);
    const Configuration configuration;

    // Levels that stay within the bound expand in full.
    QCOMPARE(configuration.get("t/a7").toString(), QString(2160, QLatin1Char('x')));
    // Where a replacement would pass it, the references stay as written.
    QCOMPARE(configuration.get("t/a0").toString(), QStringLiteral("${t/a1}").repeated(6));
    // A second read must not log the warning again.
    configuration.get("t/a0");
    QCOMPARE(countLogged(QtWarningMsg,
                         "[Config] Value of t/a0 expands to more than 65536 characters; "
                         "expansion stopped"),
             1);
}

void TestConfiguration::secretsExpandOnlyIntoSecrets()
{
    // obu_host spells the secret's key with extra slashes; id reaches the secret through t/hop;
    // device_password is itself a secret.
    useFile("[vek]\nobu_password=s3cr3t\nobu_host=${/vek//obu_password}.example\n"
            "device_password=${vek/obu_password}\nid=${t/hop}\n"
            "[t]\nhop=${vek/obu_password}\n");
    const Configuration configuration;

    // An ordinary setting never takes a secret's value, directly, through
    // another key or by a spelling QSettings reads as the same key.
    QCOMPARE(configuration.get("vek/obu_host").toString(),
             QStringLiteral("${/vek//obu_password}.example"));
    // id expands to t/hop's text and stops there, so the secret's name shows but not its value.
    QCOMPARE(configuration.get("vek/id").toString(), QStringLiteral("${vek/obu_password}"));
    // One secret may name another.
    QCOMPARE(configuration.get("vek/device_password").toString(), QStringLiteral("s3cr3t"));
    configuration.get("vek/obu_host");
    QCOMPARE(countLogged(QtWarningMsg, "[Config] Value of vek/obu_host refers to the secret "
                                       "setting vek/obu_password; left as written"),
             1);

    // The printed lines must not carry the secret's value anywhere.
    clearLogged();
    configuration.print();
    for (const Logged& entry : logged())
        QVERIFY2(!entry.text.contains("s3cr3t"), qPrintable(entry.text));
}

void TestConfiguration::setWritesAtOnce()
{
    const QString path = useFile(QByteArray());
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther));
    Configuration configuration;

    configuration.set("vek/base", "vorn/y");
    QCOMPARE(configuration.get("vek/pub_status"), QVariant("vorn/y/status"));
    // A separate QSettings on the path reads the value, so set() has already written the file
    // without a save().
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("vek/base"), QVariant("vorn/y"));
    QCOMPARE(QFile::permissions(path), ownerOnly);

    // Another view of the process sees the write at once.
    const Configuration other;
    QCOMPARE(other.get("vek/base"), QVariant("vorn/y"));
}

void TestConfiguration::setMultipleSettings()
{
    // An unrelated stored key must survive the batch write.
    const QString path = useFile("[keep]\nme=1\n");
    Configuration configuration;
    configuration.setMultipleSettings(
        {{"vek/obu_host", "10.0.0.1"}, {"vek/obu_port", 1884}, {"vek/obu_password", "pw"}});

    const QSettings file(path, QSettings::IniFormat);
    QCOMPARE(file.value("vek/obu_host"), QVariant("10.0.0.1"));
    // The int written comes back from the ini file as the string "1884".
    QCOMPARE(file.value("vek/obu_port"), QVariant("1884"));
    QCOMPARE(file.value("vek/obu_password"), QVariant("pw"));
    QCOMPARE(file.value("keep/me"), QVariant("1"));
    QCOMPARE(QFile::permissions(path), ownerOnly);
}

void TestConfiguration::saveWritesMissingDefaultsUnexpanded()
{
    const QString path = useFile("[vek]\nbase=vorn/kept\n[extra]\nkey=1\n");
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadGroup
                                            | QFile::ReadOther));
    const Configuration configuration;
    configuration.save();

    const QSettings file(path, QSettings::IniFormat);
    // Every default plus the one extra stored key; vek/base is both stored and a default, so it is
    // counted once.
    QCOMPARE(file.allKeys().size(), configuration.defaults().size() + 1);
    QCOMPARE(file.value("vek/base"), QVariant("vorn/kept"));
    QCOMPARE(file.value("extra/key"), QVariant("1"));
    // Defaults are written as their raw templates, not expanded.
    QCOMPARE(file.value("vek/pub_status"), QVariant("${vek/base}/status"));
    QCOMPARE(file.value("vek/id"), QVariant("vek-${#serialNumber}"));
    QCOMPARE(file.value("rfid/card_type"),
             QVariant("VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV"));
    QCOMPARE(file.value("vek/will_message"), QVariant("{\"service\": false}"));
    QCOMPARE(QFile::permissions(path), ownerOnly);

    // A second save must leave the file byte for byte the same.
    const QByteArray first = readFile(path);
    configuration.save();
    QCOMPARE(readFile(path), first);
}

void TestConfiguration::printMasksSecrets()
{
    // Two secrets with values, both of which must come out masked.
    useFile("[vek]\nobu_password=s3cr3t-obu\nbase=vorn/p\n[tulvan]\napiKey=0123abcd\n");
    const Configuration configuration;
    clearLogged();
    configuration.print();

    const QList<Logged> lines = logged();
    // One line per default, plus the name, three rules and the SETTINGS header.
    QCOMPARE(lines.size(), configuration.defaults().size() + 5);
    // The rule line is "[Config] +" followed by 71 dashes.
    const QString rule = "[Config] +" + QString(71, '-');
    QCOMPARE(lines.at(0).text, "[Config] " + manager::Settings::instance()->name());
    QCOMPARE(lines.at(1).text, rule);
    QCOMPARE(lines.at(2).text, QStringLiteral("[Config] | SETTINGS"));
    QCOMPARE(lines.at(3).text, rule);
    QCOMPARE(lines.last().text, rule);

    QHash<QString, QString> byKey;
    // The key column is as wide as this key, 35 characters; each row is "[Config] | " (11
    // characters), then the padded key, then " : ", then the value.
    const int width = QStringLiteral("vek/pub_maintenance_barcode_scanned").size();
    for (const Logged& line : lines) {
        QCOMPARE(line.type, QtInfoMsg);
        QVERIFY(!line.text.contains("s3cr3t") && !line.text.contains("0123abcd"));
        // The length test skips the header row "[Config] | SETTINGS" and the rules; with width 35,
        // a row's value starts at character 49.
        if (line.text.startsWith("[Config] | ") && line.text.size() > 11 + width) {
            QCOMPARE(line.text.mid(11 + width, 3), QStringLiteral(" : "));
            byKey.insert(line.text.mid(11, width).trimmed(), line.text.mid(14 + width));
        }
    }
    // Only defaults are printed, one row each.
    QCOMPARE(byKey.size(), configuration.defaults().size());
    QCOMPARE(byKey.value("vek/obu_password"), Configuration::secretMask());
    QCOMPARE(byKey.value("tulvan/apiKey"), Configuration::secretMask());
    // An empty secret prints empty, not as the mask.
    QCOMPARE(byKey.value("vek/device_password"), QString());
    QCOMPARE(byKey.value("vek/pub_status"), QStringLiteral("vorn/p/status"));
    QCOMPARE(byKey.value("vek/id"), QStringLiteral("vek-SN1234"));
    QCOMPARE(byKey.value("vek/obu_port"), QStringLiteral("1883"));
    // The mask is made of asterisks only.
    QVERIFY(Configuration::secretMask().count('*') == Configuration::secretMask().size());
}

void TestConfiguration::toJsonDocMasksSecrets()
{
    // device_password is stored empty; url is an ordinary setting kept in full.
    useFile("[vek]\nobu_password=s3cr3t-obu\ndevice_password=\nbase=vorn/j\n"
            "[tulvan]\napiKey=0123abcd\nurl=https://bo.example\n");
    const Configuration configuration;
    // Keys are grouped into nested objects by their first section, such as "vek" and "tulvan".
    const QJsonObject root = configuration.toJsonDoc().object();
    const QByteArray text = QJsonDocument(root).toJson();
    QVERIFY(!text.contains("s3cr3t") && !text.contains("0123abcd"));

    const QJsonObject vek = root.value("vek").toObject();
    const QJsonObject tulvan = root.value("tulvan").toObject();
    QCOMPARE(vek.value("obu_password").toString(), Configuration::secretMask());
    QCOMPARE(vek.value("device_password").toString(), QString());
    QCOMPARE(vek.value("base").toString(), QStringLiteral("vorn/j"));
    QCOMPARE(tulvan.value("apiKey").toString(), Configuration::secretMask());
    QCOMPARE(tulvan.value("url").toString(), QStringLiteral("https://bo.example"));
    // Only the three stored vek keys appear; no defaults are added.
    QCOMPARE(vek.size(), 3);           // only stored keys, no defaults
    QVERIFY(!root.contains("obu"));
}

void TestConfiguration::fileChangedLogsWarning()
{
    const QString path = useFile("[a]\nb=1\n");
    const Configuration first;
    const Configuration second;
    // An edit on disk after both views exist.
    QVERIFY(writeFile(path, "[a]\nb=2\n"));
    const QString line = "[Config] Configuration file changed. Restart application to apply";
    // Every existing view logs it.
    QTRY_VERIFY_WITH_TIMEOUT(countLogged(QtWarningMsg, line) >= 2, 5000);
}

void TestConfiguration::locationChangedReopens()
{
    useFile("[vek]\nbase=vorn/first\n");
    const Configuration configuration;
    QCOMPARE(configuration.get("vek/base"), QVariant("vorn/first"));
    // Switches location after the view was built; the same view then reads the new file.
    useFile("[vek]\nbase=vorn/second\n");
    QCOMPARE(configuration.get("vek/base"), QVariant("vorn/second"));
}

void TestConfiguration::workerThreadReadsSameValues()
{
    useFile("[vek]\nbase=vorn/thread\n[db]\ntimeout_ms=750\n");
    // The list mixes stored, derived, serial-based, stored-numeric, default and unknown keys.
    const QStringList keys{"vek/base", "vek/pub_status", "vek/id", "db/timeout_ms",
                           "vek/obu_port", "rfid/sub_info", "no/such_key"};
    const Configuration mainView;
    QVariantList expected;
    for (const QString& key : keys)
        expected.append(mainView.get(key));

    QVariantList fromWorker;
    // The lambda runs in a new thread with its own view; it writes fromWorker, which is only read
    // after wait() returns.
    QScopedPointer<QThread> worker(QThread::create([&] {
        const Configuration view;
        for (const QString& key : keys)
            fromWorker.append(view.get(key));
    }));
    worker->start();
    // Waits up to 10 s; a hung worker fails the test instead of blocking it.
    QVERIFY(worker->wait(10000));
    QCOMPARE(fromWorker, expected);
    QCOMPARE(fromWorker.at(0), QVariant("vorn/thread"));
    // The stored number comes back as the string read from the file.
    QCOMPARE(fromWorker.at(3), QVariant("750"));
}

void TestConfiguration::writeSeenByOtherViewsAtOnce()
{
    useFile("[vek]\nbase=vorn/old\nobu_password=old-pw\ndevice_password=${vek/obu_password}\n"
            "obu_host=${vek/obu_password}\n");
    const Configuration reader;
    Configuration writer;
    // Read once, so that a kept value would be stale after the writes.
    QCOMPARE(reader.get("vek/base"), QVariant("vorn/old"));
    QCOMPARE(reader.get("vek/pub_status"), QVariant("vorn/old/status"));
    QCOMPARE(reader.get("vek/device_password"), QVariant("old-pw"));
    // An ordinary setting that names a secret stays as written, even for a view that has already
    // read the secret.
    QCOMPARE(reader.get("vek/obu_host"), QVariant("${vek/obu_password}"));
    QCOMPARE(reader.get("vek/obu_port"), QVariant(1883));

    writer.set("vek/base", "vorn/new");
    // The key itself and a value that refers to it.
    QCOMPARE(reader.get("vek/base"), QVariant("vorn/new"));
    QCOMPARE(reader.get("vek/pub_status"), QVariant("vorn/new/status"));
    QCOMPARE(writer.get("vek/pub_status"), QVariant("vorn/new/status"));

    writer.setMultipleSettings({{"vek/obu_password", "new-pw"}, {"vek/obu_port", 1884}});
    QCOMPARE(reader.get("vek/device_password"), QVariant("new-pw"));
    // The port is now stored, so it reads back as a string, no longer the default int.
    QCOMPARE(reader.get("vek/obu_port"), QVariant("1884"));
    // An ordinary setting still never takes the secret.
    QCOMPARE(reader.get("vek/obu_host"), QVariant("${vek/obu_password}"));

    // A view's own write, read through the same view.
    writer.set("vek/base", "vorn/own");
    QCOMPARE(writer.get("vek/pub_status"), QVariant("vorn/own/status"));
}

void TestConfiguration::writeInOtherThreadSeenAtOnce()
{
    // ref follows n, and m is written by the main thread for the worker to check.
    useFile("[t]\nn=0\nm=0\nref=${t/n}!\n");
    const Configuration mainView;
    QCOMPARE(mainView.get("t/ref"), QVariant("0!"));

    constexpr int rounds = 20;
    // A handshake for each round: the worker writes n and releases written; the main thread checks
    // n and ref, writes m and releases checked; the worker then reads m.
    QSemaphore written;
    QSemaphore checked;
    QStringList workerSaw;
    QScopedPointer<QThread> worker(QThread::create([&] {
        Configuration view;
        for (int i = 1; i <= rounds; ++i) {
            view.get("t/m"); // kept before the main thread writes
            view.set("t/n", QString::number(i));
            written.release();
            if (!checked.tryAcquire(1, 10000))
                return;
            workerSaw.append(view.get("t/m").toString());
        }
    }));
    worker->start();
    for (int i = 1; i <= rounds; ++i) {
        QVERIFY(written.tryAcquire(1, 10000));
        QCOMPARE(mainView.get("t/n"), QVariant(QString::number(i)));
        QCOMPARE(mainView.get("t/ref"), QVariant(QString::number(i) + "!"));
        // A temporary view that is gone at the end of the statement writes the value the worker
        // must see.
        Configuration(nullptr).set("t/m", QString::number(i));
        checked.release();
    }
    QVERIFY(worker->wait(10000));
    QStringList expected;
    for (int i = 1; i <= rounds; ++i)
        expected.append(QString::number(i));
    // The worker must have seen each of the main thread's writes in order, "1" to "20".
    QCOMPARE(workerSaw, expected);
}

void TestConfiguration::fileEditedOnDiskSeen_data()
{
    // Rows read the edit either after the watcher's change signal arrives or straight away.
    QTest::addColumn<bool>("waitForSignal");
    QTest::newRow("after the change signal") << true;
    QTest::newRow("before the change signal") << false;
}

void TestConfiguration::fileEditedOnDiskSeen()
{
    QFETCH(bool, waitForSignal);
    const QString path = useFile("[vek]\nbase=vorn/disk\n");
    const Configuration longLived;
    QCOMPARE(longLived.get("vek/base"), QVariant("vorn/disk"));
    QCOMPARE(longLived.get("vek/pub_status"), QVariant("vorn/disk/status"));

    // The spy is made before the edit, so it catches the signal that edit causes.
    QSignalSpy changed(manager::Settings::instance(), &manager::Settings::fileChanged);
    // Another length, so that the change shows whatever the clock's grain.
    QVERIFY(writeFile(path, "[vek]\nbase=vorn/edited-by-hand\n"));
    if (waitForSignal)
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 10000);

    // A new view reads the file again; the old one reads what it reads.
    const Configuration fresh;
    QCOMPARE(fresh.get("vek/base"), QVariant("vorn/edited-by-hand"));
    // Even in the row that does not wait, the long-lived view must see the edit and what derives
    // from it.
    QCOMPARE(longLived.get("vek/base"), QVariant("vorn/edited-by-hand"));
    QCOMPARE(longLived.get("vek/pub_status"), QVariant("vorn/edited-by-hand/status"));
    // Let the watcher's signal of this edit pass before the next test.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 10000);
}

void TestConfiguration::fileReadAgainAfterWriteSeen()
{
    const QString path = useFile("[a]\nx=before\n");
    const Configuration reader;
    Configuration writer;
    QCOMPARE(reader.get("a/x"), QVariant("before"));
    // A write to another key leaves what the reader sees for a/x unchanged.
    writer.set("a/y", "1");
    QCOMPARE(reader.get("a/x"), QVariant("before"));

    // Edited by hand before the writer's settings object handles the update
    // it posted on the write; that update reads the file again.
    QVERIFY(writeFile(path, "[a]\nx=after the edit\ny=1\n"));
    // Delivers the pending UpdateRequest events now, so the update the write posted runs after the
    // hand edit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const QVariant seen = reader.get("a/x");
    manager::Settings::valuesChanged(); // whatever the view kept is gone
    // A read after dropping every kept value must agree with the earlier one.
    QCOMPARE(seen, reader.get("a/x"));
    QCOMPARE(seen, QVariant("after the edit"));
    // Waits for the edit's change signal so it does not spill into the next test.
    QSignalSpy changed(manager::Settings::instance(), &manager::Settings::fileChanged);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 10000);
}

// Short-lived views (one per card read) start with what the last view kept;
// nothing that view read may reach a new view once it is outdated.
void TestConfiguration::newViewsDoNotInheritOutdatedValues_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("file edited on disk, watcher not heard yet") << "edit";
    QTest::newRow("written through another view") << "write";
    QTest::newRow("switched to another file") << "switch";
    // A view in another thread reads the old file until it handles the
    // switch; it goes before it does.
    QTest::newRow("switched while a worker's view reads the old file") << "switch under worker";
}

void TestConfiguration::newViewsDoNotInheritOutdatedValues()
{
    QFETCH(QString, change);
    const QString path = useFile("[vek]\nbase=vorn/one\n");
    // One stored and one derived key, so both kinds of kept value are tested.
    const QStringList keys{"vek/base", "vek/pub_status"};
    const auto readAll = [&](const Configuration& view) {
        for (const QString& key : keys)
            view.get(key);
    };
    {
        const Configuration first;
        // Twice: the first read of a new file starts a generation.
        readAll(first);
        readAll(first);
        QCOMPARE(first.get("vek/pub_status"), QVariant("vorn/one/status"));
    }
    // Each row changes the current settings in a different way after the first view is gone.
    if (change == "edit") {
        // Another length, so that the change shows whatever the clock's grain.
        QVERIFY(writeFile(path, "[vek]\nbase=vorn/two\n\n"));
    } else if (change == "write") {
        // Written through a temporary view that no longer exists when fresh is made.
        Configuration(nullptr).set("vek/base", "vorn/two");
    } else if (change == "switch") {
        useFile("[vek]\nbase=vorn/two\n");
    } else {
        QSemaphore read;
        QSemaphore switched;
        QVariant workerSaw;
        // This view opens the old file and stays alive across the switch.
        QScopedPointer<QThread> worker(QThread::create([&] {
            const Configuration view;
            // A key the last view did not keep: the view opens the file.
            view.get("vek/obu_port");
            // Tells the main thread the worker's view has read the old file.
            read.release();
            if (switched.tryAcquire(1, 10000))
                workerSaw = view.get("vek/pub_status");
        }));
        worker->start();
        QVERIFY(read.tryAcquire(1, 10000));
        // Switches files while the worker's view still holds the old one.
        useFile("[vek]\nbase=vorn/two\n");
        {
            // The new file is read in this thread before the worker reads on.
            const Configuration view;
            readAll(view);
            readAll(view);
        }
        switched.release();
        QVERIFY(worker->wait(10000));
        // What that view read, after the switch, from the file it opened.
        QCOMPARE(workerSaw, QVariant("vorn/one/status"));
    }
    // In every row a new view must read vorn/two, whatever earlier views kept.
    const Configuration fresh;
    QCOMPARE(fresh.get("vek/pub_status"), QVariant("vorn/two/status"));
    QCOMPARE(fresh.get("vek/base"), QVariant("vorn/two"));
    if (change == "edit") {
        // Let the watcher's signal of this edit pass before the next test.
        QSignalSpy changed(manager::Settings::instance(), &manager::Settings::fileChanged);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 10000);
    }
}

void TestConfiguration::serialNumber_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one word") << true << QByteArray("SN1234\n") << "SN1234";
    // Leading white space is skipped and only the first word is taken.
    QTest::newRow("white space before, more after")
        << true << QByteArray(" \t\r\n SN9 rest\nmore") << "SN9";
    QTest::newRow("no line end") << true << QByteArray("ABC") << "ABC";
    QTest::newRow("empty file") << true << QByteArray() << "";
    QTest::newRow("only white space") << true << QByteArray(" \n\t") << "";
    // A missing file gives an empty serial number, the same as an empty one.
    QTest::newRow("missing file") << false << QByteArray() << "";
}

void TestConfiguration::serialNumber()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    // Every row uses the same path and removes it first, so the missing-file row has no leftover.
    const QString path = m_dir.filePath("serial");
    QFile::remove(path);
    if (exists)
        QVERIFY(writeFile(path, content));
    // The variable is restored right after the call, before any comparison that could end the test
    // early, so later tests keep the fixture file.
    const QByteArray saved = qgetenv("VEK_SERIALNUMBER_FILE");
    qputenv("VEK_SERIALNUMBER_FILE", QFile::encodeName(path));
    const std::string serial = getSerialNumber();
    qputenv("VEK_SERIALNUMBER_FILE", saved);
    QCOMPARE(QString::fromStdString(serial), expected);

    // Read once before main: later changes of the file do not count.
    QCOMPARE(Configuration::staticValues.value("serialNumber"), QVariant("SN1234"));
}

void TestConfiguration::serialNumberFollowsTheFile_data()
{
    // Whether the file is first left alone long enough to be remembered;
    // what replaces it (same size, so only its times tell the change).
    QTest::addColumn<bool>("settleFirst");
    // settleFirst waits 4.2 s before the first read; otherFile points the variable at a second
    // file instead of rewriting the first one.
    QTest::addColumn<bool>("otherFile");
    QTest::newRow("rewritten at once") << false << false;
    QTest::newRow("rewritten once settled") << true << false;
    QTest::newRow("another file named") << true << true;
}

void TestConfiguration::serialNumberFollowsTheFile()
{
    QFETCH(bool, settleFirst);
    QFETCH(bool, otherFile);

    const QString first = m_dir.filePath("serial-first");
    const QString second = m_dir.filePath("serial-second");
    QFile::remove(first);
    QFile::remove(second);
    // Both contents have the same length, so a size check alone cannot tell them apart.
    QVERIFY(writeFile(first, "SNAAAA\n"));
    QVERIFY(writeFile(second, "SNCCCC\n"));
    const QByteArray saved = qgetenv("VEK_SERIALNUMBER_FILE");
    qputenv("VEK_SERIALNUMBER_FILE", QFile::encodeName(first));
    if (settleFirst)
        QThread::msleep(4200);
    // Two reads in a row must give the same value.
    const std::string before = getSerialNumber();
    const std::string again = getSerialNumber();
    if (otherFile)
        qputenv("VEK_SERIALNUMBER_FILE", QFile::encodeName(second));
    else
        QVERIFY(writeFile(first, "SNBBBB\n"));
    // The read after the change must show the new content in every row, the immediate rewrite
    // included.
    const std::string after = getSerialNumber();
    qputenv("VEK_SERIALNUMBER_FILE", saved);

    QCOMPARE(QString::fromStdString(before), QStringLiteral("SNAAAA"));
    QCOMPARE(QString::fromStdString(again), QStringLiteral("SNAAAA"));
    QCOMPARE(QString::fromStdString(after), otherFile ? QStringLiteral("SNCCCC") : QStringLiteral("SNBBBB"));
}

// Runs the tests under a QCoreApplication, whose event loop delivers the file-change signals and
// the posted updates the tests wait for.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
