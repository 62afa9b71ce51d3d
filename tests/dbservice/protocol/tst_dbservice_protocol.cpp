// The database-service client against a real broker and a scripted database
// service: the request envelope, every answer with its record, signal and log
// line, answers matched to their own request, status, info, the issue watch
// and card blocking.
#include "dbservice/DBManager.h"
#include "dbservice/DbServiceTestBench.h"
#include "dbservice/DBManagerPrivate.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QAtomicInt>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

using testsupport::FakeDatabaseService;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Tests the DBManager facade and DBManagerPrivate against a scripted FakeDatabaseService over a
// real broker, through the DbServiceTestBench helpers. startBroker runs once, startService before
// each test and stopService after it, and each test connects its own manager, whose request ids
// count as strings from "0". The fake records what it receives and sends the answers it is told
// to, with the recorded method, resp, error id and text. request, answerSpy and recordOf map a
// method name to the facade's slot, its answer signal and the record that signal carries, so one
// data-driven body covers every method. barrier lets a test know that everything published before
// it has been handled, and Worker with lookupBlacklist plays callers that block on other threads.
// WaitMs is the default wait for any signal, request or log line.
const int WaitMs = 5000;

// Sends the request of a method through the facade's slot, with one fixed
// argument per method.
void request(DBManager& manager, const QString& method, const QString& text = QStringLiteral("X1"))
{
    // Only the three EMV methods use this array; the lookups send the text.
    const QJsonArray tickets{QJsonObject{{QStringLiteral("ticketId"), 5}}};
    if (method == QLatin1String("getValidatedTicket"))
        manager.findQRTicketAsync(text);
    else if (method == QLatin1String("getBlacklistedSmartCard"))
        manager.findSCTicketAsync(text);
    else if (method == QLatin1String("loginCard"))
        manager.loginAsync(text);
    else if (method == QLatin1String("issueEMVTickets"))
        manager.issueEMVTicketsAsync(tickets);
    else if (method == QLatin1String("storeEMVTickets"))
        manager.storeEMVTicketsAsync(tickets);
    else if (method == QLatin1String("storeEMVResult"))
        manager.storeEMVResultAsync(tickets);
    else
        qFatal("no such method %s", qPrintable(method));
}

// A spy on the facade's answer signal of a method.
std::unique_ptr<QSignalSpy> answerSpy(DBManager& manager, const QString& method)
{
    if (method == QLatin1String("getValidatedTicket"))
        return std::make_unique<QSignalSpy>(&manager, &DBManager::onFindQRTicketResponse);
    if (method == QLatin1String("getBlacklistedSmartCard"))
        return std::make_unique<QSignalSpy>(&manager, &DBManager::onFindSCTicketResponse);
    if (method == QLatin1String("loginCard"))
        return std::make_unique<QSignalSpy>(&manager, &DBManager::onLoginResponse);
    if (method == QLatin1String("issueEMVTickets"))
        return std::make_unique<QSignalSpy>(&manager, &DBManager::onIssueEMVTicketsResponse);
    if (method == QLatin1String("storeEMVTickets"))
        return std::make_unique<QSignalSpy>(&manager, &DBManager::onStoreEMVTicketsResponse);
    // Any name not matched above gets the storeEMVresult signal, so only the six known names may
    // be passed.
    return std::make_unique<QSignalSpy>(&manager, &DBManager::onStoreEMVresultResponse);
}

// The record a spied answer carried: whether it is null and the number that
// identifies it (the ticket, entry or employee id; the error id of an EMV
// answer).
struct Record {
    // Defaults to "no record", so Record{} stands for a null answer.
    bool null = true;
    int id = 0;
};

// The three lookups report the id of the typed pointer. An EMV answer reports the id inside its
// error object, so a present EMV answer without an error reads {false, 0}, and the "store EMV
// error kept" row reads {false, 601}.
Record recordOf(const QString& method, const QVariant& value)
{
    if (method == QLatin1String("getValidatedTicket")) {
        const auto ticket = value.value<qrticket_ptr>();
        return ticket ? Record{false, ticket->id()} : Record{};
    }
    if (method == QLatin1String("getBlacklistedSmartCard")) {
        const auto entry = value.value<SCBlacklistEntry::Ptr>();
        return entry ? Record{false, entry->id()} : Record{};
    }
    if (method == QLatin1String("loginCard")) {
        const auto employee = value.value<Employee::Ptr>();
        return employee ? Record{false, employee->id()} : Record{};
    }
    const auto answer = value.value<EMVticketResp::Ptr>();
    if (!answer)
        return Record{};
    return Record{false, answer->toJson()
                             .value(QStringLiteral("error"))
                             .toObject()
                             .value(QStringLiteral("id"))
                             .toInt()};
}

// Invalid JSON gives an empty object, which would only show up as a failed comparison.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// Counts only exact matches of both type and text, so a line with extra text or another level does
// not count.
int countLines(const MqttTestLog& log, QtMsgType type, const QString& text)
{
    int count = 0;
    for (const MqttTestLog::Entry& entry : log.entries())
        count += (entry.type == type && entry.text == text) ? 1 : 0;
    return count;
}

// What a caller on another thread does to wait for one request's answer:
// a local event loop that ends at the answer of its own request or at the
// time-out.
SCBlacklistEntry::Ptr lookupBlacklist(DBManagerPrivate* d, const QString& uid, int timeoutMs)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    SCBlacklistEntry::Ptr result;
    // The waiter id ties this call to its answer; d passes it back with answerArrived.
    const quint64 waiter = PendingRequests::newWaiter();
    // Created on the calling thread, so the lambda is queued to this thread and runs inside
    // loop.exec() below, not on d's thread.
    QObject receiver;
    QObject::connect(d, &DBManagerPrivate::answerArrived, &receiver,
                     [&](quint64 answered, const QVariant& record) {
                         // Every waiter's answer is broadcast to every receiver, so answers for
                         // other waiters are ignored here.
                         if (answered != waiter)
                             return;
                         result = record.value<SCBlacklistEntry::Ptr>();
                         timer.stop();
                         loop.quit();
                     });
    // Started before the request is sent, so the time-out covers the whole round trip.
    timer.start(timeoutMs);
    // Queued so the request is sent on d's own thread; the waiter id goes with it.
    QMetaObject::invokeMethod(d, "findSCTicketAsync", Qt::QueuedConnection, Q_ARG(QString, uid),
                              Q_ARG(quint64, waiter));
    if (timer.isActive())
        loop.exec();
    // Called on both paths. After a time-out it withdraws the waiter, so a late answer finds
    // nobody and is logged as dropped, as waitersGetTheirOwnAnswer checks.
    d->giveUp(waiter);
    return result;
}

// Runs a function on a thread of its own and keeps its result.
template <typename Result>
class Worker : public QThread
{
public:
    // The job runs in run() on the new thread, not in the constructor.
    explicit Worker(std::function<Result()> job)
        : m_job(std::move(job))
    {
    }
    // Written by the worker thread; read it only after isFinished() or wait() says the thread is
    // done.
    Result result;

protected:
    void run() override { result = m_job(); }

private:
    std::function<Result()> m_job;
};

} // namespace

// The bench supplies m_broker, m_service, m_manager, m_client and m_log, along with the start,
// stop and connect helpers used below.
class TestDbServiceProtocol : public QObject, private dbservicetest::DbServiceTestBench
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestEnvelope();
    void requestParams_data();
    void requestParams();
    void emptyTextAnsweredAtOnce_data();
    void emptyTextAnsweredAtOnce();
    void answers_data();
    void answers();
    void malformedAnswers();
    void strayAnswersDropped_data();
    void strayAnswersDropped();
    void lateAnswerNotTakenByNextRequest();
    void waitersGetTheirOwnAnswer();
    void statusAndHealth_data();
    void statusAndHealth();
    void deviceRecord();
    void deviceReadFromAnotherThread();
    void info();
    void issueWatchAndUiAnswers();
    void languageAnswers();
    void blockCardFromWorkerThread();
    void topicsOutsideTheServiceIgnored();

private:
    // QVERIFY in a void helper only returns from the helper; the failure is still recorded, so the
    // calling test fails even though it runs on.
    void startManager();
    // Everything the service published before has been handled once this
    // returns true: an info message behind it has been logged.
    bool barrier();

};

void TestDbServiceProtocol::initTestCase()
{
    // Checked before anything starts, so a run outside ctest fails here with a clear message.
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"),
             "run through ctest: VEK_SERIALNUMBER_FILE names the fixture serial number");
    QVERIFY(startBroker());
}

// Each test gets a fresh fake service, so recorded requests and scripted answers never carry over.
void TestDbServiceProtocol::init()
{
    QVERIFY(startService());
}

void TestDbServiceProtocol::cleanup()
{
    stopService();
}

// The static counter makes each version unique for the whole run, for example "barrier-3" on the
// third call, so an earlier info line cannot end the wait. Searching from `from` adds to that.
bool TestDbServiceProtocol::barrier()
{
    static int round = 0;
    const QString version = QStringLiteral("barrier-%1").arg(++round);
    const int from = m_log->size();
    m_service->publishInfo(version, QString(), QString());
    return m_log->waitFor(QStringLiteral("[DBManager] Info : version=") + version, WaitMs, from)
           >= 0;
}

void TestDbServiceProtocol::startManager()
{
    QVERIFY(connectManager(WaitMs));
}

void TestDbServiceProtocol::requestEnvelope()
{
    startManager();
    // Request timestamps are UTC with a Z suffix, unlike the mock's answers.
    const QRegularExpression utcTime(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));

    // Both requests go out before any status has arrived, so no user is known yet.
    m_manager->findSCTicketAsync(QStringLiteral("04A1B2"));
    m_manager->loginAsync(QStringLiteral("E-7"));
    QVERIFY(m_service->waitForRequests(2));
    const QList<FakePeer::Message> sent = m_service->received(m_service->requestTopic());
    QCOMPARE(sent.at(0).topic, QByteArrayLiteral("vorn/db/request"));
    // The raw payload is indented JSON, and the id is a quoted string, "0", not a number.
    QVERIFY2(sent.at(0).payload.contains("\n    \"id\": \"0\""), sent.at(0).payload.constData());
    const QJsonObject first = sent.at(0).json();
    QCOMPARE(first.value("src").toString(), QStringLiteral("vek"));
    QCOMPARE(first.value("method").toString(), QStringLiteral("getBlacklistedSmartCard"));
    QVERIFY(first.value("id").isString());
    QCOMPARE(first.value("id").toString(), QStringLiteral("0"));
    QCOMPARE(first.value("userId").toInt(), -1); // no status yet
    QVERIFY(utcTime.match(first.value("timestamp").toString()).hasMatch());
    // The second request takes the next id.
    QCOMPARE(sent.at(1).json().value("id").toString(), QStringLiteral("1"));

    // The user comes from the device record of the service's status; a
    // status without a device keeps it.
    QSignalSpy deviceChanged(m_manager.get(), &DBManager::onDeviceChanged);
    // The device record inside a status sets the user.
    m_service->publishStatus(true, 1, object(R"({"id": 3, "userId": 17})"));
    QVERIFY(deviceChanged.wait(WaitMs));
    // The barrier makes sure this device-less status has been handled before the next request is
    // built.
    m_service->publishStatus(object(R"({"service": true, "state": 1})"));
    QVERIFY(barrier());
    m_manager->findQRTicketAsync(QStringLiteral("T-9"));
    QVERIFY(m_service->waitForRequests(3));
    QCOMPARE(m_service->requests().at(2).value("userId").toInt(), 17);
    // Ids keep counting across the status changes: this is the third request.
    QCOMPARE(m_service->requests().at(2).value("id").toString(), QStringLiteral("2"));

    // A user logged out: null reads -1.
    m_service->publishStatus(true, 1, object(R"({"id": 3, "userId": null})"));
    QVERIFY(deviceChanged.wait(WaitMs));
    m_manager->findQRTicketAsync(QStringLiteral("T-10"));
    QVERIFY(m_service->waitForRequests(4));
    QCOMPARE(m_service->requests().at(3).value("userId").toInt(), -1);
}

// Each row holds a method, the one info line its slot logs, and the params it must send. The
// lookups wrap the text in a single entry with a method-specific name; the EMV methods send the
// ticket array as given.
void TestDbServiceProtocol::requestParams_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QJsonArray>("params");
    const QJsonArray tickets = array(R"([{"ticketId": 5}])");
    QTest::newRow("QR ticket") << "getValidatedTicket"
                               << "[DBManager] Requesting to find ticket : X1"
                               << array(R"([{"name": "ticketId", "value": "X1"}])");
    QTest::newRow("blacklist") << "getBlacklistedSmartCard"
                               << "[DBManager] Requesting to find card in blacklist : X1"
                               << array(R"([{"name": "uid", "value": "X1"}])");
    QTest::newRow("login") << "loginCard" << "[DBManager] Requesting Log-in with card ID : 'X1'"
                           << array(R"([{"name": "card_id", "value": "X1"}])");
    QTest::newRow("issue EMV") << "issueEMVTickets"
                               << "[DBManager] Requesting to issue EMV tickets..."
                               << tickets;
    QTest::newRow("store EMV") << "storeEMVTickets"
                               << "[DBManager] Requesting to store EMV tickets..."
                               << tickets;
    QTest::newRow("store result") << "storeEMVResult"
                                  << "[DBManager] Requesting to store EMV result..." << tickets;
}

void TestDbServiceProtocol::requestParams()
{
    QFETCH(QString, method);
    QFETCH(QString, log);
    QFETCH(QJsonArray, params);
    startManager();
    request(*m_manager, method);
    QVERIFY(m_service->waitForRequests(1));
    const QJsonObject sent = m_service->requests().at(0);
    QCOMPARE(sent.value("method").toString(), method);
    QCOMPARE(sent.value("params").toArray(), params);
    // Exactly one line: a second log of the request would fail here as well.
    QCOMPARE(countLines(*m_log, QtInfoMsg, log), 1);
}

void TestDbServiceProtocol::emptyTextAnsweredAtOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("QR ticket") << "getValidatedTicket";
    QTest::newRow("blacklist") << "getBlacklistedSmartCard";
    QTest::newRow("login") << "loginCard";
}

// Empty text is answered within the slot, with a null record, and nothing is published.
void TestDbServiceProtocol::emptyTextAnsweredAtOnce()
{
    QFETCH(QString, method);
    startManager();
    const auto spy = answerSpy(*m_manager, method);
    request(*m_manager, method, QString());
    // Emitted before the slot returned.
    QCOMPARE(spy->count(), 1);
    QVERIFY(recordOf(method, spy->at(0).at(0)).null);

    // Nothing was sent: the next request is the first the service sees.
    request(*m_manager, method);
    QVERIFY(m_service->waitForRequests(1));
    QCOMPARE(m_service->requests().at(0).value("id").toString(), QStringLiteral("0"));
}

// errorId selects error text "refused" when nonzero. isNull and recordId come from recordOf.
// infoLine is the expected info line, or empty to skip that check. criticalLine is the only
// critical line allowed, or empty for none.
void TestDbServiceProtocol::answers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("resp");
    QTest::addColumn<int>("errorId");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<int>("recordId");
    QTest::addColumn<QString>("infoLine");
    QTest::addColumn<QString>("criticalLine");

    const QString qr = QStringLiteral("[DBManager] Find QR Ticket response received");
    const QString sc = QStringLiteral("[DBManager] Find SC Ticket response received");
    const QString failed = QStringLiteral("[DBManager] Request failed: refused");
    QTest::newRow("ticket") << "getValidatedTicket" << array(R"([{"ticketId": 77, "routeId": 3}])")
                            << 0 << false << 77 << qr << "";
    QTest::newRow("ticket not found") << "getValidatedTicket" << QJsonArray() << 0 << true << 0
                                      << qr << "";
    // An error nulls the record even though resp holds one.
    QTest::newRow("ticket error") << "getValidatedTicket" << array(R"([{"ticketId": 77}])") << 601
                                  << true << 0 << qr << failed;
    // A resp entry that is not an object gives a null record and a critical line instead of a
    // crash.
    QTest::newRow("ticket not an object")
        << "getValidatedTicket" << array("[5]") << 0 << true << 0 << qr
        << "[DBManager] Could not parse ticket: the record is not an object";
    QTest::newRow("blacklisted")
        << "getBlacklistedSmartCard"
        << array(R"([{"id": 9, "smartCardBlacklistUid": "X1", "reason": 3}])")
                                 << 0 << false << 9 << sc << "";
    QTest::newRow("not blacklisted") << "getBlacklistedSmartCard" << QJsonArray() << 0 << true << 0
                                     << sc << "";
    QTest::newRow("blacklist error") << "getBlacklistedSmartCard" << QJsonArray() << 6 << true << 0
                                     << sc << failed;
    QTest::newRow("blacklist null record")
        << "getBlacklistedSmartCard" << array("[null]") << 0 << true << 0 << sc
        << "[DBManager] Could not parse 'getBlacklistedSmartCard' response: the record is not an "
           "object";
    QTest::newRow("login") << "loginCard" << array(R"([{"id": 12, "firstname": "Ana"}])") << 0
                           << false << 12 << "" << "";
    QTest::newRow("login unknown card") << "loginCard" << QJsonArray() << 0 << true << 0 << ""
                                        << "";
    // The login failure line has its own wording, and login logs no info line on receipt.
    QTest::newRow("login error") << "loginCard" << QJsonArray() << 300 << true << 0 << ""
                                 << "[DBManager] ERROR: Request failed : refused";
    QTest::newRow("issue EMV") << "issueEMVTickets" << array(R"([{"ticketId": 1}])") << 0 << false
                               << 0 << "[DBManager] Get Issued Tickets response received" << "";
    QTest::newRow("issue EMV error") << "issueEMVTickets" << QJsonArray() << 203 << true << 0
                                     << "[DBManager] Get Issued Tickets response received"
                                     << failed;
    QTest::newRow("store EMV") << "storeEMVTickets" << QJsonArray() << 0 << false << 0
                               << "[DBManager] Stored Tickets response received" << "";
    // storeEMVTickets keeps its answer object on error, so the error id 601 stays readable from
    // it; the other EMV methods give null.
    QTest::newRow("store EMV error kept") << "storeEMVTickets" << QJsonArray() << 601 << false
                                          << 601 << "[DBManager] Stored Tickets response received"
                                          << failed;
    QTest::newRow("store result") << "storeEMVResult" << QJsonArray() << 0 << false << 0
                                  << "[DBManager] Get Stored Result response received" << "";
    QTest::newRow("store result error") << "storeEMVResult" << QJsonArray() << 601 << true << 0
                                        << "[DBManager] Get Stored Result response received"
                                        << failed;
}

void TestDbServiceProtocol::answers()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, resp);
    QFETCH(int, errorId);
    QFETCH(bool, isNull);
    QFETCH(int, recordId);
    QFETCH(QString, infoLine);
    QFETCH(QString, criticalLine);
    startManager();
    // Scripted before the request goes out, so the fake replies as soon as the request arrives.
    m_service->answer(method, resp, errorId, errorId ? QStringLiteral("refused") : QString());
    const auto spy = answerSpy(*m_manager, method);

    request(*m_manager, method);
    QVERIFY(spy->wait(WaitMs));
    QCOMPARE(spy->count(), 1);
    const Record record = recordOf(method, spy->at(0).at(0));
    QCOMPARE(record.null, isNull);
    QCOMPARE(record.id, recordId);
    if (!infoLine.isEmpty())
        QCOMPARE(countLines(*m_log, QtInfoMsg, infoLine), 1);
    // Counts critical lines of any text, so an unexpected critical fails even the rows that expect
    // none.
    int criticals = 0;
    for (const MqttTestLog::Entry& entry : m_log->entries())
        criticals += entry.type == QtCriticalMsg ? 1 : 0;
    QCOMPARE(criticals, criticalLine.isEmpty() ? 0 : 1);
    if (!criticalLine.isEmpty())
        QCOMPARE(countLines(*m_log, QtCriticalMsg, criticalLine), 1);
}

void TestDbServiceProtocol::malformedAnswers()
{
    startManager();
    const auto spy = answerSpy(*m_manager, QStringLiteral("loginCard"));
    m_manager->loginAsync(QStringLiteral("E-1"));
    QVERIFY(m_service->waitForRequests(1));

    // Not JSON: a warning, nothing else. Empty: read as {}, which names no
    // method and is ignored.
    m_service->publish(m_service->responseTopic("vek", "0"), QByteArrayLiteral("{\"method\":"));
    const QString malformed =
        QStringLiteral("[DBManager] Received malformed data on topic: vorn/db/response/vek/0");
    QVERIFY(m_log->waitFor(malformed, WaitMs) >= 0);
    // An empty payload reads as {}; that names no method, so it is dropped without a warning.
    m_service->publish(m_service->responseTopic("vek", "0"), QByteArray());
    // The real answer still finds its request.
    m_service->publishAnswer("vek", "0", "loginCard", array(R"([{"id": 4}])"));
    QVERIFY(spy->wait(WaitMs));
    QCOMPARE(spy->count(), 1);
    QCOMPARE(recordOf("loginCard", spy->at(0).at(0)).id, 4);
    // Exactly one warning: the empty payload added none.
    QCOMPARE(countLines(*m_log, QtWarningMsg, malformed), 1);
}

// Request 0 of "vek" is pending; each row is a near miss on one point: the id, the method, a
// zero-padded id, the requester, the topic depth or the topic branch.
void TestDbServiceProtocol::strayAnswersDropped_data()
{
    // Published before the right answer to request 0; must be dropped.
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("method");
    QTest::newRow("another request's id") << "vorn/db/response/vek/7" << "getBlacklistedSmartCard";
    QTest::newRow("another method") << "vorn/db/response/vek/0" << "loginCard";
    QTest::newRow("id not plain decimal") << "vorn/db/response/vek/00" << "getBlacklistedSmartCard";
    QTest::newRow("another requester") << "vorn/db/response/obu/0" << "getBlacklistedSmartCard";
    QTest::newRow("one more segment") << "vorn/db/response/x/vek/0" << "getBlacklistedSmartCard";
    QTest::newRow("not a response") << "vorn/db/answers/vek/0" << "getBlacklistedSmartCard";
}

void TestDbServiceProtocol::strayAnswersDropped()
{
    QFETCH(QString, topic);
    QFETCH(QString, method);
    startManager();
    // The client hears every topic under the service's root in this test.
    m_client->subscribe(QByteArrayLiteral("vorn/db/#"));
    bool heard = false;
    // Up to 50 probes of 100 ms each, until the client logs receiving one; that shows the new
    // subscription is live before the stray answer is sent.
    for (int attempt = 0; attempt < 50 && !heard; ++attempt) {
        const int from = m_log->size();
        m_service->publish(QStringLiteral("vorn/db/probe"), QByteArrayLiteral("{}"));
        heard = m_log->waitFor(QStringLiteral("[MqttClient] Received on topic: vorn/db/probe"), 100,
                               from)
                >= 0;
    }
    QVERIFY(heard);
    QSignalSpy blacklist(m_manager.get(), &DBManager::onFindSCTicketResponse);
    QSignalSpy login(m_manager.get(), &DBManager::onLoginResponse);

    m_manager->findSCTicketAsync(QStringLiteral("X1"));
    QVERIFY(m_service->waitForRequests(1));
    // The stray answer carries record 666, so matching it would show up as the wrong id below.
    m_service->publish(topic, FakeDatabaseService::answerPayload(
                                  method, array(R"([{"id": 666}])"), 0, QString()));
    m_service->publishAnswer("vek", "0", "getBlacklistedSmartCard", array(R"([{"id": 1}])"));
    QVERIFY(blacklist.wait(WaitMs));
    // The barrier comes after both answers, so the stray one has been handled by the time counts
    // are read.
    QVERIFY(barrier());
    QCOMPARE(blacklist.count(), 1);
    QCOMPARE(recordOf("getBlacklistedSmartCard", blacklist.at(0).at(0)).id, 1);
    QCOMPARE(login.count(), 0);

    // Answered once: a repeated answer finds nobody waiting.
    m_service->publishAnswer("vek", "0", "getBlacklistedSmartCard", array(R"([{"id": 2}])"));
    QVERIFY(barrier());
    QCOMPARE(blacklist.count(), 1);
}

void TestDbServiceProtocol::lateAnswerNotTakenByNextRequest()
{
    startManager();
    QSignalSpy blacklist(m_manager.get(), &DBManager::onFindSCTicketResponse);
    m_manager->findSCTicketAsync(QStringLiteral("X1"));
    QVERIFY(m_service->waitForRequests(1));
    // Well past "db/timeout_ms" (500 ms): nobody waits for request 0 now.
    QTest::qWait(900);

    m_manager->findSCTicketAsync(QStringLiteral("X2"));
    QVERIFY(m_service->waitForRequests(2));
    // Answer 0 comes first with the same method, yet only answer 1 (record 101) reaches the second
    // request.
    m_service->publishAnswer("vek", "0", "getBlacklistedSmartCard", array(R"([{"id": 100}])"));
    m_service->publishAnswer("vek", "1", "getBlacklistedSmartCard", array(R"([{"id": 101}])"));
    QVERIFY(blacklist.wait(WaitMs));
    QVERIFY(barrier());
    QCOMPARE(blacklist.count(), 1);
    QCOMPARE(recordOf("getBlacklistedSmartCard", blacklist.at(0).at(0)).id, 101);
}

void TestDbServiceProtocol::waitersGetTheirOwnAnswer()
{
    // A window that a loaded machine cannot overrun; the lookups here wait
    // less than it, as they do with the configured one.
    Configuration settings;
    // 8000 ms is well above the lookups' own 300 and 6000 ms waits, so only those decide when a
    // caller gives up.
    settings.set(QStringLiteral("db/timeout_ms"), 8000);
    // Puts back the 500 ms the other tests assume once this test leaves, even when a check fails.
    const auto restore =
        qScopeGuard([&settings] { settings.set(QStringLiteral("db/timeout_ms"), 500); });
    // The private object alone, as a blocking lookup uses it.
    DBManagerPrivate d(m_client.get());
    QVERIFY(subscriptionsReady(&d, WaitMs));
    // The first card's answer comes last.
    m_service->respond(m_service->requestTopic(), [this](const FakePeer::Message& message) {
        const QJsonObject request = message.json();
        const QString uid =
            request.value("params").toArray().at(0).toObject().value("value").toString();
        FakePeer::Reply reply;
        reply.topic = m_service->responseTopic("vek", request.value("id").toString());
        reply.payload = FakeDatabaseService::answerPayload(
            "getBlacklistedSmartCard",
            QJsonArray{QJsonObject{{"smartCardBlacklistUid", uid}}}, 0, QString());
        reply.delayMs = uid == QLatin1String("FIRST")    ? 600
                        : uid == QLatin1String("SECOND") ? 50
                                                         : 2500;
        return QList<FakePeer::Reply>{reply};
    });

    Worker<SCBlacklistEntry::Ptr> first([&d] { return lookupBlacklist(&d, "FIRST", 6000); });
    first.start();
    // FIRST's request is sent before SECOND's starts, so the two are really in flight together.
    QVERIFY(m_service->waitForRequests(1));
    Worker<SCBlacklistEntry::Ptr> second([&d] { return lookupBlacklist(&d, "SECOND", 6000); });
    second.start();
    // Given up after 300 ms; its answer comes at 2.5 s and is dropped.
    Worker<SCBlacklistEntry::Ptr> slow([&d] { return lookupBlacklist(&d, "SLOW", 300); });
    slow.start();
    // Allows up to 15 s, well above the longest path of 6 s.
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && second.isFinished() && slow.isFinished(), 15000);
    QVERIFY(first.result);
    QCOMPARE(first.result->uid(), QStringLiteral("FIRST"));
    QVERIFY(second.result);
    QCOMPARE(second.result->uid(), QStringLiteral("SECOND"));
    QVERIFY(!slow.result);

    // The spy starts after all waiters are done; the dropped answer must not turn into a public
    // signal either.
    QSignalSpy blacklist(&d, &DBManagerPrivate::onFindSCTicketResponse);
    const QString dropped =
        QStringLiteral("[DBManager] Dropped answer 'getBlacklistedSmartCard' to request");
    // The SLOW answer arrives about 2.5 s in and must be logged as dropped, since its waiter gave
    // up.
    QVERIFY(m_log->waitFor(dropped, WaitMs) >= 0);
    QCOMPARE(blacklist.count(), 0);
}

// The state column is the expected State value carried by the signal, with 0 for no signal. For
// example, service true with state 7 gives 3 and GOOD, state 1 gives 2 and GOOD, state 0 or no
// state gives 1 and WARNING, and service false or an empty payload gives 0 and CRITICAL.
void TestDbServiceProtocol::statusAndHealth_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("health");
    QTest::addColumn<QString>("line");
    QTest::newRow("other state") << QByteArray(R"({"service": true, "state": 7})") << 3 << "GOOD"
                                 << "[DBManager] Status : service=true state=7";
    QTest::newRow("state 1") << QByteArray(R"({"service": true, "state": 1})") << 2 << "GOOD"
                             << "[DBManager] Status : service=true state=1";
    QTest::newRow("state 0") << QByteArray(R"({"service": true, "state": 0})") << 1 << "WARNING"
                             << "[DBManager] Status : service=true state=0";
    QTest::newRow("no state") << QByteArray(R"({"service": true})") << 1 << "WARNING"
                              << "[DBManager] Status : service=true state=0";
    QTest::newRow("service down") << QByteArray(R"({"service": false, "state": 7})") << 0
                                  << "CRITICAL" << "[DBManager] Status : service=false state=7";
    QTest::newRow("empty") << QByteArray() << 0 << "CRITICAL"
                           << "[DBManager] Status : service=false state=0";
}

void TestDbServiceProtocol::statusAndHealth()
{
    QFETCH(QByteArray, status);
    QFETCH(int, state);
    QFETCH(QString, health);
    QFETCH(QString, line);
    startManager();
    // A new manager starts as CRITICAL, which is why the rows ending in state 0 expect no signal.
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("CRITICAL"));
    QSignalSpy stateChanged(m_manager.get(), &DBManager::onStateChanged);

    // Twice: the state signal only on a change.
    for (int round = 1; round <= 2; ++round) {
        const int from = m_log->size();
        m_service->publish(QStringLiteral("vorn/db/status"), status);
        QVERIFY(m_log->waitFor(line, WaitMs, from) >= 0);
    }
    QCOMPARE(m_manager->serviceStatus(), health);
    QCOMPARE(stateChanged.count(), state == 0 ? 0 : 1);
    if (state != 0)
        QCOMPARE(int(stateChanged.at(0).at(0).value<DBManagerPrivate::State>()), state);
}

void TestDbServiceProtocol::deviceRecord()
{
    startManager();
    QSignalSpy deviceChanged(m_manager.get(), &DBManager::onDeviceChanged);
    QVERIFY(!m_manager->device());

    // No device object: nothing to hold yet.
    m_service->publishStatus(object(R"({"service": true, "state": 1})"));
    QVERIFY(barrier());
    QVERIFY(!m_manager->device());

    const QJsonObject device =
        object(R"({"id": 5, "deviceTypeId": 2, "carrierId": 8, "userId": 3})");
    m_service->publishStatus(true, 1, device);
    QVERIFY(deviceChanged.wait(WaitMs));
    const Device::Ptr held = m_manager->device();
    QVERIFY(held);
    // The record keeps the device's fields exactly as they came.
    QCOMPARE(held->toJson(), device);
    // The signal hands out the same pointer that device() returns.
    QCOMPARE(deviceChanged.at(0).at(0).value<Device::Ptr>(), held);

    // The same device again, a status without one, one with "device" null:
    // the record stays.
    m_service->publishStatus(true, 1, device);
    m_service->publishStatus(object(R"({"service": true, "state": 1})"));
    m_service->publishStatus(object(R"({"service": true, "state": 1, "device": null})"));
    QVERIFY(barrier());
    QCOMPARE(deviceChanged.count(), 1);
    QCOMPARE(m_manager->device(), held);

    // Another device replaces it.
    m_service->publishStatus(true, 1, object(R"({"id": 6})"));
    QVERIFY(deviceChanged.wait(WaitMs));
    QCOMPARE(m_manager->device()->id(), 6);
    // A new device replaces the pointer; the object already handed out keeps id 5.
    QCOMPARE(held->id(), 5); // a record handed out never changes
}

void TestDbServiceProtocol::deviceReadFromAnotherThread()
{
    // The dispatcher fed directly, as fast as it goes, while another thread
    // reads the record.
    DBManagerPrivate d(m_client.get());
    QAtomicInt stop(0);
    QAtomicInt reading(0);
    // Each read checks that id() agrees with the id in toJson(). A record seen half-updated
    // returns -1, which the check below rejects.
    Worker<int> reader([&] {
        int reads = 0;
        while (!stop.loadAcquire()) {
            const Device::Ptr device = d.device();
            if (device && device->id() != device->toJson().value("id").toInt())
                return -1;
            ++reads;
            reading.storeRelease(1);
        }
        return reads;
    });
    reader.start();
    // Fed only once the reader runs: the feed can end before a thread is
    // scheduled on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(reading.loadAcquire(), WaitMs);
    // Thousands of status lines would only flood the test's output.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Each status brings a new device, with ids 0 to 2999, so every message replaces the record.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray status = "{\"service\": true, \"state\": 1, \"device\": {\"id\": "
                                  + QByteArray::number(i) + ", \"deviceUuid\": \"uuid-"
                                  + QByteArray::number(i) + "\"}}";
        // Fed straight into the dispatcher on this thread, without the broker, so the updates come
        // as fast as possible.
        d.handleMQTTMessage(status, QByteArrayLiteral("vorn/db/status"));
    }
    // Restored before any check, so failure messages are printed again.
    qInstallMessageHandler(previous);
    stop.storeRelease(1);
    QVERIFY(reader.wait(WaitMs));
    QVERIFY(reader.result > 0);
    // The last status fed wins.
    QCOMPARE(d.device()->id(), 2999);
}

void TestDbServiceProtocol::info()
{
    startManager();
    QSignalSpy infoChanged(m_manager.get(), &DBManager::onInfoChanged);
    for (int round = 0; round < 2; ++round) {
        m_service->publishInfo(QStringLiteral("2.4.1"), QStringLiteral("vorn"),
                               QStringLiteral("57"));
        QVERIFY(infoChanged.wait(WaitMs));
    }
    // The info signal comes for every info message, even one that repeats the last.
    QCOMPARE(infoChanged.count(), 2); // every info, changed or not
    const DBManagerPrivate::Info info = m_manager->info();
    QCOMPARE(info.serviceVersion, QStringLiteral("2.4.1"));
    QCOMPARE(info.databaseSchema, QStringLiteral("vorn"));
    QCOMPARE(info.databaseVersion, QStringLiteral("57"));
    // The log line carries version and database but not the schema.
    QCOMPARE(countLines(*m_log, QtInfoMsg, "[DBManager] Info : version=2.4.1 database=57"), 2);
}

void TestDbServiceProtocol::issueWatchAndUiAnswers()
{
    startManager();
    QSignalSpy singleStarted(m_manager.get(), &DBManager::onPaperTicketIssuingStarted);
    QSignalSpy multipleStarted(m_manager.get(), &DBManager::onMultipleTicketsIssuingStarted);
    QSignalSpy singleEnded(m_manager.get(), &DBManager::onPaperTicketIssuingEnded);
    QSignalSpy multipleEnded(m_manager.get(), &DBManager::onMultipleTicketsIssuingEnded);

    // Requests of any client are watched.
    const QString requests = m_service->requestTopic();
    m_service->publishJson(requests, object(R"({"src": "ui", "method": "issueSingleTicket"})"));
    m_service->publishJson(requests, object(R"({"src": "obu", "method": "issueMultipleTickets"})"));
    m_service->publishJson(requests, object(R"({"method": "issueMultipleTickets"})"));
    m_service->publishJson(requests, object(R"({"src": "ui", "method": "getFares"})"));
    QTRY_COMPARE_WITH_TIMEOUT(multipleStarted.count(), 2, WaitMs);
    QCOMPARE(singleStarted.count(), 1);

    // The touch UI's answers end them, with their error id.
    m_service->publishAnswer("ui", "31", "issueSingleTicket", QJsonArray(), 203, "paper out");
    m_service->publishAnswer("ui", "32", "issueMultipleTickets", QJsonArray());
    m_service->publishAnswer("kiosk", "33", "issueSingleTicket", QJsonArray());
    QTRY_COMPARE_WITH_TIMEOUT(multipleEnded.count(), 1, WaitMs);
    QCOMPARE(singleEnded.count(), 1);
    QCOMPARE(singleEnded.at(0).at(0).toInt(), 203);
    QCOMPARE(multipleEnded.at(0).at(0).toInt(), 0);
    QCOMPARE(countLines(*m_log, QtInfoMsg, "[DBManager] Processing 'issueSingleTicket' response"),
             1);
    QCOMPARE(
        countLines(*m_log, QtInfoMsg, "[DBManager] Processing 'issueMultipleTickets' response"), 1);
    // The error text of the ui answer is logged as a critical line.
    QCOMPARE(countLines(*m_log, QtCriticalMsg, "[DBManager] Request failed: paper out"), 1);
}

void TestDbServiceProtocol::languageAnswers()
{
    startManager();
    QSignalSpy languageChanged(m_manager.get(), &DBManager::onLanguageChanged);
    const QJsonArray english = array(R"([{"value": "en"}])");
    m_service->publishAnswer("ui", "1", "setCurrentLanguage", english);
    m_service->publishAnswer("ui", "2", "setCurrentLanguage", english);
    m_service->publishAnswer("ui", "3", "setCurrentLanguage", QJsonArray());
    m_service->publishAnswer("ui", "4", "setCurrentLanguage", array(R"([{"value": "de"}])"), 6,
                             "busy");
    m_service->publishAnswer("ui", "5", "setCurrentLanguage", array(R"([{"value": "sl"}])"));
    QTRY_COMPARE_WITH_TIMEOUT(languageChanged.count(), 2, WaitMs);
    QCOMPARE(languageChanged.at(0).at(0).toString(), QStringLiteral("en"));
    QCOMPARE(languageChanged.at(1).at(0).toString(), QStringLiteral("sl"));
    QCOMPARE(countLines(*m_log, QtInfoMsg, "[DBManager] Processing 'setCurrentLanguage' response"),
             5);
    QCOMPARE(countLines(*m_log, QtInfoMsg, "[DBManager] Selected language changed : en"), 1);
    QCOMPARE(countLines(*m_log, QtCriticalMsg, "[DBManager] Request failed: busy"), 1);
}

namespace {
// The message handler can run on any thread, so the list is guarded.
QMutex g_publishMutex;
QList<QThread*> g_blockPublishThreads;
// The handler that was installed before, so the test's log capture still sees every line.
QtMessageHandler g_previousHandler = nullptr;

// Notes which thread logs a publish to a topic ending in "/block", then passes the message on.
void recordBlockPublish(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QLatin1String("[MqttClient] Publishing to topic '"))
        && text.endsWith(QLatin1String("/block'"))) {
        QMutexLocker locker(&g_publishMutex);
        g_blockPublishThreads.append(QThread::currentThread());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}
} // namespace

void TestDbServiceProtocol::blockCardFromWorkerThread()
{
    startManager();
    FakePeer obu;
    QVERIFY(obu.connectTo(m_broker));
    QVERIFY(obu.subscribe(QStringLiteral("vorn/validator/#")));
    // Installed before the worker starts, so the publish cannot be logged unseen.
    g_previousHandler = qInstallMessageHandler(recordBlockPublish);

    DBManager* manager = m_manager.get();
    // The call is queued from another thread, so blockCard runs on the manager's thread; the check
    // at the end expects that to be the test thread.
    Worker<bool> worker([manager] {
        return QMetaObject::invokeMethod(
            manager, "blockCard", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("04A1B2C3")),
            Q_ARG(SCBlacklistEntry::BlockReason, SCBlacklistEntry::Lost));
    });
    worker.start();
    QVERIFY(worker.wait(WaitMs));
    QVERIFY(worker.result);
    const bool arrived = obu.waitFor(QStringLiteral("vorn/validator/#"), 1, WaitMs);
    // Restored before QVERIFY, which would return early and leave the handler installed.
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(arrived);

    const FakePeer::Message block = obu.last();
    QCOMPARE(block.topic, QByteArrayLiteral("vorn/validator/VEKSN042/services/smartcard/block"));
    QVERIFY(block.payload.contains('\n')); // indented
    // The payload matches exactly, with the Lost reason sent as 3.
    QCOMPARE(block.json(), object(R"({"status": 5, "reason": 3, "uid": "04A1B2C3"})"));
    QMutexLocker locker(&g_publishMutex);
    // One publish only, logged on the test thread and not on the worker.
    QCOMPARE(g_blockPublishThreads.size(), 1);
    QCOMPARE(g_blockPublishThreads.at(0), QThread::currentThread());
}

void TestDbServiceProtocol::topicsOutsideTheServiceIgnored()
{
    // A private object fed by hand: its request gets id 0 here.
    DBManagerPrivate d(m_client.get());
    QSignalSpy status(&d, &DBManagerPrivate::onStateChanged);
    QSignalSpy answers(&d, &DBManagerPrivate::onFindSCTicketResponse);
    d.findSCTicketAsync(QStringLiteral("X1"));
    const QByteArray answer = FakeDatabaseService::answerPayload(
        "getBlacklistedSmartCard", array(R"([{"id": 1}])"), 0, QString());
    // A status, a malformed message and a matching answer, all under roots other than vorn: none
    // may change state, answer anything or log a warning.
    d.handleMQTTMessage(R"({"service": true, "state": 7})", "other/status");
    d.handleMQTTMessage("not json", "other/db/status");
    d.handleMQTTMessage(answer, "other/db/response/vek/0");
    QCOMPARE(status.count(), 0);
    QCOMPARE(answers.count(), 0);
    QCOMPARE(m_log->find(QStringLiteral("[DBManager] Received malformed")), -1);

    // The same payload on the vorn root is taken, which shows that the topic alone caused the
    // rejections above.
    d.handleMQTTMessage(answer, "vorn/db/response/vek/0");
    QCOMPARE(answers.count(), 1);
}

QTEST_GUILESS_MAIN(TestDbServiceProtocol)
#include "tst_dbservice_protocol.moc"
