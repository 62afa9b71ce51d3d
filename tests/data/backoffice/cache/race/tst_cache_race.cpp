/*
 * Stress-tests the route and fare caches by running lookups on a second thread while the test
 * thread pushes twenty full sync answers into both caches and relinks each cache twenty times
 * after every answer. Answers are either parsed directly on this thread or served by the scripted
 * back-office server and received over the network. The reader counts its rounds, lookups that saw
 * a partly built table, and records seen without their links. The test then stops it and expects
 * at least one round and no faults. Both caches are started before the reader so that its first
 * lookups already find the fixture data.
 */
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/connector/Connector.h"
#include "../../BackofficeTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace tulvan;
using backofficetest::readJson;
using backofficetest::syncAnswer;
using testsupport::ScriptedAnswer;

namespace {

// The lookups log a lot; nothing of it matters here.
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

QJsonObject routeData()
{
    // The same routes file is copied into the storage folder, so the first load and every sync
    // carry identical tables.
    return readJson(QStringLiteral(VEK_TEST_SOURCE_DIR "/routes.json"));
}

QJsonObject fareData()
{
    // Fare tables are built in code so that product 3 reaches axis fare 50 on axis 7 and passenger
    // type 2, and capping rule 1 covers stop group 20, which are the keys the reader looks up.
    auto named = [](int id, const char* code) { return QJsonObject{{"id", id}, {"code", code}}; };
    QJsonObject d;
    d["PassengerTypes"] = QJsonArray{QJsonObject{{"id", 2}, {"code", "PT_ADULT"}, {"active", true}, {"default", true}}};
    d["TicketMaterials"] = QJsonArray{named(1, "TM_PAPER_TICKET")};
    d["PaymentChannels"] = QJsonArray{named(1, "PC_DRIVER")};
    d["PaymentMethods"] = QJsonArray{named(1, "PM_CARRIER_CARD_MONEY")};
    d["BaseFares"] = QJsonArray{
            QJsonObject{{"id", 50}, {"isAxisFare", true}, {"axisId", 7}},
            QJsonObject{{"id", 51}, {"isZoneFare", true}, {"zoneFrom", 20}, {"zoneTo", 30}}};
    d["FareProducts"] = QJsonArray{
            QJsonObject{{"id", 3}, {"code", "EP"}, {"validityUnit", "minutes"}, {"validityDuration", 60}},
            QJsonObject{{"id", 4}, {"code", "PAPER"}, {"validityUnit", "DAYS"}, {"validityDuration", 1}}};
    // Wraps a single link record joining a product to one target under the given key.
    auto link = [](int id, int product, const char* key, int target) {
        return QJsonArray{QJsonObject{{"id", id}, {"fareProductId", product}, {key, target}}};
    };
    d["FareProductBaseFares"] = QJsonArray{QJsonObject{{"id", 1}, {"fareProductId", 3}, {"baseFareId", 50}},
                                           QJsonObject{{"id", 2}, {"fareProductId", 4}, {"baseFareId", 51}}};
    d["FareProductPassengerTypes"] = link(3, 3, "passengerTypeId", 2);
    d["FareProductPaymentMethods"] = link(4, 3, "paymentMethodId", 1);
    d["FareProductTicketMaterials"] = link(5, 4, "ticketMaterialId", 1);
    d["FareProductPaymentChannels"] = link(6, 4, "paymentChannelId", 1);
    d["CappingRules"] = QJsonArray{QJsonObject{{"id", 1}, {"productType", "E_PURSE"}, {"thresholdAmount", 100}}};
    d["CappingRuleStopGroups"] = QJsonArray{QJsonObject{{"id", 1}, {"ruleId", 1}, {"stopGroupId", 20}}};
    return d;
}

// Reads the caches the way a validation does, until told to stop.
class Reader : public QThread
{
public:
    Reader(const RouteManager& routes, const FareManager& fares)
        : m_routes(routes)
        , m_fares(fares)
    {
    }

    // Set by the test thread and read at the top of each round, so the reader ends after the round
    // in progress.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> broken{0};
    // Reads that saw records of a sync without their links.
    std::atomic<int> unlinked{0};

protected:
    void run() override
    {
        // Each round either counts a fault or leaves the counts as they were; a round never lowers
        // them.
        while (!stop.load()) {
            // Whole tables are swapped in at once: these never look half-built.
            if (!m_routes.findAxis(7) || m_routes.findAxisStopsInAxis(7).size() != 4
                || m_routes.findStopGroups({10, 20, 30}).size() != 3
                || m_fares.findCappingRules(20, QString()).size() > 1)
                ++broken;
            // Records and their links are published together.
            const Axis::Ptr linked = m_routes.findAxis(7);
            // In the fixture, axis 7 has four axis stops and an opposite axis, so a record lacking
            // either was published before its links.
            if (linked && (linked->axisStops().size() != 4 || !linked->oppositeAxis()))
                ++unlinked;
            const Stop2::Ptr grouped = m_routes.findStop(2);
            if (grouped && !grouped->stopGroup())
                ++unlinked;
            // A missing product means the fare links are not yet in place, because the fare data
            // itself never changes between syncs.
            if (!m_fares.findEpurseProduct(7, 20, 2))
                ++unlinked;
            // One strong reference: the group may go between two calls.
            const Stop2::Ptr stop = m_routes.findStop(2);
            const StopGroup2::Ptr group = stop ? stop->stopGroup() : StopGroup2::Ptr();
            if (group)
                (void)group->stops().size();
            const Axis::Ptr axis = m_routes.findAxis(7);
            if (axis) {
                for (const StopGroup2::Ptr& group : axis->stopGroups())
                    (void)group->toString();
                (void)axis->stops().size();
            }
            // The results are thrown away; these calls only walk linked records while syncs
            // replace them underneath.
            for (const AxisStop::Ptr& link : m_routes.findAxisStopsInAxis(7))
                (void)(link->stop() ? link->stop()->name() : QString());
            const FareProduct2::Ptr product = m_fares.findEpurseProduct(7, 20, 2);
            if (product)
                (void)product->price();
            (void)m_fares.findDefaultPassengerType();
            (void)m_fares.findFareProducts(QStringLiteral("TM_PAPER_TICKET"), QStringLiteral("PC_DRIVER"));
            // Product 4 is linked to zone fare 51, so this walks the base fare's stop-group link.
            for (const BaseFare::Ptr& fare : m_fares.findBaseFares(4))
                (void)(fare->stopGroupFrom() ? fare->stopGroupFrom()->id() : 0);
            ++rounds;
        }
    }

private:
    // Held as references, so both caches must outlive the thread; the test waits for the thread
    // before they leave scope.
    const RouteManager& m_routes;
    const FareManager& m_fares;
};

} // namespace

class TestCacheRace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readerDuringSyncsAndRelinks_data();
    void readerDuringSyncsAndRelinks();

private:
    backofficetest::BackOffice m_bo;
};

void TestCacheRace::initTestCase()
{
    QVERIFY(m_bo.start(this));
}

void TestCacheRace::readerDuringSyncsAndRelinks_data()
{
    QTest::addColumn<bool>("overNetwork");
    QTest::newRow("parsed in place") << false;
    // The answer's records are made on a pool thread, then handed to the
    // caches, which link them in place.
    QTest::newRow("over the network") << true;
}

void TestCacheRace::readerDuringSyncsAndRelinks()
{
    QFETCH(bool, overNetwork);
    // The previous handler is kept and restored only after the reader has stopped, so nothing is
    // logged during the loop.
    const QtMessageHandler logCapture = qInstallMessageHandler(dropMessages);
    QTemporaryDir dir;
    Connector connector;
    connector.setStoragePath(dir.path());
    connector.setUrl(m_bo.server->baseUrl());
    connector.setApiKey(QStringLiteral("k"));
    const QString syncPath = QStringLiteral("/web/api/sync_bo");

    QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/routes.json"), dir.filePath("routes.json")));
    backofficetest::writeJson(dir.filePath("fares.json"), fareData());

    RouteManager routes(connector, "DEV-1", dir.path());
    // The fare cache is given the route cache and started after it, so the route data is already
    // loaded when fares are linked.
    FareManager fareCache(connector, routes, "DEV-1", dir.path());
    routes.start(0);
    fareCache.start(0);

    Reader reader(routes, fareCache);
    reader.start();

    // Each iteration waits for the count to reach i + 1, so a sync has ended before the next one
    // is requested.
    QSignalSpy routeEnded(&routes, &RouteManager::syncEnded);
    QSignalSpy fareEnded(&fareCache, &FareManager::syncEnded);
    const int syncs = 20;
    for (int i = 0; i < syncs; ++i) {
        // Full answers: every record is replaced, saved and linked again.
        if (overNetwork) {
            m_bo.server->setAnswer(syncPath, ScriptedAnswer::json(syncAnswer(routeData())));
            connector.requestRouteData(QStringLiteral("DEV-1"));
            // Over the network the end arrives later, on the event loop, hence the wait of up to
            // thirty seconds. A direct parse emits the end before returning, so the other branch
            // compares at once.
            QTRY_COMPARE_WITH_TIMEOUT(routeEnded.count(), i + 1, 30000);
            m_bo.server->setAnswer(syncPath, ScriptedAnswer::json(syncAnswer(fareData())));
            connector.requestFareData(QStringLiteral("DEV-1"));
            QTRY_COMPARE_WITH_TIMEOUT(fareEnded.count(), i + 1, 30000);
        } else {
            connector.parseSyncBoResponse(syncAnswer(routeData()));
            QCOMPARE(routeEnded.count(), i + 1);
            connector.parseSyncBoResponse(syncAnswer(fareData()));
            QCOMPARE(fareEnded.count(), i + 1);
        }
        // Each relink publishes the links anew while the reader is still looking them up.
        for (int j = 0; j < 20; ++j) {
            routes.associate();
            fareCache.associate();
        }
    }
    reader.stop = true;
    // If the reader has not finished within ten seconds, the test fails here instead of hanging.
    QVERIFY(reader.wait(10000));
    qInstallMessageHandler(logCapture);
    qInfo("reader rounds during %d syncs: %d", syncs, reader.rounds.load());
    QVERIFY(reader.rounds.load() > 0);
    QCOMPARE(reader.broken.load(), 0);
    QCOMPARE(reader.unlinked.load(), 0);
    // After forty answers and hundreds of relinks, the tables still match the fixture.
    QCOMPARE(routes.findAxisStopsInAxis(7).size(), 4);
    QCOMPARE(fareCache.findEpurseProduct(7, 20, 2)->id(), 3);
}

// QTEST_MAIN supplies main and creates the application object that the signal spies and timeouts
// need.
QTEST_MAIN(TestCacheRace)
#include "tst_cache_race.moc"
