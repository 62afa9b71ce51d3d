// The reading rules that every back-office record applies to its JSON:
// integers only from whole numbers, texts only from strings, flags only from
// booleans (with the axis status and the capping-rule "active" exceptions),
// the first-member rule of translated names and the JSON round trip.
#include "data/backoffice/records/Records.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

using namespace tulvan;

namespace {

// A fixture that fails to parse stops the whole run. Otherwise it would quietly become an empty
// object and pass every row that expects default values.
QJsonObject parse(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", text);
    return document.object();
}

using Reader = std::function<QVariant(const QJsonObject&)>;

// One reader per record field, named "Record.accessor".
const QHash<QString, Reader>& readers()
{
    // Built once on first use. Each entry builds a fresh record from the row's object and wraps
    // one accessor's result in a QVariant, so field() can drive every reader from data rows. The
    // expiration reader turns its date into epoch milliseconds so rows can state plain numbers.
    static const QHash<QString, Reader> table = {
        {"Axis.id", [](const QJsonObject& j) { return QVariant(Axis(j).id()); }},
        {"Axis.carrierId", [](const QJsonObject& j) { return QVariant(Axis(j).carrierId()); }},
        {"Axis.name", [](const QJsonObject& j) { return QVariant(Axis(j).name()); }},
        {"Axis.userIdentifier", [](const QJsonObject& j) { return QVariant(Axis(j).userIdentifier()); }},
        {"Axis.oppositeAxisId", [](const QJsonObject& j) { return QVariant(Axis(j).oppositeAxisId()); }},
        {"Axis.consortiumId", [](const QJsonObject& j) { return QVariant(Axis(j).consortiumId()); }},
        {"Axis.syncTriangle", [](const QJsonObject& j) { return QVariant(Axis(j).syncTriangle()); }},
        {"Axis.jointOperationCode", [](const QJsonObject& j) { return QVariant(Axis(j).jointOperationCode()); }},
        {"Axis.circularRoute", [](const QJsonObject& j) { return QVariant(Axis(j).circularRoute()); }},
        {"Axis.useAxisProducts", [](const QJsonObject& j) { return QVariant(Axis(j).useAxisProducts()); }},
        {"Axis.status", [](const QJsonObject& j) { return QVariant(Axis(j).status()); }},
        {"AxisStop.axisId", [](const QJsonObject& j) { return QVariant(AxisStop(j).axisId()); }},
        {"AxisStop.stopId", [](const QJsonObject& j) { return QVariant(AxisStop(j).stopId()); }},
        {"AxisStop.ordinal", [](const QJsonObject& j) { return QVariant(AxisStop(j).ordinal()); }},
        {"Stop2.id", [](const QJsonObject& j) { return QVariant(Stop2(j).id()); }},
        {"Stop2.name", [](const QJsonObject& j) { return QVariant(Stop2(j).name()); }},
        {"Stop2.latitude", [](const QJsonObject& j) { return QVariant(Stop2(j).latitude()); }},
        {"Stop2.longitude", [](const QJsonObject& j) { return QVariant(Stop2(j).longitude()); }},
        {"StopGroup2.userIdentifier", [](const QJsonObject& j) { return QVariant(StopGroup2(j).userIdentifier()); }},
        {"StopGroupStops.stopGroupId", [](const QJsonObject& j) { return QVariant(StopGroupStops(j).stopGroupId()); }},
        {"StopGroupStops.stopId", [](const QJsonObject& j) { return QVariant(StopGroupStops(j).stopId()); }},
        {"BaseFare.code", [](const QJsonObject& j) { return QVariant(BaseFare(j).code()); }},
        {"BaseFare.isAxisFare", [](const QJsonObject& j) { return QVariant(BaseFare(j).isAxisFare()); }},
        {"BaseFare.isZoneFare", [](const QJsonObject& j) { return QVariant(BaseFare(j).isZoneFare()); }},
        {"BaseFare.isCityZoneFare", [](const QJsonObject& j) { return QVariant(BaseFare(j).isCityZoneFare()); }},
        {"BaseFare.fareAmount", [](const QJsonObject& j) { return QVariant(BaseFare(j).fareAmount()); }},
        {"BaseFare.axisId", [](const QJsonObject& j) { return QVariant(BaseFare(j).axisId()); }},
        {"BaseFare.stopGroupFromId", [](const QJsonObject& j) { return QVariant(BaseFare(j).stopGroupFromId()); }},
        {"BaseFare.stopGroupToId", [](const QJsonObject& j) { return QVariant(BaseFare(j).stopGroupToId()); }},
        {"FareProduct2.code", [](const QJsonObject& j) { return QVariant(FareProduct2(j).code()); }},
        {"FareProduct2.validFrom", [](const QJsonObject& j) { return QVariant(FareProduct2(j).validFrom()); }},
        {"FareProduct2.validityUnit", [](const QJsonObject& j) { return QVariant(FareProduct2(j).validityUnit()); }},
        {"FareProduct2.validityDuration", [](const QJsonObject& j) { return QVariant(FareProduct2(j).validityDuration()); }},
        {"FareProduct2.numberOfTrips", [](const QJsonObject& j) { return QVariant(FareProduct2(j).numberOfTrips()); }},
        {"FareProduct2.calculatedPrice", [](const QJsonObject& j) { return QVariant(FareProduct2(j).calculatedPrice()); }},
        {"FareProduct2.fareFixed", [](const QJsonObject& j) { return QVariant(FareProduct2(j).fareFixed()); }},
        {"FareProduct2.fareDiscount", [](const QJsonObject& j) { return QVariant(FareProduct2(j).fareDiscount()); }},
        {"FareProduct2.isReturnFare", [](const QJsonObject& j) { return QVariant(FareProduct2(j).isReturnFare()); }},
        {"FareProduct2.color", [](const QJsonObject& j) { return QVariant(FareProduct2(j).color()); }},
        {"FareProduct2.position", [](const QJsonObject& j) { return QVariant(FareProduct2(j).position()); }},
        {"FareProduct2.expirationDate", [](const QJsonObject& j) { return QVariant(FareProduct2(j).expirationDate().toMSecsSinceEpoch()); }},
        {"FareProductBaseFare.fareProductId", [](const QJsonObject& j) { return QVariant(FareProductBaseFare(j).fareProductId()); }},
        {"FareProductBaseFare.baseFareId", [](const QJsonObject& j) { return QVariant(FareProductBaseFare(j).baseFareId()); }},
        {"FareProductPassengerType.passengerTypeId", [](const QJsonObject& j) { return QVariant(FareProductPassengerType(j).passengerTypeId()); }},
        {"FareProductTicketMaterial.ticketMaterialId", [](const QJsonObject& j) { return QVariant(FareProductTicketMaterial(j).ticketMaterialId()); }},
        {"FareProductPaymentChannel.paymentChannelId", [](const QJsonObject& j) { return QVariant(FareProductPaymentChannel(j).paymentChannelId()); }},
        {"FareProductPaymentMethod.paymentMethodId", [](const QJsonObject& j) { return QVariant(FareProductPaymentMethod(j).paymentMethodId()); }},
        {"TicketMaterial.code", [](const QJsonObject& j) { return QVariant(TicketMaterial(j).code()); }},
        {"PaymentChannel.code", [](const QJsonObject& j) { return QVariant(PaymentChannel(j).code()); }},
        {"PaymentMethod.code", [](const QJsonObject& j) { return QVariant(PaymentMethod(j).code()); }},
        {"PassengerType.code", [](const QJsonObject& j) { return QVariant(PassengerType(j).code()); }},
        {"PassengerType.ageFrom", [](const QJsonObject& j) { return QVariant(PassengerType(j).ageFrom()); }},
        {"PassengerType.ageTo", [](const QJsonObject& j) { return QVariant(PassengerType(j).ageTo()); }},
        {"PassengerType.discount", [](const QJsonObject& j) { return QVariant(PassengerType(j).discount()); }},
        {"PassengerType.gracePeriod", [](const QJsonObject& j) { return QVariant(PassengerType(j).gracePeriod()); }},
        {"PassengerType.category", [](const QJsonObject& j) { return QVariant(PassengerType(j).category()); }},
        {"PassengerType.isDefault", [](const QJsonObject& j) { return QVariant(PassengerType(j).isDefault()); }},
        {"PassengerType.isActive", [](const QJsonObject& j) { return QVariant(PassengerType(j).isActive()); }},
        {"PassengerType.isAgeBased", [](const QJsonObject& j) { return QVariant(PassengerType(j).isAgeBased()); }},
        {"CappingRule.id", [](const QJsonObject& j) { return QVariant(CappingRule(j).id()); }},
        {"CappingRule.active", [](const QJsonObject& j) { return QVariant(CappingRule(j).active()); }},
        {"CappingRule.type", [](const QJsonObject& j) { return QVariant(CappingRule(j).type()); }},
        {"CappingRule.productType", [](const QJsonObject& j) { return QVariant(CappingRule(j).productType()); }},
        {"CappingRule.thresholdAmount", [](const QJsonObject& j) { return QVariant(CappingRule(j).thresholdAmount()); }},
        {"CappingRuleStopGroup.ruleId", [](const QJsonObject& j) { return QVariant(CappingRuleStopGroup(j).ruleId()); }},
        {"CappingRuleStopGroup.stopGroupId", [](const QJsonObject& j) { return QVariant(CappingRuleStopGroup(j).stopGroupId()); }},
        {"Action.id", [](const QJsonObject& j) { return QVariant(Action(j).id()); }},
        {"Action.counter", [](const QJsonObject& j) { return QVariant(Action(j).counter()); }},
        {"Action.status", [](const QJsonObject& j) { return QVariant(Action(j).status()); }},
    };
    return table;
}

} // namespace

class TestRecordsReading : public QObject
{
    Q_OBJECT
private slots:
    void field_data();
    void field();
    void cityZoneIds_data();
    void cityZoneIds();
    void emptyRecordReadsDefaults();
    void setIdKeepsOtherMembers();
    void axisStopListIsRewritten_data();
    void axisStopListIsRewritten();
    void multiLangFirstMember_data();
    void multiLangFirstMember();
    void fareProductNameFollowsLocale();
    void writtenBackAsReceived_data();
    void writtenBackAsReceived();
    void copyIsUnlinked();
};

void TestRecordsReading::field_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QVariant>("expected");

    // Each row names a key in readers(), the fixture text and the expected value. The expected
    // value's type also decides how field() compares.
    auto row = [](const char* name, const char* reader, const char* json, const QVariant& expected) {
        QTest::newRow(name) << QString::fromLatin1(reader) << QString::fromLatin1(json) << expected;
    };

    // Integers: whole JSON numbers in the int range only.
    row("id whole", "Axis.id", R"({"id": 7})", 7);
    // A number with no fractional part counts as whole even when written 7.0. The values 7.5, "7",
    // true, null and 3000000000 (beyond 2147483647) all read 0, while negatives are kept.
    row("id 7.0", "Axis.id", R"({"id": 7.0})", 7);
    row("id fractional", "Axis.id", R"({"id": 7.5})", 0);
    row("id text", "Axis.id", R"({"id": "7"})", 0);
    row("id boolean", "Axis.id", R"({"id": true})", 0);
    row("id null", "Axis.id", R"({"id": null})", 0);
    row("id beyond int", "Axis.id", R"({"id": 3000000000})", 0);
    row("id negative", "Axis.id", R"({"id": -4})", -4);
    // The carrier id comes from the member "carriersId"; a member spelt "carrierId" is ignored.
    row("carriersId", "Axis.carrierId", R"({"carriersId": 3})", 3);
    row("carrierId without s", "Axis.carrierId", R"({"carrierId": 3})", 0);
    row("axis stop ordinal fractional", "AxisStop.ordinal", R"({"ordinal": 2.5})", 0);
    row("axis stop ids", "AxisStop.stopId", R"({"stopId": 12, "axisId": 4})", 12);
    row("stop group stops", "StopGroupStops.stopGroupId", R"({"stopGroupId": 9})", 9);
    row("stop group stops text", "StopGroupStops.stopId", R"({"stopId": "9"})", 0);
    // A base fare's stop-group ids are read from "zoneFrom" and "zoneTo".
    row("base fare zoneFrom", "BaseFare.stopGroupFromId", R"({"zoneFrom": 3, "zoneTo": 4})", 3);
    row("base fare zoneTo", "BaseFare.stopGroupToId", R"({"zoneFrom": 3, "zoneTo": 4})", 4);
    row("base fare axisId", "BaseFare.axisId", R"({"axisId": 11})", 11);
    row("fp link product", "FareProductBaseFare.fareProductId", R"({"fareProductId": 5})", 5);
    row("fp link base fare", "FareProductBaseFare.baseFareId", R"({"baseFareId": 6})", 6);
    row("fp link passenger type", "FareProductPassengerType.passengerTypeId", R"({"passengerTypeId": 2})", 2);
    row("fp link material", "FareProductTicketMaterial.ticketMaterialId", R"({"ticketMaterialId": 3})", 3);
    row("fp link channel", "FareProductPaymentChannel.paymentChannelId", R"({"paymentChannelId": 4})", 4);
    // Link records follow the same whole-number rule, so 8.25 reads 0.
    row("fp link method", "FareProductPaymentMethod.paymentMethodId", R"({"paymentMethodId": 8.25})", 0);
    row("trips -1", "FareProduct2.numberOfTrips", R"({"numberOfTrips": -1})", -1);
    // An integer field given as text reads 0, as calculatedPrice does here and thresholdAmount
    // below.
    row("calculated price text", "FareProduct2.calculatedPrice", R"({"calculatedPrice": "150"})", 0);
    row("position", "FareProduct2.position", R"({"position": 4})", 4);
    row("duration", "FareProduct2.validityDuration", R"({"validityDuration": 30})", 30);
    row("category", "PassengerType.category", R"({"category": 2})", 2);
    row("age from", "PassengerType.ageFrom", R"({"ageFrom": 6})", 6);
    // 17.9 is rejected as a whole, not truncated to 17.
    row("age to fractional", "PassengerType.ageTo", R"({"ageTo": 17.9})", 0);
    row("capping id", "CappingRule.id", R"({"id": 21})", 21);
    row("capping threshold", "CappingRule.thresholdAmount", R"({"thresholdAmount": 300})", 300);
    row("capping threshold text", "CappingRule.thresholdAmount", R"({"thresholdAmount": "300"})", 0);
    row("capping link rule", "CappingRuleStopGroup.ruleId", R"({"ruleId": 21})", 21);
    row("capping link group", "CappingRuleStopGroup.stopGroupId", R"({"stopGroupId": 8})", 8);
    row("action id fractional", "Action.id", R"({"id": 1.5})", 0);
    row("action counter", "Action.counter", R"({"counter": 4})", 4);

    // Texts: JSON strings only.
    row("name", "Axis.name", R"({"name": "Line 1"})", QStringLiteral("Line 1"));
    // A number, null or array in a text field gives a null QString, not its JSON spelling.
    row("name number", "Axis.name", R"({"name": 1})", QString());
    row("user identifier null", "Axis.userIdentifier", R"({"userIdentifier": null})", QString());
    row("joint code", "Axis.jointOperationCode", R"({"jointOperationCode": "J1"})", QStringLiteral("J1"));
    row("stop name", "Stop2.name", R"({"name": "Agora"})", QStringLiteral("Agora"));
    row("group identifier", "StopGroup2.userIdentifier", R"({"userIdentifier": "Z1"})", QStringLiteral("Z1"));
    row("base fare code", "BaseFare.code", R"({"code": "BF"})", QStringLiteral("BF"));
    row("fp code number", "FareProduct2.code", R"({"code": 12})", QString());
    row("fp valid from", "FareProduct2.validFrom", R"({"validFrom": "FROM_VALIDATION"})", QStringLiteral("FROM_VALIDATION"));
    row("fp unit", "FareProduct2.validityUnit", R"({"validityUnit": "DAYS"})", QStringLiteral("DAYS"));
    row("fp color", "FareProduct2.color", R"({"color": "#ff0000"})", QStringLiteral("#ff0000"));
    row("material code", "TicketMaterial.code", R"({"code": "TM_PAPER_TICKET"})", QStringLiteral("TM_PAPER_TICKET"));
    row("channel code", "PaymentChannel.code", R"({"code": "PC_DRIVER"})", QStringLiteral("PC_DRIVER"));
    // An array holding a string is not unwrapped.
    row("method code", "PaymentMethod.code", R"({"code": ["PM"]})", QString());
    row("passenger code", "PassengerType.code", R"({"code": "PT_ADULT"})", QStringLiteral("PT_ADULT"));
    row("grace period", "PassengerType.gracePeriod", R"({"gracePeriod": "P1D"})", QStringLiteral("P1D"));
    row("capping type", "CappingRule.type", R"({"type": "DAILY"})", QStringLiteral("DAILY"));
    row("capping product type", "CappingRule.productType", R"({"productType": "E_PURSE"})", QStringLiteral("E_PURSE"));
    // The action status is text, so the number 1 reads as a null text.
    row("action status number", "Action.status", R"({"status": 1})", QString());

    // Flags: JSON booleans only, with the two exceptions.
    row("return fare true", "FareProduct2.isReturnFare", R"({"isReturnFare": true})", true);
    // Only a JSON true counts: the number 1 and the text "true" both read false.
    row("return fare 1", "FareProduct2.isReturnFare", R"({"isReturnFare": 1})", false);
    row("return fare text", "FareProduct2.isReturnFare", R"({"isReturnFare": "true"})", false);
    row("axis fare", "BaseFare.isAxisFare", R"({"isAxisFare": true})", true);
    row("zone fare 1", "BaseFare.isZoneFare", R"({"isZoneFare": 1})", false);
    row("city zone fare", "BaseFare.isCityZoneFare", R"({"isCityZoneFare": true})", true);
    // isDefault reads the member "default" and isActive reads "active". An absent "active" reads
    // false here.
    row("passenger default", "PassengerType.isDefault", R"({"default": true})", true);
    row("passenger active absent", "PassengerType.isActive", R"({})", false);
    row("passenger active true", "PassengerType.isActive", R"({"active": true})", true);
    // The capping rule's "active" reads true when absent, while false or the non-boolean 1 reads
    // false.
    row("capping active absent", "CappingRule.active", R"({})", true);
    row("capping active false", "CappingRule.active", R"({"active": false})", false);
    row("capping active 1", "CappingRule.active", R"({"active": 1})", false);
    // The axis "status" reads true when absent, but null, false and the number 1 all read false,
    // so a null member counts as present.
    row("axis status absent", "Axis.status", R"({})", true);
    row("axis status false", "Axis.status", R"({"status": false})", false);
    row("axis status true", "Axis.status", R"({"status": true})", true);
    row("axis status 1", "Axis.status", R"({"status": 1})", false);
    row("axis status null", "Axis.status", R"({"status": null})", false);
    // These three axis flags read numbers: nonzero values such as 1 and 2 give true, and 0 gives
    // false. useAxisProducts also accepts a JSON true, but circularRoute and syncTriangle read a
    // JSON true as false.
    row("use axis products true", "Axis.useAxisProducts", R"({"useAxisProducts": true})", true);
    row("use axis products 1", "Axis.useAxisProducts", R"({"useAxisProducts": 1})", true);
    row("use axis products 0", "Axis.useAxisProducts", R"({"useAxisProducts": 0})", false);
    row("circular route true", "Axis.circularRoute", R"({"circularRoute": true})", false);
    row("circular route 1", "Axis.circularRoute", R"({"circularRoute": 1})", true);
    row("sync triangle 2", "Axis.syncTriangle", R"({"syncTriangle": 2})", true);
    row("sync triangle true", "Axis.syncTriangle", R"({"syncTriangle": true})", false);
    // isAgeBased is derived from the category and is true only for 1.
    row("age based", "PassengerType.isAgeBased", R"({"category": 1})", true);
    row("not age based", "PassengerType.isAgeBased", R"({"category": 7})", false);

    // Fractional numbers: JSON numbers only (stop coordinates also from text).
    row("fare amount", "BaseFare.fareAmount", R"({"fareAmount": 1.25})", 1.25);
    // Fare amounts, fixed fares and discounts come only from JSON numbers, so "1.25" as text reads
    // 0.
    row("fare amount text", "BaseFare.fareAmount", R"({"fareAmount": "1.25"})", 0.0);
    row("fare fixed", "FareProduct2.fareFixed", R"({"fareFixed": 2.2})", 2.2);
    row("fare discount text", "FareProduct2.fareDiscount", R"({"fareDiscount": "0.2"})", 0.0);
    row("discount half", "PassengerType.discount", R"({"discount": 0.5})", 0.5);
    row("discount text", "PassengerType.discount", R"({"discount": "0.5"})", 0.0);
    // Stop coordinates also accept text with a dot as decimal separator, so "37.98" gives 37.98.
    // The texts "37,98", "north", "nan" and "-inf" give 0, as does a missing member.
    row("latitude number", "Stop2.latitude", R"({"latitude": 37.98})", 37.98);
    row("latitude text", "Stop2.latitude", R"({"latitude": "37.98"})", 37.98);
    row("latitude bad text", "Stop2.latitude", R"({"latitude": "north"})", 0.0);
    row("latitude comma", "Stop2.latitude", R"({"latitude": "37,98"})", 0.0);
    row("latitude nan text", "Stop2.latitude", R"({"latitude": "nan"})", 0.0);
    row("longitude inf text", "Stop2.longitude", R"({"longitude": "-inf"})", 0.0);
    row("latitude missing", "Stop2.latitude", R"({})", 0.0);
    row("longitude text", "Stop2.longitude", R"({"longitude": "23.72"})", 23.72);

    // Expiration date in milliseconds since the epoch, number or text.
    row("expiry number", "FareProduct2.expirationDate", R"({"expirationDate": 1700000000123})", qint64(1700000000123));
    // Digit text gives the same milliseconds as the number form; a missing member or non-digit
    // text reads 0.
    row("expiry text", "FareProduct2.expirationDate", R"({"expirationDate": "1700000000123"})", qint64(1700000000123));
    row("expiry missing", "FareProduct2.expirationDate", R"({})", qint64(0));
    row("expiry bad text", "FareProduct2.expirationDate", R"({"expirationDate": "soon"})", qint64(0));
}

void TestRecordsReading::field()
{
    QFETCH(QString, reader);
    QFETCH(QString, json);
    QFETCH(QVariant, expected);
    // A key missing from readers() fails with the key as its message, before any reader is called.
    QVERIFY2(readers().contains(reader), qPrintable(reader));
    const QVariant actual = readers().value(reader)(parse(json.toUtf8().constData()));
    // Double rows go through QCOMPARE's fuzzy double comparison, so a value parsed from text need
    // not match the literal bit for bit. Other rows compare the variants directly.
    if (expected.type() == QVariant::Double)
        QCOMPARE(actual.toDouble(), expected.toDouble());
    else
        QCOMPARE(actual, expected);
}

void TestRecordsReading::cityZoneIds_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QList<int>>("expected");
    // List elements are converted loosely, unlike single integer fields. Numbers round to the
    // nearest int (4.6 gives 5) and digit texts parse ("12" gives 12). true and false give 1 and
    // 0, and anything else gives 0 in its place rather than being dropped.
    QTest::newRow("numbers and text") << R"({"cityZoneFareStopGroups": [3, 4.6, "12"]})" << QList<int>{3, 5, 12};
    QTest::newRow("booleans and others") << R"({"cityZoneFareStopGroups": [true, false, null, "x", {}]})"
                                         << QList<int>{1, 0, 0, 0, 0};
    // Both ends of the int range survive, 3000000000 gives 0, and halves round upward: 4.5 gives 5
    // and −4.5 gives −4.
    QTest::newRow("int range ends and halves")
        << R"({"cityZoneFareStopGroups": [-2147483648, 2147483647, 3000000000, -4.5, 4.5]})"
        << QList<int>{-2147483647 - 1, 2147483647, 0, -4, 5};
    // A missing member or a non-array gives an empty list.
    QTest::newRow("missing") << R"({})" << QList<int>{};
    QTest::newRow("not an array") << R"({"cityZoneFareStopGroups": 3})" << QList<int>{};
}

void TestRecordsReading::cityZoneIds()
{
    QFETCH(QString, json);
    QFETCH(QList<int>, expected);
    QCOMPARE(BaseFare(parse(json.toUtf8().constData())).cityZoneFareStopGroupIds(), expected);
}

void TestRecordsReading::emptyRecordReadsDefaults()
{
    const QJsonObject empty;
    QCOMPARE(Stop2(empty).id(), 0);
    QCOMPARE(Stop2(empty).carrierId(), 0);
    QCOMPARE(Stop2(empty).name(), QString());
    QCOMPARE(FareProduct2(empty).isReturnFare(), false);
    // Every record but the axis gives its empty object back unchanged.
    QCOMPARE(Stop2(empty).toJson(), empty);
    QCOMPARE(StopGroup2(empty).toJson(), empty);
    QCOMPARE(AxisStop(empty).toJson(), empty);
    QCOMPARE(StopGroupStops(empty).toJson(), empty);
    QCOMPARE(BaseFare(empty).toJson(), empty);
    QCOMPARE(FareProduct2(empty).toJson(), empty);
    QCOMPARE(FareProductPaymentMethod(empty).toJson(), empty);
    QCOMPARE(TicketMaterial(empty).toJson(), empty);
    QCOMPARE(PassengerType(empty).toJson(), empty);
    QCOMPARE(CappingRule(empty).toJson(), empty);
    QCOMPARE(CappingRuleStopGroup(empty).toJson(), empty);
    // The axis writes an axisStopList member even when the object had none, here an empty array.
    QCOMPARE(Axis(empty).toJson(), parse(R"({"axisStopList": []})"));
}

void TestRecordsReading::setIdKeepsOtherMembers()
{
    // Setters rewrite only their own member in the kept object: setCarrierId writes "carriersId",
    // and "code" stays as received.
    PaymentMethod method(parse(R"({"id": 3, "code": "PM_CASH", "carriersId": 1})"));
    method.setId(12);
    method.setCarrierId(5);
    QCOMPARE(method.toJson(), parse(R"({"id": 12, "code": "PM_CASH", "carriersId": 5})"));
    QCOMPARE(method.id(), 12);
    QCOMPARE(method.carrierId(), 5);
}

void TestRecordsReading::axisStopListIsRewritten_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // The axis replaces its stop list with bare stop ids. Objects give their stopId (0 when
    // missing), plain numbers are kept, and a missing or non-array list becomes empty.
    QTest::newRow("missing") << R"({"id": 1})" << R"([])";
    QTest::newRow("objects") << R"({"axisStopList": [{"stopId": 5, "ordinal": 1}, {"stopId": 9}]})" << R"([5, 9])";
    QTest::newRow("object without stopId") << R"({"axisStopList": [{"ordinal": 1}]})" << R"([0])";
    QTest::newRow("already rewritten") << R"({"axisStopList": [5, 9]})" << R"([5, 9])";
    QTest::newRow("not an array") << R"({"axisStopList": "x"})" << R"([])";
}

void TestRecordsReading::axisStopListIsRewritten()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const Axis axis(parse(json.toUtf8().constData()));
    const QJsonArray want = QJsonDocument::fromJson(expected.toUtf8()).array();
    QCOMPARE(axis.toJson().value(QStringLiteral("axisStopList")).toArray(), want);
    // Rebuilding from the written form changes nothing further.
    QCOMPARE(Axis(axis.toJson()).toJson(), axis.toJson());
}

void TestRecordsReading::multiLangFirstMember_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    // QJsonObject keeps members sorted by key, so "A_name" is the first member even though written
    // second. Only that member is searched for the language.
    const char* twoFields = R"({"multiLanguageFieldsMap": {
        "B_description": {"en": "B english", "el": "B greek", "fr": "B french"},
        "A_name": {"en": "A english", "el": "A greek"}}})";
    QTest::newRow("first field en") << twoFields << "en" << "A english";
    QTest::newRow("first field el") << twoFields << "el" << "A greek";
    // "fr" exists only in the second field, so the result is empty rather than taken from it.
    QTest::newRow("language only in second field") << twoFields << "fr" << "";
    QTest::newRow("missing map") << R"({})" << "en" << "";
    QTest::newRow("empty map") << R"({"multiLanguageFieldsMap": {}})" << "en" << "";
    QTest::newRow("map not an object") << R"({"multiLanguageFieldsMap": "x"})" << "en" << "";
    // A first member that is not an object gives an empty text; the object in the second member is
    // not consulted.
    QTest::newRow("first member not an object")
        << R"({"multiLanguageFieldsMap": {"A": "text", "B": {"en": "B english"}}})" << "en" << "";
    // A translation that is not a string reads as empty.
    QTest::newRow("text not a string") << R"({"multiLanguageFieldsMap": {"A": {"en": 5}}})" << "en" << "";
}

void TestRecordsReading::multiLangFirstMember()
{
    QFETCH(QString, json);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    const QJsonObject object = parse(json.toUtf8().constData());
    // Every record type with translated names applies the same first-member rule.
    QCOMPARE(Axis(object).multiLang(lang), expected);
    QCOMPARE(Stop2(object).multiLang(lang), expected);
    QCOMPARE(StopGroup2(object).multiLang(lang), expected);
    QCOMPARE(FareProduct2(object).multiLang(lang), expected);
    QCOMPARE(PassengerType(object).multiLang(lang), expected);
    QCOMPARE(TicketMaterial(object).multiLang(lang), expected);
}

void TestRecordsReading::fareProductNameFollowsLocale()
{
    // QLocale() copies the current default here, so it can be restored after setDefault changes it
    // for the whole process.
    const QLocale saved;
    const FareProduct2 product(parse(R"({"multiLanguageFieldsMap": {"name": {"en": "Single", "el": "Apli"}}})"));
    const FareProduct2 englishOnly(parse(R"({"multiLanguageFieldsMap": {"name": {"en": "Single"}}})"));
    // name() picks the translation matching the default locale's language, here Greek. A product
    // without a Greek name falls back to its English one.
    QLocale::setDefault(QLocale(QLocale::Greek, QLocale::Greece));
    QCOMPARE(product.name(), QStringLiteral("Apli"));
    QCOMPARE(englishOnly.name(), QStringLiteral("Single"));
    // UK English still selects "en", so the match is on language, not country.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QCOMPARE(product.name(), QStringLiteral("Single"));
    QLocale::setDefault(saved);
}

// Each record type by name, built from an object and written back.
QJsonObject writtenBack(const QString& type, const QJsonObject& json)
{
    // Builds each record type from the object and writes it back. The type passed in must be one
    // of these keys.
    static const QHash<QString, std::function<QJsonObject(const QJsonObject&)>> types = {
        {"Axis", [](const QJsonObject& j) { return Axis(j).toJson(); }},
        {"AxisStop", [](const QJsonObject& j) { return AxisStop(j).toJson(); }},
        {"Stop2", [](const QJsonObject& j) { return Stop2(j).toJson(); }},
        {"StopGroup2", [](const QJsonObject& j) { return StopGroup2(j).toJson(); }},
        {"StopGroupStops", [](const QJsonObject& j) { return StopGroupStops(j).toJson(); }},
        {"BaseFare", [](const QJsonObject& j) { return BaseFare(j).toJson(); }},
        {"FareProduct2", [](const QJsonObject& j) { return FareProduct2(j).toJson(); }},
        {"FareProductBaseFare", [](const QJsonObject& j) { return FareProductBaseFare(j).toJson(); }},
        {"FareProductPassengerType", [](const QJsonObject& j) { return FareProductPassengerType(j).toJson(); }},
        {"FareProductTicketMaterial", [](const QJsonObject& j) { return FareProductTicketMaterial(j).toJson(); }},
        {"FareProductPaymentChannel", [](const QJsonObject& j) { return FareProductPaymentChannel(j).toJson(); }},
        {"FareProductPaymentMethod", [](const QJsonObject& j) { return FareProductPaymentMethod(j).toJson(); }},
        {"PassengerType", [](const QJsonObject& j) { return PassengerType(j).toJson(); }},
        {"TicketMaterial", [](const QJsonObject& j) { return TicketMaterial(j).toJson(); }},
        {"PaymentChannel", [](const QJsonObject& j) { return PaymentChannel(j).toJson(); }},
        {"PaymentMethod", [](const QJsonObject& j) { return PaymentMethod(j).toJson(); }},
    };
    return types.value(type)(json);
}

void TestRecordsReading::writtenBackAsReceived_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("json");
    // Members of every JSON type in the read fields, members no accessor
    // reads, and values that read as defaults: all must come back as they
    // were, to the byte, since the caches' files are written from them.
    const char* odd = R"("id": "7", "carriersId": -0.0, "extra": {"a": [1, "x", null, true]}, "n": null)";
    // Several fields here hold values of the wrong JSON kind, such as circularRoute 1.5,
    // jointOperationCode 7 and status "x". The stop list is already bare ids, so the axis's
    // rewrite leaves it equal.
    QTest::newRow("axis") << "Axis" << QStringLiteral(R"({"id": 4, "carriersId": 2, "name": "Line", "userIdentifier": "L4",
        "oppositeAxisId": 5, "consortiumId": 1, "syncTriangle": true, "circularRoute": 1.5, "jointOperationCode": 7,
        "useAxisProducts": 1, "status": "x", "axisStopList": [3, 4], "multiLanguageFieldsMap": {"name": {"en": "L"}}})");
    QTest::newRow("axis odd") << "Axis" << QStringLiteral(R"({%1, "useAxisProducts": false, "status": false, "axisStopList": []})").arg(odd);
    // The int extremes come back as received. In the odd row, 2147483648 and 1e300 lie beyond int
    // but must not be clipped in the written form.
    QTest::newRow("axis stop") << "AxisStop" << QStringLiteral(R"({"id": 1, "axisId": 2147483647, "stopId": -2147483648, "ordinal": 3})");
    QTest::newRow("axis stop odd") << "AxisStop" << QStringLiteral(R"({%1, "axisId": 2147483648, "stopId": 1e300, "ordinal": "2"})").arg(odd);
    // Escaped characters, an empty identifier, a long fraction and -0.0 must all survive
    // serialization unchanged.
    QTest::newRow("stop") << "Stop2" << QStringLiteral(R"({"id": 9, "name": "S\u00e9 \"q\"\n", "userIdentifier": "", "latitude": 37.975432198765, "longitude": -0.0})");
    // The reader parses text coordinates, but the written member stays the original text, spaces
    // and "nan" included.
    QTest::newRow("stop text coordinates") << "Stop2" << QStringLiteral(R"({"latitude": " 37.9 ", "longitude": "nan", "name": 5})");
    QTest::newRow("stop odd") << "Stop2" << QStringLiteral(R"({%1, "latitude": true, "longitude": null, "name": null, "userIdentifier": [1]})").arg(odd);
    QTest::newRow("stop group") << "StopGroup2" << QStringLiteral(R"({"id": 1, "userIdentifier": "Z1", "multiLanguageFieldsMap": {"name": {"el": "a", "en": "b"}}})");
    QTest::newRow("group stop odd") << "StopGroupStops" << QStringLiteral(R"({%1, "stopGroupId": 1.25, "stopId": false})").arg(odd);
    // A numeric isCityZoneFare, a text zoneFrom and a mixed city-zone list read loosely or as
    // defaults, yet are written back unchanged.
    QTest::newRow("base fare") << "BaseFare" << QStringLiteral(R"({"id": 3, "code": "BF", "isAxisFare": true, "isZoneFare": false, "isCityZoneFare": 1,
        "fareAmount": 1.1, "axisId": 2, "zoneFrom": "1", "zoneTo": 4, "cityZoneFareStopGroups": [1, "2", true]})");
    QTest::newRow("fare product") << "FareProduct2" << QStringLiteral(R"({"id": 1, "code": "FP", "validFrom": "FROM_VALIDATION",
        "validityUnit": "DAYS", "validityDuration": 1, "numberOfTrips": -1, "calculatedPrice": 0, "fareFixed": 0.1,
        "fareDiscount": 1e-7, "isReturnFare": false, "color": "#fff", "position": 2, "expirationDate": 1893456000000})");
    // A digit-text expirationDate reads like the number form but stays text when written. A
    // position of 9.3e18 lies far outside int.
    QTest::newRow("fare product odd") << "FareProduct2" << QStringLiteral(R"({%1, "expirationDate": "1893456000000", "fareFixed": "1",
        "isReturnFare": 0, "validityDuration": 1.5, "position": 9.3e18})").arg(odd);
    // 9.3e18 exceeds the largest qint64 (about 9.22e18), so it cannot be a millisecond count, yet
    // it must come back as written.
    QTest::newRow("fare product date beyond range") << "FareProduct2" << QStringLiteral(R"({"expirationDate": 9.3e18})");
    // Every link type gets the same object holding all the link ids, so each one must also write
    // back the ids it does not read.
    for (const char* link : {"FareProductBaseFare", "FareProductPassengerType", "FareProductTicketMaterial",
                             "FareProductPaymentChannel", "FareProductPaymentMethod"}) {
        QTest::newRow(link) << link << QStringLiteral(R"({"id": 1, "fareProductId": 2, "baseFareId": 3, "passengerTypeId": 4,
            "ticketMaterialId": 5, "paymentChannelId": 6, "paymentMethodId": 7})");
        QTest::newRow(qPrintable(QStringLiteral("%1 odd").arg(link))) << link
                << QStringLiteral(R"({%1, "fareProductId": "2", "baseFareId": null, "paymentMethodId": 0.5})").arg(odd);
    }
    QTest::newRow("passenger type") << "PassengerType" << QStringLiteral(R"({"id": 2, "code": "PT", "ageFrom": 6, "ageTo": 12,
        "discount": 0.5, "gracePeriod": "P1D", "category": 1, "default": true, "active": false})");
    QTest::newRow("passenger type odd") << "PassengerType" << QStringLiteral(R"({%1, "default": 1, "active": "yes", "discount": "0.5"})").arg(odd);
    QTest::newRow("ticket material") << "TicketMaterial" << QStringLiteral(R"({"id": 1, "code": "TM_CARD", "carriersId": 3})");
    QTest::newRow("payment channel odd") << "PaymentChannel" << QStringLiteral(R"({%1, "code": 1})").arg(odd);
    // A record holding only a code writes back just that code, with no id or carrier members
    // added.
    QTest::newRow("payment method") << "PaymentMethod" << QStringLiteral(R"({"code": "PM_CASH"})");
}

void TestRecordsReading::writtenBackAsReceived()
{
    QFETCH(QString, type);
    QFETCH(QString, json);
    QJsonObject received = parse(json.toUtf8().constData());
    QJsonObject back = writtenBack(type, received);
    // Only the axis rewrites axisStopList, so its written list is copied into the received object
    // before comparing. Every other member must still match.
    if (type == QLatin1String("Axis"))
        received.insert(QStringLiteral("axisStopList"), back.value(QStringLiteral("axisStopList")));
    // Comparing serialized text checks the exact bytes written, not just equal values.
    QCOMPARE(QJsonDocument(back).toJson(QJsonDocument::Indented),
             QJsonDocument(received).toJson(QJsonDocument::Indented));
}

void TestRecordsReading::copyIsUnlinked()
{
    // The stop and the group point at each other through shared pointers.
    const Stop2::Ptr stop = Stop2::Ptr::create(parse(R"({"id": 1, "name": "S"})"));
    const StopGroup2::Ptr group = StopGroup2::Ptr::create(parse(R"({"id": 2, "userIdentifier": "Z"})"));
    stop->setStopGroup(group);
    group->setStops({stop});
    // Copying keeps the JSON but drops both links: the copied stop has no group, and the copied
    // group has no stops.
    const Stop2 stopCopy(*stop);
    const StopGroup2 groupCopy(*group);
    QCOMPARE(stopCopy.name(), QStringLiteral("S"));
    QVERIFY(stopCopy.stopGroup().isNull());
    QCOMPARE(groupCopy.userIdentifier(), QStringLiteral("Z"));
    QVERIFY(groupCopy.stops().isEmpty());
    QCOMPARE(stopCopy.toJson(), stop->toJson());
}

QTEST_APPLESS_MAIN(TestRecordsReading)
#include "tst_records_reading.moc"
