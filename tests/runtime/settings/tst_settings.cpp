// The settings store: its default file, switching files, watching the file
// and the JSON settings format it registers.
#include "runtime/Settings.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// One captured log message, kept as its type and final text.
struct Logged {
    QtMsgType type;
    QString text;
};

// Filled by captureMessage and emptied by init() before each test, so each test sees only the
// lines it caused.
QList<Logged> g_logged;

// Installed as the Qt message handler for the whole test case; it records messages and does not
// pass them on to the previous handler.
void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    g_logged.append({type, text});
}

// Truncates any existing file. A failed open marks the test failed but returns only from this
// helper, so the caller goes on running.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

// The store is a process-wide singleton, so the location one test sets stays in effect for the
// next test; each test first points the store at its own file.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void setDefaultLocation_data();
    void setDefaultLocation();
    void createOpensTheCurrentFile();
    void toJsonDocShowsStoredKeysOnly();
    void fileChangedSurvivesRenameWrites();
    void fileChangedAfterDeleteAndRecreate();
    void jsonFormatRoundTrip();
    void readersInOtherThreadsWhileSwitching();

private:
    QString m_defaultFile;
    // One temporary folder shared by every test in this case; files written by earlier tests
    // remain in it.
    QTemporaryDir m_dir;
    // Restored in cleanupTestCase so messages after the tests go where they went before.
    QtMessageHandler m_previousHandler = nullptr;
};

void TestSettings::initTestCase()
{
    // With the default file in place the store does not read the command line
    // (which holds the test's own options). Making the missing file is seen
    // from outside, in the application's process test.
    m_defaultFile = QCoreApplication::applicationDirPath() + "/"
                    + QCoreApplication::applicationName() + ".conf";
    // An existing default file is left as it is; only a missing one is created, and it is created
    // empty.
    if (!QFile::exists(m_defaultFile))
        writeFile(m_defaultFile, QByteArray());
    // The store is created before the capture handler is installed, so its start-up messages are
    // not counted by any test.
    manager::Settings::instance();
    m_previousHandler = qInstallMessageHandler(captureMessage);
}

void TestSettings::init()
{
    g_logged.clear();
}

void TestSettings::cleanupTestCase()
{
    qInstallMessageHandler(m_previousHandler);
}

void TestSettings::setDefaultLocation_data()
{
    QTest::addColumn<QString>("target");      // relative to the temporary folder
    QTest::addColumn<bool>("switches");
    QTest::addColumn<int>("lastType");
    QTest::addColumn<QString>("lastLine");     // %1 = the location before the call

    QTest::newRow("missing file") << "missing.conf" << false << int(QtWarningMsg)
                                  << "[settings] Location not found, keeping current %1";
    QTest::newRow("directory") << "folder" << false << int(QtWarningMsg)
                               << "[settings] Location not found, keeping current %1";
    QTest::newRow("another file") << "other.conf" << true << int(QtInfoMsg)
                                  << "[settings] Location found, changing";
    // Runs after "another file", which already switched the store to other.conf, so the same
    // target now leads to no action. Reordering these rows changes the expected outcome.
    QTest::newRow("current file") << "other.conf" << false << int(QtInfoMsg)
                                  << "[settings] Location found and same as current, no action taken";
}

void TestSettings::setDefaultLocation()
{
    QFETCH(QString, target);
    QFETCH(bool, switches);
    QFETCH(int, lastType);
    QFETCH(QString, lastLine);

    // Run for every row. Rewriting other.conf truncates it, but does not change which file the
    // store points at.
    QVERIFY(QDir(m_dir.path()).mkpath("folder"));
    writeFile(m_dir.filePath("other.conf"), QByteArray());

    manager::Settings* settings = manager::Settings::instance();
    const QString before = settings->path() + "/" + settings->name();
    const QString path = m_dir.filePath(target);
    QSignalSpy spy(settings, &manager::Settings::locationChanged);

    settings->setDefaultLocation(QFileInfo(path));

    // Exactly two lines are expected: the announcement of the requested path, then one outcome
    // line. Any extra message from the store breaks this count.
    QCOMPARE(g_logged.size(), 2);
    QCOMPARE(g_logged.at(0).type, QtInfoMsg);
    QCOMPARE(g_logged.at(0).text, "[settings] Setting location to " + path);
    QCOMPARE(int(g_logged.at(1).type), lastType);
    // For the two rows that keep the current location, the warning names the location in effect
    // before the call.
    QCOMPARE(g_logged.at(1).text, lastLine.arg(before));
    QCOMPARE(spy.count(), switches ? 1 : 0);
    const QString after = settings->path() + "/" + settings->name();
    QCOMPARE(after, switches ? path : before);
}

void TestSettings::createOpensTheCurrentFile()
{
    const QString path = m_dir.filePath("create.conf");
    writeFile(path, "[vek]\nbase=vorn/x\n");
    manager::Settings* settings = manager::Settings::instance();
    settings->setDefaultLocation(QFileInfo(path));

    // create() hands back a new QSettings that the caller owns; the scoped pointer deletes it at
    // the end of the test.
    QScopedPointer<QSettings> opened(settings->create());
    QCOMPARE(opened->fileName(), path);
    QCOMPARE(opened->format(), QSettings::NativeFormat);
    QCOMPARE(opened->value("vek/base").toString(), QStringLiteral("vorn/x"));
    QCOMPARE(settings->name(), QStringLiteral("create.conf"));
    QCOMPARE(settings->path(), m_dir.path());
}

void TestSettings::toJsonDocShowsStoredKeysOnly()
{
    const QString path = m_dir.filePath("json.conf");
    writeFile(path, "[log]\nlevel=2\n[vek]\nbase=vorn/vek\n");
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));

    const QJsonObject expected = QJsonDocument::fromJson(
        R"({"log": {"level": "2"}, "vek": {"base": "vorn/vek"}})").object();
    // Only keys that are stored in the file appear, and values read from INI text are strings:
    // level=2 gives "2".
    QCOMPARE(manager::Settings::instance()->toJsonDoc().object(), expected);
}

void TestSettings::fileChangedSurvivesRenameWrites()
{
    const QString path = m_dir.filePath("watched.conf");
    writeFile(path, QByteArray());
    manager::Settings* settings = manager::Settings::instance();
    settings->setDefaultLocation(QFileInfo(path));
    QSignalSpy spy(settings, &manager::Settings::fileChanged);

    // Each write replaces the file by a renamed new one.
    for (int round = 1; round <= 3; ++round) {
        // Waiting 100 ms after the first notification gives a second notification for the same
        // write time to arrive. Exact counting over three rounds shows that the watch survives
        // each replacement of the file and fires once per write.
        const int before = spy.count();
        {
            QScopedPointer<QSettings> writer(settings->create());
            writer->setValue("vek/round", round);
            writer->sync();
        }
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() > before, 5000);
        QTest::qWait(100);
        QCOMPARE(spy.count(), before + 1); // one notification per write
    }
}

void TestSettings::fileChangedAfterDeleteAndRecreate()
{
    const QString path = m_dir.filePath("recreated.conf");
    writeFile(path, QByteArray());
    manager::Settings* settings = manager::Settings::instance();
    settings->setDefaultLocation(QFileInfo(path));
    QSignalSpy spy(settings, &manager::Settings::fileChanged);

    // Removing the watched file itself must raise a notification.
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() > 0, 5000);
    QTest::qWait(100);
    writeFile(path, "[a]\nb=1\n");
    // The store looks for the file again every second.
    QTest::qWait(1500);
    // Taken after the 1500 ms wait, which is longer than the one-second re-check, so the recreated
    // file is watched again; a later write must then notify.
    const int before = spy.count();
    writeFile(path, "[a]\nb=2\n");
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() > before, 5000);
}

void TestSettings::jsonFormatRoundTrip()
{
    const QSettings::Format format = manager::Settings::instance()->jsonFormat();
    // The format is registered when the store is created; InvalidFormat would mean that
    // registration did not happen.
    QVERIFY(format != QSettings::InvalidFormat);
    const QString path = m_dir.filePath("round.json");
    {
        QSettings out(path, format);
        out.setValue("vek/base", "vorn/vek");
        out.setValue("log/level", 2);
        out.setValue("list/1/x", "a");
        out.setValue("list/2/x", "b");
        out.setValue("list/size", 2);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    // Indexed keys with "list/size" are stored as a two-element array, and the integer 2 is stored
    // as the string "2".
    QCOMPARE(written.value("list").toArray().size(), 2);
    QCOMPARE(written.value("log").toObject().value("level"), QJsonValue("2"));

    // Reading back gives strings for every value, including "size", which was set as an integer.
    QSettings in(path, format);
    QCOMPARE(in.value("vek/base"), QVariant(QStringLiteral("vorn/vek")));
    QCOMPARE(in.value("log/level"), QVariant(QStringLiteral("2")));
    QCOMPARE(in.value("list/2/x"), QVariant(QStringLiteral("b")));
    QCOMPARE(in.value("list/size"), QVariant(QStringLiteral("2")));
}

void TestSettings::readersInOtherThreadsWhileSwitching()
{
    const QString first = m_dir.filePath("first.conf");
    const QString second = m_dir.filePath("second.conf");
    writeFile(first, QByteArray());
    writeFile(second, QByteArray());
    manager::Settings* settings = manager::Settings::instance();
    settings->setDefaultLocation(QFileInfo(first));

    // Views are made in the validation thread while the main thread may
    // switch the file: every read sees one whole location or the other.
    std::atomic<bool> stop{false};
    // Counts reads whose file, name or path match neither location, or whose path is not the
    // temporary folder.
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    QList<QThread*> readers;
    for (int i = 0; i < 4; ++i) {
        // The lambda captures locals by reference, which holds only because every thread is joined
        // and deleted before this function returns.
        readers.append(QThread::create([&] {
            while (!stop.load()) {
                QScopedPointer<QSettings> opened(settings->create());
                const QString file = opened->fileName();
                const QString name = settings->name();
                const QString path = settings->path();
                if ((file != first && file != second) || path != m_dir.path()
                    || (name != "first.conf" && name != "second.conf"))
                    ++torn;
                ++reads;
            }
        }));
        readers.last()->start();
    }
    // Waits until the readers are running, so that the switches below overlap with reads.
    QTRY_VERIFY(reads.load() > 0);
    QElapsedTimer timer;
    timer.start();
    // Makes at least 200 switches and waits for at least 2000 reads, with a 5 s cap. Round 0 picks
    // second and round 1 picks first, so the location alternates on every round.
    for (int round = 0; (round < 200 || reads.load() < 2000) && timer.elapsed() < 5000; ++round)
        settings->setDefaultLocation(QFileInfo(round % 2 ? first : second));
    stop = true;
    for (QThread* reader : qAsConst(readers)) {
        // Waits for each reader before deleting it; deleting a QThread that is still running is
        // not allowed.
        QVERIFY(reader->wait(10000));
        delete reader;
    }
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
