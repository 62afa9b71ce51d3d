/*
 * Checks the fare cache against fixed fare tables written as fares.json beside the route fixture
 * routes.json, and against a sync server whose answers the tests script. init() builds a fresh
 * RouteManager and a FareManager over it for each test function and data row. start() writes the
 * fare tables and calls start(0), which these tests show loads the file without sending any
 * request. The tests check links, fallbacks and sort order through the lookup methods, drive syncs
 * through the answer set for SyncPath, and read log lines and signals. The last tests check that a
 * route change relinks fare objects to the route cache's new stop groups.
 */
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/connector/Connector.h"
#include "../../BackofficeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvan;
using namespace backofficetest;
using testsupport::ScriptedAnswer;

namespace {

// Prefix of every fare-cache log line. Expected lines are built as the level letter, a space, this
// tag, then the message.
const QString Tag = QStringLiteral("[tulvan::FareManager] ");
const QString SyncPath = QStringLiteral("/web/api/sync_bo");

// Each row gets its own code as its name in both languages.
QJsonObject named(int id, const QString& code)
{
    return QJsonObject{{"id", id}, {"code", code},
                       {"multiLanguageFieldsMap", QJsonObject{{"name", QJsonObject{{"en", code}, {"el", code}}}}}};
}

// Category and age bounds default to 0. In the fixture only the child (6 to 12) and toddler (0 to
// 5) types get category 1 and a range, and the age lookups test those.
QJsonObject passengerType(int id, const QString& code, bool active, bool isDefault, int category = 0,
                          int from = 0, int to = 0)
{
    QJsonObject o = named(id, code);
    o.insert("active", active);
    o.insert("default", isDefault);
    o.insert("category", category);
    o.insert("ageFrom", from);
    o.insert("ageTo", to);
    return o;
}

QJsonObject product(int id, const QString& code, const QString& unit, int duration)
{
    QJsonObject o = named(id, code);
    o.insert("validityUnit", unit);
    o.insert("validityDuration", duration);
    return o;
}

// The active key is written only when passed. Rule 7 has none, yet it shows up in the capping
// results, so a missing flag counts as active there.
QJsonObject capping(int id, const QString& productType, int threshold, QJsonValue active = QJsonValue::Undefined)
{
    QJsonObject o{{"id", id}, {"type", "DAILY"}, {"productType", productType}, {"thresholdAmount", threshold}};
    if (!active.isUndefined())
        o.insert("active", active);
    return o;
}

// Fare tables over the route fixture (axes 7, 8, 9; groups 10 A, 20 B, 30 C;
// axis 7 runs through B, C, A).
QJsonObject fareData()
{
    QJsonObject d;
    // Types 2 and 4 are both active defaults, and the lower id wins. Type 6 is the inactive adult
    // used as the last fallback. Type 8 has an age range but is inactive.
    d["PassengerTypes"] = QJsonArray{passengerType(2, "PT_STUDENT", true, true),
                                     passengerType(4, "PT_OTHER", true, true),
                                     passengerType(5, "PT_CHILD", true, false, 1, 6, 12),
                                     passengerType(6, "PT_ADULT", false, false),
                                     passengerType(8, "PT_TODDLER", false, false, 1, 0, 5)};
    d["TicketMaterials"] = QJsonArray{named(1, "TM_PAPER_TICKET"), named(2, "TM_CARD")};
    d["PaymentChannels"] = QJsonArray{named(1, "PC_DRIVER"), named(2, "PC_WEB")};
    d["PaymentMethods"] = QJsonArray{named(1, "PM_CARRIER_CARD_MONEY"), named(2, "PM_CASH")};
    // 53 runs the reverse way of 51. In 54, only the 'to' group 77 is missing from the routes. Its
    // zoneFrom of 0 draws no warning.
    d["BaseFares"] = QJsonArray{
            QJsonObject{{"id", 50}, {"code", "BF_AXIS7"}, {"isAxisFare", true}, {"axisId", 7}, {"fareAmount", 1.0}},
            QJsonObject{{"id", 51}, {"code", "BF_ZONE_BC"}, {"isZoneFare", true}, {"zoneFrom", 20}, {"zoneTo", 30}},
            QJsonObject{{"id", 52}, {"code", "BF_CITY_B"}, {"isCityZoneFare", true}, {"cityZoneFareStopGroups", QJsonArray{20, 99}}},
            QJsonObject{{"id", 53}, {"code", "BF_ZONE_CB"}, {"isZoneFare", true}, {"zoneFrom", 30}, {"zoneTo", 20}},
            QJsonObject{{"id", 54}, {"code", "BF_MISSING"}, {"isZoneFare", true}, {"zoneFrom", 0}, {"zoneTo", 77}}};
    // Validity units differ in case and kind. Product 15 lasts 30 hours, which loses to 60 minutes
    // whenever the shortest product is picked.
    d["FareProducts"] = QJsonArray{product(3, "EP60A", "minutes", 60), product(7, "EP90", "MINUTES", 90),
                                   product(9, "EP60B", "minutes", 60), product(11, "PAPER_BC", "DAYS", 1),
                                   product(12, "PAPER_AXIS", "DAYS", 1), product(13, "PAPER_CB", "DAYS", 1),
                                   product(14, "CARD_BC", "DAYS", 1), product(15, "EP_HOURS", "hours", 30)};
    // Link ids start at 1001 and run on across the five link tables in the order they are built:
    // base fares 1001 to 1008, payment methods 1009 to 1013, passenger types 1014 to 1018,
    // materials 1019 to 1022, channels 1023 to 1026. The deletion test picks ids from these
    // ranges.
    int linkId = 1000;
    auto links = [&linkId](const char* key, const QList<QPair<int, int>>& pairs) {
        QJsonArray a;
        for (const auto& p : pairs)
            a.append(QJsonObject{{"id", ++linkId}, {"fareProductId", p.first}, {key, p.second}});
        return a;
    };
    d["FareProductBaseFares"] = links("baseFareId", {{3, 52}, {7, 50}, {9, 50}, {11, 51}, {12, 50}, {13, 53}, {14, 51}, {15, 50}});
    d["FareProductPaymentMethods"] = links("paymentMethodId", {{3, 1}, {7, 1}, {9, 1}, {15, 1}, {11, 2}});
    // Product 11 links to passenger type 99, which does not exist. The link still counts in its
    // table but is left off the product.
    d["FareProductPassengerTypes"] = links("passengerTypeId", {{3, 2}, {7, 2}, {9, 2}, {15, 2}, {11, 99}});
    // Only the paper products 11 to 13 and the card product 14 get a material and a channel, and
    // the sale lookups filter on both.
    d["FareProductTicketMaterials"] = links("ticketMaterialId", {{11, 1}, {12, 1}, {13, 1}, {14, 2}});
    d["FareProductPaymentChannels"] = links("paymentChannelId", {{11, 1}, {12, 1}, {13, 1}, {14, 1}});
    d["CappingRules"] = QJsonArray{capping(1, "E_PURSE", 300, true), capping(2, "STORED_JOURNEYS", 100, true),
                                   capping(3, "E_PURSE", 200, true), capping(4, "E_PURSE", 50, false),
                                   capping(5, "E_PURSE", 10, true), capping(6, "*", 400, true),
                                   capping(7, "E_PURSE", 100)};
    // Rule stop-group link ids are 500 plus the rule id. Rule 5 alone is in group 30 (link 505),
    // and every other rule is in group 10.
    QJsonArray ruleLinks;
    for (int rule : {1, 2, 3, 4, 6, 7})
        ruleLinks.append(QJsonObject{{"id", 500 + rule}, {"ruleId", rule}, {"stopGroupId", 10}});
    ruleLinks.append(QJsonObject{{"id", 505}, {"ruleId", 5}, {"stopGroupId", 30}});
    d["CappingRuleStopGroups"] = ruleLinks;
    return d;
}

// The order here is fixed, and the tests compare the whole list against it.
QList<int> counts(const FareManager& fm)
{
    const auto t = fm.snapshot();
    return {t->baseFares.size(), t->cappingRules.size(), t->ticketMaterials.size(),
            t->passengerTypes.size(), t->paymentMethods.size(), t->paymentChannels.size(),
            t->fareProducts.size(), t->cappingRuleStopGroups.size(), t->fareProductBaseFares.size(),
            t->fareProductPassengerTypes.size(), t->fareProductTicketMaterials.size(),
            t->fareProductPaymentMethods.size(), t->fareProductPaymentChannels.size()};
}

// Works for any container of pointers to rows that have an id().
template <typename List>
QList<int> ids(const List& list)
{
    QList<int> out;
    for (const auto& r : list)
        out << r->id();
    return out;
}

} // namespace

// One object runs all slots. m_bo is started once, while both caches are rebuilt around each test,
// so lookups and log checks see only that test's data.
class TestFareManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadLinksAndWarns();
    void passengerTypes_data();
    void passengerTypes();
    void defaultFallsBackToAdult();
    void fareProductsByCodeAndSale();
    void paperProductsOfAxis();
    void epurseProduct_data();
    void epurseProduct();
    void cappingRules_data();
    void cappingRules();
    void filtersOfSeveralValuesMatchEach_data();
    void filtersOfSeveralValuesMatchEach();
    void fullSyncTwiceThenDeletions();
    void routeChangeRelinksFares();
    void stopRefusesLaterSyncs();
    void routeAnswerRelinksFaresBeforeItsEnd_data();
    void routeAnswerRelinksFaresBeforeItsEnd();

private:
    // With no argument, the standard fixture is written.
    void start(const QJsonObject& fares = fareData());

    BackOffice m_bo;
    RouteManager* m_routes = nullptr;
    FareManager* m_fares = nullptr;
};

void TestFareManager::initTestCase()
{
    QVERIFY(m_bo.start(this));
}

void TestFareManager::init()
{
    m_bo.begin();
    // The route fixture goes into the fresh directory before the route cache starts, so the fare
    // links can find its axes and stop groups.
    QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/routes.json"), m_bo.dir->filePath("routes.json")));
    m_routes = new RouteManager(*m_bo.connector, "DEV-1", m_bo.dir->path());
    m_routes->start(0);
    // The fare cache holds the route cache by reference. It is therefore built after it, and
    // cleanup deletes it first.
    m_fares = new FareManager(*m_bo.connector, *m_routes, "DEV-1", m_bo.dir->path());
    // Drops the startup lines so logHas sees only what the test body logs.
    clearLog();
}

void TestFareManager::cleanup()
{
    delete m_fares;
    delete m_routes;
    m_bo.end();
}

void TestFareManager::start(const QJsonObject& fares)
{
    writeJson(m_bo.dir->filePath("fares.json"), fares);
    m_fares->start(0);
}

void TestFareManager::loadLinksAndWarns()
{
    start();
    // Counts follow the order in counts(). The passenger-type links count 5, because the dangling
    // link to 99 is kept in its table.
    QCOMPARE(counts(*m_fares), (QList<int>{5, 7, 2, 5, 2, 2, 8, 7, 8, 5, 4, 5, 4}));
    QCOMPARE(m_bo.server->requestCount(), 0);
    // The trailing space is part of the logged message.
    QVERIFY(logHas("W " + Tag + "WARN: Could not find 'to' stopGroup 77 referenced by baseFare : BF_MISSING "));
    // BF_MISSING's zoneFrom of 0 must not produce a 'from' warning.
    for (const QString& line : logLines())
        QVERIFY2(!line.contains("'from' stopGroup"), qPrintable(line));
    QVERIFY(logHas("I " + Tag + " Fare Products               : 8"));

    const BaseFare::Ptr zone = m_fares->findBaseFare(51);
    QCOMPARE(zone->stopGroupFrom(), m_routes->findStopGroup(20));
    QCOMPARE(zone->stopGroupTo(), m_routes->findStopGroup(30));
    // Group 99 is not in the route fixture, so only 20 is linked.
    QCOMPARE(ids(m_fares->findBaseFare(52)->cityZoneFareStopGroups()), QList<int>{20});
    QVERIFY(!m_fares->findBaseFare(54)->stopGroupTo());

    const FareProduct2::Ptr paper = m_fares->findFareProduct(11);
    QCOMPARE(ids(paper->baseFares()), QList<int>{51});
    QCOMPARE(ids(paper->paymentMethods()), QList<int>{2});
    QVERIFY(paper->passengerTypes().isEmpty()); // link to a missing type skipped
    QVERIFY(paper->isPaperTicket());
    // Looks up the base fares of a fare product id. An unknown product gives an empty list.
    QCOMPARE(ids(m_fares->findBaseFares(11)), QList<int>{51});
    QVERIFY(m_fares->findBaseFares(99).isEmpty());
    QCOMPARE(m_fares->findCappingRuleStopGroupIds(5), QList<int>{30});
    QCOMPARE(ids(m_fares->snapshot()->cappingRules.value(1)->stopGroups()), QList<int>{10});
}

void TestFareManager::passengerTypes_data()
{
    QTest::addColumn<QString>("query");
    // 0 means the lookup returned null.
    QTest::addColumn<int>("expected"); // 0: none
    QTest::newRow("default: lowest active default id") << "default" << 2;
    QTest::newRow("code exact") << "code:PT_ADULT" << 6;
    QTest::newRow("code case differs") << "code:pt_adult" << 0;
    QTest::newRow("code unknown") << "code:PT_NONE" << 0;
    QTest::newRow("age 6") << "age:6" << 5;
    QTest::newRow("age 12") << "age:12" << 5;
    QTest::newRow("age 9") << "age:9" << 5;
    // 13 is past the child range 6 to 12, whose bounds are inclusive as the age 6 and 12 rows
    // show. The lookup then falls back to the default type 2.
    QTest::newRow("age 13 falls to default") << "age:13" << 2;
    QTest::newRow("inactive age range skipped") << "age:3" << 2;
    QTest::newRow("by id") << "id:4" << 4;
    QTest::newRow("by missing id") << "id:3" << 0;
}

void TestFareManager::passengerTypes()
{
    QFETCH(QString, query);
    QFETCH(int, expected);
    start();
    // The query is split into kind and argument, for example "age:9" becomes "age" and "9".
    const QString kind = query.section(':', 0, 0);
    const QString arg = query.section(':', 1);
    PassengerType::Ptr found;
    if (kind == "default")
        found = m_fares->findDefaultPassengerType();
    else if (kind == "code")
        found = m_fares->findPassengerType(arg);
    else if (kind == "age")
        found = m_fares->findAgeBasedPassengerType(arg.toInt());
    else
        found = m_fares->findPassengerType(arg.toInt());
    QCOMPARE(found ? found->id() : 0, expected);
}

void TestFareManager::defaultFallsBackToAdult()
{
    // No type is an active default here. The default and the age lookup both fall back to
    // PT_ADULT, even though it is inactive.
    QJsonObject fares = fareData();
    fares["PassengerTypes"] = QJsonArray{passengerType(2, "PT_STUDENT", false, true),
                                         passengerType(6, "PT_ADULT", false, false)};
    start(fares);
    QCOMPARE(m_fares->findDefaultPassengerType()->id(), 6);
    QCOMPARE(m_fares->findAgeBasedPassengerType(30)->id(), 6);

    fares["PassengerTypes"] = QJsonArray{passengerType(2, "PT_STUDENT", false, true)};
    writeJson(m_bo.dir->filePath("fares.json"), fares);
    // Rereads the file without starting again. With no adult left there is no fallback.
    m_fares->loadFromFile();
    QVERIFY(!m_fares->findDefaultPassengerType());
}

void TestFareManager::fareProductsByCodeAndSale()
{
    start();
    QCOMPARE(m_fares->findFareProduct(QStringLiteral("EP90"))->id(), 7);
    QVERIFY(!m_fares->findFareProduct(QStringLiteral("ep90")));
    // Material and channel codes must both match, case included.
    QCOMPARE(ids(m_fares->findFareProducts(QStringLiteral("TM_PAPER_TICKET"), QStringLiteral("PC_DRIVER"))),
             (QList<int>{11, 12, 13}));
    QCOMPARE(ids(m_fares->findFareProducts(QStringLiteral("TM_CARD"), QStringLiteral("PC_DRIVER"))),
             QList<int>{14});
    QVERIFY(m_fares->findFareProducts(QStringLiteral("TM_PAPER_TICKET"), QStringLiteral("PC_WEB")).isEmpty());
}

void TestFareManager::paperProductsOfAxis()
{
    start();
    // Axis 7 passes groups 20, 30, 10 in that order. The search tries each group with itself and
    // with each later group, giving 6 pairs. Product 11 matches by the zone fare 20 to 30 and
    // product 12 by the axis fare. Product 13 runs 30 to 20, against the axis, and 14 is a card
    // product.
    QCOMPARE(ids(m_fares->findFareProducts(7)), (QList<int>{11, 12}));
    QStringList pairs;
    for (const QString& line : logLines()) {
        const QString prefix = "I " + Tag + "Searching Fare Products for : ";
        if (line.startsWith(prefix)) {
            const QString text = line.mid(prefix.size());
            // Turns a line like "[20] ... to [30] ..." into "20-30".
            pairs << text.section(']', 0, 0).mid(1) + "-" + text.section(" to [", 1).section(']', 0, 0);
        }
    }
    QCOMPARE(pairs, (QStringList{"20-20", "20-30", "20-10", "30-30", "30-10", "10-10"}));
    QVERIFY(logHas("I " + Tag + "Fare Product list : 2 product(s)"));
    QVERIFY(logHas("I " + Tag + "  - [11] PAPER_BC"));

    QVERIFY(m_fares->findFareProducts(1).isEmpty());
    QVERIFY(logHas("C " + Tag + "ERROR: Could not find axis : 1"));
}

void TestFareManager::epurseProduct_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("zone");
    QTest::addColumn<int>("passengerType");
    QTest::addColumn<int>("expected");
    // Product 3 (city fare of group 20) and product 9 (axis fare) both last 60 minutes. Product 7
    // lasts 90 minutes and product 15 lasts 30 hours, so the tie goes to the lower id, 3.
    QTest::newRow("shortest, then lowest id") << 7 << 20 << 2 << 3;
    // Group 30 is not a city-fare group, so only the axis products 7, 9 and 15 count, and 9 is
    // shortest.
    QTest::newRow("axis fares only outside the city zone") << 7 << 30 << 2 << 9;
    // Axis 9 has no axis fare in this data, and the city fare of group 20 is not offered on it.
    QTest::newRow("axis-products-only axis skips city fares") << 9 << 20 << 2 << 0;
    QTest::newRow("passenger type not listed") << 7 << 20 << 5 << 0;
    QTest::newRow("unknown axis") << 1 << 20 << 2 << 0;
}

void TestFareManager::epurseProduct()
{
    QFETCH(int, axis);
    QFETCH(int, zone);
    QFETCH(int, passengerType);
    QFETCH(int, expected);
    start();
    const FareProduct2::Ptr found = m_fares->findEpurseProduct(axis, zone, passengerType);
    QCOMPARE(found ? found->id() : 0, expected);
    // The misspelled key is matched exactly as it is logged.
    QVERIFY(logHas(QStringLiteral("I %1Searching for E-Purse products : axixId=%2, zoneId=%3").arg(Tag).arg(axis).arg(zone)));
    if (axis == 1)
        QVERIFY(logHas("C " + Tag + "ERROR: Could not find E-Purse product. AxisId to found in database : 1"));
    else if (axis == 7 && zone == 20 && passengerType == 2)
        QVERIFY(logHas("I " + Tag + "Found : 3 product(s)"));
}

void TestFareManager::cappingRules_data()
{
    QTest::addColumn<int>("zone");
    QTest::addColumn<QString>("productType");
    QTest::addColumn<QList<int>>("expected");
    // Thresholds order the results: 100 (rules 2 and 7, by id), 200 (3), 300 (1), 400 (6). Rule 4
    // is inactive and rule 5 is linked to group 30.
    QTest::newRow("empty type: all, by threshold then id") << 10 << "" << QList<int>{2, 7, 3, 1, 6};
    QTest::newRow("star: all") << 10 << "*" << QList<int>{2, 7, 3, 1, 6};
    // A named type drops both the "*" rule 6 and the STORED_JOURNEYS rule 2.
    QTest::newRow("e-purse only") << 10 << "E_PURSE" << QList<int>{7, 3, 1};
    QTest::newRow("stored journeys") << 10 << "STORED_JOURNEYS" << QList<int>{2};
    QTest::newRow("other zone") << 30 << "E_PURSE" << QList<int>{5};
    QTest::newRow("no rule in zone") << 20 << "" << QList<int>{};
}

void TestFareManager::cappingRules()
{
    QFETCH(int, zone);
    QFETCH(QString, productType);
    QFETCH(QList<int>, expected);
    start();
    QCOMPARE(ids(m_fares->findCappingRules(zone, productType)), expected);
}

// A product valid on several axes and a rule of several stop groups, their
// links listed so that the linked values come in no order: each value
// matches.
void TestFareManager::filtersOfSeveralValuesMatchEach_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("zone");
    QTest::addColumn<int>("expected");
    // Product 21 lasts 45 minutes. On axes 8 and 9 it is the only match, and on axis 7 it beats
    // product 9's 60 minutes.
    QTest::newRow("first linked axis") << 9 << 30 << 21;
    QTest::newRow("middle axis") << 7 << 30 << 21;
    QTest::newRow("last linked axis") << 8 << 30 << 21;
    // Rows expecting 8 query the capping rules instead. Rule 8 is the only ZONES rule in every
    // group.
    QTest::newRow("first linked group") << 7 << 30 << 8;
    QTest::newRow("middle group") << 7 << 20 << 8;
    QTest::newRow("last linked group") << 7 << 10 << 8;
}

void TestFareManager::filtersOfSeveralValuesMatchEach()
{
    QFETCH(int, axis);
    QFETCH(int, zone);
    QFETCH(int, expected);
    QJsonObject d = fareData();
    auto append = [&d](const char* key, const QJsonArray& more) {
        QJsonArray list = d[key].toArray();
        for (const QJsonValue& v : more)
            list.append(v);
        d[key] = list;
    };
    append("BaseFares", {QJsonObject{{"id", 60}, {"code", "BF_AXIS8"}, {"isAxisFare", true}, {"axisId", 8}},
                         QJsonObject{{"id", 61}, {"code", "BF_AXIS9"}, {"isAxisFare", true}, {"axisId", 9}}});
    append("FareProducts", {product(21, "EP45", "minutes", 45)});
    // Each link goes ahead of the earlier ones of its product or rule.
    append("FareProductBaseFares", {QJsonObject{{"id", 2001}, {"fareProductId", 21}, {"baseFareId", 60}},
                                    QJsonObject{{"id", 2002}, {"fareProductId", 21}, {"baseFareId", 50}},
                                    QJsonObject{{"id", 2003}, {"fareProductId", 21}, {"baseFareId", 61}}});
    append("FareProductPaymentMethods", {QJsonObject{{"id", 2004}, {"fareProductId", 21}, {"paymentMethodId", 1}}});
    append("FareProductPassengerTypes", {QJsonObject{{"id", 2005}, {"fareProductId", 21}, {"passengerTypeId", 2}}});
    append("CappingRules", {capping(8, "ZONES", 20, true)});
    append("CappingRuleStopGroups", {QJsonObject{{"id", 601}, {"ruleId", 8}, {"stopGroupId", 10}},
                                     QJsonObject{{"id", 602}, {"ruleId", 8}, {"stopGroupId", 20}},
                                     QJsonObject{{"id", 603}, {"ruleId", 8}, {"stopGroupId", 30}}});
    start(d);
    // The stored lists come out in reverse of the link order, 60, 50, 61 and 10, 20, 30.
    QCOMPARE(ids(m_fares->findFareProduct(21)->baseFares()), (QList<int>{61, 50, 60}));
    QCOMPARE(ids(m_fares->snapshot()->cappingRules.value(8)->stopGroups()), (QList<int>{30, 20, 10}));

    if (expected == 8) {
        QCOMPARE(ids(m_fares->findCappingRules(zone, "ZONES")), QList<int>{8});
    } else {
        const FareProduct2::Ptr found = m_fares->findEpurseProduct(axis, zone, 2);
        QCOMPARE(found ? found->id() : 0, expected);
    }
}

void TestFareManager::fullSyncTwiceThenDeletions()
{
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(fareData())));
    QStringList order;
    connect(m_fares, &FareManager::dataChanged, this, [&] { order << "dataChanged"; });
    connect(m_fares, &FareManager::syncEnded, this, [&] { order << "syncEnded"; });
    // No fares.json has been written, so start(1) finds empty tables and runs a full sync.
    m_fares->start(1);
    QVERIFY(logHas("W " + Tag + "WARNING: Some data are empty. Performing full sync."));
    QTRY_COMPARE(order, (QStringList{"dataChanged", "syncEnded"}));
    const QJsonObject request = m_bo.server->requests().at(0).jsonObject();
    // A full sync sends a null last-sync date and all 13 fare table numbers.
    QVERIFY(request.value("lastSyncDate").isNull());
    QCOMPARE(request.value("syncTables").toArray(),
             (QJsonArray{7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 41, 42}));
    const QList<int> full{5, 7, 2, 5, 2, 2, 8, 7, 8, 5, 4, 5, 4};
    QCOMPARE(counts(*m_fares), full);
    QSettings sync(m_bo.dir->filePath(".sync"), QSettings::IniFormat);
    // The sync date is stored in the .sync settings file under the fare key.
    QCOMPARE(sync.value("faresLastSyncDate").toString(), QStringLiteral("02/04/2024 10:00:00"));
    QVERIFY(QFile::exists(m_bo.dir->filePath("fares.json")));
    QCOMPARE(m_fares->findEpurseProduct(7, 20, 2)->id(), 3);
    QCOMPARE(m_fares->findEpurseProduct(7, 30, 2)->id(), 9);
    QCOMPARE(ids(m_fares->findCappingRules(30, QStringLiteral("E_PURSE"))), QList<int>{5});

    // The same answer again leaves the counts unchanged, so rows are replaced by id rather than
    // added.
    m_fares->syncWithTulvan();
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(counts(*m_fares), full);

    // Every deletion name, the singular ones included; near-misses ignored.
    const QStringList names{"BASE_FARES", "CAPPING_RULES", "TICKET_MATERIAL", "PASSENGER_TYPE",
                            "PAYMENT_METHODS", "PAYMENT_CHANNELS", "FARE_PRODUCTS",
                            "CAPPING_RULE_STOP_GROUPS", "FARE_PRODUCT_BASE_FARE",
                            "FARE_PRODUCT_PASSENGER_TYPE", "FARE_PRODUCT_TICKET_MATERIAL",
                            "FARE_PRODUCT_PAYMENT_METHOD", "FARE_PRODUCT_PAYMENT_CHANNEL"};
    // Each id names one existing row of the table at the same index, for example base fare 54,
    // passenger type 8 (PT_TODDLER), product 15 (EP_HOURS), rule link 505 and link 1008 (product
    // 15 to base fare 50).
    const QList<int> deletedIds{54, 4, 2, 8, 2, 2, 15, 505, 1008, 1016, 1020, 1011, 1024};
    QJsonArray deleted;
    for (int i = 0; i < names.size(); ++i)
        deleted.append(QJsonObject{{"tableName", names.at(i)}, {"tableId", deletedIds.at(i)}});
    // Near-miss names delete nothing from the fare tables. The plural PASSENGER_TYPES leaves type
    // 2 in place, and AXIS has no fare table.
    deleted.append(QJsonObject{{"tableName", "PASSENGER_TYPES"}, {"tableId", 2}});
    deleted.append(QJsonObject{{"tableName", "AXIS"}, {"tableId", 7}});
    // An empty FareProducts array in the answer removes no products.
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(QJsonObject{
            {"DeletedEntities", deleted}, {"FareProducts", QJsonArray()}}, "03/04/2024 10:00:00")));
    m_fares->syncWithTulvan();
    QTRY_COMPARE(order.size(), 6);
    QList<int> less;
    for (int n : full)
        less << n - 1;
    // Each table loses exactly the one row named for it.
    QCOMPARE(counts(*m_fares), less);
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(logHas(QStringLiteral("W %1WARN: Deleted entity from '%2' with id : %3").arg(Tag, names.at(i)).arg(deletedIds.at(i))),
                 qPrintable(names.at(i)));
    QVERIFY(m_fares->findPassengerType(2));
    // The validation's lookups follow the deletions (axis 7 went with the
    // route data, so no e-purse product is found there any more).
    QVERIFY(!m_fares->findEpurseProduct(7, 30, 2));
    // Link 505 is gone, so rule 5 no longer belongs to group 30.
    QCOMPARE(ids(m_fares->findCappingRules(30, QStringLiteral("E_PURSE"))), QList<int>());
    QVERIFY(!m_fares->findFareProduct(QStringLiteral("EP_HOURS")));
    QVERIFY(!m_fares->findPassengerType(QStringLiteral("PT_TODDLER")));
    QCOMPARE(m_fares->findPassengerType(QStringLiteral("PT_CHILD"))->id(), 5);
    // Deleted links stay deleted after a reload of the written file.
    FareManager reloaded(*m_bo.connector, *m_routes, "DEV-1", m_bo.dir->path());
    reloaded.loadFromFile();
    QCOMPARE(counts(reloaded), less);
}

void TestFareManager::routeChangeRelinksFares()
{
    start();
    // A second start must not connect the route signal twice.
    m_fares->start(0); // second start: connects nothing twice
    QJsonObject group{{"id", 20}, {"userIdentifier", "B2"}};
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(QJsonObject{
            {"Axis", QJsonArray()}, {"StopGroups", QJsonArray{group}}})));
    QSignalSpy fareChanged(m_fares, &FareManager::dataChanged);
    QSignalSpy routeChanged(m_routes, &RouteManager::dataChanged);
    m_routes->syncWithTulvan();
    QTRY_COMPARE(routeChanged.count(), 1);
    // Relinking to the new stop groups does not emit the fare cache's own dataChanged.
    QCOMPARE(fareChanged.count(), 0);
    const BaseFare::Ptr zone = m_fares->findBaseFare(51);
    QCOMPARE(zone->stopGroupFrom()->userIdentifier(), QStringLiteral("B2"));
    // The base fare now points at the route cache's new group object itself.
    QCOMPARE(zone->stopGroupFrom(), m_routes->findStopGroup(20));
}

void TestFareManager::stopRefusesLaterSyncs()
{
    start();
    m_fares->stop();
    m_fares->syncWithTulvan();
    QVERIFY(logHas("W " + Tag + "WARNING: Syncing refused, the cache was stopped."));
    // Gives any queued request time to reach the server before the count is checked.
    QTest::qWait(100);
    QCOMPARE(m_bo.server->requestCount(), 0);
    // A stopped cache still serves the data it holds.
    QCOMPARE(m_fares->findFareProduct(7)->id(), 7);
}

void TestFareManager::routeAnswerRelinksFaresBeforeItsEnd_data()
{
    QTest::addColumn<QString>("fares"); // what becomes of the fare cache before the route answer
    QTest::newRow("running") << "running";
    QTest::newRow("stopped") << "stopped";
    QTest::newRow("destroyed") << "destroyed";
}

// A route answer over the network relinks the fares on the answer thread
// right after the route data is swapped in: the fares follow it before the
// route cache's dataChanged (seen here ahead of the fare cache's own slot).
// A stopped or destroyed fare cache is left alone.
void TestFareManager::routeAnswerRelinksFaresBeforeItsEnd()
{
    QFETCH(QString, fares);
    QStringList seen;
    // Connected before start, so it observes the fare cache at the moment the route cache emits.
    // It reads through m_fares, which the destroyed row sets to null, so the lambda never touches
    // a deleted cache.
    connect(m_routes, &RouteManager::dataChanged, this, [&] {
        const BaseFare::Ptr zone = m_fares ? m_fares->findBaseFare(51) : BaseFare::Ptr();
        seen << (zone ? zone->stopGroupFrom()->userIdentifier() : QStringLiteral("-"));
        if (zone && fares == "running")
            QCOMPARE(zone->stopGroupFrom(), m_routes->findStopGroup(20));
    });
    start();
    // The fixture's identifier for group 20 differs from the one the answer brings.
    const QString before = m_fares->findBaseFare(51)->stopGroupFrom()->userIdentifier();
    QVERIFY(before != "B2");
    if (fares == "stopped") {
        m_fares->stop();
    } else if (fares == "destroyed") {
        delete m_fares;
        m_fares = nullptr;
    }
    m_bo.server->setAnswer(SyncPath, ScriptedAnswer::json(syncAnswer(QJsonObject{
            {"Axis", QJsonArray()}, {"StopGroups", QJsonArray{QJsonObject{{"id", 20}, {"userIdentifier", "B2"}}}}})));
    m_routes->syncWithTulvan();
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(m_routes->findStopGroup(20)->userIdentifier(), QStringLiteral("B2"));
    // A running cache already shows B2, a stopped one still shows the old identifier, and a
    // destroyed one gives "-".
    QCOMPARE(seen.first(), fares == "running" ? QStringLiteral("B2") : fares == "stopped" ? before : "-");
    if (m_fares)
        QCOMPARE(m_fares->findBaseFare(51)->stopGroupFrom()->userIdentifier(), seen.first());
}

// The test runner's main runs every private slot, with the _data rows, in declaration order.
QTEST_MAIN(TestFareManager)
#include "tst_fare_manager.moc"
