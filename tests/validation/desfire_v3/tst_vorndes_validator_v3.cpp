// The DESFire v3 validator on card documents, against the OBU's route and
// the back office's files loaded by a real database-service client, with the
// scripted database service answering the blacklist.
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "validation/ValidatorTestHarness.h"
#include "validation/VornDesValidator_v3.h"

using namespace validatortest;
using VornDes_v3::Card;

namespace {

// Prefix of this validator's log lines, used to match the logged messages.
const QString Tag = QStringLiteral("[validator::VornDESv3] ");
// The UID the blacklist rows list and the employee signal must report; the card document is
// expected to carry it.
const QString Uid = QStringLiteral("04DE53AA112233");

// A usage log whose newest entry is a ride on line 7 (or another axis).
QString lastRide(int productId, int type, const char* tap, const char* initial, int routeId = 7)
{
    // transAmount is 1 only for log type 22, the type transferChain expects a charged journey to
    // write; initial is the start of the journey the ride belongs to, from which the transfer rows
    // measure the time used.
    return compact(QJsonArray{QJsonObject{{"transType", type},
                                          {"transCounter", 101},
                                          {"transAmount", type == 22 ? 1 : 0},
                                          {"deviceId", 1001},
                                          {"deviceType", 6},
                                          {"boardingStopId", 3},
                                          {"productId", productId},
                                          {"routeExecutionId", 5551},
                                          {"routeId", routeId},
                                          {"vehicleId", 77},
                                          {"alightingStopId", 0},
                                          {"initialTimestamp", initial},
                                          {"transTimestamp", tap}}});
}

// Reads from any document, so it serves both a card's toJson() and an unvalidated cardDocument().
QJsonObject dataOf(const QJsonObject& document)
{
    return document.value("data").toObject();
}

} // namespace

// Keeps its own bench, route and Outcome, so validate can also record the employee-card signal.
class TestVornDesValidatorV3 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void employeeCard_data();
    void employeeCard();
    void checkOrder_data();
    void checkOrder();
    void transferChain();
    void transfers_data();
    void transfers();
    void passExpiry_data();
    void passExpiry();
    void products_data();
    void products();
    void passengerTypeExpired();

private:
    // Everything one validation yields: the accepted flag, the result and the employee-card
    // signals.
    struct Outcome
    {
        bool accepted = false;
        ValidatorResult result;
        // Number of foundEmployeeCard emissions; employee holds the arguments of the first one,
        // UID then employee id.
        int employeeSignals = 0;
        QVariantList employee;
    };
    // The route may be null, which employeeCard uses for its off-route row.
    Outcome validate(Card& card, std::shared_ptr<tulvan::Route> route);
    Outcome validate(Card& card) { return validate(card, m_route); }

    ValidationBench m_bench;
    std::shared_ptr<tulvan::Route> m_route;
};

void TestVornDesValidatorV3::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"), "run through ctest");
    QVERIFY(m_bench.start());
    m_route = ValidationBench::makeRoute();
}

void TestVornDesValidatorV3::init()
{
    // Restores hourly pass ends before each test, since passExpiry changes the setting per row.
    Configuration().set(QStringLiteral("vek/period_pass_hourly"), true);
    m_bench.resetForTest();
}

void TestVornDesValidatorV3::cleanupTestCase()
{
    m_bench.stop();
}

TestVornDesValidatorV3::Outcome TestVornDesValidatorV3::validate(Card& card, std::shared_ptr<tulvan::Route> route)
{
    // A fresh validator on every call, so no result carries from one tap to the next; the spy is
    // attached before validate so a signal emitted during it is counted.
    VornDesValidator_v3 validator(*m_bench.db);
    QSignalSpy employee(&validator, &RfidValidator::foundEmployeeCard);
    Outcome out;
    // The bench's ticket files are passed along with the route.
    out.accepted = validator.validate(&card, route, *m_bench.tickets);
    out.result = validator.getResult();
    out.employeeSignals = employee.count();
    if (!employee.isEmpty())
        out.employee = employee.first();
    return out;
}

void TestVornDesValidatorV3::employeeCard_data()
{
    QTest::addColumn<bool>("onRoute");
    QTest::newRow("on route") << true;
    QTest::newRow("off route") << false;
}

void TestVornDesValidatorV3::employeeCard()
{
    QFETCH(bool, onRoute);
    // Even a card every other check would refuse is an employee's first.
    Card card(cardDocument({{"data/state/flags/employee", true}, {"data/transactionCounter", 0}}));
    // Snapshot before validation; the employee path must leave the card identical.
    const QJsonObject before = card.toJson();
    // Blacklist requests so far; the employee path must not query the blacklist at all.
    const int blacklistRequests = m_bench.service->requests(QStringLiteral("getBlacklistedSmartCard")).size();
    const Outcome out = validate(card, onRoute ? m_route : nullptr);

    QVERIFY(out.accepted);
    // Accepted, yet the verdict carries 600, the reason expected for employee cards.
    QCOMPARE(int(out.result.getDenyReason()), 600);
    QCOMPARE(out.employeeSignals, 1);
    QCOMPARE(out.employee.at(0).toString(), Uid);
    // 98765 is the employee id the card document carries, also expected in the log line.
    QCOMPARE(out.employee.at(1).toUInt(), 98765u);
    QCOMPARE(card.toJson(), before);
    QVERIFY(!out.result.getShouldWriteBack());
    QCOMPARE(m_bench.service->requests(QStringLiteral("getBlacklistedSmartCard")).size(), blacklistRequests);
    QVERIFY(logged("I " + Tag + "Employee card found : uid=" + Uid + " employeeId=98765"));
}

void TestVornDesValidatorV3::checkOrder_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("blacklistReason"); // 0: not listed
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("status");           // the card's state afterwards
    QTest::addColumn<bool>("writeBack");

    // A ride of product 40 on route 7 at 09:59:30Z, which the pass-back row relies on.
    const QVariantMap recentTap{{"data/usageLog", lastRide(40, 21, "2024-03-10T09:59:30Z", "1990-01-01T00:00:00Z")}};
    // Each row also carries every fault that is checked later: the first
    // fault in the order counter, issue and version, carrier, state,
    // blacklist, pass-back decides.
    QVariantMap all = recentTap;
    all.insert("data/transactionCounter", 0);
    all.insert("data/state/status", 1);
    all.insert("data/info/version", 2);
    all.insert("data/info/carrierId", 4);
    // Counter 0 beats every later fault; the state stays 1 and nothing is written.
    QTest::newRow("counter 0 first") << all << 3 << 206 << 1 << false;
    // Each following row removes the fault that decided the row before it, so the next check in
    // the order decides.
    all.insert("data/transactionCounter", 65536);
    // Above the 16-bit range the counter is refused the same way.
    QTest::newRow("counter above 65535") << all << 3 << 206 << 1 << false;
    all.insert("data/transactionCounter", 100);
    // With the counter fixed, status 1 refuses as not issued.
    QTest::newRow("not issued") << all << 3 << 200 << 1 << false;
    all.insert("data/state/status", 2);
    // Status 2 is not reached yet: version 2 refuses first with 200, and the state stays 2.
    QTest::newRow("version 2") << all << 3 << 200 << 2 << false;
    all.insert("data/info/version", 1);
    // Version fixed, carrier 4 refuses with 209.
    QTest::newRow("other carrier") << all << 3 << 209 << 2 << false;
    all.insert("data/info/carrierId", 3);
    // Carrier 3 passes, so status 2 now refuses as stolen before the blacklist decides.
    QTest::newRow("stolen") << all << 3 << 251 << 2 << false;
    all.insert("data/state/status", 0);
    // With a clear state, blacklist reason 3 blocks: status becomes 3, deny 250, the block is
    // written back, and the pass-back is never reached.
    QTest::newRow("blacklisted as lost") << all << 3 << 250 << 3 << true;
    // Reason 7 is blocked as stolen, deny 251 and status 2, while the block reason still reports
    // 7.
    QTest::newRow("reason outside the list blocks as stolen") << all << 7 << 251 << 2 << true;
    // Off the blacklist only the recent ride remains, giving pass-back with the state untouched.
    QTest::newRow("pass-back") << all << 0 << 207 << 0 << false;
    // States that do not refuse a card: it pays with its pass.
    QTest::newRow("monitored pays") << QVariantMap{{"data/state/status", 6}} << 0 << 0 << 6 << true;
    // Blacklist reason 6 sets status 6, yet the card still pays and the new state is written.
    QTest::newRow("blacklisted as monitored pays") << QVariantMap() << 6 << 0 << 6 << true;
    // The same ride time on route 8 does not count as pass-back.
    QTest::newRow("another axis is no pass-back")
            << QVariantMap{{"data/usageLog", lastRide(40, 21, "2024-03-10T09:59:30Z", "1990-01-01T00:00:00Z", 8)}}
            << 0 << 0 << 0 << true;
}

void TestVornDesValidatorV3::checkOrder()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, blacklistReason);
    QFETCH(int, denyReason);
    QFETCH(int, status);
    QFETCH(bool, writeBack);

    // Reason 0 leaves the UID off the blacklist.
    if (blacklistReason)
        m_bench.blacklist(Uid, blacklistReason);
    Card card(cardDocument(changes));
    const Outcome out = validate(card);

    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    QCOMPARE(card.getState().getStatus(), status);
    QCOMPARE(out.result.getShouldWriteBack(), writeBack);
    // The blocked rows are told apart by their tag prefix; only they expect a block reason, equal
    // to the listed reason.
    const bool blocked = QByteArray(QTest::currentDataTag()).startsWith("blacklisted")
            || QByteArray(QTest::currentDataTag()).startsWith("reason");
    QCOMPARE(int(out.result.getBlockReason()), blocked ? blacklistReason : 0);
    if (blocked) {
        // A block stamps the state with the reader's device id 44, device type 6 and the current
        // time.
        QCOMPARE(card.getState().getStatusDeviceId(), 44);
        QCOMPARE(card.getState().getStatusDeviceType(), 6);
        QCOMPARE(card.getState().getStatusTimestamp(), currentTime());
        QVERIFY(logged(QStringLiteral("W %1Blocking card (status=%2, deviceId=44, deviceTypeId=6)").arg(Tag).arg(status)));
    }
    // The verdict names the first valid product whatever refused the card.
    QCOMPARE(transactionOf(out.result).value("fareProductId").toInt(), 40);
    // Accepted taps take the counter to 99; refused ones must leave the value of the unvalidated
    // document with the same changes, read back because the rows set it to 0, 65536 or 100.
    QCOMPARE(card.getTransactionCounter(), denyReason == 0 ? 99u : unsigned(dataOf(cardDocument(changes)).value("transactionCounter").toInt()));
}

void TestVornDesValidatorV3::transferChain()
{
    // Stored journeys valid 60 minutes: 10:00 pays, 10:20 and 10:50 ride
    // free within the journey begun at 10:00, 11:00 pays again.
    QJsonObject document = cardDocument({{"data/product0", "null"}, {"data/state/flags/hasProduct0", false}});
    // Per tap: clock time, transaction type, transfer minutes reported, journeys after, log type
    // written and the journey start the entry must record.
    struct Tap
    {
        const char* time;
        int type;
        int duration;
        int journeysAfter;
        int logType;
        const char* initial;
    };
    const Tap taps[] = {
            {"2024-03-10T10:00:00", 5, 60, 3, 22, "2024-03-10T10:00:00Z"},
            {"2024-03-10T10:20:00", 12, 40, 3, 20, "2024-03-10T10:00:00Z"},
            {"2024-03-10T10:50:00", 12, 10, 3, 20, "2024-03-10T10:00:00Z"},
            {"2024-03-10T11:00:00", 5, 60, 2, 22, "2024-03-10T11:00:00Z"},
    };
    // Each accepted tap lowers the counter by one from 100, so the taps expect 99, 98, 97, 96, and
    // each log entry's transCounter equals the new value.
    unsigned int counter = 100;
    for (const Tap& tap : taps) {
        setNow(tap.time);
        Card card(document);
        const Outcome out = validate(card);
        QVERIFY2(out.accepted, tap.time);
        QCOMPARE(int(out.result.getTransactionType()), tap.type);
        // The duration is the minutes left of the journey: 60 on a charged tap, 60-20=40 at 10:20,
        // 60-50=10 at 10:50; at 11:00 the 60 minutes are used up and a new journey is charged.
        QCOMPARE(out.result.getTransferDuration(), tap.duration);
        QCOMPARE(storedJourneysFigures(out.result).value("after").toInt(), tap.journeysAfter);
        // before exceeds after by one only on a charged tap; a transfer leaves both equal.
        QCOMPARE(storedJourneysFigures(out.result).value("before").toInt(), tap.journeysAfter + (tap.type == 5 ? 1 : 0));
        QVERIFY(out.result.getShouldWriteBack());
        QCOMPARE(card.getTransactionCounter(), --counter);

        // What the reader writes back is the card of the next tap.
        const QJsonObject written = dataOf(card.toJson());
        const QJsonArray log = written.value("usageLog").toArray();
        QCOMPARE(log.size(), 1);
        const QJsonObject entry = log.first().toObject();
        QCOMPARE(entry.value("transType").toInt(), tap.logType);
        QCOMPARE(entry.value("transTimestamp").toString(), QString::fromLatin1(tap.time) + "Z");
        QCOMPARE(entry.value("initialTimestamp").toString(), QString::fromLatin1(tap.initial));
        QCOMPARE(entry.value("productId").toInt(), 13);
        QCOMPARE(entry.value("transCounter").toInt(), int(counter));
        QCOMPARE(entry.value("vehicleId").toInt(), 77);
        QCOMPARE(entry.value("routeId").toInt(), 7);
        QCOMPARE(entry.value("routeExecutionId").toInt(), 5551);
        QCOMPARE(entry.value("boardingStopId").toInt(), 3);
        QCOMPARE(entry.value("deviceId").toInt(), 4401);
        // Only the log, product1 and counter are carried forward to the next tap.
        QJsonObject data = dataOf(document);
        data.insert("usageLog", log);
        data.insert("product1", written.value("product1"));
        data.insert("transactionCounter", written.value("transactionCounter"));
        document.insert("data", data);
    }
}

void TestVornDesValidatorV3::transfers_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("status"); // of the stored journeys afterwards

    // Product 0 removed and unflagged, so only the stored journeys in product 1 can pay.
    const QVariantMap journeysOnly{{"data/product0", "null"}, {"data/state/flags/hasProduct0", false}};
    // Merges a row's paths over that base, the row's keys winning.
    auto with = [&](const QVariantMap& more) {
        QVariantMap map = journeysOnly;
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    };
    // A last ride of product 12 starts no transfer for product 13, so a journey is charged with
    // the full 60 minutes and the product stays 15.
    QTest::newRow("other product last: a journey is charged")
            << with({{"data/usageLog", lastRide(12, 22, "2024-03-10T09:50:00Z", "2024-03-10T09:50:00Z")}})
            << "2024-03-10T10:00:00" << 0 << 5 << 60 << 15;
    // With no value left and no earlier ride, 204 is given and the product is marked 12.
    QTest::newRow("no journeys and no transfer")
            << with({{"data/product1/remainingValue", 0}}) << "2024-03-10T10:00:00" << 204 << 5 << 0 << 12;
    // The ride at 09:30 with product 13 leaves 30 of its 60 minutes at 10:00, so the tap rides
    // free as a type-12 transfer despite no journeys.
    QTest::newRow("no journeys but a transfer rides free")
            << with({{"data/product1/remainingValue", 0},
                     {"data/usageLog", lastRide(13, 22, "2024-03-10T09:30:00Z", "2024-03-10T09:30:00Z")}})
            << "2024-03-10T10:00:00" << 0 << 12 << 30 << 15;
    // A pass-back shows the transfer time left of the product.
    QTest::newRow("pass-back after a ride")
            << with({{"data/usageLog", lastRide(13, 22, "2024-03-10T09:59:30Z", "2024-03-10T09:59:30Z")}})
            << "2024-03-10T10:00:00" << 207 << 5 << 60 << 15;
    // A pending product that holds no journey cannot pay.
    QTest::newRow("pending product without journeys")
            << with({{"data/product1/remainingValue", 0},
                     {"data/product1/status", 33},
                     {"data/product1/activationTimestamp", "1990-01-01T00:00:00Z"}})
            << "2024-03-10T10:00:00" << 204 << 5 << 0 << 33;
}

void TestVornDesValidatorV3::transfers()
{
    QFETCH(QVariantMap, changes);
    QFETCH(QString, now);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, duration);
    QFETCH(int, status);

    // The row's time is passed as the char text setNow takes.
    setNow(now.toLatin1().constData());
    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(out.result.getTransferDuration(), duration);
    // An empty stored-journeys list is read as status 12, so such rows compare as if the product
    // had been marked used up.
    QCOMPARE(int(card.storedJourneysProducts().isEmpty() ? 12 : card.storedJourneysProducts().first()->getStatus()),
             status);
    // Written back when accepted or when the product was marked 12; a refused pending product
    // stays unwritten.
    QCOMPARE(out.result.getShouldWriteBack(), denyReason == 0 || status == 12);
}

void TestVornDesValidatorV3::passExpiry_data()
{
    QTest::addColumn<bool>("hourly");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<int>("remainingDays");

    // 30 days from 2024-03-10 15:20 UTC: 2024-04-09 15:20 hourly, else
    // 2024-04-09 00:00.
    QTest::newRow("hourly, a minute after its end") << true << "2024-04-09T15:21:00" << 201 << "2024/04/09" << 0;
    // At 15:00 the pass still pays, with 0 whole days left.
    QTest::newRow("hourly, on its last afternoon") << true << "2024-04-09T15:00:00" << 0 << QString() << 0;
    // At 10:00 the day before, 1 day is left.
    QTest::newRow("hourly, a day before") << true << "2024-04-08T10:00:00" << 0 << QString() << 1;
    // To the day, the pass ends at 00:00 on 2024-04-09, so two seconds after midnight is refused.
    QTest::newRow("to the day, past midnight") << false << "2024-04-09T00:00:02" << 201 << "2024/04/09" << 0;
    // Two seconds before that midnight it still pays with 1 day left.
    QTest::newRow("to the day, the evening before") << false << "2024-04-08T23:59:58" << 0 << QString() << 1;
}

void TestVornDesValidatorV3::passExpiry()
{
    QFETCH(bool, hourly);
    QFETCH(QString, now);
    QFETCH(int, denyReason);
    QFETCH(QString, expiry);
    QFETCH(int, remainingDays);

    // Overrides the setting init put in place, for this row only.
    Configuration().set(QStringLiteral("vek/period_pass_hourly"), hourly);
    setNow(now.toLatin1().constData());
    // Product 1 removed, so the pass in product 0 activated at 15:20 UTC is the only product.
    Card card(cardDocument({{"data/product0/activationTimestamp", "2024-03-10T15:20:00Z"},
                            {"data/product1", "null"},
                            {"data/state/flags/hasProduct1", false}}));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.result.getExpiry(), expiry);
    // Written back whether the pass pays or is retired.
    QVERIFY(out.result.getShouldWriteBack());
    // A refused pass is marked 12 and unflagged, and no ride is added to the usage log.
    if (denyReason == 201) {
        const QJsonObject written = dataOf(card.toJson());
        QCOMPARE(written.value("product0").toObject().value("status").toInt(), 12);
        QCOMPARE(written.value("state").toObject().value("flags").toObject().value("hasProduct0").toBool(), false);
        QVERIFY(written.value("usageLog").toArray().isEmpty());
    } else {
        QCOMPARE(out.result.getRemainingPassDays(), remainingDays);
    }
}

void TestVornDesValidatorV3::products_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("writeBack");

    // All flags cleared: 200, no fare product and nothing written.
    QTest::newRow("no product flag")
            << QVariantMap{{"data/state/flags/hasProduct0", false}, {"data/state/flags/hasProduct1", false}} << 200
            << 8 << 0 << false;
    // Both products set to 41, not valid on the route: 202.
    QTest::newRow("none valid on the route")
            << QVariantMap{{"data/product0/productId", 41}, {"data/product1/productId", 41}} << 202 << 8 << 0 << false;
    // The expired pass in slot 2 is tried first, then the active one pays.
    QTest::newRow("expired pass first, then the active one")
            << QVariantMap{{"data/state/flags/hasProduct2", true},
                           {"data/product2", compact(QJsonObject{{"productType", 1}, {"productId", 70},
                                                                 {"status", 12}, {"initialValue", 30},
                                                                 {"remainingValue", 0},
                                                                 {"issueTimestamp", "2024-01-01T00:00:00Z"},
                                                                 {"activationTimestamp", "2024-01-01T00:00:00Z"}})}}
            << 0 << 8 << 40 << true;
    // Status 33 with an old activation time is activated at the current time and pays, with 30
    // days left as products() checks.
    QTest::newRow("pending pass is activated")
            << QVariantMap{{"data/product0/status", 33},
                           {"data/product0/activationTimestamp", "1990-01-01T00:00:00Z"},
                           {"data/product1", "null"},
                           {"data/state/flags/hasProduct1", false}}
            << 0 << 8 << 40 << true;
    // Passenger type 9 makes the pass invalid: 202, yet the verdict still names product 40.
    QTest::newRow("pass not for the passenger type")
            << QVariantMap{{"data/state/passengerType", 9}, {"data/product1", "null"},
                           {"data/state/flags/hasProduct1", false}}
            << 202 << 8 << 40 << false;
}

void TestVornDesValidatorV3::products()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, productId);
    QFETCH(bool, writeBack);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(transactionOf(out.result).value("fareProductId").toInt(), productId);
    QCOMPARE(out.result.getShouldWriteBack(), writeBack);
    if (QTest::currentDataTag() == QByteArray("pending pass is activated")) {
        QCOMPARE(card.periodPassProducts().first()->getStatus(), 15u);
        QCOMPARE(card.periodPassProducts().first()->getActivationTimestamp(), currentTime());
        QCOMPARE(out.result.getRemainingPassDays(), 30);
    }
}

void TestVornDesValidatorV3::passengerTypeExpired()
{
    // The passenger type falls back to adult and is written even though no
    // product is valid here.
    Card card(cardDocument({{"data/info/passengerTypeExpiryDate", "2024-01-01"},
                            {"data/state/passengerType", 2},
                            {"data/product0/productId", 41},
                            {"data/product1/productId", 41}}));
    // The passenger type expired on 2024-01-01, before the test clock.
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), 202);
    // Type 2 falls back to 1, and that state is written back although the tap is refused with 202.
    QCOMPARE(card.getState().getPassengerType(), 1);
    QVERIFY(out.result.getShouldWriteBack());
    QCOMPARE(dataOf(card.toJson()).value("state").toObject().value("passengerType").toInt(), 1);
    QVERIFY(logged("W " + Tag + "Passenger type is Expired."));
    // The transaction reports the fallback type 1 under the name Adult.
    QCOMPARE(transactionOf(out.result).value("passengerTypeId").toInt(), 1);
    QCOMPARE(transactionOf(out.result).value("passengerTypeName").toString(), QStringLiteral("Adult"));
}

// Runs the case without a GUI application.
QTEST_GUILESS_MAIN(TestVornDesValidatorV3)
#include "tst_vorndes_validator_v3.moc"
