/*
 * Qt Test cases that fix how ValidatorResult turns its fields into JSON objects and text. Helpers
 * at the top parse literal JSON, walk dotted paths, set every field and gather the ticket, EMV and
 * card forms, so each test compares whole objects rather than single keys. The tests cover the
 * deny-reason and transaction-type text tables, which sub-objects each transaction type and
 * template produce, and UTC time text. They also cover copy and reset semantics and the record
 * passing through a queued call to a worker thread. Texts prepared ahead with prepareTicketText
 * and prepareJsonTexts must equal texts built from the record as it stands.
 */
#include "media/ValidatorResult.h"

#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/obu/Basket.h"
#include "runtime/JsonText.h"
#include "runtime/SerialNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QThread>
#include <QtTest>

#include <limits>

namespace {

// Parses a test literal as a JSON object. Any parse error stops the run through qFatal, so a typo
// in a literal fails loudly instead of silently becoming an empty object. Text that parses but is
// not an object still yields the empty QJsonObject from doc.object().
QJsonObject object(const char* text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in test: %s", text);
    return doc.object();
}

// A single JSON value written as text ("null", "{...}").
QJsonValue value(const char* text)
{
    // Wraps the text as the value of key v so that fromJson, which accepts only objects and
    // arrays, can read bare values too. For example "null" becomes {"v":null} and gives a null
    // QJsonValue.
    return object(QByteArray("{\"v\":").append(text).append('}').constData()).value(QStringLiteral("v"));
}

QString compact(const QJsonValue& v)
{
    // Renders any value, null included, as compact text inside {"v":...}. Two values can then be
    // compared as strings, and a failing QCOMPARE prints the whole nested object.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), v}}).toJson(QJsonDocument::Compact));
}

// The value at a dotted path ("transaction.card.action").
QJsonValue at(const QJsonObject& o, const QString& path)
{
    // Each key steps one level down. A missing key or a non-object step gives an undefined value,
    // whose toObject is empty, so a broken path ends as undefined instead of failing partway.
    QJsonValue v(o);
    for (const QString& key : path.split(QLatin1Char('.')))
        v = v.toObject().value(key);
    return v;
}

QStringList keys(const QJsonObject& o)
{
    // QJsonObject keeps its keys sorted, so the lists these are compared with are written in
    // alphabetical order.
    return o.keys();
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    // Fixing the time in UTC makes each expected timestamp text match the numbers given, whatever
    // the machine's time zone.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

QString serial()
{
    // The device uuid in every JSON form is compared with getSerialNumber's result.
    return QString::fromStdString(getSerialNumber());
}

std::shared_ptr<Basket> basketOfThree()
{
    // Two tickets share fare product id 3, so the ordering by id and the order within one id can
    // both be seen. basketTicketsInOrder expects T1, then T3b, then T3a.
    auto basket = std::make_shared<Basket>();
    basket->appendDBrespData(object(R"({"resp":[
        {"fareProductId":3,"price":150,"ticketId":"T3a","fareProductName":"Single"},
        {"fareProductId":3,"price":200,"ticketId":"T3b","fareProductName":"Single"},
        {"fareProductId":1,"price":100,"ticketId":"T1","fareProductName":"Child"}]})"));
    return basket;
}

// Something set in every field, so reset() and copies have work to do.
void fillEverything(ValidatorResult& r)
{
    // Each setter gets a value that is not a new record's default, so reset() and copies have
    // something to change.
    ValidatorResult::RouteInfo route;
    route.axisId = 1;
    route.routeExecutionId = 2;
    route.routeId = 3;
    route.stopId = 4;
    route.stopPublicId = 5;
    route.stopGroupId = 6;
    r.setRouteInfo(route);
    r.setResult(true);
    r.setDenyReason(ValidatorResult::CardPassback);
    r.setTimeStamp(utc(2024, 5, 6, 7, 8, 9));
    r.setTransactionType(ValidatorResult::PeriodPassValidation);
    r.setFareProductId(77);
    r.setFareProductName(QStringLiteral("Monthly"));
    r.setTransferDuration(45);
    r.setPassengerId(12);
    r.setPassengerType({3, QStringLiteral("Student")});
    r.setExpiry(QStringLiteral("31/05/2024"));
    r.setTicketUID(QStringLiteral("04A1B2"));
    r.setTemplate(QStringLiteral("VornDESv4"));
    r.setFromStopGroupName(QStringLiteral("A"));
    r.setToStopGroupName(QStringLiteral("B"));
    r.setTicketData(object(R"({"fromStopGroupId":1})"));
    r.setIssueTimestamp(utc(2023, 1, 1, 0, 0, 0));
    r.setFpActivationTimestamp(utc(2024, 5, 1, 6, 0, 0));
    r.setPassenger(QSharedPointer<tulvan::Customer>::create(object(R"({"id":12})")));
    auto action = tulvan::Action::fromJson(object(R"({"id":9,"transactionType":"PERIOD_PASS_TOP_UP"})"));
    r.setActionRecord(QSharedPointer<tulvan::ActionRecord>::create(action));
    r.setBlockReason(SCBlacklistEntry::BlockReason(3));
    r.setPrevPassengerType(QSharedPointer<tulvan::PassengerType>::create(object(R"({"id":2})")));
    r.setCardType(4);
    r.setBalanceBefore(500);
    r.setBalanceAfter(380);
    r.setJourneysBefore(10);
    r.setJourneysAfter(9);
    r.setRemainingPassDays(25);
    r.setRemainingPassMinutes(36000);
    r.setInitialValue(30);
    r.setShouldWriteBack(true);
    r.setEMVticketsAmount(450);
    r.setEMVticketsNr(3);
    r.setEMVcardToken(QStringLiteral("tok"));
    r.setEMVcardPAN(QStringLiteral("****1234"));
    r.setEMVcardBrand(QStringLiteral("VISA"));
    r.setUserId(8);
    // appendTicketsData logs one info line per ticket with this prefix. The three expectations
    // match the three basket tickets, and QtTest fails the test if an expected message never
    // arrives.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[validator\\.result\\] Appending")));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[validator\\.result\\] Appending")));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[validator\\.result\\] Appending")));
    r.appendTicketsData(basketOfThree());
}

// The three JSON forms that together show every field: the ticket form of
// the record as it stands, and the EMV form and each card form of a copy.
QList<QJsonObject> everyForm(const ValidatorResult& r)
{
    // The record's own template gives the first form. A copy set to EMV gives the EMV form, and
    // the three card types each fill their own card sub-object, as cardForms shows. Working on
    // copies leaves the record passed in unchanged, which yields five forms in total.
    QList<QJsonObject> forms{r.toJson()};
    ValidatorResult emv = r;
    emv.setTemplate(QStringLiteral("EMV"));
    forms << emv.toJson();
    for (auto type : {ValidatorResult::EpurseDebit, ValidatorResult::StoredJourneysValidation,
                      ValidatorResult::PeriodPassValidation}) {
        ValidatorResult card = r;
        card.setTransactionType(type);
        forms << card.toJson();
    }
    return forms;
}

// Lives on a worker thread. Its slot stores the record it was handed and the thread it ran on, so
// the test can check both afterwards.
class Receiver : public QObject
{
    Q_OBJECT
public:
    ValidatorResult received;
    // Stays null until take has run.
    QThread* thread = nullptr;
public slots:
    // Takes the record by value, so the queued call has to copy it through the meta-type system.
    void take(ValidatorResult result)
    {
        received = result;
        thread = QThread::currentThread();
    }
};

} // namespace

// Each slot with a _data partner is data-driven: QtTest runs the partner first, then calls the
// test once per row it added.
class TestValidatorResult : public QObject
{
    Q_OBJECT
private slots:
    void denyReasonText_data();
    void denyReasonText();
    void transactionTypeText_data();
    void transactionTypeText();
    void newRecordJson();
    void cardForms_data();
    void cardForms();
    void ePurseAmount_data();
    void ePurseAmount();
    void barcodeForm_data();
    void barcodeForm();
    void emvForm();
    void emvTemplateIsCaseSensitive();
    void basketTicketsInOrder();
    void attachedRecordsInJson();
    void timesWrittenInUtc_data();
    void timesWrittenInUtc();
    void timeTextOfAnyYear_data();
    void timeTextOfAnyYear();
    void copyIsIndependent();
    void resetEqualsNew();
    void travelsThroughQueuedCall();
    void textsWrittenAhead_data();
    void textsWrittenAhead();
    void changeDropsTextsWrittenAhead();
};

void TestValidatorResult::denyReasonText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Rows 1, 111, 256, 725 and -1 fall between or outside the known codes and must read Unknown.
    // Codes 500 and 600 also give Unknown, while 700 gives Internal Error like 400.
    const QList<QPair<int, const char*>> rows = {
        {0, "Valid"},
        {100, "Ticket has invalid format"},
        {101, "Ticket has expired"},
        {102, "Ticket is not allowed in current route"},
        {103, "Ticket has already been validated"},
        {104, "Ticket is not yet active"},
        {105, "Try Again"},
        {106, "Ticket has invalid Carrier ID"},
        {107, "Ticket has invalid Passenger Type"},
        {108, "Ticket is not allowed in current axis"},
        {109, "Ticket is not allowed in current zone"},
        {110, "Ticket has invalid tick count"},
        {200, "Invalid"},
        {201, "Expired"},
        {202, "Not Allowed"},
        {203, "Already Validated"},
        {204, "Insufficient Journeys"},
        {205, "Insufficient Balance"},
        {206, "Card Invalid Transaction Counter"},
        {207, "Card Passback"},
        {208, "Card not active yet"},
        {209, "Card has invalid Carrier ID"},
        {250, "Card Blocked (Lost)"},
        {251, "Card Blocked (Stolen)"},
        {252, "Card Blocked (Refunded)"},
        {253, "Card Blocked Misuse"},
        {254, "Card Blocked Damaged"},
        {255, "Card Blocked Overlimit"},
        {300, "Card Product Blocked"},
        {301, "Card Product Not Active"},
        {400, "Internal Error"},
        {500, "Unknown"},
        {600, "Unknown"},
        {700, "Internal Error"},
        {701, "Card Read Failed - Try Again"},
        {702, "Card Rejected"},
        {703, "See Phone For Instructions"},
        {704, "Tap Only One Card"},
        {705, "No Tickets Selected"},
        {706, "Too Many Tickets"},
        {707, "Not Allowed"},
        {708, "Card Reader Communication Error"},
        {709, "Card On Denylist"},
        {710, "Card Expired"},
        {711, "Card Format Error"},
        {712, "Card Not Valid Yet"},
        {713, "Amount Too Low"},
        {714, "Amount Too High"},
        {715, "Card Already Used"},
        {716, "Unsupported Card"},
        {717, "Denylist Too Old"},
        {718, "Select less tickets"},
        {719, "Printer Cover Open"},
        {720, "Printer Paper Jam"},
        {721, "Printer Autocutter Error"},
        {722, "Printer Head Voltage Error"},
        {723, "Printer Auto-recovery Error"},
        {724, "Printer Out of Paper"},
        // Outside the table.
        {1, "Unknown"},
        {111, "Unknown"},
        {256, "Unknown"},
        {725, "Unknown"},
        {-1, "Unknown"},
    };
    // The row tag is the code itself, so a failure names the code.
    for (const auto& row : rows)
        QTest::addRow("%d", row.first) << row.first << QString::fromUtf8(row.second);
}

void TestValidatorResult::denyReasonText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // The same text must come from the static lookup, from the record's getter and from the
    // denyReason object in the JSON, which holds both id and description, so the three cannot
    // drift apart.
    QCOMPARE(ValidatorResult::denyReasonToString(code), text);

    ValidatorResult r;
    r.setDenyReason(code);
    QCOMPARE(r.getDenyReasonName(), text);
    const QJsonObject deny = at(r.toJson(), QStringLiteral("transaction.denyReason")).toObject();
    QCOMPARE(deny, (QJsonObject{{QStringLiteral("id"), code}, {QStringLiteral("description"), text}}));
}

void TestValidatorResult::transactionTypeText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The gaps at 11, 13 and 17, the code past the end and the negative code must all read
    // Unknown.
    const QList<QPair<int, const char*>> rows = {
        {0, "BARCODE"},
        {1, "E-PURSE CREDIT"},
        {2, "E-PURSE DEBIT"},
        {3, "E-PURSE CANCEL"},
        {4, "STORED JOURNEYS TOPUP"},
        {5, "STORED JOURNEYS VALIDATION"},
        {6, "STORED JOURNEYS CANCELLATION"},
        {7, "PERIOD PASS TOPUP"},
        {8, "PERIOD PASS VALIDATION"},
        {9, "PERIOD PASS CANCELLATION"},
        {10, "EMV_VALIDATION"},
        {11, "Unknown"},
        {12, "TRANSFER (STORED JOURNEYS)"},
        {13, "Unknown"},
        {14, "TRANSFER (E-PURSE)"},
        {15, "E-PURSE (CAPPING)"},
        {16, "STORED JOURNEYS (CAPPING)"},
        {17, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& row : rows)
        QTest::addRow("%d", row.first) << row.first << QString::fromUtf8(row.second);
}

void TestValidatorResult::transactionTypeText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ValidatorResult::transactionTypeToString(code), text);
}

void TestValidatorResult::newRecordJson()
{
    const ValidatorResult r;
    // A default record has no EMV template, so it takes the ticket form. That form has an empty
    // ticket object, a barcode object with empty names, empty text for unset times, and null card,
    // passenger and previous passenger type. Comparing the whole object catches any key that is
    // added or renamed.
    QJsonObject expected = object(R"({
        "device": {"uuid": "", "type": 6},
        "route": {"axisId": 0, "routeExecutionId": 0, "routeId": 0, "stopId": 0, "stopUuid": 0, "stopGroupId": 0},
        "ticket": {},
        "transaction": {
            "type": 0, "result": false, "timestamp": "",
            "denyReason": {"id": 0, "description": "Valid"},
            "ticketId": "", "fareProductId": 0, "fareProductName": "",
            "passengerTypeId": 0, "passengerTypeName": "Invalid", "issueTimestamp": "",
            "prevPassengerTypeId": null, "prevPassengerTypeName": null,
            "barcode": {"fromStopGroupName": "", "toStopGroupName": "", "transferRemainingMin": 0},
            "card": null, "passenger": null
        }
    })");
    // The uuid depends on the machine, so it is patched into a copy of the device object and
    // stored back instead of being written in the literal.
    QJsonObject device = expected[QStringLiteral("device")].toObject();
    device[QStringLiteral("uuid")] = serial();
    expected[QStringLiteral("device")] = device;
    QCOMPARE(r.toJson(), expected);

    // Fields that never appear in the JSON are checked through their getters.
    QCOMPARE(r.getResult(), false);
    QCOMPARE(r.getShouldWriteBack(), false);
    QCOMPARE(r.getTransferDuration(), 0);
    QCOMPARE(r.getExpiry(), QString());
    QCOMPARE(int(r.getBlockReason()), 0);
    QVERIFY(r.getTimeStamp().isNull());
    QVERIFY(r.passenger().isNull());
    QVERIFY(r.actionRecord().isNull());
}

void TestValidatorResult::cardForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("activated");
    QTest::addColumn<bool>("minutesSet");
    QTest::addColumn<QString>("card");

    // Amount -120 is balanceAfter 380 minus balanceBefore 500, and transferRemainingMin carries
    // the transfer duration of 45.
    const char* ePurse = R"({"cardType": 4, "balanceBefore": 500, "balanceAfter": 380, "action": null,
        "storedJourneys": null, "periodPass": null,
        "ePurse": {"before": 500, "after": 380, "amount": -120, "transferRemainingMin": 45}})";
    const char* journeys = R"({"cardType": 4, "balanceBefore": 500, "balanceAfter": 380, "action": null,
        "storedJourneys": {"before": 10, "after": 9, "transferRemainingMin": 45,
                           "activationTimestamp": "2024-03-01T10:00:00Z"},
        "periodPass": null, "ePurse": null})";
    // Expiration is activation plus initialValue of 30 days: 1 March 10:00 plus 30 days is 31
    // March 10:00.
    const char* pass = R"({"cardType": 4, "balanceBefore": 500, "balanceAfter": 380, "action": null,
        "storedJourneys": null,
        "periodPass": {"remainingDays": 12, "remainingMinutes": 17000,
                       "activationTimestamp": "2024-03-01T10:00:00Z",
                       "expirationTimestamp": "2024-03-31T10:00:00Z"},
        "ePurse": null})";
    // remainingMinutes turns null when setRemainingPassMinutes was never called. remainingDays has
    // no such case.
    const char* passNoMinutes = R"({"cardType": 4, "balanceBefore": 500, "balanceAfter": 380, "action": null,
        "storedJourneys": null,
        "periodPass": {"remainingDays": 12, "remainingMinutes": null,
                       "activationTimestamp": "2024-03-01T10:00:00Z",
                       "expirationTimestamp": "2024-03-31T10:00:00Z"},
        "ePurse": null})";
    // Without an activation time, both timestamps are empty text even though initialValue is set.
    const char* passNotActivated = R"({"cardType": 4, "balanceBefore": 500, "balanceAfter": 380, "action": null,
        "storedJourneys": null,
        "periodPass": {"remainingDays": 12, "remainingMinutes": 17000,
                       "activationTimestamp": "", "expirationTimestamp": ""},
        "ePurse": null})";

    QTest::newRow("e-purse debit") << 2 << true << true << ePurse;
    QTest::newRow("transfer e-purse") << 14 << true << true << ePurse;
    QTest::newRow("e-purse capping") << 15 << true << true << ePurse;
    QTest::newRow("stored journeys") << 5 << true << true << journeys;
    QTest::newRow("transfer stored journeys") << 12 << true << true << journeys;
    QTest::newRow("stored journeys capping") << 16 << true << true << journeys;
    QTest::newRow("period pass") << 8 << true << true << pass;
    QTest::newRow("period pass, minutes never set") << 8 << true << false << passNoMinutes;
    QTest::newRow("period pass, never activated") << 8 << false << true << passNotActivated;
    // These types, which include credit, cancel, top-up, EMV validation and unknown codes, produce
    // no card form at all, so card is null.
    for (int type : {1, 3, 4, 6, 7, 9, 10, 11, 13})
        QTest::addRow("type %d has no card", type) << type << true << true << "null";
}

void TestValidatorResult::cardForms()
{
    QFETCH(int, type);
    QFETCH(bool, activated);
    QFETCH(bool, minutesSet);
    QFETCH(QString, card);

    // Each row sets the same card inputs with the default template, and only the type decides
    // which of ePurse, storedJourneys or periodPass is filled; the other two stay null.
    ValidatorResult r;
    r.setTransactionType(type);
    r.setCardType(4);
    r.setBalanceBefore(500);
    r.setBalanceAfter(380);
    r.setJourneysBefore(10);
    r.setJourneysAfter(9);
    r.setTransferDuration(45);
    r.setRemainingPassDays(12);
    r.setInitialValue(30);
    if (activated)
        r.setFpActivationTimestamp(utc(2024, 3, 1, 10, 0, 0));
    if (minutesSet)
        r.setRemainingPassMinutes(17000);

    const QJsonObject transaction = r.toJson()[QStringLiteral("transaction")].toObject();
    // Both sides go through compact(), so the null cases and the object cases are compared the
    // same way.
    QCOMPARE(compact(transaction[QStringLiteral("card")]), compact(value(card.toUtf8().constData())));
    // Every type in these rows is nonzero and leaves barcode null, whether or not a card form
    // exists. newRecordJson shows that type 0 gets the barcode object.
    QVERIFY(transaction[QStringLiteral("barcode")].isNull());
    QCOMPARE(transaction[QStringLiteral("type")].toInt(), type);
    // These getters return the after values and the remaining days whatever the transaction type.
    QCOMPARE(r.getRemaingBalance(), 380);
    QCOMPARE(r.getRemainingJourneys(), 9);
    QCOMPARE(r.getRemainingPassDays(), 12);
}

void TestValidatorResult::ePurseAmount_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // Amount is qint64 because the difference of two int balances can leave int range. For
    // example, INT_MAX − INT_MIN = 2147483647 + 2147483648 = 4294967295.
    QTest::addColumn<qint64>("amount");
    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    QTest::newRow("debit") << 500 << 380 << Q_INT64_C(-120);
    QTest::newRow("credit") << 380 << 500 << Q_INT64_C(120);
    // Balances at the ends of their range still give the true difference.
    QTest::newRow("lowest to highest") << least << most << Q_INT64_C(4294967295);
    QTest::newRow("highest to lowest") << most << least << Q_INT64_C(-4294967295);
}

void TestValidatorResult::ePurseAmount()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(qint64, amount);

    ValidatorResult r;
    r.setTransactionType(ValidatorResult::EpurseDebit);
    r.setBalanceBefore(before);
    r.setBalanceAfter(after);
    const QJsonObject ePurse = at(r.toJson(), QStringLiteral("transaction.card.ePurse")).toObject();
    // JSON numbers are doubles. Integers of this size are exact in a double, so the comparison is
    // exact.
    QCOMPARE(ePurse[QStringLiteral("before")].toDouble(), double(before));
    QCOMPARE(ePurse[QStringLiteral("after")].toDouble(), double(after));
    QCOMPARE(ePurse[QStringLiteral("amount")].toDouble(), double(amount));
}

void TestValidatorResult::barcodeForm_data()
{
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("barcode");
    // The barcode object copies fromStopGroupId and toStopGroupId from the ticket data only when
    // they are present, keeping their JSON type (number, string or null). Other ticket keys such
    // as id are not carried over.
    QTest::newRow("both ids, as they are") << R"({"fromStopGroupId": 3, "toStopGroupId": "7", "id": 5})"
        << R"({"fromStopGroupId": 3, "toStopGroupId": "7", "fromStopGroupName": "Centre",
              "toStopGroupName": "Airport", "transferRemainingMin": 30})";
    QTest::newRow("no toStopGroupId") << R"({"fromStopGroupId": 3})"
        << R"({"fromStopGroupId": 3, "fromStopGroupName": "Centre",
              "toStopGroupName": "Airport", "transferRemainingMin": 30})";
    QTest::newRow("null id copied") << R"({"fromStopGroupId": null, "toStopGroupId": 2})"
        << R"({"fromStopGroupId": null, "toStopGroupId": 2, "fromStopGroupName": "Centre",
              "toStopGroupName": "Airport", "transferRemainingMin": 30})";
}

void TestValidatorResult::barcodeForm()
{
    QFETCH(QString, ticket);
    QFETCH(QString, barcode);

    ValidatorResult r;
    // ostrana_v1 is not the EMV template, so the ticket form applies and the ticket object is the
    // ticket data unchanged.
    r.setTemplate(QStringLiteral("ostrana_v1"));
    r.setTransactionType(ValidatorResult::Barcode);
    r.setTicketData(object(ticket.toUtf8().constData()));
    r.setFromStopGroupName(QStringLiteral("Centre"));
    r.setToStopGroupName(QStringLiteral("Airport"));
    r.setTransferDuration(30);

    const QJsonObject json = r.toJson();
    QCOMPARE(json[QStringLiteral("ticket")].toObject(), object(ticket.toUtf8().constData()));
    const QJsonObject transaction = json[QStringLiteral("transaction")].toObject();
    QCOMPARE(transaction[QStringLiteral("barcode")].toObject(), object(barcode.toUtf8().constData()));
    QVERIFY(transaction[QStringLiteral("card")].isNull());
}

void TestValidatorResult::emvForm()
{
    // With the EMV template the top level has tickets instead of ticket. The transaction object
    // holds only the EMV keys plus type, result, timestamp and denyReason; the ticket, barcode,
    // card and passenger keys are absent rather than null.
    ValidatorResult r;
    r.setTemplate(QStringLiteral("EMV"));
    r.setTransactionType(ValidatorResult::EmvValidation);
    r.setResult(true);
    r.setTimeStamp(utc(2025, 3, 4, 5, 6, 7));
    r.setEMVticketsAmount(450);
    r.setEMVticketsNr(3);
    r.setEMVcardToken(QStringLiteral("tok-1"));
    r.setEMVcardPAN(QStringLiteral("****1234"));
    r.setEMVcardBrand(QStringLiteral("VISA"));
    r.setUserId(8);
    // Ticket-form fields stay out of the EMV form.
    r.setTicketUID(QStringLiteral("04A1"));
    r.setTicketData(object(R"({"x": 1})"));

    const QJsonObject json = r.toJson();
    QCOMPARE(keys(json), (QStringList{"device", "route", "tickets", "transaction"}));
    // No basket was appended, so tickets is an empty array.
    QCOMPARE(json[QStringLiteral("tickets")].toArray(), QJsonArray());
    const QJsonObject expected = object(R"({
        "type": 10, "result": true, "timestamp": "2025-03-04T05:06:07Z",
        "denyReason": {"id": 0, "description": "Valid"},
        "totalAmount": 450, "numberOfTickets": 3, "emvToken": "tok-1",
        "PAN": "****1234", "cardBrand": "VISA", "userId": 8})");
    QCOMPARE(json[QStringLiteral("transaction")].toObject(), expected);
}

void TestValidatorResult::emvTemplateIsCaseSensitive()
{
    // Lower-case emv is not taken as the EMV template. The record falls back to the ticket form
    // with null barcode and card and no PAN key.
    ValidatorResult r;
    r.setTemplate(QStringLiteral("emv"));
    r.setTransactionType(ValidatorResult::EmvValidation);
    const QJsonObject json = r.toJson();
    QCOMPARE(keys(json), (QStringList{"device", "route", "ticket", "transaction"}));
    const QJsonObject transaction = json[QStringLiteral("transaction")].toObject();
    QVERIFY(transaction[QStringLiteral("barcode")].isNull());
    QVERIFY(transaction[QStringLiteral("card")].isNull());
    QVERIFY(!transaction.contains(QStringLiteral("PAN")));
}

void TestValidatorResult::basketTicketsInOrder()
{
    // Each append lists the basket's tickets by ascending fare product id and, within one id, the
    // one added last first. A second append adds a whole second list, and a null basket adds
    // nothing and logs nothing.
    ValidatorResult r;
    r.setTemplate(QStringLiteral("EMV"));
    const auto basket = basketOfThree();

    // Ascending fare product id; within one id the ticket added last first.
    const QStringList order{"T1", "T3b", "T3a"};
    for (int round = 0; round < 2; ++round) {
        for (const QString& id : order)
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("[validator.result] Appending ticket id: ") + id));
        r.appendTicketsData(basket);
    }
    r.appendTicketsData(nullptr);

    const QJsonArray tickets = r.toJson()[QStringLiteral("tickets")].toArray();
    QCOMPARE(tickets.size(), 6); // appended twice without reset: listed twice
    QStringList ids;
    for (const QJsonValue& t : tickets)
        ids << t[QStringLiteral("ticketId")].toString();
    QCOMPARE(ids, order + order);

    const auto all = basket->getTickets();
    // The first listed ticket equals the first of the basket's tickets in the basket's own toJson
    // form, so appending does not reshape ticket objects.
    QCOMPARE(tickets.at(0).toObject(), all.first().toJson());
}

void TestValidatorResult::attachedRecordsInJson()
{
    // A Greek default locale makes prevPassengerTypeName come from the el entry of the name map.
    // The scope guard restores the C locale even when a failing QCOMPARE returns early.
    QLocale::setDefault(QLocale(QLocale::Greek, QLocale::Greece));
    auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });

    ValidatorResult r;
    r.setTransactionType(ValidatorResult::StoredJourneysValidation);
    const QJsonObject customer = object(R"({"id": 12, "name": "Eleni", "passengerType": {"code": "PT_ADULT"}})");
    r.setPassenger(QSharedPointer<tulvan::Customer>::create(customer));
    const QJsonObject actionJson = object(R"({"id": 9, "counter": 2, "transactionType": "STORED_JOURNEYS_TOP_UP"})");
    r.setActionRecord(QSharedPointer<tulvan::ActionRecord>::create(tulvan::Action::fromJson(actionJson)));
    r.setPrevPassengerType(QSharedPointer<tulvan::PassengerType>::create(object(
        R"({"id": 2, "multiLanguageFieldsMap": {"name": {"en": "Adult", "el": "Ενήλικας"}}})")));

    const QJsonObject transaction = r.toJson()[QStringLiteral("transaction")].toObject();
    // The passenger is written as the customer JSON it was built from, and card.action as the
    // action JSON, both unchanged.
    QCOMPARE(transaction[QStringLiteral("passenger")].toObject(), customer);
    QCOMPARE(at(transaction, QStringLiteral("card.action")).toObject(), actionJson);
    QCOMPARE(transaction[QStringLiteral("prevPassengerTypeId")], QJsonValue(2));
    QCOMPARE(transaction[QStringLiteral("prevPassengerTypeName")], QJsonValue(QStringLiteral("Ενήλικας")));

    // An action record without its action writes null rather than failing.
    r.setActionRecord(QSharedPointer<tulvan::ActionRecord>::create());
    QVERIFY(at(r.toJson(), QStringLiteral("transaction.card.action")).isNull());
}

void TestValidatorResult::timesWrittenInUtc_data()
{
    QTest::addColumn<QDateTime>("time");
    // The same instant in four representations must give the same Z text, so the record converts
    // to UTC before formatting.
    const QDateTime instant = utc(2024, 3, 5, 7, 8, 9);
    QTest::newRow("utc") << instant;
    QTest::newRow("local clock") << instant.toLocalTime();
    QTest::newRow("offset +05:00") << instant.toOffsetFromUtc(5 * 3600);
    QTest::newRow("offset -03:30") << instant.toOffsetFromUtc(-(3 * 3600 + 1800));
}

void TestValidatorResult::timesWrittenInUtc()
{
    QFETCH(QDateTime, time);

    ValidatorResult r;
    r.setTransactionType(ValidatorResult::PeriodPassValidation);
    r.setTimeStamp(time);
    r.setIssueTimestamp(time);
    r.setFpActivationTimestamp(time);
    r.setInitialValue(30);

    const QJsonObject transaction = r.toJson()[QStringLiteral("transaction")].toObject();
    QCOMPARE(transaction[QStringLiteral("timestamp")].toString(), QStringLiteral("2024-03-05T07:08:09Z"));
    QCOMPARE(transaction[QStringLiteral("issueTimestamp")].toString(), QStringLiteral("2024-03-05T07:08:09Z"));
    const QJsonObject pass = at(transaction, QStringLiteral("card.periodPass")).toObject();
    QCOMPARE(pass[QStringLiteral("activationTimestamp")].toString(), QStringLiteral("2024-03-05T07:08:09Z"));
    // Expiration is activation plus initialValue days: 5 March plus 30 days is 4 April, with the
    // time unchanged.
    QCOMPARE(pass[QStringLiteral("expirationTimestamp")].toString(), QStringLiteral("2024-04-04T07:08:09Z"));
}

void TestValidatorResult::timeTextOfAnyYear_data()
{
    // Whatever the year and the time's form, the text is the one Qt's own
    // formatter gives for "yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC (milliseconds
    // dropped, short years padded, years past 9999 and before 1 as Qt
    // writes them).
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("milliseconds") << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // Midnight local may fall on the previous day, and in the previous year, in UTC, depending on
    // the machine's zone.
    QTest::newRow("midnight local") << QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime);
    // 01:30 at +02:00 is 23:30 on 31 December 2024 in UTC, so the year in the text changes.
    QTest::newRow("offset across the new year")
            << QDateTime(QDate(2025, 1, 1), QTime(1, 30), Qt::OffsetFromUTC, 2 * 3600);
    QTest::newRow("year 1") << QDateTime(QDate(1, 1, 1), QTime(0, 0, 1), Qt::UTC);
    QTest::newRow("year 999") << QDateTime(QDate(999, 6, 7), QTime(8, 9, 10), Qt::UTC);
    QTest::newRow("year 9999") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("year -1") << QDateTime(QDate(-1, 3, 4), QTime(5, 6, 7), Qt::UTC);
}

void TestValidatorResult::timeTextOfAnyYear()
{
    QFETCH(QDateTime, time);
    ValidatorResult r;
    r.setTimeStamp(time);
    // The expected text comes from Qt's own formatter, so the test checks that the record uses the
    // same format and UTC conversion. The isEmpty check stops a row from passing with both sides
    // empty.
    const QString expected = time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(r.toJson()[QStringLiteral("transaction")].toObject()[QStringLiteral("timestamp")].toString(), expected);
}

void TestValidatorResult::copyIsIndependent()
{
    ValidatorResult original;
    original.setTicketUID(QStringLiteral("A"));
    original.setBalanceAfter(100);
    original.setPassenger(QSharedPointer<tulvan::Customer>::create(object(R"({"id": 1})")));
    // The original's whole JSON is taken before the copy changes, so any state the copy shares
    // with it would show up.
    const QJsonObject before = original.toJson();

    ValidatorResult copy = original;
    copy.setTicketUID(QStringLiteral("B"));
    copy.setBalanceAfter(50);
    copy.setResult(true);
    copy.setDenyReason(ValidatorResult::CardExpired);
    copy.setExpiry(QStringLiteral("today"));

    QCOMPARE(original.toJson(), before);
    QCOMPARE(original.getTicketUID(), QStringLiteral("A"));
    QCOMPARE(original.getRemaingBalance(), 100);
    QCOMPARE(original.getExpiry(), QString());
    QCOMPARE(copy.getTicketUID(), QStringLiteral("B"));
    QCOMPARE(copy.getRemaingBalance(), 50);
    // The customer record is shared, not copied.
    QCOMPARE(copy.passenger().data(), original.passenger().data());

    ValidatorResult assigned;
    // Assigning to an existing record must give the same JSON as copy construction does.
    assigned = copy;
    QCOMPARE(assigned.toJson(), copy.toJson());

    // The action records applied in one tap travel with every copy, in order.
    const auto first = QSharedPointer<tulvan::ActionRecord>::create();
    const auto second = QSharedPointer<tulvan::ActionRecord>::create();
    original.setActionRecords({first, second});
    const ValidatorResult carried = original;
    QCOMPARE(carried.actionRecords(), (QList<QSharedPointer<tulvan::ActionRecord>>{first, second}));
    // copy was taken before setActionRecords was called on original, so its list stays empty.
    QVERIFY(copy.actionRecords().isEmpty());
}

void TestValidatorResult::resetEqualsNew()
{
    ValidatorResult r;
    fillEverything(r);
    // fillEverything must really change the JSON. Otherwise the later equality with a new record
    // would prove nothing.
    QVERIFY(r.toJson() != ValidatorResult().toJson());

    r.setActionRecords({QSharedPointer<tulvan::ActionRecord>::create()});
    r.reset();
    QVERIFY(r.actionRecords().isEmpty());
    const ValidatorResult fresh;
    // The reset record is compared with a new one in all five forms, so fields used only by the
    // EMV form or by one card form are covered too.
    const auto resetForms = everyForm(r);
    const auto freshForms = everyForm(fresh);
    // Both lists come from everyForm, so they have the same length and the same order of forms.
    for (int i = 0; i < resetForms.size(); ++i)
        QCOMPARE(resetForms.at(i), freshForms.at(i));

    QCOMPARE(r.getResult(), fresh.getResult());
    QCOMPARE(r.getDenyReason(), fresh.getDenyReason());
    QCOMPARE(r.getTransactionType(), fresh.getTransactionType());
    QCOMPARE(r.getTimeStamp(), fresh.getTimeStamp());
    QCOMPARE(r.getTransferDuration(), 0);
    QCOMPARE(r.passengerId(), 0);
    QCOMPARE(r.getExpiry(), QString());
    QCOMPARE(r.getTicketUID(), QString());
    QCOMPARE(int(r.getBlockReason()), 0);
    QVERIFY(r.actionRecord().isNull());
    QVERIFY(r.passenger().isNull());
    QCOMPARE(r.getRemaingBalance(), 0);
    QCOMPARE(r.getRemainingJourneys(), 0);
    QCOMPARE(r.getRemainingPassDays(), 0);
    QCOMPARE(r.getShouldWriteBack(), false);
}

void TestValidatorResult::travelsThroughQueuedCall()
{
    // QMetaType::type finds the name only if ValidatorResult is registered. A queued call needs
    // that registration to copy the argument across threads.
    QVERIFY(QMetaType::type("ValidatorResult") != QMetaType::UnknownType);

    QThread worker;
    Receiver receiver;
    receiver.moveToThread(&worker);
    worker.start();

    ValidatorResult r;
    r.setTicketUID(QStringLiteral("04A1"));
    r.setDenyReason(ValidatorResult::CardPassback);
    // BlockingQueuedConnection runs take on the worker and waits until it returns, so the
    // receiver's fields are set before the next line. This works only because receiver lives on
    // another thread.
    QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::BlockingQueuedConnection,
                                      Q_ARG(ValidatorResult, r)));
    // The worker is stopped and joined before the receiver's fields are read and before worker and
    // receiver go out of scope.
    worker.quit();
    worker.wait();

    QCOMPARE(receiver.thread, &worker);
    QCOMPARE(receiver.received.toJson(), r.toJson());
}

namespace {

// The texts a record's JSON form has when written now.
void compareWithTextsWrittenNow(const ValidatorResult& r)
{
    // jsonTexts holds the object with its compact and indented text. Each must equal what toJson
    // and QJsonDocument give from the record now, whether the texts were prepared ahead or not.
    const ValidatorResult::JsonTexts texts = r.jsonTexts();
    const QJsonObject json = r.toJson();
    QCOMPARE(texts.json, json);
    QCOMPARE(texts.compact, QJsonDocument(json).toJson(QJsonDocument::Compact));
    QCOMPARE(texts.indented, QJsonDocument(json).toJson(QJsonDocument::Indented));
}

// The escaped quote and backslash, a null, an array, a nested object and a non-ASCII name mean any
// difference between prepared and freshly written text will show.
const char* const CardDocument = R"({"data":{"accountToken":"a\"b\\c","balance":1000,"info":{"carrierId":3},
    "product2":null,"usageLog":[{"amount":-150}],"name":"Ολυμπία"},"template":"VornDESv4","type":16,"uid":"04A1"})";

} // namespace

void TestValidatorResult::textsWrittenAhead_data()
{
    // kind picks the form: a card template with its document, the EMV template, a barcode ticket,
    // or a card with a passenger attached, which the row's label marks as not written ahead.
    QTest::addColumn<QString>("kind");
    QTest::newRow("card with its document") << "card";
    QTest::newRow("bank card") << "emv";
    QTest::newRow("QR ticket") << "qr";
    QTest::newRow("card with a passenger (not written ahead)") << "passenger";
}

// Written ahead on one thread or now, the texts are those of the record.
void TestValidatorResult::textsWrittenAhead()
{
    QFETCH(QString, kind);
    ValidatorResult r;
    r.setTicketUID(QStringLiteral("04A1"));
    r.setTimeStamp(utc(2024, 5, 6, 7, 8, 9));
    r.setDenyReason(ValidatorResult::CardNotAllowed);
    r.setTransactionType(ValidatorResult::EpurseDebit);
    r.setBalanceBefore(1000);
    r.setBalanceAfter(850);
    if (kind == QLatin1String("emv")) {
        r.setTemplate(QStringLiteral("EMV"));
        r.setEMVcardPAN(QStringLiteral("****1234"));
    } else if (kind == QLatin1String("qr")) {
        r.setTransactionType(ValidatorResult::Barcode);
        r.setTicketData(object(R"({"fromStopGroupId":1,"toStopGroupId":2})"));
    } else {
        r.setTemplate(QStringLiteral("VornDESv4"));
        r.setTicketData(object(CardDocument));
    }
    if (kind == QLatin1String("passenger"))
        r.setPassenger(QSharedPointer<tulvan::Customer>::create(object(R"({"id":12})")));

    // The ticket text is prepared before the full JSON texts, and a copy taken afterwards must
    // carry texts equal to freshly written ones.
    r.prepareTicketText();
    r.prepareJsonTexts();
    const ValidatorResult handedOn = r;
    compareWithTextsWrittenNow(handedOn);
    // Only the card row checks the memo, since only it sets CardDocument; JsonTextMemo::find must
    // return CardDocument's compact text.
    if (kind == QLatin1String("card")) {
        // The write request of the same document takes the text written for the verdict.
        QCOMPARE(manager::JsonTextMemo::find(object(CardDocument)),
                 QJsonDocument(object(CardDocument)).toJson(QJsonDocument::Compact));
    }
}

// A record changed after its texts were written ahead is written anew;
// copies made before keep texts that are theirs.
void TestValidatorResult::changeDropsTextsWrittenAhead()
{
    ValidatorResult r;
    r.setTemplate(QStringLiteral("VornDESv4"));
    r.setTicketData(object(CardDocument));
    r.prepareTicketText();
    r.prepareJsonTexts();
    const ValidatorResult before = r;

    // Setting the passenger after preparation must make jsonTexts reflect it, so its compact text
    // differs from the copy taken before. That copy must still match its own record.
    r.setPassenger(QSharedPointer<tulvan::Customer>::create(object(R"({"id":12})")));
    compareWithTextsWrittenNow(r);
    QVERIFY(r.jsonTexts().compact != before.jsonTexts().compact);
    compareWithTextsWrittenNow(before);

    ValidatorResult other = before;
    // Changing ticket data on a copy of before must give the copy its own texts and leave before's
    // texts as they were.
    other.setTicketData(object(R"({"data":{},"template":"VornDESv4","type":16,"uid":"04B2"})"));
    compareWithTextsWrittenNow(other);
    compareWithTextsWrittenNow(before);
}

// Runs the tests under QCoreApplication without a GUI. The moc include provides the Q_OBJECT code
// for Receiver and the test class, both defined in this .cpp.
QTEST_GUILESS_MAIN(TestValidatorResult)
#include "tst_validatorresult.moc"
