// The blocking lookups of the database-service client against a real broker
// and a scripted database service: answered, failed, silent, empty texts,
// called from a worker thread, late answers, and the client destroyed while
// a lookup waits.
#include "dbservice/DBManager.h"
#include "dbservice/DbServiceTestBench.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

using testsupport::FakeDatabaseService;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Time allowed for the broker connection and the subscriptions in startManager.
const int WaitMs = 5000;

// What a lookup returned: null or not, and the number that tells the record
// (the entry, ticket or employee id; an EMV answer's error id).
struct Outcome {
    // A default Outcome means a null answer; lookup returns Outcome{} for every null result.
    bool null = true;
    int id = 0;
};

// Maps a method name onto the matching DBManager call. Any name not matched above, for example
// "storeEMVResult", goes to storeEMVResults. Each EMV call sends the same one-ticket array. An EMV
// outcome's id is the answer's error id, so a successful issue reports 0.
Outcome lookup(DBManager& db, const QString& method, const QString& text = QStringLiteral("X1"))
{
    const QJsonArray tickets{QJsonObject{{QStringLiteral("ticketId"), 5}}};
    const auto emv = [](const EMVticketResp::Ptr& answer) {
        return answer ? Outcome{false, answer->toJson().value("error").toObject().value("id").toInt()} : Outcome{};
    };
    if (method == QLatin1String("getValidatedTicket")) {
        const auto ticket = db.findQRTicket(text);
        return ticket ? Outcome{false, ticket->id()} : Outcome{};
    }
    if (method == QLatin1String("getBlacklistedSmartCard")) {
        const auto entry = db.findSCTicket(text);
        return entry ? Outcome{false, entry->id()} : Outcome{};
    }
    if (method == QLatin1String("loginCard")) {
        const auto employee = db.login(text);
        return employee ? Outcome{false, employee->id()} : Outcome{};
    }
    if (method == QLatin1String("issueEMVTickets"))
        return emv(db.issueEMVTickets(tickets));
    if (method == QLatin1String("storeEMVTickets"))
        return emv(db.storeEMVticketsData(tickets));
    return emv(db.storeEMVResults(tickets));
}

// Runs a function on a thread of its own and keeps its result.
class Worker : public QThread
{
public:
    // `result` and `elapsedMs` are written in run() on the worker thread. The tests read them only
    // after isFinished(). -1 means the job never finished.
    explicit Worker(std::function<Outcome()> job)
        : m_job(std::move(job))
    {
    }
    Outcome result;
    qint64 elapsedMs = -1;

protected:
    void run() override
    {
        QElapsedTimer timer;
        timer.start();
        result = m_job();
        elapsedMs = timer.elapsed();
    }

private:
    std::function<Outcome()> m_job;
};

// The milliseconds of the last "Operation completed" line; -1 when none.
qint64 lastCompletion(const MqttTestLog& log)
{
    const QStringList lines = log.texts(QStringLiteral("[DBManager] Operation completed in "));
    if (lines.isEmpty())
        return -1;
    static const QRegularExpression number(QStringLiteral("^\\[DBManager\\] Operation completed in (\\d+) msec\\(s\\)$"));
    const QRegularExpressionMatch match = number.match(lines.last());
    return match.hasMatch() ? match.captured(1).toLongLong() : -2;
}

} // namespace

// The bench's broker, fake service, client and manager members come in by private inheritance.
class TestDbServiceLookups : public QObject, private dbservicetest::DbServiceTestBench
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answered_data();
    void answered();
    void silentServiceTimesOut();
    void zeroTimeOutWaitsForNothing_data();
    void zeroTimeOutWaitsForNothing();
    void emptyTextReturnsAtOnce_data();
    void emptyTextReturnsAtOnce();
    void lookupFromWorkerThread();
    void lateAnswerNotTakenByNextLookup();
    void nestedLookupsOnTheMainThread();
    void destroyedWhileWaiting_data();
    void destroyedWhileWaiting();

private:
    void startManager();

    // Tests change db/timeout_ms between lookups, lateAnswerNotTakenByNextLookup even between two
    // calls, and expect each lookup to use the value set just before it.
    Configuration m_settings;
};

void TestDbServiceLookups::initTestCase()
{
    QVERIFY(startBroker());
}

void TestDbServiceLookups::init()
{
    // Every test starts with a 500 ms time-out; silentServiceTimesOut relies on that value.
    m_settings.set(QStringLiteral("db/timeout_ms"), 500);
    QVERIFY(startService());
    startManager();
}

void TestDbServiceLookups::cleanup()
{
    stopService();
}

void TestDbServiceLookups::startManager()
{
    QVERIFY(connectManager(WaitMs));
}

// A nonzero errorId scripts a failed answer. For most methods that makes the lookup null.
// storeEMVTickets is the exception: it still returns an answer, and that answer's error id (602)
// comes through.
void TestDbServiceLookups::answered_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("resp");
    QTest::addColumn<int>("errorId");
    QTest::addColumn<bool>("null");
    QTest::addColumn<int>("id");

    const QJsonArray record{QJsonObject{{"id", 77}}};
    QTest::newRow("blacklist entry") << "getBlacklistedSmartCard" << record << 0 << false << 77;
    QTest::newRow("blacklist: not found") << "getBlacklistedSmartCard" << QJsonArray() << 0 << true << 0;
    QTest::newRow("blacklist: error") << "getBlacklistedSmartCard" << record << 300 << true << 0;
    QTest::newRow("employee") << "loginCard" << record << 0 << false << 77;
    QTest::newRow("ticket: error") << "getValidatedTicket" << record << 6 << true << 0;
    QTest::newRow("issue") << "issueEMVTickets" << record << 0 << false << 0;
    QTest::newRow("issue: error") << "issueEMVTickets" << record << 601 << true << 0;
    QTest::newRow("store tickets: error kept") << "storeEMVTickets" << record << 602 << false << 602;
    QTest::newRow("store result") << "storeEMVResult" << record << 0 << false << 0;
    QTest::newRow("store result: error") << "storeEMVResult" << record << 603 << true << 0;
}

void TestDbServiceLookups::answered()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, resp);
    QFETCH(int, errorId);
    QFETCH(bool, null);
    QFETCH(int, id);
    // A window a loaded machine cannot overrun; the answer comes after 150 ms.
    m_settings.set(QStringLiteral("db/timeout_ms"), 8000);
    // Every row is answered after 150 ms, with the message "failed" only when errorId is nonzero.
    m_service->answer(method, resp, errorId, errorId ? QStringLiteral("failed") : QString(), 150);

    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = lookup(*m_manager, method);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(outcome.null, null);
    QCOMPARE(outcome.id, id);
    // Ended by the answer, not by the time-out.
    QVERIFY2(elapsed < 6000, qPrintable(QString::number(elapsed)));
    const qint64 logged = lastCompletion(*m_log);
    // The logged duration must cover most of the 150 ms delay, with 50 ms of slack for timing, and
    // may not exceed what the caller measured.
    QVERIFY2(logged >= 100 && logged <= elapsed, qPrintable(QString::number(logged)));
    QCOMPARE(m_service->requests(method).size(), 1);
}

// With no script, the service never answers, so the lookup must end at the 500 ms time-out. The
// 450 ms lower bound leaves room for timer granularity. The request must still have reached the
// service.
void TestDbServiceLookups::silentServiceTimesOut()
{
    m_service->unscript(QStringLiteral("getBlacklistedSmartCard"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!m_manager->findSCTicket(QStringLiteral("04A1B2")));
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= 450 && elapsed < 5000, qPrintable(QString::number(elapsed)));
    const qint64 logged = lastCompletion(*m_log);
    QVERIFY2(logged >= 450 && logged <= elapsed, qPrintable(QString::number(logged)));
    QVERIFY(m_service->waitForRequests(1));
}

void TestDbServiceLookups::zeroTimeOutWaitsForNothing_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("main thread") << false;
    QTest::newRow("worker thread") << true;
}

// With a zero time-out the lookup returns null without running the caller's event loop: the
// zero-delay timer queued before it has not fired by the time the lookup returns. qWait(300) then
// lets the late answer, id 9, arrive. The next lookup must return its own id 10, not that
// leftover.
void TestDbServiceLookups::zeroTimeOutWaitsForNothing()
{
    QFETCH(bool, fromWorker);
    // Answered at once by the service, yet not waited for: the request still
    // goes out, nothing else of the caller's thread runs meanwhile, and the
    // answer that comes later is nobody's.
    m_settings.set(QStringLiteral("db/timeout_ms"), 0);
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray{QJsonObject{{"id", 9}}});
    DBManager* db = m_manager.get();
    bool ranDuringLookup = true;
    const auto job = [db, &ranDuringLookup] {
        QObject context;
        bool ran = false;
        QTimer::singleShot(0, &context, [&ran] { ran = true; });
        const Outcome outcome = lookup(*db, QStringLiteral("getBlacklistedSmartCard"));
        ranDuringLookup = ran;
        // Whatever the lookup left queued runs now, the late answer included.
        QTest::qWait(300);
        return outcome;
    };
    Outcome outcome;
    if (fromWorker) {
        Worker worker(job);
        worker.start();
        // QTRY keeps the main thread's event loop running while it polls for the worker to finish.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 10000);
        outcome = worker.result;
    } else {
        outcome = job();
    }
    QVERIFY(outcome.null);
    QVERIFY(!ranDuringLookup);
    const qint64 logged = lastCompletion(*m_log);
    QVERIFY2(logged >= 0 && logged < 3000, qPrintable(QString::number(logged)));
    QVERIFY(m_service->waitForRequests(1));
    QCOMPARE(m_service->requests(QStringLiteral("getBlacklistedSmartCard")).size(), 1);
    // The next lookup, given time, takes its own answer only.
    m_settings.set(QStringLiteral("db/timeout_ms"), 8000);
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray{QJsonObject{{"id", 10}}}, 0,
                      QString(), 100);
    const Outcome next = lookup(*m_manager, QStringLiteral("getBlacklistedSmartCard"));
    QVERIFY(!next.null);
    QCOMPARE(next.id, 10);
}

// An empty text must return null at once and send nothing. The 300 ms wait gives a stray request
// time to reach the service before the count is checked.
void TestDbServiceLookups::emptyTextReturnsAtOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("ticket") << "getValidatedTicket";
    QTest::newRow("blacklist") << "getBlacklistedSmartCard";
    QTest::newRow("login") << "loginCard";
}

void TestDbServiceLookups::emptyTextReturnsAtOnce()
{
    QFETCH(QString, method);
    m_settings.set(QStringLiteral("db/timeout_ms"), 10000);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(lookup(*m_manager, method, QString()).null);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QTest::qWait(300);
    QCOMPARE(m_service->requests().size(), 0);
}

// The context object lives on the worker thread, so its 20 ms timer can fire only if the worker's
// own event loop runs while the lookup waits for the 100 ms answer.
void TestDbServiceLookups::lookupFromWorkerThread()
{
    m_settings.set(QStringLiteral("db/timeout_ms"), 8000);
    m_service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray{QJsonObject{{"id", 5}}}, 0, QString(), 100);
    DBManager* db = m_manager.get();
    // The worker keeps processing its own events while it waits.
    bool ranDuringWait = false;
    Worker worker([db, &ranDuringWait] {
        QObject context;
        QTimer::singleShot(20, &context, [&ranDuringWait] { ranDuringWait = true; });
        return lookup(*db, QStringLiteral("getBlacklistedSmartCard"));
    });
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 10000);
    QVERIFY(!worker.result.null);
    QCOMPARE(worker.result.id, 5);
    QVERIFY(ranDuringWait);
    QVERIFY(worker.elapsedMs < 6000);
}

// The handler reads the card uid from params[0].value. It answers FIRST with id 1 after 700 ms and
// anything else with id 2 after 900 ms. FIRST gives up at 400 ms, so its answer arrives while
// SECOND is waiting, and SECOND must still get id 2.
void TestDbServiceLookups::lateAnswerNotTakenByNextLookup()
{
    // The first request is answered after its lookup gave up, while the
    // second lookup waits for its own, slower answer.
    m_service->respond(m_service->requestTopic(), [this](const FakePeer::Message& message) {
        const QJsonObject request = message.json();
        const QString uid = request.value("params").toArray().at(0).toObject().value("value").toString();
        FakePeer::Reply reply;
        reply.topic = m_service->responseTopic("vek", request.value("id").toString());
        reply.payload = FakeDatabaseService::answerPayload(
                "getBlacklistedSmartCard", QJsonArray{QJsonObject{{"id", uid == QLatin1String("FIRST") ? 1 : 2}}}, 0,
                QString());
        reply.delayMs = uid == QLatin1String("FIRST") ? 700 : 900;
        return QList<FakePeer::Reply>{reply};
    });
    m_settings.set(QStringLiteral("db/timeout_ms"), 400);
    QVERIFY(!m_manager->findSCTicket(QStringLiteral("FIRST")));
    m_settings.set(QStringLiteral("db/timeout_ms"), 8000);
    const SCBlacklistEntry::Ptr second = m_manager->findSCTicket(QStringLiteral("SECOND"));
    QVERIFY(second);
    QCOMPARE(second->id(), 2);
}

// Login is answered after 100 ms and the issue call after 800 ms.
void TestDbServiceLookups::nestedLookupsOnTheMainThread()
{
    m_settings.set(QStringLiteral("db/timeout_ms"), 8000);
    m_service->answer(QStringLiteral("loginCard"), QJsonArray{QJsonObject{{"id", 31}}}, 0, QString(), 100);
    m_service->answer(QStringLiteral("issueEMVTickets"), QJsonArray{QJsonObject{{"id", 32}}}, 0, QString(), 800);
    // A handler that runs while the login waits starts the issue call.
    QElapsedTimer clock;
    clock.start();
    qint64 issueEnded = -1;
    Outcome issued;
    QMetaObject::Connection nesting = connect(m_service.get(), &FakePeer::messageArrived, this,
                                              [&](const FakePeer::Message& message) {
                                                  // Setting issueEnded to 0 before the inner call
                                                  // keeps the handler from starting a second issue
                                                  // call when later messages arrive.
                                                  if (!message.payload.contains("loginCard") || issueEnded >= 0)
                                                      return;
                                                  issueEnded = 0;
                                                  issued = lookup(*m_manager, QStringLiteral("issueEMVTickets"));
                                                  issueEnded = clock.elapsed();
                                              });
    const Outcome login = lookup(*m_manager, QStringLiteral("loginCard"));
    const qint64 loginEnded = clock.elapsed();
    disconnect(nesting);
    QVERIFY(!login.null);
    QCOMPARE(login.id, 31);
    QVERIFY(!issued.null);
    // The login's answer came first, yet it returns only after the inner call.
    QVERIFY(issueEnded > 0);
    QVERIFY(loginEnded >= issueEnded);
}

void TestDbServiceLookups::destroyedWhileWaiting_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("worker thread") << true;
    QTest::newRow("main thread") << false;
}

// The 20 s time-out means only the manager's destruction can end the wait within the 10 s bound.
// `db` is taken before the reset, so the lookup still holds the manager's address.
void TestDbServiceLookups::destroyedWhileWaiting()
{
    QFETCH(bool, fromWorker);
    m_settings.set(QStringLiteral("db/timeout_ms"), 20000);
    m_service->unscript(QStringLiteral("getBlacklistedSmartCard"));
    DBManager* db = m_manager.get();
    if (fromWorker) {
        Worker worker([db] { return lookup(*db, QStringLiteral("getBlacklistedSmartCard")); });
        worker.start();
        // Waiting for the request makes sure the worker is already inside its lookup when the main
        // thread destroys the manager.
        QVERIFY(m_service->waitForRequests(1));
        m_manager.reset();
        QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 5000);
        QVERIFY(worker.result.null);
        QVERIFY2(worker.elapsedMs < 10000, qPrintable(QString::number(worker.elapsedMs)));
        return;
    }
    // Whoever runs while the main thread waits may end the client.
    QMetaObject::Connection ending = connect(m_service.get(), &FakePeer::messageArrived, this, [this] {
        QTimer::singleShot(0, this, [this] { m_manager.reset(); });
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(lookup(*db, QStringLiteral("getBlacklistedSmartCard")).null);
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    disconnect(ending);
    QVERIFY(!m_manager);
}

QTEST_GUILESS_MAIN(TestDbServiceLookups)
#include "tst_dbservice_lookups.moc"
