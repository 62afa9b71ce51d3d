/*
 * Checks how VornEMV::Card reads the reader document in card.json and how it writes its trip
 * record back. Most slots edit one key of the fixture held in m_card, build a Card from the edited
 * copy, and then compare a getter or the exception text. The trip slots set the timestamp, amount,
 * terminal serial and ticket lines, then compare toJson with the trip-record.json fixture.
 * initTestCase must run first, because every other slot reads m_card.
 */
#include "media/cards/emv/EmvCard.h"

#include "../CardTestUtil.h"

#include <QtTest>

using namespace CardTestUtil;
using VornEMV::Card;
using VornEMV::EMVticketEntry;

namespace {

// An undefined value marks a table row that deletes the key, which leaves null free to be tested
// as a value of its own.
const QJsonValue kRemove(QJsonValue::Undefined);

// Applies one table row and returns an edited copy: it removes the key at the slash-separated path
// for kRemove and sets the value there otherwise.
QJsonObject edited(const QJsonObject& document, const QString& path, const QJsonValue& value)
{
    return value.isUndefined() ? removed(document, path) : with(document, path, value);
}

// Builds one ticket line for addEMVTicketEntry; the amount is unsigned.
EMVticketEntry line(const QString& description, const QString& id, unsigned int amount)
{
    EMVticketEntry entry;
    entry.setDescription(description);
    entry.setTicketId(id);
    entry.setAmount(amount);
    return entry;
}

} // namespace

class TestEmvCard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsReaderValues();
    void readerOutcome_data();
    void readerOutcome();
    void missingKey_data();
    void missingKey();
    void wrongTypes();
    void emptyTripRecord();
    void tripRecord();
    void tripTimeInItsOwnZone();
    void clearTickets();

private:
    // Reader document from card.json, loaded once in initTestCase.
    QJsonObject m_card;
};

void TestEmvCard::initTestCase()
{
    m_card = loadFixture(QStringLiteral("card.json"));
    QCOMPARE(Card::MyTemplate, QStringLiteral("EMV"));
}

void TestEmvCard::readsReaderValues()
{
    const Card card(m_card);
    QCOMPARE(card.getUid(), QStringLiteral("08123456"));
    QCOMPARE(card.getType(), 64);
    QCOMPARE(card.getTemplate(), QStringLiteral("EMV"));
    QCOMPARE(card.getEMVcardToken(), QStringLiteral("7F2C9A01D4"));
    QCOMPARE(card.getEMVcardPAN(), QStringLiteral("411111******1111"));
    QCOMPARE(card.getEMVcardBrand(), QStringLiteral("VISA"));
}

void TestEmvCard::readerOutcome_data()
{
    QTest::addColumn<QJsonValue>("error");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // With no error object the card reports 400 and does not throw. An error object that is
    // present must hold code, but a code given as text reads as 0 instead of failing. An empty
    // object or null throws the missing-code message.
    QTest::newRow("no error object") << kRemove << 400 << QString();
    QTest::newRow("code 412") << QJsonValue(QJsonObject{{"code", 412}}) << 412 << QString();
    QTest::newRow("code 0") << QJsonValue(QJsonObject{{"code", 0}}) << 0 << QString();
    QTest::newRow("code as text") << QJsonValue(QJsonObject{{"code", "412"}}) << 0 << QString();
    QTest::newRow("empty error object") << QJsonValue(QJsonObject()) << 0
                                        << "card missing 'code' field in top level";
    QTest::newRow("null error") << QJsonValue(QJsonValue::Null) << 0 << "card missing 'code' field in top level";
}

void TestEmvCard::readerOutcome()
{
    QFETCH(QJsonValue, error);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QJsonObject document = edited(m_card, QStringLiteral("error"), error);
    // Rows with an empty message expect construction to succeed, so only those rows build a second
    // Card to read the code.
    QCOMPARE(thrownMessage([&document] { Card card(document); }), message);
    if (message.isEmpty())
        QCOMPARE(Card(document).getEMVerror(), code);
}

void TestEmvCard::missingKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::newRow("uid") << "uid" << "card missing 'uid' field in top level";
    QTest::newRow("type") << "type" << "card missing 'type' field in top level";
    QTest::newRow("template") << "template" << "card missing 'template' field in top level";
    QTest::newRow("data") << "data" << "card missing 'data' field in top level";
    // Keys under data and error are reported with the same top-level wording as the envelope keys.
    QTest::newRow("EMVtoken") << "data/EMVtoken" << "card missing 'EMVtoken' field in top level";
    QTest::newRow("PAN") << "data/PAN" << "card missing 'PAN' field in top level";
    QTest::newRow("cardBrand") << "data/cardBrand" << "card missing 'cardBrand' field in top level";
    QTest::newRow("code") << "error/code" << "card missing 'code' field in top level";
}

void TestEmvCard::missingKey()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    const QJsonObject document = removed(m_card, path);
    QCOMPARE(thrownMessage([&document] { Card card(document); }), message);
}

void TestEmvCard::wrongTypes()
{
    // Wrongly typed values do not throw: a null PAN and a numeric brand read as empty text, and
    // type given as the text 64 reads as 0.
    QJsonObject document = with(m_card, QStringLiteral("data/PAN"), QJsonValue(QJsonValue::Null));
    document = with(document, QStringLiteral("data/cardBrand"), 5);
    document = with(document, QStringLiteral("type"), QStringLiteral("64"));
    const Card card(document);
    QCOMPARE(card.getEMVcardPAN(), QString());
    QCOMPARE(card.getEMVcardBrand(), QString());
    QCOMPARE(card.getType(), 0);

    // "data" that is not an object fails on its first key.
    const QJsonObject notObject = with(m_card, QStringLiteral("data"), QStringLiteral("x"));
    QCOMPARE(thrownMessage([&notObject] { Card c(notObject); }),
             QStringLiteral("card missing 'EMVtoken' field in top level"));
}

void TestEmvCard::emptyTripRecord()
{
    const Card card(m_card);
    // With nothing set, toJson writes only the template and an empty trip record: blank serial and
    // time, amount 0 and no tickets. It leaves out uid, type and the reader values.
    QCOMPARE(card.toJson(), QJsonObject({
        {"template", "EMV"},
        {"data", QJsonObject{{"tripData", QJsonObject{{"SN", ""}, {"dt", ""}, {"am", 0}, {"tk", QJsonArray()}}}}}}));
}

void TestEmvCard::tripRecord()
{
    Card card(m_card);
    card.setTicketTimestamp(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
    card.setTicketsAmount(250);
    card.setTerminalSN(QStringLiteral("VK-0042"));
    card.addEMVTicketEntry(line(QStringLiteral("Single"), QStringLiteral("T1"), 120));
    card.addEMVTicketEntry(line(QStringLiteral("Single"), QStringLiteral("T2"), 130));
    // Neither the uid, the type, nor what the reader extracted is written.
    QCOMPARE(card.toJson(), loadFixture(QStringLiteral("trip-record.json")));
}

void TestEmvCard::tripTimeInItsOwnZone()
{
    Card card(m_card);
    const QDateTime utcTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // The same instant moved to UTC+1 is written as local wall time with no zone suffix, so
    // 05:06:07 UTC becomes 06:06:07 and the text depends on the offset the caller passes in.
    card.setTicketTimestamp(utcTime.toOffsetFromUtc(3600));
    QCOMPARE(at(card.toJson(), QStringLiteral("data/tripData/dt")), QJsonValue(QStringLiteral("2025-03-04T06:06:07")));
}

void TestEmvCard::clearTickets()
{
    Card card(m_card);
    card.setTicketTimestamp(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
    card.setTicketsAmount(250);
    card.setTerminalSN(QStringLiteral("VK-0042"));
    card.addEMVTicketEntry(line(QStringLiteral("Single"), QStringLiteral("T1"), 120));
    // Clearing empties only the ticket list; the time, amount and serial stay, so the expected
    // record is the full fixture with tk replaced by an empty array.
    card.clearEMVTickets();
    QJsonObject expected = loadFixture(QStringLiteral("trip-record.json"));
    expected = with(expected, QStringLiteral("data/tripData/tk"), QJsonArray());
    QCOMPARE(card.toJson(), expected);
}

QTEST_GUILESS_MAIN(TestEmvCard)
#include "tst_emvcard.moc"
