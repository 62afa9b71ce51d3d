/*
 * Qt Test cases for the version 3 card model. Each test builds a Card from a JSON fixture, often
 * edited at one path first by the with or removed helpers. It then checks the getters, the exact
 * message thrown for absent or malformed fields, and the document that toJson writes back. The
 * fixtures are reloaded on every call, so no test sees another's edits. Many cases change the card
 * through its methods or through product pointers and then read toJson, which shows that the
 * in-memory state and the written form agree.
 */
#include "media/cards/CardTime.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"

#include "../CardTestUtil.h"

#include <QtTest>

using namespace CardTestUtil;
using VornDes_v3::Card;
using VornDes_v3::Product;

namespace {

// Fixture with all three product slots filled and two usage entries, as readsEveryField expects.
QJsonObject full()
{
    return loadFixture(QStringLiteral("full.json"));
}

// Fixture whose flags report no products; its balance of 900 is only read once hasEPurse is
// switched on.
QJsonObject bare()
{
    return loadFixture(QStringLiteral("no-products.json"));
}

// Turns a product list into its slot numbers so that order and membership compare as plain ints,
// e.g. {0, 2} once slot 1 drops out.
QList<int> slotsOf(const QList<Product*>& products)
{
    QList<int> result;
    for (const Product* product : products)
        result.append(int(product->getProductNum()));
    return result;
}

} // namespace

class TestDesfireV3Card : public QObject
{
    Q_OBJECT
private slots:
    void constants();
    void missingKey_data();
    void missingKey();
    void malformedStructure_data();
    void malformedStructure();
    void readsEveryField();
    void wrongTypesReadAsDefaults();
    void productsGatedByFlags();
    void productLists();
    void writeShape();
    void roundTripKeepsEveryWrittenField();
    void emptyRecordsUseNever();
    void timestampTexts_data();
    void timestampTexts();
    void block();
    void updateStateFlags_data();
    void updateStateFlags();
    void setProductExpired();
    void usageLogQueue();
    void texts();
};

void TestDesfireV3Card::constants()
{
    QCOMPARE(Card::MyTemplate, QStringLiteral("VornDESv3"));
    QCOMPARE(Card::SupportedVersions, QList<int>{1});
}

// Each row deletes one key under the given path, and construction must throw a message that names
// the key and its section. Product and usage-log messages start with "card missing'" with no space
// before the quote, the rest with "card missing '". Flag keys are reported under "state", not
// under "flags".
void TestDesfireV3Card::missingKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    const QString top = QStringLiteral("card missing '");
    const QString topSuffix = QStringLiteral("' field in top level");
    const QString tight = QStringLiteral("card missing'");
    // An empty path means the top-level object; keys directly under data also report "top level".
    addMissingRows(QString(), {"uid", "type", "template", "data"}, top, topSuffix);
    addMissingRows(QStringLiteral("data"),
                   {"state", "info", "product0", "product1", "product2", "balance", "transactionCounter"}, top,
                   topSuffix);
    addMissingRows(QStringLiteral("data/state"),
                   {"status", "statusDeviceId", "statusDeviceType", "passengerType", "flags", "statusTimestamp"},
                   top, QStringLiteral("' field in state"));
    addMissingRows(QStringLiteral("data/state/flags"),
                   {"employee", "personalized", "hasEPurse", "hasProduct0", "hasProduct1", "hasProduct2"}, top,
                   QStringLiteral("' field in state"));
    addMissingRows(QStringLiteral("data/info"),
                   {"version", "carrierId", "issuerId", "passengerId", "passengerTypeExpiryDate",
                    "issueTimestamp"},
                   top, QStringLiteral("' field in info"));
    addMissingRows(QStringLiteral("data/product1"),
                   {"productType", "productId", "status", "initialValue", "remainingValue", "issueTimestamp",
                    "activationTimestamp"},
                   tight, QStringLiteral("' field in periodpass"));
    // Topup entry 0 and usage entry 1 are the targets, so one bad entry anywhere in a log fails
    // the whole card load.
    addMissingRows(QStringLiteral("data/topupLog/0"),
                   {"transType", "transCounter", "transAmount", "deviceId", "deviceType", "productId",
                    "transTimestamp"},
                   top, QStringLiteral("' field in topup log"));
    addMissingRows(QStringLiteral("data/usageLog/1"),
                   {"transType", "transCounter", "transAmount", "deviceId", "deviceType", "boardingStopId",
                    "productId", "routeExecutionId", "routeId", "vehicleId", "alightingStopId", "initialTimestamp",
                    "transTimestamp"},
                   tight, QStringLiteral("' field in usage log"));
}

// thrownMessage runs the constructor and returns the text it threw, so the whole message is
// compared, prefix spacing included.
void TestDesfireV3Card::missingKey()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    const QJsonObject document = removed(full(), path);
    QCOMPARE(thrownMessage([&] { Card card(document); }), message);
}

// A value that is not an object where an object is due is reported as that object's first key
// being absent. For example, data set to the text "x" gives the message for 'state', and a usage
// entry set to 5 gives the message for 'transType'.
void TestDesfireV3Card::malformedStructure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("data a text") << "data" << QJsonValue(QStringLiteral("x"))
                                 << "card missing 'state' field in top level";
    QTest::newRow("state null") << "data/state" << QJsonValue() << "card missing 'status' field in state";
    QTest::newRow("flags a number") << "data/state/flags" << QJsonValue(1)
                                    << "card missing 'employee' field in state";
    QTest::newRow("product null") << "data/product2" << QJsonValue()
                                  << "card missing'productType' field in periodpass";
    QTest::newRow("usage element 5") << "data/usageLog/0" << QJsonValue(5)
                                     << "card missing'transType' field in usage log";
    QTest::newRow("topup element null") << "data/topupLog/0" << QJsonValue()
                                        << "card missing 'transType' field in topup log";
}

void TestDesfireV3Card::malformedStructure()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    const QJsonObject document = with(full(), path, value);
    QCOMPARE(thrownMessage([&] { Card card(document); }), message);
}

// Reads the full fixture and checks a sample from every section, including the flag array, product
// slot 1 and both usage entries.
void TestDesfireV3Card::readsEveryField()
{
    Card card(full());
    QCOMPARE(card.getUid(), QStringLiteral("04C0FFEE112233"));
    QCOMPARE(card.getType(), 8);
    QCOMPARE(card.getTemplate(), QStringLiteral("VornDESv3"));
    QCOMPARE(card.getBalance(), 2500);
    QCOMPARE(card.getTransactionCounter(), 17u);

    const VornDes_v3::Info info = card.getInfo();
    QCOMPARE(info.getVersion(), 1);
    QCOMPARE(info.getCarrierId(), 3);
    QCOMPARE(info.getIssuerId(), 7);
    QCOMPARE(info.getPassengerId(), 98765);
    QCOMPARE(info.getPassengerTypeExpiryDate(), QDate(2029, 8, 31));
    QCOMPARE(info.getIssueTimestamp(), utc(2024, 3, 5, 7, 8, 9));

    const VornDes_v3::State state = card.getState();
    QCOMPARE(state.getStatus(), 0);
    QCOMPARE(state.getPassengerType(), 2);
    QCOMPARE(state.getStatusDeviceId(), 12);
    QCOMPARE(state.getStatusDeviceType(), 1);
    QCOMPARE(state.getStatusTimestamp(), utc(2024, 3, 5, 7, 8, 9));
    // Six flags in index order, all set except the first.
    const bool expectedFlags[6] = {false, true, true, true, true, true};
    for (int i = 0; i < VornDes_v3::State::Flags::Count; ++i)
        QCOMPARE(state.getFlags()[i], expectedFlags[i]);

    const QList<Product*> products = card.products();
    QCOMPARE(slotsOf(products), (QList<int>{0, 1, 2}));
    QCOMPARE(products.at(1)->getProductType(), 2u);
    QCOMPARE(products.at(1)->getProductId(), 302u);
    QCOMPARE(products.at(1)->getInitialValue(), 10);
    QCOMPARE(products.at(1)->getRemainingValue(), 4u);
    QCOMPARE(products.at(1)->getActivationTimestamp(), utc(2024, 3, 5, 7, 30, 0));
    // Slot 2's activation holds the card's "never" marker rather than an invalid QDateTime.
    QVERIFY(CardTime::isNever(products.at(2)->getActivationTimestamp()));

    const QVector<VornDes_v3::UsageLogEntry> log = card.getUsageLog();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).getTransType(), 22u);
    QCOMPARE(log.at(0).getRouteId(), 12u);
    QCOMPARE(log.at(0).getVehicleId(), 77u);
    QCOMPARE(log.at(0).getBoardingStopId(), 44u);
    QCOMPARE(log.at(0).getRouteExecutionId(), 5001u);
    QCOMPARE(log.at(0).getDeviceType(), 6u);
    QCOMPARE(log.at(1).getInitialTimestamp(), utc(2024, 3, 6, 7, 0, 0));
    QCOMPARE(log.at(1).getTransTimestamp(), utc(2024, 3, 6, 7, 10, 0));
}

// Values of the wrong JSON type do not throw; they read as defaults or as converted values. Some
// results are not zero: transactionCounter reads as unsigned(-1), passengerId as 2147483647,
// statusDeviceId as -12, and a product status of 15.0 as 15. Time stamps that are not in the
// card's text pattern read as invalid, not as "never".
void TestDesfireV3Card::wrongTypesReadAsDefaults()
{
    Card card(loadFixture(QStringLiteral("wrong-types.json")));
    QCOMPARE(card.getUid(), QString());
    QCOMPARE(card.getType(), 0);
    QCOMPARE(card.getTransactionCounter(), unsigned(-1));
    const VornDes_v3::Info info = card.getInfo();
    QCOMPARE(info.getVersion(), 0);
    QCOMPARE(info.getCarrierId(), 0);
    QCOMPARE(info.getIssuerId(), 0);
    QCOMPARE(info.getPassengerId(), 2147483647);
    QVERIFY(!info.getPassengerTypeExpiryDate().isValid());
    QVERIFY(!info.getIssueTimestamp().isValid()); // offsets are not the card pattern
    const VornDes_v3::State state = card.getState();
    QCOMPARE(state.getStatus(), 0);
    QCOMPARE(state.getStatusDeviceId(), -12);
    QCOMPARE(state.getStatusDeviceType(), 0);
    QVERIFY(!state.getFlags().employee);
    QVERIFY(!state.getFlags().personalized);
    QVERIFY(!state.getStatusTimestamp().isValid());
    const Product* product = card.products().value(0);
    QVERIFY(product);
    QCOMPARE(product->getStatus(), 15u); // 15.0 is a whole number
    QCOMPARE(product->getInitialValue(), 0);
    QCOMPARE(product->getRemainingValue(), 0u);
    QVERIFY(!product->getIssueTimestamp().isValid());
    QVERIFY(!product->getActivationTimestamp().isValid());
    QVERIFY(card.getUsageLog().isEmpty());

    // A round trip keeps what was read, invalid stamps as empty texts.
    const QJsonObject written = card.toJson();
    // The counter that read as unsigned(-1) is written as the JSON number -1.
    QCOMPARE(at(written, QStringLiteral("data/transactionCounter")), QJsonValue(-1));
    QCOMPARE(at(written, QStringLiteral("data/state/statusTimestamp")), QJsonValue(QString()));
    QCOMPARE(at(written, QStringLiteral("data/info/passengerTypeExpiryDate")), QJsonValue(QString()));
    QCOMPARE(at(written, QStringLiteral("data/product0/activationTimestamp")), QJsonValue(QString()));
}

// With no hasProduct flags set, products() is empty, yet toJson still writes product0 to product2
// as explicit nulls. The balance key is left out entirely and the balance reads as 0. Setting
// hasEPurse makes the document's balance of 900 both readable and written.
void TestDesfireV3Card::productsGatedByFlags()
{
    Card card(bare());
    QVERIFY(card.products().isEmpty());
    QCOMPARE(card.getBalance(), 0);
    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    for (const char* key : {"product0", "product1", "product2"}) {
        QVERIFY(data.contains(QLatin1String(key)));
        QVERIFY(data.value(QLatin1String(key)).isNull());
    }
    QVERIFY(!data.contains(QStringLiteral("balance")));

    Card purse(with(bare(), QStringLiteral("data/state/flags/hasEPurse"), true));
    QCOMPARE(purse.getBalance(), 900);
    QCOMPARE(at(purse.toJson(), QStringLiteral("data/balance")), QJsonValue(900));
}

// Clearing hasProduct1 removes slot 1 from every list. Slots 0 and 2 are period passes and slot 1
// is the only stored-journeys product, so the stored-journeys list ends up empty.
void TestDesfireV3Card::productLists()
{
    Card card(with(full(), QStringLiteral("data/state/flags/hasProduct1"), false));
    QCOMPARE(slotsOf(card.products()), (QList<int>{0, 2}));
    QCOMPARE(slotsOf(card.periodPassProducts()), (QList<int>{0, 2}));
    QVERIFY(card.storedJourneysProducts().isEmpty());

    Card all(full());
    QCOMPARE(slotsOf(all.storedJourneysProducts()), QList<int>{1});
    // The pointers are the card's own slots.
    all.storedJourneysProducts().first()->setRemainingValue(3);
    // The remaining value, read as 4, is written as 3 after the change through the pointer.
    QCOMPARE(at(all.toJson(), QStringLiteral("data/product1/remainingValue")), QJsonValue(3));
}

// QJsonObject::keys() returns sorted keys, so these lists fix the set of written keys, not their
// order. The usage log is written as an empty array although two entries were read, and topupLog
// is written as null.
void TestDesfireV3Card::writeShape()
{
    Card card(with(full(), QStringLiteral("data/state/flags/hasProduct0"), false));
    const QJsonObject written = card.toJson();
    QCOMPARE(written.keys(), (QStringList{"data", "template", "type", "uid"}));
    const QJsonObject data = written.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.keys(), (QStringList{"balance", "info", "product0", "product1", "product2", "state", "topupLog",
                                       "transactionCounter", "usageLog"}));
    QVERIFY(data.value(QStringLiteral("product0")).isNull()); // flag clear, slot never read
    QVERIFY(data.value(QStringLiteral("topupLog")).isNull());
    QCOMPARE(data.value(QStringLiteral("usageLog")), QJsonValue(QJsonArray()));
    QCOMPARE(data.value(QStringLiteral("info")).toObject().keys(),
             (QStringList{"carrierId", "issueTimestamp", "issuerId", "passengerId", "passengerTypeExpiryDate",
                          "version"}));
    QCOMPARE(data.value(QStringLiteral("state")).toObject().keys(),
             (QStringList{"flags", "passengerType", "status", "statusDeviceId", "statusDeviceType",
                          "statusTimestamp"}));
    QCOMPARE(data.value(QStringLiteral("product1")).toObject().keys(),
             (QStringList{"activationTimestamp", "initialValue", "issueTimestamp", "productId", "productType",
                          "remainingValue", "status"}));
}

// The logs are left out of the key-by-key check because their written form differs from what was
// read. A second read-write pass must reproduce the first output exactly.
void TestDesfireV3Card::roundTripKeepsEveryWrittenField()
{
    const QJsonObject source = full();
    const QJsonObject written = Card(source).toJson();
    for (const char* key : {"uid", "type", "template"})
        QCOMPARE(written.value(QLatin1String(key)), source.value(QLatin1String(key)));
    const QJsonObject before = source.value(QStringLiteral("data")).toObject();
    const QJsonObject after = written.value(QStringLiteral("data")).toObject();
    for (const char* key : {"info", "state", "product0", "product1", "product2", "balance", "transactionCounter"})
        QCOMPARE(after.value(QLatin1String(key)), before.value(QLatin1String(key)));
    QCOMPARE(Card(written).toJson(), written);
}

// Default-constructed records hold the "never" time 1990-01-01T00:00:00Z and the date 1990-01-01
// instead of invalid values, and they write those texts.
void TestDesfireV3Card::emptyRecordsUseNever()
{
    const QJsonObject product = Product().toJson();
    QCOMPARE(product.value(QStringLiteral("issueTimestamp")).toString(), QStringLiteral("1990-01-01T00:00:00Z"));
    QCOMPARE(product.value(QStringLiteral("status")), QJsonValue(0));
    QCOMPARE(Product().getProductNum(), 0u);

    const VornDes_v3::UsageLogEntry entry;
    QCOMPARE(entry.getInitialTimestamp(), CardTime::never());
    QVERIFY(CardTime::isNever(entry.getTransTimestamp()));
    QCOMPARE(VornDes_v3::Info().getPassengerTypeExpiryDate(), QDate(1990, 1, 1));
    QCOMPARE(VornDes_v3::Info().toJson().value(QStringLiteral("passengerTypeExpiryDate")).toString(),
             QStringLiteral("1990-01-01"));

    // A document's "never" equals a default record's in every zone.
    Card card(full());
    // Compared by value with a default Product, so a "never" parsed from text equals the built-in
    // one.
    QCOMPARE(card.products().at(2)->getActivationTimestamp(), Product().getActivationTimestamp());
}

// Only ISO text with a T separator and a trailing Z is accepted. A blank separator, a missing Z,
// hour 24 or an empty string all read as an invalid QDateTime and are written back as an empty
// string.
void TestDesfireV3Card::timestampTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("read");
    QTest::addColumn<QString>("written");
    QTest::newRow("utc") << "2024-03-05T07:08:09Z" << utc(2024, 3, 5, 7, 8, 9) << "2024-03-05T07:08:09Z";
    QTest::newRow("never") << "1990-01-01T00:00:00Z" << CardTime::never() << "1990-01-01T00:00:00Z";
    QTest::newRow("blank, no Z") << "2024-03-05 07:08:09" << QDateTime() << "";
    QTest::newRow("no Z") << "2024-03-05T07:08:09" << QDateTime() << "";
    QTest::newRow("hour 24") << "2024-03-05T24:00:00Z" << QDateTime() << "";
    QTest::newRow("empty") << "" << QDateTime() << "";
}

void TestDesfireV3Card::timestampTexts()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, read);
    QFETCH(QString, written);
    Card card(with(full(), QStringLiteral("data/state/statusTimestamp"), text));
    QCOMPARE(card.getState().getStatusTimestamp(), read);
    // A valid read must carry Qt::UTC, which is what lets the written text end in Z again.
    if (read.isValid())
        QCOMPARE(card.getState().getStatusTimestamp().timeSpec(), Qt::UTC);
    QCOMPARE(at(card.toJson(), QStringLiteral("data/state/statusTimestamp")), QJsonValue(written));
}

void TestDesfireV3Card::block()
{
    Card card(full());
    // block sets the status, device id, device type and time stamp; the flags must stay exactly as
    // read.
    card.block(2, 1234, 6, utc(2024, 7, 1, 9, 30, 0));
    const VornDes_v3::State state = card.getState();
    QCOMPARE(state.getStatus(), 2);
    QCOMPARE(state.getStatusDeviceId(), 1234);
    QCOMPARE(state.getStatusDeviceType(), 6);
    QCOMPARE(state.getStatusTimestamp(), utc(2024, 7, 1, 9, 30, 0));
    QCOMPARE(at(card.toJson(), QStringLiteral("data/state/flags")), at(full(), QStringLiteral("data/state/flags")));
    QCOMPARE(at(card.toJson(), QStringLiteral("data/state/statusTimestamp")),
             QJsonValue(QStringLiteral("2024-07-01T09:30:00Z")));
}

// Slot numbers outside 0 to 2 must leave all six flags false, starting from the bare fixture.
void TestDesfireV3Card::updateStateFlags_data()
{
    QTest::addColumn<int>("productNum");
    QTest::addColumn<QString>("flag");
    QTest::newRow("0") << 0 << "hasProduct0";
    QTest::newRow("1") << 1 << "hasProduct1";
    QTest::newRow("2") << 2 << "hasProduct2";
    QTest::newRow("3 changes nothing") << 3 << "";
    QTest::newRow("-1 changes nothing") << -1 << "";
}

void TestDesfireV3Card::updateStateFlags()
{
    QFETCH(int, productNum);
    QFETCH(QString, flag);
    Card card(bare());
    card.updateStateFlags(productNum, true);
    const QJsonObject flags = at(card.toJson(), QStringLiteral("data/state/flags")).toObject();
    QCOMPARE(flags.size(), 6);
    // Exactly the flag named in the row is true; an empty name matches no key, so every flag must
    // be false.
    for (auto it = flags.begin(); it != flags.end(); ++it)
        QCOMPARE(it.value().toBool(), it.key() == flag);
}

// Expiring slot 1 sets status 12 and clears hasProduct1, so products() drops the slot, yet its
// data is still written. A second call on the same product returns false, and so does a null
// pointer.
void TestDesfireV3Card::setProductExpired()
{
    Card card(full());
    Product* product = card.products().at(1);
    QVERIFY(card.setProductExpired(product));
    QCOMPARE(product->getStatus(), 12u);
    QVERIFY(!card.getState().getFlags().hasProduct1);
    QCOMPARE(slotsOf(card.products()), (QList<int>{0, 2}));
    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QCOMPARE(at(data, QStringLiteral("product1/status")), QJsonValue(12));
    QCOMPARE(at(data, QStringLiteral("product1/productId")), QJsonValue(302));
    QCOMPARE(at(data, QStringLiteral("state/flags/hasProduct1")), QJsonValue(false));
    QVERIFY(!card.setProductExpired(product));
    QVERIFY(!card.setProductExpired(nullptr));
}

// Adds one fully populated entry and checks its exact written form.
void TestDesfireV3Card::usageLogQueue()
{
    Card card(full());
    VornDes_v3::UsageLogEntry entry;
    entry.setTransType(21);
    entry.setTransCounter(18);
    entry.setTransAmount(0);
    entry.setDeviceId(1003);
    entry.setDeviceType(6);
    entry.setProductId(301);
    entry.setRouteExecutionId(5002);
    entry.setRouteId(13);
    entry.setVehicleId(79);
    entry.setBoardingStopId(46);
    entry.setAlightingStopId(47);
    entry.setTransTimeStamp(utc(2024, 3, 8, 8, 0, 0));
    entry.setInitialTimeStamp(utc(2024, 3, 8, 7, 45, 0));
    card.addUsageLogEntry(entry);

    // Only the added entry is written; the two entries read from the fixture are not.
    const QJsonArray log = at(card.toJson(), QStringLiteral("data/usageLog")).toArray();
    QCOMPARE(log.size(), 1);
    const QJsonObject written = log.at(0).toObject();
    const QJsonObject expected{
        {"transType", 21}, {"transCounter", 18}, {"transAmount", 0}, {"deviceId", 1003}, {"deviceType", 6},
        {"productId", 301}, {"routeExecutionId", 5002}, {"routeId", 13}, {"vehicleId", 79},
        {"boardingStopId", 46}, {"alightingStopId", 47}, {"transTimestamp", "2024-03-08T08:00:00Z"},
        {"initialTimestamp", "2024-03-08T07:45:00Z"}};
    QCOMPARE(written, expected);
    // getUsageLog still reports two entries after one is added to the two that were read.
    QCOMPARE(card.getUsageLog().size(), 2);
    // A written entry reads back to the same entry.
    QCOMPARE(VornDes_v3::UsageLogEntry(written).toJson(), written);
}

// Status 0 is absent from the status map but still converts to "UNKNOWN", and type 3 falls back to
// "Unknown".
void TestDesfireV3Card::texts()
{
    QCOMPARE(Product::statusToString(0), QStringLiteral("UNKNOWN"));
    QCOMPARE(Product::statusToString(19), QStringLiteral("BLOCKED"));
    QCOMPARE(Product::typeToString(0), QStringLiteral("EPurse"));
    QCOMPARE(Product::typeToString(2), QStringLiteral("StoredJourneys"));
    QCOMPARE(Product::typeToString(3), QStringLiteral("Unknown"));
    const QMap<QString, int> expected{
        {"EXPIRED", 12}, {"ACTIVE", 15}, {"PREALLOCATED", 16}, {"BLOCKED", 19}, {"PENDING", 33}};
    QCOMPARE(Product().getStatusAsMap(), expected);
}

QTEST_GUILESS_MAIN(TestDesfireV3Card)
#include "tst_desfirev3card.moc"
