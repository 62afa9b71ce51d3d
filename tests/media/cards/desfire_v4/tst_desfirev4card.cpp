/*
 * Qt Test cases for the version 4 card model, run against a clock pinned through
 * CardTime::setClock so that daily capping resets, expiry and transfer windows are repeatable.
 * Each test reads write-shape.json, usually edited at one path, and then drives the card's
 * mutators. It checks the fields, the log lines captured by LogCapture, and the JSON from toJson.
 * Reading never throws: wrong types fall back to defaults. toJson derives the state flags and
 * nulls from the card's contents and writes only newly added log entries. hasChanged and snapshot
 * depend on that output, so several tests check that it stays current after every kind of change.
 */
#include "media/cards/CardTime.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"

#include "../CardTestUtil.h"

#include <QtTest>

#include <limits>

using namespace CardTestUtil;
using VornDESv4::Card;
using Product = VornDESv4::Card::ProductStruct;

// Registers the capping entry vector as a metatype so it can be a QTest data column.
Q_DECLARE_METATYPE(QVector<Card::CappingEntry>)

namespace {

// Info line the card logs each time it clears a stale capping record; a card whose trips and
// epurse records are both stale logs it twice.
const QString kReset = QStringLiteral("[VornDESv4::Card] Resetting DAILY capping counter");

// Every test runs at this moment; it is 2024-03-10 on the local clock both
// under UTC and two hours east of it.
QDateTime g_now = QDateTime(QDate(2024, 3, 10), QTime(10, 0), Qt::UTC);

// Clock installed in initTestCase; it returns g_now, so a test moves time by assigning that
// variable.
QDateTime fixedNow()
{
    return g_now;
}

QJsonObject shaped()
{
    return loadFixture(QStringLiteral("write-shape.json"));
}

// Qt::ISODate text; for a UTC QDateTime it ends in Z, the only form the card reads as valid.
QString iso(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

// Pads the list to five entries with default-constructed ones, matching the five zones a capping
// record holds. For example, {{2, 1}} gives (2, 1) followed by four empty entries.
QVector<Card::CappingEntry> entries(std::initializer_list<std::pair<int, int>> list)
{
    QVector<Card::CappingEntry> result;
    for (const auto& pair : list)
        result.append(Card::CappingEntry{pair.first, pair.second});
    while (result.size() < 5)
        result.append(Card::CappingEntry{});
    return result;
}

// Converts entries to nested QVariantLists so that QCOMPARE compares ids and counts as plain
// values.
QVariantList plain(const QVector<Card::CappingEntry>& list)
{
    QVariantList result;
    for (const Card::CappingEntry& entry : list)
        result.append(QVariantList{entry.id, entry.count});
    return result;
}

// Builds a capping record as written: a date plus zoneNId and zoneNCount per entry, which is 11
// keys for five entries.
QJsonObject cappingJson(const QString& date, const QVector<Card::CappingEntry>& list)
{
    QJsonObject json{{"date", date}};
    for (int i = 0; i < list.size(); ++i) {
        json.insert(QStringLiteral("zone%1Id").arg(i), list.at(i).id);
        json.insert(QStringLiteral("zone%1Count").arg(i), list.at(i).count);
    }
    return json;
}

// Complete product object with productId 40, remaining value 0 and a fixed issue time; callers
// choose the type, status, initial value, unit and activation text.
QJsonObject productDoc(int type, int status, int initial, const QString& unit, const QString& activation)
{
    return QJsonObject{{"productId", 40},        {"productType", type},   {"status", status},
                       {"remainingValue", 0},    {"initialValue", initial}, {"valueUnit", unit},
                       {"issueTimestamp", "2024-01-01T00:00:00Z"}, {"activationTimestamp", activation}};
}

// Parses the object as slot 2 of the fixture and returns a copy of that slot, so product methods
// run on a value that no longer belongs to any card.
Product productFrom(const QJsonObject& json)
{
    Card card(with(shaped(), QStringLiteral("data/product2"), json));
    return *card.products().at(2);
}

// Stored-journeys validation entry with fixed ids, whose transaction and initial times are both
// set to the given moment.
Card::UsageLog usage(int productId, const QDateTime& at)
{
    Card::UsageLog entry;
    entry.deviceId = 1002;
    entry.deviceType = 6;
    entry.productId = productId;
    entry.transType = Card::ValidationStoredJourneys;
    entry.transAmount = 1;
    entry.transCounter = 119;
    entry.vehicleId = 56;
    entry.routeId = 9;
    entry.routeExecutionId = 9002;
    entry.boardingStopId = 32;
    entry.alightingStopId = 33;
    entry.transTimestamp = at;
    entry.initialTimestamp = at;
    return entry;
}

} // namespace

class TestDesfireV4Card : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void constants();
    void readsEveryField();
    void documentWithoutData();
    void productSlotValues_data();
    void productSlotValues();
    void wrongTypesReadAsDefaults();
    void cappingRead_data();
    void cappingRead();
    void cappingResetFollowsLocalDate();
    void cappingCounting_data();
    void cappingCounting();
    void remainingTransferMin_data();
    void remainingTransferMin();
    void expiryTimestamp_data();
    void expiryTimestamp();
    void expired_data();
    void expired();
    void remainingTime_data();
    void remainingTime();
    void eligibleForActivation_data();
    void eligibleForActivation();
    void findRules();
    void productLists();
    void lastEntries();
    void setProductActive();
    void setProductExpired();
    void transactionCounter_data();
    void transactionCounter();
    void blockAndPassengerType();
    void actionCounter_data();
    void actionCounter();
    void decrementJourneys_data();
    void decrementJourneys();
    void debitBalance();
    void writeShape();
    void writeComputesFlagsAndNulls();
    void newLogsOnly();
    void roundTrip();
    void hasChanged_data();
    void hasChanged();
    void snapshot();
    void documentFollowsEveryChange_data();
    void documentFollowsEveryChange();
    void codeTables_data();
    void codeTables();
};

// The clock is process-wide, so it is installed once here and reset with nullptr in
// cleanupTestCase.
void TestDesfireV4Card::initTestCase()
{
    CardTime::setClock(&fixedNow);
}

void TestDesfireV4Card::cleanupTestCase()
{
    CardTime::setClock(nullptr);
}

// Resets g_now before every test function, because some tests move it.
void TestDesfireV4Card::init()
{
    g_now = utc(2024, 3, 10, 10, 0);
}

void TestDesfireV4Card::constants()
{
    QCOMPARE(Card::MyTemplate, QStringLiteral("VornDESv4"));
}

void TestDesfireV4Card::readsEveryField()
{
    // The fixture's capping records are dated today, so reading must log no reset.
    LogCapture log;
    Card card(shaped());
    QVERIFY(log.texts().isEmpty()); // today's counters: no reset

    QCOMPARE(card.getTemplate(), QStringLiteral("VornDESv4"));
    QCOMPARE(card.getUid(), QStringLiteral("04D4E5F6A7B8C9"));
    QCOMPARE(card.getType(), 16);
    QCOMPARE(card.balance(), 500u);
    QCOMPARE(card.transactionCounter(), 120);
    QCOMPARE(card.actionCounter(), 5u);
    QCOMPARE(card.accountToken(), QStringLiteral("abt-77f1c2"));

    QCOMPARE(card.info().version, 1);
    QCOMPARE(card.info().carrierId, 3);
    QCOMPARE(card.info().issuerId, 7);
    QCOMPARE(card.info().passengerId, 4711);
    QCOMPARE(card.info().passengerBirthDate, QDate(1985, 6, 15));
    QCOMPARE(card.info().issueTimestamp, utc(2023, 11, 2, 9, 15));

    const Card::State& state = card.state();
    QCOMPARE(state.status, Card::State::Active);
    QVERIFY(!state.employee);
    QVERIFY(state.personalized);
    QVERIFY(state.hasEPurse);
    QVERIFY(state.hasAbt);
    QVERIFY(state.hasProduct0 && state.hasProduct1 && !state.hasProduct2);
    QCOMPARE(state.passengerType, 2);
    QCOMPARE(state.statusDeviceId, 300);
    QCOMPARE(state.statusDeviceType, 1);
    QCOMPARE(state.statusTimestamp, utc(2023, 11, 2, 9, 15));
    QCOMPARE(state.statusTimestamp.timeSpec(), Qt::UTC);
    // The state's passengerTypeExpiryDate holds the 1990-01-01 "never" date.
    QCOMPARE(state.passengerTypeExpiryDate, QDate(1990, 1, 1));

    const Product& pass = *card.products().at(0);
    QCOMPARE(pass.slot, 0);
    QCOMPARE(pass.productId, 40);
    QCOMPARE(pass.productType, Product::PeriodPass);
    QCOMPARE(pass.status, 15);
    QCOMPARE(pass.initialValue, 30);
    QCOMPARE(pass.valueUnit, QStringLiteral("days"));
    QCOMPARE(pass.activationTimestamp, utc(2024, 1, 10, 10, 0));
    const Product& journeys = *card.products().at(1);
    QCOMPARE(journeys.slot, 1);
    QCOMPARE(journeys.remainingValue, 3);
    QCOMPARE(card.products().at(2)->slot, 2);

    // lastUsage and lastTopup point at the last entry read from each log.
    QCOMPARE(card.lastUsage()->routeId, 8);
    QCOMPARE(card.lastUsage()->routeExecutionId, 9001);
    QCOMPARE(card.lastUsage()->boardingStopId, 31);
    QCOMPARE(card.lastUsage()->vehicleId, 55);
    QCOMPARE(card.lastUsage()->initialTimestamp, utc(2024, 3, 9, 17, 5));
    QCOMPARE(card.lastTopup()->actionId, 5);
    QCOMPARE(card.lastTopup()->transCounter, 125);
    QCOMPARE(card.lastTopup()->transTimestamp, utc(2024, 3, 1, 8, 0));

    // The trips record has zone 2 at one trip and the epurse record has zone 2 at 300; both are
    // padded to five entries.
    QCOMPARE(card.tripsCapping().date, QDate(2024, 3, 10));
    QCOMPARE(plain(card.tripsCapping().entries), plain(entries({{2, 1}})));
    QCOMPARE(plain(card.epurseCapping().entries), plain(entries({{2, 300}})));
}

// A document with no data object: both capping records lack a date, so two resets are logged.
// Every slot exists with status 0 and "never" stamps, while the info and state stamps are invalid.
// Nothing was read into the logs, so lastUsage and lastTopup are null, and slot 0 is the first
// free slot.
void TestDesfireV4Card::documentWithoutData()
{
    QTest::ignoreMessage(QtInfoMsg, qPrintable(kReset));
    QTest::ignoreMessage(QtInfoMsg, qPrintable(kReset));
    Card card(QJsonObject{{"template", "VornDESv4"}});
    QCOMPARE(card.getUid(), QString());
    QCOMPARE(card.getType(), 0);
    QCOMPARE(card.balance(), 0u);
    QCOMPARE(card.transactionCounter(), 0);
    QCOMPARE(card.actionCounter(), 0u);
    QCOMPARE(card.accountToken(), QString());
    QCOMPARE(card.info().version, 0);
    QVERIFY(!card.info().issueTimestamp.isValid());
    QVERIFY(!card.info().passengerBirthDate.isValid());
    QVERIFY(!card.state().statusTimestamp.isValid());
    QVERIFY(!card.state().personalized);
    for (int slot = 0; slot < 3; ++slot) {
        const Product* product = card.products().at(slot);
        QCOMPARE(product->slot, slot);
        QCOMPARE(product->status, 0);
        QCOMPARE(product->activationTimestamp, CardTime::never());
        QCOMPARE(product->issueTimestamp, CardTime::never());
    }
    QCOMPARE(card.lastUsage(), nullptr);
    QCOMPARE(card.lastTopup(), nullptr);
    QCOMPARE(card.tripsCapping().date, QDate(2024, 3, 10));
    QCOMPARE(plain(card.tripsCapping().entries), plain(entries({})));
    QCOMPARE(card.findFreeSlot(), card.products().at(0));
}

// A null slot keeps the default product with valid "never" stamps. A number or an empty object is
// parsed as an object, so its absent stamps become invalid instead.
void TestDesfireV4Card::productSlotValues_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("validStamps");
    QTest::newRow("null keeps the empty slot") << QJsonValue() << true;
    QTest::newRow("a number reads as an empty object") << QJsonValue(5) << false;
    QTest::newRow("an empty object") << QJsonValue(QJsonObject()) << false;
}

void TestDesfireV4Card::productSlotValues()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, validStamps);
    Card card(with(shaped(), QStringLiteral("data/product1"), value));
    const Product& product = *card.products().at(1);
    QCOMPARE(product.slot, 1);
    QCOMPARE(product.productId, 0);
    QCOMPARE(product.status, 0);
    QCOMPARE(product.productType, Product::Unknown);
    QCOMPARE(product.valueUnit, QString());
    QCOMPARE(product.activationTimestamp.isValid(), validStamps);
    QCOMPARE(product.issueTimestamp.isValid(), validStamps);
    if (validStamps)
        QVERIFY(CardTime::isNever(product.activationTimestamp));
}

// The malformed fixture's capping records are both unusable, so both are reset and logged.
void TestDesfireV4Card::wrongTypesReadAsDefaults()
{
    LogCapture log;
    Card card(loadFixture(QStringLiteral("malformed.json")));
    QCOMPARE(log.texts(), (QStringList{kReset, kReset}));
    QCOMPARE(card.getUid(), QString());
    QCOMPARE(card.getType(), 0);
    QCOMPARE(card.balance(), 0u);
    QCOMPARE(card.transactionCounter(), 0);
    QCOMPARE(card.actionCounter(), 0u);
    QCOMPARE(card.accountToken(), QString());
    QCOMPARE(card.info().version, 0);
    QVERIFY(!card.info().issueTimestamp.isValid());
    // The status, passengerType and hasEPurse values survive as read, while the other state fields
    // fall back to defaults.
    QCOMPARE(card.state().status, Card::State::Active);
    QCOMPARE(card.state().statusDeviceType, 0);
    QCOMPARE(card.state().passengerType, 2);
    QVERIFY(!card.state().employee);
    QVERIFY(!card.state().personalized);
    QVERIFY(card.state().hasEPurse);
    QVERIFY(!card.state().statusTimestamp.isValid());
    QVERIFY(!card.state().passengerTypeExpiryDate.isValid());
    QCOMPARE(card.products().at(0)->status, 0);
    QVERIFY(CardTime::isNever(card.products().at(0)->activationTimestamp));
    QVERIFY(!card.products().at(1)->activationTimestamp.isValid());
    const Product& third = *card.products().at(2);
    QCOMPARE(third.productId, 0);
    QCOMPARE(third.status, 15);
    QCOMPARE(third.valueUnit, QString());
    QVERIFY(!third.activationTimestamp.isValid());
    QCOMPARE(card.lastUsage(), nullptr);
    QVERIFY(card.lastTopup());
    QCOMPARE(card.lastTopup()->actionId, 0);
    QVERIFY(!card.lastTopup()->transTimestamp.isValid());
    QCOMPARE(plain(card.tripsCapping().entries), plain(entries({})));
    QCOMPARE(plain(card.epurseCapping().entries), plain(entries({})));

    // What was read is written back in the write shape; invalid values as "".
    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QVERIFY(data.value(QStringLiteral("balance")).isNull());
    QVERIFY(data.value(QStringLiteral("accountToken")).isNull());
    QVERIFY(data.value(QStringLiteral("product0")).isNull());
    QVERIFY(data.value(QStringLiteral("product1")).isNull());
    QCOMPARE(at(data, QStringLiteral("product2/activationTimestamp")), QJsonValue(QString()));
    QCOMPARE(at(data, QStringLiteral("state/statusTimestamp")), QJsonValue(QString()));
    QCOMPARE(at(data, QStringLiteral("info/issueTimestamp")), QJsonValue(QString()));
    // hasEPurse is written false because no balance is written, and hasProduct2 is written true
    // because slot 2 holds status 15.
    QCOMPARE(at(data, QStringLiteral("state/flags/hasEPurse")), QJsonValue(false));
    QCOMPARE(at(data, QStringLiteral("state/flags/hasProduct2")), QJsonValue(true));
}

// A trips record counts only if its date parses and equals today's local date. Any other case,
// including a different year or a record that is not an object, logs one reset and clears every
// entry. A count of the wrong type reads as 0 without a reset.
void TestDesfireV4Card::cappingRead_data()
{
    QTest::addColumn<QJsonValue>("capping");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QVector<Card::CappingEntry>>("expected");

    const QJsonObject onlyFirst{{"date", "2024-03-10"}, {"zone0Id", 3}, {"zone0Count", 2}};
    QTest::newRow("today, one zone") << QJsonValue(onlyFirst) << false << entries({{3, 2}});
    QTest::newRow("yesterday") << QJsonValue(with(onlyFirst, "date", "2024-03-09")) << true << entries({});
    QTest::newRow("same day of an earlier year")
        << QJsonValue(with(onlyFirst, "date", "2023-03-10")) << true << entries({});
    QTest::newRow("missing date") << QJsonValue(removed(onlyFirst, "date")) << true << entries({});
    QTest::newRow("malformed date") << QJsonValue(with(onlyFirst, "date", "10/03/2024")) << true << entries({});
    QTest::newRow("not an object") << QJsonValue(3) << true << entries({});
    QTest::newRow("counts of other types") << QJsonValue(with(onlyFirst, "zone0Count", "2")) << false
                                           << entries({{3, 0}});
}

// Whatever the trips record holds, it ends up dated today, and the untouched epurse record still
// reports 300 for zone 2.
void TestDesfireV4Card::cappingRead()
{
    QFETCH(QJsonValue, capping);
    QFETCH(bool, reset);
    QFETCH(QVector<Card::CappingEntry>, expected);
    LogCapture log;
    Card card(with(shaped(), QStringLiteral("data/capping-trips"), capping));
    QCOMPARE(log.texts(), reset ? QStringList{kReset} : QStringList());
    QCOMPARE(card.tripsCapping().date, QDate(2024, 3, 10));
    QCOMPARE(plain(card.tripsCapping().entries), plain(expected));
    QCOMPARE(card.tripsToday(3), expected.first().count);
    QCOMPARE(card.tripsToday(4), 0);
    QCOMPARE(card.epurseToday(2), 300);
}

void TestDesfireV4Card::cappingResetFollowsLocalDate()
{
    // 23:30 UTC is already the next day two hours east of UTC.
    g_now = utc(2024, 3, 10, 23, 30);
    // Whether the host's local zone is two hours ahead at that instant decides the expected local
    // date. When it is, both records read as yesterday's, and two resets are logged.
    const bool east = QDateTime(g_now).toLocalTime().offsetFromUtc() == 7200;
    const QDate today = east ? QDate(2024, 3, 11) : QDate(2024, 3, 10);
    LogCapture log;
    Card card(shaped());
    QCOMPARE(card.tripsCapping().date, today);
    QCOMPARE(card.tripsToday(2), east ? 0 : 1);
    QCOMPARE(log.texts().size(), east ? 2 : 0);
}

// Rows give the entries before the call, the amount, the zone and the entries expected afterwards.
void TestDesfireV4Card::cappingCounting_data()
{
    QTest::addColumn<QVector<Card::CappingEntry>>("before");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("zone");
    QTest::addColumn<QVector<Card::CappingEntry>>("after");
    QTest::newRow("new zone takes the next free entry")
        << entries({{3, 2}}) << 4 << 7 << entries({{3, 2}, {7, 4}});
    QTest::newRow("known zone adds up") << entries({{3, 2}, {7, 1}}) << 4 << 7 << entries({{3, 2}, {7, 5}});
    // Entries are scanned in order, and the first one that is free or matches the zone wins. Here
    // entry 0 (id 0) is taken before entry 1 (zone 7), giving (7, 0+1) and leaving the existing
    // (7, 1).
    QTest::newRow("first free entry comes before the zone's own")
        << entries({{0, 0}, {7, 1}}) << 1 << 7 << entries({{7, 1}, {7, 1}});
    // An id below 1 marks the entry free, but its old count is kept and added to: 9 + 2 = 11.
    QTest::newRow("negative id counts as free") << entries({{-1, 9}}) << 2 << 5 << entries({{5, 11}});
    // With no free entry and no matching zone, the amount is dropped.
    QTest::newRow("five other zones: nothing counted")
        << entries({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}) << 1 << 6
        << entries({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
    QTest::newRow("amount 0") << entries({{3, 2}}) << 0 << 7 << entries({{3, 2}});
    QTest::newRow("zone 0") << entries({{3, 2}}) << 5 << 0 << entries({{3, 2}});
    QTest::newRow("negative zone") << entries({{3, 2}}) << 5 << -2 << entries({{3, 2}});
    // The sum saturates: INT_MAX-1 + 5 stops at INT_MAX instead of wrapping.
    QTest::newRow("corrupt count stops at the top of the range")
        << entries({{7, std::numeric_limits<int>::max() - 1}}) << 5 << 7
        << entries({{7, std::numeric_limits<int>::max()}});
}

void TestDesfireV4Card::cappingCounting()
{
    QFETCH(QVector<Card::CappingEntry>, before);
    QFETCH(int, amount);
    QFETCH(int, zone);
    QFETCH(QVector<Card::CappingEntry>, after);
    Card card(with(shaped(), QStringLiteral("data/capping-trips"), cappingJson("2024-03-10", before)));
    // updateCappingCounters changes the record passed in, here a copy, and logs nothing while its
    // date is today.
    Card::Capping capping = card.tripsCapping();
    LogCapture log;
    card.updateCappingCounters(capping, amount, zone);
    QVERIFY(log.texts().isEmpty());
    QCOMPARE(plain(capping.entries), plain(after));

    // A stale day is cleared first, then counted.
    Card::Capping stale{QDate(2024, 3, 9), before};
    card.updateCappingCounters(stale, amount, zone);
    QCOMPARE(log.texts(), QStringList{kReset});
    QCOMPARE(stale.date, QDate(2024, 3, 10));
    // After a reset every entry is free, so a counted amount lands alone in entry 0; a zero amount
    // or a zone below 1 leaves the record empty.
    const bool counted = amount != 0 && zone >= 1;
    QCOMPARE(plain(stale.entries), plain(counted ? entries({{zone, amount}}) : entries({})));
}

// The result is the window minus the elapsed minutes, with elapsed time rounded half up. At 20m30s
// the elapsed time counts as 21, giving 60-21 = 39; at 20m29s it counts as 20, giving 40. A start
// ahead of the clock yields the full 60, not 70. An elapsed time beyond the window, a window of 0,
// a non-matching product or a "never" start all give 0.
void TestDesfireV4Card::remainingTransferMin_data()
{
    QTest::addColumn<int>("ageSeconds"); // of the last usage's initial time; INT_MIN: never
    QTest::addColumn<int>("productId");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("expected");
    QTest::newRow("20m31s ago") << (20 * 60 + 31) << 12 << 60 << 39;
    QTest::newRow("20m30s ago rounds up") << (20 * 60 + 30) << 12 << 60 << 39;
    QTest::newRow("20m29s ago rounds down") << (20 * 60 + 29) << 12 << 60 << 40;
    QTest::newRow("90 minutes ago") << 90 * 60 << 12 << 60 << 0;
    QTest::newRow("window 0") << 60 << 12 << 0 << 0;
    QTest::newRow("other product") << 60 << 13 << 60 << 0;
    QTest::newRow("never") << INT_MIN << 12 << 60 << 0;
    QTest::newRow("start ahead of the clock") << -600 << 12 << 60 << 60;
}

void TestDesfireV4Card::remainingTransferMin()
{
    QFETCH(int, ageSeconds);
    QFETCH(int, productId);
    QFETCH(int, window);
    QFETCH(int, expected);
    // INT_MIN selects the "never" text instead of a time computed from g_now.
    const QString start = ageSeconds == INT_MIN ? QStringLiteral("1990-01-01T00:00:00Z")
                                                : iso(g_now.addSecs(-ageSeconds));
    // Product 12 is expected to match the edited usage entry and product 13 not to.
    Card card(with(shaped(), QStringLiteral("data/usageLog/0/initialTimestamp"), start));
    QCOMPARE(card.remainingTransferMin(productId, window), expected);
}

// Expiry is the activation time plus the initial value in "days" or "minutes"; 30 days after
// 2024-01-10 10:00 is 2024-02-09 10:00. dayEnd moves a day-based expiry back to 00:00 UTC of that
// day and leaves a minute-based one alone. Other units, stored journeys and an unactivated pending
// product give "never". A pending product with a real start is computed normally.
void TestDesfireV4Card::expiryTimestamp_data()
{
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<bool>("dayEnd");
    QTest::addColumn<QDateTime>("expected");
    const QString activation = QStringLiteral("2024-01-10T10:00:00Z");
    QTest::newRow("30 days") << productDoc(1, 15, 30, "days", activation) << false << utc(2024, 2, 9, 10, 0);
    QTest::newRow("30 days, day end") << productDoc(1, 15, 30, "days", activation) << true << utc(2024, 2, 9, 0, 0);
    QTest::newRow("90 minutes") << productDoc(1, 15, 90, "minutes", activation) << false << utc(2024, 1, 10, 11, 30);
    QTest::newRow("90 minutes, day end") << productDoc(1, 15, 90, "minutes", activation) << true
                                         << utc(2024, 1, 10, 11, 30);
    QTest::newRow("weeks") << productDoc(1, 15, 2, "weeks", activation) << false << CardTime::never();
    QTest::newRow("stored journeys") << productDoc(2, 15, 10, "days", activation) << false << CardTime::never();
    QTest::newRow("pending, never activated")
        << productDoc(1, 33, 15, "minutes", "1990-01-01T00:00:00Z") << false << CardTime::never();
    QTest::newRow("pending with a start") << productDoc(1, 33, 15, "minutes", activation) << false
                                          << utc(2024, 1, 10, 10, 15);
}

void TestDesfireV4Card::expiryTimestamp()
{
    QFETCH(QJsonObject, product);
    QFETCH(bool, dayEnd);
    QFETCH(QDateTime, expected);
    QCOMPARE(productFrom(product).expiryTimestamp(dayEnd), expected);
}

// Expiry is strict: at exactly 10:00 the pass is still running. With dayEnd the cutoff is 00:00,
// so 09:00 that day is already past. Status 12 counts as expired at once, while pending and
// blocked products never do. An active pass with an unknown unit counts as expired. Stored
// journeys expire only when none remain, and type 0 never expires.
void TestDesfireV4Card::expired_data()
{
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("dayEnd");
    QTest::addColumn<bool>("expected");
    const QString activation = QStringLiteral("2024-01-10T10:00:00Z");
    const QJsonObject pass = productDoc(1, 15, 30, "days", activation);
    QTest::newRow("running") << pass << utc(2024, 2, 9, 9, 59) << false << false;
    QTest::newRow("at expiry") << pass << utc(2024, 2, 9, 10, 0) << false << false;
    QTest::newRow("after expiry") << pass << utc(2024, 2, 9, 10, 1) << false << true;
    QTest::newRow("day end already passed") << pass << utc(2024, 2, 9, 9, 0) << true << true;
    QTest::newRow("status expired") << with(pass, "status", 12) << utc(2024, 1, 11, 0, 0) << false << true;
    QTest::newRow("pending is not expired") << with(pass, "status", 33) << utc(2025, 1, 1, 0, 0) << false << false;
    QTest::newRow("blocked is not expired") << with(pass, "status", 19) << utc(2025, 1, 1, 0, 0) << false << false;
    QTest::newRow("unknown unit, active") << with(pass, "valueUnit", "weeks") << utc(2024, 1, 11, 0, 0) << false
                                          << true;
    const QJsonObject journeys = with(productDoc(2, 15, 10, "trips", activation), "remainingValue", 1);
    QTest::newRow("journeys left") << journeys << utc(2030, 1, 1, 0, 0) << false << false;
    QTest::newRow("no journeys left") << with(journeys, "remainingValue", 0) << utc(2024, 1, 11, 0, 0) << false
                                      << true;
    QTest::newRow("type 0 never expires") << productDoc(0, 15, 1, "days", activation) << utc(2030, 1, 1, 0, 0)
                                          << false << false;
}

void TestDesfireV4Card::expired()
{
    QFETCH(QJsonObject, product);
    QFETCH(QDateTime, now);
    QFETCH(bool, dayEnd);
    QFETCH(bool, expected);
    QCOMPARE(productFrom(product).expired(now, dayEnd), expected);
}

// Rows give the expected remaining minutes and days plus the two display texts.
void TestDesfireV4Card::remainingTime_data()
{
    QTest::addColumn<QJsonObject>("product");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("dayEnd");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("initialText");
    QTest::addColumn<QString>("remainingText");
    const QString activation = QStringLiteral("2024-01-10T10:00:00Z");
    QTest::newRow("pending 15 minutes") << productDoc(1, 33, 15, "minutes", "1990-01-01T00:00:00Z")
                                        << utc(2024, 3, 10, 10, 0) << false << 15 << 0 << "15 minutes"
                                        << "15 minute(s)";
    QTest::newRow("active days, half way") << productDoc(1, 15, 30, "days", activation)
                                           << utc(2024, 1, 25, 10, 0) << false << 15 * 1440 << 15 << "30 days"
                                           << "15 day(s)";
    // dayEnd takes away the 600 minutes between 00:00 and 10:00 on the expiry day; 21000 minutes
    // is still rounded to 15 days.
    QTest::newRow("active days, day end") << productDoc(1, 15, 30, "days", activation)
                                          << utc(2024, 1, 25, 10, 0) << true << 15 * 1440 - 600 << 15
                                          << "30 days" << "15 day(s)";
    // Two days from 01-10 10:00 end at 01-12 10:00, leaving 720 minutes at 01-11 22:00; half a day
    // rounds up to 1.
    QTest::newRow("half day rounds up") << productDoc(1, 15, 2, "days", activation) << utc(2024, 1, 11, 22, 0)
                                        << false << 720 << 1 << "2 days" << "1 day(s)";
    QTest::newRow("seconds round to minutes") << productDoc(1, 15, 60, "minutes", activation)
                                              << utc(2024, 1, 10, 10, 20, 30) << false << 40 << 0
                                              << "60 minutes" << "40 minute(s)";
    // Before the start the whole duration remains; after expiry, or with status 12, the result is
    // 0.
    QTest::newRow("not started yet") << productDoc(1, 15, 2, "days", activation) << utc(2024, 1, 10, 9, 0)
                                     << false << 2880 << 2 << "2 days" << "2 day(s)";
    QTest::newRow("past expiry") << productDoc(1, 15, 60, "minutes", activation) << utc(2024, 1, 10, 12, 0)
                                 << false << 0 << 0 << "60 minutes" << "0 minute(s)";
    QTest::newRow("expired status") << productDoc(1, 12, 60, "minutes", activation) << utc(2024, 1, 10, 10, 1)
                                    << false << 0 << 0 << "60 minutes" << "0 minute(s)";
    // Stored journeys report 0 with the "day(s)" text, while initialTime still uses the product's
    // own unit.
    QTest::newRow("stored journeys") << productDoc(2, 15, 10, "trips", activation) << utc(2024, 1, 10, 10, 1)
                                     << false << 0 << 0 << "10 trips" << "0 day(s)";
}

void TestDesfireV4Card::remainingTime()
{
    QFETCH(QJsonObject, product);
    QFETCH(QDateTime, now);
    QFETCH(bool, dayEnd);
    QFETCH(int, minutes);
    QFETCH(int, days);
    QFETCH(QString, initialText);
    QFETCH(QString, remainingText);
    const Product slot = productFrom(product);
    QCOMPARE(slot.remainingMinutes(now, dayEnd), minutes);
    QCOMPARE(slot.remainingDays(now, dayEnd), days);
    QCOMPARE(slot.initialTime(), initialText);
    QCOMPARE(slot.remainingTime(now, dayEnd), remainingText);
}

// Statuses 15, 33 and 16 are eligible once now has reached the activation time, and one second
// earlier is refused. Statuses 0, 12 and 19 are refused at any time.
void TestDesfireV4Card::eligibleForActivation_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("expected");
    const QDateTime start = utc(2024, 1, 10, 10, 0);
    for (int status : {15, 33, 16}) {
        QTest::addRow("status %d at start", status) << status << start << true;
        QTest::addRow("status %d before start", status) << status << start.addSecs(-1) << false;
    }
    for (int status : {0, 12, 19}) {
        QTest::addRow("status %d", status) << status << start.addDays(1) << false;
        QTest::addRow("status %d early", status) << status << start.addDays(-1) << false;
    }
}

void TestDesfireV4Card::eligibleForActivation()
{
    QFETCH(int, status);
    QFETCH(QDateTime, now);
    QFETCH(bool, expected);
    QCOMPARE(productFrom(productDoc(1, status, 30, "days", "2024-01-10T10:00:00Z")).eligibleForActivation(now),
             expected);
}

// Expired and empty slots count as free, while active, preallocated and blocked ones do not.
// findProduct passes over the expired slot 0, which shares id 12, and can filter by type.
void TestDesfireV4Card::findRules()
{
    QJsonObject doc = shaped();
    // Slot 0 expired pass of product 12, slot 1 active journeys of 12, slot 2 empty.
    doc = with(doc, QStringLiteral("data/product0/status"), 12);
    doc = with(doc, QStringLiteral("data/product0/productId"), 12);
    Card card(doc);
    QCOMPARE(card.findFreeSlot(), card.products().at(0));
    QCOMPARE(card.findProduct(12), card.products().at(1));
    QCOMPARE(card.findProduct(12, Product::StoredJourneys), card.products().at(1));
    QCOMPARE(card.findProduct(12, Product::PeriodPass), nullptr);
    // No slot holds 40 once slot 0 has been renumbered to 12.
    QCOMPARE(card.findProduct(40), nullptr);

    Card full(with(shaped(), QStringLiteral("data/product2"), productDoc(1, 16, 7, "days", "2024-01-01T00:00:00Z")));
    QCOMPARE(full.findFreeSlot(), nullptr); // 15, 15, 16
    Card freeLast(with(shaped(), QStringLiteral("data/product0/status"), 19));
    // With slot 0 blocked and slot 1 active, the empty slot 2 is chosen.
    QCOMPARE(freeLast.findFreeSlot(), freeLast.products().at(2));
}

void TestDesfireV4Card::productLists()
{
    // A pending period pass in slot 2 still belongs to periodPassProducts.
    Card card(with(shaped(), QStringLiteral("data/product2"), productDoc(1, 33, 7, "days", "2024-01-01T00:00:00Z")));
    QCOMPARE(card.products().size(), 3);
    QCOMPARE(card.periodPassProducts(), (QList<Product*>{card.products().at(0), card.products().at(2)}));
    QCOMPARE(card.storedJourneysProducts(), QList<Product*>{card.products().at(1)});
    // The pointers are the card's own slots.
    card.storedJourneysProducts().first()->remainingValue = 9;
    QCOMPARE(at(card.toJson(), QStringLiteral("data/product1/remainingValue")), QJsonValue(9));
}

// lastUsage and lastTopup refer to the last entry read from the document. Appending a newer entry
// to the document moves lastUsage, but adding entries through the card does not.
void TestDesfireV4Card::lastEntries()
{
    QJsonObject doc = shaped();
    QJsonArray log = at(doc, QStringLiteral("data/usageLog")).toArray();
    QJsonObject newer = log.at(0).toObject();
    newer.insert(QStringLiteral("routeId"), 99);
    log.append(newer);
    doc = with(doc, QStringLiteral("data/usageLog"), log);
    Card card(doc);
    QCOMPARE(card.lastUsage()->routeId, 99);
    card.addUsageLog(usage(12, g_now));
    card.addTopupLog(Card::TopupLog{});
    QCOMPARE(card.lastUsage()->routeId, 99); // added entries are never "last read"
    QCOMPARE(card.lastTopup()->actionId, 5);
}

// Only a pending product changes: its status becomes 15 and its activation time becomes the given
// one. An active product keeps its stamp, and null is ignored.
void TestDesfireV4Card::setProductActive()
{
    Card card(with(shaped(), QStringLiteral("data/product2"), productDoc(1, 33, 7, "days", "1990-01-01T00:00:00Z")));
    Product* pending = card.products().at(2);
    card.setProductActive(pending, g_now);
    QCOMPARE(pending->status, 15);
    QCOMPARE(pending->activationTimestamp, g_now);
    Product* active = card.products().at(0);
    const QDateTime before = active->activationTimestamp;
    card.setProductActive(active, g_now);
    QCOMPARE(active->activationTimestamp, before); // already active: unchanged
    card.setProductActive(nullptr, g_now); // no slot: nothing to do
}

// Expiring the empty slot 2 gives it status 12, so toJson now writes it as an object with a
// "never" activation and computes hasProduct2 as true. Repeating the call keeps 12. Null pointers
// are ignored here and by decrementJourneys, which leaves the trips count for zone 2 at 1.
void TestDesfireV4Card::setProductExpired()
{
    Card card(shaped());
    Product* empty = card.products().at(2);
    card.setProductExpired(empty);
    QCOMPARE(empty->status, 12);
    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QVERIFY(data.value(QStringLiteral("product2")).isObject());
    QCOMPARE(at(data, QStringLiteral("product2/status")), QJsonValue(12));
    QCOMPARE(at(data, QStringLiteral("product2/activationTimestamp")), QJsonValue("1990-01-01T00:00:00Z"));
    QCOMPARE(at(data, QStringLiteral("state/flags/hasProduct2")), QJsonValue(true));
    card.setProductExpired(empty);
    QCOMPARE(empty->status, 12);
    card.setProductExpired(nullptr);
    card.decrementJourneys(nullptr, 1, 2);
    QCOMPARE(card.tripsToday(2), 1);
}

// The counter drops by one, but 0 and INT_MIN are left as they are.
void TestDesfireV4Card::transactionCounter_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("counts down") << 120 << 119;
    QTest::newRow("stops at 0") << 0 << 0;
    QTest::newRow("from 1") << 1 << 0;
    QTest::newRow("lowest value stays") << std::numeric_limits<int>::min() << std::numeric_limits<int>::min();
}

void TestDesfireV4Card::transactionCounter()
{
    QFETCH(int, before);
    QFETCH(int, after);
    Card card(with(shaped(), QStringLiteral("data/transactionCounter"), before));
    card.decrementTransactionCounter();
    QCOMPARE(card.transactionCounter(), after);
    QCOMPARE(at(card.toJson(), QStringLiteral("data/transactionCounter")), QJsonValue(after));
}

// BlockedLost is written as 3, and the passenger type and its expiry date go into state. The flags
// stay as read.
void TestDesfireV4Card::blockAndPassengerType()
{
    Card card(shaped());
    card.block(Card::State::BlockedLost, 1234, 6, utc(2024, 3, 10, 9, 59, 58));
    card.changePassengerType(5, QDate(2025, 12, 31));
    const QJsonObject state = at(card.toJson(), QStringLiteral("data/state")).toObject();
    QCOMPARE(state.value(QStringLiteral("status")), QJsonValue(3));
    QCOMPARE(state.value(QStringLiteral("statusDeviceId")), QJsonValue(1234));
    QCOMPARE(state.value(QStringLiteral("statusDeviceType")), QJsonValue(6));
    QCOMPARE(state.value(QStringLiteral("statusTimestamp")), QJsonValue("2024-03-10T09:59:58Z"));
    QCOMPARE(state.value(QStringLiteral("passengerType")), QJsonValue(5));
    QCOMPARE(state.value(QStringLiteral("passengerTypeExpiryDate")), QJsonValue("2025-12-31"));
    QCOMPARE(state.value(QStringLiteral("flags")), at(shaped(), QStringLiteral("data/state/flags")));
}

// The action counter may stay the same or rise. A lower value is refused with one critical log
// line, and 5 is kept.
void TestDesfireV4Card::actionCounter_data()
{
    QTest::addColumn<uint>("counter");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<bool>("refused");
    QTest::newRow("lower is refused") << 4u << 5u << true;
    QTest::newRow("equal is accepted") << 5u << 5u << false;
    QTest::newRow("higher") << 9u << 9u << false;
}

void TestDesfireV4Card::actionCounter()
{
    QFETCH(uint, counter);
    QFETCH(uint, expected);
    QFETCH(bool, refused);
    Card card(shaped());
    LogCapture log;
    card.setActionCounter(counter);
    QCOMPARE(card.actionCounter(), expected);
    if (refused) {
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(log.messages().first().first, QtCriticalMsg);
        QCOMPARE(log.messages().first().second,
                 QStringLiteral("[VornDESv4::Card] ERROR: Cannot decrement action counter"));
    } else {
        QVERIFY(log.messages().isEmpty());
    }
}

// Slot 1 holds stored journeys with 3 left. Used journeys are added to the trips count for the
// zone, except for zone 0. Asking for more than remain changes nothing, and slot 0, a period pass,
// is left alone. None of these cases logs anything.
void TestDesfireV4Card::decrementJourneys_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("journeys");
    QTest::addColumn<int>("zone");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<QVector<Card::CappingEntry>>("trips");
    QTest::newRow("one journey, zone 0 not counted") << 1 << 1 << 0 << 2 << entries({{2, 1}});
    QTest::newRow("one journey in zone 2") << 1 << 1 << 2 << 2 << entries({{2, 2}});
    QTest::newRow("all journeys in zone 4") << 1 << 3 << 4 << 0 << entries({{2, 1}, {4, 3}});
    QTest::newRow("more than left") << 1 << 4 << 2 << 3 << entries({{2, 1}});
    QTest::newRow("not stored journeys") << 0 << 1 << 2 << 0 << entries({{2, 1}});
}

void TestDesfireV4Card::decrementJourneys()
{
    QFETCH(int, slot);
    QFETCH(int, journeys);
    QFETCH(int, zone);
    QFETCH(int, remaining);
    QFETCH(QVector<Card::CappingEntry>, trips);
    Card card(shaped());
    LogCapture log;
    card.decrementJourneys(card.products().at(slot), journeys, zone);
    QVERIFY(log.messages().isEmpty());
    QCOMPARE(card.products().at(slot)->remainingValue, remaining);
    QCOMPARE(plain(card.tripsCapping().entries), plain(trips));
}

// A debit of 150 takes the balance from 500 to 350 and adds 150 to epurse zone 2 (300 to 450).
void TestDesfireV4Card::debitBalance()
{
    Card card(shaped());
    {
        LogCapture log;
        card.debitBalance(150, 2);
        QVERIFY(log.messages().isEmpty());
    }
    QCOMPARE(card.balance(), 350u);
    QCOMPARE(plain(card.epurseCapping().entries), plain(entries({{2, 450}})));
    QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("balance")), QJsonValue(350));
    QCOMPARE(at(data, QStringLiteral("state/flags/hasEPurse")), QJsonValue(true));
    QCOMPARE(at(data, QStringLiteral("capping-epurse/zone0Count")), QJsonValue(450));

    {
        LogCapture log;
        // A debit above the balance logs one critical line that names the balance and changes
        // neither the balance nor the capping.
        card.debitBalance(600, 2);
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(log.messages().first().first, QtCriticalMsg);
        QCOMPARE(log.messages().first().second,
                 QStringLiteral("[VornDESv4::Card] ERROR: Cannot debit, balance too low : 350"));
    }
    QCOMPARE(card.balance(), 350u);
    QCOMPARE(card.epurseToday(2), 450);

    {
        LogCapture log;
        card.debitBalance(-1, 2); // as an unsigned amount: far above any balance
        QCOMPARE(log.messages().size(), 1);
    }
    QCOMPARE(card.balance(), 350u);

    // Debiting exactly the rest leaves 0, so the balance is written as null and hasEPurse as
    // false. Zone 3 takes the next free capping entry.
    card.debitBalance(350, 3);
    QCOMPARE(card.balance(), 0u);
    QCOMPARE(plain(card.epurseCapping().entries), plain(entries({{2, 450}, {3, 350}})));
    data = card.toJson().value(QStringLiteral("data")).toObject();
    QVERIFY(data.contains(QStringLiteral("balance")));
    QVERIFY(data.value(QStringLiteral("balance")).isNull());
    QCOMPARE(at(data, QStringLiteral("state/flags/hasEPurse")), QJsonValue(false));
}

void TestDesfireV4Card::writeShape()
{
    // The written template is always the class constant, even though getTemplate keeps whatever
    // text the document held.
    Card card(with(shaped(), QStringLiteral("template"), QStringLiteral("SomethingElse")));
    const QJsonObject written = card.toJson();
    QCOMPARE(written.keys(), (QStringList{"data", "template", "type", "uid"}));
    QCOMPARE(written.value(QStringLiteral("template")), QJsonValue("VornDESv4"));
    QCOMPARE(card.getTemplate(), QStringLiteral("SomethingElse"));
    QCOMPARE(written.value(QStringLiteral("uid")), QJsonValue("04D4E5F6A7B8C9"));
    QCOMPARE(written.value(QStringLiteral("type")), QJsonValue(16));
    const QJsonObject data = written.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.keys(), (QStringList{"accountToken", "actionCounter", "balance", "capping-epurse", "capping-trips",
                                       "info", "product0", "product1", "product2", "state", "topupLog",
                                       "transactionCounter", "usageLog"}));
    QCOMPARE(data.value(QStringLiteral("info")).toObject().keys(),
             (QStringList{"carrierId", "issueTimestamp", "issuerId", "passengerBirthDate", "passengerId", "version"}));
    QCOMPARE(data.value(QStringLiteral("state")).toObject().keys(),
             (QStringList{"flags", "passengerType", "passengerTypeExpiryDate", "status", "statusDeviceId",
                          "statusDeviceType", "statusTimestamp"}));
    QCOMPARE(at(data, QStringLiteral("state/flags")).toObject().keys(),
             (QStringList{"employee", "hasAbt", "hasEPurse", "hasProduct0", "hasProduct1", "hasProduct2",
                          "personalized"}));
    QCOMPARE(data.value(QStringLiteral("product0")).toObject().keys(),
             (QStringList{"activationTimestamp", "initialValue", "issueTimestamp", "productId", "productType",
                          "remainingValue", "status", "valueUnit"}));
    // The capping record is written with its date and five id/count pairs and matches the fixture
    // exactly.
    QCOMPARE(data.value(QStringLiteral("capping-trips")).toObject().size(), 11);
    QCOMPARE(data.value(QStringLiteral("capping-trips")), at(shaped(), QStringLiteral("data/capping-trips")));
}

// The flags read here contradict the card's contents. The written flags are derived instead:
// hasEPurse from the balance, hasAbt from the token and hasProductN from each slot. employee and
// personalized pass through as read. Unknown data keys are dropped.
void TestDesfireV4Card::writeComputesFlagsAndNulls()
{
    QJsonObject doc = shaped();
    // The flags read claim the opposite of what the card holds.
    doc = with(doc, QStringLiteral("data/state/flags"),
               QJsonObject{{"employee", true}, {"personalized", false}, {"hasEPurse", false}, {"hasAbt", false},
                           {"hasProduct0", false}, {"hasProduct1", false}, {"hasProduct2", true}});
    doc = with(doc, QStringLiteral("data/foreignKey"), 1);
    Card card(doc);
    QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("state")).toObject().value(QStringLiteral("flags")).toObject(),
             (QJsonObject{{"employee", true}, {"personalized", false}, {"hasEPurse", true}, {"hasAbt", true},
                          {"hasProduct0", true}, {"hasProduct1", true}, {"hasProduct2", false}}));
    QVERIFY(!data.contains(QStringLiteral("foreignKey")));
    QVERIFY(data.value(QStringLiteral("product2")).isNull());

    // An empty token and a zero balance are written as null, and their flags are written as false.
    Card empty(with(with(doc, QStringLiteral("data/accountToken"), QString()), QStringLiteral("data/balance"), 0));
    data = empty.toJson().value(QStringLiteral("data")).toObject();
    QVERIFY(data.value(QStringLiteral("accountToken")).isNull());
    QVERIFY(data.value(QStringLiteral("balance")).isNull());
    QCOMPARE(at(data, QStringLiteral("state/flags/hasAbt")), QJsonValue(false));
    QCOMPARE(at(data, QStringLiteral("state/flags/hasEPurse")), QJsonValue(false));
}

// Log entries read from the document are never written back, so a fresh card writes empty arrays.
// Only entries added through the card appear, in the field layout shown.
void TestDesfireV4Card::newLogsOnly()
{
    Card card(shaped());
    QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("usageLog")), QJsonValue(QJsonArray()));
    QCOMPARE(data.value(QStringLiteral("topupLog")), QJsonValue(QJsonArray()));

    Card::UsageLog entry = usage(12, g_now);
    entry.initialTimestamp = utc(2024, 3, 10, 9, 45);
    card.addUsageLog(entry);
    Card::TopupLog topup;
    topup.actionId = 6;
    topup.deviceId = 1001;
    topup.deviceType = 6;
    topup.productId = 40;
    topup.transAmount = 0;
    topup.transType = Card::LoadPeriodPass;
    topup.transCounter = 119;
    topup.transTimestamp = g_now;
    card.addTopupLog(topup);

    data = card.toJson().value(QStringLiteral("data")).toObject();
    const QJsonArray usages = data.value(QStringLiteral("usageLog")).toArray();
    QCOMPARE(usages.size(), 1);
    QCOMPARE(usages.at(0).toObject(),
             (QJsonObject{{"deviceId", 1002}, {"deviceType", 6}, {"productId", 12}, {"transType", 22},
                          {"transAmount", 1}, {"transCounter", 119}, {"vehicleId", 56}, {"routeId", 9},
                          {"routeExecutionId", 9002}, {"boardingStopId", 32}, {"alightingStopId", 33},
                          {"transTimestamp", "2024-03-10T10:00:00Z"}, {"initialTimestamp", "2024-03-10T09:45:00Z"}}));
    const QJsonArray topups = data.value(QStringLiteral("topupLog")).toArray();
    QCOMPARE(topups.size(), 1);
    QCOMPARE(topups.at(0).toObject(),
             (QJsonObject{{"actionId", 6}, {"deviceId", 1001}, {"deviceType", 6}, {"productId", 40},
                          {"transAmount", 0}, {"transType", 1}, {"transCounter", 119},
                          {"transTimestamp", "2024-03-10T10:00:00Z"}}));
}

// The fixture is already in the form toJson produces, so every written data key except the two
// logs matches the source. A second pass must be identical.
void TestDesfireV4Card::roundTrip()
{
    const QJsonObject source = shaped();
    const QJsonObject written = Card(source).toJson();
    const QJsonObject before = source.value(QStringLiteral("data")).toObject();
    const QJsonObject after = written.value(QStringLiteral("data")).toObject();
    for (const QString& key : after.keys()) {
        if (key == QLatin1String("usageLog") || key == QLatin1String("topupLog"))
            continue;
        QCOMPARE(after.value(key), before.value(key));
    }
    QCOMPARE(Card(written).toJson(), written);
}

// hasChanged compares the written document with the one read, over the keys toJson writes, so
// extra keys are ignored. A numeric 0 balance where null is written, a read flag that differs from
// the derived one, a stale capping date or a fractional second each count as a change.
void TestDesfireV4Card::hasChanged_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<int>("change"); // 0 none, 1 add a usage, 2 fill slot 2, 3 debit
    QTest::addColumn<bool>("expected");

    const QJsonObject doc = shaped();
    QTest::newRow("write shape, unchanged") << doc << 0 << false;
    QTest::newRow("unknown keys are not compared") << with(doc, "data/foreignKey", 1) << 0 << false;
    QTest::newRow("balance 0 as a number") << with(with(doc, "data/balance", 0), "data/state/flags/hasEPurse", false)
                                           << 0 << true;
    QTest::newRow("flag read differs from the computed one") << with(doc, "data/state/flags/hasAbt", false) << 0
                                                             << true;
    QTest::newRow("capping of yesterday") << with(doc, "data/capping-trips/date", "2024-03-09") << 0 << true;
    QTest::newRow("time stamp with a fraction") << with(doc, "data/info/issueTimestamp", "2023-11-02T09:15:00.250Z")
                                                << 0 << true;
    QTest::newRow("one usage added") << doc << 1 << true;
    QTest::newRow("balance debited") << doc << 3 << true;
    QTest::newRow("slot filled") << doc << 2 << true;
    // Keys the read document lacks: what now differs must still be written.
    QTest::newRow("no usageLog key, usage added") << removed(doc, "data/usageLog") << 1 << true;
    QTest::newRow("no usageLog key, nothing added") << removed(doc, "data/usageLog") << 0 << false;
    QTest::newRow("no product2 key, slot filled") << removed(doc, "data/product2") << 2 << true;
    QTest::newRow("no product2 key, slot empty") << removed(doc, "data/product2") << 0 << false;
    QTest::newRow("no accountToken key, no token") << with(removed(doc, "data/accountToken"),
                                                           "data/state/flags/hasAbt", false)
                                                   << 0 << false;
    QTest::newRow("no capping key") << removed(doc, "data/capping-epurse") << 0 << true;
}

void TestDesfireV4Card::hasChanged()
{
    QFETCH(QJsonObject, document);
    QFETCH(int, change);
    QFETCH(bool, expected);
    Card card(document);
    if (change == 1)
        card.addUsageLog(usage(12, g_now));
    if (change == 2) {
        Product* slot = card.findFreeSlot();
        QVERIFY(slot);
        slot->productId = 41;
        slot->productType = Product::PeriodPass;
        slot->status = Product::Pending;
        slot->initialValue = 7;
        slot->valueUnit = QStringLiteral("days");
    }
    if (change == 3)
        card.debitBalance(100, 2);
    QCOMPARE(card.hasChanged(), expected);
}

// snapshot is the standard padded base64 encoding of the indented toJson text, and it changes once
// the card does.
void TestDesfireV4Card::snapshot()
{
    Card card(shaped());
    const QString first = card.snapshot();
    const QByteArray text = QByteArray::fromBase64(first.toLatin1());
    QCOMPARE(text, QJsonDocument(card.toJson()).toJson(QJsonDocument::Indented));
    QVERIFY(text.contains("\n    \"data\": {"));
    QCOMPARE(first, QString::fromLatin1(text.toBase64())); // standard alphabet with padding
    card.decrementTransactionCounter();
    QVERIFY(card.snapshot() != first);
    QCOMPARE(QByteArray::fromBase64(card.snapshot().toLatin1()),
             QJsonDocument(card.toJson()).toJson(QJsonDocument::Indented));
}

namespace {

// Mutations for documentFollowsEveryChange. The Pointer cases edit slot 1 directly through its
// pointer, not through a card method.
enum Change {
    NoChange, PointerProductId, PointerRemaining, PointerUnit, PointerStatus, PointerSameMomentOtherForm,
    PointerIssuePlusSecond, ChangedAndBack, Activate, Expire, Counter, Block, ActionCounter, PassengerType,
    Journeys, Debit, Usage, Topup
};

void applyChange(Card& card, int change)
{
    Product* slot = card.products().at(1);
    Card::TopupLog topup;
    topup.actionId = 9;
    topup.transTimestamp = g_now;
    switch (change) {
    case PointerProductId: slot->productId += 1; break;
    case PointerRemaining: slot->remainingValue -= 1; break;
    case PointerUnit: slot->valueUnit = QStringLiteral("minutes"); break;
    case PointerStatus: slot->status = Product::Blocked; break;
    // Same instant at a +2h offset; the written document is expected to differ all the same.
    case PointerSameMomentOtherForm: slot->activationTimestamp = slot->activationTimestamp.toOffsetFromUtc(7200); break;
    case PointerIssuePlusSecond: slot->issueTimestamp = slot->issueTimestamp.addSecs(1); break;
    // toJson runs between the two edits while the value differs, and the final output must still
    // match a card that never saw the detour.
    case ChangedAndBack:
        slot->productId += 1;
        card.toJson();
        slot->productId -= 1;
        break;
    case Activate: card.setProductActive(card.products().at(2), g_now); break;
    case Expire: card.setProductExpired(slot); break;
    case Counter: card.decrementTransactionCounter(); break;
    case Block: card.block(Card::State::BlockedLost, 44, 6, g_now); break;
    case ActionCounter: card.setActionCounter(99); break;
    case PassengerType: card.changePassengerType(4, QDate(2030, 1, 1)); break;
    case Journeys: card.decrementJourneys(slot, 1, 2); break;
    case Debit: card.debitBalance(100, 2); break;
    case Usage: card.addUsageLog(usage(12, g_now)); break;
    case Topup: card.addTopupLog(topup); break;
    default: break;
    }
}

} // namespace

// Every change except none and changed-and-back must alter the written document.
void TestDesfireV4Card::documentFollowsEveryChange_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("changed");
    const QList<QPair<const char*, int>> rows{
        {"none", NoChange}, {"product id through the pointer", PointerProductId},
        {"journeys through the pointer", PointerRemaining}, {"unit through the pointer", PointerUnit},
        {"status through the pointer", PointerStatus},
        {"same moment, other time form", PointerSameMomentOtherForm},
        {"issue one second later", PointerIssuePlusSecond}, {"changed and back", ChangedAndBack},
        {"activated", Activate}, {"expired", Expire}, {"transaction counter", Counter}, {"blocked", Block},
        {"action counter", ActionCounter}, {"passenger type", PassengerType}, {"journeys", Journeys},
        {"debit", Debit}, {"usage entry", Usage}, {"top-up entry", Topup}};
    for (const auto& row : rows)
        QTest::newRow(row.first) << row.second << (row.second != NoChange && row.second != ChangedAndBack);
}

// The document is kept between calls while the card does not change: a
// card asked for it before a change must answer as one asked only after.
void TestDesfireV4Card::documentFollowsEveryChange()
{
    QFETCH(int, change);
    QFETCH(bool, changed);
    // asked produces its document and snapshot before the change and fresh only after it. Any
    // difference between the two would show a stored document that failed to follow the change.
    Card asked(shaped());
    QCOMPARE(asked.hasChanged(), false);
    const QJsonObject before = asked.toJson();
    const QString snapshotBefore = asked.snapshot();
    applyChange(asked, change);
    Card fresh(shaped());
    applyChange(fresh, change);

    QCOMPARE(asked.toJson(), fresh.toJson());
    QCOMPARE(asked.hasChanged(), changed);
    QCOMPARE(fresh.hasChanged(), changed);
    QCOMPARE(asked.snapshot(), fresh.snapshot());
    QCOMPARE(asked.toJson() != before, changed);
    QCOMPARE(asked.snapshot() != snapshotBefore, changed);
}

// One table per converter: card status, product status, product type, transaction type and device
// type. Each includes at least one code outside the table, which must give "Unknown", or "UNKNOWN"
// for product status.
void TestDesfireV4Card::codeTables_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QList<QPair<int, QString>> states{
        {0, "Active"}, {1, "NotIssued"}, {2, "BlockedStolen"}, {3, "BlockedLost"}, {4, "BlockedRefunded"},
        {5, "BlockedOverlimit"}, {6, "Monitored"}, {7, "AutoRealoadDisabled"}, {8, "Unblocked"},
        {9, "BlockedMisuse"}, {13, "BlockedDamaged"}, {10, "Unknown"}, {-1, "Unknown"}};
    const QList<QPair<int, QString>> productStates{{0, "UNALLOCATED"}, {12, "EXPIRED"}, {15, "ACTIVE"},
                                                   {16, "PREALLOCATED"}, {19, "BLOCKED"}, {33, "PENDING"},
                                                   {14, "UNKNOWN"}};
    const QList<QPair<int, QString>> types{{0, "Unknown"}, {1, "PeriodPass"}, {2, "StoredJourneys"}, {3, "Unknown"}};
    const QList<QPair<int, QString>> transTypes{
        {0, "Invalid"}, {1, "LoadPeriodPass"}, {2, "LoadStoredJourneys"}, {3, "LoadEpurse"},
        {20, "ValidationTransfer"}, {21, "ValidationPeriodPass"}, {22, "ValidationStoredJourneys"},
        {23, "ValidationEpurse"}, {24, "Unknown"}};
    const QList<QPair<int, QString>> devices{{1, "RegistrationTerminal"}, {2, "TicketVendingMachine"},
                                             {3, "InspectionTerminal"}, {6, "Validator"}, {9, "LoadingTerminal"},
                                             {0, "Unknown"}, {4, "Unknown"}};
    const QList<QList<QPair<int, QString>>> tables{states, productStates, types, transTypes, devices};
    for (int table = 0; table < tables.size(); ++table) {
        for (const auto& pair : tables.at(table))
            QTest::addRow("table %d code %d", table, pair.first) << table << pair.first << pair.second;
    }
}

// The table index picks the converter; the default branch handles table 4, device types.
void TestDesfireV4Card::codeTables()
{
    QFETCH(int, table);
    QFETCH(int, code);
    QFETCH(QString, text);
    switch (table) {
    case 0: QCOMPARE(Card::State::statusToString(code), text); break;
    case 1: QCOMPARE(Product::statusToString(code), text); break;
    case 2: QCOMPARE(Product::typeToString(code), text); break;
    case 3: QCOMPARE(Card::transTypeToString(code), text); break;
    default: QCOMPARE(Card::deviceTypeToString(code), text); break;
    }
}

QTEST_GUILESS_MAIN(TestDesfireV4Card)
#include "tst_desfirev4card.moc"
