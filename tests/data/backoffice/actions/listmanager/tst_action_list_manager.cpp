// The remote card-action list: start, clean-up, the actions offered to a
// card, the id the next sync carries, merging of received actions, and the
// list file with its watch.
#include "../ActionTestSupport.h"
#include "../../FsyncRecorder.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/connector/Connector.h"
#include "support/HttpsTestServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvan;
using actiontest::LogCollector;
using actiontest::waitUntil;
using testsupport::HttpsTestServer;
using testsupport::ScriptedAnswer;

namespace {

// The path the sync requests go to; init scripts an empty array here before every test, so a sync
// that is not a test's subject receives no actions.
const QString kListPath = QStringLiteral("/web/abt/client/action");

// Builds one action in the JSON form used by the list file and the server; the fixed actionDate is
// the one that appears in the deletion log line checked in cleanupExamples.
QJsonObject action(int id, const QString& uid, const QString& token, const QString& status, int counter = 0)
{
    return QJsonObject{{"id", id},
                       {"smartCardUuid", uid},
                       {"accountToken", token},
                       {"status", status},
                       {"counter", counter},
                       {"actionDate", "01/02/2024 10:00:00"}};
}

// Reads the ids of a saved list in file order; a missing or unparsable file yields an empty list
// because the parsed document's array is then empty.
QList<int> idsInFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QList<int> ids;
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& value : array)
        ids << value.toObject().value(QStringLiteral("id")).toInt();
    return ids;
}

// Replaces the whole file; a QVERIFY failure here only returns from this helper, so the failure is
// recorded while the calling test continues.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Turns a JSON array into the list type that processNewList takes.
Action::List toList(const QJsonArray& array)
{
    Action::List list;
    for (const QJsonValue& value : array)
        list << Action::fromJson(value.toObject());
    return list;
}

} // namespace

class TestActionListManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startZeroDoesNothing();
    void syncPeriod_data();
    void syncPeriod();
    void cleanupExamples_data();
    void cleanupExamples();
    void actionsByUid();
    void actionsByUidFollowListChanges();
    void nextSyncCarriesLastActionId();
    void answerWithoutActionsChangesNothing();
    void receivedActionsMergeById();
    void missingOrObjectFile();
    void ownSaveDoesNotReload();
    void externalRewriteReloadsOnce();
    void failedSaveIsLogged();
    void savesAreWholeAndNewestWins();
    void savedListIsDurable();
    void recordFileIsDurable();

private:
    QString listPath() const { return m_dir->filePath(QStringLiteral("action-list.json")); }
    // A fresh temporary folder for each test, set in init, so list and record files never carry
    // over between test functions.
    QScopedPointer<QTemporaryDir> m_dir;
    // One server serves the whole test case; its scripts and recorded requests are cleared in
    // init.
    QScopedPointer<HttpsTestServer> m_server;
    // Rebuilt for each test and pointed at the shared server and the test's own folder.
    QScopedPointer<Connector> m_connector;
};

void TestActionListManager::initTestCase()
{
    m_server.reset(new HttpsTestServer);
    QVERIFY(m_server->start());
    m_server->trustCaInThisProcess();
}

void TestActionListManager::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_server->clearScripts();
    m_server->clearRequests();
    // Default answer for the list path is an empty array; tests that need actions queue their own
    // answer before starting the manager.
    m_server->setAnswer(kListPath, ScriptedAnswer::json(QJsonArray()));
    m_connector.reset(new Connector);
    m_connector->setUrl(m_server->baseUrl());
    m_connector->setStoragePath(m_dir->path());
}

void TestActionListManager::cleanup()
{
    // The connector is destroyed after each test; init builds a new one for the next folder.
    m_connector.reset();
}

void TestActionListManager::startZeroDoesNothing()
{
    writeFile(listPath(), QJsonDocument(QJsonArray{action(5, "X", "T", "UNASSIGNED", 1)}).toJson());
    LogCollector log;
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    // start(0) neither loads the list file nor syncs: the file written above stays unread, so no
    // lookup finds action 5 and the last id stays 0.
    manager.start(0);
    // 300 ms leaves room for any sync or load that start might have begun.
    QTest::qWait(300);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(manager.actionsByUid(QStringLiteral("X"), 0).isEmpty());
    QCOMPARE(manager.lastActionId(), 0);
    QVERIFY(!LogCollector::has(QStringLiteral("Loading Action List Data from file")));
}

void TestActionListManager::syncPeriod_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("interval"); // of the running sync timer; 0: none runs
    // 10 minutes gives 10 × 60000 = 600000 ms.
    QTest::newRow("ten minutes") << 10 << 600000;
    QTest::newRow("negative: the sync at start only") << -1 << 0;
    // 50000 minutes is 3,000,000,000 ms, above the largest int, so the running interval is
    // expected at that maximum.
    QTest::newRow("beyond a timer's range") << 50000 << std::numeric_limits<int>::max();
}

void TestActionListManager::syncPeriod()
{
    QFETCH(int, minutes);
    QFETCH(int, interval);
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.start(minutes);
    // The sync done at start must arrive in every row, the negative one included.
    QVERIFY(m_server->waitForRequests(1));
    int running = 0;
    // Looks for the repeating timer among the manager's children; single-shot timers and the 60000
    // ms one are skipped, and if none is left running stays 0.
    const QList<QTimer*> timers = manager.findChildren<QTimer*>();
    for (const QTimer* timer : timers) {
        // The 60 s delivery check runs besides the sync timer.
        if (timer->isActive() && !timer->isSingleShot() && timer->interval() != 60000)
            running = timer->interval();
    }
    QCOMPARE(running, interval);
    QTest::qWait(200);
    // Within 200 ms no second sync follows, whatever the period.
    QCOMPARE(m_server->requestCount(), 1);
}

void TestActionListManager::cleanupExamples_data()
{
    // order is the list order written to the file; remaining is the file content expected after
    // load, clean-up and save.
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<int>>("remaining");
    // 5: X/T unassigned, 6: Y/T unassigned, 7: X/T completed, 9: X/T unassigned.
    QTest::newRow("last id 6") << QList<int>{5, 7, 9, 6} << QList<int>{7, 9, 6};
    // With 9 last, the completed 7 is removed along with 5; in the row above, with 6 last, 7
    // stays.
    QTest::newRow("last id 9") << QList<int>{5, 6, 7, 9} << QList<int>{6, 9};
    // With 7 itself last it stays, and 9 stays although it now comes before 7 in the file.
    QTest::newRow("completed last") << QList<int>{5, 6, 9, 7} << QList<int>{6, 9, 7};
    // 8: X/T completed as well; everything of X/T up to 8 goes.
    QTest::newRow("two completed") << QList<int>{5, 7, 6, 8, 9} << QList<int>{6, 9};
}

void TestActionListManager::cleanupExamples()
{
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, remaining);
    // Each row picks its actions from this table by id, so only the order and the set change
    // between rows.
    const QHash<int, QJsonObject> byId = {{5, action(5, "X", "T", "UNASSIGNED")},
                                          {6, action(6, "Y", "T", "UNASSIGNED")},
                                          {7, action(7, "X", "T", "COMPLETED")},
                                          {8, action(8, "X", "T", "COMPLETED")},
                                          {9, action(9, "X", "T", "UNASSIGNED")}};
    QJsonArray array;
    for (int id : order)
        array << byId.value(id);
    writeFile(listPath(), QJsonDocument(array).toJson());
    LogCollector log;
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    // Load, clean-up and save are called by hand, so the saved file shows exactly what cleanup
    // removed.
    manager.loadFromFile();
    manager.cleanup();
    manager.saveToFile();
    QCOMPARE(idsInFile(listPath()), remaining);
    // Action 5 is deleted in every row and logged once, naming 7 as the completed action even in
    // the row where 8 is completed too.
    QCOMPARE(LogCollector::count(QStringLiteral("[tulvan::ActionListManager] Deleting action : id=5, uid=X, token=T, "
                                                "status=UNASSIGNED, actionDate=01/02/2024 10:00:00, "
                                                "completedActionId=7, completedDate=01/02/2024 10:00:00")),
             1);
}

void TestActionListManager::actionsByUid()
{
    writeFile(listPath(), QJsonDocument(QJsonArray{action(1, "X", "T", "UNASSIGNED", 3),
                                                   action(2, "X", "T", "UNASSIGNED", 4),
                                                   action(3, "Y", "T", "UNASSIGNED", 5),
                                                   action(4, "X", "T", "COMPLETED", 6),
                                                   action(5, "X", "T", "REPLACED", 7),
                                                   action(6, "x", "T", "UNASSIGNED", 8)})
                              .toJson());
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.loadFromFile();
    QList<int> ids;
    // Of card X's actions, 1 is left out with its counter of 3 against the 3 passed, 4 because it
    // is COMPLETED, and 6 because its uid is lower-case x; REPLACED action 5 is returned.
    for (const Action::Ptr& a : manager.actionsByUid(QStringLiteral("X"), 3))
        ids << a->id();
    QCOMPARE(ids, (QList<int>{2, 5}));
    // Four actions are UNASSIGNED; with 4 passed, three of them are counted.
    QCOMPARE(manager.actionsByStatus(QStringLiteral("UNASSIGNED"), 4).size(), 3);
    // 6 is the id of the last action in file order.
    QCOMPARE(manager.lastActionId(), 6);
}

// The card lookup is indexed: every kind of change to the list (merge,
// replacement, clean-up, reload) must show in the next lookup.
void TestActionListManager::actionsByUidFollowListChanges()
{
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    // Collects the ids a card lookup returns, in the order returned, always passing 0 as the
    // second argument.
    const auto ids = [&manager](const char* uid) {
        QList<int> found;
        for (const Action::Ptr& a : manager.actionsByUid(QString::fromLatin1(uid), 0))
            found << a->id();
        return found;
    };
    QCOMPARE(ids("X"), QList<int>());
    manager.processNewList(toList({action(1, "X", "T", "UNASSIGNED", 1), action(2, "Y", "T", "UNASSIGNED", 1)}));
    QCOMPARE(ids("X"), (QList<int>{1}));
    QCOMPARE(ids("Y"), (QList<int>{2}));

    // Action 1 now belongs to card Y, in its old place.
    manager.processNewList(toList({action(1, "Y", "T", "UNASSIGNED", 1), action(3, "X", "T", "UNASSIGNED", 2)}));
    // X's lookup no longer returns 1, and Y's lists it before 2, following list order rather than
    // order of arrival.
    QCOMPARE(ids("X"), (QList<int>{3}));
    QCOMPARE(ids("Y"), (QList<int>{1, 2}));

    // A completed action of card X: the clean-up drops the earlier one.
    manager.processNewList(toList({action(4, "X", "T", "COMPLETED", 3), action(5, "Z", "T", "UNASSIGNED", 1)}));
    // X's earlier action 3 is gone and the completed 4 is not offered either, while the lookups of
    // Y and Z are untouched.
    QCOMPARE(ids("X"), QList<int>());
    QCOMPARE(ids("Y"), (QList<int>{1, 2}));
    QCOMPARE(ids("Z"), (QList<int>{5}));

    // Pending saves finish before the file is replaced, so no late save of the merged list can
    // overwrite the text written next.
    manager.waitForSaves();
    writeFile(listPath(), QJsonDocument(QJsonArray{action(7, "X", "T", "UNASSIGNED", 9)}).toJson());
    manager.loadFromFile();
    // A reload replaces the whole list: Y's actions from the merges vanish and only the file's
    // action 7 is found.
    QCOMPARE(ids("X"), (QList<int>{7}));
    QCOMPARE(ids("Y"), QList<int>());
}

void TestActionListManager::nextSyncCarriesLastActionId()
{
    QJsonArray fiveActions;
    // Ids arrive out of order, 5 before 4, so the last id in list order differs from the greatest.
    for (int id : {1, 2, 3, 5, 4})
        fiveActions << action(id, "X", "T", "UNASSIGNED", id);
    m_server->queueAnswer(kListPath, ScriptedAnswer::json(fiveActions));
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    QSignalSpy changed(&manager, &ActionListManager::dataChanged);
    manager.start(10);
    // dataChanged marks that the first answer has been merged.
    QVERIFY(changed.wait(5000));
    const QList<testsupport::RecordedRequest> first = m_server->requests();
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.first().method, QByteArray("GET"));
    // With no action known yet, the first sync sends no actionId query.
    QCOMPARE(first.first().query(), QString());
    // The id of the last action in list order, not the greatest.
    QCOMPARE(manager.lastActionId(), 4);
    manager.syncWithTulvan();
    QVERIFY(m_server->waitForRequests(2));
    // The next sync asks with the last id in list order, 4.
    QCOMPARE(m_server->requests().at(1).query(), QStringLiteral("actionId=4"));
    manager.waitForSaves();
    // The saved file keeps the received order rather than sorting by id.
    QCOMPARE(idsInFile(listPath()), (QList<int>{1, 2, 3, 5, 4}));
}

void TestActionListManager::answerWithoutActionsChangesNothing()
{
    LogCollector log;
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    QSignalSpy changed(&manager, &ActionListManager::dataChanged);
    manager.start(10);
    // The answer is init's empty array: after it there is no signal, no list file and no log line
    // about a new list.
    QVERIFY(m_server->waitForRequests(1));
    QTest::qWait(300);
    manager.waitForSaves();
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(listPath()));
    QVERIFY(!LogCollector::has(QStringLiteral("New action list received")));
}

void TestActionListManager::receivedActionsMergeById()
{
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.processNewList(toList({action(1, "X", "T", "UNASSIGNED", 1), action(2, "X", "T", "UNASSIGNED", 2),
                                   action(3, "X", "T", "UNASSIGNED", 3)}));
    // Id 2 arrives again and id 4 twice in one answer; each id is kept once and new ids are
    // appended, giving 1, 2, 3, 4.
    manager.processNewList(toList({action(2, "X", "T", "UNASSIGNED", 2), action(4, "X", "T", "UNASSIGNED", 4),
                                   action(4, "X", "T", "UNASSIGNED", 4)}));
    manager.waitForSaves();
    QCOMPARE(idsInFile(listPath()), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(manager.actionsByUid(QStringLiteral("X"), 0).size(), 4);
    QCOMPARE(manager.lastActionId(), 4);
}

void TestActionListManager::missingOrObjectFile()
{
    {
        LogCollector log;
        ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
        // With no file at all, the load reports a JSON syntax error and leaves the list empty.
        manager.loadFromFile();
        QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] ERROR: JSON syntax error : ")));
        QCOMPARE(manager.lastActionId(), 0);
    }
    // A single object instead of an array parses without error and the load completes, yet it
    // yields no actions, so the last id stays 0.
    writeFile(listPath(), QJsonDocument(action(3, "X", "T", "UNASSIGNED")).toJson());
    LogCollector log;
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.loadFromFile();
    QVERIFY(!LogCollector::has(QStringLiteral("ERROR: JSON syntax error")));
    QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] Loading completed in : ")));
    QCOMPARE(manager.lastActionId(), 0);
}

void TestActionListManager::ownSaveDoesNotReload()
{
    writeFile(listPath(), QJsonDocument(QJsonArray{action(1, "X", "T", "UNASSIGNED", 1)}).toJson());
    LogCollector log;
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.loadFromFile();
    // Four saves of the manager's own, each awaited, with short pauses between them.
    for (int id = 2; id <= 5; ++id) {
        manager.processNewList(toList({action(id, "X", "T", "UNASSIGNED", id)}));
        manager.waitForSaves();
        QTest::qWait(50);
    }
    // Waiting past the reload settle time gives any file-change reaction time to show; none may
    // appear for the manager's own writes.
    QTest::qWait(ActionListManager::ReloadSettleMs + 500);
    QCOMPARE(LogCollector::count(QStringLiteral("WARN: Action List file changed")), 0);
    QCOMPARE(idsInFile(listPath()), (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(manager.lastActionId(), 5);
}

void TestActionListManager::externalRewriteReloadsOnce()
{
    LogCollector log;
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.processNewList(toList({action(1, "X", "T", "UNASSIGNED", 1)}));
    manager.waitForSaves();
    manager.processNewList(toList({action(2, "X", "T", "UNASSIGNED", 2)}));
    manager.waitForSaves();
    // Two own saves come first, so the later outside write is the only change the watch should
    // report.
    QTest::qWait(ActionListManager::ReloadSettleMs + 300);
    QCOMPARE(LogCollector::count(QStringLiteral("WARN: Action List file changed")), 0);

    // Another writer rewrites the file in place, in two steps.
    const QByteArray text = QJsonDocument(QJsonArray{action(8, "Z", "T", "UNASSIGNED", 8)}).toJson();
    {
        // The 10 bytes written and flushed first leave the file briefly holding partial JSON; the
        // 20 ms pause lets the watch see that state before the rest is written.
        QFile file(listPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.left(10));
        file.flush();
        QTest::qWait(20);
        file.write(text.mid(10));
    }
    QVERIFY(waitUntil([] { return LogCollector::count(QStringLiteral("WARN: Action List file changed")) > 0; }));
    QTest::qWait(ActionListManager::ReloadSettleMs + 500);
    // Both steps together bring exactly one change warning, and the reload reads the complete text
    // with card Z's action 8.
    QCOMPARE(LogCollector::count(QStringLiteral("[tulvan::ActionListManager] WARN: Action List file changed : ")
                                 + listPath()),
             1);
    QCOMPARE(manager.lastActionId(), 8);
    QCOMPARE(manager.actionsByUid(QStringLiteral("Z"), 0).size(), 1);

    // The watch survives: a second rewrite is seen too.
    writeFile(listPath(), QJsonDocument(QJsonArray{action(9, "Z", "T", "UNASSIGNED", 9)}).toJson());
    QVERIFY(waitUntil([&] { return manager.lastActionId() == 9; }));
}

void TestActionListManager::failedSaveIsLogged()
{
    LogCollector log;
    // The storage folder does not exist, so writing the list file fails.
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->filePath(QStringLiteral("no/such/folder")));
    manager.processNewList(toList({action(1, "X", "T", "UNASSIGNED", 1)}));
    manager.waitForSaves();
    QVERIFY(LogCollector::has(QStringLiteral("[tulvan::ActionListManager] ERROR: Could not save Action List file : ")));
    // The failed save is logged, but the merged action still counts in memory: the last id is 1.
    QCOMPARE(manager.lastActionId(), 1);
}

void TestActionListManager::savesAreWholeAndNewestWins()
{
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    // Forty merges in a row, each starting a save, with no waiting in between.
    for (int id = 1; id <= 40; ++id)
        manager.processNewList(toList({action(id, "X", "T", "UNASSIGNED", id)}));
    manager.waitForSaves();
    QList<int> expected;
    for (int id = 1; id <= 40; ++id)
        expected << id;
    // The file holds all forty ids, so the save that finished last wrote the whole newest list.
    QCOMPARE(idsInFile(listPath()), expected);
    // Once all saves are done, no file with .json. in its name is left in the folder.
    QVERIFY(!QDir(m_dir->path()).entryList(QDir::Files).join(QLatin1Char(' ')).contains(QStringLiteral(".json.")));
}

// The saved list's new name is synced into its folder.
void TestActionListManager::savedListIsDurable()
{
    using fsynctest::FsyncRecorder;
    const QString path = listPath();
    // On each folder sync the observer checks whether the file already holds action 9 and notes
    // saved or -.
    FsyncRecorder::setFolderObserver([path](const QString&) {
        return idsInFile(path).contains(9) ? QStringLiteral("saved") : QStringLiteral("-");
    });
    FsyncRecorder::clear();
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    manager.processNewList(toList({action(9, "X", "T", "UNASSIGNED", 9)}));
    manager.waitForSaves();
    // The observer is removed once the saves are done, so later folder syncs are not judged by it.
    FsyncRecorder::setFolderObserver(nullptr);
    QStringList notes;
    for (const fsynctest::SyncEvent& e : FsyncRecorder::folderSyncs(m_dir->path()))
        notes << e.note;
    // At least one folder sync saw the new list already in place; on failure the collected notes
    // are printed.
    QVERIFY2(notes.contains(QStringLiteral("saved")), qPrintable(notes.join(", ")));
}

// Every connection to the executed-action store commits durably.
void TestActionListManager::recordFileIsDurable()
{
    ActionListManager manager(*m_connector, QStringLiteral("dev"), m_dir->path());
    // The manager opens its record store on construction, and the store starts empty.
    QCOMPARE(manager.actionRecords().size(), 0);
    // A separate connection of the test's own; synchronous is a per-connection SQLite setting, so
    // this checks what a newly opened connection uses.
    Database db(m_dir->filePath(QStringLiteral("actionRecordList.db")));
    QSqlQuery mode = db.execute(QStringLiteral("PRAGMA synchronous"));
    QVERIFY(mode.next());
    QCOMPARE(mode.value(0).toInt(), 2); // FULL
}

QTEST_GUILESS_MAIN(TestActionListManager)
#include "tst_action_list_manager.moc"
