// The fare rules derived from a fare product's JSON and its links: price,
// validity period, zone validity, daily-ticket and expiry tests, lookups of
// linked records, and the text forms of products, passenger types and
// capping rules.
#include "data/backoffice/records/Records.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

using namespace tulvan;

namespace {

QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Small builders for shared records.
BaseFare::Ptr fare(const QString& json)
{
    return BaseFare::Ptr::create(parse(json));
}

TicketMaterial::Ptr material(int id, const QString& code)
{
    return TicketMaterial::Ptr::create(QJsonObject{{"id", id}, {"code", code}});
}

PaymentChannel::Ptr channel(int id, const QString& code)
{
    return PaymentChannel::Ptr::create(QJsonObject{{"id", id}, {"code", code}});
}

// group() gives the stop group an English text under "name", which the capping rule's text form
// lists.
StopGroup2::Ptr group(int id, const QString& english)
{
    QJsonObject names{{"name", QJsonObject{{"en", english}}}};
    return StopGroup2::Ptr::create(QJsonObject{{"id", id}, {"multiLanguageFieldsMap", names}});
}

} // namespace

class TestRecordsFare : public QObject
{
    Q_OBJECT
private slots:
    void price_data();
    void price();
    void validityPeriod_data();
    void validityPeriod();
    void dailyTicket_data();
    void dailyTicket();
    void validIn_data();
    void validIn();
    void expiry();
    void findLinked();
    void fareProductToString();
    void passengerTypeToString_data();
    void passengerTypeToString();
    void cappingRule();
};

void TestRecordsFare::price_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("baseFares");
    QTest::addColumn<double>("expected");
    const QStringList two{R"({"fareAmount": 1.0})", R"({"fareAmount": 0.5})"};
    // Price order: a non-zero calculatedPrice, in hundredths, wins (150 gives 1.5, ignoring
    // fareFixed 9.9), then fareFixed. Otherwise the linked base fares are summed and the discount
    // applied: (1.0 + 0.5) × (1 − 0.2) = 1.2. A discount given as text reads 0, leaving 1.5, and
    // no fares gives 0.
    QTest::newRow("calculated wins") << R"({"calculatedPrice": 150, "fareFixed": 9.9})" << two << 1.5;
    QTest::newRow("fixed") << R"({"calculatedPrice": 0, "fareFixed": 2.2})" << two << 2.2;
    QTest::newRow("base fares with discount") << R"({"fareDiscount": 0.2})" << two << 1.2;
    QTest::newRow("discount as text ignored") << R"({"fareDiscount": "0.2"})" << two << 1.5;
    QTest::newRow("no links, no price") << R"({})" << QStringList() << 0.0;
}

void TestRecordsFare::price()
{
    QFETCH(QString, json);
    QFETCH(QStringList, baseFares);
    QFETCH(double, expected);
    FareProduct2 product(parse(json));
    BaseFare::List fares;
    for (const QString& f : baseFares)
        fares << fare(f);
    // Base fares are linked after construction, and price() uses the linked list.
    product.setBaseFares(fares);
    QCOMPARE(product.price(), expected);
}

void TestRecordsFare::validityPeriod_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("expected");
    // Unit names are matched exactly in upper case. A month is 43830 minutes (30.4375 days of
    // 1440), a week 10080 and a day 1440. An unmatched unit such as lower-case "months", or no
    // unit, leaves the duration as minutes, so 1 gives 1.
    QTest::newRow("months") << "MONTHS" << 1 << 43830;
    QTest::newRow("two months") << "MONTHS" << 2 << 87660;
    QTest::newRow("months lower case") << "months" << 1 << 1;
    QTest::newRow("weeks") << "WEEKS" << 2 << 20160;
    QTest::newRow("days") << "DAYS" << 1 << 1440;
    QTest::newRow("minutes") << "minutes" << 90 << 90;
    QTest::newRow("no unit") << "" << 30 << 30;
    // Too long for an int of minutes: the longest period, never a wrap.
    QTest::newRow("months beyond int") << "MONTHS" << 100000 << std::numeric_limits<int>::max();
    // −1000000 × 10080 is about −10 billion, below the int range, so the result clamps to the
    // minimum. In the row above, 100000 × 43830 ≈ 4.4 billion clamps to the maximum.
    QTest::newRow("negative weeks beyond int") << "WEEKS" << -1000000 << std::numeric_limits<int>::min();
}

void TestRecordsFare::validityPeriod()
{
    QFETCH(QString, unit);
    QFETCH(int, duration);
    QFETCH(int, expected);
    const FareProduct2 product(QJsonObject{{"validityUnit", unit}, {"validityDuration", duration}});
    QCOMPARE(product.validityPeriodMin(), expected);
}

void TestRecordsFare::dailyTicket_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("paper");
    QTest::addColumn<bool>("driver");
    QTest::addColumn<bool>("expected");
    // The passing rows have a start of FROM_VALIDATION or FROM_DATE_OF_ISSUANCE, a 1440-minute
    // period (DAYS 1 or MINUTES 1440 both pass), trips of -1, a paper material and a driver
    // channel. Each failing row breaks one of these.
    const char* daily = R"({"validFrom": "FROM_VALIDATION", "validityUnit": "DAYS", "validityDuration": 1, "numberOfTrips": -1})";
    QTest::newRow("daily") << daily << true << true << true;
    QTest::newRow("from issuance")
        << R"({"validFrom": "FROM_DATE_OF_ISSUANCE", "validityUnit": "MINUTES", "validityDuration": 1440, "numberOfTrips": -1})"
        << true << true << true;
    QTest::newRow("zero trips")
        << R"({"validFrom": "FROM_VALIDATION", "validityUnit": "DAYS", "validityDuration": 1, "numberOfTrips": 0})"
        << true << true << false;
    QTest::newRow("two days")
        << R"({"validFrom": "FROM_VALIDATION", "validityUnit": "DAYS", "validityDuration": 2, "numberOfTrips": -1})"
        << true << true << false;
    QTest::newRow("other start")
        << R"({"validFrom": "FROM_PURCHASE", "validityUnit": "DAYS", "validityDuration": 1, "numberOfTrips": -1})"
        << true << true << false;
    QTest::newRow("not paper") << daily << false << true << false;
    QTest::newRow("not sold by driver") << daily << true << false << false;
}

void TestRecordsFare::dailyTicket()
{
    QFETCH(QString, json);
    QFETCH(bool, paper);
    QFETCH(bool, driver);
    QFETCH(bool, expected);
    FareProduct2 product(parse(json));
    // The smart card stays first in every row and only the second material switches, so a paper
    // material anywhere in the list makes isPaperTicket true.
    product.setTicketMaterials({material(1, QStringLiteral("TM_SMART_CARD")),
                                material(2, paper ? QStringLiteral("TM_PAPER_TICKET") : QStringLiteral("TM_QR"))});
    product.setPaymentChannels({channel(1, driver ? QStringLiteral("PC_DRIVER") : QStringLiteral("PC_WEB"))});
    QCOMPARE(product.isPaperTicket(), paper);
    QCOMPARE(product.isDriver(), driver);
    QCOMPARE(product.isDailyTicket(), expected);
}

void TestRecordsFare::validIn_data()
{
    QTest::addColumn<QStringList>("baseFares");
    QTest::addColumn<bool>("expected");
    QTest::newRow("zone fare 3 to 4") << QStringList{R"({"isZoneFare": true, "zoneFrom": 3, "zoneTo": 4})"} << true;
    QTest::newRow("zone fare 4 to 3") << QStringList{R"({"isZoneFare": true, "zoneFrom": 4, "zoneTo": 3})"} << false;
    QTest::newRow("zone ids without flag") << QStringList{R"({"zoneFrom": 3, "zoneTo": 4})"} << false;
    QTest::newRow("city zone over 3 and 9")
        << QStringList{R"({"isCityZoneFare": true, "cityZoneFareStopGroups": [3, 9]})"} << true;
    QTest::newRow("city zone without origin")
        << QStringList{R"({"isCityZoneFare": true, "cityZoneFareStopGroups": [4, 9]})"} << false;
    QTest::newRow("axis fare on 7") << QStringList{R"({"isAxisFare": true, "axisId": 7})"} << true;
    QTest::newRow("axis fare on 8") << QStringList{R"({"isAxisFare": true, "axisId": 8})"} << false;
    QTest::newRow("second fare matches")
        << QStringList{R"({"isAxisFare": true, "axisId": 8})", R"({"isZoneFare": true, "zoneFrom": 3, "zoneTo": 4})"}
        << true;
    QTest::newRow("no base fares") << QStringList() << false;
}

void TestRecordsFare::validIn()
{
    QFETCH(QStringList, baseFares);
    QFETCH(bool, expected);
    FareProduct2 product{QJsonObject()};
    BaseFare::List fares;
    for (const QString& f : baseFares)
        fares << fare(f);
    product.setBaseFares(fares);
    QCOMPARE(product.isValidIn(7, 3, 4), expected);
    // The expected flag comes from the fixtures: true exactly when some base fare text holds
    // "isAxisFare": true.
    QCOMPARE(product.isAxisFare(), baseFares.join(QString()).contains(QStringLiteral("\"isAxisFare\": true")));
}

void TestRecordsFare::expiry()
{
    // Expiration is epoch milliseconds, given as a number or as digit text, and read as UTC. A
    // date at the moment captured just before counts as expired, as does an earlier or missing
    // one.
    const qint64 farFuture = QDateTime(QDate(2999, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    QVERIFY(!FareProduct2(QJsonObject{{"expirationDate", farFuture}}).isExpired());
    QVERIFY(!FareProduct2(QJsonObject{{"expirationDate", QString::number(farFuture)}}).isExpired());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(FareProduct2(QJsonObject{{"expirationDate", now}}).isExpired());
    QVERIFY(FareProduct2(QJsonObject{{"expirationDate", now - 1}}).isExpired());
    QVERIFY(FareProduct2(QJsonObject()).isExpired());
    QCOMPARE(FareProduct2(QJsonObject{{"expirationDate", farFuture}}).expirationDate(),
             QDateTime(QDate(2999, 1, 1), QTime(0, 0), Qt::UTC));
}

void TestRecordsFare::findLinked()
{
    FareProduct2 product{QJsonObject()};
    const TicketMaterial::Ptr paper = material(1, QStringLiteral("TM_PAPER_TICKET"));
    const TicketMaterial::Ptr card = material(2, QStringLiteral("TM_SMART_CARD"));
    product.setTicketMaterials({paper, card});
    // Lookups match codes exactly and case-sensitively, and an unknown code gives a null pointer.
    // findPassengerType searches by id instead.
    QCOMPARE(product.findTicketMaterial(QStringLiteral("TM_PAPER_TICKET")), paper);
    QCOMPARE(product.findTicketMaterial(QStringLiteral("TM_SMART_CARD")), card);
    QVERIFY(product.findTicketMaterial(QStringLiteral("tm_paper_ticket")).isNull());
    QVERIFY(product.findTicketMaterial(QStringLiteral("TM_QR")).isNull());

    const auto money = PaymentMethod::Ptr::create(QJsonObject{{"code", "PM_CARRIER_CARD_MONEY"}});
    product.setPaymentMethods({money});
    QCOMPARE(product.findPaymentMethod(QStringLiteral("PM_CARRIER_CARD_MONEY")), money);
    const PaymentChannel::Ptr driver = channel(3, QStringLiteral("PC_DRIVER"));
    product.setPaymentChannels({driver});
    QCOMPARE(product.findPaymentChannel(QStringLiteral("PC_DRIVER")), driver);

    const auto adult = PassengerType::Ptr::create(QJsonObject{{"id", 4}, {"code", "PT_ADULT"}});
    const auto child = PassengerType::Ptr::create(QJsonObject{{"id", 5}, {"code", "PT_CHILD"}});
    product.setPassengerTypes({adult, child});
    QCOMPARE(product.findPassengerType(5), child);
    QVERIFY(product.findPassengerType(6).isNull());
}

void TestRecordsFare::fareProductToString()
{
    // QLocale::setDefault changes the process-wide default, so the current one is saved and put
    // back. The US English default makes 150 hundredths print as "$1.50".
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const FareProduct2 product(parse(R"({"id": 31, "code": "FP_90", "calculatedPrice": 150,
        "validFrom": "FROM_VALIDATION", "validityDuration": 90, "validityUnit": "minutes",
        "multiLanguageFieldsMap": {"name": {"en": "90 minutes", "el": "90 lepta"}}})"));
    // Description joins the "en" and "el" names with " / ". Valid Duration shows the duration
    // followed by the unit text as stored.
    const QString expected = QStringLiteral(
        "--- FARE PRODUCT ------------------------------------------\n"
        "ID               : 31\n"
        "Code             : FP_90\n"
        "Description      : 90 minutes / 90 lepta\n"
        "Price            : $1.50\n"
        "Valid From       : FROM_VALIDATION\n"
        "Valid Duration   : 90 minutes\n"
        "-----------------------------------------------------------");
    QCOMPARE(product.toString(), expected);
    QLocale::setDefault(saved);
}

void TestRecordsFare::passengerTypeToString_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // Category 1 is age-based and is the only one whose age range is shown; the special and
    // unknown rows have ageFrom but print none. Categories 0, 2 and 3 are Default, Special and
    // Entity, and any other value is Unknown. The text after the colon is the English name, empty
    // when absent.
    QTest::newRow("age based") << R"({"id": 2, "code": "PT_CHILD", "category": 1, "ageFrom": 6, "ageTo": 12,
        "multiLanguageFieldsMap": {"name": {"en": "Child", "el": "Paidi"}}})"
                               << "[2] PT_CHILD (Age-Based, from=6 to=12) : Child";
    QTest::newRow("default") << R"({"id": 1, "code": "PT_ADULT", "category": 0})" << "[1] PT_ADULT (Default) : ";
    QTest::newRow("special") << R"({"id": 3, "code": "PT_STUDENT", "category": 2, "ageFrom": 18})"
                             << "[3] PT_STUDENT (Special) : ";
    QTest::newRow("entity") << R"({"id": 4, "code": "PT_ARMY", "category": 3})" << "[4] PT_ARMY (Entity) : ";
    QTest::newRow("unknown") << R"({"id": 5, "code": "PT_X", "category": 7, "ageFrom": 1})" << "[5] PT_X (Unknown) : ";
}

void TestRecordsFare::passengerTypeToString()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QCOMPARE(PassengerType(parse(json)).toString(), expected);
}

void TestRecordsFare::cappingRule()
{
    const CappingRule::Ptr rule = CappingRule::fromJson(
        parse(R"({"id": 9, "type": "DAILY", "productType": "STORED_JOURNEYS", "thresholdAmount": 3})"));
    // With no stop groups linked, the rule is valid nowhere and lists no zones.
    QVERIFY(!rule->validIn(3));
    QCOMPARE(rule->toString(), QStringLiteral("(9) DAILY/STORED_JOURNEYS (amount=3, zones=)"));
    // After groups 3 and 8 are linked, validIn accepts exactly their ids, and the text lists their
    // English names separated by commas.
    rule->setStopGroups({group(3, QStringLiteral("A")), group(8, QStringLiteral("B"))});
    QVERIFY(rule->validIn(3));
    QVERIFY(rule->validIn(8));
    QVERIFY(!rule->validIn(4));
    QCOMPARE(rule->toString(), QStringLiteral("(9) DAILY/STORED_JOURNEYS (amount=3, zones=A,B)"));
    QCOMPARE(rule->toJson().value(QStringLiteral("id")).toInt(), 9);

    // The link record carries only the three ids.
    const CappingRuleStopGroup::Ptr link = CappingRuleStopGroup::fromJson(parse(R"({"id": 1, "ruleId": 9, "stopGroupId": 3})"));
    QCOMPARE(link->id(), 1);
    QCOMPARE(link->ruleId(), 9);
    QCOMPARE(link->stopGroupId(), 3);
}

QTEST_APPLESS_MAIN(TestRecordsFare)
#include "tst_records_fare.moc"
