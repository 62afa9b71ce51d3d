// The remote card action and the record of its execution: reading, the
// Base64 snapshot round trip, the completion-report body and text forms.
#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tulvan;

namespace {

// Text that is not a JSON object gives an empty object, not an error, so a broken fixture shows up
// as failed comparisons.
QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Top-up action shared by every test here. Both dates use the day/month/year form with seconds.
const char* kTopUp = R"({"id": 57, "accountToken": "tok-1", "smartCardUuid": "04A1B2C3", "status": "UNASSIGNED",
    "counter": 4, "transactionType": "STORED_JOURNEYS_TOP_UP", "fareProductCode": "FP_10",
    "passengerTypeCode": "PT_STUDENT", "passengerTypeExpirationDate": "31/12/2025 23:59:59",
    "actionDate": "24/08/2024 10:05:00", "note": "kept"})";

} // namespace

class TestRecordsAction : public QObject
{
    Q_OBJECT
private slots:
    void actionFields();
    void actionDates_data();
    void actionDates();
    void snapshotRoundTrip();
    void badSnapshot_data();
    void badSnapshot();
    void actionToString();
    void recordFromAction();
    void recordBody_data();
    void recordBody();
    void recordToString();
};

void TestRecordsAction::actionFields()
{
    const Action::Ptr action = Action::fromJson(parse(kTopUp));
    QCOMPARE(action->id(), 57);
    QCOMPARE(action->accountToken(), QStringLiteral("tok-1"));
    QCOMPARE(action->smartCardUuid(), QStringLiteral("04A1B2C3"));
    QCOMPARE(action->status(), QStringLiteral("UNASSIGNED"));
    QCOMPARE(action->counter(), 4);
    QCOMPARE(action->transactionType(), QStringLiteral("STORED_JOURNEYS_TOP_UP"));
    QCOMPARE(action->fareProductCode(), QStringLiteral("FP_10"));
    QCOMPARE(action->passengerTypeCode(), QStringLiteral("PT_STUDENT"));
    // The whole received object comes back, including "note", which no accessor reads.
    QCOMPARE(action->toJson(), parse(kTopUp));
}

void TestRecordsAction::actionDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // Only the dd/MM/yyyy HH:mm:ss form is accepted, and it is read as local time. The same
    // instant in ISO form, or an empty text, gives an invalid date.
    QTest::newRow("local time") << "31/12/2025 23:59:59"
                                << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
    QTest::newRow("iso form") << "2025-12-31T23:59:59" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestRecordsAction::actionDates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // Both date members get the same text, so each row checks both readers. The record is built
    // straight from the object rather than through fromJson.
    const Action action(QJsonObject{{"passengerTypeExpirationDate", text}, {"actionDate", text}});
    // Validity is compared first because the failing rows expect a default QDateTime, and only
    // valid rows have a value worth matching.
    QCOMPARE(action.passengerTypeExpirationDate().isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(action.passengerTypeExpirationDate(), expected);
        QCOMPARE(action.actionDate(), expected);
    }
    // A missing member also reads as an invalid date, not as a default moment.
    QVERIFY(!Action(QJsonObject()).passengerTypeExpirationDate().isValid());
}

void TestRecordsAction::snapshotRoundTrip()
{
    const Action::Ptr action = Action::fromJson(parse(kTopUp));
    const QString snapshot = action->snapshot();
    // Padded Base64 has a length that is a multiple of four. The pattern admits only the standard
    // alphabet with trailing padding, so no line breaks or URL-safe characters.
    QCOMPARE(snapshot.size() % 4, 0);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(snapshot).hasMatch());
    // The Base64 carries the indented JSON text.
    QCOMPARE(QByteArray::fromBase64(snapshot.toLatin1()), QJsonDocument(parse(kTopUp)).toJson(QJsonDocument::Indented));
    // Decoding the snapshot and parsing it again gives back the same object and fields as the
    // original action.
    const Action::Ptr back = Action::fromSnapshot(snapshot);
    QCOMPARE(back->toJson(), action->toJson());
    QCOMPARE(back->id(), 57);
}

void TestRecordsAction::badSnapshot_data()
{
    QTest::addColumn<QString>("text");
    // Each row fails at a different stage: characters outside Base64, Base64 of text that is not
    // JSON, Base64 of JSON that is an array rather than an object, and no text at all.
    QTest::newRow("not base64") << "@@@ not base64 @@@";
    QTest::newRow("base64 of text") << QString::fromLatin1(QByteArray("hello").toBase64());
    QTest::newRow("base64 of an array") << QString::fromLatin1(QByteArray("[1,2]").toBase64());
    QTest::newRow("empty") << "";
}

void TestRecordsAction::badSnapshot()
{
    QFETCH(QString, text);
    const Action::Ptr action = Action::fromSnapshot(text);
    // For each of these inputs fromSnapshot still returns an action whose JSON is empty, so a bad
    // snapshot yields an empty action rather than a null pointer.
    QVERIFY(action);
    QVERIFY(action->toJson().isEmpty());
}

void TestRecordsAction::actionToString()
{
    // Labels are padded to one column. The dates print in the same dd/MM/yyyy form they were read
    // in, and the unread "note" member is not listed.
    const QString expected = QStringLiteral(
        "--- Action ----------------------------------------\n"
        "ID                 : 57\n"
        "Account Token      : tok-1\n"
        "Smart Card UID     : 04A1B2C3\n"
        "Action Status      : UNASSIGNED\n"
        "Action Counter     : 4\n"
        "Transaction Type   : STORED_JOURNEYS_TOP_UP\n"
        "FareProduct Code   : FP_10\n"
        "PassengerType Code : PT_STUDENT\n"
        "PT Expiration Date : 31/12/2025 23:59:59\n"
        "Action Date        : 24/08/2024 10:05:00\n"
        "-------------------------------------------------");
    QCOMPARE(Action(parse(kTopUp)).toString(), expected);
}

void TestRecordsAction::recordFromAction()
{
    const Action::Ptr action = Action::fromJson(parse(kTopUp));
    // The two clock readings bracket the constructor, so the check below proves the record stamps
    // its date with the current local time when built from an action.
    const QDateTime before = QDateTime::currentDateTime();
    const ActionRecord record(action);
    const QDateTime after = QDateTime::currentDateTime();
    // The account token, counter and card identifier are copied from the action; the action's
    // smartCardUuid is read back here through smartCardUid.
    QCOMPARE(record.accountToken(), QStringLiteral("tok-1"));
    QCOMPARE(record.counter(), 4);
    QCOMPARE(record.smartCardUid(), QStringLiteral("04A1B2C3"));
    // The record holds the very pointer it was given, not a copy of the action.
    QCOMPARE(record.action(), action);
    QCOMPARE(record.actionDate().timeSpec(), Qt::LocalTime);
    QVERIFY(record.actionDate() >= before && record.actionDate() <= after);
    // Balances and journey counts start as null variants, and the send count starts at zero.
    QVERIFY(record.balanceBefore().isNull());
    QVERIFY(record.balanceAfter().isNull());
    QVERIFY(record.journeysBefore().isNull());
    QVERIFY(record.journeysAfter().isNull());
    QCOMPARE(record.sendAttempts(), 0);

    // A default record has no action and a null date. incSendAttempts adds its argument to the
    // count, so 0 + 2 + 1 gives 3.
    ActionRecord empty;
    QVERIFY(empty.action().isNull());
    QVERIFY(empty.actionDate().isNull());
    empty.incSendAttempts(2);
    empty.incSendAttempts(1);
    QCOMPARE(empty.sendAttempts(), 3);
}

void TestRecordsAction::recordBody_data()
{
    QTest::addColumn<QVariant>("journeysBefore");
    QTest::addColumn<QVariant>("journeysAfter");
    QTest::addColumn<QString>("expected");
    const QString common = QStringLiteral(R"("accountToken": "tok-1", "counter": 4, "actionDate": "24/08/2024 10:05:00",
        "deviceUuid": "dev-1", "smartCardUuid": "04A1B2C3", "snapshot": "c25hcA==",)");
    // Counts read back from the store as NULL columns are null texts.
    QTest::newRow("stored journeys") << QVariant(3) << QVariant(13)
                                     << "{" + common
                                            + R"("journeysBefore": 3, "journeysAfter": 13, "balanceBefore": "", "balanceAfter": ""})";
    QTest::newRow("period pass") << QVariant(QString()) << QVariant(QString())
                                 << "{" + common
                                        + R"("journeysBefore": "", "journeysAfter": "", "balanceBefore": "", "balanceAfter": ""})";
}

void TestRecordsAction::recordBody()
{
    QFETCH(QVariant, journeysBefore);
    QFETCH(QVariant, journeysAfter);
    QFETCH(QString, expected);
    ActionRecord record(Action::fromJson(parse(kTopUp)));
    // Fixing the date replaces the construction-time stamp, so the body is the same on every run.
    record.setActionDate(QDateTime(QDate(2024, 8, 24), QTime(10, 5), Qt::LocalTime));
    record.setDeviceUuid(QStringLiteral("dev-1"));
    record.setSnapshot(QStringLiteral("c25hcA=="));
    record.setCode(QStringLiteral("FP_10"));
    // A QVariant holding 3 is written as the JSON number 3, while a variant holding a null text is
    // written as an empty string.
    record.setJourneysBefore(journeysBefore);
    record.setJourneysAfter(journeysAfter);
    record.setBalanceBefore(QVariant(QString()));
    record.setBalanceAfter(QVariant(QString()));
    const QJsonObject body = record.toJson();
    // Object equality ignores member order, so the expected text may list members in any order.
    QCOMPARE(body, parse(expected));
    QVERIFY(!body.contains(QStringLiteral("code")));
    QVERIFY(!body.contains(QStringLiteral("action")));
}

void TestRecordsAction::recordToString()
{
    ActionRecord record(Action::fromJson(parse(kTopUp)));
    record.setActionDate(QDateTime(QDate(2024, 8, 24), QTime(10, 5), Qt::LocalTime));
    record.setDeviceUuid(QStringLiteral("dev-1"));
    record.setCode(QStringLiteral("FP_10"));
    // setSendAttempts sets the count outright, unlike incSendAttempts, which adds to it.
    record.setSendAttempts(2);
    // The text form shows the action's id and the code set on the record, but no snapshot or
    // balances.
    const QString expected = QStringLiteral(
        "--- ACTION RECORD ---------------------------------------\n"
        "Action ID          : 57\n"
        "Account Token      : tok-1\n"
        "Action Counter     : 4\n"
        "Action Date        : 24/08/2024 10:05:00\n"
        "Device UUID        : dev-1\n"
        "Smart Card UID     : 04A1B2C3\n"
        "FP/PT Code         : FP_10\n"
        "Send Attempts      : 2\n"
        "-------------------------------------------------");
    QCOMPARE(record.toString(), expected);
}

// QTEST_APPLESS_MAIN runs the slots without an application object; nothing in this file needs an
// event loop.
QTEST_APPLESS_MAIN(TestRecordsAction)
#include "tst_records_action.moc"
