// Delivery of executed card actions to a real HTTPS server: the row each
// answer leaves, the retry schedule up to giving up, one report at a time
// newest first, the gate released on every outcome, the clean-up of old
// delivered rows and reports from the validation thread.
#include "../ActionTestSupport.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/connector/Connector.h"
#include "support/HttpsTestServer.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace tulvan;
using actiontest::LogCollector;
using actiontest::makeRecord;
using actiontest::RecordFile;
using actiontest::waitUntil;
using testsupport::HttpsTestServer;
using testsupport::ScriptedAnswer;

namespace {

// Server paths that the tests script answers for: the action-list sync and the report of a
// completed action.
const QString kListPath = QStringLiteral("/web/abt/client/action");
const QString kCompletePath = QStringLiteral("/web/abt/client/action/complete");
// Format of the date text stored in the record rows, used to compare sendDate and sendSchedDate.
const QString kFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss");
// Column order fixes the indexes the tests read: 0 sendStatus, 1 sendCode, 2 sendMessage, 3
// sendAttempts, 4 sendSchedDate, 5 sendDate.
const QString kColumns = QStringLiteral("sendStatus, sendCode, sendMessage, sendAttempts, sendSchedDate, sendDate");

} // namespace

class TestActionDelivery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void timeout();
    void noAnswerAtAllReleasesGate();
    void retryScheduleUntilGivenUp();
    void newestFirstOneAtATime();
    void sameSecondRecordsBothDelivered();
    void answerWithoutRecordInFlight();
    void oldDeliveredRowsGoAtStart();
    void reportFromWorkerThread();
    void failedInsertIsRetried();
    void lateAnswerBookedOnItsOwnRecord();
    void stoppedManagerSendsAndBooksNothing();

private:
    // The manager keeps its records in this file; RecordFile opens it separately to inspect the
    // rows.
    QString recordPath() const { return m_dir->filePath(QStringLiteral("actionRecordList.db")); }
    ActionListManager* makeManager();
    // Waits until the row of the given index has an answer stored.
    bool waitForAnswer(int row, int attempts);

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<HttpsTestServer> m_server;
    QScopedPointer<Connector> m_connector;
    QScopedPointer<ActionListManager> m_manager;
    // The manager reads this value through setClock, so tests move time by assigning to it instead
    // of waiting.
    QDateTime m_now;
};

// One HTTPS server serves every test function; trusting its CA lets the connector's requests to it
// succeed.
void TestActionDelivery::initTestCase()
{
    m_server.reset(new HttpsTestServer);
    QVERIFY(m_server->start());
    m_server->trustCaInThisProcess();
}

// Each function starts with a fresh folder, no leftover scripts or recorded requests, an empty
// action list, a 200 OK report answer, and the clock fixed at noon on one chosen day.
void TestActionDelivery::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_server->clearScripts();
    m_server->clearRequests();
    m_server->setAnswer(kListPath, ScriptedAnswer::json(QJsonArray()));
    m_server->setAnswer(kCompletePath, ScriptedAnswer::json(QJsonObject{{"code", "OK"}, {"message", "done"}}));
    m_connector.reset(new Connector);
    m_connector->setUrl(m_server->baseUrl());
    m_connector->setStoragePath(m_dir->path());
    m_now = QDateTime(QDate(2024, 6, 10), QTime(12, 0), Qt::LocalTime);
}

// The manager is reset first because it was built on *m_connector and must not outlive it.
void TestActionDelivery::cleanup()
{
    m_manager.reset();
    m_connector.reset();
}

// Replaces any earlier manager. The clock lambda reads m_now on every call, so a later change to
// m_now takes effect at once.
ActionListManager* TestActionDelivery::makeManager()
{
    m_manager.reset(new ActionListManager(*m_connector, QStringLiteral("dev"), m_dir->path()));
    m_manager->setClock([this] { return m_now; });
    return m_manager.data();
}

// Rows are indexed in insertion order. The row counts as answered once sendDate is set and
// sendAttempts equals the expected count, which lets a retry be told apart from the first try.
// Waits up to 15 s.
bool TestActionDelivery::waitForAnswer(int row, int attempts)
{
    RecordFile file(recordPath());
    return waitUntil(
        [&] {
            const QList<QVariantList> rows = file.rows(kColumns);
            return rows.size() > row && !rows.at(row).at(5).isNull() && rows.at(row).at(3).toInt() == attempts;
        },
        15000);
}

// Only status 200 counts as delivered; 201 is a failure even though it is a success code in HTTP.
void TestActionDelivery::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("200 delivered") << 200 << "OK" << "done";
    QTest::newRow("500 failed") << 500 << "E500" << "Internal error";
    QTest::newRow("201 is a failure too") << 201 << "CREATED" << "created";
}

// The record is dated 2 s before the clock, so the check on actionDate catches a date taken from
// the clock instead of from the record.
void TestActionDelivery::answers()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    m_server->setAnswer(kCompletePath, ScriptedAnswer::json(QJsonObject{{"code", code}, {"message", message}}, status));
    ActionListManager* manager = makeManager();
    auto record = makeRecord(57, QStringLiteral("tok"), QStringLiteral("04AA"), m_now.addSecs(-2));
    record->setJourneysBefore(3);
    record->setJourneysAfter(13);
    manager->setActionComplete(record);
    QVERIFY(waitForAnswer(0, 1));

    const QList<testsupport::RecordedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    const QJsonObject body = requests.first().jsonObject();
    QCOMPARE(body.value(QStringLiteral("accountToken")).toString(), QStringLiteral("tok"));
    QCOMPARE(body.value(QStringLiteral("smartCardUuid")).toString(), QStringLiteral("04AA"));
    QCOMPARE(body.value(QStringLiteral("counter")).toInt(), 57);
    QCOMPARE(body.value(QStringLiteral("actionDate")).toString(), m_now.addSecs(-2).toString(Action::dateFormat()));
    QCOMPARE(body.value(QStringLiteral("journeysBefore")).toInt(), 3);
    QCOMPARE(body.value(QStringLiteral("journeysAfter")).toInt(), 13);
    // No balance is set by makeRecord, and this check passes whether the key is absent or empty.
    QCOMPARE(body.value(QStringLiteral("balanceBefore")).toString(), QString());
    QCOMPARE(body.value(QStringLiteral("snapshot")).toString(), QStringLiteral("snapshot-57"));

    RecordFile file(recordPath());
    const QVariantList row = file.rows(kColumns).first();
    // sendStatus keeps the HTTP status as given, and the first answer is booked as attempt 1 at
    // the current clock time.
    QCOMPARE(row.at(0).toInt(), status);
    QCOMPARE(row.at(3).toInt(), 1);
    QCOMPARE(row.at(5).toString(), m_now.toString(kFormat));
    // On 200 the code, message and schedule columns stay NULL. On a failure the server's code and
    // message are kept and a retry is scheduled 60 s later, the first wait of the schedule below.
    if (status == 200) {
        QVERIFY(row.at(1).isNull());
        QVERIFY(row.at(2).isNull());
        QVERIFY(row.at(4).isNull());
    } else {
        QCOMPARE(row.at(1).toString(), code);
        QCOMPARE(row.at(2).toString(), message);
        QCOMPARE(row.at(4).toString(), m_now.addSecs(60).toString(kFormat));
    }
}

// A silent answer means the server never replies, so the outcome must come from the report's own
// timeout and not from the connector's 60 s.
void TestActionDelivery::timeout()
{
    m_server->setAnswer(kCompletePath, ScriptedAnswer::silence());
    m_connector->setTimeout(60000); // the report keeps its own 5000 ms
    ActionListManager* manager = makeManager();
    LogCollector log;
    QElapsedTimer elapsed;
    elapsed.start();
    manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    QVERIFY(waitForAnswer(0, 1));
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(elapsed.elapsed() >= ActionListManager::ReportTimeoutMs * 95 / 100 - 50,
             qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(elapsed.elapsed() < ActionListManager::ReportWatchdogMs);
    RecordFile file(recordPath());
    const QVariantList row = file.rows(kColumns).first();
    // A timeout is booked as status 0 with code TIMEOUT and gets the same 60 s retry as an error
    // answer.
    QCOMPARE(row.at(0).toInt(), 0);
    QCOMPARE(row.at(1).toString(), QStringLiteral("TIMEOUT"));
    QCOMPARE(row.at(2).toString(), QStringLiteral("No response received"));
    QCOMPARE(row.at(4).toString(), m_now.addSecs(60).toString(kFormat));
    QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] ERROR: Action Record response timeout")));
    // The report's own timeout must not have been written into the shared connector.
    QCOMPARE(m_connector->timeout(), 60000);
}

// With an empty URL nothing can answer, yet a TIMEOUT is still booked. The later send proves that
// the one-report-at-a-time gate was opened again.
void TestActionDelivery::noAnswerAtAllReleasesGate()
{
    m_connector->setUrl(QUrl()); // nothing is sent, nothing answers
    ActionListManager* manager = makeManager();
    manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    QVERIFY(waitForAnswer(0, 1));
    RecordFile file(recordPath());
    QCOMPARE(file.rows(kColumns).first().at(1).toString(), QStringLiteral("TIMEOUT"));
    // The gate is free again: once due, the record goes out.
    m_connector->setUrl(m_server->baseUrl());
    // Moves the clock to exactly the scheduled retry time, 60 s after the booking.
    m_now = m_now.addSecs(60);
    manager->checkUnsent();
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(waitUntil([&] { return file.rows(kColumns).first().at(0).toInt() == 200; }));
}

// The 15 waits are 3 × 60 s, 3 × 900 s, 3 × 3600 s and 6 × 21600 s; the 16th failure schedules the
// epoch instead, which the test treats as given up.
void TestActionDelivery::retryScheduleUntilGivenUp()
{
    m_server->setAnswer(kCompletePath, ScriptedAnswer::json(QJsonObject{{"code", "E"}, {"message", "m"}}, 500));
    ActionListManager* manager = makeManager();
    LogCollector log;
    const QList<int> waits = {60, 60, 60, 900, 900, 900, 3600, 3600, 3600, 21600, 21600, 21600, 21600, 21600, 21600};
    manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    RecordFile file(recordPath());
    for (int attempt = 1; attempt <= 16; ++attempt) {
        QVERIFY2(waitForAnswer(0, attempt), qPrintable(QString::number(attempt)));
        const QString scheduled = file.rows(kColumns).first().at(4).toString();
        // For attempt n the schedule must be the booking time plus waits[n - 1], e.g. attempt 4
        // gives 900 s.
        if (attempt <= waits.size()) {
            QCOMPARE(scheduled, m_now.addSecs(waits.at(attempt - 1)).toString(kFormat));
            // Not due a second before its time.
            m_now = m_now.addSecs(waits.at(attempt - 1) - 1);
            manager->checkUnsent();
            QTest::qWait(20);
            QCOMPARE(m_server->requestCount(), attempt);
            m_now = m_now.addSecs(1);
            manager->checkUnsent();
        } else {
            QCOMPARE(scheduled, QStringLiteral("1970-01-01T00:00:00"));
        }
    }
    QVERIFY(LogCollector::has(
        QStringLiteral("[tulvan::ActionListManager] Scheduling re-transmit at : 01/01/1970 00:00:00 (attempt=16)")));
    // A year on, a given-up record is still not sent: the count stays at 16 and the record is
    // listed as failed.
    m_now = m_now.addYears(1);
    manager->checkUnsent();
    QTest::qWait(200);
    QCOMPARE(m_server->requestCount(), 16);
    QCOMPARE(manager->actionRecords().failed().size(), 1);
    QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] Failed     : 1")));
    QVERIFY(LogCollector::has(
        QStringLiteral("[tulvan::ActionListManager] WARN: There are Action Records in the database that FAILED to be sent")));
}

void TestActionDelivery::newestFirstOneAtATime()
{
    // The 150 ms delay keeps each report in flight long enough to see that no second one starts
    // before its answer arrives.
    m_server->setAnswer(kCompletePath, ScriptedAnswer::json(QJsonObject{{"code", "OK"}}).withDelay(150));
    ActionListManager* manager = makeManager();
    // All three records share the same date and action id, so the expected C, B, A order is the
    // reverse of insertion order.
    for (const char* token : {"A", "B", "C"})
        QVERIFY(manager->actionRecords().add(makeRecord(1, QLatin1String(token), QStringLiteral("04AA"), m_now)));
    manager->checkUnsent();
    QVERIFY(m_server->waitForRequests(1));
    QTest::qWait(80);
    QCOMPARE(m_server->requestCount(), 1); // the next waits for this answer
    QVERIFY(m_server->waitForRequests(3));
    QStringList order;
    for (const testsupport::RecordedRequest& request : m_server->requests())
        order << request.jsonObject().value(QStringLiteral("accountToken")).toString();
    QCOMPARE(order, (QStringList{"C", "B", "A"}));
    QVERIFY(waitUntil([&] { return manager->actionRecords().successfull().size() == 3; }));
}

// Two records with the same action date must both be sent; the counters are compared as a set, so
// their order is not checked.
void TestActionDelivery::sameSecondRecordsBothDelivered()
{
    ActionListManager* manager = makeManager();
    manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    manager->setActionComplete(makeRecord(2, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    QVERIFY(m_server->waitForRequests(2));
    QVERIFY(waitUntil([&] { return manager->actionRecords().successfull().size() == 2; }));
    QCOMPARE(m_server->requestCount(), 2);
    QSet<int> counters;
    for (const testsupport::RecordedRequest& request : m_server->requests())
        counters << request.jsonObject().value(QStringLiteral("counter")).toInt();
    QCOMPARE(counters, (QSet<int>{1, 2}));
}

// An answer that arrives while no report is in flight must only log a warning: nothing is booked
// and the record stays due.
void TestActionDelivery::answerWithoutRecordInFlight()
{
    ActionListManager* manager = makeManager();
    QVERIFY(manager->actionRecords().add(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now)));
    LogCollector log;
    manager->processActionCompleteResponse(200, QStringLiteral("OK"), QString());
    QVERIFY(LogCollector::has(
        QStringLiteral("[tulvan::ActionListManager] WARN: Action complete response received, but there is no pending record")));
    QCOMPARE(manager->actionRecords().successfull().size(), 0);
    QCOMPARE(manager->actionRecords().dueForSend().size(), 1);
}

// The store is closed at the end of this scope, before the manager opens the same file. All three
// actions date from nine months back; old is sent seven months back, recent five months back, and
// neverSent is given up seven months back.
void TestActionDelivery::oldDeliveredRowsGoAtStart()
{
    {
        ActionRecordList store(QSharedPointer<Database>::create(recordPath()), [this] { return m_now; });
        const auto old = makeRecord(1, QStringLiteral("old"), QStringLiteral("1"), m_now.addMonths(-9));
        const auto recent = makeRecord(2, QStringLiteral("recent"), QStringLiteral("2"), m_now.addMonths(-9));
        const auto neverSent = makeRecord(3, QStringLiteral("never"), QStringLiteral("3"), m_now.addMonths(-9));
        QVERIFY(store.add(old) && store.add(recent) && store.add(neverSent));
        const QDateTime today = m_now;
        m_now = today.addMonths(-7);
        QVERIFY(store.markAsOk(old, 200));
        QVERIFY(store.markAsError(neverSent, 0, QStringLiteral("TIMEOUT"), QString(),
                                  QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime)));
        m_now = today.addMonths(-5);
        QVERIFY(store.markAsOk(recent, 200));
        m_now = today;
    }
    LogCollector log;
    ActionListManager* manager = makeManager();
    // The start-up clean-up deletes sent rows older than six months before the clock, judged by
    // send date because all three share one action date. That removes old and keeps recent and the
    // never-sent row: 2 left, 1 deleted.
    manager->start(10);
    QCOMPARE(manager->actionRecords().size(), 2);
    QCOMPARE(manager->actionRecords().successfull().first()->accountToken(), QStringLiteral("recent"));
    QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] Cleaning up Action Record list, deleting sent "
                                             "entries before : 10/12/2023 12:00:00")));
    QVERIFY(LogCollector::has(QStringLiteral(" msec(s). Deleted 1 row(s)")));
}

// setActionComplete is queued to an object living in another thread, and the report must still go
// out and be booked as delivered.
void TestActionDelivery::reportFromWorkerThread()
{
    ActionListManager* manager = makeManager();
    QThread validation;
    validation.start();
    QObject context;
    context.moveToThread(&validation);
    Qt::HANDLE sentFrom = nullptr;
    QMetaObject::invokeMethod(&context, [&] {
        sentFrom = QThread::currentThreadId();
        manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    });
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(waitUntil([&] { return manager->actionRecords().successfull().size() == 1; }));
    // Checks that the call really ran off the test's own thread.
    QVERIFY(sentFrom != QThread::currentThreadId());
    // The thread is joined before the function returns because the queued lambda captures locals
    // by reference.
    validation.quit();
    validation.wait();
}

void TestActionDelivery::failedInsertIsRetried()
{
    ActionListManager* manager = makeManager();
    RecordFile file(recordPath());
    // Renaming the table makes the manager's insert fail without touching the manager itself.
    QVERIFY(file.exec(QStringLiteral("ALTER TABLE ActionRecords RENAME TO Away")));
    LogCollector log;
    manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] ERROR: Could not store Action Record")));
    QCOMPARE(m_server->requestCount(), 0);
    // Here the insert still fails, so the record must be kept and tried again, not dropped.
    manager->checkUnsent(); // still failing: kept
    QVERIFY(file.exec(QStringLiteral("ALTER TABLE Away RENAME TO ActionRecords")));
    manager->checkUnsent();
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(waitUntil([&] { return manager->actionRecords().successfull().size() == 1; }));
    // Exactly one row, so the failed attempts left no duplicate once the insert worked.
    QCOMPARE(manager->actionRecords().size(), 1);
}

// Record A's report is redirected twice, each hop answered after 4 s, the
// last hop with 200; record B's report is never answered. One deadline
// covers A's request with its redirects, so A times out on its own record
// and its late 200 can never be booked on B.
void TestActionDelivery::lateAnswerBookedOnItsOwnRecord()
{
    // Each hop answers after 4 s, so hop1 is asked at about 4 s and hop2 only at about 8 s, past
    // the report deadline. A request for hop2 would therefore show that the redirects outlived it.
    const QString hop1 = QStringLiteral("/hop1") + kCompletePath;
    const QString hop2 = QStringLiteral("/hop2") + kCompletePath;
    m_server->setAnswer(kCompletePath, ScriptedAnswer::silence());
    m_server->queueAnswer(kCompletePath, ScriptedAnswer::redirect(hop1.toUtf8()).withDelay(4000));
    m_server->setAnswer(hop1, ScriptedAnswer::redirect(hop2.toUtf8()).withDelay(4000));
    m_server->setAnswer(hop2, ScriptedAnswer::json(QJsonObject{{"code", "OK"}, {"message", "done"}}).withDelay(4000));
    ActionListManager* manager = makeManager();
    auto recordB = makeRecord(1, QStringLiteral("tok-b"), QStringLiteral("04BB"), m_now);
    auto recordA = makeRecord(2, QStringLiteral("tok-a"), QStringLiteral("04AA"), m_now);
    QVERIFY(manager->actionRecords().add(recordB));
    // B is added first, so B is row 0 and A is row 1 in the record file.
    QVERIFY(manager->actionRecords().add(recordA)); // newest: sent first
    LogCollector log;
    manager->checkUnsent();

    RecordFile file(recordPath());
    QVERIFY(waitForAnswer(1, 1)); // A
    QVERIFY(waitForAnswer(0, 1)); // B
    // Time for A's chain to have ended, had it gone on.
    QTest::qWait(4000);
    const QList<QVariantList> rows = file.rows(kColumns);
    QCOMPARE(rows.at(0).at(0).toInt(), 0); // B: never answered
    QCOMPARE(rows.at(0).at(1).toString(), QStringLiteral("TIMEOUT"));
    QCOMPARE(rows.at(1).at(0).toInt(), 0); // A: timed out within its deadline
    QCOMPARE(rows.at(1).at(1).toString(), QStringLiteral("TIMEOUT"));
    for (const testsupport::RecordedRequest& request : m_server->requests())
        QVERIFY2(request.path() != hop2, "the redirect chain outlived its deadline");
}

// A manager left behind by a new set-up: after stop() it sends nothing,
// books no answer (not even one to a report already in flight) and runs no
// timer, yet still stores what it is given so nothing is lost.
void TestActionDelivery::stoppedManagerSendsAndBooksNothing()
{
    // The 1500 ms delay keeps the report in flight while stop() is called.
    m_server->setAnswer(kCompletePath,
                        ScriptedAnswer::json(QJsonObject{{"code", "OK"}, {"message", "done"}}).withDelay(1500));
    ActionListManager* manager = makeManager();
    // start triggers the list sync, which is the first request the server sees.
    manager->start(1);
    QVERIFY(m_server->waitForRequests(1)); // the list sync
    manager->setActionComplete(makeRecord(1, QStringLiteral("tok"), QStringLiteral("04AA"), m_now));
    QVERIFY(waitUntil([&] { return m_server->requestCount() == 2; }));
    manager->stop();
    // Everything sent from here on would show that stop() did not stop sending.
    const int sent = m_server->requestCount();

    manager->setActionComplete(makeRecord(2, QStringLiteral("tok2"), QStringLiteral("04AB"), m_now));
    manager->checkUnsent();
    manager->syncWithTulvan();
    // Waits until the server has answered every request it got, including the delayed report, then
    // gives 500 ms for any booking to land.
    QVERIFY(waitUntil([&] { return m_server->answeredCount() >= sent; }, 10000));
    QTest::qWait(500);

    QCOMPARE(m_server->requestCount(), sent);
    RecordFile file(recordPath());
    const QList<QVariantList> rows = file.rows(kColumns);
    // The record given after stop() is still stored, so there are two rows, and neither has a
    // sendDate.
    QCOMPARE(rows.size(), 2);
    for (const QVariantList& row : rows)
        QVERIFY2(row.at(5).isNull(), "an answer was booked after stop()");
    // Requires at least one timer, so the check below cannot pass just because there is nothing to
    // check.
    QCOMPARE(manager->findChildren<QTimer*>().size() > 0, true);
    for (const QTimer* timer : manager->findChildren<QTimer*>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

// Creates a core application without GUI, which gives the event loop that the network requests and
// timers need.
QTEST_GUILESS_MAIN(TestActionDelivery)
#include "tst_action_delivery.moc"
