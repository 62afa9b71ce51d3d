/*
 * Checks how tulvan::Route and its Stop, StopGroup and RouteProgress types read route and progress
 * messages, and how a route answers lookups and reports itself. Most cases come from
 * route_messages.json through loadCase, while the three-zone route is read whole from its own file
 * and reused by several tests. Parse failures surface as std::runtime_error with fixed messages,
 * and an ended status yields an empty route. The summary tests set fare products, vehicle, carrier
 * and device on a parsed route and feed it a progress event before comparing toJson and toString.
 */
#include "data/obu/Route.h"

#include "../fixtures/ObuFixtures.h"

#include <QDateTime>
#include <QtTest>

#include <stdexcept>

using obufixtures::loadCase;
using obufixtures::loadObject;

namespace {

const QString kRoutes = QStringLiteral("route_messages.json");

tulvan::Route threeZoneRoute()
{
    // Each call parses the file anew and returns its own Route, so a test that changes it affects
    // no other.
    return tulvan::Route(loadObject(QStringLiteral("route_three_zones.json")));
}

QList<int> idsOf(const std::vector<tulvan::Stop>& stops)
{
    QList<int> ids;
    for (const tulvan::Stop& stop : stops)
        ids << stop.getId();
    return ids;
}

QList<int> idsOf(const std::set<tulvan::Stop>& stops)
{
    // A std::set yields stops in its own sort order, not in the order they were added, and the ids
    // follow that order.
    return idsOf(std::vector<tulvan::Stop>(stops.begin(), stops.end()));
}

} // namespace

class TestRoute : public QObject
{
    Q_OBJECT
private slots:
    void parseErrors_data();
    void parseErrors();
    void endedRoutes_data();
    void endedRoutes();
    void startedRouteFields();
    void departureOnLocalClock();
    void departureThatDoesNotMatch();
    void duplicateStopGroupsMerged();
    void duplicateStopOrdinalsKeepFirst();
    void initialCurrentStop_data();
    void initialCurrentStop();
    void publicIds_data();
    void publicIds();
    void nextStop_data();
    void nextStop();
    void stopLookups();
    void summaries_data();
    void summaries();
    void progressParsing_data();
    void progressParsing();
    void progressAtStop();
    void stopAndGroupTexts();
};

void TestRoute::parseErrors_data()
{
    QTest::addColumn<QString>("fixtureCase");
    QTest::addColumn<QString>("error");
    // The status is matched case-sensitively and must be a string; any other value, or none, gets
    // the same message. A started route needs at least one stop group, and each group a non-empty
    // stops list.
    QTest::newRow("Start") << "status with capital letter" << "Unknown route mStatus";
    QTest::newRow("missing status") << "status missing" << "Unknown route mStatus";
    QTest::newRow("numeric status") << "status not a string" << "Unknown route mStatus";
    QTest::newRow("no data") << "start without data" << "No StopGroup received";
    QTest::newRow("no stop groups") << "start without stop groups" << "No StopGroup received";
    QTest::newRow("empty stop groups") << "start with empty stop groups" << "No StopGroup received";
    QTest::newRow("group without stops") << "group without stops key" << "No Stop received";
    QTest::newRow("group with empty stops") << "group with empty stops" << "No Stop received";
}

void TestRoute::parseErrors()
{
    QFETCH(QString, fixtureCase);
    QFETCH(QString, error);
    const QJsonObject message = loadCase(kRoutes, fixtureCase);
    // Only std::runtime_error is caught: any other exception escapes and fails the test, and a
    // constructor that returns normally reaches QFAIL.
    try {
        tulvan::Route route(message);
        QFAIL("no exception thrown");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestRoute::endedRoutes_data()
{
    QTest::addColumn<QString>("fixtureCase");
    QTest::newRow("empty object") << "empty";
    QTest::newRow("end with data") << "end ignores the rest";
}

void TestRoute::endedRoutes()
{
    QFETCH(QString, fixtureCase);
    // An ended status ignores the rest of the message, and lookups on the empty route return
    // default objects with id 0.
    const tulvan::Route route(loadCase(kRoutes, fixtureCase));
    QCOMPARE(route.getStatus(), int(tulvan::Route::Ended));
    QCOMPARE(route.getAxisId(), 0);
    QVERIFY(route.getStops().empty());
    QCOMPARE(route.getCurrentStopGroup().getId(), 0);
    QCOMPARE(route.getCurrentStop().getId(), 0);
}

void TestRoute::startedRouteFields()
{
    const tulvan::Route route = threeZoneRoute();
    QCOMPARE(route.getStatus(), int(tulvan::Route::Started));
    QCOMPARE(route.getAxisId(), 7);
    QCOMPARE(route.getPublicId(), 712);
    QCOMPARE(route.getAxisName(), QStringLiteral("Harbour - Old Town"));
    QVERIFY(!route.useAxisProducts());
    QCOMPARE(route.getRouteExecution().tripsExecutionId, 5551);
    QCOMPARE(route.getRouteExecution().tripsRouteId, 66);
    // Stops come zone by zone in ordinal order; fare products stay empty until setFareProducts is
    // called.
    QCOMPARE(idsOf(route.getStops()), (QList<int>{101, 102, 103, 201, 202, 203, 401, 402, 403}));
    QVERIFY(route.getFareProducts().empty());
}

void TestRoute::departureOnLocalClock()
{
    // "2024-05-01T10:00:00Z" is read as 10:00 on the device's clock, whatever
    // the trailing Z says: the same wall-clock time in every zone.
    const int departure = threeZoneRoute().getRouteExecution().departure;
    // fromSecsSinceEpoch gives local time, so the wall-clock reading matches only if the parse
    // used the device's zone. Adding the local offset cancels the zone, so the last check holds
    // wherever the test runs.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(departure);
    QCOMPARE(local.date(), QDate(2024, 5, 1));
    QCOMPARE(local.time(), QTime(10, 0, 0));
    QCOMPARE(qint64(departure) + local.offsetFromUtc(), Q_INT64_C(1714557600));
}

void TestRoute::departureThatDoesNotMatch()
{
    const tulvan::Route route(loadCase(kRoutes, QStringLiteral("departure not matching")));
    // A departure text the parser cannot match leaves departure at 0 instead of failing the route.
    QCOMPARE(route.getRouteExecution().departure, 0);
}

void TestRoute::duplicateStopGroupsMerged()
{
    const tulvan::Route route(loadCase(kRoutes, QStringLiteral("duplicate stop groups")));
    // Two elements share group id 30 and become one zone whose ordinals collect both values, 3 and
    // 7.
    const tulvan::StopGroup centre = route.getStopGroupFromStop(303);
    QCOMPARE(centre.getId(), 30);
    QCOMPARE(centre.getName(), QStringLiteral("Centre"));
    QCOMPARE(centre.getPublicId(), 3);
    QCOMPARE(centre.getOrdinals(), (std::vector<int>{3, 7}));
    // "Museum bis" shares ordinal 2 with "Museum" and stays out of the zone.
    QCOMPARE(idsOf(centre.getStops()), (QList<int>{301, 302, 303}));
    // Stop 304 is on the route but in no zone, so its zone lookup returns the default group with
    // id 0 while getStop still finds it.
    QCOMPARE(route.getStopGroupFromStop(304).getId(), 0);
    // The stop list keeps every element's stops, in ordinal order per element.
    QCOMPARE(idsOf(route.getStops()), (QList<int>{301, 302, 311, 304, 303}));
    QCOMPARE(route.getStop(304).getName(), QStringLiteral("Museum bis"));
    // The summary counts the merged zone once, giving 2 zones, while all 5 stops count.
    QVERIFY(route.toString().contains(QStringLiteral("\n # of Zones  : 2\n")));
    QVERIFY(route.toString().contains(QStringLiteral("\n # of Stops  : 5\n")));
}

void TestRoute::duplicateStopOrdinalsKeepFirst()
{
    const tulvan::Route route(loadCase(kRoutes, QStringLiteral("duplicate stop ordinals")));
    // Stop 12 is dropped everywhere: from the stop list, from its zone and from containsStopId.
    QCOMPARE(idsOf(route.getStops()), (QList<int>{11, 13}));
    QCOMPARE(idsOf(route.getStopGroupFromStop(11).getStops()), (QList<int>{11, 13}));
    QVERIFY(!route.containsStopId(12));
}

void TestRoute::initialCurrentStop_data()
{
    QTest::addColumn<QString>("fixtureCase");
    QTest::addColumn<int>("stopId");
    QTest::addColumn<int>("zoneId");
    // A new route's current stop is the lowest-ordinal stop of the zone with the lowest ordinal;
    // on a tie the earlier element wins, and the zone's place in the message does not matter.
    QTest::newRow("lowest zone ordinal, lowest stop ordinal")
        << "current stop from lowest ordinal" << 21 << 2;
    QTest::newRow("tie keeps the earlier element") << "current stop tie keeps earlier" << 91 << 9;
    QTest::newRow("zone with ordinal 1 listed second") << "first zone by ordinal" << 21 << 2;
}

void TestRoute::initialCurrentStop()
{
    QFETCH(QString, fixtureCase);
    QFETCH(int, stopId);
    QFETCH(int, zoneId);
    const tulvan::Route route(loadCase(kRoutes, fixtureCase));
    QCOMPARE(route.getCurrentStop().getId(), stopId);
    QCOMPARE(route.getCurrentStopGroup().getId(), zoneId);
    // toJson reports the same current stop, so the JSON summary follows the initial choice too.
    QCOMPARE(route.toJson().value(QStringLiteral("stopId")).toInt(), stopId);
}

void TestRoute::publicIds_data()
{
    QTest::addColumn<QString>("fixtureCase");
    QTest::addColumn<int>("routePublicId");
    QTest::addColumn<int>("stopPublicId");
    // Public ids are read only from text holding a number; a JSON number, or non-numeric text,
    // reads as 0.
    QTest::newRow("numbers read as 0") << "public route id as number" << 0 << 0;
    QTest::newRow("texts") << "public route id as text" << 12 << 44;
    QTest::newRow("texts that are not numbers") << "public route id not numeric" << 0 << 0;
}

void TestRoute::publicIds()
{
    QFETCH(QString, fixtureCase);
    QFETCH(int, routePublicId);
    QFETCH(int, stopPublicId);
    const tulvan::Route route(loadCase(kRoutes, fixtureCase));
    QCOMPARE(route.getPublicId(), routePublicId);
    QCOMPARE(route.getStop(11).getPublicId(), stopPublicId);
}

void TestRoute::nextStop_data()
{
    QTest::addColumn<QString>("fixtureCase"); // empty: the three-zone route
    QTest::addColumn<int>("stopId");
    QTest::addColumn<int>("nextStopId");
    // The next stop is the one at the following ordinal, crossing zones when needed; the last stop
    // gives -1, and an unknown id gives the first stop, 101.
    QTest::newRow("inside a zone") << "" << 101 << 102;
    QTest::newRow("across zones") << "" << 103 << 201;
    QTest::newRow("last stop") << "" << 403 << -1;
    QTest::newRow("unknown stop gives ordinal 1") << "" << 999 << 101;
    // This case puts its stops at the top of the ordinal range, so stepping to the next ordinal is
    // checked there.
    QTest::newRow("next to the highest ordinal") << "stops at the highest ordinals" << 21 << 22;
    // No ordinal follows the highest one.
    QTest::newRow("at the highest ordinal") << "stops at the highest ordinals" << 22 << -1;
}

void TestRoute::nextStop()
{
    QFETCH(QString, fixtureCase);
    QFETCH(int, stopId);
    QFETCH(int, nextStopId);
    const tulvan::Route route =
        fixtureCase.isEmpty() ? threeZoneRoute() : tulvan::Route(loadCase(kRoutes, fixtureCase));
    QCOMPARE(route.getNextStopId(stopId), nextStopId);
}

void TestRoute::stopLookups()
{
    const tulvan::Route route = threeZoneRoute();
    QCOMPARE(route.getStop(202).getName(), QStringLiteral("Library"));
    QCOMPARE(route.getStop(202).getOrdinal(), 5);
    QCOMPARE(route.getStop(202).getPublicId(), 2002);
    // Unknown ids give default objects: a stop with id 0 and no name, a group with id 0 and no
    // stops.
    QCOMPARE(route.getStop(999).getId(), 0);
    QVERIFY(route.getStop(999).getName().isEmpty());
    QVERIFY(route.containsStopId(403));
    QVERIFY(!route.containsStopId(999));
    QCOMPARE(route.getStopGroupFromStop(202).getName(), QStringLiteral("Zone B"));
    QCOMPARE(route.getStopGroupFromStop(999).getId(), 0);
    QVERIFY(route.getStopGroupFromStop(999).getStops().empty());
}

void TestRoute::summaries_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("text");

    // The departure depends on the device's zone, so the expected value comes from a parsed route
    // rather than being written out.
    const int departure = threeZoneRoute().getRouteExecution().departure;
    // After the progress event at stop 202, zone and stop fields follow the current stop: Zone B
    // and Library. The 17 comes from the fare products summaries sets.
    QTest::newRow("active route in zone B")
        << true
        << QJsonObject{{"axisId", 7},           {"zoneId", 20},
                       {"stopId", 202},         {"axisName", "Harbour - Old Town"},
                       {"zoneName", "Zone B"},  {"stopName", "Library"},
                       {"executionId", 5551},   {"departure", departure}}
        << QStringLiteral("=== ROUTE ===================================\n"
                          " Axis ID     : 7\n"
                          " Public ID   : 712\n"
                          " Axis Name   : Harbour - Old Town\n"
                          " # of FPs    : 17\n"
                          " # of Zones  : 3\n"
                          " # of Stops  : 9\n"
                          " Carrier ID  : 3\n"
                          " Vehicle ID  : BUS-17\n"
                          " Device  ID  : 4411\n"
                          " Use Axis FP : NO\n"
                          "=============================================");
    // A default Route holds no data: every number reads 0 and every text is empty, in JSON and in
    // the summary.
    QTest::newRow("ended route")
        << false
        << QJsonObject{{"axisId", 0},    {"zoneId", 0},      {"stopId", 0},      {"axisName", ""},
                       {"zoneName", ""}, {"stopName", ""},   {"executionId", 0}, {"departure", 0}}
        << QStringLiteral("=== ROUTE ===================================\n"
                          " Axis ID     : 0\n"
                          " Public ID   : 0\n"
                          " Axis Name   : \n"
                          " # of FPs    : 0\n"
                          " # of Zones  : 0\n"
                          " # of Stops  : 0\n"
                          " Carrier ID  : 0\n"
                          " Vehicle ID  : \n"
                          " Device  ID  : 0\n"
                          " Use Axis FP : NO\n"
                          "=============================================");
}

void TestRoute::summaries()
{
    QFETCH(bool, active);
    QFETCH(QJsonObject, json);
    QFETCH(QString, text);

    tulvan::Route route;
    if (active) {
        // The setters and progress event apply only to the active row; if acceptRouteProgress
        // refuses the event, the test stops there, since the expected zone and stop depend on it.
        route = threeZoneRoute();
        route.setFareProducts(
            tulvan::FareProducts(loadObject(QStringLiteral("fares_three_zones.json"))));
        route.setVehicleId(QStringLiteral("BUS-17"));
        route.setCarrierId(3);
        route.setDeviceId(4411);
        QVERIFY(route.acceptRouteProgress(tulvan::RouteProgress(7, 202)));
    }
    QCOMPARE(route.toJson(), json);
    QCOMPARE(route.toString(), text);
}

void TestRoute::progressParsing_data()
{
    QTest::addColumn<QString>("fixtureCase");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("axisId");
    QTest::addColumn<int>("stopId");
    // Event names map to types 0, 1 and 2; a name in other case or a non-string event falls back
    // to Approaching, and an empty message gives zero progress, axis and stop.
    QTest::newRow("approaching") << "approaching" << 0 << "Approaching" << 40.0 << 7 << 101;
    QTest::newRow("arrived") << "arrived" << 1 << "Arrived" << 100.0 << 7 << 102;
    QTest::newRow("leaving") << "leaving" << 2 << "Leaving" << 0.0 << 7 << 103;
    QTest::newRow("event names are case-sensitive")
        << "upper case event" << 0 << "Approaching" << 0.0 << 7 << 102;
    QTest::newRow("event not a string") << "event not a string" << 0 << "Approaching" << 0.0 << 7
                                        << 102;
    QTest::newRow("empty") << "empty" << 0 << "Approaching" << 0.0 << 0 << 0;
}

void TestRoute::progressParsing()
{
    QFETCH(QString, fixtureCase);
    QFETCH(int, eventType);
    QFETCH(QString, eventName);
    QFETCH(double, progress);
    QFETCH(int, axisId);
    QFETCH(int, stopId);
    const tulvan::RouteProgress event(loadCase(QStringLiteral("progress_messages.json"), fixtureCase));
    QCOMPARE(event.getEventType(), eventType);
    QCOMPARE(event.getEventTypeStr(), eventName);
    QCOMPARE(event.getProgress(), progress);
    QCOMPARE(event.getAxisId(), axisId);
    QCOMPARE(event.getStopId(), stopId);
}

void TestRoute::progressAtStop()
{
    // The two-argument constructor sets only axis and stop, leaving the event Approaching with
    // progress 0; summaries feeds such an event to acceptRouteProgress.
    const tulvan::RouteProgress event(7, 202);
    QCOMPARE(event.getEventType(), int(tulvan::RouteProgress::Approaching));
    QCOMPARE(event.getProgress(), 0.0);
    QCOMPARE(event.getAxisId(), 7);
    QCOMPARE(event.getStopId(), 202);
}

void TestRoute::stopAndGroupTexts()
{
    const tulvan::Route route = threeZoneRoute();
    // Stops and groups print as "(id) name (pubId=public id)"; the odd stop below gives its public
    // id as the text "6", which reads as 6.
    QCOMPARE(route.getStop(101).toString(), QStringLiteral("(101) Harbour (pubId=1001)"));
    QCOMPARE(route.getStopGroupFromStop(101).toString(), QStringLiteral("(10) Zone A (pubId=1)"));
    // A name that looks like a placeholder is shown as it is.
    const tulvan::Stop odd(QJsonObject{{"id", 5}, {"name", "50%1 off"}, {"publicStopId", "6"}});
    QCOMPARE(odd.toString(), QStringLiteral("(5) 50%1 off (pubId=6)"));
}

QTEST_GUILESS_MAIN(TestRoute)
#include "tst_route.moc"
