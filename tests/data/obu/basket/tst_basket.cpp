/*
 * Checks the Basket model through its public calls: populateBasket fills it from UI messages,
 * appendDBrespData from database answers, and reset, addTicket and clone change or copy it. Each
 * test loads a named case from basket_messages.json, drives the basket in a set order, and reads
 * the result back through the static ticket getters, toJson, the describe helper and toString.
 * Several tests depend on the order of calls, because a database answer also sets the previous
 * tickets, which later UI messages and resets leave in place. Expected log lines are declared with
 * QTest::ignoreMessage before the call that emits them.
 */
#include "data/obu/Basket.h"

#include "../fixtures/ObuFixtures.h"

#include <QtTest>

namespace {

// Every basket test reads its input through this helper, so all of its cases live in
// basket_messages.json; the name is taken as Latin-1 text.
QJsonObject message(const char* name)
{
    return obufixtures::loadCase(QStringLiteral("basket_messages.json"), QLatin1String(name));
}

// "<fare product id>:<price>:<ticket id>" of each ticket, in map order.
QStringList describe(const QMap<int, Basket::ticket>& tickets)
{
    QStringList out;
    // QMap iterates by ascending key, so tickets come out sorted by fare product id. A ticket with
    // no id ends in a bare colon, as in "1:100:".
    for (auto it = tickets.cbegin(); it != tickets.cend(); ++it) {
        out << QStringLiteral("%1:%2:%3")
                   .arg(QString::number(it.key()), QString::number(Basket::getPrice(*it)),
                        Basket::getTicketId(*it));
    }
    return out;
}

// Returns the first ticket in map order whose id matches, or a default ticket when none does;
// answerFields compares the id afterwards, so a miss fails there instead of passing on default
// fields.
Basket::ticket ticketWithId(const QMap<int, Basket::ticket>& tickets, const QString& ticketId)
{
    for (const Basket::ticket& t : tickets) {
        if (Basket::getTicketId(t) == ticketId)
            return t;
    }
    return Basket::ticket();
}

// Separator that toString puts around the title, the ticket list and the total, as the expected
// texts in toString_data show.
const QString kRule = QStringLiteral("---------------------------------------");

} // namespace

class TestBasket : public QObject
{
    Q_OBJECT
private slots:
    void newBasketIsEmpty();
    void ticketsOfOneIdNewestFirst();
    void populateReplacesButKeepsPrevious();
    void uiTicketFields();
    void uiNullReadsAsZero();
    void answerFields_data();
    void answerFields();
    void answerTicketJson();
    void nullPriceAddsNothing();
    void answerWithoutResp();
    void answerIsLogged();
    void resetKeepsPreviousTickets();
    void addTicketKeepsValue();
    void cloneIsIndependent();
    void toString_data();
    void toString();
};

void TestBasket::newBasketIsEmpty()
{
    const Basket basket;
    QCOMPARE(basket.getValue(), 0);
    QCOMPARE(basket.getTicketsInBasket(), 0);
    QVERIFY(basket.getTickets().isEmpty());
    QVERIFY(basket.getPreviousTickets().isEmpty());
}

void TestBasket::ticketsOfOneIdNewestFirst()
{
    Basket basket;
    // The logs come in insertion order: two tickets under fare product 3, then one under 1. The
    // expected list puts key 1 first and, within key 3, the later 200 before the earlier 150, so
    // tickets sharing an id read newest first. The value 450 is 150 + 200 + 100.
    QTest::ignoreMessage(QtInfoMsg, "Adding ticket Single with Id (3) and Price (150)");
    QTest::ignoreMessage(QtInfoMsg, "Adding ticket Single night with Id (3) and Price (200)");
    QTest::ignoreMessage(QtInfoMsg, "Adding ticket Child with Id (1) and Price (100)");
    basket.populateBasket(message("ui three tickets"));
    QCOMPARE(basket.getValue(), 450);
    QCOMPARE(basket.getTicketsInBasket(), 3);
    QCOMPARE(describe(basket.getTickets()), (QStringList{"1:100:", "3:200:", "3:150:"}));
}

void TestBasket::populateReplacesButKeepsPrevious()
{
    Basket basket;
    // The answer sets the previous tickets T-1 and T-2. Each UI message that follows replaces the
    // current tickets and value, the second leaving only the 250 ticket, while the previous
    // tickets stay as the answer left them.
    basket.appendDBrespData(message("db answer"));
    basket.populateBasket(message("ui three tickets"));
    basket.populateBasket(message("ui one full ticket"));
    QCOMPARE(basket.getValue(), 250);
    QCOMPARE(describe(basket.getTickets()), QStringList{"8:250:"});
    QCOMPARE(describe(basket.getPreviousTickets()), (QStringList{"5:150:T-1", "6:200:T-2"}));
}

void TestBasket::uiTicketFields()
{
    Basket basket;
    basket.populateBasket(message("ui one full ticket"));
    const Basket::ticket t = basket.getTickets().first();
    QCOMPARE(Basket::getFareProductId(t), 8);
    QCOMPARE(Basket::getPrice(t), 250);
    QCOMPARE(Basket::getPassengerType(t), 1);
    QCOMPARE(Basket::getFareProductName(t), QStringLiteral("Day pass"));
    QCOMPARE(Basket::getAxisId(t), 7);
    QCOMPARE(Basket::getCurrentStopId(t), 202);
    QCOMPARE(Basket::getFromStopGroupId(t), 20);
    QCOMPARE(Basket::getFromStopId(t), 202);
    QCOMPARE(Basket::getMaterialId(t), 3);
    QCOMPARE(Basket::getPaymentChannel(t), 2);
    QCOMPARE(Basket::getPaymentMethodId(t), 1);
    QCOMPARE(Basket::getRouteExecutionId(t), 5551);
    QCOMPARE(Basket::getRouteExecutionUuid(t), 0); // a text reads as 0
    QCOMPARE(Basket::getRouteId(t), 66);
    QCOMPARE(Basket::getSeatNumber(t), 12);
    QCOMPARE(Basket::getToStopGroupId(t), 40);
    QCOMPARE(Basket::getToStopId(t), 403);
    QCOMPARE(Basket::getDepartureDate(t), QStringLiteral("2024-05-01T10:00:00Z"));
    // Fields only the database service fills are not taken from the UI.
    QVERIFY(Basket::getTicketId(t).isEmpty());
    QVERIFY(Basket::getReservationCode(t).isEmpty());
    QCOMPARE(Basket::getCommisionPrice(t), 0);
    QCOMPARE(Basket::getIsOpenTicket(t), false);
    QCOMPARE(Basket::getZreportId(t), 0);
}

void TestBasket::uiNullReadsAsZero()
{
    Basket basket;
    basket.populateBasket(message("ui null and missing fields"));
    const Basket::ticket t = basket.getTickets().first();
    // In a UI message a null or missing field reads as 0 and is written back as 0, unlike a
    // database answer, where a null reads as -999 and is written back as null.
    QCOMPARE(Basket::getSeatNumber(t), 0);
    QCOMPARE(t.toJson().value(QStringLiteral("seatNumber")), QJsonValue(0));
}

void TestBasket::answerFields_data()
{
    QTest::addColumn<QString>("ticketId");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("field");
    QTest::addColumn<QJsonValue>("json");

    // Each row pairs what a getter returns with what toJson writes for the same key: in an answer
    // a null field reads as -999 and is written as null, while a missing field reads as 0 and is
    // written as 0.
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("seat null") << "T-1" << "seatNumber" << -999 << null;
    QTest::newRow("seat missing") << "T-2" << "seatNumber" << 0 << QJsonValue(0);
    QTest::newRow("Z-report null") << "T-1" << "zReportId" << -999 << null;
    QTest::newRow("Z-report given") << "T-2" << "zReportId" << 88 << QJsonValue(88);
    QTest::newRow("uuid null") << "T-1" << "routeExecutionUuid" << -999 << null;
    QTest::newRow("to stop group null") << "T-1" << "toStopGroupId" << -999 << null;
    QTest::newRow("commission") << "T-1" << "commisionPrice" << 35 << QJsonValue(35);
    QTest::newRow("commission missing") << "T-2" << "commisionPrice" << 0 << QJsonValue(0);
}

void TestBasket::answerFields()
{
    QFETCH(QString, ticketId);
    QFETCH(QString, key);
    QFETCH(int, field);
    QFETCH(QJsonValue, json);

    Basket basket;
    basket.appendDBrespData(message("db answer"));
    const Basket::ticket t = ticketWithId(basket.getTickets(), ticketId);
    QCOMPARE(Basket::getTicketId(t), ticketId);
    // Gathering every getter under its JSON key lets one table drive several fields; each key used
    // in the rows is present here, so value() never falls back to its default 0.
    const QMap<QString, int> fields{{"seatNumber", Basket::getSeatNumber(t)},
                                    {"zReportId", Basket::getZreportId(t)},
                                    {"routeExecutionUuid", Basket::getRouteExecutionUuid(t)},
                                    {"toStopGroupId", Basket::getToStopGroupId(t)},
                                    {"commisionPrice", Basket::getCommisionPrice(t)}};
    QCOMPARE(fields.value(key), field);
    QCOMPARE(t.toJson().value(key), json);
}

void TestBasket::answerTicketJson()
{
    Basket basket;
    basket.appendDBrespData(message("db answer"));
    const Basket::ticket t = ticketWithId(basket.getTickets(), QStringLiteral("T-1"));
    // Every key the database service sent comes back with the same value.
    const QJsonObject sent = message("db answer").value(QStringLiteral("resp")).toArray().first().toObject();
    const QJsonObject written = t.toJson();
    // The size check gives a clearer failure than the whole-object compare when toJson adds or
    // drops a key.
    QCOMPARE(written.size(), 23);
    QCOMPARE(written, sent);
}

void TestBasket::nullPriceAddsNothing()
{
    Basket basket;
    basket.appendDBrespData(message("db answer with a null price"));
    const Basket::ticket t = ticketWithId(basket.getTickets(), QStringLiteral("T-3"));
    // The null price reads as -999 yet adds nothing: the value of 300 is T-4's Return ticket
    // alone, as answerIsLogged's log lines show, while the count of 2 still includes T-3.
    QCOMPARE(Basket::getPrice(t), -999);
    QCOMPARE(t.toJson().value(QStringLiteral("price")), QJsonValue(QJsonValue::Null));
    QCOMPARE(basket.getValue(), 300);
    QCOMPARE(basket.getTicketsInBasket(), 2);
}

void TestBasket::answerWithoutResp()
{
    Basket basket;
    basket.appendDBrespData(message("db answer"));
    basket.populateBasket(message("ui three tickets"));
    // An answer with no resp array clears current tickets, value and previous tickets alike, even
    // though an earlier answer and a UI message filled them.
    basket.appendDBrespData(message("db answer without resp"));
    QCOMPARE(basket.getValue(), 0);
    QVERIFY(basket.getTickets().isEmpty());
    QVERIFY(basket.getPreviousTickets().isEmpty());
}

void TestBasket::answerIsLogged()
{
    Basket basket;
    basket.populateBasket(message("ui three tickets"));
    // Each listed message must be emitted by the call below or the test fails. The "before" list
    // shows the UI tickets, with empty ticket ids, in map order 1, 3, 3.
    QTest::ignoreMessage(QtInfoMsg, "Updating tickets in basket from DB response...");
    QTest::ignoreMessage(QtInfoMsg, "Tickets in basket before: ");
    QTest::ignoreMessage(QtInfoMsg, "Ticket Id:  - Fare Product Id: 1");
    QTest::ignoreMessage(QtInfoMsg, "Ticket Id:  - Fare Product Id: 3");
    QTest::ignoreMessage(QtInfoMsg, "Ticket Id:  - Fare Product Id: 3");
    QTest::ignoreMessage(QtInfoMsg, "Adding ticket Free ride with Id (5) and Price (-999)");
    QTest::ignoreMessage(QtInfoMsg, "Adding ticket Return with Id (6) and Price (300)");
    QTest::ignoreMessage(QtInfoMsg, "Tickets in basket after: ");
    QTest::ignoreMessage(QtInfoMsg, "Ticket Id: T-3 - Fare Product Id: 5");
    QTest::ignoreMessage(QtInfoMsg, "Ticket Id: T-4 - Fare Product Id: 6");
    basket.appendDBrespData(message("db answer with a null price"));
}

void TestBasket::resetKeepsPreviousTickets()
{
    Basket basket;
    basket.appendDBrespData(message("db answer"));
    // Right after an answer the previous tickets equal the current ones; reset then zeroes value
    // and count but keeps the previous tickets.
    QCOMPARE(describe(basket.getPreviousTickets()), describe(basket.getTickets()));
    basket.reset();
    QCOMPARE(basket.getValue(), 0);
    QCOMPARE(basket.getTicketsInBasket(), 0);
    QCOMPARE(describe(basket.getPreviousTickets()), (QStringList{"5:150:T-1", "6:200:T-2"}));
}

void TestBasket::addTicketKeepsValue()
{
    Basket basket;
    basket.populateBasket(message("ui three tickets"));
    Basket::ticket extra;
    extra.fareProductId = 3;
    extra.price = 999;
    extra.ticketId = QStringLiteral("X");
    // addTicket places the ticket first among those under id 3, as the newest, but leaves the
    // value at 450 even though its price is 999.
    basket.addTicket(extra);
    QCOMPARE(basket.getValue(), 450);
    QCOMPARE(describe(basket.getTickets()), (QStringList{"1:100:", "3:999:X", "3:200:", "3:150:"}));
}

void TestBasket::cloneIsIndependent()
{
    Basket basket;
    basket.appendDBrespData(message("db answer"));
    basket.populateBasket(message("ui three tickets"));
    // The copy is taken after both messages; resetting and clearing the original afterwards leaves
    // the copy's value, count and previous tickets unchanged.
    const Basket::Ptr copy = basket.clone();
    basket.reset();
    basket.appendDBrespData(message("db answer without resp"));
    QCOMPARE(copy->getValue(), 450);
    QCOMPARE(copy->getTicketsInBasket(), 3);
    QCOMPARE(describe(copy->getPreviousTickets()), (QStringList{"5:150:T-1", "6:200:T-2"}));
}

void TestBasket::toString_data()
{
    QTest::addColumn<QString>("fixtureCase"); // empty: a new basket
    QTest::addColumn<bool>("fromDatabase");
    QTest::addColumn<QString>("text");
    // Prices are cents shown divided by 100 with two decimals, so 250 prints as 2.50. A ticket
    // line is a space, the ticket id, a space and the bracketed price, so a UI ticket without an
    // id starts with two spaces; a new basket has no ticket lines between the rules.
    QTest::newRow("new basket") << "" << false
                                << QStringList{kRule, " BASKET", kRule, kRule, " Total : 0.00", kRule}
                                       .join('\n');
    QTest::newRow("one UI ticket of 250 cents")
        << "ui one full ticket" << false
        << QStringList{kRule, " BASKET", kRule, "  (2.50)", kRule, " Total : 2.50", kRule}.join('\n');
    // T-3's null price of -999 prints as -9.99 but is left out of the total, which is T-4's 300
    // shown as 3.00.
    QTest::newRow("issued tickets, one without price")
        << "db answer with a null price" << true
        << QStringList{kRule, " BASKET", kRule, " T-3 (-9.99)", " T-4 (3.00)", kRule, " Total : 3.00",
                       kRule}
               .join('\n');
    // The total stops at the bound of its range instead of wrapping round.
    QTest::newRow("UI prices past the int range")
        << "ui prices past the int range" << false
        << QStringList{kRule, " BASKET", kRule, "  (21474836.47)", "  (21474836.47)", kRule,
                       " Total : 21474836.47", kRule}
               .join('\n');
    // Each of the two prices reads as the lowest int, -2147483648 cents, and their total stays at
    // that bound instead of overflowing.
    QTest::newRow("answer prices past the int range")
        << "db answer with prices past the int range" << true
        << QStringList{kRule, " BASKET", kRule, " N-1 (-21474836.48)", " N-2 (-21474836.48)", kRule,
                       " Total : -21474836.48", kRule}
               .join('\n');
}

void TestBasket::toString()
{
    QFETCH(QString, fixtureCase);
    QFETCH(bool, fromDatabase);
    QFETCH(QString, text);
    Basket basket;
    // An empty case name leaves the basket new; fromDatabase picks which loader reads the case,
    // since UI messages and database answers go through different calls.
    if (!fixtureCase.isEmpty()) {
        const QJsonObject json = message(qPrintable(fixtureCase));
        if (fromDatabase)
            basket.appendDBrespData(json);
        else
            basket.populateBasket(json);
    }
    QCOMPARE(basket.toString(), text);
}

QTEST_GUILESS_MAIN(TestBasket)
#include "tst_basket.moc"
