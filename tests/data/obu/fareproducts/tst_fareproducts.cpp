/*
 * Checks how FareProducts reads a fare message into products keyed by id, and how each FareProduct
 * reports its stop group sides, kind, text, lists and active state. Most tests pull one product
 * from the "product shapes" case through shape(), each product there covering one way a field can
 * be given, absent, null or of another type. The other tests parse whole messages to check
 * ordering, corruption and the axis id, or build a default product to contrast with a parsed empty
 * one.
 */
#include "data/obu/FareProducts.h"

#include "../fixtures/ObuFixtures.h"

#include <QtTest>

using obufixtures::loadCase;

namespace {

const QString kFares = QStringLiteral("fare_messages.json");

// The one product under that id in the "product shapes" message.
tulvan::FareProduct shape(int id)
{
    // The case is parsed again on every call; an id with no product returns a default FareProduct.
    const tulvan::FareProducts fares(loadCase(kFares, QStringLiteral("product shapes")));
    const auto products = fares.getFareProducts();
    const auto it = products.find(id);
    return it == products.end() ? tulvan::FareProduct() : it->second;
}

} // namespace

class TestFareProducts : public QObject
{
    Q_OBJECT
private slots:
    void productsUnderOneIdKeepMessageOrder();
    void corrupted_data();
    void corrupted();
    void stopGroupSides_data();
    void stopGroupSides();
    void kinds_data();
    void kinds();
    void validStopGroupsKeepOrderAndDuplicates();
    void passengerTypesFirstWins();
    void validityAndAxis();
    void elementThatIsNotAnObject();
    void defaultProduct();
    void setActiveLogsEveryCall();
};

void TestFareProducts::productsUnderOneIdKeepMessageOrder()
{
    // Products come out ordered by id, and the two products sharing id 7 keep the order they had
    // in the message.
    const tulvan::FareProducts fares(loadCase(kFares, QStringLiteral("two products under one id")));
    QCOMPARE(fares.getAxisId(), 7);
    QStringList names;
    for (const auto& entry : fares.getFareProducts())
        names << QString::number(entry.first) + QLatin1Char(':') + entry.second.getName();
    QCOMPARE(names, (QStringList{"3:Three", "7:Seven first", "7:Seven second"}));
    QVERIFY(!fares.isCorrupted());
}

void TestFareProducts::corrupted_data()
{
    QTest::addColumn<QString>("fixtureCase");
    QTest::newRow("empty products") << "no products";
    QTest::newRow("missing products") << "products missing";
}

void TestFareProducts::corrupted()
{
    // An empty or missing products list marks the set as corrupted, yet the axis id is still read.
    QFETCH(QString, fixtureCase);
    const tulvan::FareProducts fares(loadCase(kFares, fixtureCase));
    QVERIFY(fares.isCorrupted());
    QCOMPARE(fares.getAxisId(), 7);
}

void TestFareProducts::stopGroupSides_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("fromAnywhere");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("toAnywhere");
    // An absent side reads as 2147483647, the int maximum, with its anywhere flag set; a null side
    // reads as zone 0 without the flag, like an explicit 0. Each product read from the message
    // starts inactive.
    QTest::newRow("both absent") << 1 << 2147483647 << true << 2147483647 << true;
    QTest::newRow("null is zone 0, not anywhere") << 2 << 0 << false << 20 << false;
    QTest::newRow("zone 0 given") << 3 << 0 << false << 0 << false;
}

void TestFareProducts::stopGroupSides()
{
    QFETCH(int, id);
    QFETCH(int, from);
    QFETCH(bool, fromAnywhere);
    QFETCH(int, to);
    QFETCH(bool, toAnywhere);
    const tulvan::FareProduct product = shape(id);
    QCOMPARE(product.getId(), id);
    QCOMPARE(product.getFromStopGroupId(), from);
    QCOMPARE(product.getFromAnywhere(), fromAnywhere);
    QCOMPARE(product.getToStopGroupId(), to);
    QCOMPARE(product.getToAnywhere(), toAnywhere);
    QVERIFY(!product.getActive());
}

void TestFareProducts::kinds_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    // toString is "(id) name (type)". With several kind flags set, type() reports one: axis over
    // zone gives AxisFare, zone over city gives SpecialOffer. Flags sent as numbers count as false
    // and give an empty type.
    QTest::newRow("no kind") << 1 << "" << "(1) Open ()";
    QTest::newRow("axis wins over zone") << 4 << "AxisFare" << "(4) Axis and zone (AxisFare)";
    QTest::newRow("zone wins over city") << 5 << "SpecialOffer" << "(5) Zone and city (SpecialOffer)";
    QTest::newRow("city") << 6 << "CityZoneFare" << "(6) City (CityZoneFare)";
    QTest::newRow("flag sent as number is false") << 8 << "" << "(8) Flags as numbers ()";
}

void TestFareProducts::kinds()
{
    QFETCH(int, id);
    QFETCH(QString, type);
    QFETCH(QString, text);
    const tulvan::FareProduct product = shape(id);
    QCOMPARE(product.type(), type);
    QCOMPARE(product.toString(), text);
}

void TestFareProducts::validStopGroupsKeepOrderAndDuplicates()
{
    // Valid stop groups keep message order and duplicates; a product listing none gives an empty
    // vector.
    QCOMPARE(shape(6).getValidStopGroupIds(), (QVector<int>{30, 10, 30}));
    QVERIFY(shape(1).getValidStopGroupIds().isEmpty());
}

void TestFareProducts::passengerTypesFirstWins()
{
    // A QMap keeps one name per passenger type id, so the expected map fixes which name each id
    // keeps.
    const QMap<int, QString> expected{{1, QStringLiteral("Adult")}, {4, QStringLiteral("Student")}};
    QCOMPARE(shape(9).getPassengerTypes(), expected);
    QVERIFY(shape(1).getPassengerTypes().isEmpty());
}

void TestFareProducts::validityAndAxis()
{
    QCOMPARE(shape(3).getValidityPeriodMin(), 45);
    QCOMPARE(shape(3).getAxisId(), 9);
    QCOMPARE(shape(1).getValidityPeriodMin(), 0);
}

void TestFareProducts::elementThatIsNotAnObject()
{
    // Read as an empty object: a product with id 0 and both sides open.
    const tulvan::FareProduct product = shape(0);
    QCOMPARE(product.getId(), 0);
    QVERIFY(product.getFromAnywhere());
    QVERIFY(product.getToAnywhere());
    QVERIFY(product.getName().isEmpty());
}

void TestFareProducts::defaultProduct()
{
    // A default product differs from one parsed from an empty object: both sides here are zone 0
    // and not anywhere, while parsing gives the anywhere flag to an absent side.
    const tulvan::FareProduct product;
    QCOMPARE(product.getFromStopGroupId(), 0);
    QCOMPARE(product.getToStopGroupId(), 0);
    QVERIFY(!product.getFromAnywhere());
    QVERIFY(!product.getToAnywhere());
    QCOMPARE(product.getValidityPeriodMin(), 0);
    QVERIFY(product.getName().isEmpty());
}

void TestFareProducts::setActiveLogsEveryCall()
{
    tulvan::FareProduct product = shape(2);
    // setActive logs on every call, even when the state does not change, so the second call needs
    // its own expected message.
    QTest::ignoreMessage(QtDebugMsg, "[tulvan.fareProduct] Enabling FareProduct 'Null from' "
                                     "(id=2, fromSG=0, toSG=20, type=)");
    product.setActive(true);
    QVERIFY(product.getActive());
    QTest::ignoreMessage(QtDebugMsg, "[tulvan.fareProduct] Enabling FareProduct 'Null from' "
                                     "(id=2, fromSG=0, toSG=20, type=)");
    product.setActive(true);
    tulvan::FareProduct open = shape(4);
    QTest::ignoreMessage(QtDebugMsg, "[tulvan.fareProduct] Disabling FareProduct 'Axis and zone' "
                                     "(id=4, fromSG=2147483647, toSG=2147483647, type=AxisFare)");
    open.setActive(false);
    QVERIFY(!open.getActive());
}

QTEST_GUILESS_MAIN(TestFareProducts)
#include "tst_fareproducts.moc"
