/*
 * Pins how pipe-separated ticket text and stored JSON records become tickets. QrTicketFactory
 * picks DynamicQr for 12 fields and Ostrana_v1 for 16 or 19, after dropping one trailing empty
 * field. Each class is then checked on field parsing, malformed and out-of-range values, toString,
 * toJson, the DynamicQr uid and its remaining time. Several outputs use local time, so
 * initTestCase refuses any zone other than UTC or a fixed two hours east, and east() picks the
 * matching expectations.
 */
#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"
#include "media/qr/QrTicket.h"
#include "media/qr/QrTicketFactory.h"

#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// 1700000000 is 2023-11-14 22:13:20 UTC, 2023-11-15 00:13:20 two hours east.
const QString kFull = QStringLiteral(
    "101|202|7|ABC|11|12|1700000000|555|2147483647|12|true|PASSENGER|500|42|3|1700000000|"
    "1700003600|86400|9");
// Sixteen fields: no validity start, life span or carrier, and a closed PARCEL ticket.
const QString kShort = QStringLiteral(
    "101|202|7|ABC|11|12|1700000000|555|2147483647|12|false|PARCEL|500|42|3|1700000000");
// Twelve fields for DynamicQr; the last, 70000, is the tick count and does not fit in 16 bits.
const QString kDynamic =
    QStringLiteral("DYNAMIC|4711|12|1700000000|99|17|2|1700003600|3600|5|30|70000");

// Texts of n fields, field i holding i.
QString fieldsText(int count)
{
    QStringList fields;
    for (int i = 0; i < count; ++i)
        fields << QString::number(i);
    return fields.join(QLatin1Char('|'));
}

// Replaces one field; index must be below the field count of text.
QString withField(const QString& text, int index, const QString& value)
{
    QStringList fields = text.split(QLatin1Char('|'));
    fields[index] = value;
    return fields.join(QLatin1Char('|'));
}

// The zone the test runs in: UTC or two hours east (no daylight saving).
bool east()
{
    // Looks at the offset only; initTestCase has already ruled out every zone but these two.
    return QDateTime::currentDateTime().offsetFromUtc() == 7200;
}

// Gives an empty object when the text is not a JSON object.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Target for metaType: a queued call to take stores the ticket so the test can see that it
// arrived.
class Receiver : public QObject
{
    Q_OBJECT
public:
    qrticket_ptr received;
public slots:
    void take(qrticket_ptr ticket) { received = ticket; }
};

} // namespace

class TestQrTickets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void factory_data();
    void factory();
    void bareTicket();
    void metaType();

    void ostranaText_data();
    void ostranaText();
    void ostranaFullAccessors();
    void ostranaToString();
    void ostranaJson();
    void ostranaRecord_data();
    void ostranaRecord();

    void dynamicText_data();
    void dynamicText();
    void dynamicToStringAndJson();
    void dynamicUid_data();
    void dynamicUid();
    void remainingSec_data();
    void remainingSec();
};

void TestQrTickets::initTestCase()
{
    // Expectations are written for exactly these two offsets, so any other zone fails once here
    // rather than in scattered comparisons.
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    QVERIFY2(offset == 0 || offset == 7200, "run under TZ=UTC or TZ=Etc/GMT-2");
}

void TestQrTickets::factory_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("type"); // empty: no ticket
    // Counts 11 to 20 show that only 12, 16 and 19 fields make a ticket.
    for (int count = 11; count <= 20; ++count) {
        const QString type = count == 12                   ? QStringLiteral("DynamicQr")
                             : count == 16 || count == 19 ? QStringLiteral("Ostrana_v1")
                                                          : QString();
        QTest::addRow("%d fields", count) << fieldsText(count) << type;
    }
    QTest::newRow("empty text") << QString() << QString();
    // One trailing bar is dropped, so this is still 12 fields; two bars leave an empty 13th field
    // and no ticket.
    QTest::newRow("12 fields and one trailing bar") << fieldsText(12) + "|" << "DynamicQr";
    QTest::newRow("12 fields and two trailing bars") << fieldsText(12) + "||" << QString();
    QTest::newRow("19 fields and one trailing bar") << kFull + "|" << "Ostrana_v1";
    // Eleven bars are twelve empty fields; the trailing empty one is dropped, leaving 11, just as
    // in the row with the last field empty.
    QTest::newRow("eleven bars") << QString(11, QLatin1Char('|')) << QString();
    QTest::newRow("12 fields, last empty") << fieldsText(11) + "|" << QString();
    // Empty fields inside still count, so twelve fields make a DynamicQr whatever they hold.
    QTest::newRow("empty middle fields") << "a" + QString(11, QLatin1Char('|')) + "b" << "DynamicQr";
}

void TestQrTickets::factory()
{
    QFETCH(QString, text);
    QFETCH(QString, type);
    // create gives a new ticket that the test owns, or null.
    const std::unique_ptr<QrTicket> ticket(QrTicketFactory().create(text));
    if (type.isEmpty()) {
        QVERIFY(!ticket);
        return;
    }
    QVERIFY(ticket);
    QCOMPARE(ticket->getQrType(), type);
    if (type == QLatin1String("DynamicQr"))
        QVERIFY(dynamic_cast<DynamicQr*>(ticket.get()));
    else
        QVERIFY(dynamic_cast<Ostrana_v1*>(ticket.get()));
}

void TestQrTickets::bareTicket()
{
    // A base ticket with only a type name is empty, with id 0 and an empty string.
    const QrTicket ticket("Bare");
    QVERIFY(ticket.isEmpty());
    QCOMPARE(ticket.id(), 0);
    QCOMPARE(ticket.toString(), QString());
    QCOMPARE(ticket.getQrType(), QStringLiteral("Bare"));
    QCOMPARE(Ostrana_v1(kFull).getQrType(), QStringLiteral("Ostrana_v1"));
    QCOMPARE(DynamicQr(kDynamic).getQrType(), QStringLiteral("DynamicQr"));
}

void TestQrTickets::metaType()
{
    // qrticket_ptr is registered under that name and is the shared_ptr to QrTicket.
    QCOMPARE(QMetaType::type("qrticket_ptr"), qMetaTypeId<std::shared_ptr<QrTicket>>());

    // A ticket crosses a queued connection under the registered name.
    Receiver receiver;
    const qrticket_ptr ticket = std::make_shared<Ostrana_v1>(kFull);
    // A queued invokeMethod only succeeds when the argument type is registered by name.
    QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection,
                                      Q_ARG(qrticket_ptr, ticket)));
    // QTRY_COMPARE runs the event loop until the queued call lands; the same pointer arrives.
    QTRY_COMPARE(receiver.received, ticket);
}

void TestQrTickets::ostranaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("axisId");
    QTest::addColumn<bool>("openTicket");
    QTest::addColumn<bool>("validityNull");
    QTest::addColumn<qint64>("validityStart"); // seconds, when not null
    QTest::addColumn<int>("lifeSpan");
    QTest::addColumn<int>("carrierId");

    // Field 10 gives the open flag, field 16 the validity start, 17 the life span and 18 the
    // carrier.
    QTest::newRow("19 fields") << kFull << false << false << 101 << true << false
                               << qint64(1700003600) << 86400 << 9;
    QTest::newRow("19 fields, trailing bar") << kFull + "|" << false << false << 101 << true
                                             << false << qint64(1700003600) << 86400 << 9;
    // Sixteen fields: no validity start, and life span and carrier read -1.
    QTest::newRow("16 fields") << kShort << false << false << 101 << false << true << qint64(0)
                               << -1 << -1;
    // A validity start of -1 empties the whole ticket and zeroes life span and carrier, though
    // axis and open flag are still read.
    QTest::newRow("validity start -1") << withField(kFull, 16, "-1") << false << true << 101
                                       << true << true << qint64(0) << 0 << 0;
    // An empty validity start is not null but epoch zero.
    QTest::newRow("validity start empty") << withField(kFull, 16, "") << false << false << 101
                                          << true << false << qint64(0) << 86400 << 9;
    // A value too large for the signed parse gives 0, while -2 parses and wraps to 4294967294; -1
    // alone means none.
    QTest::newRow("validity start above 32 bits") << withField(kFull, 16, "4294967295") << false
                                                  << false << 101 << true << false << qint64(0)
                                                  << 86400 << 9;
    QTest::newRow("validity start negative") << withField(kFull, 16, "-2") << false << false
                                             << 101 << true << false << qint64(4294967294)
                                             << 86400 << 9;
    // Only the lower-case word true opens a ticket: True and 1 give false.
    QTest::newRow("open True") << withField(kFull, 10, "True") << false << false << 101 << false
                               << false << qint64(1700003600) << 86400 << 9;
    QTest::newRow("open 1") << withField(kFull, 10, "1") << false << false << 101 << false
                            << false << qint64(1700003600) << 86400 << 9;
    // A non-numeric or out-of-range axis reads 0 without a warning.
    QTest::newRow("non-numeric axis") << withField(kFull, 0, "x1") << false << false << 0 << true
                                      << false << qint64(1700003600) << 86400 << 9;
    QTest::newRow("axis out of range") << withField(kFull, 0, "2147483648") << false << false << 0
                                       << true << false << qint64(1700003600) << 86400 << 9;
    // Any count but 16 or 19 warns and gives an empty ticket; empty text is empty without a
    // warning.
    QTest::newRow("17 fields") << fieldsText(17) << true << true << 0 << false << true
                               << qint64(0) << 0 << 0;
    QTest::newRow("12 fields") << kDynamic << true << true << 0 << false << true << qint64(0) << 0
                               << 0;
    QTest::newRow("empty text") << QString() << false << true << 0 << false << true << qint64(0)
                                << 0 << 0;
}

void TestQrTickets::ostranaText()
{
    QFETCH(QString, text);
    QFETCH(bool, warning);
    QFETCH(bool, empty);
    QFETCH(int, axisId);
    QFETCH(bool, openTicket);
    QFETCH(bool, validityNull);
    QFETCH(qint64, validityStart);
    QFETCH(int, lifeSpan);
    QFETCH(int, carrierId);

    if (warning)
        QTest::ignoreMessage(QtWarningMsg, "[qr/Ostrana_v1] Ticket does not have 19 or 16 fields");
    const Ostrana_v1 ticket(text);
    QCOMPARE(ticket.isEmpty(), empty);
    QCOMPARE(ticket.axisId(), axisId);
    QCOMPARE(ticket.openTicket(), openTicket);
    QCOMPARE(ticket.validityStartDateIsNull(), validityNull);
    if (validityNull) {
        QVERIFY(ticket.validityStartDate().isNull());
    } else {
        QCOMPARE(ticket.validityStartDate().toSecsSinceEpoch(), validityStart);
        // The validity start comes back in local time, while issueDateTime is UTC.
        QCOMPARE(ticket.validityStartDate().timeSpec(), Qt::LocalTime);
    }
    QCOMPARE(ticket.lifeSpan(), lifeSpan);
    QCOMPARE(ticket.carrierId(), carrierId);
    if (empty)
        QCOMPARE(ticket.toString(), QStringLiteral("Empty ticket."));
}

void TestQrTickets::ostranaFullAccessors()
{
    const Ostrana_v1 ticket(kFull);
    // id is the issued ticket id, field 7.
    QCOMPARE(ticket.id(), 555);
    QCOMPARE(ticket.issuedTicketId(), 555);
    QCOMPARE(ticket.userId(), 202);
    QCOMPARE(ticket.deviceUuid(), QStringLiteral("7"));
    QCOMPARE(ticket.fromStopGroupId(), 11);
    QCOMPARE(ticket.toStopGroupId(), 12);
    QCOMPARE(ticket.issueTimestamp(), 1700000000);
    QCOMPARE(ticket.issueDateTime(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));
    QCOMPARE(ticket.issueDateTime().timeSpec(), Qt::UTC);
    // The expiry field is a timestamp taken as a local date, so in the eastern zone it falls one
    // day later.
    QCOMPARE(ticket.expiryDate(), east() ? QDate(2023, 11, 15) : QDate(2023, 11, 14));
    QCOMPARE(ticket.fareProductId(), 42);
    QCOMPARE(ticket.ticketType(), QStringLiteral("PASSENGER"));
    QCOMPARE(ticket.passengerTypeId(), 3);
}

void TestQrTickets::ostranaToString()
{
    // Issue time prints in UTC with a Z, while expiry and validity print in local time without a
    // zone.
    const QString issue = QStringLiteral("2023-11-14T22:13:20Z");
    const QString expiry = east() ? QStringLiteral("2023-11-15") : QStringLiteral("2023-11-14");
    const QString validity =
        east() ? QStringLiteral("2023-11-15T01:13:20") : QStringLiteral("2023-11-14T23:13:20");
    const QString full = QStringLiteral("\n"
                                        "Axis id             : 101\n"
                                        "User id             : 202\n"
                                        "Device id           : 7\n"
                                        "Reservation code    : ABC\n"
                                        "From stop group id  : 11\n"
                                        "To stop group id    : 12\n"
                                        "Issue date time     : %1\n"
                                        "Issued ticket id    : 555\n"
                                        "Route execution id  : 2147483647\n"
                                        "Selected seat       : 12\n"
                                        "Open ticket         : true\n"
                                        "Ticket type         : PASSENGER\n"
                                        "Parcel              : 500\n"
                                        "Fare product id     : 42\n"
                                        "Passenger type id   : 3\n"
                                        "Expiry date         : %2\n"
                                        "Validity start date : %3\n"
                                        "Life span           : 86400\n"
                                        "Carrier id          : 9\n")
                             .arg(issue, expiry, validity);
    QCOMPARE(Ostrana_v1(kFull).toString(), full);

    // Sixteen-field text prints an empty validity start and -1 for life span and carrier.
    const QString shortText = Ostrana_v1(kShort).toString();
    QVERIFY(shortText.contains(QLatin1String("\nOpen ticket         : false\n")));
    QVERIFY(shortText.contains(QLatin1String("\nValidity start date : \n")));
    QVERIFY(shortText.endsWith(QLatin1String("\nLife span           : -1\nCarrier id          : -1\n")));

    // A stored record misses most fields: their values are empty.
    const QString record = Ostrana_v1(json(R"({"routeId": 5, "ticketId": 8})")).toString();
    // The axis comes from routeId; a missing user prints empty, not 0, while missing dates print
    // the epoch.
    QVERIFY(record.startsWith(QLatin1String("\nAxis id             : 5\nUser id             : \n")));
    QVERIFY(record.contains(QLatin1String("\nIssue date time     : 1970-01-01T00:00:00Z\n")));
    QVERIFY(record.contains(QLatin1String("\nExpiry date         : 1970-01-01\n")));
}

void TestQrTickets::ostranaJson()
{
    const char* fullUtc = R"({"axisId": 101, "carrierId": 9, "expiryDate": "2023/11/14",
        "fareProductId": 42, "fromStopGroupId": 11, "isOpenTicket": true,
        "issueDateTime": "2023/11/14 22:13:20", "issuedTicketId": 555, "issuerDeviceId": "7",
        "issuerId": 202, "lifeSpan": 86400, "parcelId": 500, "passengerTypeId": 3,
        "reservationCode": "ABC", "routeExecutionId": 2147483647, "seatNumber": 12,
        "template": "ostrana_v1", "toStopGroupId": 12, "type": "PASSENGER",
        "validityStartDate": "2023/11/14 23:13:20"})";
    const char* fullEast = R"({"axisId": 101, "carrierId": 9, "expiryDate": "2023/11/15",
        "fareProductId": 42, "fromStopGroupId": 11, "isOpenTicket": true,
        "issueDateTime": "2023/11/15 00:13:20", "issuedTicketId": 555, "issuerDeviceId": "7",
        "issuerId": 202, "lifeSpan": 86400, "parcelId": 500, "passengerTypeId": 3,
        "reservationCode": "ABC", "routeExecutionId": 2147483647, "seatNumber": 12,
        "template": "ostrana_v1", "toStopGroupId": 12, "type": "PASSENGER",
        "validityStartDate": "2023/11/15 01:13:20"})";
    // toJson writes every date in local time, issueDateTime included, unlike toString, so the two
    // expected objects differ in all dates.
    QCOMPARE(Ostrana_v1(kFull).toJson(), json(east() ? fullEast : fullUtc));

    const QJsonObject shortJson = Ostrana_v1(kShort).toJson();
    QVERIFY(shortJson.value(QLatin1String("validityStartDate")).isNull());
    QCOMPARE(shortJson.value(QLatin1String("lifeSpan")).toInt(), -1);
    QCOMPARE(shortJson.value(QLatin1String("type")).toString(), QStringLiteral("PARCEL"));

    // The JSON ignores the empty flag and gives defaults for missing fields.
    const QJsonObject emptyJson = Ostrana_v1(QString()).toJson();
    QCOMPARE(emptyJson.size(), 20);
    // The fallback arguments show that the keys hold 0, an empty string and false rather than
    // being absent.
    QCOMPARE(emptyJson.value(QLatin1String("axisId")).toInt(-1), 0);
    QCOMPARE(emptyJson.value(QLatin1String("reservationCode")).toString(QStringLiteral("x")), QString());
    QCOMPARE(emptyJson.value(QLatin1String("isOpenTicket")).toBool(true), false);
    // The epoch issue time is written in local time too.
    QCOMPARE(emptyJson.value(QLatin1String("issueDateTime")).toString(),
             east() ? QStringLiteral("1970/01/01 02:00:00") : QStringLiteral("1970/01/01 00:00:00"));
}

void TestQrTickets::ostranaRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("axisId");
    QTest::addColumn<int>("userId");
    QTest::addColumn<QString>("deviceUuid");
    QTest::addColumn<int>("ticketId");
    QTest::addColumn<int>("lifeSpan");
    QTest::addColumn<int>("carrierId");
    // A record maps routeId to axis, driverId to user and ticketId to id; its validityStartDate is
    // not read.
    QTest::newRow("full record")
        << QByteArray(R"({"routeId": 5, "driverId": 6, "deviceUuid": "dev-1", "ticketId": 77,
                          "lifeSpan": 3600, "carrierId": 2, "validityStartDate": 1700000000})")
        << false << 5 << 6 << "dev-1" << 77 << 3600 << 2;
    // {} gives an empty ticket with every value zero or empty.
    QTest::newRow("empty record") << QByteArray("{}") << true << 0 << 0 << "" << 0 << 0 << 0;
    QTest::newRow("without lifeSpan") << QByteArray(R"({"ticketId": 9})") << false << 0 << 0 << ""
                                      << 9 << 0 << 0;
    // A numeric device becomes its decimal text, and a null carrier reads 0.
    QTest::newRow("numeric device, null carrier")
        << QByteArray(R"({"deviceUuid": 12, "carrierId": null})") << false << 0 << 0 << "12" << 0
        << 0 << 0;
    // Numbers outside int range read 0, while a small negative life span is kept.
    QTest::newRow("numbers beyond 32 bits")
        << QByteArray(R"({"routeId": 1e300, "driverId": -1e300, "ticketId": 3000000000, "lifeSpan": -7})")
        << false << 0 << 0 << "" << 0 << -7 << 0;
}

void TestQrTickets::ostranaRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, empty);
    QFETCH(int, axisId);
    QFETCH(int, userId);
    QFETCH(QString, deviceUuid);
    QFETCH(int, ticketId);
    QFETCH(int, lifeSpan);
    QFETCH(int, carrierId);
    const Ostrana_v1 ticket(QJsonDocument::fromJson(record).object());
    QCOMPARE(ticket.isEmpty(), empty);
    QCOMPARE(ticket.axisId(), axisId);
    QCOMPARE(ticket.userId(), userId);
    QCOMPARE(ticket.deviceUuid(), deviceUuid);
    QCOMPARE(ticket.id(), ticketId);
    QCOMPARE(ticket.lifeSpan(), lifeSpan);
    QCOMPARE(ticket.carrierId(), carrierId);
    // Nothing else is taken from a record.
    QVERIFY(ticket.validityStartDateIsNull());
    QCOMPARE(ticket.expiryDate(), QDate(1970, 1, 1));
    QCOMPARE(ticket.fareProductId(), 0);
    QCOMPARE(ticket.openTicket(), false);
}

void TestQrTickets::dynamicText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("warnedCount"); // 0: no warning
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("userId");
    QTest::addColumn<int>("tickInterval");
    QTest::addColumn<int>("tickCount");
    QTest::addColumn<bool>("validityNull");

    // Field 11, 70000, comes back through int(tickCount()) as 4464, which is 70000 minus 65536,
    // while toString and toJson still show 70000.
    QTest::newRow("12 fields") << kDynamic << 0 << false << 4711 << 30 << 4464 << false;
    QTest::newRow("trailing bar") << kDynamic + "|" << 0 << false << 4711 << 30 << 4464 << false;
    // A validity start of -1 empties the ticket and zeroes user and tick interval.
    QTest::newRow("validity start -1") << withField(kDynamic, 7, "-1") << 0 << true << 0 << 0 << 0
                                       << true;
    // A negative tick interval reads 0.
    QTest::newRow("tick interval -5") << withField(kDynamic, 10, "-5") << 0 << false << 4711 << 0
                                      << 4464 << false;
    QTest::newRow("tick count 65535") << withField(kDynamic, 11, "65535") << 0 << false << 4711
                                      << 30 << 65535 << false;
    // Beyond 32 bits the count reads 0.
    QTest::newRow("tick count above 32 bits") << withField(kDynamic, 11, "4294967296") << 0
                                              << false << 4711 << 30 << 0 << false;
    QTest::newRow("non-numeric user") << withField(kDynamic, 1, "u1") << 0 << false << 0 << 30
                                      << 4464 << false;
    // The warning states the counted fields: 13 here and for two trailing bars, since only one
    // trailing bar is dropped.
    QTest::newRow("13 fields") << kDynamic + "|1" << 13 << true << 0 << 0 << 0 << true;
    QTest::newRow("two trailing bars") << kDynamic + "||" << 13 << true << 0 << 0 << 0 << true;
    QTest::newRow("11 fields") << fieldsText(11) << 11 << true << 0 << 0 << 0 << true;
    QTest::newRow("empty text") << QString() << 0 << true << 0 << 0 << 0 << true;
}

void TestQrTickets::dynamicText()
{
    QFETCH(QString, text);
    QFETCH(int, warnedCount);
    QFETCH(bool, empty);
    QFETCH(int, userId);
    QFETCH(int, tickInterval);
    QFETCH(int, tickCount);
    QFETCH(bool, validityNull);

    // ignoreMessage needs the exact text, so the count is formatted into it.
    if (warnedCount > 0) {
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("[qr/DynamicQr] Ticket length (%1) is not valid.")
                                            .arg(warnedCount)));
    }
    const DynamicQr ticket(text);
    QCOMPARE(ticket.isEmpty(), empty);
    QCOMPARE(ticket.userId(), userId);
    QCOMPARE(ticket.tickInterval(), tickInterval);
    QCOMPARE(int(ticket.tickCount()), tickCount);
    QCOMPARE(ticket.validityStartDateIsNull(), validityNull);
    // DynamicQr has no axis: the id is 0 in every row.
    QCOMPARE(ticket.axisId(), 0);
    if (empty) {
        QCOMPARE(ticket.toString(), QStringLiteral("Empty ticket."));
        QCOMPARE(ticket.id(), 0);
        QCOMPARE(ticket.lifeSpan(), 0);
        QCOMPARE(ticket.ticketType(), QString());
    }
}

void TestQrTickets::dynamicToStringAndJson()
{
    const DynamicQr ticket(kDynamic);
    // Field 4 gives the id, field 2 the device, 5 the fare product, 6 the passenger type, 8 the
    // life span and 9 the carrier.
    QCOMPARE(ticket.id(), 99);
    QCOMPARE(ticket.issuedTicketId(), 99);
    QCOMPARE(ticket.deviceUuid(), QStringLiteral("12"));
    QCOMPARE(ticket.issueDateTime(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));
    QCOMPARE(ticket.fareProductId(), 17);
    QCOMPARE(ticket.passengerTypeId(), 2);
    QCOMPARE(ticket.ticketType(), QStringLiteral("DYNAMIC"));
    QCOMPARE(ticket.lifeSpan(), 3600);
    QCOMPARE(ticket.carrierId(), 5);
    QCOMPARE(ticket.validityStartDate().toSecsSinceEpoch(), qint64(1700003600));

    const QString validity =
        east() ? QStringLiteral("2023-11-15T01:13:20") : QStringLiteral("2023-11-14T23:13:20");
    // The UUID line joins carrier, a fixed 000, user, device and ticket id, each zero-padded;
    // dynamicUid covers the widths.
    const QString text = QStringLiteral("\n"
                                        "Ticket type         : DYNAMIC\n"
                                        "User id             : 4711\n"
                                        "Device id           : 12\n"
                                        "Issue date time     : 2023-11-14T22:13:20Z\n"
                                        "Issued ticket id    : 99\n"
                                        "Fare product id     : 17\n"
                                        "Passenger type id   : 2\n"
                                        "Validity start date : %1\n"
                                        "Life span           : 3600\n"
                                        "Carrier id          : 5\n"
                                        "Tick interval sec   : 30\n"
                                        "Tick count          : 70000\n"
                                        "Ticket UUID         : 005-000-00004711-012-0000099\n")
                             .arg(validity);
    QCOMPARE(ticket.toString(), text);

    // As with Ostrana_v1, dates are local time; axisId and routeExecutionId are written as 0.
    const char* utc = R"({"axisId": 0, "carrierId": 5, "fareProductId": 17,
        "issueDateTime": "2023/11/14 22:13:20", "issuedTicketId": 99, "issuerDeviceId": "12",
        "issuerId": 4711, "lifeSpan": 3600, "passengerTypeId": 2, "routeExecutionId": 0,
        "template": "dynamicqr", "tickCount": 70000, "tickInterval": 30, "type": "DYNAMIC",
        "validityStartDate": "2023/11/14 23:13:20"})";
    const char* eastJson = R"({"axisId": 0, "carrierId": 5, "fareProductId": 17,
        "issueDateTime": "2023/11/15 00:13:20", "issuedTicketId": 99, "issuerDeviceId": "12",
        "issuerId": 4711, "lifeSpan": 3600, "passengerTypeId": 2, "routeExecutionId": 0,
        "template": "dynamicqr", "tickCount": 70000, "tickInterval": 30, "type": "DYNAMIC",
        "validityStartDate": "2023/11/15 01:13:20"})";
    QCOMPARE(ticket.toJson(), json(east() ? eastJson : utc));

    const QJsonObject emptyJson = DynamicQr(withField(kDynamic, 7, "-1")).toJson();
    // An empty DynamicQr still gives all 15 keys, with a null validity start.
    QCOMPARE(emptyJson.size(), 15);
    QVERIFY(emptyJson.value(QLatin1String("validityStartDate")).isNull());
    QCOMPARE(emptyJson.value(QLatin1String("template")).toString(), QStringLiteral("dynamicqr"));
}

void TestQrTickets::dynamicUid_data()
{
    QTest::addColumn<QString>("carrier");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("uid");
    // The carrier pads to 3 digits, the user to 8, the device to 3 and the ticket to 7, with 000
    // between carrier and user.
    QTest::newRow("padded") << "5" << "4711" << "7" << "99" << "005-000-00004711-007-0000099";
    // A device longer than 3 characters is written whole, letters included.
    QTest::newRow("long device kept") << "5" << "1" << "ABCD" << "1"
                                      << "005-000-00000001-ABCD-0000001";
    // Numbers wider than their pad are written whole, not cut.
    QTest::newRow("wide parts written whole") << "12345" << "123456789" << "123" << "12345678"
                                              << "12345-000-123456789-123-12345678";
}

void TestQrTickets::dynamicUid()
{
    QFETCH(QString, carrier);
    QFETCH(QString, user);
    QFETCH(QString, device);
    QFETCH(QString, ticket);
    QFETCH(QString, uid);
    // Field 9 is the carrier, 1 the user, 2 the device and 4 the ticket id.
    QString text = withField(kDynamic, 9, carrier);
    text = withField(text, 1, user);
    text = withField(text, 2, device);
    text = withField(text, 4, ticket);
    QCOMPARE(DynamicQr(text).uid(), uid);
}

void TestQrTickets::remainingSec_data()
{
    QTest::addColumn<qint64>("startFromNow"); // seconds; validity start relative to now
    QTest::addColumn<QString>("lifeSpan");
    QTest::addColumn<uint>("minimum");
    QTest::addColumn<uint>("maximum");
    // Remaining time is validity start plus life span minus now: started 10 s ago with 100 s gives
    // 90, and the two-second window absorbs clock movement during the test.
    QTest::newRow("running") << qint64(-10) << "100" << 88u << 90u;
    // Time before the start counts too: 50 + 100 gives 150.
    QTest::newRow("not yet started") << qint64(50) << "100" << 148u << 150u;
    // Ended 100 s ago gives 0, not a negative or wrapped value.
    QTest::newRow("passed") << qint64(-200) << "100" << 0u << 0u;
    // A life span of 0 or -1 leaves nothing.
    QTest::newRow("life span 0") << qint64(-10) << "0" << 0u << 0u;
    QTest::newRow("life span -1") << qint64(-10) << "-1" << 0u << 0u;
}

void TestQrTickets::remainingSec()
{
    QFETCH(qint64, startFromNow);
    QFETCH(QString, lifeSpan);
    QFETCH(uint, minimum);
    QFETCH(uint, maximum);
    // The validity start is placed relative to the current clock so the expected range holds
    // whenever the test runs.
    const qint64 start = QDateTime::currentSecsSinceEpoch() + startFromNow;
    QString text = withField(kDynamic, 7, QString::number(start));
    text = withField(text, 8, lifeSpan);
    const unsigned int left = DynamicQr(text).remainingSec();
    QVERIFY2(left >= minimum && left <= maximum, qPrintable(QString::number(left)));

    // Without validity start nothing is left.
    QCOMPARE(DynamicQr(withField(kDynamic, 7, "-1")).remainingSec(), 0u);
}

QTEST_GUILESS_MAIN(TestQrTickets)
#include "tst_qrtickets.moc"
