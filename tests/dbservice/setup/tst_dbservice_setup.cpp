// The back-office set-up of the database-service client against a real
// broker (the service's configuration messages), a real HTTPS back office and
// a temporary storage root: stores, connector, managers started later, the
// device-parameter synchronisation, configuration messages and set-ups run
// again while another thread keeps using what the client hands out.
#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/BackOfficeFolder.h"
#include "dbservice/CustomerDB.h"
#include "dbservice/DBManager.h"
#include "dbservice/DbServiceTestBench.h"
#include "dbservice/DeviceParamsDB.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/HttpsTestServer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QAtomicInt>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

using testsupport::FakeDatabaseService;
using testsupport::HttpsTestServer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;
using testsupport::RecordedRequest;
using testsupport::ScriptedAnswer;

namespace {

// Patience for what must happen: a set-up again under a sanitizer build on a
// loaded machine took longer than 8 s. Nothing waits this long when it passes.
const int WaitMs = 30000;
// Both paths are suffixes: isDeviceParamSync matches with endsWith, and scripted answers are
// registered under a URL prefix such as "/p/" followed by one of these.
const QString SyncPath = QStringLiteral("web/api/sync_bo");
const QString CustomerPath = QStringLiteral("web/api/customers/get_details");

// A request counts as a device-parameter synchronisation only when its path ends with the sync
// path and its JSON body's syncTables array holds exactly one entry, the number 20. A sync for
// other tables, or one naming several tables, is not counted.
bool isDeviceParamSync(const RecordedRequest& request)
{
    const QJsonArray tables = request.jsonObject().value(QStringLiteral("syncTables")).toArray();
    return request.path().endsWith(SyncPath) && tables.size() == 1 && tables.at(0).toInt() == 20;
}

// Runs a function on a thread of its own.
class Worker : public QThread
{
public:
    // The job is moved in and kept for the thread's whole life. It runs once, when start() calls
    // run(), so any loop must live inside the job itself.
    explicit Worker(std::function<void()> job)
        : m_job(std::move(job))
    {
    }

protected:
    // Runs on the new thread; the thread finishes as soon as the job returns.
    void run() override { m_job(); }

private:
    std::function<void()> m_job;
};

// While it lives, looks into the settings file when the line that begins a
// set-up is logged, and passes every message on.
class SetUpWatch
{
public:
    // Only one watch can be active, since s_current is a single static pointer and a second watch
    // would replace it. The previous handler is kept so that every message can still be passed on.
    SetUpWatch()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&SetUpWatch::handler);
    }
    ~SetUpWatch()
    {
        // The previous handler is put back before s_current is cleared, so no later message
        // reaches this handler after the watch is gone.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    // The test fills in these three fields after constructing the watch and before the awaited
    // line is logged. seen counts exact matches of firstLine, and urlInFile holds the result of
    // the latest check.
    QString settingsFile;
    QString firstLine;
    QByteArray url;
    int seen = 0;
    bool urlInFile = false;

private:
    // Runs in whichever thread logs the message, at the moment it is logged, so the file is read
    // exactly as it stands when the set-up's first line appears. Only the whole text equal to
    // firstLine triggers the check. A file that fails to open gives false, and the check looks for
    // the raw URL bytes anywhere in the file.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        SetUpWatch* watch = s_current;
        if (watch && text == watch->firstLine) {
            ++watch->seen;
            QFile file(watch->settingsFile);
            watch->urlInFile = file.open(QIODevice::ReadOnly) && file.readAll().contains(watch->url);
        }
        // Chaining keeps the earlier handler receiving every message.
        if (watch && watch->m_previous)
            watch->m_previous(type, context, text);
    }

    static SetUpWatch* s_current;
    QtMessageHandler m_previous = nullptr;
};

SetUpWatch* SetUpWatch::s_current = nullptr;

} // namespace

// The test class drives the client through the inherited bench, whose m_log, m_service, m_manager
// and m_dir it uses without declaring them. Qt Test runs initTestCase once, then init, the test
// function and cleanup for every test function and every data row, so each row starts with fresh
// settings, a fresh storage root and a fresh service.
class TestDbServiceSetup : public QObject, private dbservicetest::DbServiceTestBench
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storageFolder_data();
    void storageFolder();
    void announcedUrl_data();
    void announcedUrl();
    void disabledDoesNothing();
    void startupOpensStoresAndStartsManagersLater();
    void deviceParamSyncFullOrIncremental_data();
    void deviceParamSyncFullOrIncremental();
    void noSerialNumberNoRequest();
    void configMessageFillsEmptyUrl();
    void configMessageWithoutUrlIgnored_data();
    void configMessageWithoutUrlIgnored();
    void configMessageRefused_data();
    void configMessageRefused();
    void announcedUrlWrittenBeforeTheSetUp();
    void rerunsStartOnlyTheNewestManagers();
    void answersReachTheStores();
    void deviceReportPassedOn();
    void resetupWhileWorkerLooksUp();

private:
    QString url(const QString& path) const { return m_server->baseUrl(path).toString(); }
    QString folder(const QString& path) const
    {
        return QDir::cleanPath(m_root->path() + QStringLiteral("/127_0_0_1/") + path);
    }
    void makeManager();
    // The configuration message has been handled once this returns true.
    bool publishConfig(const QJsonObject& message);
    // Publishes an info message with a version that is unique in the process ("barrier-1",
    // "barrier-2", …) and waits until DBManager logs it, searching only lines logged after the
    // publish. Once that line appears, whatever was published before it has been handled.
    bool barrier();
    // Lines of the managers loading their files from the folder.
    QList<MqttTestLog::Entry> loadingLines(const QString& folder, const QString& file) const;
    int deviceParamRequests() const;

    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    Configuration m_settings;
    QByteArray m_serialNumberFile;
};

// Every test needs the fixture serial number file named by this variable. Its value is saved so
// that cleanup can restore it after noSerialNumberNoRequest points the variable elsewhere. The
// broker and the HTTPS server live for the whole run, and the server's CA is trusted so the client
// accepts its certificate.
void TestDbServiceSetup::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"),
             "run through ctest: VEK_SERIALNUMBER_FILE names the fixture serial number");
    m_serialNumberFile = qgetenv("VEK_SERIALNUMBER_FILE");
    QVERIFY(startBroker());
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY(m_server->start());
    m_server->trustCaInThisProcess();
}

// Scripts and recorded requests from the previous test are dropped, so request counts start at
// zero. Each test gets a new temporary root, the client is enabled with an empty URL, and the
// storage path ends in a slash. The service is started anew for every test.
void TestDbServiceSetup::init()
{
    m_server->clearScripts();
    m_server->clearRequests();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_settings.set(QStringLiteral("tulvan/enabled"), true);
    m_settings.set(QStringLiteral("tulvan/url"), QString());
    m_settings.set(QStringLiteral("tulvan/storagePath"), m_root->path() + QLatin1Char('/'));
    m_settings.set(QStringLiteral("tulvan/apiKey"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QVERIFY(startService());
}

// The service is stopped before the temporary root is deleted, because deleting the QTemporaryDir
// removes everything the client stored under it.
void TestDbServiceSetup::cleanup()
{
    stopService();
    m_root.reset();
    qputenv("VEK_SERIALNUMBER_FILE", m_serialNumberFile);
}

void TestDbServiceSetup::makeManager()
{
    QVERIFY(connectManager(WaitMs));
}

bool TestDbServiceSetup::barrier()
{
    // The counter is static so that a version never repeats across tests; a barrier line left in
    // the log can then never satisfy a later wait.
    static int round = 0;
    const QString version = QStringLiteral("barrier-%1").arg(++round);
    const int from = m_log->size();
    m_service->publishInfo(version, QString(), QString());
    return m_log->waitFor(QStringLiteral("[DBManager] Info : version=") + version, WaitMs, from) >= 0;
}

bool TestDbServiceSetup::publishConfig(const QJsonObject& message)
{
    // Short-circuits: if publishing fails, the barrier is not run and false is returned at once.
    return m_service->publishJson(QStringLiteral("vorn/db/config"), message) && barrier();
}

// Matches log lines ending in " from file : " followed by the folder and file joined by QDir.
// Counting per folder tells apart the managers of different set-ups, for example routes.json under
// …/a versus …/c.
QList<MqttTestLog::Entry> TestDbServiceSetup::loadingLines(const QString& folder, const QString& file) const
{
    QList<MqttTestLog::Entry> lines;
    const QString ending = QStringLiteral(" from file : ") + QDir(folder).filePath(file);
    for (const MqttTestLog::Entry& entry : m_log->entries()) {
        if (entry.text.endsWith(ending))
            lines << entry;
    }
    return lines;
}

// Counts every device-parameter sync recorded since init cleared the server's requests.
int TestDbServiceSetup::deviceParamRequests() const
{
    int count = 0;
    for (const RecordedRequest& request : m_server->requests())
        count += isDeviceParamSync(request) ? 1 : 0;
    return count;
}

void TestDbServiceSetup::storageFolder_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("folder");

    QTest::newRow("default root") << "/opt/vorn/data/tulvan/" << "https://bo.example.com/tulvan/api"
                                  << "/opt/vorn/data/tulvan/bo_example_com/tulvan/api";
    QTest::newRow("no path") << "/r" << "https://bo.example.com" << "/r/bo_example_com";
    QTest::newRow("slashes collapsed") << "/r//" << "https://h.example//a//b/" << "/r/h_example/a/b";
    QTest::newRow("port left out") << "/r" << "https://127.0.0.1:8443/x" << "/r/127_0_0_1/x";
    QTest::newRow("encoded name decoded") << "/r" << "https://h/a%2Db" << "/r/h/a-b";
    QTest::newRow("dot dot") << "/r" << "https://h/../../etc" << "";
    QTest::newRow("encoded dot dot") << "/r" << "https://h/a/%2e%2e/%2E%2E/%2e%2e/etc" << "";
    QTest::newRow("single dot") << "/r" << "https://h/./a" << "";
    QTest::newRow("encoded slash and dot dot") << "/r" << "https://h/a%2F..%2F..%2Fetc" << "";
    QTest::newRow("space") << "/r" << "https://h/a%20b" << "";
    QTest::newRow("nul") << "/r" << "https://h/a%00b" << "";
    QTest::newRow("backslash") << "/r" << "https://h/a%5C..%5Cb" << "";
    QTest::newRow("no host") << "/r" << "https:///etc" << "";
    QTest::newRow("relative") << "/r" << "etc/passwd" << "";
}

void TestDbServiceSetup::storageFolder()
{
    QFETCH(QString, root);
    QFETCH(QString, url);
    QFETCH(QString, folder);
    // URLs are parsed in tolerant mode, so refusals come from folderFor itself rather than from
    // QUrl rejecting the text.
    const QString result = BackOfficeFolder::folderFor(root, QUrl(url, QUrl::TolerantMode));
    QCOMPARE(result, folder);
    // Every non-empty folder must also pass the containment check against the same root.
    if (!result.isEmpty())
        QVERIFY(BackOfficeFolder::isInside(result, root));
}

// Only an https scheme with a host is accepted, whatever the scheme's case.
void TestDbServiceSetup::announcedUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https") << "https://bo.example.com/tulvan" << true;
    QTest::newRow("https with port") << "https://10.0.0.1:8443/" << true;
    QTest::newRow("http") << "http://bo.example.com/tulvan" << false;
    QTest::newRow("upper-case scheme is https") << "HTTPS://bo.example.com" << true;
    QTest::newRow("ftp") << "ftp://bo.example.com" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("no scheme") << "bo.example.com/tulvan" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("garbage") << "https://bo example" << false;
}

void TestDbServiceSetup::announcedUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QCOMPARE(BackOfficeFolder::isAcceptableAnnouncedUrl(url), accepted);
}

// With the client disabled, neither initialize nor a config message may create stores, managers or
// folders, change the stored URL or send any request. The 1.5 s wait outlasts the 1 s delay after
// which the first manager would load.
void TestDbServiceSetup::disabledDoesNothing()
{
    m_settings.set(QStringLiteral("tulvan/enabled"), false);
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/a")));
    makeManager();
    m_manager->initialize();
    QVERIFY(publishConfig(QJsonObject{{"bo_url", url(QStringLiteral("/b"))}}));
    QTest::qWait(1500);

    QVERIFY(!m_manager->routeData());
    QVERIFY(!m_manager->fareData());
    QVERIFY(!m_manager->actionList());
    QVERIFY(!m_manager->findDeviceParam(QStringLiteral("PASSBACK_TIME")));
    QVERIFY(!m_manager->findCustomer(1));
    QCOMPARE(m_settings.get(QStringLiteral("tulvan/url")).toString(), url(QStringLiteral("/a")));
    QVERIFY(QDir(m_root->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QCOMPARE(m_server->requestCount(), 0);
}

// start is taken before initialize() and setUpEnd after it, bracketing the moment the timers
// start.
void TestDbServiceSetup::startupOpensStoresAndStartsManagersLater()
{
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/tulvan")));
    makeManager();
    const QString expected = folder(QStringLiteral("tulvan"));
    const qint64 start = m_log->now();
    m_manager->initialize();
    // The delays run from the moment the set-up starts its timers, somewhere
    // inside initialize(): never earlier than `start`, never later than
    // `setUpEnd`. The set-up itself (stores, certificates) may take seconds
    // on a loaded machine, which is no part of the delays.
    const qint64 setUpEnd = m_log->now();

    QVERIFY(m_log->containsText(QStringLiteral("[DBManager] WARN: Storage path does not exist. Creating : ")
                                + expected));
    QVERIFY(QFileInfo::exists(QDir(expected).filePath(QStringLiteral("deviceParams.sqlite"))));
    QVERIFY(QFileInfo::exists(QDir(expected).filePath(QStringLiteral("customers.sqlite"))));
    QVERIFY(m_manager->routeData());
    QVERIFY(m_manager->fareData());
    QVERIFY(m_manager->actionList());

    // The managers load their files 1, 2 and 3 s after the set-up, once each.
    const QStringList files{QStringLiteral("routes.json"), QStringLiteral("fares.json"),
                            QStringLiteral("action-list.json")};
    // The last file is due 3 s after the set-up. The following 300 ms gives a duplicate load time
    // to appear, which the one-line check would then catch.
    QTRY_COMPARE_WITH_TIMEOUT(loadingLines(expected, files.last()).size(), 1, 3000 + WaitMs);
    QTest::qWait(300);
    qint64 previous = 0;
    for (int i = 0; i < files.size(); ++i) {
        const QList<MqttTestLog::Entry> lines = loadingLines(expected, files.at(i));
        QCOMPARE(lines.size(), 1);
        const qint64 at = lines.first().ms;
        const QString times = QStringLiteral("%1 ms after the set-up began, %2 ms after it returned")
                                  .arg(at - start)
                                  .arg(at - setUpEnd);
        // Lower bound from start, with 50 ms of slack: for fares.json (i = 1) the load must come
        // at least 1950 ms after start. The upper bound is counted from setUpEnd and adds WaitMs
        // of patience. previous requires routes, fares and action list to load in that order.
        QVERIFY2(at - start >= (i + 1) * 1000 - 50, qPrintable(times));
        QVERIFY2(at - setUpEnd < (i + 1) * 1000 + WaitMs, qPrintable(times));
        QVERIFY2(at >= previous, qPrintable(files.at(i) + QStringLiteral(" loaded before the one started earlier")));
        previous = at;
    }
    // The first device-parameter synchronisation went out at once.
    QTRY_COMPARE_WITH_TIMEOUT(deviceParamRequests(), 1, WaitMs);
}

void TestDbServiceSetup::deviceParamSyncFullOrIncremental_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("empty store: full") << false;
    QTest::newRow("parameters stored: incremental") << true;
}

// In the stored row, a parameter is written to deviceParams.sqlite in the folder the set-up will
// use (root/127_0_0_1/p) before the manager exists. The DeviceParamsDB goes out of scope at the
// end of the if, before initialize.
void TestDbServiceSetup::deviceParamSyncFullOrIncremental()
{
    QFETCH(bool, stored);
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/p")));
    if (stored) {
        QVERIFY(QDir().mkpath(folder(QStringLiteral("p"))));
        DeviceParamsDB params(QDir(folder(QStringLiteral("p"))).filePath(QStringLiteral("deviceParams.sqlite")));
        params.insert(tulvan::KeyValue::Ptr::create(
                QJsonObject{{"id", 3}, {"key", "PASSBACK_TIME"}, {"value", "60"}}));
    }
    makeManager();
    m_manager->initialize();

    QTRY_COMPARE_WITH_TIMEOUT(deviceParamRequests(), 1, WaitMs);
    RecordedRequest request;
    // The last matching request is examined. devicesUuid must equal the serial number from the
    // fixture file, and lastSyncDate is null and the empty-store warning is logged only when
    // nothing was stored.
    for (const RecordedRequest& r : m_server->requests()) {
        if (isDeviceParamSync(r))
            request = r;
    }
    const QJsonObject body = request.jsonObject();
    QCOMPARE(body.value("devicesUuid").toString(), QStringLiteral("VEKSN042"));
    QCOMPARE(body.value("lastSyncDate").isNull(), !stored);
    const QString warning = QStringLiteral(
            "[DBManager] WARN: Device Parameter Database is empty. Performing full sync with Tulvan.");
    QCOMPARE(m_log->containsText(warning), !stored);
    QVERIFY(m_log->containsText(QStringLiteral("[DBManager] Syncing device parameters with Tulvan.")));
    if (stored)
        QCOMPARE(m_manager->findDeviceParam(QStringLiteral("PASSBACK_TIME"))->value(), QStringLiteral("60"));
}

void TestDbServiceSetup::noSerialNumberNoRequest()
{
    // The variable now names a file that does not exist; cleanup restores it.
    qputenv("VEK_SERIALNUMBER_FILE", QByteArray(m_dir.filePath(QStringLiteral("no-such-file")).toUtf8()));
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/s")));
    makeManager();
    m_manager->initialize();
    QVERIFY(m_log->containsText(QStringLiteral(
            "[DBManager] ERROR: Cannot sync database : No device serial number (/etc/serialnumber)")));
    // The route manager's own synchronisation a second later comes after
    // any device-parameter request would have.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() > 0, 1000 + WaitMs);
    QTest::qWait(300);
    QCOMPARE(deviceParamRequests(), 0);
}

// init leaves the URL empty, so initialize sets up nothing. The config message must supply the
// URL, log the warning, and persist the URL both in the settings and in vek.conf under m_dir.
void TestDbServiceSetup::configMessageFillsEmptyUrl()
{
    makeManager();
    m_manager->initialize();
    QVERIFY(!m_manager->routeData());

    const QString announced = url(QStringLiteral("/cfg"));
    const qint64 start = m_log->now();
    QVERIFY(publishConfig(QJsonObject{{"bo_url", announced}}));
    QVERIFY(m_log->containsText(
            QStringLiteral("[DBManager] WARN : Configured Tulvan URL is empty. Extracting from DBManager : ")
            + announced));
    QCOMPARE(m_settings.get(QStringLiteral("tulvan/url")).toString(), announced);
    QFile settingsFile(m_dir.filePath(QStringLiteral("vek.conf")));
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    QVERIFY(settingsFile.readAll().contains(announced.toUtf8()));

    const QString expected = folder(QStringLiteral("cfg"));
    QVERIFY(QFileInfo::exists(QDir(expected).filePath(QStringLiteral("customers.sqlite"))));
    const QSharedPointer<tulvan::RouteManager> routes = m_manager->routeData();
    QVERIFY(routes);
    QTRY_COMPARE_WITH_TIMEOUT(loadingLines(expected, QStringLiteral("action-list.json")).size(), 1,
                              3000 + WaitMs);
    // Routes load roughly a second after the set-up that the message started; 900 ms leaves 100 ms
    // of slack.
    QVERIFY(loadingLines(expected, QStringLiteral("routes.json")).first().ms - start >= 900);
    QCOMPARE(loadingLines(expected, QStringLiteral("fares.json")).size(), 1);
    // The first device-parameter synchronisation waits for its timer.
    QCOMPARE(deviceParamRequests(), 0);

    // The same URL again: nothing logged, nothing replaced.
    const int from = m_log->size();
    // Repeating the same URL must log no warning and keep the same RouteManager instance.
    QVERIFY(publishConfig(QJsonObject{{"bo_url", announced}}));
    QVERIFY(m_log->texts(QStringLiteral("[DBManager] WARN"), from).isEmpty());
    QCOMPARE(m_manager->routeData(), routes);
}

void TestDbServiceSetup::configMessageWithoutUrlIgnored_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Each payload lacks a usable text bo_url: the key is missing, the text is empty, the value is
    // a number, the payload is empty, or the payload is an array rather than an object.
    QTest::newRow("no bo_url") << QByteArray(R"({"other":1})");
    QTest::newRow("empty bo_url") << QByteArray(R"({"bo_url":""})");
    QTest::newRow("bo_url not a text") << QByteArray(R"({"bo_url":5})");
    QTest::newRow("empty payload") << QByteArray();
    QTest::newRow("array") << QByteArray(R"(["https://x"])");
}

void TestDbServiceSetup::configMessageWithoutUrlIgnored()
{
    QFETCH(QByteArray, payload);
    const QString configured = url(QStringLiteral("/keep"));
    m_settings.set(QStringLiteral("tulvan/url"), configured);
    makeManager();
    m_manager->initialize();
    const QSharedPointer<tulvan::RouteManager> routes = m_manager->routeData();
    QVERIFY(routes);

    const int from = m_log->size();
    // Raw bytes are published instead of publishJson so that payloads which are not JSON objects
    // can be sent. The barrier then confirms the message was handled.
    QVERIFY(m_service->publish(QStringLiteral("vorn/db/config"), payload));
    QVERIFY(barrier());
    QCOMPARE(m_settings.get(QStringLiteral("tulvan/url")).toString(), configured);
    QCOMPARE(m_manager->routeData(), routes);
    QVERIFY(m_log->texts(QStringLiteral("[DBManager] WARN"), from).isEmpty());
}

void TestDbServiceSetup::configMessageRefused_data()
{
    QTest::addColumn<QString>("announced");
    QTest::addColumn<QString>("line");
    // Scheme failures log the first line; URLs whose path escapes or cannot name a folder log the
    // second.
    const QString notHttps = QStringLiteral("[DBManager] ERROR: Refusing Tulvan URL that is not https : ");
    const QString outside = QStringLiteral("[DBManager] ERROR: Tulvan URL does not name a storage folder under ");
    QTest::newRow("http") << "http://127.0.0.1/x" << notHttps;
    QTest::newRow("ftp") << "ftp://127.0.0.1/x" << notHttps;
    QTest::newRow("no scheme") << "127.0.0.1/x" << notHttps;
    QTest::newRow("dot dot") << "https://127.0.0.1/../../../../tmp/evil" << outside;
    QTest::newRow("encoded dot dot") << "https://127.0.0.1/%2e%2e/%2e%2e/tmp/evil" << outside;
    QTest::newRow("encoded slash") << "https://127.0.0.1/a%2F..%2F..%2Fevil" << outside;
}

void TestDbServiceSetup::configMessageRefused()
{
    QFETCH(QString, announced);
    QFETCH(QString, line);
    const QString configured = url(QStringLiteral("/keep"));
    m_settings.set(QStringLiteral("tulvan/url"), configured);
    makeManager();
    m_manager->initialize();
    const QSharedPointer<tulvan::RouteManager> routes = m_manager->routeData();
    // The root's listing is taken before the refused message so the test can show that nothing was
    // created.
    const QStringList before = QDir(m_root->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    const int from = m_log->size();
    QVERIFY(publishConfig(QJsonObject{{"bo_url", announced}}));
    QCOMPARE(m_log->texts(line, from).size(), 1);
    QCOMPARE(m_settings.get(QStringLiteral("tulvan/url")).toString(), configured);
    QCOMPARE(m_manager->routeData(), routes);
    // A refusal keeps the configured URL and the running managers: the same instance, not stopped,
    // with no new folder and nothing made beside the root.
    QVERIFY(!routes->isStopped());
    QCOMPARE(QDir(m_root->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    QVERIFY(!QFileInfo::exists(QDir(m_root->path()).filePath(QStringLiteral("../tmp"))));
}

void TestDbServiceSetup::announcedUrlWrittenBeforeTheSetUp()
{
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/w1")));
    makeManager();
    m_manager->initialize();
    QVERIFY(m_manager->routeData());

    // What the settings file holds when the set-up for the announced URL
    // begins (its first line: the new URL's folder is made).
    const QString announced = url(QStringLiteral("/w2"));
    // Installed only after the first set-up, and it matches only the line that creates the w2
    // folder. seen equal to 1 shows that set-up ran once, and urlInFile shows the settings file
    // already held the new URL when that line was logged.
    SetUpWatch watch;
    watch.settingsFile = manager::Settings::instance()->filePath();
    watch.firstLine = QStringLiteral("[DBManager] WARN: Storage path does not exist. Creating : ")
                      + folder(QStringLiteral("w2"));
    watch.url = announced.toUtf8();
    QVERIFY(publishConfig(QJsonObject{{"bo_url", announced}}));
    QCOMPARE(watch.seen, 1);
    QVERIFY(watch.urlInFile);
    QVERIFY(m_manager->routeData());
}

void TestDbServiceSetup::rerunsStartOnlyTheNewestManagers()
{
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/a")));
    makeManager();
    m_manager->initialize();
    // Weak pointers keep the test from holding the managers, so their being null shows the client
    // released them and nothing else kept them alive.
    const QWeakPointer<tulvan::RouteManager> routesA = m_manager->routeData();
    const QWeakPointer<tulvan::ActionListManager> actionsA = m_manager->actionList();

    QVERIFY(publishConfig(QJsonObject{{"bo_url", url(QStringLiteral("/b"))}}));
    QVERIFY(m_log->containsText(
            QStringLiteral("[DBManager] WARN : Mismatched configured Tulvan URL. Updating from DBManager : ")
            + url(QStringLiteral("/b"))));
    const QWeakPointer<tulvan::FareManager> faresB = m_manager->fareData();
    // Released by the client and held by nobody: freed at once.
    QVERIFY(routesA.isNull());
    QVERIFY(actionsA.isNull());
    // A while later, well within the second after which B's first manager
    // would start: each announcement also writes and syncs the settings
    // file before its set-up, which takes a good part of it on a loaded
    // machine.
    QTest::qWait(200);
    // Switching to /c within a second of /b means B's managers never reach their first delay, and
    // faresB going null shows B's fare manager was freed.
    QVERIFY(publishConfig(QJsonObject{{"bo_url", url(QStringLiteral("/c"))}}));
    QVERIFY(faresB.isNull());

    const QString c = folder(QStringLiteral("c"));
    QTRY_COMPARE_WITH_TIMEOUT(loadingLines(c, QStringLiteral("action-list.json")).size(), 1, 3000 + WaitMs);
    // The 1.5 s after C's last load leaves time for any late load from a, b or c to show up before
    // the per-folder counts are checked.
    QTest::qWait(1500);
    for (const QString& file : {QStringLiteral("routes.json"), QStringLiteral("fares.json"),
                                QStringLiteral("action-list.json")}) {
        QCOMPARE(loadingLines(folder(QStringLiteral("a")), file).size(), 0);
        QCOMPARE(loadingLines(folder(QStringLiteral("b")), file).size(), 0);
        QCOMPARE(loadingLines(c, file).size(), 1);
    }
    QVERIFY(QFileInfo::exists(QDir(c).filePath(QStringLiteral("deviceParams.sqlite"))));
    QVERIFY(!m_manager->routeData()->isStopped());
    QCOMPARE(m_settings.get(QStringLiteral("tulvan/url")).toString(), url(QStringLiteral("/c")));
}

void TestDbServiceSetup::answersReachTheStores()
{
    // One stored parameter the answer deletes, one it brings.
    QVERIFY(QDir().mkpath(folder(QStringLiteral("p"))));
    {
        // Scoped so the store is closed before the client opens the same file. Id 4 is the
        // parameter the scripted answer deletes.
        DeviceParamsDB params(QDir(folder(QStringLiteral("p"))).filePath(QStringLiteral("deviceParams.sqlite")));
        params.insert(tulvan::KeyValue::Ptr::create(
                QJsonObject{{"id", 4}, {"carriersId", 1}, {"key", "OLD"}, {"value", "x"}}));
    }
    // Answers are scripted under the "/p/" prefix, matching the URL set below. The sync answer
    // deletes id 4 for carriersId 1 and brings id 3; the customer answer returns customer 42.
    m_server->setAnswer(QStringLiteral("/p/") + SyncPath,
                        ScriptedAnswer::json(QJsonObject{
                                {"resp", "OK"},
                                {"newsyncdate", "02/04/2024 10:00:00"},
                                {"DeletedEntities",
                                 QJsonArray{QJsonObject{{"tableName", "DEVICE_TYPE_KEY_VALUE"}, {"tableId", 4}, {"carriersId", 1}}}},
                                {"DeviceTypeKeyValues",
                                 QJsonArray{QJsonObject{{"id", 3}, {"carriersId", 1}, {"key", "PASSBACK_TIME"}, {"value", "60"}}}}}));
    m_server->setAnswer(QStringLiteral("/p/") + CustomerPath,
                        ScriptedAnswer::json(QJsonObject{
                                {"status", "SUCCESS"},
                                {"customerDetailsDtoList",
                                 QJsonArray{QJsonObject{{"id", 42}, {"uuid", "c-42"}, {"firstname", "Ada"}}}}}));
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/p")));
    makeManager();
    // Spies are connected before initialize so that signals emitted during the first sync are
    // caught.
    QSignalSpy changed(m_manager.get(), &DBManager::onDeviceParamChanged);
    QSignalSpy removed(m_manager.get(), &DBManager::onDeviceParamRemoved);
    m_manager->initialize();

    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, WaitMs);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(0).value<tulvan::KeyValue::Ptr>()->key(), QStringLiteral("OLD"));
    QCOMPARE(changed.at(0).at(0).value<tulvan::KeyValue::Ptr>()->key(), QStringLiteral("PASSBACK_TIME"));
    QVERIFY(m_log->containsText(QStringLiteral("[DBManager] Received Device Parameter deletion (carrierId=1) : 4")));
    QVERIFY(m_log->containsText(QStringLiteral("[DBManager] Received Device Parameters from Tulvan : 1 item(s)")));
    QCOMPARE(m_manager->findDeviceParam(QStringLiteral("PASSBACK_TIME"))->value(), QStringLiteral("60"));
    QVERIFY(!m_manager->findDeviceParam(QStringLiteral("OLD")));

    // A customer missing locally is fetched and stored.
    QVERIFY(!m_manager->findCustomer(42));
    // The prefetch runs asynchronously, so findCustomer is polled until the fetched customer is
    // stored.
    m_manager->prefetchCustomer(42);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->findCustomer(42), WaitMs);
    QVERIFY(m_log->containsText(QStringLiteral("[DBManager] Customer info received, updating database :")));
}

void TestDbServiceSetup::deviceReportPassedOn()
{
    makeManager();
    // Passed on whether or not the set-up ran: here the connector has no URL.
    m_manager->sendDeviceManagementInfo(QJsonObject{{"a", 1}});
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/r")));
    m_manager->initialize();
    m_manager->sendDeviceManagementInfo(QJsonObject{{"mgmt", "report"}, {"n", 2}});
    // Looks only at the first request on the save path and compares its whole JSON body.
    const auto reportArrived = [this] {
        for (const RecordedRequest& r : m_server->requests()) {
            if (r.path() == QStringLiteral("/r/web/api/deviceManager/save"))
                return r.jsonObject() == QJsonObject{{"mgmt", "report"}, {"n", 2}};
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reportArrived(), WaitMs);
}

void TestDbServiceSetup::resetupWhileWorkerLooksUp()
{
    // The customer answer is scripted under /r5/ only, so customer 42 can arrive only through a
    // request made on the last URL.
    m_server->setAnswer(QStringLiteral("/r5/") + CustomerPath,
                        ScriptedAnswer::json(QJsonObject{
                                {"status", "SUCCESS"},
                                {"customerDetailsDtoList",
                                 QJsonArray{QJsonObject{{"id", 42}, {"uuid", "c-42"}, {"firstname", "Ada"}}}}}));
    m_settings.set(QStringLiteral("tulvan/url"), url(QStringLiteral("/r0")));
    makeManager();
    m_manager->initialize();

    QAtomicInt stop(0);
    QAtomicInt rounds(0);
    DBManager* db = m_manager.get();
    // Each lookup holds its shared pointer only within its if, so managers the client releases
    // during a set-up stay alive until the worker drops them. Every twentieth round (0, 20, 40, …)
    // asks for customer 42, and the 2 ms sleep keeps the loop from spinning.
    Worker worker([db, &stop, &rounds] {
        while (!stop.loadAcquire()) {
            if (const auto routes = db->routeData())
                (void)routes->findAllAxis();
            if (const auto fares = db->fareData())
                (void)fares->findFareProducts(1);
            if (const auto actions = db->actionList())
                (void)actions->actionsByUid(QStringLiteral("04A1"), 0);
            (void)db->findCustomer(42);
            (void)db->findDeviceParam(QStringLiteral("PASSBACK_TIME"));
            if (rounds.fetchAndAddRelaxed(1) % 20 == 0)
                db->prefetchCustomer(42);
            // The connector's answers to this thread's requests.
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
    });
    worker.start();
    // Five set-ups 250 ms apart, each arriving before the previous URL's first manager reaches its
    // 1 s delay. That is why routes.json must never load for r0 to r4.
    for (int run = 1; run <= 5; ++run) {
        QTest::qWait(250);
        QVERIFY(publishConfig(QJsonObject{{"bo_url", url(QStringLiteral("/r%1").arg(run))}}));
    }
    // The last managers start meanwhile; the worker keeps using them.
    QTRY_COMPARE_WITH_TIMEOUT(loadingLines(folder(QStringLiteral("r5")), QStringLiteral("action-list.json")).size(),
                              1, 3000 + WaitMs);
    // The worker's own connection to the back office works on the new URL,
    // and its answer lands in the new store.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->findCustomer(42), WaitMs);
    // Release pairs with the worker's acquire load, so the worker sees the stop. More than ten
    // rounds shows the worker really ran throughout.
    stop.storeRelease(1);
    QVERIFY(worker.wait(WaitMs));
    QVERIFY(rounds.loadRelaxed() > 10);
    QCOMPARE(m_manager->findCustomer(42)->uuid(), QStringLiteral("c-42"));
    for (int run = 0; run < 5; ++run)
        QCOMPARE(loadingLines(folder(QStringLiteral("r%1").arg(run)), QStringLiteral("routes.json")).size(), 0);
}

// A QCoreApplication without a GUI drives the tests. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDbServiceSetup)
#include "tst_dbservice_setup.moc"
