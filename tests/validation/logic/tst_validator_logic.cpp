/*
 * Tests the static checks of ValidatorLogic and RfidValidator::standardiseTime by feeding them
 * fixed times, cards and a route, then comparing both their return values and their log lines.
 * initTestCase installs a message handler that appends every log text to g_lines. It also points
 * CardTime's clock at fixedClock, so any check that reads "now" sees fixedNow. init empties
 * g_lines and resets fixedNow before each test function, so each test compares only its own lines.
 * The route is built from a two-zone fixture with fare products and placed at progress (7, 101),
 * which gives the position and passback checks a current place.
 */
#include "data/obu/Route.h"
#include "media/cards/CardTime.h"
#include "media/cards/RfidCard.h"
#include "media/cards/RfidCardFactory.h"
#include "validation/RfidValidator.h"
#include "validation/ValidatorLogic.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// Returns an empty object when the file cannot be opened or its content is not a JSON object, so a
// missing fixture shows up later as failing checks, not here.
QJsonObject loadJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject cardDocument(const QString& name)
{
    // VEK_TEST_SOURCE_DIR is joined to the literal at compile time, so fixtures are read relative
    // to the test sources, not the working directory.
    return loadJson(QStringLiteral(VEK_TEST_SOURCE_DIR "/../../media/cards/factory/fixtures/")
                    + name);
}

// The document with data.<record>.<key> replaced.
QJsonObject withValue(QJsonObject document, const QString& record, const QString& key,
                      const QJsonValue& value)
{
    // toObject returns copies, so each level is edited and then inserted back into its parent. If
    // the record is missing, it is created holding only the given key.
    QJsonObject data = document.value("data").toObject();
    QJsonObject part = data.value(record).toObject();
    part.insert(key, value);
    data.insert(record, part);
    document.insert("data", data);
    return document;
}

std::unique_ptr<RfidCard> makeCard(const QJsonObject& document)
{
    // The unique_ptr takes ownership of whatever pointer the factory returns; callers check it
    // before use.
    return std::unique_ptr<RfidCard>(RfidCardFactory().create(document.toVariantMap()));
}

QDateTime utc(const QString& text)
{
    // The text has no offset and parses as local time. setTimeSpec then keeps the same fields as
    // UTC, so "12:00:00" stays 12:00 UTC instead of being shifted.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time;
}

// Log lines of the checks, captured while a test runs.
QStringList g_lines;
// The handler that was active before capture, kept so capture can forward to it and
// cleanupTestCase can restore it.
QtMessageHandler g_previous = nullptr;
// Every message is recorded, but debug messages are not passed on, so they stay out of the test
// output while still being compared.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_lines << text;
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, text);
}

// Whatever this holds is "now" for any code that reads CardTime's clock. init and some tests set
// it before calling the checks.
QDateTime fixedNow;
QDateTime fixedClock()
{
    return fixedNow;
}

} // namespace

class TestValidatorLogic : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void standardiseTime_data();
    void standardiseTime();
    void lastTapInterval_data();
    void lastTapInterval();
    void passback_data();
    void passback();
    void transactionCounter_data();
    void transactionCounter();
    void issuer();
    void cardExpiry_data();
    void cardExpiry();
    void passengerTypeExpiry_data();
    void passengerTypeExpiry();
    void age_data();
    void age();
    void passengerTypeOnRoute_data();
    void passengerTypeOnRoute();
    void activationEligibility_data();
    void activationEligibility();
    void cardState_data();
    void cardState();
    void positionOnRoute();

private:
    tulvan::Route m_route;
};

// acceptRouteProgress must succeed, or the position and passback checks would run without a
// current place on the route.
void TestValidatorLogic::initTestCase()
{
    g_previous = qInstallMessageHandler(capture);
    const QJsonObject fixture = loadJson(QStringLiteral(VEK_TEST_SOURCE_DIR "/../fixtures/route_two_zones.json"));
    m_route = tulvan::Route(fixture.value("route").toObject());
    m_route.setFareProducts(tulvan::FareProducts(fixture.value("fares").toObject()));
    QVERIFY(m_route.acceptRouteProgress(tulvan::RouteProgress(7, 101)));
    CardTime::setClock(fixedClock);
}

void TestValidatorLogic::init()
{
    g_lines.clear();
    fixedNow = utc("2024-06-15T12:00:00");
}

// Clears the clock hook and restores the earlier handler, so nothing after the tests calls into
// this file's functions.
void TestValidatorLogic::cleanupTestCase()
{
    CardTime::setClock(nullptr);
    qInstallMessageHandler(g_previous);
}

void TestValidatorLogic::standardiseTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QDateTime>("expected");
    // An odd whole second is moved down to the even one below, and the milliseconds are kept:
    // 12:00:01.500 gives 12:00:00.500.
    QTest::newRow("odd second") << utc("2024-06-15T12:00:01.500") << utc("2024-06-15T12:00:00.500");
    QTest::newRow("even second") << utc("2024-06-15T12:00:02.250") << utc("2024-06-15T12:00:02.250");
    // Before 1970 the seconds are negative; -3 is odd, -4 even.
    QTest::newRow("before 1970, odd") << QDateTime::fromMSecsSinceEpoch(-3000, Qt::UTC)
                                      << QDateTime::fromMSecsSinceEpoch(-4000, Qt::UTC);
    QTest::newRow("before 1970, even") << QDateTime::fromMSecsSinceEpoch(-4000, Qt::UTC)
                                       << QDateTime::fromMSecsSinceEpoch(-4000, Qt::UTC);
}

void TestValidatorLogic::standardiseTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QDateTime, expected);
    QCOMPARE(RfidValidator::standardiseTime(time), expected);
}

void TestValidatorLogic::lastTapInterval_data()
{
    QTest::addColumn<QDateTime>("lastTap");
    QTest::addColumn<qint64>("secondsBeforeNow");
    QTest::addColumn<QString>("text");
    // Worked rows: 61 s gives "1 min(s) 1 sec(s)"; 86399 s gives hours and minutes only; 90061 s
    // gives days and hours with a trailing blank; 30 days count as one month; 3 months 5 days and
    // 7 s drop the seconds. The future row expects "0 sec" without "(s)".
    const QDateTime now = utc("2024-06-15T12:00:00");
    QTest::newRow("never") << CardTime::never() << qint64(0) << "never";
    QTest::newRow("same second") << now << qint64(0) << "0 sec(s)";
    QTest::newRow("in the future") << now.addSecs(1) << qint64(0) << "0 sec";
    QTest::newRow("seconds") << QDateTime() << qint64(59) << "59 sec(s)";
    QTest::newRow("minutes") << QDateTime() << qint64(61) << "1 min(s) 1 sec(s)";
    QTest::newRow("a day less a second") << QDateTime() << qint64(86399) << "23 hour(s) 59 min(s)";
    QTest::newRow("a day, an hour, 61 s") << QDateTime() << qint64(86400 + 3600 + 61)
                                          << "1 day(s) 1 hour(s) ";
    QTest::newRow("thirty days") << QDateTime() << qint64(2592000) << "1 month(s) 0 day(s)";
    QTest::newRow("months and days") << QDateTime() << qint64(3 * 2592000 + 5 * 86400 + 7)
                                     << "3 month(s) 5 day(s)";
}

void TestValidatorLogic::lastTapInterval()
{
    QFETCH(QDateTime, lastTap);
    QFETCH(qint64, secondsBeforeNow);
    QFETCH(QString, text);
    const QDateTime now = utc("2024-06-15T12:00:00");
    // A row with an invalid time means "use secondsBeforeNow"; any valid time, including
    // CardTime::never(), is used as given.
    const QDateTime tap = lastTap.isValid() ? lastTap : now.addSecs(-secondsBeforeNow);
    QCOMPARE(ValidatorLogic::lastTapInterval(tap, now), text);
}

void TestValidatorLogic::passback_data()
{
    QTest::addColumn<QDateTime>("lastTap");
    QTest::addColumn<int>("lastAxis");
    QTest::addColumn<bool>("passback");
    const QDateTime now = utc("2024-06-15T12:00:00");
    // With a 60 s limit, only a tap on the same axis less than 60 s ago counts as passback: 59 s
    // does, while exactly 60 s, 61 s, another axis or no earlier tap do not.
    QTest::newRow("never tapped") << CardTime::never() << 7 << false;
    QTest::newRow("other axis") << now.addSecs(-10) << 8 << false;
    QTest::newRow("within the limit") << now.addSecs(-59) << 7 << true;
    QTest::newRow("exactly the limit") << now.addSecs(-60) << 7 << false;
    QTest::newRow("beyond the limit") << now.addSecs(-61) << 7 << false;
}

void TestValidatorLogic::passback()
{
    QFETCH(QDateTime, lastTap);
    QFETCH(int, lastAxis);
    QFETCH(bool, passback);
    QCOMPARE(ValidatorLogic::checkPassback(lastTap, lastAxis, &m_route, utc("2024-06-15T12:00:00"),
                                           60),
             passback);
}

void TestValidatorLogic::transactionCounter_data()
{
    QTest::addColumn<int>("counter");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("line");
    // Counters from 1 to 65535 are valid; 0, 65536 and negative values are not. The log text,
    // including its padding, must match exactly.
    QTest::newRow("0") << 0 << false << "[Validator::Logic] Transaction # is INVALID     : 0";
    QTest::newRow("1") << 1 << true << "[Validator::Logic] Transaction # is valid        : 1";
    QTest::newRow("65535") << 65535 << true
                           << "[Validator::Logic] Transaction # is valid        : 65535";
    QTest::newRow("65536") << 65536 << false
                           << "[Validator::Logic] Transaction # is INVALID     : 65536";
    QTest::newRow("negative") << -1 << false << "[Validator::Logic] Transaction # is INVALID     : -1";
}

void TestValidatorLogic::transactionCounter()
{
    QFETCH(int, counter);
    QFETCH(bool, valid);
    QFETCH(QString, line);
    QCOMPARE(ValidatorLogic::checkCardTransactionCounter(counter), valid);
    // Each call must log exactly one line, because the whole captured list is compared.
    QCOMPARE(g_lines, QStringList{line});
}

void TestValidatorLogic::issuer()
{
    // Issuer 7 passes and 0 fails. The failing line expected here reads "Card user id is invalid".
    QVERIFY(ValidatorLogic::checkCardIssuer(7));
    QVERIFY(!ValidatorLogic::checkCardIssuer(0));
    QCOMPARE(g_lines, (QStringList{"[Validator::Logic] Card issuer is valid         : 7",
                                   "[Validator::Logic] Card user id is invalid      : 0"}));
}

void TestValidatorLogic::cardExpiry_data()
{
    QTest::addColumn<QDate>("expiry");
    QTest::addColumn<bool>("expired");
    // The card is expired only when its date is strictly before the reference day. A card that
    // expires today still passes, and an unset date never expires.
    QTest::newRow("not set") << CardTime::neverDate() << false;
    QTest::newRow("expires today") << QDate(2024, 6, 15) << false;
    QTest::newRow("expired yesterday") << QDate(2024, 6, 14) << true;
    QTest::newRow("later") << QDate(2025, 1, 1) << false;
}

void TestValidatorLogic::cardExpiry()
{
    QFETCH(QDate, expiry);
    QFETCH(bool, expired);
    QCOMPARE(ValidatorLogic::checkCardExpired(expiry, QDate(2024, 6, 15)), expired);
    // Only the yesterday row expires, so the expected line can hard-code 2024-06-14; the other
    // rows must log nothing.
    if (expired)
        QCOMPARE(g_lines, QStringList{"[Validator::Logic] Card expiration date 2024-06-14 has been exceeded."});
    else
        QVERIFY(g_lines.isEmpty());
}

void TestValidatorLogic::passengerTypeExpiry_data()
{
    QTest::addColumn<QDate>("expiry");
    QTest::addColumn<bool>("expired");
    QTest::newRow("not set") << CardTime::neverDate() << false;
    QTest::newRow("today") << QDate(2024, 6, 15) << false;
    QTest::newRow("yesterday") << QDate(2024, 6, 14) << true;
}

void TestValidatorLogic::passengerTypeExpiry()
{
    QFETCH(QDate, expiry);
    QFETCH(bool, expired);
    // checkPassengerTypeExpiry takes no reference date, so today comes from CardTime's clock,
    // fixed here at 2024-06-15.
    fixedNow = utc("2024-06-15T12:00:00");
    QCOMPARE(ValidatorLogic::checkPassengerTypeExpiry(expiry), expired);
}

void TestValidatorLogic::age_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDate>("birth");
    QTest::addColumn<int>("age");
    // Born 2000-06-15: the person is 23 the day before the birthday and 24 on it. Born on
    // 2004-02-29, they are still 20 on 2025-02-28, so that birthday is not treated as reached on
    // the 28th.
    QTest::newRow("day before birthday") << utc("2024-06-14T12:00:00") << QDate(2000, 6, 15) << 23;
    QTest::newRow("birthday") << utc("2024-06-15T12:00:00") << QDate(2000, 6, 15) << 24;
    QTest::newRow("month before") << utc("2024-05-20T12:00:00") << QDate(2000, 6, 15) << 23;
    QTest::newRow("leap day, next year") << utc("2025-02-28T12:00:00") << QDate(2004, 2, 29) << 20;
}

void TestValidatorLogic::age()
{
    QFETCH(QDateTime, now);
    QFETCH(QDate, birth);
    QFETCH(int, age);
    fixedNow = now;
    QCOMPARE(ValidatorLogic::calculateAge(birth), age);
}

void TestValidatorLogic::passengerTypeOnRoute_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("line");
    // Product 1 is offered twice; the first description of a type stays.
    QTest::newRow("first of two") << 1 << 1 << true
                                  << "[Validator::Logic]   --- Passenger Type is VALID for FP: Adult";
    QTest::newRow("second of two") << 1 << 2 << true
                                   << "[Validator::Logic]   --- Passenger Type is VALID for FP: Student";
    QTest::newRow("not for the product") << 1 << 3 << false
                                         << "[Validator::Logic]   --- Passenger Type is INVALID for FP: 3";
    QTest::newRow("no such product") << 99 << 1 << false
                                     << "[Validator::Logic]   --- Passenger Type is INVALID for FP: 1";
}

void TestValidatorLogic::passengerTypeOnRoute()
{
    QFETCH(int, product);
    QFETCH(int, type);
    QFETCH(bool, allowed);
    QFETCH(QString, line);
    QCOMPARE(ValidatorLogic::checkPassengerType(product, type, &m_route), allowed);
    QCOMPARE(g_lines, QStringList{line});
}

void TestValidatorLogic::activationEligibility_data()
{
    QTest::addColumn<QDateTime>("activation");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("eligible");
    const QDateTime now = utc("2024-06-15T12:00:00");
    // Codes follow the map in the test: a PENDING product with no activation time, or an ACTIVE or
    // PREALLOCATED one due now or earlier, is eligible. A PENDING product due one second later, or
    // an EXPIRED or BLOCKED one, is not.
    QTest::newRow("pending, not set") << CardTime::never() << 33 << true;
    QTest::newRow("pending, one second ahead") << now.addSecs(1) << 33 << false;
    QTest::newRow("active, due now") << now << 15 << true;
    QTest::newRow("preallocated, past") << now.addDays(-1) << 16 << true;
    QTest::newRow("expired") << CardTime::never() << 12 << false;
    QTest::newRow("blocked") << CardTime::never() << 19 << false;
}

void TestValidatorLogic::activationEligibility()
{
    QFETCH(QDateTime, activation);
    QFETCH(int, status);
    QFETCH(bool, eligible);
    // The statuses are passed by name, so the check looks up the codes through these keys rather
    // than fixed numbers.
    const QMap<QString, int> statuses{{"EXPIRED", 12}, {"ACTIVE", 15}, {"PREALLOCATED", 16},
                                      {"BLOCKED", 19}, {"PENDING", 33}};
    QCOMPARE(ValidatorLogic::checkProductEligibleForActivation(activation, status, statuses,
                                                               utc("2024-06-15T12:00:00")),
             eligible);
    // An eligible product logs nothing; a refused one logs exactly one line.
    QCOMPARE(g_lines, eligible ? QStringList()
                               : QStringList{"[Validator::Logic]   --- Product is not eligible for activation."});
}

void TestValidatorLogic::cardState_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<bool>("issued");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("versionOk");
    QTest::addColumn<QStringList>("lines");
    const QString tag = QStringLiteral("[Validator::Logic] ");
    // Each of the three fixtures yields four rows: as loaded, with status 1, with status 2 and
    // with version 2. The %s in each row name keeps the names unique.
    for (const char* name : {"desfire_v2.json", "desfire_v3.json", "ultralight_v1.json"}) {
        const QJsonObject card = cardDocument(QLatin1String(name));
        QTest::addRow("%s active", name)
            << card << true << false << true
            << QStringList{tag + "Card is issued. Status is   : 0",
                           tag + "Card status is valid         : 0 (Active)",
                           tag + "Card version is valid        : 1"};
        // Status 1 is reported as not issued and blocked; status 2 as issued but blocked. Version
        // 1 passes and version 2 does not.
        QTest::addRow("%s not issued", name)
            << withValue(card, "state", "status", 1) << false << true << true
            << QStringList{tag + "Card state is 'Not Issued'  : 1",
                           tag + "Card status is invalid      : 1",
                           tag + "Card version is valid        : 1"};
        QTest::addRow("%s stolen", name)
            << withValue(card, "state", "status", 2) << true << true << true
            << QStringList{tag + "Card is issued. Status is   : 2",
                           tag + "Card status is invalid      : 2",
                           tag + "Card version is valid        : 1"};
        QTest::addRow("%s version 2", name)
            << withValue(card, "info", "version", 2) << true << false << false
            << QStringList{tag + "Card is issued. Status is   : 0",
                           tag + "Card status is valid         : 0 (Active)",
                           tag + "Card version 2 not supported"};
    }
    // For these two templates each of the three checks logs "Unknown Card Template." and returns
    // false.
    const QStringList unknown{tag + "Unknown Card Template.", tag + "Unknown Card Template.",
                              tag + "Unknown Card Template."};
    QTest::newRow("DESFire v4") << cardDocument("desfire_v4_no_data.json") << false << false
                                << false << unknown;
    QTest::newRow("Ultralight C v2") << cardDocument("ultralight_v2.json") << false << false
                                     << false << unknown;
}

void TestValidatorLogic::cardState()
{
    QFETCH(QJsonObject, document);
    QFETCH(bool, issued);
    QFETCH(bool, blocked);
    QFETCH(bool, versionOk);
    QFETCH(QStringList, lines);
    const std::unique_ptr<RfidCard> card = makeCard(document);
    QVERIFY(card);
    // Building the card logs its own lines, so the list is cleared to compare only the checks'
    // output.
    g_lines.clear(); // the card's own reading lines
    QCOMPARE(ValidatorLogic::checkCardIsIssued(card.get()), issued);
    QCOMPARE(ValidatorLogic::checkCardBlocked(card.get()), blocked);
    QCOMPARE(ValidatorLogic::checkCardVersion(card.get()), versionOk);
    // Lines must come in call order: issued, blocked, then version.
    QCOMPARE(g_lines, lines);
}

void TestValidatorLogic::positionOnRoute()
{
    // Without a route, the check fails without logging anything.
    QVERIFY(!ValidatorLogic::checkProductValidInRouteOrAxis(1, nullptr));
    QVERIFY(g_lines.isEmpty()); // no line without a route

    QVERIFY(ValidatorLogic::checkProductValidInRouteOrAxis(1, &m_route));
    // The expected line names the axis, zone and stop of the route's current place, taken from the
    // fixture.
    QCOMPARE(g_lines, (QStringList{
        "[Validator::Logic] Checking Fare Product (1) in current position : axis=Harbour - Old Town, zone=Zone A, stop=Harbour",
        "[Validator::Logic] FareProduct is VALID in current position"}));
    g_lines.clear();
    QVERIFY(!ValidatorLogic::checkProductValidInRouteOrAxis(2, &m_route));
    // Only the final verdict line is compared for the product that is invalid at this position.
    QCOMPARE(g_lines.last(),
             QStringLiteral("[Validator::Logic] ERROR: FareProduct is INVALID in current position"));
}

QTEST_GUILESS_MAIN(TestValidatorLogic)
#include "tst_validator_logic.moc"
