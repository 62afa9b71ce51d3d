// vek killed outright (SIGKILL) while it talks to the back office, then
// started again on the same files: a report of an executed action that was
// in flight is sent again and accepted once, none is lost; killed again and
// again during large synchronisations, the saves of its caches and its
// deliveries, every file it keeps stays whole and no date runs ahead of the
// data it stands for.
#include "../BackOfficeChecks.h"

using namespace scenario;
using testsupport::FakeBackOffice;

namespace {

const QString Token = QStringLiteral("abt-0001");

QString cardUid(int n)
{
    return QStringLiteral("04BD%1").arg(n, 10, 10, QLatin1Char('0'));
}

// Whether the life logged in `log` ended between the start and the end of a
// step of the manager with the given tag.
bool diedDuring(const QString& log, const QString& tag, const QString& start, const QString& end)
{
    const int started = log.lastIndexOf(tag + start);
    return started >= 0 && log.indexOf(tag + end, started) < 0;
}

int reportsFor(const FakeBackOffice& bo, const QString& uid)
{
    int count = 0;
    for (const FakeBackOffice::Report& report : bo.reports())
        count += report.body.value(QStringLiteral("smartCardUuid")).toString() == uid;
    return count;
}

} // namespace

class TestScenarioBackOfficeFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void killedWhileReportInFlight();
    void killLoop();

private:
    // Started (again) and online, with the action list read from its file
    // and the fare data holding the actions' product.
    bool startOnline();
    // A card with a waiting action tapped; true once its report reached the
    // back office (so it is stored).
    bool tapAndReport(const QString& uid);
    // The same, true once its executed action is stored (a report held
    // before may keep the new one from going out at once).
    bool tapAndStore(const QString& uid);
    bool filesSound();

    std::unique_ptr<Fixture> f;
    std::unique_ptr<FakeBackOffice> bo;
    bool started = false;
};

void TestScenarioBackOfficeFaults::init()
{
    f.reset(new Fixture);
    bo.reset(new FakeBackOffice);
    QVERIFY(f->setUp());
    QVERIFY(bo->start());
    QVERIFY(bo->configure(f->vek));
    QJsonArray actions;
    for (int n = 0; n < 20; ++n)
        actions.append(FakeBackOffice::action(1000 + n, cardUid(n), Token, 6));
    bo->setActions(actions);
    started = false;
}

void TestScenarioBackOfficeFaults::cleanup()
{
    f->dumpOnFailure();
    f.reset();
    bo.reset();
}

bool TestScenarioBackOfficeFaults::startOnline()
{
    const int from = started ? f->vek.log().size() : 0;
    const bool saved = QFileInfo::exists(QDir(bo->folderOf(f->vek)).filePath(QStringLiteral("action-list.json")));
    f->observer->clear();
    const bool up = started ? f->vek.restart() : f->startVek();
    started = true;
    // The list is read from its file a few seconds after the start, or
    // comes with the first synchronisation. So are the fares: a life killed
    // before it saved them leaves none, and until the next synchronisation
    // brings them a card's pass top-up finds no product and waits for a
    // later tap.
    return up && f->bringOnline()
           && f->vek.logged(QStringLiteral("[tulvan::ActionListManager] Cleaning up Action List"), Patience, from)
           && (saved || f->vek.logged(QStringLiteral("[tulvan::ActionListManager] New action list received"),
                                      Patience, from))
           && f->vek.logged(QStringLiteral("[tulvan::FareManager]  Fare Products               : 2"), Patience,
                            from);
}

bool TestScenarioBackOfficeFaults::tapAndReport(const QString& uid)
{
    const int writes = f->reader->count(FakeCardReader::Write);
    const int reports = reportsFor(*bo, uid);
    return f->tap(desfireCard(uid)) && f->reader->waitForRequests(FakeCardReader::Write, writes + 1, Patience)
           && QTest::qWaitFor([&] { return reportsFor(*bo, uid) > reports; }, Patience);
}

bool TestScenarioBackOfficeFaults::tapAndStore(const QString& uid)
{
    const int writes = f->reader->count(FakeCardReader::Write);
    const QString dir = bo->folderOf(f->vek);
    return f->tap(desfireCard(uid)) && f->reader->waitForRequests(FakeCardReader::Write, writes + 1, Patience)
           && QTest::qWaitFor([&] { return actionRows(dir).contains(uid + QStringLiteral("#6")); }, Patience);
}

bool TestScenarioBackOfficeFaults::filesSound()
{
    QString why;
    if (!backOfficeFilesSound(bo->folderOf(f->vek), &why)) {
        qWarning().noquote() << why;
        return false;
    }
    bool intact = false;
    countRows(f->vek.ticketsDb(), QStringLiteral("sqlite_master"), &intact);
    if (!intact)
        qWarning().noquote() << "integrity check failed:" << f->vek.ticketsDb();
    return intact;
}

void TestScenarioBackOfficeFaults::killedWhileReportInFlight()
{
    // The back office takes the report and holds its answer: vek dies with
    // the report in flight.
    bo->setReports(FakeBackOffice::Reports::Hold);
    QVERIFY(startOnline());
    const QString uid = cardUid(0);
    QVERIFY(tapAndReport(uid));
    f->vek.kill();
    QVERIFY(filesSound());
    const QString dir = bo->folderOf(f->vek);
    QCOMPARE(actionRows(dir).size(), 1);
    QVERIFY(actionRows(dir).first() != 200);

    // Started again, vek sends it again; accepted once, and nothing after.
    bo->setReports(FakeBackOffice::Reports::Accept);
    QVERIFY(startOnline());
    QTRY_COMPARE_WITH_TIMEOUT(bo->accepted().size(), 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(actionRows(dir).value(uid + QStringLiteral("#6")), 200, Patience);
    QTest::qWait(2000);
    QCOMPARE(reportsFor(*bo, uid), 2);
    QCOMPARE(bo->accepted().value(bo->reports().last().key), 1);
    QCOMPARE(actionRows(dir).size(), 1);
    QVERIFY(f->vek.stop());
    QVERIFY(filesSound());
}

void TestScenarioBackOfficeFaults::killLoop()
{
    // Large answers: about 10,000 route records, so that receiving, linking
    // and saving take a while.
    bo->setRouteData(FakeBackOffice::routeData(10000));
    // No answer to a report until the end, so that no report is ever
    // answered by the back office while vek may die before booking it.
    bo->setReports(FakeBackOffice::Reports::Hold);

    // Where each life ends: a log line vek writes (killed as soon as it is
    // seen), the executed action of a new card stored (killed that many ms
    // later, its report or an older one in flight), or a time after the
    // start.
    struct Moment {
        const char* line;
        int afterReportMs;
        int afterStartMs;
    };
    const Moment moments[] = {
        {"[tulvan::RouteManager] Syncing Route Data with Tulvan", -1, -1},
        {nullptr, 0, -1},
        {"[tulvan::RouteManager] Received Stops", -1, -1},
        {"[tulvan::RouteManager] Saving Route Data to file", -1, -1},
        {nullptr, 300, -1},
        {"[tulvan::RouteManager] Setting Last Sync Date to", -1, -1},
        {"[tulvan::FareManager] Saving Fare Data to file", -1, -1},
        {"[tulvan::ActionListManager] Saving Action List Data to file", -1, -1},
        {nullptr, -1, 2600},
        {nullptr, 100, -1},
    };
    QStringList tapped;
    int midSave = 0;
    int midSync = 0;
    QElapsedTimer clock;
    clock.start();
    int n = 0;
    for (const Moment& moment : moments) {
        const int from = started ? f->vek.log().size() : 0;
        if (moment.afterReportMs >= 0) {
            QVERIFY(startOnline());
            const QString uid = cardUid(++n);
            QVERIFY(tapAndStore(uid));
            tapped << uid;
            QTest::qWait(moment.afterReportMs);
        } else {
            QVERIFY(started ? f->vek.restart() : f->startVek());
            started = true;
            // A moment that does not come in time (a loaded machine can
            // leave a list unsynchronised in this life) still ends the life:
            // the checks after the kill are what this test is about.
            if (moment.line) {
                if (!f->vek.killWhenLogged(QLatin1String(moment.line), Patience, from))
                    qWarning("not seen in time, killed anyway: %s", moment.line);
            } else {
                QTest::qWait(moment.afterStartMs);
            }
        }
        f->vek.kill();
        QVERIFY2(filesSound(), moment.line ? moment.line : "report or time");
        const QString life = f->vek.log().mid(from);
        for (const char* tag : {"[tulvan::RouteManager] ", "[tulvan::FareManager] ", "[tulvan::ActionListManager] "}) {
            midSave += diedDuring(life, QLatin1String(tag), QStringLiteral("Saving "), QStringLiteral("Saving completed"));
        }
        for (const char* tag : {"[tulvan::RouteManager] ", "[tulvan::FareManager] "})
            midSync += diedDuring(life, QLatin1String(tag), QStringLiteral("Syncing "), QStringLiteral("Setting Last Sync"));
    }
    qInfo("%d kills in %lld ms; %d during a save, %d during a synchronisation", int(std::size(moments)),
          clock.elapsed(), midSave, midSync);

    // At last the back office answers: every report stored is delivered and
    // accepted once; each card's action has one row, delivered.
    bo->setReports(FakeBackOffice::Reports::Accept);
    QVERIFY(startOnline());
    const QString dir = bo->folderOf(f->vek);
    // A report left unanswered for long is booked as timed out and waits a
    // minute or two for its next turn.
    QTRY_COMPARE_WITH_TIMEOUT(bo->accepted().size(), tapped.size(), 4 * 60000);
    const auto allDelivered = [&] {
        const QMap<QString, int> rows = actionRows(dir);
        return rows.size() == tapped.size() && rows.values().count(200) == tapped.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(allDelivered(), Patience);
    QTest::qWait(2000);
    for (int count : bo->accepted())
        QCOMPARE(count, 1);
    for (const QString& uid : tapped)
        QVERIFY2(actionRows(dir).contains(uid + QStringLiteral("#6")), qPrintable(uid));
    // The data came through in the end, dated after it was saved.
    QTRY_VERIFY_WITH_TIMEOUT(storedGeneration(dir, QStringLiteral("routesLastSyncDate")) > 0, Patience);
    QVERIFY(f->vek.stop());
    QVERIFY(filesSound());
    const QJsonObject routes = readJsonFile(QDir(dir).filePath(QStringLiteral("routes.json"))).object();
    QCOMPARE(routes.value(QStringLiteral("AxisStops")).toArray().size(),
             FakeBackOffice::routeData(10000).value(QStringLiteral("AxisStops")).toArray().size());
}

QTEST_GUILESS_MAIN(TestScenarioBackOfficeFaults)
#include "tst_scenario_backoffice_faults.moc"
