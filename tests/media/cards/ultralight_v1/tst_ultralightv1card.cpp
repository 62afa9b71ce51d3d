/*
 * Checks VornLUC::Card from reading to writing. It covers which keys are required and the exact
 * message when one is missing, how wrongly typed values fall back to defaults, and how timestamps
 * and vehicle ids are parsed and written. It also checks how the product, state and usage setters
 * change the written document. Most slots start from the full.json fixture held in m_full, edit
 * one path, build a Card and compare getters or paths in toJson. initTestCase must run first,
 * since every slot except constants, writesAllSixRecords and statusTexts reads m_full.
 */
#include "media/cards/ultralight_v1/UltralightV1Card.h"

#include "../CardTestUtil.h"

#include <QtTest>

using namespace CardTestUtil;
using VornLUC::Card;

namespace {

// JSON "undefined" marks "remove the key" in the tables below.
const QJsonValue kRemove(QJsonValue::Undefined);

QJsonObject edited(const QJsonObject& document, const QString& path, const QJsonValue& value)
{
    // Returns an edited copy: undefined deletes the key at the path, and any other value, null
    // included, is written there.
    return value.isUndefined() ? removed(document, path) : with(document, path, value);
}

} // namespace

// Data-driven slots; each builds its card from an edited copy of the shared fixture.
class TestUltralightV1Card : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void constants();
    void missingKey_data();
    void missingKey();
    void logLines();
    void writesAllSixRecords();
    void roundTrip();
    void vehicleId_data();
    void vehicleId();
    void timestamps_data();
    void timestamps();
    void wrongTypes();
    void optionalKeys();
    void expireProducts_data();
    void expireProducts();
    void updateStateFlags_data();
    void updateStateFlags();
    void blockAndUsage();
    void statusTexts_data();
    void statusTexts();

private:
    // Complete document from full.json with both cardType flags set and both logs present; loaded
    // once in initTestCase.
    QJsonObject m_full;
};

void TestUltralightV1Card::initTestCase()
{
    m_full = loadFixture(QStringLiteral("full.json"));
}

void TestUltralightV1Card::constants()
{
    QCOMPARE(Card::MyTemplate, QStringLiteral("VornLUC"));
    // Only version 1 is listed as supported.
    QCOMPARE(Card::SupportedVersions, QList<int>{1});
}

void TestUltralightV1Card::missingKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");

    const auto row = [](const char* name, const char* path, const QJsonValue& value, const char* message) {
        QTest::newRow(name) << QString::fromLatin1(path) << value << QString::fromLatin1(message);
    };
    row("uid", "uid", kRemove, "card missing 'uid' field in top level");
    row("type", "type", kRemove, "card missing 'type' field in top level");
    row("template", "template", kRemove, "card missing 'template' field in top level");
    row("data", "data", kRemove, "card missing 'data' field in top level");
    // A data value that is not an object fails on the first key read from it, state, giving the
    // same message as a missing state. The cardType, topupLog and usageLog rows show the same
    // pattern one level down.
    row("data not an object", "data", QJsonArray{1}, "card missing 'state' field in top level");
    row("state", "data/state", kRemove, "card missing 'state' field in top level");
    row("info", "data/info", kRemove, "card missing 'info' field in top level");
    // The fixture sets both cardType flags, so while its flag is set each product record is
    // required.
    row("periodPass with its flag", "data/periodPass", kRemove, "card missing 'periodPass' field in top level");
    row("storedJourneys with its flag", "data/storedJourneys", kRemove,
        "card missing 'storedJourneys' field in top level");
    // Keys inside a record name that record in the message instead of top level.
    row("state status", "data/state/status", kRemove, "card missing 'status' field in state");
    row("state cardType", "data/state/cardType", kRemove, "card missing 'cardType' field in state");
    row("cardType not an object", "data/state/cardType", 5, "card missing 'hasPeriodPass' field in state");
    row("cardType flag", "data/state/cardType/hasStoredJourneys", kRemove,
        "card missing 'hasStoredJourneys' field in state");
    row("state statusTimestamp", "data/state/statusTimestamp", kRemove,
        "card missing 'statusTimestamp' field in state");
    row("info version", "data/info/version", kRemove, "card missing 'version' field in info");
    row("info expiryDate", "data/info/expiryDate", kRemove, "card missing 'expiryDate' field in info");
    row("period pass days", "data/periodPass/days", kRemove, "card missing'days' field in periodpass");
    row("period pass productId", "data/periodPass/productId", kRemove,
        "card missing'productId' field in periodpass");
    row("stored journeys journeys", "data/storedJourneys/journeys", kRemove,
        "card missing 'journeys' field in stored journey");
    // topupLog and usageLog may be absent, as optionalKeys shows, but once present each needs its
    // keys. A string or null in their place counts as present and fails on deviceId.
    row("topup timestamp", "data/topupLog/timestamp", kRemove, "card missing 'timestamp' field in topup log");
    row("topup not an object", "data/topupLog", QStringLiteral("x"), "card missing 'deviceId' field in topup log");
    row("usage vehicleId", "data/usageLog/vehicleId", kRemove, "card missing 'vehicleId' field in usage log");
    row("usage null", "data/usageLog", QJsonValue(QJsonValue::Null), "card missing 'deviceId' field in usage log");
}

void TestUltralightV1Card::missingKey()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);

    const QJsonObject document = edited(m_full, path, value);
    QCOMPARE(thrownMessage([&document] { Card card(document); }), message);
}

void TestUltralightV1Card::logLines()
{
    // ignoreMessage expects these info lines while the card is built; the test fails if either is
    // not logged.
    QTest::ignoreMessage(QtInfoMsg, "[vornluc::card] uid '04AABBCC112233'");
    QTest::ignoreMessage(QtInfoMsg, "[vornluc::info] version '1'");
    const Card card(m_full);
    QCOMPARE(card.getUid(), QStringLiteral("04AABBCC112233"));
    QCOMPARE(card.getType(), 4);
    QCOMPARE(card.getTemplate(), QStringLiteral("VornLUC"));
}

void TestUltralightV1Card::writesAllSixRecords()
{
    // Both flags clear, no logs, no carrier: everything still written, with
    // defaults, never null.
    const Card card(loadFixture(QStringLiteral("bare.json")));
    // bare.json has no carrier id, so it reads as 0, yet the written document must still hold
    // every record with default values.
    QCOMPARE(card.getInfo().getCarrierId(), 0);
    QCOMPARE(card.toJson(), loadFixture(QStringLiteral("bare-written.json")));
}

void TestUltralightV1Card::roundTrip()
{
    const Card card(m_full);
    // The fixture gives the vehicle id as a number and it is written back as text; that is the
    // only difference from the input.
    QJsonObject expected = with(m_full, QStringLiteral("data/usageLog/vehicleId"), QStringLiteral("1234"));
    QCOMPARE(card.toJson(), expected);

    // What we wrote reads back to the same card, vehicle id included.
    const Card again(card.toJson());
    QCOMPARE(again.toJson(), expected);
    QCOMPARE(again.getUsageLogEntry().getVehicleId(), QStringLiteral("1234"));
}

void TestUltralightV1Card::vehicleId_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    // Whole numbers and numeric text with blanks trimmed keep their digits, while anything else,
    // e.g. 12ab, 12.5, null or true, reads as 0. In each row the id is written back as that same
    // text.
    QTest::newRow("number") << QJsonValue(1234) << "1234";
    QTest::newRow("negative number") << QJsonValue(-5) << "-5";
    QTest::newRow("numeric text, as we write it") << QJsonValue(QStringLiteral("1234")) << "1234";
    QTest::newRow("text with blanks") << QJsonValue(QStringLiteral(" 77 ")) << "77";
    QTest::newRow("other text") << QJsonValue(QStringLiteral("12ab")) << "0";
    QTest::newRow("empty text") << QJsonValue(QString()) << "0";
    QTest::newRow("fraction") << QJsonValue(12.5) << "0";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "0";
    QTest::newRow("boolean") << QJsonValue(true) << "0";
}

void TestUltralightV1Card::vehicleId()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    const Card card(with(m_full, QStringLiteral("data/usageLog/vehicleId"), value));
    QCOMPARE(card.getUsageLogEntry().getVehicleId(), text);
    QCOMPARE(at(card.toJson(), QStringLiteral("data/usageLog/vehicleId")), QJsonValue(text));
}

void TestUltralightV1Card::timestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("held");
    QTest::addColumn<QString>("written");
    // Only UTC text ending in Z is accepted. Without Z or with an offset the stamp is invalid and
    // is written as an empty string rather than as the input text.
    QTest::newRow("utc digits") << "2024-03-05T07:08:09Z" << utc(2024, 3, 5, 7, 8, 9) << "2024-03-05T07:08:09Z";
    QTest::newRow("never") << "1990-01-01T00:00:00Z" << utc(1990, 1, 1, 0, 0, 0) << "1990-01-01T00:00:00Z";
    QTest::newRow("no Z") << "2024-03-05T07:08:09" << QDateTime() << "";
    QTest::newRow("offset") << "2024-03-05T07:08:09+02:00" << QDateTime() << "";
    QTest::newRow("not a date") << "yesterday" << QDateTime() << "";
}

void TestUltralightV1Card::timestamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, held);
    QFETCH(QString, written);

    const Card card(with(m_full, QStringLiteral("data/state/statusTimestamp"), text));
    const QDateTime stamp = card.getState().getStatusTimestamp();
    QCOMPARE(stamp.isValid(), held.isValid());
    if (held.isValid()) {
        QCOMPARE(stamp, held);
        // A valid stamp is held in UTC, so it compares equal to the expected value and keeps the
        // same clock digits.
        QCOMPARE(stamp.timeSpec(), Qt::UTC);
        QCOMPARE(stamp.time(), held.time()); // digits kept, not shifted
    }
    QCOMPARE(at(card.toJson(), QStringLiteral("data/state/statusTimestamp")).toString(), written);
}

void TestUltralightV1Card::wrongTypes()
{
    // Each edit puts a value of the wrong JSON type in place, and none of them throws. The status
    // text 15 reads as 0 and the flag text true reads as false, so removing periodPass no longer
    // fails. The numeric expiry date reads as invalid and is written empty.
    QJsonObject document = with(m_full, QStringLiteral("data/state/status"), QStringLiteral("15"));
    document = with(document, QStringLiteral("data/state/cardType/hasPeriodPass"), QStringLiteral("true"));
    document = removed(document, QStringLiteral("data/periodPass"));
    document = with(document, QStringLiteral("data/info/expiryDate"), 20271231);
    document = with(document, QStringLiteral("data/storedJourneys/journeys"), 3.5);

    Card card(document);
    QCOMPARE(card.getState().getStatus(), 0);
    QCOMPARE(card.getState().getCardType().hasPeriodPass, false); // so no pass was read
    // getPeriodPass still returns an object, whose status is 0.
    QCOMPARE(card.getPeriodPass()->getStatus(), 0);
    QVERIFY(!card.getInfo().getExpiryDate().isValid());
    // A fractional journey count is not taken as a whole number and reads as 0.
    QCOMPARE(card.getStoredJourneys()->getRemainingJourneys(), 0);
    QCOMPARE(at(card.toJson(), QStringLiteral("data/info/expiryDate")).toString(), QString());
}

void TestUltralightV1Card::optionalKeys()
{
    // carrierId, topupLog and usageLog may all be absent while the other info fields still read
    // normally. The written document fills the gaps with 0, an empty vehicle id and the same 1990
    // stamp as the never row in timestamps.
    QJsonObject document = removed(m_full, QStringLiteral("data/info/carrierId"));
    document = removed(document, QStringLiteral("data/topupLog"));
    document = removed(document, QStringLiteral("data/usageLog"));
    const Card card(document);
    QCOMPARE(card.getInfo().getCarrierId(), 0);
    QCOMPARE(card.getInfo().getVersion(), 1);
    QCOMPARE(card.getInfo().getIssuerId(), 7);
    const QJsonObject written = card.toJson();
    QCOMPARE(at(written, QStringLiteral("data/info/carrierId")), QJsonValue(0));
    QCOMPARE(at(written, QStringLiteral("data/usageLog/vehicleId")), QJsonValue(QString()));
    QCOMPARE(at(written, QStringLiteral("data/usageLog/timestamp")), QJsonValue(QStringLiteral("1990-01-01T00:00:00Z")));
    QCOMPARE(at(written, QStringLiteral("data/topupLog/productId")), QJsonValue(0));
}

void TestUltralightV1Card::expireProducts_data()
{
    QTest::addColumn<bool>("periodPass");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("changed");
    // Statuses 15 and 16 are changed to 12 and the setter returns true; a product already at 12
    // makes it return false. In every row the status ends at 12.
    QTest::newRow("active pass") << true << 15 << true;
    QTest::newRow("expired pass") << true << 12 << false;
    QTest::newRow("preallocated journeys") << false << 16 << true;
    QTest::newRow("expired journeys") << false << 12 << false;
}

void TestUltralightV1Card::expireProducts()
{
    QFETCH(bool, periodPass);
    QFETCH(int, status);
    QFETCH(bool, changed);

    const QString key = periodPass ? QStringLiteral("periodPass") : QStringLiteral("storedJourneys");
    Card card(with(m_full, QStringLiteral("data/%1/status").arg(key), status));
    // Each setter is handed the product pointer the card itself holds.
    const bool result = periodPass ? card.setPeriodPassExpired(card.getPeriodPass())
                                   : card.setStoredJourneysExpired(card.getStoredJourneys());
    QCOMPARE(result, changed);

    const auto flags = card.getState().getCardType();
    const bool ownFlag = periodPass ? flags.hasPeriodPass : flags.hasStoredJourneys;
    const bool otherFlag = periodPass ? flags.hasStoredJourneys : flags.hasPeriodPass;
    QCOMPARE(ownFlag, !changed); // cleared only when it changed; both start set
    QCOMPARE(otherFlag, true);
    const int now = periodPass ? card.getPeriodPass()->getStatus() : card.getStoredJourneys()->getStatus();
    QCOMPARE(now, 12);
}

void TestUltralightV1Card::updateStateFlags_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("hasPeriodPass");
    QTest::addColumn<bool>("hasStoredJourneys");
    // The fixture starts with both set.
    QTest::newRow("0 clears the pass") << 0 << false << false << true;
    // Product 0 selects the period pass, and every other number here, 1, 7 or -1, selects the
    // stored journeys. The value is stored as given, so true leaves both flags set.
    QTest::newRow("1 clears the journeys") << 1 << false << true << false;
    QTest::newRow("7 means the journeys") << 7 << false << true << false;
    QTest::newRow("-1 means the journeys") << -1 << false << true << false;
    QTest::newRow("1 set keeps the pass") << 1 << true << true << true;
}

void TestUltralightV1Card::updateStateFlags()
{
    QFETCH(int, product);
    QFETCH(bool, value);
    QFETCH(bool, hasPeriodPass);
    QFETCH(bool, hasStoredJourneys);
    Card card(m_full);
    card.updateStateFlags(product, value);
    QCOMPARE(card.getState().getCardType().hasPeriodPass, hasPeriodPass);
    QCOMPARE(card.getState().getCardType().hasStoredJourneys, hasStoredJourneys);
    // The flags set in memory must also reach the written cardType object.
    const QJsonObject written = card.toJson();
    QCOMPARE(at(written, QStringLiteral("data/state/cardType/hasPeriodPass")).toBool(), hasPeriodPass);
    QCOMPARE(at(written, QStringLiteral("data/state/cardType/hasStoredJourneys")).toBool(), hasStoredJourneys);
}

void TestUltralightV1Card::blockAndUsage()
{
    Card card(m_full);
    // The arguments land in status, statusDeviceId, statusDeviceType and statusTimestamp, in that
    // order; passengerType and the cardType flags stay as the fixture had them.
    card.block(3, 1201, 6, utc(2024, 4, 1, 12, 0, 0));
    QCOMPARE(at(card.toJson(), QStringLiteral("data/state")).toObject(), QJsonObject({
        {"status", 3}, {"statusDeviceId", 1201}, {"statusDeviceType", 6}, {"passengerType", 2},
        {"cardType", QJsonObject{{"hasPeriodPass", true}, {"hasStoredJourneys", true}}},
        {"statusTimestamp", "2024-04-01T12:00:00Z"}}));

    VornLUC::UsageLogEntry entry;
    entry.setDeviceId(1201);
    entry.setDeviceType(6);
    entry.setFromStopId(90);
    entry.setJourneysBefore(10);
    entry.setJourneysAfter(9);
    entry.setProductId(52);
    entry.setProductType(2);
    entry.setRouteExecutionId(6006);
    entry.setRouteId(14);
    entry.setToStopId(0);
    entry.setVehicleId(QStringLiteral("88"));
    entry.setTimeStamp(utc(2024, 4, 1, 12, 0, 0));
    // The written usageLog becomes exactly this entry, and the vehicle id given as text is written
    // as text.
    card.addUsageLogEntry(entry);
    QCOMPARE(at(card.toJson(), QStringLiteral("data/usageLog")).toObject(), QJsonObject({
        {"deviceId", 1201}, {"deviceType", 6}, {"fromStopId", 90}, {"journeysAfter", 9},
        {"journeysBefore", 10}, {"productId", 52}, {"productType", 2}, {"routeExecutionId", 6006},
        {"routeId", 14}, {"toStopId", 0}, {"vehicleId", "88"}, {"timestamp", "2024-04-01T12:00:00Z"}}));
    QCOMPARE(card.getUsageLogEntry().getJourneysAfter(), 9);
}

void TestUltralightV1Card::statusTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Codes 12, 15, 16, 19 and 33 have names; any other code, 0 included, gives UNKNOWN.
    QTest::newRow("12") << 12 << "EXPIRED";
    QTest::newRow("15") << 15 << "ACTIVE";
    QTest::newRow("16") << 16 << "PREALLOCATED";
    QTest::newRow("19") << 19 << "BLOCKED";
    QTest::newRow("33") << 33 << "PENDING";
    QTest::newRow("0 has no name") << 0 << "UNKNOWN";
    QTest::newRow("99") << 99 << "UNKNOWN";
}

void TestUltralightV1Card::statusTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(VornLUC::PeriodPass::statusToString(code), text);
    QCOMPARE(VornLUC::StoredJourneys::statusToString(code), text);
    // The name-to-code map holds exactly those five names, and both product classes share the same
    // texts and the same map.
    const QMap<QString, int> map = VornLUC::PeriodPass().getStatusAsMap();
    QCOMPARE(map.size(), 5);
    if (text != QLatin1String("UNKNOWN"))
        QCOMPARE(map.value(text), code);
    QCOMPARE(VornLUC::StoredJourneys().getStatusAsMap(), map);
}

QTEST_GUILESS_MAIN(TestUltralightV1Card)
#include "tst_ultralightv1card.moc"
