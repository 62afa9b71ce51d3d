/*
 * Exercises the VornLUCv2 card format, which reads a JSON document into a Card at a given moment,
 * keeps its records and products, and writes them back with toJson. The full fixture is loaded
 * once into m_full. Each case builds a Card from it, or from a copy edited with with() or
 * removed(), and either passes the moment explicitly or installs a fake clock through
 * CardTime::setClock. The fake clock returns g_clockNow and is removed again with
 * setClock(nullptr). WarningCapture collects the warnings logged while a card is built, which is
 * how the daily clearing of zone counters is observed. The Product cases build single products
 * with period() and check their time and state rules on their own.
 */
#include "media/cards/CardTime.h"
#include "media/cards/ultralight_v2/UltralightV2Card.h"

#include "../CardTestUtil.h"

#include <QtTest>

#include <limits>

using namespace CardTestUtil;
using VornLUCv2::Card;
using Product = VornLUCv2::Card::Product;

namespace {

// The exact text the card logs when it clears the daily zone counters during construction; cases
// compare whole warning lists against it, so a change of wording breaks them.
const QString kResetWarning = QStringLiteral("[VornLUCv2::Card] WARN: Resetting DAILY usage counters");

// Builds a moment on the device's local clock, so that the day boundaries in the reset rows fall
// at local midnight in whatever zone the test runs.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

// Writes a moment as ISO text in UTC, the form the cases place into the JSON; for example, local
// 00:20 in a UTC+1 zone becomes 23:20Z of the previous day.
QString isoUtc(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// A moment on the day of the fixture's last use, in both test zones.
const QDateTime kFixtureDay = utc(2024, 3, 5, 12, 0);

// The card formats' clock while a test replaces it.
QDateTime g_clockNow;
// Handed to CardTime::setClock and returns whatever g_clockNow holds, so a case sets g_clockNow
// first and must reset the clock with setClock(nullptr) before the next card is built.
QDateTime clockNow()
{
    return g_clockNow;
}

// Collects the warnings logged while it lives.
class WarningCapture
{
public:
    // Makes this object the only target of s_current and installs the handler; because s_current
    // is static, only the most recently built capture collects.
    WarningCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningCapture::handle);
    }
    // Puts back the handler that was active before, so messages logged after the scope ends reach
    // the normal test output again.
    ~WarningCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Warning texts in the order they were logged; cases expect either an empty list or exactly
    // one reset warning.
    QStringList warnings;

private:
    // Keeps only QtWarningMsg texts; nothing is handed on to the previous handler, so while a
    // capture lives other message types are dropped as well.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && s_current)
            s_current->warnings << message;
    }
    static WarningCapture* s_current;
    QtMessageHandler m_previous = nullptr;
};
WarningCapture* WarningCapture::s_current = nullptr;

// Builds a PeriodPass with the given status code, a duration in days held in initialValue, and an
// activation moment; cases then override productType or remainingValue to reach other kinds.
Product period(int status, int days, const QDateTime& activation)
{
    Product p;
    p.productType = Product::PeriodPass;
    p.status = status;
    p.initialValue = days;
    p.activationTimestamp = activation;
    return p;
}

} // namespace

// Each slot is a QtTest case; a slot with a matching _data slot runs once for each row added
// there.
class TestUltralightV2Card : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyDocument();
    void readAndWriteBack();
    void wrongTypes();
    void dailyReset_data();
    void dailyReset();
    void tripsToday_data();
    void tripsToday();
    void remainingTransferMin_data();
    void remainingTransferMin();
    void lastUsage();
    void findProduct_data();
    void findProduct();
    void productLists();
    void decrementJourneys_data();
    void decrementJourneys();
    void activateAndExpire();
    void blockCard();
    void usageLogCopies();
    void hasChanged_data();
    void hasChanged();
    void expiryTimestamp_data();
    void expiryTimestamp();
    void remainingMinutes_data();
    void remainingMinutes();
    void remainingTime_data();
    void remainingTime();
    void expired_data();
    void expired();
    void eligibleForActivation_data();
    void eligibleForActivation();
    void texts();

private:
    // Never altered after loading, so every case starts from the same data and makes its edits on
    // copies.
    QJsonObject m_full;
};

// Runs once before all cases; it also pins the template name the card writes, which
// readAndWriteBack needs when it expects the written document to equal the fixture.
void TestUltralightV2Card::initTestCase()
{
    m_full = loadFixture(QStringLiteral("full.json"));
    QCOMPARE(Card::MyTemplate, QStringLiteral("VornLUCv2"));
}

void TestUltralightV2Card::emptyDocument()
{
    WarningCapture capture;
    // An empty document has no readable usage timestamp, so construction clears the zone counters
    // and logs the reset warning exactly once.
    const Card card(QJsonObject(), kFixtureDay);
    QCOMPARE(capture.warnings, QStringList{kResetWarning});

    QCOMPARE(card.getTemplate(), QString());
    QCOMPARE(card.getUid(), QString());
    QCOMPARE(card.getType(), 0);
    QCOMPARE(card.info().version, 0);
    QVERIFY(!card.info().issueTimestamp.isValid());
    QVERIFY(!card.state().statusTimestamp.isValid());
    QVERIFY(!card.usageLog().transactionTimestamp.isValid());
    // The usage log holds two zone entries even when the source provides none.
    QCOMPARE(card.usageLog().zones.size(), 2);
    for (const auto& zone : card.usageLog().zones) {
        QCOMPARE(zone.zoneId, 0);
        QCOMPARE(zone.count, 0);
    }
    // Even an empty card must write exactly the document stored in empty-written.json.
    QCOMPARE(card.toJson(), loadFixture(QStringLiteral("empty-written.json")));
}

void TestUltralightV2Card::readAndWriteBack()
{
    WarningCapture capture;
    // The fixture's usage stamp falls on the day of kFixtureDay, so nothing is cleared and nothing
    // is logged.
    const Card card(m_full, kFixtureDay);
    QVERIFY(capture.warnings.isEmpty());

    QCOMPARE(card.getUid(), QStringLiteral("04C0FFEE"));
    QCOMPARE(card.getType(), 4);
    QCOMPARE(card.info().carrierId, 3);
    QCOMPARE(card.state().statusDeviceId, 310);
    QCOMPARE(card.usageLog().transactionTimestamp, utc(2024, 3, 5, 7, 8, 9));
    // Times read from the document are held with a UTC spec.
    QCOMPARE(card.usageLog().transactionTimestamp.timeSpec(), Qt::UTC);
    QCOMPARE(card.topupLog().transactionAmount, 1000);

    // Same day, nothing changed: the document comes back as it was read.
    QCOMPARE(card.toJson(), m_full);

    // "template" always comes from the class; unknown keys are dropped.
    QJsonObject odd = with(m_full, QStringLiteral("template"), QStringLiteral("vornlucv2"));
    odd = with(odd, QStringLiteral("data/extra"), 1);
    odd = with(odd, QStringLiteral("data/info/extra"), 1);
    const Card oddCard(odd, kFixtureDay);
    // getTemplate reports what the document said, but toJson writes the class's own template and
    // only the keys it knows, so the odd document writes back equal to the fixture.
    QCOMPARE(oddCard.getTemplate(), QStringLiteral("vornlucv2"));
    QCOMPARE(oddCard.toJson(), m_full);
}

void TestUltralightV2Card::wrongTypes()
{
    // Each edit gives a key the wrong JSON type: a string status, a fractional id, an array in
    // place of a product record, and a number in place of a time.
    QJsonObject document = with(m_full, QStringLiteral("data/state/status"), QStringLiteral("15"));
    document = with(document, QStringLiteral("data/product0/productId"), 4.5);
    document = with(document, QStringLiteral("data/product1"), QJsonArray{1, 2});
    document = with(document, QStringLiteral("data/info/issueTimestamp"), 20240102);
    const Card card(document, kFixtureDay);
    // The string "15" is not read as a number, so the field falls back to 0.
    QCOMPARE(card.state().status, 0);
    // A neighbouring field of the same record keeps its fixture value.
    QCOMPARE(card.usageLog().routeId, 12);
    const QJsonObject written = card.toJson();
    // Unreadable values are written back as defaults: 0 for numbers and an empty string for an
    // invalid time.
    QCOMPARE(at(written, QStringLiteral("data/product0/productId")), QJsonValue(0));
    QCOMPARE(at(written, QStringLiteral("data/product1/remainingValue")), QJsonValue(0));
    QCOMPARE(at(written, QStringLiteral("data/info/issueTimestamp")), QJsonValue(QString()));
}

void TestUltralightV2Card::dailyReset_data()
{
    // stamp is the usage timestamp text put into the document, now is the moment of reading, and
    // reset says whether the zone counters should be cleared.
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("reset");

    // Times on the device's clock, so every row means the same in every zone.
    QTest::newRow("same local day") << isoUtc(local(2024, 3, 6, 8, 0)) << local(2024, 3, 6, 20, 0) << false;
    QTest::newRow("both in the hour after midnight")
        << isoUtc(local(2024, 3, 6, 0, 20)) << local(2024, 3, 6, 0, 50) << false;
    // 23:50 and 00:10 are twenty minutes apart but fall on different local days, so the counters
    // are cleared; the next row shows that nearly 24 hours within one day do not clear them.
    QTest::newRow("used before midnight, read after")
        << isoUtc(local(2024, 3, 5, 23, 50)) << local(2024, 3, 6, 0, 10) << true;
    QTest::newRow("used after midnight, read before the next")
        << isoUtc(local(2024, 3, 6, 0, 5)) << local(2024, 3, 6, 23, 55) << false;
    QTest::newRow("yesterday") << isoUtc(local(2024, 3, 5, 12, 0)) << local(2024, 3, 6, 12, 0) << true;
    // The same day and month in a different year still counts as a different day.
    QTest::newRow("same day a year earlier")
        << isoUtc(local(2023, 3, 6, 12, 0)) << local(2024, 3, 6, 12, 0) << true;
    // The same instant written with a +05:00 offset, or in local time in the next row, must behave
    // like the UTC text; only the instant matters.
    QTest::newRow("written with an offset")
        << local(2024, 3, 6, 0, 20).toOffsetFromUtc(5 * 3600).toString(Qt::ISODate) << local(2024, 3, 6, 0, 50)
        << false;
    QTest::newRow("written in local time") << local(2024, 3, 6, 0, 20).toString(Qt::ISODate)
                                           << local(2024, 3, 6, 0, 50) << false;
    // A reading moment given with a UTC spec is still compared by local day.
    QTest::newRow("now given in UTC") << isoUtc(local(2024, 3, 6, 0, 20)) << local(2024, 3, 6, 0, 50).toUTC()
                                      << false;
    // A stamp that cannot be parsed is treated as another day, so the counters are cleared.
    QTest::newRow("unreadable stamp") << "not a time" << local(2024, 3, 6, 0, 50) << true;
}

void TestUltralightV2Card::dailyReset()
{
    QFETCH(QString, stamp);
    QFETCH(QDateTime, now);
    QFETCH(bool, reset);

    WarningCapture capture;
    const Card card(with(m_full, QStringLiteral("data/usageLog/transactionTimestamp"), stamp), now);
    QCOMPARE(capture.warnings, reset ? QStringList{kResetWarning} : QStringList());

    const auto& zones = card.usageLog().zones;
    QCOMPARE(zones.size(), 2);
    // The fixture's zones are 7 with 3 trips and 9 with 1 trip; a reset sets both the id and the
    // count to 0.
    QCOMPARE(zones.at(0).zoneId, reset ? 0 : 7);
    QCOMPARE(zones.at(0).count, reset ? 0 : 3);
    QCOMPARE(zones.at(1).zoneId, reset ? 0 : 9);
    QCOMPARE(zones.at(1).count, reset ? 0 : 1);
    // Nothing else of the usage record changes.
    QCOMPARE(card.usageLog().transactionType, 22);
    QCOMPARE(card.usageLog().vehicleId, 88);

    // Without an explicit moment the card formats' clock decides.
    g_clockNow = now;
    // The constructor without a moment takes it from CardTime's clock; resetting the clock right
    // after keeps the fake moment out of later cases.
    CardTime::setClock(&clockNow);
    const Card clocked(with(m_full, QStringLiteral("data/usageLog/transactionTimestamp"), stamp));
    CardTime::setClock(nullptr);
    QCOMPARE(clocked.usageLog().zones.at(0).count, reset ? 0 : 3);
}

void TestUltralightV2Card::tripsToday_data()
{
    QTest::addColumn<int>("zone");
    QTest::addColumn<int>("trips");
    QTest::newRow("zone 7") << 7 << 3;
    QTest::newRow("zone 9") << 9 << 1;
    // A zone absent from the usage log reports 0 trips.
    QTest::newRow("zone 5") << 5 << 0;
}

void TestUltralightV2Card::tripsToday()
{
    QFETCH(int, zone);
    QFETCH(int, trips);
    const Card card(m_full, kFixtureDay);
    QCOMPARE(card.tripsToday(zone), trips);
}

void TestUltralightV2Card::remainingTransferMin_data()
{
    QTest::addColumn<int>("productId");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("transactionType");
    QTest::addColumn<int>("minutes");

    const QDateTime now = kFixtureDay;
    // back(n) gives an initialTimestamp n seconds before kFixtureDay.
    const auto back = [&now](int seconds) { return isoUtc(now.addSecs(-seconds)); };
    // With a 90-minute window and first boarding 30 minutes earlier, 90 − 30 = 60 minutes are
    // left; at 100 minutes earlier the result stops at 0 instead of going negative.
    QTest::newRow("30 minutes back") << 52 << 90 << back(30 * 60) << 22 << 60;
    QTest::newRow("100 minutes back") << 52 << 90 << back(100 * 60) << 22 << 0;
    // 30 min 30 s counts as 31 minutes and leaves 59, while 30 min 29 s counts as 30 and leaves
    // 60, so elapsed time rounds to the nearest minute with halves going up.
    QTest::newRow("half a minute goes up") << 52 << 90 << back(30 * 60 + 30) << 22 << 59;
    QTest::newRow("under half stays") << 52 << 90 << back(30 * 60 + 29) << 22 << 60;
    // The result is 0 unless the id matches the last usage's product (52 in the fixture), the
    // window is positive, transactionType is not 0, and the first boarding is a readable time
    // other than 1990-01-01.
    QTest::newRow("other product") << 41 << 90 << back(30 * 60) << 22 << 0;
    QTest::newRow("no window") << 52 << 0 << back(30 * 60) << 22 << 0;
    QTest::newRow("no last use") << 52 << 90 << back(30 * 60) << 0 << 0;
    QTest::newRow("never boarded") << 52 << 90 << "1990-01-01T00:00:00Z" << 22 << 0;
    QTest::newRow("unreadable first boarding") << 52 << 90 << "" << 22 << 0;
}

void TestUltralightV2Card::remainingTransferMin()
{
    QFETCH(int, productId);
    QFETCH(int, window);
    QFETCH(QString, initial);
    QFETCH(int, transactionType);
    QFETCH(int, minutes);

    QJsonObject document = with(m_full, QStringLiteral("data/usageLog/initialTimestamp"), initial);
    document = with(document, QStringLiteral("data/usageLog/transactionType"), transactionType);
    const Card card(document, kFixtureDay);
    // The overload with an explicit moment and the overload that uses the clock must agree.
    QCOMPARE(card.remainingTransferMin(productId, window, kFixtureDay), minutes);

    g_clockNow = kFixtureDay;
    CardTime::setClock(&clockNow);
    const int clocked = card.remainingTransferMin(productId, window);
    CardTime::setClock(nullptr);
    QCOMPARE(clocked, minutes);
}

void TestUltralightV2Card::lastUsage()
{
    const Card used(m_full, kFixtureDay);
    // lastUsage points at a record carrying the fixture's product 52, and is null once
    // transactionType is 0.
    QVERIFY(used.lastUsage());
    QCOMPARE(used.lastUsage()->productId, 52);
    const Card unused(with(m_full, QStringLiteral("data/usageLog/transactionType"), 0), kFixtureDay);
    QVERIFY(!unused.lastUsage());
}

void TestUltralightV2Card::findProduct_data()
{
    QTest::addColumn<int>("status0");
    QTest::addColumn<int>("id0");
    QTest::addColumn<int>("status1");
    QTest::addColumn<int>("id1");
    QTest::addColumn<int>("slot"); // -1: none
    // findProduct picks the first product in slot order that has the asked id and, in these rows,
    // status 15; statuses 16, 12 and 33 do not match.
    QTest::newRow("both active, same id: slot 0") << 15 << 52 << 15 << 52 << 0;
    QTest::newRow("slot 0 not active") << 16 << 52 << 15 << 52 << 1;
    QTest::newRow("only slot 1 has it") << 15 << 41 << 15 << 52 << 1;
    QTest::newRow("none active") << 12 << 52 << 33 << 52 << -1;
}

void TestUltralightV2Card::findProduct()
{
    QFETCH(int, status0);
    QFETCH(int, id0);
    QFETCH(int, status1);
    QFETCH(int, id1);
    QFETCH(int, slot);
    QJsonObject document = with(m_full, QStringLiteral("data/product0/status"), status0);
    document = with(document, QStringLiteral("data/product0/productId"), id0);
    document = with(document, QStringLiteral("data/product1/status"), status1);
    document = with(document, QStringLiteral("data/product1/productId"), id1);
    Card card(document, kFixtureDay);
    Product* found = card.findProduct(52);
    // Compared as pointers, so findProduct must return the same object that products() lists.
    QCOMPARE(found, slot < 0 ? nullptr : card.products().at(slot));
}

void TestUltralightV2Card::productLists()
{
    Card card(m_full, kFixtureDay);
    // products() lists pointers in slot order, with productNum 0 and 1.
    const QList<Product*> all = card.products();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0)->productNum, 0);
    QCOMPARE(all.at(1)->productNum, 1);
    QCOMPARE(card.periodPassProducts(), QList<Product*>{all.at(0)});
    QCOMPARE(card.storedJourneysProducts(), QList<Product*>{all.at(1)});

    // Setting product0's type to 2 moves it from the period-pass list to the stored-journeys list,
    // because the lists are filtered by productType.
    Card swapped(with(m_full, QStringLiteral("data/product0/productType"), 2), kFixtureDay);
    QVERIFY(swapped.periodPassProducts().isEmpty());
    QCOMPARE(swapped.storedJourneysProducts().size(), 2);
}

void TestUltralightV2Card::decrementJourneys_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("by");
    QTest::addColumn<int>("left");
    // Slot 1 holds 4 journeys: taking 3 leaves 1, taking 4 leaves 0, and 5 is refused and leaves
    // all 4.
    QTest::newRow("enough") << 1 << 3 << 1;
    QTest::newRow("exactly all") << 1 << 4 << 0;
    QTest::newRow("not enough") << 1 << 5 << 4;
    // The period pass in slot 0 keeps its remainingValue of 0.
    QTest::newRow("period pass untouched") << 0 << 1 << 0;
    // Negating INT_MIN would overflow; the count stays at 4.
    QTest::newRow("count that would overflow") << 1 << std::numeric_limits<int>::min() << 4;
}

void TestUltralightV2Card::decrementJourneys()
{
    QFETCH(int, slot);
    QFETCH(int, by);
    QFETCH(int, left);
    Card card(m_full, kFixtureDay);
    Product* product = card.products().at(slot);
    card.decrementJourneys(product, by);
    QCOMPARE(product->remainingValue, left);
    // The change made through the pointer must also show in the written document.
    QCOMPARE(at(card.toJson(), QStringLiteral("data/product%1/remainingValue").arg(slot)), QJsonValue(left));
}

void TestUltralightV2Card::activateAndExpire()
{
    // Product1 is made pending (33) so that it can be activated.
    Card card(with(m_full, QStringLiteral("data/product1/status"), 33), kFixtureDay);
    Product* pass = card.products().at(0);
    Product* journeys = card.products().at(1);
    const QDateTime time = utc(2024, 3, 5, 12, 0);

    // Activating the slot-0 pass is refused and leaves its stored start at 1 March 10:00.
    QVERIFY(!card.setProductActive(pass, time));
    QCOMPARE(pass->activationTimestamp, utc(2024, 3, 1, 10, 0));

    // The pending journeys product becomes status 15 and takes the given time as its activation.
    QVERIFY(card.setProductActive(journeys, time));
    QCOMPARE(journeys->status, 15);
    QCOMPARE(journeys->activationTimestamp, time);

    // Expiring sets status 12 and returns true only on the first call; a second call returns
    // false.
    QVERIFY(card.setProductExpired(pass));
    QCOMPARE(pass->status, 12);
    QVERIFY(!card.setProductExpired(pass));
    QCOMPARE(at(card.toJson(), QStringLiteral("data/product0/status")), QJsonValue(12));
    // The activation time is written as ISO text in UTC.
    QCOMPARE(at(card.toJson(), QStringLiteral("data/product1/activationTimestamp")),
             QJsonValue(QStringLiteral("2024-03-05T12:00:00Z")));
}

void TestUltralightV2Card::blockCard()
{
    Card card(m_full, kFixtureDay);
    // Only the state record changes: the status becomes the BlockedStolen code 2 along with the
    // given device id, device type and time, while passengerType keeps its fixture value 2.
    card.block(Card::State::BlockedStolen, 1201, 6, utc(2024, 3, 5, 12, 30));
    QCOMPARE(at(card.toJson(), QStringLiteral("data/state")).toObject(),
             QJsonObject({{"status", 2}, {"statusDeviceId", 1201}, {"statusDeviceType", 6}, {"passengerType", 2},
                          {"statusTimestamp", "2024-03-05T12:30:00Z"}}));
}

void TestUltralightV2Card::usageLogCopies()
{
    Card card(m_full, kFixtureDay);
    // usageLog() hands out a value, so edits to it leave both the card and its changed flag
    // untouched.
    Card::UsageLog copy = card.usageLog();
    copy.zones[0].count = 4;
    copy.zones[1] = {11, 1};
    // The card's record is untouched by changes to the copy.
    QCOMPARE(card.usageLog().zones.at(0).count, 3);
    QCOMPARE(card.usageLog().zones.at(1).zoneId, 9);
    QVERIFY(!card.hasChanged());

    copy.deviceId = 1300;
    copy.transactionTimestamp = utc(2024, 3, 5, 12, 0);
    copy.initialTimestamp = utc(2024, 3, 5, 11, 55);
    // setUsageLog replaces the whole record, so the written log carries every edit made to the
    // copy, including zone 1 now set to 11 with 1 trip.
    card.setUsageLog(copy);
    QCOMPARE(at(card.toJson(), QStringLiteral("data/usageLog")).toObject(),
             QJsonObject({{"deviceId", 1300}, {"deviceType", 6}, {"productId", 52}, {"transactionType", 22},
                          {"vehicleId", 88}, {"routeId", 12}, {"routeExecutionId", 5005}, {"fromStopId", 90},
                          {"transactionTimestamp", "2024-03-05T12:00:00Z"},
                          {"initialTimestamp", "2024-03-05T11:55:00Z"}, {"zone0Id", 7}, {"zone0Count", 4},
                          {"zone1Id", 11}, {"zone1Count", 1}}));
    // The new zones are used at once, and the card now reports a change.
    QCOMPARE(card.tripsToday(11), 1);
    QVERIFY(card.hasChanged());
}

void TestUltralightV2Card::hasChanged_data()
{
    QTest::addColumn<QString>("removePath");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("expireProduct0");
    QTest::addColumn<bool>("changed");
    QTest::newRow("read back the same day") << QString() << kFixtureDay << false << false;
    QTest::newRow("a product expired") << QString() << kFixtureDay << true << true;
    // Read a day after the usage stamp, the counters are cleared during construction, and that
    // alone makes the card differ from its source.
    QTest::newRow("read on a later day: counters cleared") << QString() << kFixtureDay.addDays(1) << false << true;
    // A missing issuerId counts as a change, while a missing topupLog record does not.
    QTest::newRow("source lacks issuerId") << "data/info/issuerId" << kFixtureDay << false << true;
    QTest::newRow("source lacks a whole record") << "data/topupLog" << kFixtureDay << false << false;
}

void TestUltralightV2Card::hasChanged()
{
    QFETCH(QString, removePath);
    QFETCH(QDateTime, now);
    QFETCH(bool, expireProduct0);
    QFETCH(bool, changed);

    // What the card writes, read back as a new card.
    const QJsonObject written = Card(m_full, kFixtureDay).toJson();
    // Starting from the card's own output means any difference comes from the row, not from how
    // the raw fixture was formatted.
    const QJsonObject source = removePath.isEmpty() ? written : removed(written, removePath);
    Card card(source, now);
    if (expireProduct0)
        card.setProductExpired(card.products().at(0));
    QCOMPARE(card.hasChanged(), changed);
    QCOMPARE(card.hasChanged(), changed); // asking changes nothing
}

void TestUltralightV2Card::expiryTimestamp_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QDateTime>("activation");
    QTest::addColumn<bool>("dayEnd");
    QTest::addColumn<QDateTime>("expiry");
    // never is the 1990-01-01 moment that these rows use for "no time", both as input and as
    // result.
    const QDateTime never = utc(1990, 1, 1, 0, 0);
    const QDateTime start = utc(2024, 3, 1, 10, 0);
    // 30 days from 1 March 10:00 ends on 31 March 10:00; with dayEnd the result is 31 March 00:00.
    QTest::newRow("30 days") << 1 << 15 << start << false << utc(2024, 3, 31, 10, 0);
    QTest::newRow("30 days, day end") << 1 << 15 << start << true << utc(2024, 3, 31, 0, 0);
    // Stored journeys have no expiry; a pending pass has one only when it has a start.
    QTest::newRow("stored journeys have none") << 2 << 15 << start << false << never;
    QTest::newRow("pending, never activated") << 1 << 33 << never << false << never;
    QTest::newRow("pending with a start") << 1 << 33 << start << false << utc(2024, 3, 31, 10, 0);
}

void TestUltralightV2Card::expiryTimestamp()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(QDateTime, activation);
    QFETCH(bool, dayEnd);
    QFETCH(QDateTime, expiry);
    Product p = period(status, 30, activation);
    p.productType = type;
    QCOMPARE(p.expiryTimestamp(dayEnd), expiry);
}

void TestUltralightV2Card::remainingMinutes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("days");
    QTest::addColumn<QDateTime>("activation");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("remainingDays");
    const QDateTime start = utc(2024, 3, 1, 10, 0);
    // A pending 7-day pass reports its full 7 × 1440 = 10080 minutes, and so does an active pass
    // read before its start.
    QTest::newRow("pending 7 days") << 1 << 33 << 7 << utc(1990, 1, 1, 0, 0) << start << 10080 << 7;
    QTest::newRow("active, not yet started") << 1 << 15 << 7 << start << start.addSecs(-60) << 10080 << 7;
    // The pass ends on 31 March 10:00, so at 30 March 10:00 there are 1440 minutes and 1 day left;
    // at 22:00 there are 720 minutes, and the half day counts as 1.
    QTest::newRow("active, one day left") << 1 << 15 << 30 << start << utc(2024, 3, 30, 10, 0) << 1440 << 1;
    QTest::newRow("active, half a day left goes up") << 1 << 15 << 30 << start << utc(2024, 3, 30, 22, 0) << 720
                                                     << 1;
    // Past its end, with status 12, or as stored journeys, both results are 0.
    QTest::newRow("active, past its end") << 1 << 15 << 30 << start << utc(2024, 4, 2, 0, 0) << 0 << 0;
    QTest::newRow("expired") << 1 << 12 << 30 << start << utc(2024, 3, 2, 0, 0) << 0 << 0;
    QTest::newRow("stored journeys") << 2 << 15 << 30 << start << utc(2024, 3, 2, 0, 0) << 0 << 0;
}

void TestUltralightV2Card::remainingMinutes()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(int, days);
    QFETCH(QDateTime, activation);
    QFETCH(QDateTime, now);
    QFETCH(int, minutes);
    QFETCH(int, remainingDays);
    Product p = period(status, days, activation);
    p.productType = type;
    QCOMPARE(p.remainingMinutes(now, false), minutes);
    QCOMPARE(p.remainingDays(now, false), remainingDays);
    // initialMinutes is days × 1440, and initialTime names the days.
    QCOMPARE(p.initialMinutes(), days * 1440);
    QCOMPARE(p.initialTime(), QStringLiteral("%1 day(s)").arg(days));
}

void TestUltralightV2Card::remainingTime_data()
{
    QTest::addColumn<int>("minutesLeft");
    QTest::addColumn<QString>("text");
    // Up to 120 minutes the text is given in minutes; above that it is given in hours rounded to
    // the nearest, so 121 gives 2 and 150 (2.5 hours) gives 3.
    QTest::newRow("120") << 120 << "120 minute(s)";
    QTest::newRow("121") << 121 << "2 hour(s)";
    QTest::newRow("150") << 150 << "3 hour(s)";
    QTest::newRow("1") << 1 << "1 minute(s)";
}

void TestUltralightV2Card::remainingTime()
{
    QFETCH(int, minutesLeft);
    QFETCH(QString, text);
    // For 121 minutes the activation lies 86400 − 7260 = 79140 s (21 h 59 min) before now, so the
    // one-day pass ends 2 h 1 min after now.
    const QDateTime now = utc(2024, 3, 5, 12, 0);
    // A one-day pass that ends minutesLeft minutes from now.
    const Product p = period(15, 1, now.addSecs(qint64(minutesLeft) * 60 - 86400));
    QCOMPARE(p.remainingTime(now, false), text);
}

void TestUltralightV2Card::expired_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("expired");
    // Status 12 is expired even with journeys left, and 16 is not; a one-day pass from 1 March is
    // past its end on 5 March; active journeys expire at 0; an active e-purse does not.
    QTest::newRow("status expired") << 2 << 12 << 5 << true;
    QTest::newRow("preallocated") << 1 << 16 << 0 << false;
    QTest::newRow("active pass past its end") << 1 << 15 << 0 << true;
    QTest::newRow("active journeys used up") << 2 << 15 << 0 << true;
    QTest::newRow("active journeys left") << 2 << 15 << 4 << false;
    QTest::newRow("active e-purse") << 0 << 15 << 0 << false;
}

void TestUltralightV2Card::expired()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(int, remaining);
    QFETCH(bool, expired);
    Product p = period(status, 1, utc(2024, 3, 1, 10, 0));
    p.productType = type;
    p.remainingValue = remaining;
    QCOMPARE(p.expired(utc(2024, 3, 5, 12, 0), false), expired);
}

void TestUltralightV2Card::eligibleForActivation_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("secondsFromStart");
    QTest::addColumn<bool>("eligible");
    // Preallocated (16) becomes eligible at its start but not one second before; pending and
    // active are eligible after the start; expired (12) and blocked (19) are not.
    QTest::newRow("preallocated, before its start") << 16 << -1 << false;
    QTest::newRow("preallocated, at its start") << 16 << 0 << true;
    QTest::newRow("pending, after its start") << 33 << 60 << true;
    QTest::newRow("active, after its start") << 15 << 60 << true;
    QTest::newRow("expired") << 12 << 60 << false;
    QTest::newRow("blocked") << 19 << 60 << false;
}

void TestUltralightV2Card::eligibleForActivation()
{
    QFETCH(int, status);
    QFETCH(int, secondsFromStart);
    QFETCH(bool, eligible);
    const QDateTime start = utc(2024, 3, 1, 10, 0);
    const Product p = period(status, 30, start);
    QCOMPARE(p.eligibleForActivation(start.addSecs(secondsFromStart)), eligible);
}

void TestUltralightV2Card::texts()
{
    // Codes without a name fall back to "Unknown", or "UNKNOWN" for product status, and the texts
    // are compared exactly as spelled.
    QCOMPARE(Product::typeToString(0), QStringLiteral("EPurse"));
    QCOMPARE(Product::typeToString(1), QStringLiteral("PeriodPass"));
    QCOMPARE(Product::typeToString(2), QStringLiteral("StoredJourneys"));
    QCOMPARE(Product::typeToString(3), QStringLiteral("Unknown"));
    QCOMPARE(Product::statusToString(0), QStringLiteral("UNALLOCATED"));
    QCOMPARE(Product::statusToString(33), QStringLiteral("PENDING"));
    QCOMPARE(Product::statusToString(1), QStringLiteral("UNKNOWN"));
    QCOMPARE(Card::State::statusToString(0), QStringLiteral("Active"));
    QCOMPARE(Card::State::statusToString(7), QStringLiteral("AutoRealoadDisabled"));
    QCOMPARE(Card::State::statusToString(13), QStringLiteral("BlockedDamaged"));
    QCOMPARE(Card::State::statusToString(10), QStringLiteral("Unknown"));
    QCOMPARE(Card::transTypeToString(0), QStringLiteral("Invalid"));
    QCOMPARE(Card::transTypeToString(22), QStringLiteral("ValidationStoredJourneys"));
    QCOMPARE(Card::transTypeToString(4), QStringLiteral("Unknown"));
    QCOMPARE(Card::deviceTypeToString(6), QStringLiteral("Validator"));
    QCOMPARE(Card::deviceTypeToString(9), QStringLiteral("LoadingTerminal"));
    QCOMPARE(Card::deviceTypeToString(4), QStringLiteral("Unknown"));
}

// Provides main with a core application only, since no case needs a GUI.
QTEST_GUILESS_MAIN(TestUltralightV2Card)
#include "tst_ultralightv2card.moc"
