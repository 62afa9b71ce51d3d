// The DESFire v2 validator on card documents, against the OBU's route and
// the back office's files loaded by a real database-service client, with the
// scripted database service answering the blacklist.
#include "media/cards/desfire_v2/DesfireV2Card.h"
#include "validation/ValidatorTestHarness.h"
#include "validation/VornDesValidator_v2.h"

using namespace validatortest;
using VornDes_v2::Card;

namespace {

// Prefix of the validator's log lines; the blocking row matches its warning with it.
const QString Tag = QStringLiteral("[validator::VornDESv2] ");
// The rows with a non-zero blacklist reason put this UID on the scripted blacklist, so the card
// document under test must carry it for those rows to be refused.
const QString Uid = QStringLiteral("04DE52BB445566");

// Builds a one-entry usage log whose ride is on routeId (7 unless given) at time tap, as compact
// JSON text that can be set as a single path change; product 40 of type 1 and counter 101 are
// fixed. The rows use 09:59:40Z to provoke pass-back on route 7, while route 8 lets the same ride
// pass.
QString lastRide(const char* tap, int routeId = 7)
{
    return compact(QJsonArray{QJsonObject{{"balanceAfter", 0},     {"balanceBefore", 0},   {"deviceId", 1001},
                                          {"deviceType", 6},       {"fromStopId", 3},      {"journeysAfter", 0},
                                          {"journeysBefore", 0},   {"productId", 40},      {"productType", 1},
                                          {"routeExecutionId", 9}, {"routeId", routeId},  {"toStopId", 0},
                                          {"transactionCounter", 101}, {"timestamp", tap}}});
}

// Returns the data object of the card's serialized document, which holds what validate changed, so
// tests read the written usage log, journeys and counter from it.
QJsonObject dataOf(const Card& card)
{
    return card.toJson().value("data").toObject();
}

// Path changes clearing both period-pass flags, so only the stored journeys are left to pay.
const QVariantMap kJourneysOnly{{"data/state/cardType/hasPeriodPass0", false},
                                {"data/state/cardType/hasPeriodPass1", false}};

// Copies kJourneysOnly and lays more on top; a key in more overrides the same key of the base, so
// a row can still turn a pass flag back on.
QVariantMap journeysOnly(const QVariantMap& more = QVariantMap())
{
    QVariantMap map = kJourneysOnly;
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

} // namespace

// The slots use m_bench and m_route from the privately inherited base, so each row only feeds path
// changes and compares the verdict.
class TestVornDesValidatorV2 : public QObject, private ValidatorTestBase<VornDesValidator_v2>
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void commonChecks_data();
    void commonChecks();
    void products_data();
    void products();
    void storedJourneysTapByTap();
};

void TestVornDesValidatorV2::initTestCase()
{
    // Fails the whole case early with a hint when the serial-number file variable is absent, as it
    // is outside ctest.
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"), "run through ctest");
    // The bench must be running before any row; the route is built once and shared by every row.
    QVERIFY(m_bench.start());
    m_route = ValidationBench::makeRoute();
}

void TestVornDesValidatorV2::init()
{
    // Resets the bench before every row, so a blacklist entry added by one row cannot refuse the
    // card in the next.
    m_bench.resetForTest();
}

void TestVornDesValidatorV2::cleanupTestCase()
{
    m_bench.stop();
}

void TestVornDesValidatorV2::commonChecks_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("blacklistReason");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<bool>("writeBack");

    // Counter 0 refuses as 206 although status 1 would also refuse, so the counter is checked
    // before the state.
    QTest::newRow("counter 0") << QVariantMap{{"data/transactionCounter", 0}, {"data/state/status", 1}} << 0 << 206
                               << QString() << false;
    // A status-1 card that is also expired gets 200 with no expiry, so the state is checked before
    // the expiry date.
    QTest::newRow("not issued") << QVariantMap{{"data/state/status", 1}, {"data/info/expiryDate", "2024-03-09"}} << 0
                                << 200 << QString() << false;
    // The card's expiry comes after the state, before the version.
    QTest::newRow("stolen before expired")
            << QVariantMap{{"data/state/status", 2}, {"data/info/expiryDate", "2024-03-09"}} << 0 << 251 << QString()
            << false;
    // Expired one day, version 2 and blacklisted with reason 3 at once: 201 with the date in slash
    // form wins, so the expiry comes before both the version and the blacklist.
    QTest::newRow("expired yesterday before the version")
            << QVariantMap{{"data/info/expiryDate", "2024-03-09"}, {"data/info/version", 2}} << 3 << 201
            << "2024/03/09" << false;
    // A card expiring on the current day still pays and is written back; only an earlier date
    // refuses.
    QTest::newRow("expiring today") << QVariantMap{{"data/info/expiryDate", "2024-03-10"}} << 0 << 0 << QString()
                                    << true;
    // The 1990 date is expected to be taken as no expiry rather than long past.
    QTest::newRow("never expires") << QVariantMap{{"data/info/expiryDate", "1990-01-01"}} << 0 << 0 << QString()
                                   << true;
    // Version 2 refuses with 200 before the blacklist entry is acted on, and nothing is written
    // back.
    QTest::newRow("version 2") << QVariantMap{{"data/info/version", 2}} << 3 << 200 << QString() << false;
    // Reason 3 refuses with 250 ahead of the pass-back the recent ride would cause, and the block
    // itself is written back to the card.
    QTest::newRow("blacklisted as lost") << QVariantMap{{"data/usageLog", lastRide("2024-03-10T09:59:40Z")}} << 3
                                         << 250 << QString() << true;
    QTest::newRow("pass-back") << QVariantMap{{"data/usageLog", lastRide("2024-03-10T09:59:40Z")}} << 0 << 207
                               << QString() << false;
    // The same ride time on route 8 instead of 7 is no pass-back, so the card pays.
    QTest::newRow("pass-back on another axis is none")
            << QVariantMap{{"data/usageLog", lastRide("2024-03-10T09:59:40Z", 8)}} << 0 << 0 << QString() << true;
    // Status 6 does not refuse; the card pays and is written back.
    QTest::newRow("monitored pays") << QVariantMap{{"data/state/status", 6}} << 0 << 0 << QString() << true;
}

void TestVornDesValidatorV2::commonChecks()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, blacklistReason);
    QFETCH(int, denyReason);
    QFETCH(QString, expiry);
    QFETCH(bool, writeBack);

    // Reason 0 leaves the UID off the blacklist.
    if (blacklistReason)
        m_bench.blacklist(Uid, blacklistReason);
    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    QCOMPARE(out.result.getExpiry(), expiry);
    QCOMPARE(out.result.getShouldWriteBack(), writeBack);
    // Only the blocking row checks how the card was stamped: status 3 from reason 3 and the
    // reader's device id 44, matching the warning the validator logs.
    if (QTest::currentDataTag() == QByteArray("blacklisted as lost")) {
        QCOMPARE(card.getState()->getStatus(), 3);
        QCOMPARE(card.getState()->getStatusDeviceId(), 44);
        QCOMPARE(int(out.result.getBlockReason()), 3);
        QVERIFY(logged("W " + Tag + "Blocking card (status=3, deviceId=44, deviceTypeId=6)"));
    }
    // An accepted tap leaves the counter at 99; a refused one must leave it as an untouched card
    // built from the same changes has it, read back rather than fixed because rows such as counter
    // 0 change it.
    QCOMPARE(card.getTransactionCounter(), denyReason == 0 ? 99 : dataOf(Card(cardDocument(changes))).value("transactionCounter").toInt());
}

void TestVornDesValidatorV2::products_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<int>("journeysLeft");

    // With no changes the default card's active pass pays as type 8 with product 40, and its three
    // stored journeys stay as they are.
    QTest::newRow("active pass before the journeys") << QVariantMap() << 0 << 8 << 40 << QString() << 3;
    // Pass 0 ran out on 2024-02-01, pass 1 is pending: pass 0 is marked
    // expired, pass 1 is activated and used.
    QTest::newRow("expired pass 0, pending pass 1")
            << QVariantMap{{"data/periodPass/0", compact(QJsonObject{{"productId", 40}, {"status", 15}, {"days", 30},
                                                                    {"issueTimestamp", "2024-01-01T00:00:00Z"},
                                                                    {"activationTimestamp", "2024-01-02T00:00:00Z"}})}}
            << 0 << 8 << 72 << "2024/02/01" << 3;
    // With no journeys left, product 12 is refused with 204 as a type-5 transaction; products()
    // then expects the record marked 12, unflagged and written back.
    QTest::newRow("journeys left 0") << journeysOnly({{"data/remainingJourneys", 0}}) << 204 << 5 << 12 << QString()
                                     << 0;
    // Product 41 is not valid on the route and no pass is flagged, so the verdict is 202 with no
    // fare product.
    QTest::newRow("journeys not valid here, no pass")
            << journeysOnly({{"data/storedJourneys/productId", 41}}) << 202 << 8 << 0 << QString() << 3;
    // With every product flag cleared the card is refused as 200, and the remaining journeys read
    // 0.
    QTest::newRow("no product flags")
            << journeysOnly({{"data/state/cardType/hasStoredJourneys", false}}) << 200 << 8 << 0 << QString() << 0;
    // A pending record without a journey cannot pay and is left as it is.
    QTest::newRow("pending journeys, none left")
            << journeysOnly({{"data/remainingJourneys", 0}, {"data/storedJourneys/status", 33}}) << 204 << 5 << 12
            << QString() << 0;
}

void TestVornDesValidatorV2::products()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, productId);
    QFETCH(QString, expiry);
    QFETCH(int, journeysLeft);

    QJsonObject document = cardDocument();
    // "data/periodPass/0" replaces the first pass of the array.
    if (changes.contains("data/periodPass/0")) {
        QJsonObject data = document.value("data").toObject();
        QJsonArray passes = data.value("periodPass").toArray();
        // Parses the row's compact JSON into an object; take() drops the key from changes, so
        // withChanges below does not also try to apply it as a path.
        passes[0] = QJsonDocument::fromJson(changes.take("data/periodPass/0").toString().toUtf8()).object();
        data.insert("periodPass", passes);
        document.insert("data", data);
    }
    // The remaining path changes are laid over the already patched document.
    Card card(withChanges(document, changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(transactionOf(out.result).value("fareProductId").toInt(), productId);
    QCOMPARE(out.result.getExpiry(), expiry);
    QCOMPARE(card.getRemainingJourneys(), journeysLeft);
    const QJsonObject data = dataOf(card);
    // Pass 0, activated 2024-01-02 for 30 days, ran out on 2024-02-01, hence that expiry; it is
    // marked 12 and unflagged, pass 1 is activated at the current time with 7 days left, and the
    // new log entry records product type 2 and product 72.
    if (QTest::currentDataTag() == QByteArray("expired pass 0, pending pass 1")) {
        QCOMPARE(card.getPeriodPass0()->getStatus(), 12);
        QCOMPARE(card.getState()->getCardType().hasPeriodPass0, false);
        QCOMPARE(card.getPeriodPass1()->getStatus(), 15);
        QCOMPARE(card.getPeriodPass1()->getActivationTimestamp(), currentTime());
        QCOMPARE(out.result.getRemainingPassDays(), 7);
        const QJsonObject entry = data.value("usageLog").toArray().first().toObject();
        QCOMPARE(entry.value("productType").toInt(), 2);
        QCOMPARE(entry.value("productId").toInt(), 72);
    }
    // The used-up journeys record is marked 12 and its flag cleared, and this must be written back
    // even though the tap is refused.
    if (QTest::currentDataTag() == QByteArray("journeys left 0")) {
        QCOMPARE(card.getStoredJourneys()->getStatus(), 12);
        QCOMPARE(card.getState()->getCardType().hasStoredJourneys, false);
        QVERIFY(out.result.getShouldWriteBack());
    }
    // The pending record keeps status 33 and nothing is written back.
    if (QTest::currentDataTag() == QByteArray("pending journeys, none left")) {
        QCOMPARE(card.getStoredJourneys()->getStatus(), 33);
        QVERIFY(!out.result.getShouldWriteBack());
    }
}

void TestVornDesValidatorV2::storedJourneysTapByTap()
{
    // Three journeys left: each tap outside the pass-back time costs one;
    // the format has no transfers.
    QJsonObject document = cardDocument(journeysOnly());
    // One element per tap: the clock time, the expected deny reason and the remaining journeys
    // before and after it.
    const struct
    {
        const char* now;
        int denyReason;
        int before;
        int after;
    } taps[] = {
            {"2024-03-10T10:00:00", 0, 3, 2},
            {"2024-03-10T10:00:30", 207, 2, 2},
            {"2024-03-10T10:01:02", 0, 2, 1},
    };
    for (const auto& tap : taps) {
        setNow(tap.now);
        // Each tap reads the card from the document as the last accepted tap left it.
        Card card(document);
        const Outcome out = validate(card);
        QCOMPARE(int(out.result.getDenyReason()), tap.denyReason);
        // A refused tap leaves the document unchanged, so the 10:01:02 tap is still measured from
        // the 10:00:00 ride: 30 s later is pass-back, 62 s later pays.
        if (tap.denyReason != 0)
            continue;
        QCOMPARE(int(out.result.getTransactionType()), 5);
        QCOMPARE(storedJourneysFigures(out.result).value("before").toInt(), tap.before);
        QCOMPARE(storedJourneysFigures(out.result).value("after").toInt(), tap.after);
        const QJsonObject data = dataOf(card);
        const QJsonArray log = data.value("usageLog").toArray();
        QCOMPARE(log.size(), 1);
        const QJsonObject entry = log.first().toObject();
        QCOMPARE(entry.value("productType").toInt(), 3);
        QCOMPARE(entry.value("productId").toInt(), 12);
        QCOMPARE(entry.value("journeysBefore").toInt(), tap.before);
        QCOMPARE(entry.value("journeysAfter").toInt(), tap.after);
        QCOMPARE(entry.value("routeId").toInt(), 7);
        QCOMPARE(entry.value("fromStopId").toInt(), 3);
        // setNow takes the time without a zone; the log stores it with a trailing Z.
        QCOMPARE(entry.value("timestamp").toString(), QString::fromLatin1(tap.now) + "Z");
        QCOMPARE(data.value("remainingJourneys").toInt(), tap.after);
        // Carries the written usage log, journeys and counter into the document for the next tap,
        // as a reader writing back would.
        QJsonObject next = document.value("data").toObject();
        next.insert("usageLog", log);
        next.insert("remainingJourneys", data.value("remainingJourneys"));
        next.insert("transactionCounter", data.value("transactionCounter"));
        document.insert("data", next);
    }
}

// Runs the case without a GUI application.
QTEST_GUILESS_MAIN(TestVornDesValidatorV2)
#include "tst_vorndes_validator_v2.moc"
