// The Ultralight C v2 validator on card documents, against the OBU's route
// and the back office's fare files loaded by a real database-service client,
// with the scripted database service answering the blacklist.
#include "media/cards/ultralight_v2/UltralightV2Card.h"
#include "validation/ValidatorTestHarness.h"
#include "validation/VornLUCValidator_v2.h"

using namespace validatortest;
using VornLUCv2::Card;

namespace {

// Expected log lines are built as a letter and a space, then this tag, then the message.
const QString Tag = QStringLiteral("[validator::VornLUCv2] ");
const QString Uid = QStringLiteral("04LUC2AA");

// The usage record of a ride on line 7 (or another axis) at the given time.
QVariantMap lastRide(int productId, int type, const char* tap, const char* initial, int routeId = 7)
{
    // Tap and initial times are separate, so a row can place the journey's start before the last
    // tap.
    return {{"data/usageLog/productId", productId},       {"data/usageLog/transactionType", type},
            {"data/usageLog/routeId", routeId},           {"data/usageLog/deviceType", 6},
            {"data/usageLog/transactionTimestamp", tap}, {"data/usageLog/initialTimestamp", initial}};
}

// Entries of b win on equal keys; a is taken by value, so the caller's map stays as it was.
QVariantMap merged(QVariantMap a, const QVariantMap& b)
{
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

// The card holds zone ids up to 15 only: the line's zones A, B and C (10,
// 20, 30) are numbered 1, 2 and 3 here, in the route and in the back
// office's capping rules alike.
int smallZone(int zone)
{
    // 10, 20 and 30 become 1, 2 and 3; ids below 10 stay, so renumbering an already small id
    // changes nothing.
    return zone >= 10 ? zone / 10 : zone;
}

// Renumbers the "stopGroupId" of every record of a back-office table.
void renumberKey(QJsonObject& content, const char* table)
{
    // Values read from a QJsonArray or QJsonObject are copies, so each record is edited, put back
    // into the array, and the array put back into the content.
    QJsonArray records = content.value(QLatin1String(table)).toArray();
    for (int i = 0; i < records.size(); ++i) {
        QJsonObject record = records.at(i).toObject();
        record.insert("stopGroupId", smallZone(record.value("stopGroupId").toInt()));
        records[i] = record;
    }
    content.insert(QLatin1String(table), records);
}

void renumberZones(QJsonObject& fixture)
{
    // The same copy, edit and write-back chain, three levels deep: group into groups, groups into
    // data, data into route, route into fixture.
    QJsonObject route = fixture.value("route").toObject();
    QJsonObject data = route.value("data").toObject();
    QJsonArray groups = data.value("stopGroups").toArray();
    for (int i = 0; i < groups.size(); ++i) {
        QJsonObject group = groups.at(i).toObject();
        group.insert("id", smallZone(group.value("id").toInt()));
        groups[i] = group;
    }
    data.insert("stopGroups", groups);
    route.insert("data", data);
    fixture.insert("route", route);
    QJsonObject fares = fixture.value("fares").toObject();
    QJsonArray products = fares.value("products").toArray();
    // A stored-journeys product valid in zone C only, without a window.
    products.append(QJsonObject{{"fareProductId", 14}, {"fareProductName", "Zone C journeys"},
                                {"validityPeriodMin", 0},
                                {"passengerTypes", QJsonArray{QJsonObject{{"id", 1}, {"description", "Adult"}}}},
                                {"fromStopGroupId", 30}, {"toStopGroupId", 30}});
    // The added product carries zone 30, so it runs through this loop like the others and ends up
    // as zone 3.
    for (int i = 0; i < products.size(); ++i) {
        QJsonObject product = products.at(i).toObject();
        for (const char* key : {"fromStopGroupId", "toStopGroupId"})
            product.insert(QLatin1String(key), smallZone(product.value(QLatin1String(key)).toInt()));
        products[i] = product;
    }
    fares.insert("products", products);
    fixture.insert("fares", fares);
}

QJsonObject writtenUsage(const Card& card)
{
    return card.toJson().value("data").toObject().value("usageLog").toObject();
}

} // namespace

// Every slot shares one bench whose back-office files and route use the renumbered zones, so zone
// ids match between the card, the route and the capping rules.
class TestVornLucValidatorV2 : public QObject, private ValidatorTestBase<VornLUCValidator_v2>
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void commonChecks_data();
    void commonChecks();
    void blacklist();
    void zoneCounting_data();
    void zoneCounting();
    void passback_data();
    void passback();
    void products_data();
    void products();
    void tripUsageCounter();
};

void TestVornLucValidatorV2::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"), "run through ctest");
    // A second stored-journeys rule with a threshold above the card's daily
    // limit of 15, in zone C: rides there are always counted.
    QVERIFY(m_bench.start([](const QString& name, QJsonObject& content) {
        // The callback gets each back-office file by name and may edit its content; only these two
        // files are changed.
        if (name == QLatin1String("routes.json")) {
            // The route file's stop groups and its stop-to-group table are renumbered together, so
            // stops still point at existing groups.
            QJsonArray groups = content.value("StopGroups").toArray();
            for (int i = 0; i < groups.size(); ++i) {
                QJsonObject group = groups.at(i).toObject();
                group.insert("id", smallZone(group.value("id").toInt()));
                groups[i] = group;
            }
            content.insert("StopGroups", groups);
            renumberKey(content, "StopGroupStops");
        } else if (name == QLatin1String("fares.json")) {
            // The capping rules' zone table uses the small numbers too, matching the route.
            renumberKey(content, "CappingRuleStopGroups");
            // A second stored-journeys rule with a threshold above the
            // card's daily limit of 15, in zone C: rides there are always
            // counted.
            QJsonArray rules = content.value("CappingRules").toArray();
            rules.append(QJsonObject{{"id", 3}, {"type", "DAILY"}, {"productType", "STORED_JOURNEYS"},
                                     {"thresholdAmount", 20}, {"active", true}});
            content.insert("CappingRules", rules);
            QJsonArray zones = content.value("CappingRuleStopGroups").toArray();
            // Links rule 3 to zone 3 (C), the zone of product 14.
            zones.append(QJsonObject{{"id", 503}, {"ruleId", 3}, {"stopGroupId", 3}});
            content.insert("CappingRuleStopGroups", zones);
        }
    }));
    // The default route boards at stop 3, which zoneCounting shows counting in zone B (2);
    // renumberZones also adds product 14.
    m_route = ValidationBench::makeRoute(3, renumberZones);
}

void TestVornLucValidatorV2::init()
{
    m_bench.resetForTest();
}

void TestVornLucValidatorV2::cleanupTestCase()
{
    m_bench.stop();
}

void TestVornLucValidatorV2::commonChecks_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<QString>("line");

    // Each row changes one field and expects one deny reason and one log line.
    QTest::newRow("version 1 refused") << QVariantMap{{"data/info/version", 1}} << 200
                                       << "C " + Tag + "Card version not supported : 1";
    QTest::newRow("not issued") << QVariantMap{{"data/state/status", 1}} << 200
                                << "C " + Tag + "Card state is 'Not Issued' : 1";
    QTest::newRow("other carrier") << QVariantMap{{"data/info/carrierId", 4}} << 209
                                   << "C " + Tag + "Card carried Id is invalid : 4";
    QTest::newRow("stolen") << QVariantMap{{"data/state/status", 2}} << 251 << "C " + Tag + "Card is blocked : 2";
    QTest::newRow("misuse") << QVariantMap{{"data/state/status", 9}} << 253 << "C " + Tag + "Card is blocked : 9";
    // States that do not refuse the card: it pays with its pass.
    QTest::newRow("monitored pays") << QVariantMap{{"data/state/status", 6}} << 0
                                    << "I " + Tag + "Adding Usage Log entry";
    QTest::newRow("unblocked pays") << QVariantMap{{"data/state/status", 8}} << 0
                                    << "I " + Tag + "Adding Usage Log entry";
}

void TestVornLucValidatorV2::commonChecks()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(QString, line);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    // getResult and accepted both follow a zero deny reason.
    QCOMPARE(out.result.getResult(), denyReason == 0);
    QVERIFY2(logged(line), qPrintable(line));
    // Refused cards name the first product and are not written.
    QCOMPARE(transactionOf(out.result).value("fareProductId").toInt(), 40);
    QCOMPARE(out.result.getShouldWriteBack(), denyReason == 0);
}

void TestVornLucValidatorV2::blacklist()
{
    m_bench.blacklist(Uid, 3);
    Card card(cardDocument());
    const Outcome out = validate(card);

    // Blocking writes status 3, the bench's device 44 of type 6 and the bench time into the card
    // state.
    QCOMPARE(card.state().status, 3);
    QCOMPARE(card.state().statusDeviceId, 44);
    QCOMPARE(card.state().statusDeviceType, 6);
    QCOMPARE(card.state().statusTimestamp, currentTime());
    // Refused with 250 but written back, so the blocked status reaches the card.
    QCOMPARE(int(out.result.getDenyReason()), 250);
    QVERIFY(out.result.getShouldWriteBack());
    // This format reports no block reason.
    QCOMPARE(int(out.result.getBlockReason()), 0);
    QVERIFY(logged("W " + Tag + "Blocking card (status=3, deviceId=44, deviceTypeId=6)"));
}

void TestVornLucValidatorV2::zoneCounting_data()
{
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QVariantList>("zonesBefore"); // zone0Id, zone0Count, zone1Id, zone1Count
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("journeysAfter");
    QTest::addColumn<QVariantList>("zonesAfter");

    // Zone B (2) caps at 3 trips a day.
    QTest::newRow("first trip of the day") << 3 << 13 << QVariantList{0, 0, 0, 0} << "2024-03-10T08:00:00Z" << 5
                                           << 3 << QVariantList{2, 1, 0, 0};
    // Count 2 becomes 3, reaching the cap, and this ride still pays.
    QTest::newRow("same zone again") << 3 << 13 << QVariantList{2, 2, 0, 0} << "2024-03-10T08:00:00Z" << 5 << 3
                                     << QVariantList{2, 3, 0, 0};
    // Slot 0 holds zone 1, so zone 2 takes the free slot 1 with count 1.
    QTest::newRow("second zone") << 3 << 13 << QVariantList{1, 2, 0, 0} << "2024-03-10T08:00:00Z" << 5 << 3
                                 << QVariantList{1, 2, 2, 1};
    // Zone 2 is already at 3: type 16, no journey taken and counts unchanged.
    QTest::newRow("cap reached rides free") << 3 << 13 << QVariantList{2, 3, 0, 0} << "2024-03-10T08:00:00Z"
                                            << 16 << 4 << QVariantList{2, 3, 0, 0};
    // Both slots hold other zones (1 and 3): zone 2 is not recorded, yet the ride pays.
    QTest::newRow("third zone not counted") << 3 << 13 << QVariantList{1, 1, 3, 2} << "2024-03-10T08:00:00Z"
                                            << 5 << 3 << QVariantList{1, 1, 3, 2};
    // The journey began at 09:30, 30 minutes before the bench time and inside its 60-minute
    // window: type 12, no journey spent and no count.
    QTest::newRow("transfer counts nothing") << 3 << 13 << QVariantList{2, 1, 0, 0} << "2024-03-10T09:30:00Z"
                                             << 12 << 4 << QVariantList{2, 1, 0, 0};
    // Zone C (3) counts up to the card's limit of 15.
    QTest::newRow("16th trip stays at 15") << 5 << 14 << QVariantList{3, 15, 0, 0} << "2024-03-10T08:00:00Z"
                                           << 5 << 3 << QVariantList{3, 15, 0, 0};
    // Count 14 rises to 15, the card's limit, without a warning.
    QTest::newRow("15th trip") << 5 << 14 << QVariantList{3, 14, 0, 0} << "2024-03-10T08:00:00Z" << 5 << 3
                               << QVariantList{3, 15, 0, 0};
}

void TestVornLucValidatorV2::zoneCounting()
{
    QFETCH(int, stop);
    QFETCH(int, productId);
    QFETCH(QVariantList, zonesBefore);
    QFETCH(QString, initial);
    QFETCH(int, type);
    QFETCH(int, journeysAfter);
    QFETCH(QVariantList, zonesAfter);

    // A route per row, so each row boards at its own stop.
    const auto route = ValidationBench::makeRoute(stop, renumberZones);

    // Today's last ride on the same product: its zone counts stand.
    const QByteArray initialText = initial.toLatin1();
    // Tap and initial are both the row's time with transaction type 22; product0 is removed so
    // product1, given the row's product, is the one that pays.
    QVariantMap changes = merged(lastRide(productId, 22, initialText.constData(), initialText.constData()),
                                 {{"data/product0", "null"},
                                  {"data/product1/productId", productId},
                                  {"data/usageLog/zone0Id", zonesBefore.at(0)},
                                  {"data/usageLog/zone0Count", zonesBefore.at(1)},
                                  {"data/usageLog/zone1Id", zonesBefore.at(2)},
                                  {"data/usageLog/zone1Count", zonesBefore.at(3)}});
    Card card(cardDocument(changes));
    const Outcome out = validate(card, route);

    QVERIFY(out.accepted);
    QCOMPARE(int(out.result.getTransactionType()), type);
    // The card starts with 4 journeys: a paying row ends at 3, a free one at 4.
    QCOMPARE(card.storedJourneysProducts().first()->remainingValue, journeysAfter);
    const QJsonObject usage = writtenUsage(card);
    QCOMPARE((QVariantList{usage.value("zone0Id").toInt(), usage.value("zone0Count").toInt(),
                           usage.value("zone1Id").toInt(), usage.value("zone1Count").toInt()}),
             zonesAfter);
    // The usage record's type follows the verdict: 16 writes 25, 12 writes 20, any other verdict
    // 22.
    QCOMPARE(usage.value("transactionType").toInt(),
             type == 16 ? 25 : type == 12 ? 20 : 22);
    QCOMPARE(usage.value("fromStopId").toInt(), stop);
    QCOMPARE(usage.value("vehicleId").toInt(), 77);
    // A transfer keeps the journey's first boarding.
    QCOMPARE(usage.value("initialTimestamp").toString(),
             type == 12 ? initial : QStringLiteral("2024-03-10T10:00:00Z"));
    // The warning appears once in the 16th-trip row and in no other row.
    QCOMPARE(loggedCount("W " + Tag + "WARN: Maximum trip usage reached : 15"),
             QTest::currentDataTag() == QByteArray("16th trip stays at 15") ? 1 : 0);
    QVERIFY(out.result.getShouldWriteBack());
    QCOMPARE(storedJourneysFigures(out.result).value("after").toInt(), journeysAfter);
    // Only a paying ride (type 5) takes a journey, so just then before exceeds after by one.
    QCOMPARE(storedJourneysFigures(out.result).value("before").toInt(), journeysAfter + (type == 5 ? 1 : 0));
}

void TestVornLucValidatorV2::passback_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<int>("journeysBefore");

    // 30 seconds after a stored-journeys ride whose journey began at 09:50
    // (window 60 minutes): the verdict repeats that ride's journey.
    QTest::newRow("after a stored-journeys ride")
            << lastRide(13, 22, "2024-03-10T09:59:30Z", "2024-03-10T09:50:00Z") << 207 << 5 << 50 << 5;
    // After a period-pass ride: no transfer time, no journey.
    QTest::newRow("after a period-pass ride")
            << lastRide(40, 21, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z") << 207 << 8 << 0 << 0;
    // After a capped ride the verdict still reads as capping.
    QTest::newRow("after a capped ride")
            << lastRide(13, 25, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z") << 207 << 16 << 59 << 4;
    QTest::newRow("another axis is no pass-back")
            << lastRide(40, 21, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z", 8) << 0 << 8 << 0 << 0;
    // A tap 60 seconds earlier is accepted while one 30 seconds earlier is refused, so the
    // pass-back time lies between the two.
    QTest::newRow("past the pass-back time")
            << lastRide(40, 21, "2024-03-10T09:59:00Z", "2024-03-10T09:59:00Z") << 0 << 8 << 0 << 0;
}

void TestVornLucValidatorV2::passback()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, transfer);
    QFETCH(int, journeysBefore);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(int(out.result.getTransactionType()), type);
    // The capped row's journey began at 09:59:30, so 59 whole minutes of the 60 remain; the
    // period-pass rows have none.
    QCOMPARE(out.result.getTransferDuration(), transfer);
    if (denyReason == 207) {
        QVERIFY(!out.accepted);
        QVERIFY(!out.result.getShouldWriteBack());
        // The log gives the 30 seconds between the 09:59:30 tap and the bench's 10:00:00, and the
        // line of the last ride.
        QVERIFY(logged("C " + Tag + "ERROR: Card already validated 30 sec(s) ago, in Line 7"));
        // A pass verdict carries no journey figures; journey verdicts repeat the last ride's
        // figures, ending at 4.
        if (type != 8) {
            QCOMPARE(storedJourneysFigures(out.result).value("before").toInt(), journeysBefore);
            QCOMPARE(storedJourneysFigures(out.result).value("after").toInt(), 4);
        }
    } else {
        QVERIFY(out.accepted);
    }
}

void TestVornLucValidatorV2::products_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("expiry");

    // The expiry stays empty while the pass is valid.
    QTest::newRow("active pass") << QVariantMap() << 0 << 8 << 40 << QString();
    // Activated 2024-02-01 on a 30-day pass (43200 minutes, as the pending row shows), it ended
    // 2024-03-02, which is reported in that form, and a journey of product 13 pays.
    QTest::newRow("expired pass, then the journeys pay")
            << QVariantMap{{"data/product0/activationTimestamp", "2024-02-01T10:00:00Z"}} << 0 << 5 << 13
            << QStringLiteral("2024/03/02");
    // Both slots null: refused with 200, no product named, and the type still reads 8.
    QTest::newRow("no product in use") << QVariantMap{{"data/product0", "null"}, {"data/product1", "null"}} << 200
                                       << 8 << 0 << QString();
    // No pass and 0 journeys left: refused with 204, naming product 13.
    QTest::newRow("no journeys left") << QVariantMap{{"data/product0", "null"}, {"data/product1/remainingValue", 0}}
                                      << 204 << 5 << 13 << QString();
    // A blocked slot never pays, not even at the day's cap of the zone.
    QTest::newRow("blocked slot at the cap")
            << merged(lastRide(13, 22, "2024-03-10T08:00:00Z", "2024-03-10T08:00:00Z"),
                      {{"data/product0", "null"},
                       {"data/product1/status", 19},
                       {"data/usageLog/zone0Id", 2},
                       {"data/usageLog/zone0Count", 3}})
            << 301 << 5 << 13 << QString();
    // Status 33 with an old activation time: validation activates the pass now.
    QTest::newRow("pending pass is activated")
            << QVariantMap{{"data/product0/status", 33},
                           {"data/product0/activationTimestamp", "1990-01-01T00:00:00Z"},
                           {"data/product1", "null"}}
            << 0 << 8 << 40 << QString();
}

void TestVornLucValidatorV2::products()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, productId);
    QFETCH(QString, expiry);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(transactionOf(out.result).value("fareProductId").toInt(), productId);
    QCOMPARE(out.result.getExpiry(), expiry);
    if (QTest::currentDataTag() == QByteArray("no product in use"))
        QVERIFY(logged("C " + Tag + "Card does not contain any valid products."));
    if (QTest::currentDataTag() == QByteArray("pending pass is activated")) {
        // The pass moves to status 15 with the bench time as activation and the full 30 days (30 ×
        // 1440 minutes) left.
        QCOMPARE(card.periodPassProducts().first()->status, 15);
        QCOMPARE(card.periodPassProducts().first()->activationTimestamp, currentTime());
        const QJsonObject pass = transactionOf(out.result).value("card").toObject().value("periodPass").toObject();
        QCOMPARE(pass.value("remainingMinutes").toInt(), 30 * 1440);
    }
}

void TestVornLucValidatorV2::tripUsageCounter()
{
    // Zones above 15 cannot be held by the card: nothing is counted.
    Card::UsageLog record;
    record.zones = {{0, 0}, {0, 0}};
    // Zone 16 is refused with a critical line, and slot 0 keeps zone 0.
    VornLUCValidator_v2::updateTripUsage(record, 1, 16);
    QCOMPARE(record.zones.at(0).zoneId, 0);
    QVERIFY(logged("C " + Tag + "ERROR: Cannot update trip usage. StopGroupId is out of range (>15) : 16"));
    // 15, the highest zone the card holds, fills the first free slot with count 1.
    VornLUCValidator_v2::updateTripUsage(record, 1, 15);
    QCOMPARE(record.zones.at(0).zoneId, 15);
    QCOMPARE(record.zones.at(0).count, 1);
    // A record without zone entries counts nothing.
    Card::UsageLog bare;
    VornLUCValidator_v2::updateTripUsage(bare, 1, 5);
    // updateTripUsage adds no slots of its own.
    QVERIFY(bare.zones.isEmpty());
}

QTEST_GUILESS_MAIN(TestVornLucValidatorV2)
#include "tst_vornluc_validator_v2.moc"
