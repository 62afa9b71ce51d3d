#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/connector/Connector.h"
#include "../../BackofficeTestSupport.h"
#include "../../FsyncRecorder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace tulvan;
using namespace backofficetest;
using testsupport::ScriptedAnswer;

namespace {

const QString Tag = QStringLiteral("[tulvan::RouteManager] ");
const QString SyncPath = QStringLiteral("/web/api/sync_bo");

QJsonObject fixture()
{
    return readJson(QStringLiteral(VEK_TEST_SOURCE_DIR "/routes.json"));
}

QList<int> counts(const RouteManager& rm)
{
    const auto t = rm.snapshot();
    return {t->axes.size(), t->axisStops.size(), t->stops.size(), t->stopGroups.size(),
            t->stopGroupStops.size()};
}

QString storedDate(const QString& folder)
{
    QSettings s(QDir(folder).filePath(".sync"), QSettings::IniFormat);
    return s.value("routesLastSyncDate", "<unset>").toString();
}

// The fixture with stop 77 named "Stop <name>".
QJsonObject withStop77(const QString& name)
{
    QJsonObject answer = fixture();
    QJsonArray stops = answer.value("Stops").toArray();
    stops.append(QJsonObject{{"id", 77}, {"name", "Stop " + name}});
    answer.insert("Stops", stops);
    return answer;
}

QString stop77Name(const RouteManager& rm)
{
    const Stop2::Ptr stop = rm.findStop(77);
    return stop ? stop->name() : QString();
}

// Keeps the connector's answer thread busy until released (or for at most
// ten seconds), so that a test acts while answers wait to be applied.
class AnswerThreadHold
{
public:
    explicit AnswerThreadHold(Connector& connector)
    {
        connector.answerWorker()->post([released = m_released] {
            QDeadlineTimer patience(10000);
            while (!*released && !patience.hasExpired())
                QThread::msleep(2);
        });
    }
    ~AnswerThreadHold() { release(); }
    void release() { *m_released = true; }
    // Releases it from another thread after ms, while this one waits.
    std::thread releaseAfter(int ms)
    {
        return std::thread([released = m_released, ms] {
            QThread::msleep(ms);
            *released = true;
        });
    }

private:
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

// The route cache's lines from the log after from, without those of the
// request, the folder and timings left out.
QStringList cacheLines(int from, const QString& folder)
{
    QStringList lines;
    for (const QString& line : logLines().mid(from)) {
        if (line.contains(Tag) && !line.contains("Syncing Route Data") && !line.contains("Last Sync Date is"))
            lines << QString(line).replace(folder, "<folder>").replace(QRegularExpression("\\d+ msec"), "N msec");
    }
    return lines;
}

} // namespace

class TestRouteManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startZeroLoadsLinksAndSendsNothing();
    void lookups();
    void fullSyncWhenEmptyThenIdenticalFullSync();
    void deletionsAndReplacements();
    void answerIsSwappedInWhole();
    void relinkKeepsStopOfLinkWhoseStopIsGone();
    void endWithoutChangeStoresDateOnly();
    void invalidEndDateMeansFullSyncNext();
    void failedWriteKeepsOldDate();
    void stopRefusesLaterSyncs();
    void corruptFileLeavesTablesEmpty();
    void heldRecordKeepsItsLinksUntilReleased();
    void dataOnDiskBeforeItsDate();
    void savesLandInOrderWhileThisThreadServes();
    void saveRunningWhenStoppedEndsWhole_data();
    void saveRunningWhenStoppedEndsWhole();
    void fileChangedBeforeStartIsReadAnew_data();
    void fileChangedBeforeStartIsReadAnew();
    void answersAppliedBehindThisThreadInOrderAndWhole();
    void networkAnswerLogsAndSignalsAsADirectOne();
    void stopDuringApplyEndsItWhole_data();
    void stopDuringApplyEndsItWhole();
    void stopHalfwayThroughAnAnswerDropsIt();
    void otherCachesWorkOnTheAnswerThreadNotAwaited_data();
    void otherCachesWorkOnTheAnswerThreadNotAwaited();

private:
    void copyFixture();

    BackOffice m_bo;
};

void TestRouteManager::initTestCase()
{
    QVERIFY(m_bo.start(this));
}

void TestRouteManager::init()
{
    m_bo.begin();
}

void TestRouteManager::cleanup()
{
    m_bo.end();
}

void TestRouteManager::copyFixture()
{
    QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/routes.json"), m_bo.dir->filePath("routes.json")));
}

void TestRouteManager::startZeroLoadsLinksAndSendsNothing()
{
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QSignalSpy started(&rm, &RouteManager::syncStarted);
    rm.start(0);
    QCOMPARE(counts(rm), (QList<int>{3, 6, 6, 3, 8}));
    QTest::qWait(200);
    QCOMPARE(m_bo.server->requestCount(), 0);
    QCOMPARE(started.count(), 0);
    const QStringList summary{
            "I " + Tag + "--- ROUTE DATA SUMMARY ----------------------",
            "I " + Tag + " Axes           : 3",
            "I " + Tag + " AxisStops      : 6",
            "I " + Tag + " Stops          : 6",
            "I " + Tag + " StopGroups     : 3",
            "I " + Tag + " StopGroupStops : 8",
            "I " + Tag + "---------------------------------------------"};
    const QStringList lines = logLines();
    const int first = lines.indexOf(summary.first());
    QVERIFY(first >= 0);
    QCOMPARE(lines.mid(first, summary.size()), summary);
    QVERIFY(logHas("I " + Tag + "Loading Route Data from file : " + m_bo.dir->filePath("routes.json")));
    QVERIFY(logHas("I " + Tag + "Associating StopGroups with Stops"));
    QVERIFY(logHas("W " + Tag + "WARNING: Could not find stopId : 99"));
    // The file was linked while it was read ahead of the start: its lines
    // still come between the load's and the summary.
    QCOMPARE(cacheLines(0, m_bo.dir->path()).mid(0, 7),
             (QStringList{"I " + Tag + "Loading Route Data from file : <folder>/routes.json",
                          "I " + Tag + "Loading completed in : N msec(s)",
                          "I " + Tag + "Associating StopGroups with Stops",
                          "W " + Tag + "WARNING: Could not find stopId : 99",
                          "I " + Tag + "Associating Axes with Stops",
                          "I " + Tag + "Route data associated in : N msec(s)",
                          "I " + Tag + "--- ROUTE DATA SUMMARY ----------------------"}));
}

void TestRouteManager::lookups()
{
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);

    QCOMPARE(rm.findAllAxis().size(), 3);
    QCOMPARE(rm.findAxis(8)->name(), QStringLiteral("Line 7 back"));
    QVERIFY(!rm.findAxis(1));
    QVERIFY(!rm.findStop(99));

    QList<int> ids;
    for (const auto& g : rm.findStopGroups({30, 30, 99, 10}))
        ids << g->id();
    QCOMPARE(ids, (QList<int>{30, 30, 10}));

    // Ordered by ordinal, the link without a stop included.
    QList<int> ordinals;
    QList<int> linkedStops;
    for (const auto& link : rm.findAxisStopsInAxis(7)) {
        ordinals << link->ordinal();
        linkedStops << (link->stop() ? link->stop()->id() : -1);
    }
    QCOMPARE(ordinals, (QList<int>{1, 2, 3, 5}));
    QCOMPARE(linkedStops, (QList<int>{3, -1, 5, 1}));

    // Newest link first; the missing stop skipped.
    QList<int> inGroup;
    for (const auto& s : rm.findStopsInStopGroup(30))
        inGroup << s->id();
    QCOMPARE(inGroup, (QList<int>{6, 5}));

    // A stop in two groups points to the one with the higher id.
    QCOMPARE(rm.findStop(2)->stopGroup()->id(), 20);
    QCOMPARE(rm.findStopGroup(10)->stops().size(), 2);

    QCOMPARE(rm.findAxis(7)->oppositeAxis()->id(), 8);
    QCOMPARE(rm.findAxis(8)->oppositeAxis()->id(), 7);
    QVERIFY(!rm.findAxis(9)->oppositeAxis());

    QList<int> zones;
    for (const auto& g : rm.findAxis(7)->stopGroups())
        zones << g->id();
    QCOMPARE(zones, (QList<int>{20, 30, 10}));
}

void TestRouteManager::fullSyncWhenEmptyThenIdenticalFullSync()
{
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(fixture())));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QStringList order;
    connect(&rm, &RouteManager::dataChanged, this, [&] { order << "dataChanged"; });
    connect(&rm, &RouteManager::syncEnded, this, [&] { order << "syncEnded"; });
    rm.start(1);
    QVERIFY(logHas("W " + Tag + "WARN: Could not open file : " + m_bo.dir->filePath("routes.json")));
    QVERIFY(logHas("W " + Tag + "WARNING: Some data are empty. Performing full sync."));
    QTRY_COMPARE(order, (QStringList{"dataChanged", "syncEnded"}));

    const auto first = m_bo.server->requests().at(0).jsonObject();
    QVERIFY(first.value("lastSyncDate").isNull());
    QCOMPARE(first.value("devicesUuid").toString(), QStringLiteral("DEV-1"));
    QCOMPARE(first.value("syncTables").toArray(), (QJsonArray{1, 2, 3, 19}));
    QCOMPARE(counts(rm), (QList<int>{3, 6, 6, 3, 8}));
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("02/04/2024 10:00:00"));
    QCOMPARE(rm.findStop(2)->stopGroup()->id(), 20);

    QFile file(m_bo.dir->filePath("routes.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(written.value("StopGroupStops").toArray().size(), 8);
    QCOMPARE(written.value("Axis").toArray().at(0).toObject().value("id").toInt(), 7);

    // The same full answer again: nothing grows.
    rm.syncWithTulvan();
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(counts(rm), (QList<int>{3, 6, 6, 3, 8}));
    QCOMPARE(m_bo.server->requests().at(1).jsonObject().value("lastSyncDate").toString(),
             QStringLiteral("02/04/2024 10:00:00"));
    QCOMPARE(rm.findStopGroup(10)->stops().size(), 2);
    QCOMPARE(rm.findAxisStopsInAxis(7).size(), 4);

    // The file loads back to the same tables.
    RouteManager reloaded(*m_bo.connector, "DEV-1", m_bo.dir->path());
    reloaded.loadFromFile();
    QCOMPARE(counts(reloaded), counts(rm));
}

void TestRouteManager::deletionsAndReplacements()
{
    copyFixture();
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(QJsonObject{
            {"Axis", QJsonArray{QJsonObject{{"id", 9}, {"name", "Line 9 renamed"}}}},
            {"AxisStops", QJsonArray{QJsonObject{{"id", 205}, {"axisId", 9}, {"stopId", 1}, {"ordinal", 2}}}},
            {"DeletedEntities", QJsonArray{QJsonObject{{"tableName", "STOPS"}, {"tableId", 6}},
                                           QJsonObject{{"tableName", "STOPS"}, {"tableId", 999}},
                                           QJsonObject{{"tableName", "STOPS_GROUPS_STOPS"}, {"tableId", 107}},
                                           QJsonObject{{"tableName", "BASE_FARES"}, {"tableId", 1}},
                                           QJsonObject{{"tableName", "stops"}, {"tableId", 5}}}}})));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QSignalSpy changed(&rm, &RouteManager::dataChanged);
    rm.start(0);
    rm.syncWithTulvan();
    QTRY_COMPARE(changed.count(), 1);

    QCOMPARE(counts(rm), (QList<int>{3, 6, 5, 3, 7}));
    QVERIFY(!rm.findStop(6));
    QVERIFY(rm.findStop(5));
    QCOMPARE(rm.findAxis(9)->name(), QStringLiteral("Line 9 renamed"));
    QCOMPARE(rm.findAxis(8)->name(), QStringLiteral("Line 7 back"));
    // Link 205 moved from axis 8 to axis 9.
    QCOMPARE(rm.findAxisStopsInAxis(8).size(), 0);
    QCOMPARE(rm.findAxisStopsInAxis(9).size(), 2);
    // Stop 2 is now only in group 10.
    QCOMPARE(rm.findStop(2)->stopGroup()->id(), 10);
    QVERIFY(logHas("W " + Tag + "WARN: Deleted entity from 'STOPS' with id : 6"));
    QVERIFY(logHas("W " + Tag + "WARN: Deleted entity from 'STOPS_GROUPS_STOPS' with id : 107"));
    for (const QString& line : logLines())
        QVERIFY2(!line.contains("with id : 999") && !line.contains("BASE_FARES") && !line.contains("'stops'"),
                 qPrintable(line));
}

// Deletions and lists of one answer go to one working copy: a lookup made
// while the answer is read sees the tables as they were, and the whole answer
// is in once it has been read, also when it brings no route end of its own.
void TestRouteManager::answerIsSwappedInWhole()
{
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QSignalSpy changed(&rm, &RouteManager::dataChanged);
    rm.start(0);
    const RouteManager::Snapshot before = rm.snapshot();

    // Connected after the cache: runs after the cache has taken each signal.
    QStringList seen;
    auto look = [&] {
        seen << QStringLiteral("%1 %2 %3")
                        .arg(rm.snapshot() == before)
                        .arg(rm.findStop(6) ? "6" : "-")
                        .arg(rm.findStop(50) ? "50" : "-");
    };
    connect(m_bo.connector, &Connector::entityDeleted, this, look);
    connect(m_bo.connector, &Connector::stopsReceived, this, look);
    m_bo.connector->parseSyncBoResponse(syncAnswer(QJsonObject{
            {"DeletedEntities", QJsonArray{QJsonObject{{"tableName", "STOPS"}, {"tableId", 6}},
                                           QJsonObject{{"tableName", "STOPS"}, {"tableId", 4}},
                                           QJsonObject{{"tableName", "AXIS_STOPS"}, {"tableId", 201}}}},
            {"Stops", QJsonArray{QJsonObject{{"id", 50}, {"name", "New stop"}}}}}));

    QCOMPARE(seen, (QStringList{"1 6 -", "1 6 -", "1 6 -", "1 6 -"}));
    QVERIFY(rm.snapshot() != before);
    QCOMPARE(counts(rm), (QList<int>{3, 5, 5, 3, 8}));
    QVERIFY(!rm.findStop(6));
    QVERIFY(!rm.findStop(4));
    QCOMPARE(rm.findStop(50)->name(), QStringLiteral("New stop"));
    QVERIFY(logHas("W " + Tag + "WARN: Deleted entity from 'AXIS_STOPS' with id : 201"));
    // No route end: nothing saved or linked yet, until the next end.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("<unset>"));
    m_bo.connector->parseSyncBoResponse(syncAnswer(QJsonObject{{"Axis", QJsonArray()}}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("02/04/2024 10:00:00"));
    QList<int> savedStops;
    for (const QJsonValue& stop : readJson(m_bo.dir->filePath("routes.json")).value("Stops").toArray())
        savedStops << stop.toObject().value("id").toInt();
    QCOMPARE(savedStops, (QList<int>{1, 2, 3, 5, 50}));
}

void TestRouteManager::relinkKeepsStopOfLinkWhoseStopIsGone()
{
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    rm.onEntityDeleted("STOPS", 3);
    rm.associate();
    QVERIFY(!rm.findStop(3));
    // Link 202 (ordinal 1) keeps the stop it had; link 204 never had one.
    QList<int> linkedStops;
    for (const auto& link : rm.findAxisStopsInAxis(7))
        linkedStops << (link->stop() ? link->stop()->id() : -1);
    QCOMPARE(linkedStops, (QList<int>{3, -1, 5, 1}));
}

void TestRouteManager::endWithoutChangeStoresDateOnly()
{
    copyFixture();
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(QJsonObject{{"Axis", QJsonArray()}},
                                                              "05/05/2025 05:05:05")));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QStringList order;
    connect(&rm, &RouteManager::dataChanged, this, [&] { order << "dataChanged"; });
    connect(&rm, &RouteManager::syncEnded, this, [&] { order << "syncEnded"; });
    rm.start(0);
    const QDateTime modified = QFileInfo(m_bo.dir->filePath("routes.json")).lastModified();
    rm.syncWithTulvan();
    QTRY_COMPARE(order, QStringList{"syncEnded"});
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("05/05/2025 05:05:05"));
    QCOMPARE(QFileInfo(m_bo.dir->filePath("routes.json")).lastModified(), modified);
    QCOMPARE(rm.lastSyncDate(), QDateTime(QDate(2025, 5, 5), QTime(5, 5, 5)));
}

void TestRouteManager::invalidEndDateMeansFullSyncNext()
{
    copyFixture();
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(QJsonObject{{"Axis", QJsonArray()}}, "garbage")));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QSignalSpy ended(&rm, &RouteManager::syncEnded);
    rm.start(0);
    rm.syncWithTulvan();
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(storedDate(m_bo.dir->path()), QString());
    QVERIFY(logHas("I " + Tag + "Setting Last Sync Date to : "));
    rm.syncWithTulvan();
    QVERIFY(m_bo.server->waitForRequests(2));
    QVERIFY(m_bo.server->requests().at(1).jsonObject().value("lastSyncDate").isNull());
}

void TestRouteManager::failedWriteKeepsOldDate()
{
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(fixture())));
    {
        QSettings s(m_bo.dir->filePath(".sync"), QSettings::IniFormat);
        s.setValue("routesLastSyncDate", "01/01/2024 00:00:00");
    }
    // A folder where the file should be: the write cannot succeed.
    QVERIFY(QDir(m_bo.dir->path()).mkdir("routes.json"));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QSignalSpy changed(&rm, &RouteManager::dataChanged);
    QSignalSpy ended(&rm, &RouteManager::syncEnded);
    rm.start(1);
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("01/01/2024 00:00:00"));
    bool reported = false;
    for (const QString& line : logLines())
        reported = reported || line.startsWith("C " + Tag + "ERROR: Could not");
    QVERIFY(reported);
    // The data is still served from memory, linked.
    QCOMPARE(rm.findStop(2)->stopGroup()->id(), 20);
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(m_bo.dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".sync"});
}

void TestRouteManager::stopRefusesLaterSyncs()
{
    copyFixture();
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(fixture())).withDelay(300));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    QSignalSpy ended(&rm, &RouteManager::syncEnded);
    rm.start(1);
    QVERIFY(m_bo.server->waitForRequests(1));
    rm.stop();
    rm.syncWithTulvan();
    QVERIFY(logHas("W " + Tag + "WARNING: Syncing refused, the cache was stopped."));
    QTest::qWait(600);
    QCOMPARE(m_bo.server->requestCount(), 1);
    // The answer of the request in flight no longer reaches the stopped cache.
    QCOMPARE(ended.count(), 0);
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("<unset>"));
    QVERIFY(rm.findAxis(7)); // lookups still answer
}

void TestRouteManager::corruptFileLeavesTablesEmpty()
{
    QFile file(m_bo.dir->filePath("routes.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"Axis\": [");
    file.close();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    QCOMPARE(counts(rm), (QList<int>{0, 0, 0, 0, 0}));
    bool reported = false;
    for (const QString& line : logLines())
        reported = reported || line.startsWith("C " + Tag + "ERROR: JSON syntax error : ");
    QVERIFY(reported);
}

// An axis held for a whole trip: later syncs replace every record, yet what
// it links to stays until the caller lets go, and then goes.
void TestRouteManager::heldRecordKeepsItsLinksUntilReleased()
{
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    Axis::Ptr axis = rm.findAxis(7);
    Stop2::Ptr stop = rm.findStop(2);
    QVERIFY(axis && stop);
    const int groups = axis->stopGroups().size();
    QVERIFY(groups > 0);
    QWeakPointer<Axis> opposite = axis->oppositeAxis();
    QWeakPointer<StopGroup2> group = stop->stopGroup();
    QVERIFY(opposite && group);
    const int groupId = group.toStrongRef()->id();

    for (int i = 0; i < 3; ++i)
        m_bo.connector->parseSyncBoResponse(syncAnswer(fixture()));
    QVERIFY(rm.findAxis(7) != axis);

    QCOMPARE(axis->stopGroups().size(), groups);
    QVERIFY(axis->oppositeAxis());
    QCOMPARE(axis->oppositeAxis()->id(), 8);
    QVERIFY(stop->stopGroup());
    QCOMPARE(stop->stopGroup()->id(), groupId);
    for (const AxisStop::Ptr& link : axis->axisStops())
        QVERIFY(!link->stop() || link->stop()->stopGroup());

    axis.reset();
    stop.reset();
    QVERIFY(!opposite);
    QVERIFY(!group);

    // Tables nobody holds any more go at the next swap.
    const QWeakPointer<Axis> unheld = rm.snapshot()->axisById.value(7).toWeakRef();
    QVERIFY(unheld);
    m_bo.connector->parseSyncBoResponse(syncAnswer(fixture()));
    QVERIFY(!unheld);
}

// After a power cut the folder shows the renames that were synced: the new
// "routes.json" must be synced into the folder before ".sync" names its
// date, and ".sync" itself synced after.
void TestRouteManager::dataOnDiskBeforeItsDate()
{
    using fsynctest::FsyncRecorder;
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    const QString folder = m_bo.dir->path();
    FsyncRecorder::setFolderObserver([folder](const QString&) {
        QFile data(QDir(folder).filePath("routes.json"));
        QFile dates(QDir(folder).filePath(".sync"));
        const bool newData = data.open(QIODevice::ReadOnly) && data.readAll().contains("\"Stop 77\"");
        const bool newDate = dates.open(QIODevice::ReadOnly) && dates.readAll().contains("11:00:00");
        return QStringLiteral("%1 %2").arg(newData ? "data" : "-", newDate ? "date" : "-");
    });
    FsyncRecorder::clear();
    QJsonObject answer = fixture();
    QJsonArray stops = answer.value("Stops").toArray();
    stops.append(QJsonObject{{"id", 77}, {"name", "Stop 77"}});
    answer.insert("Stops", stops);
    m_bo.connector->parseSyncBoResponse(syncAnswer(answer, "03/05/2024 11:00:00"));
    FsyncRecorder::setFolderObserver(nullptr);

    QStringList notes;
    for (const fsynctest::SyncEvent& e : FsyncRecorder::folderSyncs(folder))
        notes << e.note;
    QVERIFY2(notes.contains("data -"), qPrintable(notes.join(", ")));
    QCOMPARE(notes.isEmpty() ? QString() : notes.last(), QStringLiteral("data date"));
    // The new file's content was synced before its name.
    const QList<fsynctest::SyncEvent> events = FsyncRecorder::events();
    QVERIFY(!events.isEmpty() && !events.first().folder);
}

// Answers that came over the network are saved on the cache's writer: this
// thread goes on (the next answer is applied and served while the first is
// still being saved), and the saves land in the order the answers ended,
// each date after its own data.
void TestRouteManager::savesLandInOrderWhileThisThreadServes()
{
    using fsynctest::FsyncRecorder;
    copyFixture();
    m_bo.server->queueAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(withStop77("A"), "03/05/2024 11:00:00")));
    m_bo.server->queueAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(withStop77("B"), "03/05/2024 12:00:00"))
                                               .withDelay(200));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    QStringList ends;
    connect(&rm, &RouteManager::dataChanged, this, [&] { ends << "dataChanged"; });
    connect(&rm, &RouteManager::syncEnded, this, [&] { ends << "syncEnded"; });

    const QString folder = m_bo.dir->path();
    QThread* const testThread = QThread::currentThread();
    std::atomic<bool> onTestThread{false};
    std::atomic<bool> release{false};
    std::atomic<int> folderSyncs{0};
    FsyncRecorder::setFolderObserver([&](const QString&) {
        onTestThread = onTestThread || QThread::currentThread() == testThread;
        QFile data(QDir(folder).filePath("routes.json"));
        QFile dates(QDir(folder).filePath(".sync"));
        const QByteArray content = data.open(QIODevice::ReadOnly) ? data.readAll() : QByteArray();
        const QByteArray date = dates.open(QIODevice::ReadOnly) ? dates.readAll() : QByteArray();
        const QString note = QStringLiteral("%1 %2").arg(
                content.contains("\"Stop B\"") ? "B" : content.contains("\"Stop A\"") ? "A" : "-",
                date.contains("12:00:00") ? "B" : date.contains("11:00:00") ? "A" : "-");
        // The first save is held (its file written, its date not yet) until
        // the second answer is served.
        if (folderSyncs++ == 0) {
            QDeadlineTimer patience(10000);
            while (!release && !patience.hasExpired())
                QThread::msleep(5);
        }
        return note;
    });
    FsyncRecorder::clear();
    rm.syncWithTulvan();
    rm.syncWithTulvan();
    QTRY_COMPARE_WITH_TIMEOUT(stop77Name(rm), QStringLiteral("Stop B"), 8000);
    QVERIFY2(ends.isEmpty(), qPrintable(ends.join(", ")));
    release = true;
    QTRY_COMPARE(ends, (QStringList{"dataChanged", "syncEnded", "dataChanged", "syncEnded"}));
    FsyncRecorder::setFolderObserver(nullptr);

    QVERIFY(!onTestThread);
    QStringList notes;
    for (const fsynctest::SyncEvent& e : FsyncRecorder::folderSyncs(folder))
        notes << e.note;
    // The whole list when it differs: which save came first tells a late
    // answer from a late save.
    QVERIFY2(notes == (QStringList{"A -", "A A", "B A", "B B"}), qPrintable(notes.join(QStringLiteral(", "))));
    QCOMPARE(storedDate(folder), QStringLiteral("03/05/2024 12:00:00"));
    RouteManager reloaded(*m_bo.connector, "DEV-1", folder);
    reloaded.loadFromFile();
    QCOMPARE(stop77Name(reloaded), QStringLiteral("Stop B"));
}

void TestRouteManager::saveRunningWhenStoppedEndsWhole_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("stopped") << false;
    QTest::newRow("destroyed") << true;
}

// A save running when the cache is stopped (the back office set up anew) or
// destroyed is finished, with its date, before that returns; nothing is
// written after.
void TestRouteManager::saveRunningWhenStoppedEndsWhole()
{
    using fsynctest::FsyncRecorder;
    QFETCH(bool, destroy);
    copyFixture();
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(withStop77("A"), "03/05/2024 11:00:00")));
    auto* rm = new RouteManager(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm->start(0);
    QSignalSpy ended(rm, &RouteManager::syncEnded);
    const QString folder = m_bo.dir->path();
    std::atomic<bool> saving{false};
    FsyncRecorder::setFolderObserver([&](const QString&) {
        // The first folder sync: the data file is in, its date not yet.
        if (!saving.exchange(true))
            QThread::msleep(300);
        return QString();
    });
    rm->syncWithTulvan();
    QTRY_VERIFY_WITH_TIMEOUT(saving, 8000);
    if (destroy) {
        delete rm;
        rm = nullptr;
    } else {
        rm->stop();
        // The end's signals went out before stop returned.
        QCOMPARE(ended.count(), 1);
    }
    QCOMPARE(storedDate(folder), QStringLiteral("03/05/2024 11:00:00"));
    QVERIFY(readJson(QDir(folder).filePath("routes.json")).value("Stops").toArray().contains(
            QJsonObject{{"id", 77}, {"name", "Stop A"}}));

    FsyncRecorder::setFolderObserver(nullptr);
    FsyncRecorder::clear();
    m_bo.connector->parseSyncBoResponse(syncAnswer(withStop77("C"), "03/05/2024 13:00:00"));
    QTest::qWait(100);
    QVERIFY(FsyncRecorder::folderSyncs(folder).isEmpty());
    QCOMPARE(storedDate(folder), QStringLiteral("03/05/2024 11:00:00"));
    delete rm;
}

void TestRouteManager::fileChangedBeforeStartIsReadAnew_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected"); // stop 77's name after start; "-" none; "" no file
    QTest::newRow("unchanged") << "none" << "Stop A";
    QTest::newRow("replaced") << "replace" << "Stop B";
    QTest::newRow("rewritten in place") << "rewrite" << "Stop B";
    QTest::newRow("appeared") << "appear" << "Stop B";
    QTest::newRow("removed") << "remove" << "";
}

// The file is read while the cache waits for its start; a file that changed
// by then is read again, so start serves what is on disk at that moment.
void TestRouteManager::fileChangedBeforeStartIsReadAnew()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    const QString path = m_bo.dir->filePath("routes.json");
    if (change != "appear")
        writeJson(path, withStop77("A"));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    // The read made ahead is done.
    rm.waitForWrites();
    if (change == "replace") {
        writeJson(path + ".new", withStop77("B"));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + ".new", path));
    } else if (change == "rewrite") {
        // Same size, same file; later than the file clock's step.
        QTest::qWait(50);
        writeJson(path, withStop77("B"));
    } else if (change == "appear") {
        writeJson(path, withStop77("B"));
    } else if (change == "remove") {
        QVERIFY(QFile::remove(path));
    }
    rm.start(0);
    QCOMPARE(stop77Name(rm), expected == "" ? QString() : expected);
    QCOMPARE(counts(rm), expected == "" ? (QList<int>{0, 0, 0, 0, 0}) : (QList<int>{3, 6, 7, 3, 8}));
    QCOMPARE(logHas("W " + Tag + "WARN: Could not open file : " + path), expected == "");
}

// Answers that came over the network are applied on the connector's answer
// thread: this thread hands their lists over and goes on, lookups and the
// summary answer from the tables as they were, a reader on another thread
// sees each answer whole or not at all, and a second answer is applied after
// the first.
void TestRouteManager::answersAppliedBehindThisThreadInOrderAndWhole()
{
    copyFixture();
    // A: stop 77 "A", stop 6 deleted. B: stop 77 "B", stop 6 back.
    QJsonObject a = withStop77("A");
    QJsonArray stopsOfA;
    for (const QJsonValue& stop : a.value("Stops").toArray()) {
        if (stop.toObject().value("id").toInt() != 6)
            stopsOfA.append(stop);
    }
    a.insert("Stops", stopsOfA);
    a.insert("DeletedEntities", QJsonArray{QJsonObject{{"tableName", "STOPS"}, {"tableId", 6}}});
    m_bo.server->queueAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(a, "03/05/2024 11:00:00")));
    m_bo.server->queueAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(withStop77("B"), "03/05/2024 12:00:00")));
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    const RouteManager::Snapshot before = rm.snapshot();
    QStringList ends;
    connect(&rm, &RouteManager::dataChanged, this, [&] { ends << "dataChanged"; });
    connect(&rm, &RouteManager::syncEnded, this, [&] { ends << "syncEnded"; });

    // Each snapshot is one of: before (no 77, 6), A (77 "A", no 6), B (77 "B", 6).
    std::atomic<bool> reading{true};
    std::atomic<int> mixed{0};
    std::atomic<int> seenA{0};
    std::thread reader([&] {
        while (reading) {
            const RouteManager::Snapshot t = rm.snapshot();
            const Stop2::Ptr stop77 = t->stopById.value(77);
            const bool has6 = t->stopById.contains(6);
            const QString name = stop77 ? stop77->name() : QString();
            const bool whole = (name.isEmpty() && has6) || (name == "Stop A" && !has6) || (name == "Stop B" && has6);
            // Records and links of one answer come together.
            const Stop2::Ptr linked = t->stopById.value(2);
            if (!whole || !linked || !linked->stopGroup())
                ++mixed;
            if (name == "Stop A")
                ++seenA;
        }
    });

    QSignalSpy routeEnds(m_bo.connector, &Connector::onRouteDataSyncEnd);
    {
        AnswerThreadHold hold(*m_bo.connector);
        // The second request goes out once the first is answered: sent at
        // once, they can reach the server in either order and take each
        // other's answers.
        rm.syncWithTulvan();
        QTRY_COMPARE_WITH_TIMEOUT(routeEnds.count(), 1, 8000);
        rm.syncWithTulvan();
        // Both answers went out to the cache, neither is applied.
        QTRY_COMPARE_WITH_TIMEOUT(routeEnds.count(), 2, 8000);
        QVERIFY(rm.snapshot() == before);
        QVERIFY(!rm.findStop(77));
        QVERIFY(rm.findStop(6));
        const int from = logLines().size();
        rm.printSummary();
        QVERIFY(logLines().mid(from).contains("I " + Tag + " Stops          : 6"));
        QVERIFY(ends.isEmpty());
        hold.release();
        QTRY_COMPARE(ends, (QStringList{"dataChanged", "syncEnded", "dataChanged", "syncEnded"}));
    }
    reading = false;
    reader.join();
    QCOMPARE(mixed.load(), 0);
    QCOMPARE(stop77Name(rm), QStringLiteral("Stop B"));
    QVERIFY(rm.findStop(6));
    QCOMPARE(rm.findStop(2)->stopGroup()->id(), 20);
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("03/05/2024 12:00:00"));
    QVERIFY(logHas("W " + Tag + "WARN: Deleted entity from 'STOPS' with id : 6"));
}

// An answer over the network logs the cache's lines and emits its signals
// in the same order as the same answer handed to the connector directly.
void TestRouteManager::networkAnswerLogsAndSignalsAsADirectOne()
{
    QJsonObject answer = withStop77("A");
    answer.insert("DeletedEntities", QJsonArray{QJsonObject{{"tableName", "AXIS_STOPS"}, {"tableId", 201}},
                                                QJsonObject{{"tableName", "STOPS"}, {"tableId", 999}}});
    QStringList lines[2];
    QStringList signalOrder[2];
    for (int network = 0; network < 2; ++network) {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/routes.json"), dir.filePath("routes.json")));
        m_bo.connector->setStoragePath(dir.path());
        m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(answer)));
        RouteManager rm(*m_bo.connector, "DEV-1", dir.path());
        rm.start(0);
        QStringList& order = signalOrder[network];
        connect(&rm, &RouteManager::dataChanged, this, [&] { order << "dataChanged"; });
        connect(&rm, &RouteManager::syncEnded, this, [&] { order << "syncEnded"; });
        const int from = logLines().size();
        if (network) {
            rm.syncWithTulvan();
            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 8000);
        } else {
            m_bo.connector->parseSyncBoResponse(syncAnswer(answer));
        }
        lines[network] = cacheLines(from, dir.path());
        QCOMPARE(stop77Name(rm), QStringLiteral("Stop A"));
    }
    QVERIFY(lines[0].contains("W " + Tag + "Route Data changed!"));
    QVERIFY(lines[0].contains("W " + Tag + "WARN: Deleted entity from 'AXIS_STOPS' with id : 201"));
    QCOMPARE(lines[1], lines[0]);
    QCOMPARE(signalOrder[1], signalOrder[0]);
    QCOMPARE(signalOrder[1], (QStringList{"dataChanged", "syncEnded"}));
}

void TestRouteManager::stopDuringApplyEndsItWhole_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("stopped") << false;
    QTest::newRow("destroyed") << true;
}

// The back office set up anew while an answer is being applied: a stop
// returns once the answer is swapped in, saved and dated, with its signals;
// a destruction waits for the apply but books nothing; nothing is written
// after either.
void TestRouteManager::stopDuringApplyEndsItWhole()
{
    using fsynctest::FsyncRecorder;
    QFETCH(bool, destroy);
    copyFixture();
    const QString folder = m_bo.dir->path();
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(withStop77("A"), "03/05/2024 11:00:00")));
    auto* rm = new RouteManager(*m_bo.connector, "DEV-1", folder);
    rm->start(0);
    QSignalSpy routeEnds(m_bo.connector, &Connector::onRouteDataSyncEnd);
    QStringList ends;
    connect(rm, &RouteManager::dataChanged, this, [&] { ends << "dataChanged"; });
    connect(rm, &RouteManager::syncEnded, this, [&] { ends << "syncEnded"; });
    {
        AnswerThreadHold hold(*m_bo.connector);
        rm->syncWithTulvan();
        QTRY_COMPARE_WITH_TIMEOUT(routeEnds.count(), 1, 8000);
        std::thread releaser = hold.releaseAfter(200);
        if (destroy) {
            delete rm;
            rm = nullptr;
        } else {
            rm->stop();
        }
        releaser.join();
    }
    if (destroy) {
        QCOMPARE(storedDate(folder), QStringLiteral("<unset>"));
        QVERIFY(!readJson(QDir(folder).filePath("routes.json")).value("Stops").toArray().contains(
                QJsonObject{{"id", 77}, {"name", "Stop A"}}));
        QVERIFY(ends.isEmpty());
    } else {
        QCOMPARE(stop77Name(*rm), QStringLiteral("Stop A"));
        QCOMPARE(ends, (QStringList{"dataChanged", "syncEnded"}));
        QCOMPARE(storedDate(folder), QStringLiteral("03/05/2024 11:00:00"));
        QVERIFY(readJson(QDir(folder).filePath("routes.json")).value("Stops").toArray().contains(
                QJsonObject{{"id", 77}, {"name", "Stop A"}}));
    }

    // The old cache books nothing more; a new one in the same folder loads
    // what it left.
    FsyncRecorder::clear();
    if (rm) {
        m_bo.connector->parseSyncBoResponse(syncAnswer(withStop77("C"), "03/05/2024 13:00:00"));
        QTest::qWait(100);
        QCOMPARE(stop77Name(*rm), QStringLiteral("Stop A"));
    }
    QVERIFY(FsyncRecorder::folderSyncs(folder).isEmpty());
    QCOMPARE(ends.size(), destroy ? 0 : 2);
    delete rm;
    RouteManager next(*m_bo.connector, "DEV-1", folder);
    next.start(0);
    QCOMPARE(stop77Name(next), destroy ? QString() : QStringLiteral("Stop A"));
}

// A stop between an answer's lists and its end (a receiver of an earlier
// list stopping the cache) leaves the answer out whole.
void TestRouteManager::stopHalfwayThroughAnAnswerDropsIt()
{
    copyFixture();
    RouteManager rm(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm.start(0);
    QSignalSpy changed(&rm, &RouteManager::dataChanged);
    const RouteManager::Snapshot before = rm.snapshot();
    emit m_bo.connector->entityDeleted("STOPS", 6);
    const Stop2::Ptr stop = Stop2::Ptr::create(QJsonObject{{"id", 77}, {"name", "Stop A"}});
    emit m_bo.connector->stopsReceived({stop});
    rm.stop();
    emit m_bo.connector->axisReceived({});
    emit m_bo.connector->onRouteDataSyncEnd(QDateTime(QDate(2024, 5, 3), QTime(11, 0)));
    emit m_bo.connector->onSyncEnd(QDateTime(QDate(2024, 5, 3), QTime(11, 0)));
    QVERIFY(rm.snapshot() == before);
    QVERIFY(!rm.findStop(77));
    QVERIFY(rm.findStop(6));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("<unset>"));
    rm.printSummary();
    QVERIFY(logHas("I " + Tag + " Stops          : 6"));
}

// The answer thread is shared by every cache of the connector and runs at a
// lower priority: a cache with nothing of its own there (here the thread is
// busy with someone else's work) stops and goes without waiting for it, as
// the back office is set up anew while cards are served.
void TestRouteManager::otherCachesWorkOnTheAnswerThreadNotAwaited_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("stopped") << false;
    QTest::newRow("destroyed") << true;
}

void TestRouteManager::otherCachesWorkOnTheAnswerThreadNotAwaited()
{
    QFETCH(bool, destroy);
    copyFixture();
    auto rm = std::make_unique<RouteManager>(*m_bo.connector, "DEV-1", m_bo.dir->path());
    rm->start(0);
    // An answer of its own, applied there before: waited for then.
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(withStop77("A"), "03/05/2024 11:00:00")));
    QSignalSpy ended(rm.get(), &RouteManager::syncEnded);
    rm->syncWithTulvan();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 8000);
    QCOMPARE(stop77Name(*rm), QStringLiteral("Stop A"));

    AnswerThreadHold hold(*m_bo.connector);
    // Released late anyway, so that a wait for it would end.
    std::thread releaser = hold.releaseAfter(4000);
    QElapsedTimer clock;
    clock.start();
    if (destroy)
        rm.reset();
    else
        rm->stop();
    const qint64 ms = clock.elapsed();
    releaser.join();
    QVERIFY2(ms < 2000, qPrintable(QStringLiteral("returned after %1 ms").arg(ms)));
    QCOMPARE(storedDate(m_bo.dir->path()), QStringLiteral("03/05/2024 11:00:00"));
}

QTEST_MAIN(TestRouteManager)
#include "tst_route_manager.moc"