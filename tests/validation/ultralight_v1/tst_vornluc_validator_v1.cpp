// The Ultralight C v1 validator on card documents, against the OBU's route
// and the back office's files loaded by a real database-service client, with
// the scripted database service answering the blacklist.
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "validation/ValidatorTestHarness.h"
#include "validation/VornLucValidator.h"

using namespace validatortest;
using VornLUC::Card;

namespace {

// Expected log lines are built as a letter and a space, then this tag, then the message.
const QString Tag = QStringLiteral("[validator::VornLUC] ");
// The uid handed to the bench's blacklist in the rows that set a blacklist reason.
const QString Uid = QStringLiteral("04LUC1CC112233");

// Reads the usage log from the card's JSON after validate has changed the card.
QJsonObject writtenUsage(const Card& card)
{
    return card.toJson().value("data").toObject().value("usageLog").toObject();
}

} // namespace

// ValidatorTestBase supplies the bench, the route, validate, cardDocument and the log checks used
// unqualified below; the private base keeps them to these slots.
class TestVornLucValidatorV1 : public QObject, private ValidatorTestBase<VornLucValidator>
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
};

void TestVornLucValidatorV1::initTestCase()
{
    // Fails early with a hint when the variable ctest sets is missing.
    QVERIFY2(qEnvironmentVariableIsSet("VEK_SERIALNUMBER_FILE"), "run through ctest");
    QVERIFY(m_bench.start());
    // The route is built once for the whole run.
    m_route = ValidationBench::makeRoute();
}

void TestVornLucValidatorV1::init()
{
    // Called before every row, because rows add blacklist entries and read logged lines.
    m_bench.resetForTest();
}

void TestVornLucValidatorV1::cleanupTestCase()
{
    m_bench.stop();
}

void TestVornLucValidatorV1::commonChecks_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("blacklistReason");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<bool>("writeBack");

    // The device's carrier is 3.
    QTest::newRow("carrier 0 is any carrier's") << QVariantMap{{"data/info/carrierId", 0}} << 0 << 0 << true;
    QTest::newRow("carrier 7 refused") << QVariantMap{{"data/info/carrierId", 7}} << 0 << 209 << false;
    // Rows with two faults pin the order of the checks: not issued with carrier 7 gives 200, not
    // 209, so the status is checked before the carrier.
    QTest::newRow("not issued") << QVariantMap{{"data/state/status", 1}, {"data/info/carrierId", 7}} << 0 << 200
                                << false;
    // Lost with a past expiry gives 250, not 201, so the status decides before the expiry date.
    QTest::newRow("lost") << QVariantMap{{"data/state/status", 3}, {"data/info/expiryDate", "2024-03-09"}} << 0
                          << 250 << false;
    // Expired with version 2 gives 201, while version 2 with carrier 7 gives 200, so the expiry
    // check comes before the version check.
    QTest::newRow("expired yesterday") << QVariantMap{{"data/info/expiryDate", "2024-03-09"}, {"data/info/version", 2}}
                                       << 0 << 201 << false;
    QTest::newRow("version 2") << QVariantMap{{"data/info/version", 2}, {"data/info/carrierId", 7}} << 0 << 200
                               << false;
    // A blacklisted card is refused yet written back, so its new status reaches the card.
    QTest::newRow("blacklisted as lost") << QVariantMap() << 3 << 250 << true;
    QTest::newRow("used 20 seconds ago on this line")
            << QVariantMap{{"data/usageLog/timestamp", "2024-03-10T09:59:40Z"}, {"data/usageLog/routeId", 7}} << 0
            << 207 << false;
    QTest::newRow("used 20 seconds ago on another line")
            << QVariantMap{{"data/usageLog/timestamp", "2024-03-10T09:59:40Z"}, {"data/usageLog/routeId", 8}} << 0
            << 0 << true;
    // Status 6 does not refuse the card.
    QTest::newRow("monitored pays") << QVariantMap{{"data/state/status", 6}} << 0 << 0 << true;
}

void TestVornLucValidatorV1::commonChecks()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, blacklistReason);
    QFETCH(int, denyReason);
    QFETCH(bool, writeBack);

    // Blacklisted before the card is built and validated, so the validator's lookup finds the
    // entry.
    if (blacklistReason)
        m_bench.blacklist(Uid, blacklistReason);
    // changes maps slash paths in the card document to new values; empty changes give the default
    // card.
    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(out.accepted, denyReason == 0);
    QCOMPARE(out.result.getShouldWriteBack(), writeBack);
    if (blacklistReason) {
        // Blocking writes status 3 and the bench's device id 44 into the card's own state, which
        // the write-back then stores.
        QCOMPARE(card.getState().getStatus(), 3);
        // This format keeps no block reason for the verdict.
        QCOMPARE(int(out.result.getBlockReason()), 0);
        const QJsonObject state = card.toJson().value("data").toObject().value("state").toObject();
        QCOMPARE(state.value("status").toInt(), 3);
        QCOMPARE(state.value("statusDeviceId").toInt(), 44);
        QVERIFY(logged("W " + Tag + "Blocking card (status=3, deviceId=44, deviceTypeId=6)"));
    }
    // The document's expiry date 2024-03-09 comes back in the result as 2024/03/09.
    if (QTest::currentDataTag() == QByteArray("expired yesterday"))
        QCOMPARE(out.result.getExpiry(), QStringLiteral("2024/03/09"));
    if (QTest::currentDataTag() == QByteArray("carrier 7 refused"))
        QVERIFY(logged("W " + Tag + "Card has invalid carrier id."));
}

void TestVornLucValidatorV1::products_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("productId");
    QTest::addColumn<int>("journeysLeft");
    QTest::addColumn<int>("usageProductType"); // 0: the usage record is kept

    // The default card pays with its pass, leaves 4 journeys and writes a usage record of product
    // type 1.
    QTest::newRow("active pass, journeys untouched") << QVariantMap() << 0 << 8 << 40 << 4 << 1;
    // The pass ran out on 2024-03-09: it is marked expired and a journey pays.
    QTest::newRow("pass past its end, journeys pay")
            << QVariantMap{{"data/periodPass/activationTimestamp", "2024-02-08T10:00:00Z"}} << 0 << 5 << 12 << 3 << 2;
    // With both product flags cleared the card is refused with 200 and the transaction names no
    // product.
    QTest::newRow("no product flags") << QVariantMap{{"data/state/cardType", "{\"hasPeriodPass\": false, \"hasStoredJourneys\": false}"}} << 200 << 8 << 0 << 0 << 0;
    // Both products moved to 41: refused with 202 and the usage record left as it was.
    QTest::newRow("none valid on the route")
            << QVariantMap{{"data/periodPass/productId", 41}, {"data/storedJourneys/productId", 41}} << 202 << 8 << 0
            << 4 << 0;
    // Journeys pay once the pass is off the route; with 0 left the card is refused with 204 while
    // the transaction still names product 12.
    QTest::newRow("active journeys, none left")
            << QVariantMap{{"data/periodPass/productId", 41}, {"data/storedJourneys/journeys", 0}} << 204 << 5 << 12
            << 0 << 0;
}

void TestVornLucValidatorV1::products()
{
    QFETCH(QVariantMap, changes);
    QFETCH(int, denyReason);
    QFETCH(int, type);
    QFETCH(int, productId);
    QFETCH(int, journeysLeft);
    QFETCH(int, usageProductType);

    Card card(cardDocument(changes));
    const Outcome out = validate(card);
    QCOMPARE(int(out.result.getDenyReason()), denyReason);
    QCOMPARE(int(out.result.getTransactionType()), type);
    QCOMPARE(transactionOf(out.result).value("fareProductId").toInt(), productId);
    QCOMPARE(card.getStoredJourneys()->getRemainingJourneys(), journeysLeft);

    const QJsonObject usage = writtenUsage(card);
    // A refused card keeps the document's usage record, whose timestamp is still the default
    // 1990-01-01T00:00:00Z.
    if (usageProductType == 0) {
        QCOMPARE(usage.value("timestamp").toString(), QStringLiteral("1990-01-01T00:00:00Z"));
        return;
    }
    // The single usage record is replaced, the vehicle id written as text.
    QCOMPARE(usage.value("productType").toInt(), usageProductType);
    QCOMPARE(usage.value("productId").toInt(), productId);
    QCOMPARE(usage.value("vehicleId").toString(), QStringLiteral("77"));
    QCOMPARE(usage.value("routeId").toInt(), 7);
    QCOMPARE(usage.value("routeExecutionId").toInt(), 5551);
    QCOMPARE(usage.value("fromStopId").toInt(), 3);
    QCOMPARE(usage.value("deviceId").toInt(), 4401);
    QCOMPARE(usage.value("deviceType").toInt(), 6);
    // Written at the bench time.
    QCOMPARE(usage.value("timestamp").toString(), QStringLiteral("2024-03-10T10:00:00Z"));
    QVERIFY(out.result.getShouldWriteBack());
    // Journey rows: one journey is spent (4 to 3), the run-out pass gets status 12, the card's
    // period-pass flag is cleared and the pass's end is reported as 2024/03/09.
    if (usageProductType == 2) {
        QCOMPARE(usage.value("journeysBefore").toInt(), 4);
        QCOMPARE(usage.value("journeysAfter").toInt(), 3);
        QCOMPARE(storedJourneysFigures(out.result).value("before").toInt(), 4);
        QCOMPARE(storedJourneysFigures(out.result).value("after").toInt(), 3);
        QCOMPARE(card.getPeriodPass()->getStatus(), 12);
        QCOMPARE(card.getState().getCardType().hasPeriodPass, false);
        QCOMPARE(out.result.getExpiry(), QStringLiteral("2024/03/09"));
    }
}

QTEST_GUILESS_MAIN(TestVornLucValidatorV1)
#include "tst_vornluc_validator_v1.moc"
