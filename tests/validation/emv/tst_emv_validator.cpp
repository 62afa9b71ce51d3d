// The bank-card validator with a real broker and a scripted database
// service: reader codes, basket checks and store answers in the order they
// are decided, the trip record written back, the stored tickets and the
// verdict.
#include "../DbServiceFixture.h"

#include "data/obu/Basket.h"
#include "media/cards/emv/EmvCard.h"
#include "validation/TicketDb.h"
#include "validation/VornEmvValidator.h"

#include <QJsonArray>
#include <QtTest>

using namespace validationtest;

namespace {

// The instant the card clock is pinned to in initTestCase; paidVerdictAndTripRecord expects this
// exact text back as the transaction timestamp, and the trip date without the trailing Z.
const char* const NowText = "2024-06-15T12:00:00Z";
// The fixture scripts answers, clears them and counts requests by this method name, so every store
// check in the tests goes through it.
const QString StoreMethod = QStringLiteral("storeEMVTickets");

QDateTime now()
{
    // Parsed from the same text as the expected timestamp, so the pinned clock and the compared
    // string cannot drift apart.
    return QDateTime::fromString(QString::fromLatin1(NowText), Qt::ISODate);
}

// The reader's card document; a code below 0 leaves out the error object.
QJsonObject cardDocument(int readerCode)
{
    // The token, PAN and brand here reappear in storedTickets and paidVerdictAndTripRecord, so
    // changing them means changing those expectations too.
    QJsonObject document{
        {"uid", "08123456"},
        {"type", 64},
        {"template", "EMV"},
        {"data", QJsonObject{{"EMVtoken", "7F2C9A01D4"},
                             {"PAN", "411111******1111"},
                             {"cardBrand", "VISA"}}},
    };
    // Zero still adds an error object, and only negative codes omit it. The decision rows use -1
    // for a card with no error at all.
    if (readerCode >= 0)
        document.insert("error", QJsonObject{{"code", readerCode}});
    return document;
}

// One ticket as the database service issued it.
QJsonObject issuedTicket(int n)
{
    // The price is 100 + n, so a basket of three totals 101 + 102 + 103 = 306, the amount checked
    // in paidVerdictAndTripRecord. The null fields let storedTickets check that unset numbers go
    // back as null.
    return QJsonObject{
        {"axisId", 7},
        {"currentStopId", 101},
        {"fareProductId", n},
        {"fromStopId", 101},
        {"fromStopGroupId", 10},
        {"materialId", 3},
        {"passengerType", 1},
        {"paymentChannel", 2},
        {"paymentMethodId", 4},
        {"price", 100 + n},
        {"routeExecutionId", 5551},
        {"routeExecutionUuid", 77},
        {"routeId", 66},
        {"seatNumber", QJsonValue::Null},
        {"toStopGroupId", 20},
        {"toStopId", QJsonValue::Null},
        {"commisionPrice", QJsonValue::Null},
        {"zReportId", 12},
        {"ticketId", QStringLiteral("T%1").arg(n)},
        {"fareProductName", QStringLiteral("Single %1").arg(n)},
        {"reservationCode", ""},
        {"isOpenTicket", false},
        {"departureDate", "2024-06-15"},
    };
}

std::shared_ptr<Basket> basketOf(int tickets)
{
    QJsonArray resp;
    // Tickets are numbered from 1. A count of 0 leaves the array empty, which gives the
    // empty-basket rows their basket.
    for (int n = 1; n <= tickets; ++n)
        resp.append(issuedTicket(n));
    auto basket = std::make_shared<Basket>();
    // The tickets are wrapped the way the database service answers, under "resp".
    basket->appendDBrespData(QJsonObject{{"resp", resp}});
    return basket;
}

QJsonObject tripOf(const VornEMV::Card& card)
{
    // A missing key yields an empty object, so on a card without trip data the counts and amounts
    // read as 0.
    return card.toJson().value("data").toObject().value("tripData").toObject();
}

} // namespace

class TestEmvValidator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void decisions_data();
    void decisions();
    void paidVerdictAndTripRecord();
    void storedTickets();
    void refusedWithoutCardOrRoute();
    void codeTables_data();
    void codeTables();

private:
    struct Outcome {
        bool ok = false;
        // Read on the test thread after the worker has filled it.
        ValidatorResult result;
    };
    // Made and run on a worker thread, as the card road does.
    Outcome validate(VornEMV::Card* card, std::shared_ptr<Basket> basket,
                     std::shared_ptr<tulvan::Route> route);

    DbServiceFixture m_fixture;
    // Loaded once from the fixtures and shared by every test. refusedWithoutCardOrRoute passes
    // nullptr instead of this.
    std::shared_ptr<tulvan::Route> m_route;
    // Parented to the test object. init sets max_emv_tickets back to 5 before each test, so one
    // row's limit never carries into the next.
    Configuration* m_settings = nullptr;
};

void TestEmvValidator::initTestCase()
{
    // The published device uuid and userId come back later as the trip's SN and the verdict's
    // userId.
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.publishDevice(
        QJsonObject{{"id", 3}, {"deviceUuid", "VK-0042"}, {"userId", 17}}));
    m_route = twoZoneRoute(QStringLiteral(VEK_TEST_SOURCE_DIR "/../fixtures"));
    QVERIFY(m_route);
    m_settings = new Configuration(this);
    // The clock is pinned before any validation runs, so every trip date and timestamp equals
    // NowText.
    fixedNow() = now();
    CardTime::setClock(fixedClock);
}

void TestEmvValidator::init()
{
    // Drops any answer an earlier test scripted, so a row whose store column is empty or "silent"
    // finds no scripted answer.
    m_fixture.service->unscript(StoreMethod);
    // Resets the limit to 5 before each test.
    m_settings->set(QStringLiteral("vek/max_emv_tickets"), 5);
}

void TestEmvValidator::cleanupTestCase()
{
    CardTime::setClock(nullptr);
}

TestEmvValidator::Outcome TestEmvValidator::validate(VornEMV::Card* card,
                                                     std::shared_ptr<Basket> basket,
                                                     std::shared_ptr<tulvan::Route> route)
{
    Outcome outcome;
    DBManager& db = *m_fixture.db;
    // The validator and the unread TicketDb are built and destroyed inside the lambda, so they
    // live only on the worker thread. The outcome is captured by reference and filled there.
    const bool ended = runOnWorker([&] {
        VornEmvValidator validator(db, basket);
        TicketDb unopened; // the bank-card validator never reads the store
        outcome.ok = validator.validate(card, route, unopened);
        outcome.result = validator.getResult();
    });
    // If the run does not end, the outcome keeps its defaults (ok false, a default result), and
    // the caller's comparisons then fail.
    if (!ended)
        qWarning("validation did not end");
    return outcome;
}

void TestEmvValidator::decisions_data()
{
    QTest::addColumn<int>("readerCode"); // -1: no error object
    QTest::addColumn<int>("tickets");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("store"); // error id answered, "silent", or "" (not asked)
    // A deny of 0 means accepted. decisions derives the expected ok and result flags from this
    // column.
    QTest::addColumn<int>("deny");
    QTest::addColumn<int>("lines");     // ticket lines left in the trip record

    // The order of the decision: 704, then an empty basket (705), then too
    // many tickets (706), then any other reader error, then the store.
    QTest::newRow("paid") << -1 << 3 << 5 << "0" << 0 << 3;
    // A code of 400 passes like a card with no error object; codeTables maps 400 to 0.
    QTest::newRow("reader success code") << 400 << 3 << 5 << "0" << 0 << 3;
    // Exactly the limit still passes; only a count above it is refused.
    QTest::newRow("limit reached") << -1 << 5 << 5 << "0" << 0 << 5;
    // Three tickets against a limit of 2 give 706, proving the limit is read from the setting
    // rather than the default 5.
    QTest::newRow("limit from the setting") << -1 << 3 << 2 << "" << 706 << 0;
    // 704 is decided before any basket check, and the basket's lines stay in the trip record.
    QTest::newRow("tap one card, payable basket keeps lines") << 473 << 3 << 5 << "" << 704 << 3;
    QTest::newRow("tap one card, empty basket") << 473 << 0 << 5 << "" << 704 << 0;
    QTest::newRow("tap one card, too many tickets") << 473 << 6 << 5 << "" << 704 << 0;
    // An empty basket (705) wins over a later reader error such as 402.
    QTest::newRow("empty basket before reader error") << 402 << 0 << 5 << "" << 705 << 0;
    QTest::newRow("empty basket") << -1 << 0 << 5 << "" << 705 << 0;
    QTest::newRow("too many before reader error") << 402 << 6 << 5 << "" << 706 << 0;
    QTest::newRow("too many tickets") << -1 << 6 << 5 << "" << 706 << 0;
    // Reader refusals decided after the basket checks keep the lines but charge nothing.
    QTest::newRow("card rejected keeps lines") << 402 << 3 << 5 << "" << 702 << 3;
    QTest::newRow("code out of the table") << 427 << 3 << 5 << "" << 700 << 3;
    QTest::newRow("tap one card on denylist code order") << 433 << 2 << 5 << "" << 709 << 2;
    // Refusals that come from the store clear the ticket lines.
    QTest::newRow("store not allowed") << -1 << 3 << 5 << "603" << 707 << 0;
    QTest::newRow("store printer fault") << -1 << 3 << 5 << "205" << 723 << 0;
    QTest::newRow("store unknown error id") << -1 << 3 << 5 << "999" << 700 << 0;
    // The store is asked, and counted, but has no scripted answer; this row expects 400.
    QTest::newRow("store without answer") << -1 << 3 << 5 << "silent" << 400 << 0;
}

void TestEmvValidator::decisions()
{
    QFETCH(int, readerCode);
    QFETCH(int, tickets);
    QFETCH(int, limit);
    QFETCH(QString, store);
    QFETCH(int, deny);
    QFETCH(int, lines);

    m_settings->set(QStringLiteral("vek/max_emv_tickets"), limit);
    // Only a numeric store column scripts an answer. An error id of 0 is sent with an empty
    // message and stands for a successful store.
    if (!store.isEmpty() && store != QLatin1String("silent")) {
        const int errorId = store.toInt();
        m_fixture.service->answer(StoreMethod, QJsonArray(), errorId,
                                  errorId ? QStringLiteral("refused") : QString());
    }
    // The fixture keeps requests from earlier rows and tests, so the count is compared as a
    // difference.
    const int before = m_fixture.service->requests(StoreMethod).size();

    VornEMV::Card card(cardDocument(readerCode));
    const auto basket = basketOf(tickets);
    const Outcome outcome = validate(&card, basket, m_route);

    QCOMPARE(int(outcome.result.getDenyReason()), deny);
    // The returned flag and the result's own flag must both follow the deny column.
    QCOMPARE(outcome.ok, deny == 0);
    QCOMPARE(outcome.result.getResult(), deny == 0);
    QCOMPARE(int(outcome.result.getTransactionType()), int(ValidatorResult::EmvValidation));
    // Write-back is expected on every row, refused or not.
    QVERIFY(outcome.result.getShouldWriteBack());

    const QJsonObject trip = tripOf(card);
    QCOMPARE(trip.value("tk").toArray().size(), lines);
    // Nothing is charged for a refused payment.
    QCOMPARE(trip.value("am").toInt(), deny == 0 ? basket->getValue() : 0);
    // A store request is expected exactly when the row names a store outcome, "silent" included.
    QCOMPARE(m_fixture.service->requests(StoreMethod).size() - before, store.isEmpty() ? 0 : 1);
}

void TestEmvValidator::paidVerdictAndTripRecord()
{
    m_fixture.service->answer(StoreMethod, QJsonArray{QJsonObject{{"stored", true}}});
    VornEMV::Card card(cardDocument(-1));
    const auto basket = basketOf(3);
    const Outcome outcome = validate(&card, basket, m_route);
    QVERIFY(outcome.ok);

    const QJsonObject trip = tripOf(card);
    // The device uuid published in initTestCase.
    QCOMPARE(trip.value("SN").toString(), QStringLiteral("VK-0042"));
    QCOMPARE(trip.value("dt").toString(), QStringLiteral("2024-06-15T12:00:00"));
    QCOMPARE(trip.value("am").toInt(), 101 + 102 + 103);
    QCOMPARE(trip.value("tk").toArray(),
             (QJsonArray{QJsonObject{{"d", "Single 1"}, {"t", "T1"}, {"a", 101}},
                         QJsonObject{{"d", "Single 2"}, {"t", "T2"}, {"a", 102}},
                         QJsonObject{{"d", "Single 3"}, {"t", "T3"}, {"a", 103}}}));

    const QJsonObject json = outcome.result.toJson();
    const QJsonObject transaction = json.value("transaction").toObject();
    QCOMPARE(transaction.value("type").toInt(), 10);
    QCOMPARE(transaction.value("result").toBool(), true);
    // Unlike the trip's dt, the verdict's timestamp keeps the trailing Z.
    QCOMPARE(transaction.value("timestamp").toString(), QString::fromLatin1(NowText));
    QCOMPARE(transaction.value("totalAmount").toInt(), 306);
    QCOMPARE(transaction.value("numberOfTickets").toInt(), 3);
    QCOMPARE(transaction.value("emvToken").toString(), QStringLiteral("7F2C9A01D4"));
    QCOMPARE(transaction.value("PAN").toString(), QStringLiteral("411111******1111"));
    QCOMPARE(transaction.value("cardBrand").toString(), QStringLiteral("VISA"));
    QCOMPARE(transaction.value("userId").toInt(), 17);
    QJsonArray basketTickets;
    // The verdict's tickets must equal the basket's tickets serialised in the same order.
    for (const Basket::ticket& t : basket->getTickets())
        basketTickets.append(t.toJson());
    QCOMPARE(json.value("tickets").toArray(), basketTickets);
    const QJsonObject route = json.value("route").toObject();
    // Apart from stopUuid, these equal the issued tickets' axisId, routeExecutionId, routeId,
    // currentStopId and fromStopGroupId.
    QCOMPARE(route.value("axisId").toInt(), 7);
    QCOMPARE(route.value("routeExecutionId").toInt(), 5551);
    QCOMPARE(route.value("routeId").toInt(), 66);
    QCOMPARE(route.value("stopId").toInt(), 101);
    QCOMPARE(route.value("stopUuid").toInt(), 1001);
    QCOMPARE(route.value("stopGroupId").toInt(), 10);
    // The basket itself is left as it was.
    QCOMPARE(basket->getTicketsInBasket(), 3);
}

void TestEmvValidator::storedTickets()
{
    // An empty answer with no error id counts as a successful store.
    m_fixture.service->answer(StoreMethod, QJsonArray());
    VornEMV::Card card(cardDocument(-1));
    const int before = m_fixture.service->requests(StoreMethod).size();
    QVERIFY(validate(&card, basketOf(2), m_route).ok);
    const QList<QJsonObject> requests = m_fixture.service->requests(StoreMethod);
    QCOMPARE(requests.size(), before + 1);
    // The tickets travel as the request's params array, one object per basket ticket and in basket
    // order.
    const QJsonArray sent = requests.last().value("params").toArray();
    QCOMPARE(sent.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // The issued ticket comes back with the card's identity; numbers
        // the service left unset go back as null.
        QJsonObject expected = issuedTicket(i + 1);
        expected.insert("emvToken", "7F2C9A01D4");
        expected.insert("PAN", "411111******1111");
        expected.insert("cardBrand", "VISA");
        QCOMPARE(sent.at(i).toObject(), expected);
    }
    QVERIFY(sent.at(0).toObject().value("seatNumber").isNull());
    QVERIFY(sent.at(0).toObject().value("commisionPrice").isNull());
}

void TestEmvValidator::refusedWithoutCardOrRoute()
{
    // Not on a route: refused before any other test, nothing stored.
    const int before = m_fixture.service->requests(StoreMethod).size();
    VornEMV::Card card(cardDocument(-1));
    // With no route the verdict is 200, yet write-back is still asked for, and the route block in
    // the JSON is all zeros.
    Outcome outcome = validate(&card, basketOf(2), nullptr);
    QCOMPARE(int(outcome.result.getDenyReason()), 200);
    QVERIFY(!outcome.ok);
    QVERIFY(outcome.result.getShouldWriteBack());
    QCOMPARE(tripOf(card).value("tk").toArray().size(), 0);
    QCOMPARE(tripOf(card).value("am").toInt(), 0);
    const QJsonObject route = outcome.result.toJson().value("route").toObject();
    QCOMPARE(route.value("axisId").toInt(), 0);

    // No bank card at all.
    outcome = validate(nullptr, basketOf(2), m_route);
    QCOMPARE(int(outcome.result.getDenyReason()), 200);
    QVERIFY(!outcome.ok);
    // Neither refusal sent anything to the store.
    QCOMPARE(m_fixture.service->requests(StoreMethod).size(), before);
}

void TestEmvValidator::codeTables_data()
{
    QTest::addColumn<bool>("reader");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("deny");

    // Each row maps a list of reader codes to one deny reason. The last row collects codes
    // expected to fall through to 700, among them 0, -1 and codes just outside the table.
    const QList<QPair<QList<int>, int>> readerRows{
        {{400}, 0},
        {{401, 405, 408, 416, 417, 420, 421, 422, 423, 426, 431, 435}, 700},
        {{418, 428, 430, 470, 471, 472, 474}, 701},
        {{402, 407, 419, 425, 434, 438, 439}, 702},
        {{475}, 703},
        {{473}, 704},
        {{406}, 708},
        {{433, 436, 437}, 709},
        {{410}, 710},
        {{403, 404, 409, 415, 429}, 711},
        {{411}, 712},
        {{412}, 713},
        {{413}, 714},
        {{414}, 715},
        {{424}, 716},
        {{432}, 717},
        {{427, 440, 455, 469, 0, -1, 476}, 700},
    };
    for (const auto& row : readerRows)
        for (const int code : row.first)
            QTest::addRow("reader %d", code) << true << code << row.second;

    // The same layout for database error ids. The last row holds ids expected to fall through to
    // 700, including a negative one.
    const QList<QPair<QList<int>, int>> databaseRows{
        {{0}, 0},           {{6, 300}, 700}, {{601, 602, 603, 604}, 707},
        {{201}, 719},       {{202}, 720},    {{203}, 721},
        {{204}, 722},       {{205}, 723},    {{206}, 724},
        {{1, 301, 605, -6}, 700},
    };
    for (const auto& row : databaseRows)
        for (const int code : row.first)
            QTest::addRow("database %d", code) << false << code << row.second;
}

void TestEmvValidator::codeTables()
{
    QFETCH(bool, reader);
    QFETCH(int, code);
    QFETCH(int, deny);
    // The column picks which static mapping is tested. Database codes are cast to the DBerror enum
    // first, so unlisted values such as 999 or -6 reach the mapping as they are.
    const int mapped = reader
        ? int(VornEmvValidator::mapEMVerrorToDenyReason(code))
        : int(VornEmvValidator::mapDBerrorToDenyReason(DBManagerPrivate::DBerror(code)));
    QCOMPARE(mapped, deny);
}

QTEST_GUILESS_MAIN(TestEmvValidator)
#include "tst_emv_validator.moc"
