/*
 * Qt Test cases for the card code that every format shares: the format identity constants, the
 * "never" instant, and the strict card stamp reader and writer. They also cover ISO stamps and
 * dates checked against Qt's own ISO handling, the local date of a replaceable clock, and the LED
 * result JSON. The clock test installs a global fixed-instant function through CardTime::setClock
 * and swaps the TZ variable. A scope object puts both back after each row.
 */
#include "media/cards/CardFormats.h"
#include "media/cards/CardTime.h"
#include "media/cards/LedResult.h"

#include <QJsonObject>
#include <QtTest>

#include <ctime>

class TestCardCommon : public QObject
{
    Q_OBJECT
private slots:
    void formatConstants_data();
    void formatConstants();
    void never();
    void cardStamps_data();
    void cardStamps();
    void isoStamps_data();
    void isoStamps();
    void isoWriting_data();
    void isoWriting();
    void isoDates_data();
    void isoDates();
    void localDateOfTheClock_data();
    void localDateOfTheClock();
    void ledPattern_data();
    void ledPattern();
};

void TestCardCommon::formatConstants_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("v2") << VornDes_v2::FormatIdentity::MyTemplate << "VornDESv2";
    QTest::newRow("v3") << VornDes_v3::FormatIdentity::MyTemplate << "VornDESv3";
    QTest::newRow("v4") << VornDESv4::FormatIdentity::MyTemplate << "VornDESv4";
    QTest::newRow("luc") << VornLUC::FormatIdentity::MyTemplate << "VornLUC";
    QTest::newRow("luc v2") << VornLUCv2::FormatIdentity::MyTemplate << "VornLUCv2";
    QTest::newRow("emv") << VornEMV::FormatIdentity::MyTemplate << "EMV";
}

void TestCardCommon::formatConstants()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
    // The version lists do not depend on the row, so every row checks them again.
    QCOMPARE(VornDes_v2::FormatIdentity::SupportedVersions, QList<int>{1});
    QCOMPARE(VornDes_v3::FormatIdentity::SupportedVersions, QList<int>{1});
    QCOMPARE(VornLUC::FormatIdentity::SupportedVersions, QList<int>{1});
}

void TestCardCommon::never()
{
    const QDateTime never = CardTime::never();
    QCOMPARE(never.timeSpec(), Qt::UTC);
    // 631152000000 ms since the epoch is 1990-01-01T00:00:00 UTC, the same instant the two
    // formatters print below.
    QCOMPARE(never.toMSecsSinceEpoch(), Q_INT64_C(631152000000));
    QCOMPARE(CardTime::neverDate(), QDate(1990, 1, 1));
    QCOMPARE(CardTime::formatStamp(never), QStringLiteral("1990-01-01T00:00:00Z"));
    QCOMPARE(CardTime::formatIsoStamp(never), QStringLiteral("1990-01-01T00:00:00Z"));
    QVERIFY(CardTime::isNever(CardTime::parseStamp(QStringLiteral("1990-01-01T00:00:00Z"))));
    QVERIFY(CardTime::isNever(CardTime::parseIsoStamp(QStringLiteral("1990-01-01T00:00:00Z"))));
    // The same instant in UTC+2 still counts as never, so isNever compares instants rather than
    // the time spec.
    QVERIFY(CardTime::isNever(never.toOffsetFromUtc(7200)));
    // An invalid date-time is not treated as never, so "unset" and "never" stay distinct.
    QVERIFY(!CardTime::isNever(QDateTime()));
    QVERIFY(!CardTime::isNever(never.addSecs(1)));
    QVERIFY(CardTime::isNever(QDate(1990, 1, 1)));
    QVERIFY(!CardTime::isNever(QDate()));
}

void TestCardCommon::cardStamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime t(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("pattern") << "2024-03-01T10:20:30Z" << t;
    // Only the exact form yyyy-MM-ddTHH:mm:ssZ is accepted. The rows below each break one part:
    // separator, zone, field width, case of Z, calendar validity, range or sign.
    QTest::newRow("blank and no Z") << "2024-03-01 10:20:30" << QDateTime();
    QTest::newRow("offset") << "2024-03-01T10:20:30+00:00" << QDateTime();
    QTest::newRow("short fields") << "2024-3-1T10:20:30Z" << QDateTime();
    QTest::newRow("lower-case z") << "2024-03-01T10:20:30z" << QDateTime();
    QTest::newRow("impossible day") << "2024-02-30T10:20:30Z" << QDateTime();
    QTest::newRow("minute 60") << "2024-03-01T10:60:30Z" << QDateTime();
    QTest::newRow("sign") << "2024-03-01T+1:20:30Z" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestCardCommon::cardStamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime read = CardTime::parseStamp(text);
    QCOMPARE(read, expected);
    // Valid reads must be UTC and format back to the same text, so the format round-trips exactly.
    if (expected.isValid()) {
        QCOMPARE(read.timeSpec(), Qt::UTC);
        QCOMPARE(CardTime::formatStamp(read), text);
    } else {
        // An invalid date-time formats as the empty string, which is how unreadable stamps are
        // written back.
        QCOMPARE(CardTime::formatStamp(read), QString());
    }
}

void TestCardCommon::isoStamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("utc") << "2024-01-10T10:00:00Z"
                         << QDateTime(QDate(2024, 1, 10), QTime(10, 0), Qt::UTC);
    QTest::newRow("local") << "2024-01-10T10:00:00"
                           << QDateTime(QDate(2024, 1, 10), QTime(10, 0), Qt::LocalTime);
    QTest::newRow("offset") << "2024-01-10T10:00:00+02:00"
                            << QDateTime(QDate(2024, 1, 10), QTime(10, 0), Qt::OffsetFromUTC, 7200);
    QTest::newRow("fraction") << "2024-01-10T10:00:00.500Z"
                              << QDateTime(QDate(2024, 1, 10), QTime(10, 0, 0, 500), Qt::UTC);
    QTest::newRow("garbage") << "yesterday" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestCardCommon::isoStamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime read = CardTime::parseIsoStamp(text);
    QCOMPARE(read, expected);
    // The hand-read forms must agree with Qt's own ISO reader.
    QCOMPARE(read, QDateTime::fromString(text, Qt::ISODate));
    // QDateTime equality compares instants, so an offset stamp would equal its UTC form; this
    // check also pins the time spec.
    if (expected.isValid())
        QCOMPARE(read.timeSpec(), expected.timeSpec());
}

void TestCardCommon::isoWriting_data()
{
    QTest::addColumn<QDateTime>("stamp");
    QTest::addColumn<QString>("expected");
    QTest::newRow("utc") << QDateTime(QDate(2024, 1, 10), QTime(10, 0), Qt::UTC) << "2024-01-10T10:00:00Z";
    QTest::newRow("local") << QDateTime(QDate(2024, 1, 10), QTime(10, 0), Qt::LocalTime) << "2024-01-10T10:00:00";
    // An offset of -5400 seconds is 1.5 hours west of UTC, written -01:30.
    QTest::newRow("offset") << QDateTime(QDate(2024, 1, 10), QTime(10, 0), Qt::OffsetFromUTC, -5400)
                            << "2024-01-10T10:00:00-01:30";
    QTest::newRow("invalid") << QDateTime() << "";
}

void TestCardCommon::isoWriting()
{
    QFETCH(QDateTime, stamp);
    QFETCH(QString, expected);
    QCOMPARE(CardTime::formatIsoStamp(stamp), expected);
    // The writer must match Qt's ISODate output for every spec, including empty text for an
    // invalid value.
    QCOMPARE(CardTime::formatIsoStamp(stamp), stamp.toString(Qt::ISODate));
}

void TestCardCommon::isoDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("date") << "2024-02-29" << QDate(2024, 2, 29);
    QTest::newRow("impossible") << "2023-02-29" << QDate();
    QTest::newRow("short") << "2024-2-29" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void TestCardCommon::isoDates()
{
    QFETCH(QString, text);
    QFETCH(QDate, expected);
    QCOMPARE(CardTime::parseIsoDate(text), expected);
    // Both date readers must give the same answer, including invalid dates for impossible or short
    // input.
    QCOMPARE(CardTime::parseDate(text), expected);
    // Only valid dates format back to the input text, and invalid dates give empty text.
    QCOMPARE(CardTime::formatIsoDate(expected), expected.isValid() ? text : QString());
}

namespace {

// The clock hook takes a capture-free function, so the instant it returns is kept here and set
// before setClock.
QDateTime g_fixedNow;

QDateTime fixedNow()
{
    return g_fixedNow;
}

// Sets TZ for one test function and puts the process's zone back after it.
class ZoneScope
{
public:
    // The previous TZ and whether it existed at all are saved, so an unset TZ is unset again
    // rather than left empty.
    explicit ZoneScope(const QByteArray& zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_was(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
    }
    ~ZoneScope()
    {
        if (m_wasSet)
            qputenv("TZ", m_was);
        else
            qunsetenv("TZ");
        // tzset makes the C library read the restored TZ again, so later tests see the old zone.
        tzset();
        // The fixed clock is removed here too, so no later test reads the instant of the last row.
        CardTime::setClock(nullptr);
    }

private:
    bool m_wasSet;
    QByteArray m_was;
};

} // namespace

// The day daily counters belong to: the device's local date of the clock,
// daylight saving included, in whatever zone the device is set to at the
// time of asking (zones are POSIX rules, so no zone files are needed).
void TestCardCommon::localDateOfTheClock_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("expected");
    // POSIX rules: New York is UTC-5 in winter and UTC-4 from the second Sunday of March to the
    // first Sunday of November.
    const QByteArray newYork = "EST5EDT,M3.2.0,M11.1.0";
    const QByteArray athens = "EET-2EEST,M3.5.0/3,M10.5.0/4";
    // 04:30 UTC minus 4 hours of summer time is 00:30 on 1 July, so the local date is the same
    // calendar day.
    QTest::newRow("summer time crosses midnight")
            << QDateTime(QDate(2024, 7, 1), QTime(4, 30), Qt::UTC) << newYork << QDate(2024, 7, 1);
    // 04:30 UTC minus 5 hours is 23:30, still 14 January.
    QTest::newRow("winter time does not")
            << QDateTime(QDate(2024, 1, 15), QTime(4, 30), Qt::UTC) << newYork << QDate(2024, 1, 14);
    // Athens is UTC+2 until its switch on the last Sunday of March (31 March 2024), so 22:30 UTC
    // is 00:30 on 31 March.
    QTest::newRow("east of UTC, next day")
            << QDateTime(QDate(2024, 3, 30), QTime(22, 30), Qt::UTC) << athens << QDate(2024, 3, 31);
    QTest::newRow("UTC") << QDateTime(QDate(2024, 3, 30), QTime(23, 59, 59), Qt::UTC) << QByteArray("UTC0")
                         << QDate(2024, 3, 30);
    // 21:59:59.999 UTC plus 2 hours is 23:59:59.999, so milliseconds must not round the time up
    // into the next day.
    QTest::newRow("milliseconds before midnight")
            << QDateTime(QDate(2024, 12, 31), QTime(21, 59, 59, 999), Qt::UTC) << athens
            << QDate(2024, 12, 31);
    // 23:59:59 UTC plus 2 hours is 01:59:59 on 1 January 2038, beyond the 32-bit time_t range.
    QTest::newRow("last second of 2037")
            << QDateTime(QDate(2037, 12, 31), QTime(23, 59, 59), Qt::UTC) << athens << QDate(2038, 1, 1);
    // Before 1970 and after 2037 the date is Qt's own answer.
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 7, 1), QTime(4, 30), Qt::UTC) << newYork << QDate();
    QTest::newRow("after 2037") << QDateTime(QDate(2040, 7, 1), QTime(4, 30), Qt::UTC) << newYork << QDate();
    // 06:30 at UTC+2 is 04:30 UTC and 00:30 summer time in New York, so the zone of the input does
    // not matter, only its instant.
    QTest::newRow("given in another zone")
            << QDateTime(QDate(2024, 7, 1), QTime(6, 30), Qt::OffsetFromUTC, 2 * 3600) << newYork
            << QDate(2024, 7, 1);
}

void TestCardCommon::localDateOfTheClock()
{
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, zone);
    QFETCH(QDate, expected);
    // The zone the device had before: the answer must follow the change.
    ZoneScope scope("UTC0");
    g_fixedNow = now;
    CardTime::setClock(fixedNow);
    // Under UTC0 the local date is the UTC date of the fixed instant.
    QCOMPARE(CardTime::today(), now.toUTC().date());
    // TZ is changed without calling tzset here, so the test requires today() to notice a zone
    // change made after it was first called.
    qputenv("TZ", zone);
    const QDate answer = CardTime::today();
    // Qt's conversion to local time is the reference answer for every row, including those outside
    // 1970 to 2037.
    const QDate qtAnswer = now.toLocalTime().date();
    if (expected.isValid())
        QCOMPARE(answer, expected);
    // This check always runs, so rows without an expected date still test agreement with Qt.
    QCOMPARE(answer, qtAnswer);
}

void TestCardCommon::ledPattern_data()
{
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("blue");
    QTest::addColumn<bool>("yellow");
    QTest::newRow("valid") << false << true << true << true;
    QTest::newRow("invalid") << true << false << true << true;
    QTest::newRow("all off") << false << false << false << false;
    QTest::newRow("only yellow") << false << false << false << true;
}

void TestCardCommon::ledPattern()
{
    QFETCH(bool, red);
    QFETCH(bool, green);
    QFETCH(bool, blue);
    QFETCH(bool, yellow);
    const QJsonObject expected{{"red", red}, {"green", green}, {"blue", blue}, {"yellow", yellow}};
    // The JSON must hold exactly the four colour keys with the given booleans, and the size check
    // rules out any extra key.
    QCOMPARE(LedResult(red, green, blue, yellow).toJson(), expected);
    QCOMPARE(LedResult(red, green, blue, yellow).toJson().size(), 4);
}

QTEST_GUILESS_MAIN(TestCardCommon)
#include "tst_cardcommon.moc"
