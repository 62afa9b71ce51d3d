/*
 * Drives Connector against the local HTTPS test server in m_bo, started once in initTestCase. Each
 * test scripts answers per path, then configures a fresh Connector with the server's base URL, a
 * temporary storage directory, the API key and a time-out. It triggers one or two requests and
 * checks what the server recorded, the connector's signals (through QSignalSpy or SignalOrder) and
 * the captured log lines via logHas and logLines. init clears scripts, recorded requests, storage
 * and the captured log before every test, so no test sees another's requests or files.
 */
#include "data/backoffice/connector/Connector.h"
#include "../BackofficeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>

using namespace backofficetest;
using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedAnswer;
Q_DECLARE_METATYPE(testsupport::ScriptedAnswer)

namespace {

// Every connector log line carries this after its one-letter severity ("I ", "W ", "C ", "D "),
// and expected lines are built from both.
const QString Tag = QStringLiteral("[tulvan::connector] ");
// Sent as the x-api-key header; apiKeyNeverLogged checks that its text never appears in a log
// line.
const QByteArray ApiKey = "s3cr3t-API-key";

// A 1x1 PNG.
const QByteArray PngBytes = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");

// Records the order in which a connector's data signals arrive.
class SignalOrder : public QObject
{
public:
    // Each data and end signal is connected to a lambda that appends a short name. A test can then
    // compare the whole emission order as one list. It must be built before the request is made,
    // or early signals are missed.
    explicit SignalOrder(tulvan::Connector* c)
    {
        using C = tulvan::Connector;
        hook(c, &C::deviceParamsReceived, "deviceParams");
        hook(c, &C::deviceParamDeleted, "deviceParamDeleted");
        hook(c, &C::entityDeleted, "entityDeleted");
        hook(c, &C::ticketMaterialsReceived, "ticketMaterials");
        hook(c, &C::passengerTypesReceived, "passengerTypes");
        hook(c, &C::paymentChannelsReceived, "paymentChannels");
        hook(c, &C::paymentMethodsReceived, "paymentMethods");
        hook(c, &C::baseFaresReceived, "baseFares");
        hook(c, &C::fareProductsReceived, "fareProducts");
        hook(c, &C::fareProductBaseFaresReceived, "fpBaseFares");
        hook(c, &C::fareProductPassengerTypesReceived, "fpPassengerTypes");
        hook(c, &C::fareProductTicketMaterialsReceived, "fpTicketMaterials");
        hook(c, &C::fareProductPaymentMethodsReceived, "fpPaymentMethods");
        hook(c, &C::fareProductPaymentChannelsReceived, "fpPaymentChannels");
        hook(c, &C::stopsReceived, "stops");
        hook(c, &C::stopGroupsReceived, "stopGroups");
        hook(c, &C::stopGroupStopsReceived, "stopGroupStops");
        hook(c, &C::axisStopsReceived, "axisStops");
        hook(c, &C::axisReceived, "axis");
        hook(c, &C::cappingRulesReceived, "cappingRules");
        hook(c, &C::cappingRuleStopGroupsReceived, "cappingRuleStopGroups");
        hook(c, &C::onRouteDataSyncEnd, "routeEnd");
        hook(c, &C::onFareDataSyncEnd, "fareEnd");
        hook(c, &C::onSyncEnd, "syncEnd");
    }
    QStringList names;

private:
    // The lambda takes none of the signal's arguments, so one template serves every signal
    // signature. Using this as the context object drops the connections when the recorder is
    // destroyed.
    template <typename Signal>
    void hook(tulvan::Connector* c, Signal signal, const char* name)
    {
        connect(c, signal, this, [this, name] { names << QString::fromLatin1(name); });
    }
};

// A one-element array of records; {"id":1} unless another object is given.
QJsonArray oneRecord(const QJsonObject& o = QJsonObject{{"id", 1}})
{
    return QJsonArray{o};
}

} // namespace

class TestConnector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void createUrl_data();
    void createUrl();
    void requests_data();
    void requests();
    void noUsableBaseUrlSendsNothing_data();
    void noUsableBaseUrlSendsNothing();
    void timeoutAbortsWithStatusZero_data();
    void timeoutAbortsWithStatusZero();
    void answeredRequestNeverTimesOut();
    void untrustedCertificateIsRefused();
    void relativeRedirectResolvesAgainstBaseUrl();
    void foreignRedirectIsRefused_data();
    void foreignRedirectIsRefused();
    void redirectLoopStopsAfterFive();
    void oneDeadlineCoversRedirects();
    void reportAnswerNamesItsRecord();
    void oversizedAnswerIsRefused_data();
    void oversizedAnswerIsRefused();
    void syncAnswerEmitsInOrder_data();
    void syncAnswerEmitsInOrder();
    void failedSyncEmitsNothing();
    void largeSyncAnswerLeavesThreadServing();
    void deviceParamsStoreDateEvenWhenEmpty();
    void deviceParamsIncrementalUsesStoredDate();
    void deletionsAreRouted();
    void customerPhotoLandsInCache_data();
    void customerPhotoLandsInCache();
    void customerErrorEmitsNothing();
    void actionListAndCompletion();
    void actionCompleteAlwaysAnswers_data();
    void actionCompleteAlwaysAnswers();
    void actionCompleteOwnTimeout();
    void downloadProgressIsLogged();
    void workerThreadRequestCompletesThere();
    void connectorGoneBeforeWorkerSeesAnswer();
    void apiKeyNeverLogged();

private:
    void configure(tulvan::Connector& c, const QString& basePath = QStringLiteral("/"));
    RecordedRequest waitOne();

    BackOffice m_bo;
    QTemporaryDir* m_storage = nullptr;
};

void TestConnector::initTestCase()
{
    // The server is started once for all tests; if it fails to start, the case stops here.
    QVERIFY(m_bo.start(this));
}

void TestConnector::cleanupTestCase()
{
    // Removes the last test's storage; the default message handler is restored even if a test left
    // its own installed.
    delete m_storage;
    qInstallMessageHandler(nullptr);
}

void TestConnector::init()
{
    m_bo.server->clearScripts();
    m_bo.server->clearRequests();
    delete m_storage;
    // Fresh storage per test, so a .sync or .cache written by one test is never seen by the next.
    m_storage = new QTemporaryDir;
    clearLog();
}

void TestConnector::configure(tulvan::Connector& c, const QString& basePath)
{
    // basePath becomes the URL's path, so "/api" makes requests go to "/api/web/...".
    c.setUrl(m_bo.server->baseUrl(basePath));
    c.setStoragePath(m_storage->path());
    c.setApiKey(QString::fromLatin1(ApiKey));
    // Default 5000 ms; tests that need another time-out set it after calling configure.
    c.setTimeout(5000);
}

RecordedRequest TestConnector::waitOne()
{
    // Returns an empty RecordedRequest when nothing arrives, so the comparisons that follow fail
    // instead of indexing an empty list.
    if (!m_bo.server->waitForRequests(1))
        return RecordedRequest();
    return m_bo.server->requests().constFirst();
}

void TestConnector::createUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    // Trace for "query dropped": query and fragment are discarded, and "/api" is treated like
    // "/api/", so the relative path is appended after it. With or without a trailing slash, the
    // base path gives the same URL.
    QTest::newRow("no path") << "https://bo.example:8443" << "https://bo.example:8443/web/api/sync_bo";
    QTest::newRow("root") << "https://bo.example/" << "https://bo.example/web/api/sync_bo";
    QTest::newRow("api") << "https://bo.example:8443/api" << "https://bo.example:8443/api/web/api/sync_bo";
    QTest::newRow("api slash") << "https://bo.example/api/" << "https://bo.example/api/web/api/sync_bo";
    QTest::newRow("query dropped") << "https://bo.example/api?x=1#f" << "https://bo.example/api/web/api/sync_bo";
}

void TestConnector::createUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    tulvan::Connector c;
    c.setUrl(QUrl(base));
    QCOMPARE(c.createUrl(QStringLiteral("web/api/sync_bo")).toString(), expected);
}

void TestConnector::requests_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");

    // operation selects the branch of the switch in requests(). Bodies are compared byte for byte,
    // so compact form and QJsonObject's sorted key order matter.
    QTest::newRow("route, full") << 0 << QByteArray("POST") << "/api/web/api/sync_bo"
            << QByteArray(R"({"devicesUuid":"DEV-1","lastSyncDate":null,"syncAll":0,"syncTables":[1,2,3,19]})");
    // since, 2024-03-05 14:07:09, is sent as "05/03/2024 14:07:09", day before month.
    QTest::newRow("route, since") << 1 << QByteArray("POST") << "/api/web/api/sync_bo"
            << QByteArray(R"({"devicesUuid":"DEV-1","lastSyncDate":"05/03/2024 14:07:09","syncAll":0,"syncTables":[1,2,3,19]})");
    QTest::newRow("fare") << 2 << QByteArray("POST") << "/api/web/api/sync_bo"
            << QByteArray(R"({"devicesUuid":"DEV-1","lastSyncDate":null,"syncAll":0,"syncTables":[7,8,9,10,11,12,14,15,16,17,18,41,42]})");
    // The incremental device-params request, with no .sync file in fresh storage, sends the epoch
    // date instead of null.
    QTest::newRow("device params, no .sync") << 3 << QByteArray("POST") << "/api/web/api/sync_bo"
            << QByteArray(R"({"devicesUuid":"DEV-1","lastSyncDate":"01/01/1970 00:00:00","syncAll":0,"syncTables":[20]})");
    QTest::newRow("device params, full") << 4 << QByteArray("POST") << "/api/web/api/sync_bo"
            << QByteArray(R"({"devicesUuid":"DEV-1","lastSyncDate":null,"syncAll":0,"syncTables":[20]})");
    QTest::newRow("customer by id") << 5 << QByteArray("POST") << "/api/web/api/customers/get_details"
            << QByteArray(R"({"email":null,"highResolutionImage":false,"id":42,"smartCardUuid":null,"uuid":null})");
    QTest::newRow("customer by card") << 6 << QByteArray("POST") << "/api/web/api/customers/get_details"
            << QByteArray(R"({"email":null,"highResolutionImage":false,"id":null,"smartCardUuid":"04A1B2C3","uuid":null})");
    // Built with "b" before "a", yet sent with "a" first, because QJsonObject keeps its keys
    // sorted.
    QTest::newRow("device report") << 7 << QByteArray("POST") << "/api/web/api/deviceManager/save"
            << QByteArray(R"({"a":1,"b":"two"})");
    QTest::newRow("action complete") << 8 << QByteArray("POST") << "/api/web/abt/client/action/complete"
            << QByteArray(R"({"counter":3})");
    // The action list is a GET with an empty body; with an id, it gains the query actionId=57.
    QTest::newRow("action list") << 9 << QByteArray("GET") << "/api/web/abt/client/action"
            << QByteArray();
    QTest::newRow("action list since 57") << 10 << QByteArray("GET") << "/api/web/abt/client/action?actionId=57"
            << QByteArray();
}

void TestConnector::requests()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);

    tulvan::Connector c;
    configure(c, QStringLiteral("/api"));
    // Used by the "route, since" row only.
    const QDateTime since(QDate(2024, 3, 5), QTime(14, 7, 9));
    switch (operation) {
    case 0: c.requestRouteData(QStringLiteral("DEV-1")); break;
    case 1: c.requestRouteData(QStringLiteral("DEV-1"), since); break;
    case 2: c.requestFareData(QStringLiteral("DEV-1")); break;
    case 3: c.requestDeviceParams(QStringLiteral("DEV-1")); break;
    case 4: c.requestDeviceParams(QStringLiteral("DEV-1"), false); break;
    case 5: c.requestCustomerInfo(42); break;
    case 6: c.requestCustomerInfo(QStringLiteral("04A1B2C3")); break;
    case 7: c.requestObuMgmtSave(QJsonObject{{"b", "two"}, {"a", 1}}); break;
    case 8: c.requestActionComplete(QJsonObject{{"counter", 3}}); break;
    case 9: c.requestActionList(); break;
    case 10: c.requestActionList(57); break;
    }
    const RecordedRequest r = waitOne();
    QCOMPARE(r.method, method);
    QCOMPARE(QString::fromUtf8(r.target), target);
    QCOMPARE(r.body, body);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(r.header("User-Agent"), QByteArray("obu/tolvik8"));
    QCOMPARE(r.header("Connection"), QByteArray("keep-alive"));
    QCOMPARE(r.header("x-api-key"), ApiKey);
    const QString verb = method == "GET" ? QStringLiteral("GET") : QStringLiteral("POST");
    // The logged URL is the server's base URL for the path before '?', with the query appended
    // after it, because baseUrl takes only a path.
    QVERIFY(logHas(QStringLiteral("I ") + Tag + QStringLiteral("Performing %1 request : ").arg(verb)
                   + m_bo.server->baseUrl(target.section(QLatin1Char('?'), 0, 0)).toDisplayString()
                           + (target.contains(QLatin1Char('?')) ? QStringLiteral("?actionId=57") : QString())));
}

void TestConnector::noUsableBaseUrlSendsNothing_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QString>("line");
    // Three kinds of base URL that must send nothing. The invalid row's line is only a prefix,
    // since the URL text follows it in the log.
    QTest::newRow("empty") << QUrl() << "W " + Tag + "WARN: Tulvan URL not configured. Aborting.";
    QTest::newRow("invalid") << QUrl(QStringLiteral("https://exa mple.com:99999/"))
                             << "C " + Tag + "ERROR: Invalid Tulvan URL : ";
    QTest::newRow("plain http") << QUrl(QStringLiteral("http://127.0.0.1:1/"))
                                << "C " + Tag + "ERROR: Tulvan URL is not https, refusing to send : http://127.0.0.1:1/";
}

void TestConnector::noUsableBaseUrlSendsNothing()
{
    QFETCH(QUrl, base);
    QFETCH(QString, line);
    tulvan::Connector c;
    c.setUrl(base);
    c.setApiKey(QString::fromLatin1(ApiKey));
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    c.requestRouteData(QStringLiteral("DEV-1"));
    bool found = false;
    for (const QString& l : logLines())
        found = found || l.startsWith(line);
    QVERIFY2(found, qPrintable(logLines().join(QLatin1Char('\n'))));
    // Gives an asynchronously sent request time to reach the server before the count is taken.
    QTest::qWait(100);
    QCOMPARE(m_bo.server->requestCount(), 0);
    QCOMPARE(end.count(), 0);
}

void TestConnector::timeoutAbortsWithStatusZero_data()
{
    QTest::addColumn<ScriptedAnswer>("answer");
    // The server never answers at all.
    QTest::newRow("silence") << ScriptedAnswer::silence();
    // The status line is in when the time-out strikes: an aborted request
    // still has no status of its own.
    for (const int status : {200, 302}) {
        // The chunk header announces 0x10 bytes but fewer follow, so the body never ends after the
        // status line has arrived.
        ScriptedAnswer unfinished = ScriptedAnswer::raw("10\r\n{\"resp\"", status, "application/json");
        unfinished.headers << qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked"));
        // Even with a redirect status and Location already in, the time-out wins and nothing is
        // followed.
        if (status == 302)
            unfinished.headers << qMakePair(QByteArray("Location"), QByteArray("/a/web/api/sync_bo"));
        QTest::addRow("status %d in, body never ends", status) << unfinished;
    }
}

void TestConnector::timeoutAbortsWithStatusZero()
{
    QFETCH(ScriptedAnswer, answer);
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"), answer);
    tulvan::Connector c;
    configure(c);
    // Short enough that the time-out strikes well before QTRY's own limit.
    c.setTimeout(300);
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    c.requestRouteData(QStringLiteral("DEV-1"));
    QTRY_VERIFY(logHas("C " + Tag + "ERROR: HTTP Status   : 0"));
    const QStringList lines = logLines();
    // Order check: the time-out line comes first, and the status 0 and "Operation canceled" lines
    // that the abort causes come after it.
    const int timedOut = lines.indexOf("C " + Tag + "ERROR: Request timed-out (timeout=300 msec). Aborting.");
    QVERIFY(timedOut >= 0);
    QVERIFY(lines.indexOf("C " + Tag + "ERROR: HTTP Status   : 0") > timedOut);
    QVERIFY(lines.indexOf("C " + Tag + "ERROR: Operation canceled") > timedOut);
    QCOMPARE(end.count(), 0);
}

void TestConnector::answeredRequestNeverTimesOut()
{
    // Answered at once, so the 1000 ms time-out has no reason to fire.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{{"resp", "OK"}}));
    tulvan::Connector c;
    configure(c);
    c.setTimeout(1000);
    int ended = 0;
    // A receiver that waits in a local event loop (as blocking look-ups do)
    // lets the time-out fall due while the reply's deletion is still held
    // back for the outer loop.
    connect(&c, &tulvan::Connector::onSyncEnd, this, [&ended] {
        ++ended;
        QEventLoop loop;
        QTimer::singleShot(1200, &loop, &QEventLoop::quit);
        // 1200 ms exceeds the 1000 ms time-out, so a timer still running after the answer would
        // fire inside this nested loop.
        loop.exec();
    });
    c.requestRouteData(QStringLiteral("DEV-1"));
    QTRY_COMPARE(ended, 1);
    // Extra wait; a "timed-out" line would show the timer was only stopped when the reply was
    // deleted, not when the answer came in.
    QTest::qWait(200);
    for (const QString& line : logLines())
        QVERIFY2(!line.contains(QLatin1String("timed-out")), qPrintable(line));
}

void TestConnector::untrustedCertificateIsRefused()
{
    HttpsTestServer stranger; // its own CA, which nobody trusts
    QVERIFY(stranger.start());
    stranger.setAnswer(QStringLiteral("/web/api/sync_bo"),
                       ScriptedAnswer::json(QJsonObject{{"resp", "OK"}}));
    tulvan::Connector c;
    configure(c);
    c.setUrl(stranger.baseUrl());
    // Set to true, yet the unknown CA must still be refused.
    c.setIgnoreSslErrors(true); // must not weaken anything
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    c.requestRouteData(QStringLiteral("DEV-1"));
    QTRY_VERIFY(logHas("C " + Tag + "ERROR: HTTP Status   : 0"));
    QVERIFY(logHas("W " + Tag + "SSL Error(s) occured : "));
    // Which of the three messages appears depends on how the platform's TLS library reports the
    // untrusted chain.
    QVERIFY(logHas("W " + Tag + " - The issuer certificate of a locally looked up certificate could not be found")
            || logHas("W " + Tag + " - The root certificate of the certificate chain is self-signed, and untrusted")
            || logHas("W " + Tag + " - The certificate is self-signed, and untrusted"));
    // The handshake fails before any HTTP request reaches the stranger.
    QCOMPARE(stranger.requestCount(), 0);
    QCOMPARE(end.count(), 0);
}

void TestConnector::relativeRedirectResolvesAgainstBaseUrl()
{
    // Trace: the relative Location "moved/web/api/sync_bo" resolves against the base URL "/api/",
    // giving "/api/moved/web/api/sync_bo", not against the request's path.
    m_bo.server->setAnswer(QStringLiteral("/api/web/api/sync_bo"), ScriptedAnswer::redirect("moved/web/api/sync_bo"));
    m_bo.server->setAnswer(QStringLiteral("/api/moved/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{{"resp", "OK"}, {"newsyncdate", "02/04/2024 10:00:00"}}));
    tulvan::Connector c;
    configure(c, QStringLiteral("/api/"));
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    c.requestRouteData(QStringLiteral("DEV-1"));
    QTRY_VERIFY2(end.count() == 1, qPrintable(logLines().join(QLatin1Char('\n'))));
    const QList<RecordedRequest> requests = m_bo.server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).path(), QStringLiteral("/api/moved/web/api/sync_bo"));
    // The followed hop repeats the POST with the same body and the API key.
    QCOMPARE(requests.at(1).method, QByteArray("POST"));
    QCOMPARE(requests.at(1).body, requests.at(0).body);
    QCOMPARE(requests.at(1).header("x-api-key"), ApiKey);
    QVERIFY(logHas("W " + Tag + "WARN: Request was redirected to : "
                   + m_bo.server->baseUrl(QStringLiteral("/api/moved/web/api/sync_bo")).toDisplayString()));
    // newsyncdate is read day first: "02/04/2024" is 2 April.
    QCOMPARE(end.at(0).at(0).toDateTime(), QDateTime(QDate(2024, 4, 2), QTime(10, 0)));
}

void TestConnector::foreignRedirectIsRefused_data()
{
    QTest::addColumn<QString>("location");
    // Data functions run after initTestCase, so the server's port is known here.
    const QString port = QString::number(m_bo.server->port());
    // Same machine, but a different host name than the base URL's 127.0.0.1.
    QTest::newRow("other host") << "https://localhost:" + port + "/web/api/sync_bo";
    QTest::newRow("downgrade") << "http://127.0.0.1:" + port + "/web/api/sync_bo";
    QTest::newRow("other port") << "https://127.0.0.1:1/web/api/sync_bo";
}

void TestConnector::foreignRedirectIsRefused()
{
    QFETCH(QString, location);
    m_bo.server->setAnswer(QStringLiteral("/web/abt/client/action/complete"),
                        ScriptedAnswer::redirect(location.toUtf8()));
    tulvan::Connector c;
    configure(c);
    QSignalSpy answer(&c, &tulvan::Connector::actionCompleteResponseReceived);
    c.requestActionComplete(QJsonObject{{"counter", 1}});
    // The 302 is still handed to the caller as the answer, with its status.
    QTRY_COMPARE(answer.count(), 1);
    QTest::qWait(100);
    // Only the first request: the redirect was not followed.
    QCOMPARE(m_bo.server->requestCount(), 1);
    QCOMPARE(answer.at(0).at(0).toInt(), 302);
    QVERIFY(logHas("C " + Tag + "ERROR: Redirect leaves the Tulvan host, scheme or port. Not followed."));
    QVERIFY(logHas("C " + Tag + "ERROR: HTTP Status   : 302"));
}

void TestConnector::redirectLoopStopsAfterFive()
{
    // The path redirects to itself, so only the redirect limit ends the chain.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"), ScriptedAnswer::redirect("/web/api/sync_bo", 307));
    tulvan::Connector c;
    configure(c);
    c.requestFareData(QStringLiteral("DEV-1"));
    QTRY_VERIFY(logHas("C " + Tag + "ERROR: Too many redirects (5). Not followed."));
    // The original request plus one per followed redirect; the next redirect is refused.
    QCOMPARE(m_bo.server->requestCount(), 1 + tulvan::Connector::MaxRedirects);
}

// Each hop answers well within the time-out, the chain as a whole does not.
void TestConnector::oneDeadlineCoversRedirects()
{
    // Three hops of 700 ms each. The second answer arrives at about 1400 ms, past the single 1000
    // ms deadline, so "/b" is never requested.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                           ScriptedAnswer::redirect("/a/web/api/sync_bo").withDelay(700));
    m_bo.server->setAnswer(QStringLiteral("/a/web/api/sync_bo"),
                           ScriptedAnswer::redirect("/b/web/api/sync_bo").withDelay(700));
    m_bo.server->setAnswer(QStringLiteral("/b/web/api/sync_bo"),
                           ScriptedAnswer::json(QJsonObject{{"resp", "OK"}}).withDelay(700));
    tulvan::Connector c;
    configure(c);
    c.setTimeout(1000);
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    c.requestFareData(QStringLiteral("DEV-1"));
    // Either the abort or a refused redirect ends the chain, depending on timing.
    QTRY_VERIFY_WITH_TIMEOUT(logHas("C " + Tag + "ERROR: HTTP Status   : 0")
                                     || logHas("Redirect not followed."), 10000);
    // Long enough for a wrongly followed third hop to reach the server.
    QTest::qWait(1500);
    QCOMPARE(end.count(), 0);
    for (const testsupport::RecordedRequest& request : m_bo.server->requests())
        QVERIFY(request.path() != QStringLiteral("/b/web/api/sync_bo"));
}

// The answer to a report names the record the report carried; a report
// aborted by its sender answers with status 0.
void TestConnector::reportAnswerNamesItsRecord()
{
    const QString path = QStringLiteral("/web/abt/client/action/complete");
    // The 300 ms delay keeps both reports in flight when 42 is aborted.
    m_bo.server->setAnswer(path, ScriptedAnswer::json(QJsonObject{{"code", "OK"}, {"message", "m"}}).withDelay(300));
    tulvan::Connector c;
    configure(c);
    QSignalSpy answered(&c, &tulvan::Connector::actionCompleteAnswered);
    c.requestActionComplete(QJsonObject{{"counter", 1}}, 5000, 41);
    c.requestActionComplete(QJsonObject{{"counter", 2}}, 5000, 42);
    // Aborting 42 must still produce an answer for it, with status 0.
    c.abortActionComplete(42);
    // An unknown record aborts nothing and emits nothing; otherwise the count would exceed two.
    c.abortActionComplete(7); // nothing in flight for it
    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 2, 10000);
    QHash<qint64, int> statusByRecord;
    // Argument 0 is the record id, argument 1 the HTTP status.
    for (const QList<QVariant>& a : answered)
        statusByRecord.insert(a.at(0).toLongLong(), a.at(1).toInt());
    // The default -1 makes a missing record fail distinctly from a wrong status.
    QCOMPARE(statusByRecord.value(41, -1), 200);
    QCOMPARE(statusByRecord.value(42, -1), 0);
}

void TestConnector::oversizedAnswerIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("taken");
    // The limit is 64 KiB. An answer of exactly 65536 bytes is taken; 4 MiB is refused whether its
    // length is announced or it comes chunked without one, and for reports as well as syncs.
    QTest::newRow("sync, at the limit") << "/web/api/sync_bo" << 64 * 1024 << false << true;
    QTest::newRow("sync, announced larger") << "/web/api/sync_bo" << 4 * 1024 * 1024 << false << false;
    QTest::newRow("sync, larger, no length") << "/web/api/sync_bo" << 4 * 1024 * 1024 << true << false;
    QTest::newRow("report, larger") << "/web/abt/client/action/complete" << 4 * 1024 * 1024 << false << false;
}

// An answer over the maximum is refused with an error line before it is
// read whole, and counts as no answer at all, even with status 200.
void TestConnector::oversizedAnswerIsRefused()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(bool, chunked);
    QFETCH(bool, taken);
    const qint64 limit = 64 * 1024;
    // A valid answer of exactly the wanted size.
    QByteArray body = R"({"resp":"OK","newsyncdate":"02/04/2024 10:00:00","code":"OK","pad":")";
    const QByteArray tail = "\"}";
    // Padding fills the gap between the prefix and the closing tail, so the body stays valid JSON
    // of exactly size bytes.
    body += QByteArray(size - body.size() - tail.size(), 'x') + tail;
    QCOMPARE(body.size(), size);
    ScriptedAnswer answer = ScriptedAnswer::raw(body, 200, "application/json");
    if (chunked) {
        // Sent in pieces without a length of its own.
        QByteArray pieces;
        // Each 16384-byte piece is prefixed by its hex length; 4 MiB makes 256 pieces, then the
        // zero-length end chunk.
        for (int at = 0; at < body.size(); at += 16384) {
            const QByteArray piece = body.mid(at, 16384);
            pieces += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        pieces += "0\r\n\r\n";
        answer = ScriptedAnswer::raw(pieces, 200, "application/json");
        answer.headers << qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked"));
    }
    m_bo.server->setAnswer(path, answer);
    tulvan::Connector c;
    configure(c);
    // Checks the default before lowering it to the test's limit.
    QCOMPARE(c.maxAnswerBytes(), tulvan::Connector::DefaultMaxAnswerBytes);
    c.setMaxAnswerBytes(limit);
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    QSignalSpy answered(&c, &tulvan::Connector::actionCompleteAnswered);
    if (path.contains(QLatin1String("complete")))
        c.requestActionComplete(QJsonObject{{"counter", 1}}, 5000, 5);
    else
        c.requestFareData(QStringLiteral("DEV-1"));
    if (path.contains(QLatin1String("complete"))) {
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 10000);
        // A refused report still answers, with status 0.
        QCOMPARE(answered.at(0).at(1).toInt(), taken ? 200 : 0);
    } else if (taken) {
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 10000);
    } else {
        // A refused sync logs status 0 and must not end the sync.
        QTRY_VERIFY_WITH_TIMEOUT(logHas("C " + Tag + "ERROR: HTTP Status   : 0"), 10000);
        QTest::qWait(200);
        QCOMPARE(end.count(), 0);
    }
    // The refusal line appears exactly once when refused and never when taken; 65536 is the limit
    // set above.
    const bool refusedLine = logLines().filter(QStringLiteral("exceeds the maximum of 65536 bytes. Aborting.")).size() == 1;
    QCOMPARE(refusedLine, !taken);
    // Refused on its announced length, before its body is read.
    if (!taken && !chunked) {
        qint64 seen = -1;
        for (const QString& line : logLines()) {
            // Split on spaces, the line reads "C", the tag, "ERROR:", "Answer", "of", then the
            // size at index 5. Seeing 4194304 there shows the announced length was used.
            if (line.contains(QLatin1String("ERROR: Answer of ")))
                seen = line.section(QLatin1Char(' '), 5, 5).toLongLong();
        }
        QCOMPARE(seen, qint64(size));
    }
}

void TestConnector::syncAnswerEmitsInOrder_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QStringList>("order");

    QJsonObject all{{"resp", "OK"}, {"newsyncdate", "02/04/2024 10:00:00"}};
    const QStringList members{"TicketMaterials", "PassengerTypes", "PaymentChannels", "PaymentMethods",
                              "BaseFares", "FareProducts", "FareProductBaseFares",
                              "FareProductPassengerTypes", "FareProductTicketMaterials",
                              "FareProductPaymentMethods", "FareProductPaymentChannels", "Stops",
                              "StopGroups", "StopGroupStops", "AxisStops", "Axis", "CappingRules",
                              "CappingRuleStopGroups"};
    // Written to the answer in reverse: the order of emission is fixed, not the answer's.
    for (int i = members.size() - 1; i >= 0; --i)
        all.insert(members.at(i), oneRecord());
    // Emission order is fixed: the fare tables, then the route tables, then routeEnd, fareEnd and
    // syncEnd, whatever the answer's order.
    QTest::newRow("everything") << all
            << QStringList{"ticketMaterials", "passengerTypes", "paymentChannels", "paymentMethods",
                           "baseFares", "fareProducts", "fpBaseFares", "fpPassengerTypes",
                           "fpTicketMaterials", "fpPaymentMethods", "fpPaymentChannels", "stops",
                           "stopGroups", "stopGroupStops", "axisStops", "axis", "cappingRules",
                           "cappingRuleStopGroups", "routeEnd", "fareEnd", "syncEnd"};
    // With no route member present, routeEnd is not emitted.
    QTest::newRow("fare only") << QJsonObject{{"resp", "OK"}, {"FareProducts", oneRecord()}}
                               << QStringList{"fareProducts", "fareEnd", "syncEnd"};
    // Empty lists emit no data signal, but Axis and Stops still mark route data as present, so
    // routeEnd comes before syncEnd.
    QTest::newRow("empty lists emit only ends")
            << QJsonObject{{"resp", "OK"}, {"Axis", QJsonArray()}, {"Stops", QJsonArray()}}
            << QStringList{"routeEnd", "syncEnd"};
    // Deletions are emitted before the data lists.
    QTest::newRow("deletions first")
            << QJsonObject{{"resp", "OK"}, {"Stops", oneRecord()},
                           {"DeletedEntities", QJsonArray{QJsonObject{{"tableName", "STOPS"}, {"tableId", 4}}}}}
            << QStringList{"entityDeleted", "stops", "syncEnd"};
}

void TestConnector::syncAnswerEmitsInOrder()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QStringList, order);
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"), ScriptedAnswer::json(answer));
    tulvan::Connector c;
    configure(c);
    // Built before the request so that no signal is missed.
    SignalOrder recorder(&c);
    c.requestFareData(QStringLiteral("DEV-1"));
    QTRY_VERIFY(recorder.names.contains(QStringLiteral("syncEnd")));
    QCOMPARE(recorder.names, order);
}

void TestConnector::failedSyncEmitsNothing()
{
    // resp FAIL with records present: the error text is logged, no signal is emitted, and no .sync
    // file is written.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{{"resp", "FAIL"}, {"error", "db down"},
                                                         {"Axis", oneRecord()},
                                                         {"DeviceTypeKeyValues", oneRecord()}}));
    tulvan::Connector c;
    configure(c);
    SignalOrder recorder(&c);
    c.requestDeviceParams(QStringLiteral("DEV-1"));
    QTRY_VERIFY(logHas("C " + Tag + "ERROR: sync-bo failed, server responded : db down"));
    QCOMPARE(recorder.names, QStringList());
    QVERIFY(!QFile::exists(m_storage->filePath(QStringLiteral(".sync"))));
}

namespace {
// Counts ticker time-outs on the test thread. It is atomic because the message handler reads it
// from whichever thread logs.
std::atomic<int> g_ticks{0};
// Stays -1 until the success line is logged.
std::atomic<int> g_ticksAtAnswer{-1};

// Notes how often the thread's timer had run when the answer was in.
void noteAnswerIn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Snapshots the tick count at the moment the answer is reported complete.
    if (message.contains(QLatin1String("Request completed successfully")))
        g_ticksAtAnswer.store(g_ticks.load());
    // Forwarded so that logHas and logLines still see every line.
    captureMessages(type, context, message);
}
} // namespace

// A large answer is read off the thread that received it: that thread keeps
// serving its events between the answer coming in and its records going
// out, and a later answer still goes out after it, whole and in order.
void TestConnector::largeSyncAnswerLeavesThreadServing()
{
    // 40000 stops make an answer of some megabytes.
    const int stops = 40000;
    QJsonArray stopArray;
    for (int i = 1; i <= stops; ++i)
        stopArray.append(QJsonObject{{"id", i}, {"name", QStringLiteral("Stop %1").arg(i)},
                                     {"latitude", 46.5 + i * 1e-6}, {"longitude", 6.6}});
    const QJsonObject large = syncAnswer(QJsonObject{{"Stops", stopArray}, {"Axis", oneRecord()}},
                                         QStringLiteral("03/04/2024 10:00:00"));
    const QJsonObject small = syncAnswer(QJsonObject{{"FareProducts", oneRecord()}},
                                         QStringLiteral("04/04/2024 10:00:00"));
    m_bo.server->setResponder(QStringLiteral("/web/api/sync_bo"), [large, small](const RecordedRequest& request) {
        // Route requests list table 1 in syncTables and get the large answer; the fare request
        // gets the small one.
        const bool route = QJsonDocument::fromJson(request.body).object().value("syncTables").toArray().contains(1);
        return ScriptedAnswer::json(route ? large : small);
    });
    tulvan::Connector c;
    configure(c);
    // Some megabytes made, sent and read in one test process: the usual
    // time-out is too short for that on a loaded machine.
    c.setTimeout(120000);
    QStringList order;
    int stopsReceived = 0;
    connect(&c, &tulvan::Connector::stopsReceived, this, [&](const tulvan::Stop2::List& list) {
        stopsReceived = list.size();
        // "after ticks" means the timer ran between the answer arriving and the stops going out,
        // so the thread kept serving events.
        order << QStringLiteral("stops %1").arg(g_ticks.load() > g_ticksAtAnswer.load() ? "after ticks" : "at once");
    });
    connect(&c, &tulvan::Connector::onRouteDataSyncEnd, this, [&](const QDateTime& date) {
        order << QStringLiteral("route end ") + date.toString(QStringLiteral("dd/MM"));
    });
    connect(&c, &tulvan::Connector::fareProductsReceived, this, [&] { order << QStringLiteral("fares"); });
    connect(&c, &tulvan::Connector::onFareDataSyncEnd, this, [&](const QDateTime& date) {
        order << QStringLiteral("fare end ") + date.toString(QStringLiteral("dd/MM"));
    });
    // Proof enough that the thread serves its events, without spinning it
    // against the reader on a busy machine.
    QTimer ticker;
    // A 1 ms interval is enough to show ticking, and the ticker runs on the test thread only.
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [] { ++g_ticks; });
    ticker.start();
    g_ticks.store(0);
    g_ticksAtAnswer.store(-1);
    // Restored below; if the test fails first, cleanupTestCase resets the handler anyway.
    const QtMessageHandler previous = qInstallMessageHandler(noteAnswerIn);

    c.requestRouteData(QStringLiteral("DEV-1"));
    // The second answer comes in while the first may still be read.
    QTRY_VERIFY_WITH_TIMEOUT(g_ticksAtAnswer.load() >= 0, 120000);
    // The fare request is sent only once the large answer is in.
    c.requestFareData(QStringLiteral("DEV-1"));
    QTRY_VERIFY_WITH_TIMEOUT(order.contains(QStringLiteral("fare end 04/04")), 120000);
    qInstallMessageHandler(previous);

    QCOMPARE(stopsReceived, stops);
    // The small fare answer must not overtake the large route answer: stops and route end come
    // first.
    QCOMPARE(order, (QStringList{"stops after ticks", "route end 03/04", "fares", "fare end 04/04"}));
}

void TestConnector::deviceParamsStoreDateEvenWhenEmpty()
{
    // An empty DeviceTypeKeyValues emits only syncEnd, yet newsyncdate is still saved.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{{"resp", "OK"}, {"newsyncdate", "02/04/2024 10:00:00"},
                                                         {"DeviceTypeKeyValues", QJsonArray()}}));
    tulvan::Connector c;
    configure(c);
    SignalOrder recorder(&c);
    c.requestDeviceParams(QStringLiteral("DEV-1"));
    QTRY_VERIFY(recorder.names.contains(QStringLiteral("syncEnd")));
    QCOMPARE(recorder.names, QStringList{"syncEnd"});
    // The .sync file is an INI file holding the date text under lastSyncDate.
    QSettings sync(m_storage->filePath(QStringLiteral(".sync")), QSettings::IniFormat);
    QCOMPARE(sync.value(QStringLiteral("lastSyncDate")).toString(), QStringLiteral("02/04/2024 10:00:00"));
    QCOMPARE(c.lastSyncDate(), QStringLiteral("02/04/2024 10:00:00"));
    QVERIFY(logHas("I " + Tag + "Setting Last Sync Date to : 02/04/2024 10:00:00"));
}

void TestConnector::deviceParamsIncrementalUsesStoredDate()
{
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{{"resp", "OK"},
                                                         {"DeviceTypeKeyValues", QJsonArray{QJsonObject{{"id", 3}, {"key", "PASSBACK_TIME"}, {"value", "60"}}}}}));
    tulvan::Connector c;
    configure(c);
    // This stored date, not the epoch, is sent as lastSyncDate.
    c.setLastSyncDate(QStringLiteral("03/03/2023 03:03:03"));
    QSignalSpy params(&c, &tulvan::Connector::deviceParamsReceived);
    c.requestDeviceParams(QStringLiteral("DEV-1"));
    QTRY_COMPARE(params.count(), 1);
    QCOMPARE(m_bo.server->requests().at(0).jsonObject().value("lastSyncDate").toString(),
             QStringLiteral("03/03/2023 03:03:03"));
    // The signal carries a list of KeyValue pointers.
    const auto list = params.at(0).at(0).value<QList<tulvan::KeyValue::Ptr>>();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0)->key(), QStringLiteral("PASSBACK_TIME"));
    // "newsyncdate" missing: an empty date text is stored.
    QCOMPARE(c.lastSyncDate(), QString());
}

void TestConnector::deletionsAreRouted()
{
    // DEVICE_TYPE_KEY_VALUE rows go to deviceParamDeleted as (tableId, carriersId), and any other
    // table name to entityDeleted as (name, id). The lowercase name is not matched, so the
    // comparison is case-sensitive.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{
                                {"resp", "OK"},
                                {"DeletedEntities",
                                 QJsonArray{QJsonObject{{"tableName", "DEVICE_TYPE_KEY_VALUE"}, {"tableId", 12}, {"carriersId", 3}},
                                            QJsonObject{{"tableName", "AXIS"}, {"tableId", 7}, {"carriersId", 3}},
                                            QJsonObject{{"tableName", "device_type_key_value"}, {"tableId", 8}}}}}));
    tulvan::Connector c;
    configure(c);
    QSignalSpy params(&c, &tulvan::Connector::deviceParamDeleted);
    QSignalSpy entities(&c, &tulvan::Connector::entityDeleted);
    c.requestRouteData(QStringLiteral("DEV-1"));
    // Waiting for both entity deletions also lets the single param deletion arrive.
    QTRY_COMPARE(entities.count(), 2);
    QCOMPARE(params.count(), 1);
    QCOMPARE(params.at(0), (QList<QVariant>{12, 3}));
    QCOMPARE(entities.at(0), (QList<QVariant>{QStringLiteral("AXIS"), 7}));
    QCOMPARE(entities.at(1), (QList<QVariant>{QStringLiteral("device_type_key_value"), 8}));
}

void TestConnector::customerPhotoLandsInCache_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("fileName"); // empty: nothing stored
    QTest::addColumn<QString>("warning");

    // A PNG is stored as uuid + ".png", and unknown bytes with an empty extension. An empty image
    // is not stored, and any uuid that could leave the cache directory or is empty is refused.
    QTest::newRow("png") << "c-0042_a" << PngBytes << "c-0042_a.png" << QString();
    QTest::newRow("unknown bytes") << "c-7" << QByteArray("not an image") << "c-7." << QString();
    QTest::newRow("no photo") << "c-8" << QByteArray() << QString() << "WARN: Customer image is empty. Will not store.";
    QTest::newRow("parent folder") << "../../evil" << PngBytes << QString()
                                   << "WARN: Customer uuid is not a safe file name. Will not store image.";
    QTest::newRow("dots") << ".." << PngBytes << QString()
                          << "WARN: Customer uuid is not a safe file name. Will not store image.";
    QTest::newRow("absolute") << "/tmp/evil" << PngBytes << QString()
                              << "WARN: Customer uuid is not a safe file name. Will not store image.";
    QTest::newRow("empty uuid") << "" << PngBytes << QString()
                                << "WARN: Customer uuid is not a safe file name. Will not store image.";
}

void TestConnector::customerPhotoLandsInCache()
{
    QFETCH(QString, uuid);
    QFETCH(QByteArray, image);
    QFETCH(QString, fileName);
    QFETCH(QString, warning);

    // No smartCardUuid in the answer, so the connector must take it from the request.
    QJsonObject customer{{"id", 42}, {"uuid", uuid}, {"name", "Ada"}};
    // Image data is only included when there is some, which makes the "no photo" row.
    if (!image.isEmpty())
        customer.insert("customerImageBase64", QString::fromLatin1(image.toBase64()));
    m_bo.server->setAnswer(QStringLiteral("/web/api/customers/get_details"),
                        ScriptedAnswer::json(QJsonObject{{"status", "SUCCESS"},
                                                         {"customerDetailsDtoList", QJsonArray{customer}}}));
    tulvan::Connector c;
    configure(c);
    QSignalSpy received(&c, &tulvan::Connector::customerInfoReceived);
    c.requestCustomerInfo(QStringLiteral("04A1B2C3"));
    QTRY_COMPARE(received.count(), 1);
    const auto result = received.at(0).at(0).value<tulvan::Customer::Ptr>();
    // Missing card uuid comes from the request.
    QCOMPARE(result->smartCardUuid(), QStringLiteral("04A1B2C3"));
    QVERIFY(logHas("W " + Tag + "WARN: 'smartCardUuid' missing from response. Patching from request."));
    // The base64 image is not kept in the customer's JSON.
    QVERIFY(!result->toJson().contains(QStringLiteral("customerImageBase64")));

    const QString cache = m_storage->filePath(QStringLiteral(".cache"));
    if (fileName.isEmpty()) {
        QCOMPARE(result->image(), QString());
        QVERIFY(logHas("W " + Tag + warning));
        // Hidden files are included, so not even a dot file may be left in the cache.
        const QStringList stored = QDir(cache).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(stored.isEmpty(), qPrintable(stored.join(',')));
        // Nothing may appear outside storage through a "../" uuid.
        QVERIFY(!QFile::exists(QDir(m_storage->path()).filePath(QStringLiteral("../evil.png"))));
    } else {
        const QString path = QDir(cache).filePath(fileName);
        // image() returns the stored file's full path.
        QCOMPARE(result->image(), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        // The cache directory is created on the first store.
        QVERIFY(logHas("W " + Tag + "WARN: Cache directory does not exist. Creating : " + cache));
        QVERIFY(logHas("I " + Tag + "Storing file : " + path));
    }
}

void TestConnector::customerErrorEmitsNothing()
{
    // status ERROR is logged with its code and message, and no customer is emitted although the
    // list holds a record.
    m_bo.server->setAnswer(QStringLiteral("/web/api/customers/get_details"),
                        ScriptedAnswer::json(QJsonObject{{"status", "ERROR"}, {"errorCode", "E12"},
                                                         {"errorMessage", "no such card"},
                                                         {"customerDetailsDtoList", oneRecord()}}));
    tulvan::Connector c;
    configure(c);
    QSignalSpy received(&c, &tulvan::Connector::customerInfoReceived);
    c.requestCustomerInfo(7);
    QTRY_VERIFY(logHas("C " + Tag + "ERROR: Tulvan responded : (E12) no such card"));
    QCOMPARE(received.count(), 0);
}

void TestConnector::actionListAndCompletion()
{
    // The action list answer is a top-level JSON array.
    m_bo.server->setAnswer(QStringLiteral("/web/abt/client/action"),
                        ScriptedAnswer::json(QJsonArray{QJsonObject{{"id", 57}, {"counter", 2}},
                                                        QJsonObject{{"id", 58}, {"counter", 3}}}));
    m_bo.server->setAnswer(QStringLiteral("/web/abt/client/action/complete"),
                        ScriptedAnswer::json(QJsonObject{{"code", "OK"}, {"message", "stored"}}));
    tulvan::Connector c;
    configure(c);
    QSignalSpy list(&c, &tulvan::Connector::actionListReceived);
    QSignalSpy complete(&c, &tulvan::Connector::actionCompleteResponseReceived);
    c.requestActionList();
    // Both requests are in flight together; each answer must reach only its own signal.
    c.requestActionComplete(QJsonObject{{"counter", 2}});
    QTRY_COMPARE(list.count(), 1);
    QTRY_COMPARE(complete.count(), 1);
    const auto actions = list.at(0).at(0).value<tulvan::Action::List>();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(1)->id(), 58);
    // Arguments are status, code and message.
    QCOMPARE(complete.at(0), (QList<QVariant>{200, QStringLiteral("OK"), QStringLiteral("stored")}));
    QCOMPARE(list.count(), 1); // the completion went to its own parser only
}

void TestConnector::actionCompleteAlwaysAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // The completion signal fires for any status. 201 is passed on as is, a missing message gives
    // an empty string, and a body that is not JSON gives empty code and message.
    QTest::newRow("server error") << 500 << QByteArray(R"({"code":"E1","message":"broken"})") << "E1" << "broken";
    QTest::newRow("created is passed on") << 201 << QByteArray(R"({"code":"C"})") << "C" << "";
    QTest::newRow("not json") << 400 << QByteArray("<html>") << "" << "";
}

void TestConnector::actionCompleteAlwaysAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    m_bo.server->setAnswer(QStringLiteral("/web/abt/client/action/complete"),
                        ScriptedAnswer::raw(body, status, "application/json"));
    tulvan::Connector c;
    configure(c);
    QSignalSpy complete(&c, &tulvan::Connector::actionCompleteResponseReceived);
    c.requestActionComplete(QJsonObject{{"counter", 2}});
    QTRY_COMPARE(complete.count(), 1);
    QCOMPARE(complete.at(0), (QList<QVariant>{status, code, message}));
}

void TestConnector::actionCompleteOwnTimeout()
{
    m_bo.server->setAnswer(QStringLiteral("/web/abt/client/action/complete"), ScriptedAnswer::silence());
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"),
                        ScriptedAnswer::json(QJsonObject{{"resp", "OK"}}).withDelay(600));
    tulvan::Connector c;
    configure(c);
    c.setTimeout(3000);
    QSignalSpy complete(&c, &tulvan::Connector::actionCompleteResponseReceived);
    QSignalSpy end(&c, &tulvan::Connector::onSyncEnd);
    // The second argument is this call's own time-out of 200 ms.
    c.requestActionComplete(QJsonObject{{"counter", 2}}, 200);
    c.requestRouteData(QStringLiteral("DEV-1"));
    QTRY_COMPARE(complete.count(), 1);
    // A timed-out completion answers with status 0 and empty strings.
    QCOMPARE(complete.at(0), (QList<QVariant>{0, QString(), QString()}));
    QVERIFY(logHas("C " + Tag + "ERROR: Request timed-out (timeout=200 msec). Aborting."));
    // The per-call time-out leaves the configured one unchanged.
    QCOMPARE(c.timeout(), 3000);
    QTRY_COMPARE(end.count(), 1); // the other request kept the configured time-out
}

void TestConnector::downloadProgressIsLogged()
{
    // A failed sync answer of 2 MB.
    const QByteArray big = R"({"resp":"NO","error":")" + QByteArray(2 * 1024 * 1024, 'x') + R"("})";
    // The failed answer is still read whole, which yields progress reports across its size.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"), ScriptedAnswer::raw(big, 200, "application/json"));
    tulvan::Connector c;
    configure(c);
    // Two megabytes sent and read over TLS in one test process: on a loaded
    // machine, in the sanitizer build, that can take longer than the usual
    // time-out, which would cut the answer off.
    c.setTimeout(120000);
    QSignalSpy progress(&c, &tulvan::Connector::downloadProgress);
    c.requestRouteData(QStringLiteral("DEV-1"));
    const QString failed = "C " + Tag + "ERROR: sync-bo failed, server responded : ";
    // The failure line appears only once the whole answer has been read.
    const auto answered = [&] {
        const QStringList lines = logLines();
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(failed); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 120000);

    // How the answer arrives in pieces depends on the machine's load, so the
    // steps do too. What holds: each step at least 5 points above the one
    // before, one line and one signal each, and the last report, made with
    // the whole answer at 100 %, logged unless the step before was already
    // above 95 %.
    const QRegularExpression lineForm(QStringLiteral(R"(^I \[tulvan::connector\] Downloaded \d+\.\d/2\.0 MB \[(\d+)%\]$)"));
    QList<int> logged;
    for (const QString& line : logLines()) {
        if (!line.startsWith("I " + Tag + "Downloaded "))
            continue;
        const QRegularExpressionMatch match = lineForm.match(line);
        // Every progress line must match the exact form, including "/2.0 MB".
        QVERIFY2(match.hasMatch(), qPrintable(line));
        logged << match.captured(1).toInt();
    }
    QList<int> emitted;
    // Argument 1 is the percentage; signals and log lines must form the same sequence.
    for (const QList<QVariant>& args : qAsConst(progress))
        emitted << args.at(1).toInt();
    QCOMPARE(emitted, logged);
    QVERIFY(!logged.isEmpty());
    int last = 0;
    for (int percent : qAsConst(logged)) {
        // The first step is at least 5, each later one at least 5 above the step before.
        QVERIFY(percent >= last + 5);
        last = percent;
    }
    QVERIFY2(last > 95 && last <= 100, qPrintable(QString::number(last)));
}

void TestConnector::workerThreadRequestCompletesThere()
{
    m_bo.server->setAnswer(QStringLiteral("/web/api/customers/get_details"),
                        ScriptedAnswer::json(QJsonObject{{"status", "OK"},
                                                         {"customerDetailsDtoList", QJsonArray{QJsonObject{{"id", 5}, {"uuid", "u5"}, {"smartCardUuid", "AB"}}}}}).withDelay(50));
    tulvan::Connector c;
    configure(c);
    QThread worker;
    // The thread's name appears in the log line about its own network manager.
    worker.setObjectName(QStringLiteral("validation"));
    QThread* emittedIn = nullptr;
    QAtomicInt done;
    // A direct connection runs the lambda on the emitting thread, which it records; the receiver's
    // thread plays no part.
    connect(&c, &tulvan::Connector::customerInfoReceived, &c,
            [&](const tulvan::Customer::Ptr&) {
                emittedIn = QThread::currentThread();
                done.storeRelease(1);
            },
            Qt::DirectConnection);
    QSignalSpy queued(&c, &tulvan::Connector::customerInfoReceived);
    worker.start();
    QObject anchor;
    // Moving the anchor makes invokeMethod run its lambda on the worker, so the request is issued
    // from there.
    anchor.moveToThread(&worker);
    QMetaObject::invokeMethod(&anchor, [&c] { c.requestCustomerInfo(QStringLiteral("AB")); });
    QTRY_COMPARE(done.loadAcquire(), 1);
    QCOMPARE(emittedIn, &worker);
    // A request made from another thread gets a network manager created for that thread.
    QVERIFY(logHas("D " + Tag + "Creating new Network Access Manager for thread validation"));
    worker.quit();
    QVERIFY(worker.wait(5000));
    // The spy's queued copy is delivered to the test thread as well.
    QCOMPARE(queued.count(), 1);
}

// A connector destroyed on one thread while another thread's request is
// answered: the answer, already queued to that thread, must not reach the
// connector's handlers.
void TestConnector::connectorGoneBeforeWorkerSeesAnswer()
{
    m_bo.server->setAnswer(QStringLiteral("/web/api/customers/get_details"),
                           ScriptedAnswer::json(QJsonObject{{"status", "OK"}, {"customerDetailsDtoList", QJsonArray()}})
                                   .withDelay(500));
    // On the heap, so that it can be deleted while its answer is pending.
    auto* c = new tulvan::Connector;
    configure(*c);
    QThread worker;
    worker.start();
    QObject anchor;
    anchor.moveToThread(&worker);
    QMetaObject::invokeMethod(&anchor, [c] { c->requestCustomerInfo(QStringLiteral("AB")); });
    QVERIFY(m_bo.server->waitForRequests(1, 10000));
    // The worker is kept busy while the answer comes in and is queued to it.
    QSemaphore busy;
    QSemaphore resume;
    // Blocks the worker until resume is released, so the answer is queued to it but not handled.
    QMetaObject::invokeMethod(&anchor, [&busy, &resume] {
        busy.release();
        resume.acquire();
    });
    QVERIFY(busy.tryAcquire(1, 10000));
    // 1500 ms exceeds the 500 ms delay, so the answer is in while the worker is still blocked.
    QTest::qWait(1500);
    delete c;
    // Only lines logged after the deletion are checked.
    clearLog();
    resume.release();
    // The worker handles what was queued for it.
    QSemaphore drained;
    // Runs after everything already queued to the worker, so its release shows the queue was
    // handled.
    QMetaObject::invokeMethod(&anchor, [&drained] { drained.release(); });
    QVERIFY(drained.tryAcquire(1, 10000));
    QTest::qWait(200);
    worker.quit();
    QVERIFY(worker.wait(5000));
    QVERIFY2(!logHas("Received response for"), "a handler ran on the destroyed connector");
}

void TestConnector::apiKeyNeverLogged()
{
    // A redirect followed by a 500 makes the connector log the redirect, the status and the error
    // body; the key must appear in none of them.
    m_bo.server->setAnswer(QStringLiteral("/web/api/sync_bo"), ScriptedAnswer::redirect("/again"));
    m_bo.server->setAnswer(QStringLiteral("/again"), ScriptedAnswer::raw("oops", 500));
    tulvan::Connector c;
    configure(c);
    c.requestRouteData(QStringLiteral("DEV-1"));
    QTRY_VERIFY(logHas("C " + Tag + "ERROR: HTTP Status   : 500"));
    const QStringList lines = logLines();
    // More than five lines, so the check covers real logging rather than an empty log.
    QVERIFY(lines.size() > 5);
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QString::fromLatin1(ApiKey)), qPrintable(line));
}

QTEST_MAIN(TestConnector)
#include "tst_connector.moc"
