// Which fare products are valid where the bus is, on a route with three zones
// in this order: A (id 10, stops 101-103, ordinals 1-3), B (id 20, stops
// 201-203, ordinals 4-6) and D (id 40, stops 401-403, ordinals 7-9).
#include "data/obu/Route.h"

#include "../fixtures/ObuFixtures.h"

#include <QtTest>

using obufixtures::loadCase;
using obufixtures::loadObject;

namespace {

enum Zone { ZoneA = 101, ZoneB = 201, ZoneD = 401 }; // first stop of each zone

// Builds the three-zone route with the axis flag set, then attaches the fares. The nested objects
// are copied out, edited and written back level by level, because QJsonObject::value and toObject
// return copies; inserting into `axis` alone would leave `message` unchanged.
tulvan::Route routeWithFares(bool useAxisProducts)
{
    QJsonObject message = loadObject(QStringLiteral("route_three_zones.json"));
    QJsonObject data = message.value(QStringLiteral("data")).toObject();
    QJsonObject axis = data.value(QStringLiteral("axis")).toObject();
    axis.insert(QStringLiteral("useAxisProducts"), useAxisProducts);
    data.insert(QStringLiteral("axis"), axis);
    message.insert(QStringLiteral("data"), data);
    tulvan::Route route(message);
    // Fares attached after construction start out with nothing valid; nothingValidBeforeFirstEvent
    // shows that only an accepted event makes any of them valid.
    route.setFareProducts(tulvan::FareProducts(loadObject(QStringLiteral("fares_three_zones.json"))));
    return route;
}

// The default axis 7 is the route's own axis, the one firstRouteProgress expects for the
// three-zone fixture; rejectedEvents passes 8 to get an event for another axis.
tulvan::RouteProgress progressAt(const char* type, int stopId, int axisId = 7)
{
    return tulvan::RouteProgress(QJsonObject{
        {"event", QLatin1String(type)}, {"routeId", axisId}, {"stopId", stopId}});
}

// QMap::keys() comes back in ascending key order, so every expected list compared against it must
// be written in ascending order too.
QList<int> validIds(const tulvan::Route& route)
{
    return route.validFareProducts().keys();
}

} // namespace

class TestFareValidity : public QObject
{
    Q_OBJECT
private slots:
    void activeProducts_data();
    void activeProducts();
    void productsSharingAnId_data();
    void productsSharingAnId();
    void nothingValidBeforeFirstEvent();
    void leavingKeepsTheZone();
    void rejectedEvents_data();
    void rejectedEvents();
    void validityCheckIsLogged();
    void currentStopOutsideEveryZone();
    void copiesMoveAlone();
    void passengerTypeNames();
    void firstRouteProgress_data();
    void firstRouteProgress();
};

// Reading the rows: direction matters, so 4 (D->A) is never valid, while 3 (A->B) is valid in A
// and B but not in D. An off-route start (7) acts like "anywhere" and is valid in A and B. The
// city zone 11 and the fare without a zone are never valid. 13 belongs to another axis but has no
// from/to, so it is valid everywhere while axis products are off.
void TestFareValidity::activeProducts_data()
{
    QTest::addColumn<bool>("useAxisProducts");
    QTest::addColumn<int>("stopId");
    QTest::addColumn<QList<int>>("active");

    // Products: 1 A->D, 2 B->D, 3 A->B, 4 D->A, 5 anywhere->B, 6 B->anywhere,
    // 7 off-route->B, 8 B->B, 9 no from/to key, 10 city zone [B] (A->D),
    // 11 city zone with no zone, 12 axis 7 fare D->D, 13 axis 8 fare without
    // from/to, 14 twice (D->D, then A->A), 15 twice (A->D both).
    QTest::newRow("zone A") << false << int(ZoneA) << QList<int>{1, 3, 5, 7, 9, 13, 14, 15};
    QTest::newRow("zone B") << false << int(ZoneB)
                            << QList<int>{1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 15};
    QTest::newRow("zone D") << false << int(ZoneD) << QList<int>{1, 2, 6, 9, 12, 13, 14, 15};
    // Stop 403 is the last stop of D, the last zone. It gives the same set as D's first stop, so
    // the end of the route is still inside D.
    QTest::newRow("zone D, last stop") << false << 403 << QList<int>{1, 2, 6, 9, 12, 13, 14, 15};
    // Only the route's own axis fares, wherever the bus is.
    QTest::newRow("axis products, zone A") << true << int(ZoneA) << QList<int>{12};
    QTest::newRow("axis products, zone B") << true << int(ZoneB) << QList<int>{12};
    QTest::newRow("axis products, zone D") << true << int(ZoneD) << QList<int>{12};
}

// Checks the active flag on the stored products as well as the map. Every stored entry that is not
// in the expected set must report getActive() false, so both views agree.
void TestFareValidity::activeProducts()
{
    QFETCH(bool, useAxisProducts);
    QFETCH(int, stopId);
    QFETCH(QList<int>, active);

    tulvan::Route route = routeWithFares(useAxisProducts);
    QVERIFY(route.acceptRouteProgress(progressAt("arrived", stopId)));
    QCOMPARE(validIds(route), active);
    for (const auto& entry : route.getFareProducts()) {
        if (!active.contains(entry.first))
            QVERIFY2(!entry.second.getActive(), qPrintable(entry.second.toString()));
    }
}

// Ids 14 and 15 each have two products. The valid map holds whichever product the rule accepted.
// When neither entry of 14 is valid (zone B), findFareProduct returns the first entry, "Fourteen
// in D" with 90 min. When both entries of 15 are valid, both lookups return the last one. An
// unknown id gives a default product: empty name, 0 min, inactive.
void TestFareValidity::productsSharingAnId_data()
{
    QTest::addColumn<int>("stopId");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("validName"); // empty: not valid here
    QTest::addColumn<QString>("foundName");
    QTest::addColumn<int>("foundValidity");

    // The lookup answers with the product the validity rule accepted.
    QTest::newRow("second of two active in A") << int(ZoneA) << 14 << "Fourteen in A"
                                               << "Fourteen in A" << 30;
    QTest::newRow("first of two active in D") << int(ZoneD) << 14 << "Fourteen in D"
                                              << "Fourteen in D" << 90;
    QTest::newRow("none active: the first") << int(ZoneB) << 14 << "" << "Fourteen in D" << 90;
    QTest::newRow("both active: the last") << int(ZoneB) << 15 << "Fifteen second"
                                           << "Fifteen second" << 0;
    QTest::newRow("unknown id: default product") << int(ZoneB) << 77 << "" << "" << 0;
}

void TestFareValidity::productsSharingAnId()
{
    QFETCH(int, stopId);
    QFETCH(int, id);
    QFETCH(QString, validName);
    QFETCH(QString, foundName);
    QFETCH(int, foundValidity);

    tulvan::Route route = routeWithFares(false);
    QVERIFY(route.acceptRouteProgress(progressAt("arrived", stopId)));
    const QMap<int, tulvan::FareProduct> valid = route.validFareProducts();
    QCOMPARE(valid.contains(id), !validName.isEmpty());
    if (!validName.isEmpty())
        QCOMPARE(valid.value(id).getName(), validName);
    const tulvan::FareProduct found = route.findFareProduct(id);
    QCOMPARE(found.getName(), foundName);
    QCOMPARE(found.getValidityPeriodMin(), foundValidity);
    // The product that findFareProduct returns carries its own active flag, and that flag matches
    // whether its id is valid at this stop.
    QCOMPARE(found.getActive(), !validName.isEmpty());
}

// The fixture holds 17 products: ids 1-15, with 14 and 15 listed twice. An "approaching" event
// triggers validation just as "arrived" does. Loading the fares again clears validity until the
// next event.
void TestFareValidity::nothingValidBeforeFirstEvent()
{
    tulvan::Route route = routeWithFares(false);
    QCOMPARE(route.getFareProducts().size(), std::size_t(17));
    QVERIFY(route.validFareProducts().isEmpty());
    QVERIFY(route.acceptRouteProgress(progressAt("approaching", ZoneB)));
    QVERIFY(!route.validFareProducts().isEmpty());
    // New fares arrive inactive until the next event.
    route.setFareProducts(tulvan::FareProducts(loadObject(QStringLiteral("fares_three_zones.json"))));
    QVERIFY(route.validFareProducts().isEmpty());
}

// A "leaving" event that names stop 201 leaves the current stop at 103 and the zone at 10 (A), so
// the valid set stays A's. "arrived" and "approaching" move the current stop. The last step moves
// back from B to A and is accepted.
void TestFareValidity::leavingKeepsTheZone()
{
    const QList<int> inA{1, 3, 5, 7, 9, 13, 14, 15};
    const QList<int> inB{1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 15};
    tulvan::Route route = routeWithFares(false);
    QVERIFY(route.acceptRouteProgress(progressAt("arrived", 103)));
    QCOMPARE(validIds(route), inA);

    QVERIFY(route.acceptRouteProgress(progressAt("leaving", ZoneB)));
    QCOMPARE(route.getCurrentStop().getId(), 103);
    QCOMPARE(route.getCurrentStopGroup().getId(), 10);
    QCOMPARE(validIds(route), inA);

    QVERIFY(route.acceptRouteProgress(progressAt("arrived", ZoneB)));
    QCOMPARE(route.getCurrentStop().getId(), int(ZoneB));
    QCOMPARE(validIds(route), inB);

    QVERIFY(route.acceptRouteProgress(progressAt("approaching", ZoneA)));
    QCOMPARE(route.getCurrentStop().getId(), int(ZoneA));
    QCOMPARE(validIds(route), inA);
}

void TestFareValidity::rejectedEvents_data()
{
    QTest::addColumn<int>("axisId");
    QTest::addColumn<int>("stopId");
    QTest::addColumn<QString>("warning");
    QTest::newRow("other axis")
        << 8 << int(ZoneD)
        << "[tulvan.route] RouteProgress.routeId(8) does not refer to current routeId(7)";
    QTest::newRow("stop of no zone")
        << 7 << 999 << "[tulvan.route] RouteProgress.stopId(999) is not part of current Route";
    QTest::newRow("stop 0") << 7 << 0 << "[tulvan.route] RouteProgress.stopId(0) is not part of current Route";
}

// Each rejected call logs its warning once, so the message is expected once for
// canAcceptRouteProgress and once for acceptRouteProgress. QTest fails the test if an expected
// message never comes. A rejected event must not change the current stop or the valid set.
void TestFareValidity::rejectedEvents()
{
    QFETCH(int, axisId);
    QFETCH(int, stopId);
    QFETCH(QString, warning);

    tulvan::Route route = routeWithFares(false);
    QVERIFY(route.acceptRouteProgress(progressAt("arrived", ZoneB)));
    const QList<int> before = validIds(route);

    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(!route.canAcceptRouteProgress(progressAt("arrived", stopId, axisId)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(!route.acceptRouteProgress(progressAt("arrived", stopId, axisId)));
    QCOMPARE(route.getCurrentStop().getId(), int(ZoneB));
    QCOMPARE(validIds(route), before);
}

// At zone B the check is logged as a start line, then a debug line for each product it enables or
// disables, then a done line. Product 1 is enabled and 4 is disabled. A product without a type
// prints an empty "type=".
void TestFareValidity::validityCheckIsLogged()
{
    tulvan::Route route = routeWithFares(false);
    QTest::ignoreMessage(QtInfoMsg, "[tulvan.route] Start checking FareProduct validity...");
    QTest::ignoreMessage(QtDebugMsg, "[tulvan.fareProduct] Enabling FareProduct 'A to D' "
                                     "(id=1, fromSG=10, toSG=40, type=SpecialOffer)");
    QTest::ignoreMessage(QtDebugMsg, "[tulvan.fareProduct] Disabling FareProduct 'D to A' "
                                     "(id=4, fromSG=40, toSG=10, type=)");
    QTest::ignoreMessage(QtInfoMsg, "[tulvan.route] Done checking FareProduct validity!");
    QVERIFY(route.acceptRouteProgress(progressAt("arrived", ZoneB)));
}

// This fixture is a different route: axis 5, and stop 11 lies in zone 1.
void TestFareValidity::currentStopOutsideEveryZone()
{
    // The route starts at a stop that a merge of its zone dropped, so the
    // current zone is an empty default zone until the bus arrives somewhere.
    tulvan::Route route(loadCase(QStringLiteral("route_messages.json"),
                                 QStringLiteral("current stop dropped by a merge")));
    route.setFareProducts(tulvan::FareProducts(loadObject(QStringLiteral("fares_three_zones.json"))));
    QCOMPARE(route.getCurrentStopGroup().getId(), 0);
    QVERIFY(route.getCurrentStopGroup().getStops().empty());

    // "leaving" does not set a current stop here either, so the stop id and the zoneId written to
    // JSON both stay 0.
    QVERIFY(route.acceptRouteProgress(progressAt("leaving", 11, 5)));
    QCOMPARE(route.getCurrentStop().getId(), 0);
    QCOMPARE(route.toJson().value(QStringLiteral("zoneId")).toInt(), 0);
    // No zone, no place on the route: not even the open product is valid.
    QVERIFY(route.validFareProducts().isEmpty());

    QVERIFY(route.acceptRouteProgress(progressAt("arrived", 11, 5)));
    QCOMPARE(route.getCurrentStopGroup().getId(), 1);
    QVERIFY(route.validFareProducts().contains(9));
}

// A copy keeps its own current stop and validity. Moving the copy to D leaves the original in A,
// so product 3 (A->B) stays valid in the original only.
void TestFareValidity::copiesMoveAlone()
{
    tulvan::Route original = routeWithFares(false);
    QVERIFY(original.acceptRouteProgress(progressAt("arrived", ZoneA)));
    tulvan::Route copy = original;
    QVERIFY(copy.acceptRouteProgress(progressAt("arrived", ZoneD)));
    QCOMPARE(original.getCurrentStop().getId(), int(ZoneA));
    QVERIFY(original.validFareProducts().contains(3));
    QVERIFY(!copy.validFareProducts().contains(3));
}

// Loading a second fare message merges its passenger types with the ones already held: type 5 is
// added and 1-3 are kept. Its fare products replace the old ones, leaving 1. An unknown type id
// gives an empty name.
void TestFareValidity::passengerTypeNames()
{
    tulvan::Route route = routeWithFares(false);
    const QMap<int, QString> first{{1, "Adult"}, {2, "Student"}, {3, "Senior"}};
    QCOMPARE(route.getPassengerTypes(), first);

    route.setFareProducts(tulvan::FareProducts(
        loadCase(QStringLiteral("fare_messages.json"), QStringLiteral("other passenger types"))));
    const QMap<int, QString> merged{{1, "Adult"}, {2, "Student"}, {3, "Senior"}, {5, "Soldier"}};
    QCOMPARE(route.getPassengerTypes(), merged);
    QCOMPARE(route.getPassengerTypeName(2), QStringLiteral("Student"));
    QCOMPARE(route.getPassengerTypeName(5), QStringLiteral("Soldier"));
    QVERIFY(route.getPassengerTypeName(77).isEmpty());
    QCOMPARE(route.getFareProducts().size(), std::size_t(1));
}

// The first progress is an "approaching" event at the first stop of the zone with the lowest
// ordinal. That zone need not be listed first, and inside a merged zone the first stop is picked
// by ordinal too. An ended route gives axis 0 and stop 0.
void TestFareValidity::firstRouteProgress_data()
{
    QTest::addColumn<QString>("fixtureCase"); // empty: the three-zone route
    QTest::addColumn<int>("axisId");
    QTest::addColumn<int>("stopId");
    QTest::newRow("three zones") << "" << 7 << 101;
    QTest::newRow("zone with ordinal 1 listed second") << "first zone by ordinal" << 5 << 21;
    QTest::newRow("merged zone holds the lowest ordinal") << "first zone of a merged zone" << 5 << 23;
    QTest::newRow("ended route") << "empty" << 0 << 0;
}

void TestFareValidity::firstRouteProgress()
{
    QFETCH(QString, fixtureCase);
    QFETCH(int, axisId);
    QFETCH(int, stopId);
    const tulvan::Route route = fixtureCase.isEmpty()
        ? routeWithFares(false)
        : tulvan::Route(loadCase(QStringLiteral("route_messages.json"), fixtureCase));
    const tulvan::RouteProgress progress = route.getFirstRouteProgress();
    QCOMPARE(progress.getEventType(), int(tulvan::RouteProgress::Approaching));
    QCOMPARE(progress.getAxisId(), axisId);
    QCOMPARE(progress.getStopId(), stopId);
}

QTEST_GUILESS_MAIN(TestFareValidity)
#include "tst_farevalidity.moc"
