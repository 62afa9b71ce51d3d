// The four card inspectors over the card-format fixtures: each table row
// edits a fixture, inspects it at a fixed time and compares the verdict's
// document (only the keys a row names), the returned flag and a log line.
#include "../InspectionTestSupport.h"
#include "inspection/RfidInspector.h"
#include "inspection/RfidInspectorFactory.h"
#include "media/cards/RfidCard.h"
#include "media/cards/RfidCardFactory.h"
#include "support/MqttTestLog.h"

#include <QtTest>

#include <memory>

using inspectiontest::DatabaseEnvironment;
using inspectiontest::FixedClock;
using testsupport::MqttTestLog;

namespace {

// The fixtures' passes are read at this moment unless a row says otherwise.
const QString Now = QStringLiteral("2024-03-10T09:00:00Z");

// Holds inspectCard's return value together with the verdict JSON from getResult. Both are
// compared, because a row can refuse with ok false and still fill product and last-ride fields.
struct Outcome {
    bool ok = false;
    QJsonObject verdict;
};

} // namespace

// All tests share one broker and a DatabaseEnvironment holding device 5 of carrier 3 and the
// back-office caches built from routesFile and faresFile. Each format has a _data/test pair, and
// the test half calls run with that format's template name and fixture folder.
// withoutDeviceRecordOrCaches builds a second, bare environment on the same broker.
class TestCardInspectors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void desfireV3_data();
    void desfireV3();
    void desfireV2_data();
    void desfireV2();
    void ultralightV1_data();
    void ultralightV1();
    void ultralightV2_data();
    void ultralightV2();

    void namesInGreek();
    void cardOfAnotherFormat_data();
    void cardOfAnotherFormat();
    void withoutDeviceRecordOrCaches();

private:
    void addColumns();
    void run(const QString& templateName, const QString& format, const QString& fixture);
    static Outcome inspect(RfidInspector& inspector, const QJsonObject& document, const QString& now, bool hourly);

    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    DatabaseEnvironment m_env;
};

void TestCardInspectors::initTestCase()
{
    QVERIFY(inspectiontest::useSettingsIn(m_dir));
    QVERIFY(m_broker.start());
    QVERIFY(m_env.start(m_broker));
    QVERIFY(m_env.giveDevice(QJsonObject{{"id", 5}, {"deviceTypeId", 6}, {"carrierId", 3}}));
    QVERIFY(m_env.giveBackOffice(m_dir.filePath(QStringLiteral("tulvan"))));
}

void TestCardInspectors::cleanupTestCase()
{
    CardTime::setClock(nullptr);
}

// Sets the hourly setting, pins the card clock to now, builds the card from the document through
// RfidCardFactory and inspects it. The clock is destroyed on return, after getResult, so both the
// inspection and the serialisation of the result see the fixed time.
Outcome TestCardInspectors::inspect(RfidInspector& inspector, const QJsonObject& document, const QString& now,
                                    bool hourly)
{
    // Written before every inspection, so one row's hourly choice never carries over into the
    // next.
    Configuration().set(QStringLiteral("vek/period_pass_hourly"), hourly ? "true" : "false");
    FixedClock clock(inspectiontest::utc(now));
    RfidCardFactory factory;
    std::unique_ptr<RfidCard> card(factory.create(document.toVariantMap()));
    Outcome outcome;
    outcome.ok = inspector.inspectCard(card.get());
    outcome.verdict = inspector.getResult().toJson();
    return outcome;
}

// The six columns used by all four format tables; logLine may be empty, in which case no line is
// checked.
void TestCardInspectors::addColumns()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("hourly");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("logLine");
}

void TestCardInspectors::run(const QString& templateName, const QString& format, const QString& fixture)
{
    QFETCH(QString, edits);
    QFETCH(QString, now);
    QFETCH(bool, hourly);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    QFETCH(QString, logLine);

    RfidInspectorFactory factory;
    // A new inspector for each row; QVERIFY ends the row if the factory returns null for the
    // template name.
    std::unique_ptr<RfidInspector> inspector(factory.create(templateName, m_env.db(), nullptr));
    QVERIFY(inspector);
    // A valid card first: nothing of its verdict may stay in the next one.
    inspect(*inspector, inspectiontest::card(format, fixture), Now, true);

    // Both JSON strings are checked before the edited card is inspected. Without this, a typo
    // would turn expected into an empty object, which matches anything, or make edited apply
    // nothing.
    QJsonParseError error;
    const QJsonObject wanted = QJsonDocument::fromJson(expected.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError && !wanted.isEmpty(), qPrintable(expected));
    QJsonDocument::fromJson(edits.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(edits));

    // Capture begins after the priming inspection, so containsText sees only the lines from the
    // edited card.
    MqttTestLog log;
    const Outcome outcome =
            inspect(*inspector, inspectiontest::edited(inspectiontest::card(format, fixture), edits), now, hourly);
    QString mismatch;
    // On a mismatch the message also prints the whole verdict, because matches names only the key
    // that differed.
    QVERIFY2(inspectiontest::matches(outcome.verdict, wanted, &mismatch),
             qPrintable(mismatch + QStringLiteral(" in ")
                        + QString::fromUtf8(QJsonDocument(outcome.verdict).toJson(QJsonDocument::Compact))));
    QCOMPARE(outcome.ok, ok);
    if (!logLine.isEmpty())
        QVERIFY2(log.containsText(logLine), qPrintable(logLine));
}

void TestCardInspectors::desfireV3_data()
{
    addColumns();
    // none marks rows that check no log line.
    const QString none;
    // Last-ride fields of the unedited fixture. They are spliced into several expected objects to
    // show they are still reported, including on refusals.
    const QString used = R"("transTimestamp": "2024-03-07T08:00:00Z", "vehicleId": 77, "deviceType": "VALIDATOR",
        "route": {"routeId": 12, "routeExecutionId": 5001, "boardingStopId": 44})";

    // The unedited fixture: journeys go from 5 to 4, with no boarding time and no pass.
    QTest::newRow("stored journeys of the last ride") << "{}" << Now << true << true
        << R"({"result": true, "denyReason": {"id": 0, "description": "Valid"}, "transType": 5,
              "fareProductId": 302, "storedJourneys": {"before": 5, "after": 4, "boardingTime": ""},
              "periodPass": null, )" + used + "}"
        << "[inspector::VornDESv3] --- INSPECTION START ------------------------------------------";
    // With the last entry's transType set to 20, transType 12 is reported, the entry's
    // initialTimestamp becomes boardingTime, and before equals after at 4.
    QTest::newRow("transfer") << R"({"data/usageLog/0/transType": 20,
                                     "data/usageLog/0/initialTimestamp": "2024-03-07T07:40:00Z"})"
        << Now << true << true
        << R"({"result": true, "transType": 12,
              "storedJourneys": {"before": 4, "after": 4, "boardingTime": "2024-03-07T07:40:00Z"}})"
        << "[inspector::VornDESv3] Last transaction was transfer";
    // A pass entry for product 301 activated on 2024-03-06T14:00 and read on 2024-03-16T09:00. The
    // two rows differ only in hourly, and both report 20 days left.
    const QString pass = R"({"data/usageLog/0/transType": 21, "data/usageLog/0/productId": 301,
                             "data/product0/activationTimestamp": "2024-03-06T14:00:00Z"})";
    QTest::newRow("period pass, to the hour") << pass << "2024-03-16T09:00:00Z" << true << true
        << R"({"result": true, "transType": 8, "fareProductId": 301, "periodPass": {"remainingDays": 20},
              "storedJourneys": null})" << none;
    QTest::newRow("period pass, to the day's end") << pass << "2024-03-16T09:00:00Z" << false << true
        << R"({"result": true, "transType": 8, "periodPass": {"remainingDays": 20}})" << none;
    // Product 303 is not listed in faresFile; it is still accepted, with 7 days left.
    QTest::newRow("pending period pass") << R"({"data/usageLog/0/transType": 21, "data/usageLog/0/productId": 303})"
        << Now << true << true << R"({"result": true, "fareProductId": 303, "periodPass": {"remainingDays": 7}})"
        << none;
    // The employee flag refuses with ok false while the last-ride fields stay. fareProductId 0 and
    // an empty name show that no product is reported.
    QTest::newRow("employee card") << R"({"data/state/flags/employee": true})" << Now << true << false
        << R"({"result": false, "denyReason": {"id": 200, "description": "Invalid"}, "transType": 8,
              "fareProductId": 0, "fareProductName": "", )" + used + "}"
        << "[inspector::VornDESv3] Employee Card can not be inspected ===> Return CardInvalid";
    // The four counter rows mark the edges of the accepted range: 0 and 65536 are refused with
    // 206, while 1 and 65535 pass.
    QTest::newRow("counter 0") << R"({"data/transactionCounter": 0})" << Now << true << false
        << R"({"result": false, "denyReason": {"id": 206}})" << none;
    QTest::newRow("counter 65536") << R"({"data/transactionCounter": 65536})" << Now << true << false
        << R"({"denyReason": {"id": 206, "description": "Card Invalid Transaction Counter"}})" << none;
    QTest::newRow("counter 1") << R"({"data/transactionCounter": 1})" << Now << true << true
        << R"({"result": true})" << none;
    QTest::newRow("counter 65535") << R"({"data/transactionCounter": 65535})" << Now << true << true
        << R"({"result": true})" << none;
    // The device record has carrier 3, so a card of carrier 4 is refused.
    QTest::newRow("other carrier") << R"({"data/info/carrierId": 4})" << Now << true << false
        << R"({"denyReason": {"id": 200}})" << "[inspector::VornDESv3] Card has invalid carrier id.";
    QTest::newRow("not issued") << R"({"data/state/status": 1})" << Now << true << false
        << R"({"denyReason": {"id": 200}})" << none;
    QTest::newRow("issuer 0") << R"({"data/info/issuerId": 0})" << Now << true << false
        << R"({"denyReason": {"id": 200}})" << none;
    QTest::newRow("version 2") << R"({"data/info/version": 2})" << Now << true << false
        << R"({"denyReason": {"id": 200}})" << none;
    // The x delimiter is needed because the description contains )" which would end a plain raw
    // string. A stolen card refuses as 251 yet still fills the last ride and a pass with 0 days.
    QTest::newRow("blocked, stolen") << R"({"data/state/status": 2})" << Now << true << false
        << R"x({"result": false, "denyReason": {"id": 251, "description": "Card Blocked (Stolen)"}, "transType": 8,
              "periodPass": {"remainingDays": 0}, "fareProductId": 0, )x" + used + "}" << none;
    QTest::newRow("blocked, damaged") << R"({"data/state/status": 13})" << Now << true << false
        << R"({"denyReason": {"id": 254}})" << none;
    // Statuses 6, 7 and 8 are not refused: each is accepted with the fixture's stored journeys, 5
    // to 4 for product 302.
    for (int status : {6, 7, 8}) {
        QTest::newRow(qPrintable(QStringLiteral("state %1 shows its product").arg(status)))
            << QStringLiteral(R"({"data/state/status": %1})").arg(status) << Now << true << true
            << R"({"result": true, "transType": 5, "fareProductId": 302, "storedJourneys": {"before": 5, "after": 4}})"
            << none;
    }
    // product2 becomes an expired slot of 301 while product0 stays valid. The verdict uses
    // product0, with 26 days left at Now.
    QTest::newRow("active slot preferred to an expired one of the same product")
        << R"({"data/usageLog/0/transType": 21, "data/usageLog/0/productId": 301,
              "data/product2/productId": 301, "data/product2/status": 12})"
        << Now << true << true << R"({"result": true, "fareProductId": 301, "periodPass": {"remainingDays": 26}})"
        << none;
    // Expiring product0 instead refuses with 201 and names the product, taking the name from
    // faresFile.
    QTest::newRow("expired slot") << R"({"data/usageLog/0/transType": 21, "data/usageLog/0/productId": 301,
                                         "data/product0/status": 12})"
        << Now << true << false
        << R"({"result": false, "denyReason": {"id": 201, "description": "Expired"}, "transType": 8,
              "fareProductId": 301, "fareProductName": "Μηνιαία"})" << "[inspector::VornDESv3] Product 301";
    // An activation on 2024-01-01 puts the pass end before Now, so 0 days are left and the card is
    // refused with 201.
    QTest::newRow("active pass past its end") << R"({"data/usageLog/0/transType": 21, "data/usageLog/0/productId": 301,
                                                     "data/product0/activationTimestamp": "2024-01-01T00:00:00Z"})"
        << Now << true << false << R"({"result": false, "denyReason": {"id": 201}, "periodPass": {"remainingDays": 0}})"
        << none;
    // Product 999 is in no slot. A pass entry and a transfer entry are accepted from the log entry
    // itself, with 0 days or 0 journeys; the e-purse entry below is refused with 202.
    QTest::newRow("no slot, pass use") << R"({"data/usageLog/0/transType": 21, "data/usageLog/0/productId": 999})"
        << Now << true << true << R"({"result": true, "transType": 8, "fareProductId": 999, "periodPass": {"remainingDays": 0}})"
        << "[inspector::VornDESv3] UsageLog last entry productId not found in card products ===> Use usageLog last entry data";
    QTest::newRow("no slot, transfer") << R"({"data/usageLog/0/transType": 20, "data/usageLog/0/productId": 999})"
        << Now << true << true << R"({"transType": 12, "fareProductId": 999, "storedJourneys": {"before": 0, "after": 0}})"
        << none;
    QTest::newRow("no slot, e-purse use") << R"({"data/usageLog/0/transType": 23, "data/usageLog/0/productId": 999})"
        << Now << true << false << R"({"result": false, "denyReason": {"id": 202, "description": "Not Allowed"}})"
        << none;
    // An empty usage log refuses with 202 and blanks every last-ride field: empty timestamp,
    // vehicle 0, device Unknown, route ids 0 and an empty axis name.
    QTest::newRow("empty usage log") << R"({"data/usageLog": []})" << Now << true << false
        << R"({"result": false, "denyReason": {"id": 202}, "transType": 8, "transTimestamp": "", "vehicleId": 0,
              "deviceType": "Unknown", "fareProductId": 0,
              "route": {"routeId": 0, "routeExecutionId": 0, "boardingStopId": 0, "axisName": ""}})"
        << "[inspector::VornDESv3] Usage log last entry does not contain any transactions ===> Return CardNotAllowed error";
}

void TestCardInspectors::desfireV3()
{
    run(QStringLiteral("VornDESv3"), QStringLiteral("desfire_v3"), QStringLiteral("full.json"));
}

void TestCardInspectors::desfireV2_data()
{
    addColumns();
    const QString none;
    // The shared verdict for v2 refusals resets every product and last-ride field and sets
    // storedJourneys and periodPass to null. These rows therefore check that nothing from a partly
    // read card leaks into the result.
    const QString refused = R"({"result": false, "denyReason": {"id": 200}, "transType": 0, "fareProductId": 0,
        "transTimestamp": "", "deviceType": "Unknown", "route": {"routeId": 0, "boardingStopId": 0},
        "storedJourneys": null, "periodPass": null})";

    // The unedited v2 fixture: product 201 journeys go from 7 to 6, with vehicle 0 and boarding
    // stop 17.
    QTest::newRow("stored journeys") << "{}" << Now << true << true
        << R"({"result": true, "transType": 5, "fareProductId": 201, "storedJourneys": {"before": 7, "after": 6},
              "vehicleId": 0, "transTimestamp": "2024-03-03T07:30:00Z", "deviceType": "VALIDATOR",
              "route": {"routeId": 12, "routeExecutionId": 900, "boardingStopId": 17}})" << none;
    // Naming 101 in the entry reports it as a pass with 22 days left.
    QTest::newRow("entry of journeys naming pass 0") << R"({"data/usageLog/0/productId": 101})" << Now << true << true
        << R"({"result": true, "transType": 8, "fareProductId": 101, "periodPass": {"remainingDays": 22}})" << none;
    // periodPass/1 gets status 15 and an activation on 2024-03-08, and the entry names 102, giving
    // 5 days left.
    QTest::newRow("pass 1 taken") << R"({"data/usageLog/0/productId": 102, "data/usageLog/0/productType": 2,
                                         "data/periodPass/1/status": 15,
                                         "data/periodPass/1/activationTimestamp": "2024-03-08T06:00:00Z"})"
        << Now << true << true << R"({"transType": 8, "fareProductId": 102, "periodPass": {"remainingDays": 5}})"
        << none;
    QTest::newRow("no slot, pass") << R"({"data/usageLog/0/productId": 999, "data/usageLog/0/productType": 2})"
        << Now << true << true << R"({"result": true, "transType": 8, "fareProductId": 999, "periodPass": {"remainingDays": 0}})"
        << none;
    // productType 4 leaves no valid product, so the row expects the shared refused verdict.
    QTest::newRow("product type 4") << R"({"data/usageLog/0/productType": 4})" << Now << true << false << refused
        << "[inspector::VornDESv2] No valid products found in card";
    QTest::newRow("not issued") << R"({"data/state/status": 1})" << Now << true << false << refused << none;
    QTest::newRow("blocked, stolen") << R"({"data/state/status": 2})" << Now << true << false << refused << none;
    // State 6 is accepted in v2 as it is in v3.
    QTest::newRow("state 6 shows its product") << R"({"data/state/status": 6})" << Now << true << true
        << R"({"result": true, "transType": 5, "fareProductId": 201})" << none;
    QTest::newRow("issuer 0") << R"({"data/info/issuerId": 0})" << Now << true << false << refused << none;
    QTest::newRow("version 2") << R"({"data/info/version": 2})" << Now << true << false << refused << none;
    QTest::newRow("empty usage log") << R"({"data/usageLog": []})" << Now << true << false << refused
        << "[inspector::VornDESv2] Card has no usage log entry ===> Return CardInvalid";
    // Pass slot 0 activated on 2024-01-01 has ended by Now. The card is refused with 201 and 0
    // days, but unlike the shared refused verdict it still reports transType and product.
    QTest::newRow("pass past its end") << R"({"data/usageLog/0/productId": 101, "data/usageLog/0/productType": 1,
                                              "data/periodPass/0/activationTimestamp": "2024-01-01T06:00:00Z"})"
        << Now << true << false
        << R"({"result": false, "denyReason": {"id": 201}, "transType": 8, "fareProductId": 101,
              "periodPass": {"remainingDays": 0}})" << none;
}

void TestCardInspectors::desfireV2()
{
    run(QStringLiteral("VornDESv2"), QStringLiteral("desfire_v2"), QStringLiteral("full.json"));
}

void TestCardInspectors::ultralightV1_data()
{
    addColumns();
    const QString none;
    // The LUC refusal shape resets product, vehicle, timestamp and route id.
    const QString refused = R"({"result": false, "denyReason": {"id": 200}, "transType": 0, "fareProductId": 0,
        "vehicleId": 0, "transTimestamp": "", "route": {"routeId": 0}})";

    // The unedited card: pass 41 with 21 days left, and one product found.
    QTest::newRow("period pass") << "{}" << Now << true << true
        << R"({"result": true, "transType": 8, "fareProductId": 41, "periodPass": {"remainingDays": 21},
              "vehicleId": 1234, "transTimestamp": "2024-03-05T07:08:09Z",
              "route": {"routeId": 12, "routeExecutionId": 5005, "boardingStopId": 88}})"
        << "[inspector::VornLUC] Found Products: 1";
    // A vehicle id containing a letter is reported as vehicle 0, and the card is still accepted.
    QTest::newRow("vehicle with a letter") << R"({"data/usageLog/vehicleId": "10A2"})" << Now << true << true
        << R"({"vehicleId": 0})" << none;
    QTest::newRow("blocked, lost") << R"({"data/state/status": 3})" << Now << true << false << refused << none;
    QTest::newRow("state 6 shows its product") << R"({"data/state/status": 6})" << Now << true << true
        << R"({"result": true, "fareProductId": 41})" << none;
    // Giving the journeys block status 15 and product 41 raises the found count to 2, while the
    // verdict stays the pass.
    QTest::newRow("pass and journeys of the product") << R"({"data/storedJourneys/status": 15,
                                                             "data/storedJourneys/productId": 41})"
        << Now << true << true << R"({"transType": 8, "fareProductId": 41})" << "[inspector::VornLUC] Found Products: 2";
    QTest::newRow("journeys entry naming the pass") << R"({"data/usageLog/productType": 2})" << Now << true << true
        << R"({"transType": 8, "fareProductId": 41})" << none;
    // The pass moves to product 40 and the journeys block gets status 12. An entry of type 2
    // naming 52 is then reported as journeys going from 5 to 4.
    QTest::newRow("usage journeys") << R"({"data/periodPass/productId": 40, "data/storedJourneys/status": 12,
                                          "data/usageLog/productType": 2, "data/usageLog/productId": 52,
                                          "data/usageLog/journeysBefore": 5, "data/usageLog/journeysAfter": 4})"
        << Now << true << true
        << R"({"result": true, "transType": 5, "fareProductId": 52, "storedJourneys": {"before": 5, "after": 4}})"
        << none;
    QTest::newRow("product type 3") << R"({"data/usageLog/productType": 3})" << Now << true << false << refused
        << "[inspector::VornLUC] Card does not contain any valid products.";
    // An activation three days after Now is still accepted, with 33 days left.
    QTest::newRow("pass starting in 3 days") << R"({"data/periodPass/activationTimestamp": "2024-03-13T09:00:00Z"})"
        << Now << true << true << R"({"periodPass": {"remainingDays": 33}})" << none;
    // An ended pass is refused with 201 but still names product 41.
    QTest::newRow("pass past its end") << R"({"data/periodPass/activationTimestamp": "2024-01-01T09:00:00Z"})"
        << Now << true << false << R"({"result": false, "denyReason": {"id": 201}, "fareProductId": 41})" << none;
}

void TestCardInspectors::ultralightV1()
{
    run(QStringLiteral("VornLUC"), QStringLiteral("ultralight_v1"), QStringLiteral("full.json"));
}

void TestCardInspectors::ultralightV2_data()
{
    addColumns();
    const QString none;
    // A pass entry for product 41 activated on 2024-03-01T14:00. Read on 2024-03-11T20:00, it has
    // 20 days left to the hour and 19 to the day's end.
    const QString pass = R"({"data/usageLog/transactionType": 21, "data/usageLog/productId": 41,
                             "data/product0/activationTimestamp": "2024-03-01T14:00:00Z"})";

    // The unedited v2 fixture: journeys of 52 go from 5 to 4, with vehicle 88 and stop 90.
    QTest::newRow("stored journeys") << "{}" << Now << true << true
        << R"({"result": true, "transType": 5, "fareProductId": 52, "storedJourneys": {"before": 5, "after": 4},
              "vehicleId": 88, "transTimestamp": "2024-03-05T07:08:09Z",
              "route": {"routeId": 12, "routeExecutionId": 5005, "boardingStopId": 90}})" << none;
    // A transfer keeps journeys at 4 and reports the fixture's boarding time.
    QTest::newRow("transfer") << R"({"data/usageLog/transactionType": 20})" << Now << true << true
        << R"({"transType": 12, "storedJourneys": {"before": 4, "after": 4, "boardingTime": "2024-03-05T06:50:00Z"}})"
        << "[inspector::VornLUCv2] Last transaction was transfer";
    // A stolen card is refused with 251 but keeps pass product 41 and vehicle 88.
    QTest::newRow("blocked, stolen") << R"({"data/state/status": 2})" << Now << true << false
        << R"({"result": false, "denyReason": {"id": 251}, "transType": 8, "fareProductId": 41, "vehicleId": 88})"
        << "[inspector::VornLUCv2] Card is blocked, state : 2";
    QTest::newRow("state 6 shows its product") << R"({"data/state/status": 6})" << Now << true << true
        << R"({"result": true, "transType": 5, "fareProductId": 52})" << none;
    // The version, carrier and issuer rows each refuse with 200 and their own log line. The issuer
    // row also sets product0's status to 0, and the first candidate journeys are still reported.
    QTest::newRow("version 1") << R"({"data/info/version": 1})" << Now << true << false
        << R"({"denyReason": {"id": 200}})" << "[inspector::VornLUCv2] Card version not supported : 1";
    QTest::newRow("other carrier") << R"({"data/info/carrierId": 4})" << Now << true << false
        << R"({"denyReason": {"id": 200}})" << "[inspector::VornLUCv2] Card carried Id is invalid : 4";
    QTest::newRow("issuer 0, first candidate journeys") << R"({"data/info/issuerId": 0, "data/product0/status": 0})"
        << Now << true << false
        << R"({"denyReason": {"id": 200}, "transType": 5, "fareProductId": 52, "storedJourneys": {"before": 4, "after": 4}})"
        << "[inspector::VornLUCv2] Card issuer is invalid : 0";
    // An entry of type 0 is refused with 202.
    QTest::newRow("never used") << R"({"data/usageLog/transactionType": 0})" << Now << true << false
        << R"({"result": false, "denyReason": {"id": 202}})" << none;
    // product1 becomes an expired copy of 41. The active product0 is chosen, with 21 days left.
    QTest::newRow("active slot preferred to an expired one of the same product")
        << R"({"data/usageLog/transactionType": 21, "data/usageLog/productId": 41, "data/product1/productType": 1,
              "data/product1/productId": 41, "data/product1/status": 12})"
        << Now << true << true << R"({"result": true, "transType": 8, "periodPass": {"remainingDays": 21}})" << none;
    QTest::newRow("no slot, pass use") << R"({"data/usageLog/transactionType": 21, "data/usageLog/productId": 999})"
        << Now << true << true << R"({"result": true, "transType": 8, "fareProductId": 999, "periodPass": {"remainingDays": 0}})"
        << none;
    QTest::newRow("pass to the hour") << pass << "2024-03-11T20:00:00Z" << true << true
        << R"({"periodPass": {"remainingDays": 20}})" << none;
    QTest::newRow("pass to the day's end") << pass << "2024-03-11T20:00:00Z" << false << true
        << R"({"periodPass": {"remainingDays": 19}})" << none;
    QTest::newRow("expired slot") << R"({"data/usageLog/transactionType": 21, "data/usageLog/productId": 41,
                                         "data/product0/status": 12})"
        << Now << true << false << R"({"result": false, "denyReason": {"id": 201}, "fareProductId": 41})" << none;
}

void TestCardInspectors::ultralightV2()
{
    run(QStringLiteral("VornLUCv2"), QStringLiteral("ultralight_v2"), QStringLiteral("full.json"));
}

void TestCardInspectors::namesInGreek()
{
    RfidInspectorFactory factory;
    std::unique_ptr<RfidInspector> inspector(factory.create(QStringLiteral("VornDESv3"), m_env.db(), nullptr));
    MqttTestLog log;
    const Outcome outcome = inspect(*inspector, inspectiontest::card("desfire_v3", "full.json"), Now, true);
    QVERIFY(outcome.ok);
    // A complete verdict, not a subset. The names come through the loaded caches: product 302 from
    // faresFile, and axis 12, stop 44 and its group 7 from routesFile.
    const QJsonObject expected{
            {"transType", 5},
            {"fareProductId", 302},
            {"fareProductName", QStringLiteral("Δεκάδα")},
            {"vehicleId", 77},
            {"deviceType", "VALIDATOR"},
            {"transTimestamp", "2024-03-07T08:00:00Z"},
            {"result", true},
            {"denyReason", QJsonObject{{"id", 0}, {"description", "Valid"}}},
            {"storedJourneys", QJsonObject{{"before", 5}, {"after", 4}, {"boardingTime", ""}}},
            {"periodPass", QJsonValue::Null},
            {"route", QJsonObject{{"boardingStopId", 44},
                                  {"routeId", 12},
                                  {"routeExecutionId", 5001},
                                  {"axisName", QStringLiteral("Γραμμή 12")},
                                  {"stopName", QStringLiteral("Πλατεία")},
                                  {"zoneName", QStringLiteral("Ζώνη Α")}}}};
    QCOMPARE(outcome.verdict, expected);
    // Takes the lines with the prefix, starting from the Retrieved header. The first six are the
    // header, four names and a closing line of 66 dashes.
    const QStringList block = log.texts(QStringLiteral("[inspector::VornDESv3] "), log.find("[inspector::VornDESv3] --- Retrieved"));
    QVERIFY(block.size() >= 6);
    QCOMPARE(block.mid(0, 6),
             (QStringList{"[inspector::VornDESv3] --- Retrieved From Tulvan ---------------------------------------",
                          QStringLiteral("[inspector::VornDESv3]  FP name   : Δεκάδα"),
                          QStringLiteral("[inspector::VornDESv3]  Axis name : Γραμμή 12"),
                          QStringLiteral("[inspector::VornDESv3]  Zone name : Ζώνη Α"),
                          QStringLiteral("[inspector::VornDESv3]  Stop name : Πλατεία"),
                          "[inspector::VornDESv3] " + QString(66, QLatin1Char('-'))}));
}

void TestCardInspectors::cardOfAnotherFormat_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("line");
    QTest::newRow("v3 given v2") << "VornDESv3" << "desfire_v2" << "[inspector::VornDESv3] Card object creation failed";
    QTest::newRow("v2 given v3") << "VornDESv2" << "desfire_v3" << "[inspector::VornDESv2] Card object creation failed";
    QTest::newRow("LUC given LUCv2") << "VornLUC" << "ultralight_v2" << "[inspector::VornLUC] Card object creation failed";
    // LUCv2 logs its refusal with a line of its own rather than the creation-failed line.
    QTest::newRow("LUCv2 given LUC") << "VornLUCv2" << "ultralight_v1" << "[inspector::VornLUCv2] Not an VornLUCv2 card";
}

void TestCardInspectors::cardOfAnotherFormat()
{
    QFETCH(QString, templateName);
    QFETCH(QString, format);
    QFETCH(QString, line);
    RfidInspectorFactory factory;
    std::unique_ptr<RfidInspector> inspector(factory.create(templateName, m_env.db(), nullptr));
    MqttTestLog log;
    const Outcome outcome = inspect(*inspector, inspectiontest::card(format, "full.json"), Now, true);
    QVERIFY(!outcome.ok);
    // A default InspectorResult with only CardInvalid set is the full expected verdict, so no
    // field from the mismatched card may be filled.
    InspectorResult refused;
    refused.setDenyReason(InspectorResult::CardInvalid);
    QCOMPARE(outcome.verdict, refused.toJson());
    QVERIFY(log.containsText(line));
    // A null card is refused as well and leaves the same verdict.
    QVERIFY(!inspector->inspectCard(nullptr));
    QCOMPARE(inspector->getResult().toJson(), refused.toJson());
}

void TestCardInspectors::withoutDeviceRecordOrCaches()
{
    // A client that has heard of no device and has no back office yet.
    DatabaseEnvironment bare;
    // A separate environment on the shared broker. giveBackOffice is never called on it, so its
    // caches stay absent throughout.
    QVERIFY(bare.start(m_broker));
    RfidInspectorFactory factory;
    // One row per format, with the deny id expected in each of the two phases.
    struct Case {
        const char* templateName;
        const char* format;
        int withoutDevice; // deny reason with neither
        int withoutCaches; // deny reason with the device only
    };
    // v3 and LUCv2 refuse with 200 while no device is known and with 400 once it is; v2 and LUC
    // give 200 both times.
    const QList<Case> cases{{"VornDESv3", "desfire_v3", 200, 400},
                            {"VornLUCv2", "ultralight_v2", 200, 400},
                            {"VornDESv2", "desfire_v2", 200, 200},
                            {"VornLUC", "ultralight_v1", 200, 200}};
    for (const Case& c : cases) {
        std::unique_ptr<RfidInspector> inspector(factory.create(c.templateName, bare.db(), nullptr));
        MqttTestLog log;
        const Outcome outcome = inspect(*inspector, inspectiontest::card(c.format, "full.json"), Now, true);
        QVERIFY2(!outcome.ok, c.templateName);
        QCOMPARE(outcome.verdict.value("denyReason").toObject().value("id").toInt(), c.withoutDevice);
        // The formats without a carrier check stop at the missing caches.
        QVERIFY(log.containsText(QStringLiteral("No device record from the database service"))
                || log.containsText(QStringLiteral("Back-office route or fare data not available")));
    }
    // A device with carrier 3 but no device type. It is given after the first loop, and every
    // format is then inspected again.
    QVERIFY(bare.giveDevice(QJsonObject{{"id", 5}, {"carrierId", 3}}));
    for (const Case& c : cases) {
        std::unique_ptr<RfidInspector> inspector(factory.create(c.templateName, bare.db(), nullptr));
        MqttTestLog log;
        const Outcome outcome = inspect(*inspector, inspectiontest::card(c.format, "full.json"), Now, true);
        QVERIFY2(!outcome.ok, c.templateName);
        QCOMPARE(outcome.verdict.value("denyReason").toObject().value("id").toInt(), c.withoutCaches);
        // Once the device is known, every format logs the missing back-office data.
        QVERIFY(log.containsText(QStringLiteral("Back-office route or fare data not available ===> Card can not be inspected")));
    }
}

QTEST_GUILESS_MAIN(TestCardInspectors)
#include "tst_card_inspectors.moc"
