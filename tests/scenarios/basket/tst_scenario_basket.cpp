// The touch UI's basket paid with a bank card, through the whole program:
// the basket issued at the database service, the passenger LCD's basket
// screen, the bank card's payment stored, its trip record written by the
// reader, the verdict shown and published, and the payment outcome stored
// after the write.
#include "../ScenarioSteps.h"

#include "support/FakeUiSales.h"

using namespace scenario;

namespace {

const QJsonObject Single = FakeUiSales::basketTicket(1, 120, QStringLiteral("Single"));
const QJsonObject Return = FakeUiSales::basketTicket(2, 230, QStringLiteral("Return"));

QJsonObject bankCardWithError(int code)
{
    QJsonObject card = bankCard();
    if (code != 0)
        card.insert(QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), code},
                                {QStringLiteral("command"), QStringLiteral("emv")},
                                {QStringLiteral("what"), QStringLiteral("declined")}});
    return card;
}

QJsonArray paramsOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("params")).toArray();
}

} // namespace

class TestScenarioBasket : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void bankCardPaysTheBasket();
    void bankCardRefused_data();
    void bankCardRefused();

private:
    // vek online with the issue, store and result requests answered.
    bool bringOnline();
    // The UI's basket of the two tickets, issued and on the passenger LCD.
    bool sendBasket();

    std::unique_ptr<Fixture> f;
};

void TestScenarioBasket::init()
{
    f.reset(new Fixture);
    QVERIFY(f->setUp());
}

void TestScenarioBasket::cleanup()
{
    f->dumpOnFailure();
    f.reset();
}

bool TestScenarioBasket::bringOnline()
{
    f->dbService->answer(QStringLiteral("issueEMVTickets"),
                         QJsonArray{FakeUiSales::issuedTicket(Single, QStringLiteral("T-100")),
                                    FakeUiSales::issuedTicket(Return, QStringLiteral("T-200"))});
    f->dbService->answer(QStringLiteral("storeEMVTickets"), QJsonArray());
    f->dbService->answer(QStringLiteral("storeEMVResult"), QJsonArray());
    return f->startVek() && f->bringOnline();
}

bool TestScenarioBasket::sendBasket()
{
    f->lcd->clear();
    // Sent in the order the driver pressed them; issued by fare product.
    if (!f->uiPeer->publishJson(FakeUiSales::basketTopic(), FakeUiSales::basket({Return, Single})))
        return false;
    return QTest::qWaitFor([&] { return !f->dbService->requests(QStringLiteral("issueEMVTickets")).isEmpty(); },
                           Patience)
           && QTest::qWaitFor([&] { return f->lcd->briefs().contains(QStringLiteral("lcd/draw/bitmap 4")); },
                              Patience);
}

void TestScenarioBasket::bankCardPaysTheBasket()
{
    QVERIFY(bringOnline());
    QVERIFY(sendBasket());

    // The issue request: one object per ticket, ascending fare product, with
    // exactly the ticket's eighteen fields.
    const QJsonArray issued = paramsOf(f->dbService->requests(QStringLiteral("issueEMVTickets")).first());
    QCOMPARE(issued.size(), 2);
    QCOMPARE(issued.at(0).toObject().value(QStringLiteral("fareProductId")).toInt(), 1);
    QCOMPARE(issued.at(1).toObject().value(QStringLiteral("fareProductId")).toInt(), 2);
    QCOMPARE(issued.at(0).toObject().keys().size(), 18);
    QCOMPARE(issued.at(0).toObject().value(QStringLiteral("price")).toInt(), 120);
    QCOMPARE(issued.at(1).toObject().value(QStringLiteral("departureDate")).toString(),
             QStringLiteral("2026-12-14"));
    // The passenger LCD shows the basket screen with its summary inset.
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("lcd/store/buffer 5")), Patience);

    QVERIFY(f->tap(bankCard()));

    // The payment stored at the database service: the issued tickets with
    // their ids and the bank card's token, masked number and brand.
    QTRY_COMPARE_WITH_TIMEOUT(f->dbService->requests(QStringLiteral("storeEMVTickets")).size(), 1, Patience);
    const QJsonArray stored = paramsOf(f->dbService->requests(QStringLiteral("storeEMVTickets")).first());
    QCOMPARE(stored.size(), 2);
    const QJsonObject first = stored.at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("ticketId")).toString(), QStringLiteral("T-100"));
    QCOMPARE(stored.at(1).toObject().value(QStringLiteral("ticketId")).toString(), QStringLiteral("T-200"));
    QCOMPARE(first.value(QStringLiteral("emvToken")).toString(), QStringLiteral("7F2C9A01D4"));
    QCOMPARE(first.value(QStringLiteral("PAN")).toString(), QStringLiteral("411111******1111"));
    QCOMPARE(first.value(QStringLiteral("cardBrand")).toString(), QStringLiteral("VISA"));
    QCOMPARE(first.value(QStringLiteral("zReportId")).toInt(), 55);
    QCOMPARE(first.value(QStringLiteral("seatNumber")), QJsonValue(QJsonValue::Null));

    // The trip record the reader is asked to write: this terminal, the
    // basket's total and one line per ticket.
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1, Patience));
    const QJsonObject written = f->reader->lastRequest(FakeCardReader::Write).json();
    QCOMPARE(written.value(QStringLiteral("template")).toString(), QStringLiteral("EMV"));
    const QJsonObject trip =
        written.value(QStringLiteral("data")).toObject().value(QStringLiteral("tripData")).toObject();
    QCOMPARE(trip.value(QStringLiteral("SN")).toString(), QStringLiteral("dev-uuid-9"));
    QCOMPARE(trip.value(QStringLiteral("am")).toInt(), 350);
    QVERIFY(!trip.value(QStringLiteral("dt")).toString().isEmpty());
    QCOMPARE(trip.value(QStringLiteral("tk")).toArray(),
             (QJsonArray{QJsonObject{{"d", "Single"}, {"t", "T-100"}, {"a", 120}},
                         QJsonObject{{"d", "Return"}, {"t", "T-200"}, {"a", 230}}}));

    // The verdict: paid, a bank-card transaction for two tickets, shown on
    // the card-valid screen and published, never sent to the OBU.
    QVERIFY(f->observer->waitFor(EmvProgress, 1, Patience));
    QCOMPARE(f->observer->received(EmvProgress).first().json(),
             (QJsonObject{{QStringLiteral("state"), QStringLiteral("processing")}}));
    const QJsonObject verdict = publishedVerdict(*f, EmvScanned);
    const QJsonObject transaction = transactionOf(verdict);
    QCOMPARE(transaction.value(QStringLiteral("result")).toBool(), true);
    QCOMPARE(transaction.value(QStringLiteral("type")).toInt(), 10);
    QCOMPARE(transaction.value(QStringLiteral("totalAmount")).toInt(), 350);
    QCOMPARE(transaction.value(QStringLiteral("numberOfTickets")).toInt(), 2);
    QCOMPARE(transaction.value(QStringLiteral("PAN")).toString(), QStringLiteral("411111******1111"));
    QCOMPARE(verdict.value(QStringLiteral("tickets")).toArray().size(), 2);
    QCOMPARE(verdict.value(QStringLiteral("tickets")).toArray().at(1).toObject().value(QStringLiteral("ticketId")),
             QJsonValue(QStringLiteral("T-200")));
    int timeout = -1;
    QTRY_COMPARE_WITH_TIMEOUT(screenShowing(*f, verdict, &timeout), 5, Patience);
    QCOMPARE(timeout, 2000);

    // The write confirmed: the outcome of the payment is stored per ticket.
    QTRY_COMPARE_WITH_TIMEOUT(f->dbService->requests(QStringLiteral("storeEMVResult")).size(), 1, Patience);
    QCOMPARE(paramsOf(f->dbService->requests(QStringLiteral("storeEMVResult")).first()),
             (QJsonArray{QJsonObject{{"ticketId", "T-100"}, {"errorCode", 0}},
                         QJsonObject{{"ticketId", "T-200"}, {"errorCode", 0}}}));
    QTest::qWait(300);
    QVERIFY(f->obuWatcher->received(ObuValidatedCard).isEmpty());
    QCOMPARE(f->reader->count(FakeCardReader::Write), 1);
    QCOMPARE(f->observer->received(EmvScanned).size(), 1);

    // The UI empties the basket after the sale: nothing more is issued, the
    // passenger LCD rests on the idle screen, and the next bank card pays
    // for nothing.
    f->lcd->clear();
    QVERIFY(f->reader->publishCardRemoved(QStringLiteral("08123456")));
    QVERIFY(f->uiPeer->publishJson(FakeUiSales::basketTopic(), FakeUiSales::basket({})));
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("lcd/draw/bitmap 0")), Patience);
    QCOMPARE(f->dbService->requests(QStringLiteral("issueEMVTickets")).size(), 1);
    QVERIFY(f->tap(bankCard(QStringLiteral("08654321"))));
    QVERIFY(f->observer->waitFor(EmvScanned, 2, Patience));
    QCOMPARE(denyReasonOf(f->observer->received(EmvScanned).last().json()), 705);
    QCOMPARE(f->dbService->requests(QStringLiteral("storeEMVTickets")).size(), 1);
}

void TestScenarioBasket::bankCardRefused_data()
{
    QTest::addColumn<bool>("basket");          // the UI sends the two-ticket basket
    QTest::addColumn<bool>("issueAnswered");   // the database service answers the issue request
    QTest::addColumn<int>("maxTickets");       // "vek/max_emv_tickets", 0: default
    QTest::addColumn<int>("readerError");      // the reader's bank-card result code, 0: none
    QTest::addColumn<int>("storeError");       // the store answer's error id
    QTest::addColumn<int>("writeError");       // the reader fails the write with it, 0: written
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<bool>("storeRequested");  // the payment reached the database service
    QTest::addColumn<int>("tripLines");        // ticket lines in the written trip record
    QTest::addColumn<int>("resultCode");       // the stored payment outcome, -1: none stored

    QTest::newRow("no basket") << false << true << 0 << 0 << 0 << 0 << 705 << false << 0 << -1;
    QTest::newRow("issue unanswered: basket emptied") << true << false << 0 << 0 << 0 << 0 << 705 << false << 0 << -1;
    QTest::newRow("more tickets than allowed") << true << true << 1 << 0 << 0 << 0 << 706 << false << 0 << -1;
    QTest::newRow("amount too low at the reader") << true << true << 0 << 412 << 0 << 0 << 713 << false << 2 << -1;
    QTest::newRow("payment not allowed") << true << true << 0 << 0 << 603 << 0 << 707 << true << 0 << -1;
    QTest::newRow("printer out of paper") << true << true << 0 << 0 << 206 << 0 << 724 << true << 0 << -1;
    QTest::newRow("paid, write failed") << true << true << 0 << 0 << 0 << 450 << 0 << true << 2 << 450;
}

void TestScenarioBasket::bankCardRefused()
{
    QFETCH(bool, basket);
    QFETCH(bool, issueAnswered);
    QFETCH(int, maxTickets);
    QFETCH(int, readerError);
    QFETCH(int, storeError);
    QFETCH(int, writeError);
    QFETCH(int, denyReason);
    QFETCH(bool, storeRequested);
    QFETCH(int, tripLines);
    QFETCH(int, resultCode);

    if (maxTickets > 0)
        f->vek.set(QStringLiteral("vek/max_emv_tickets"), maxTickets);
    if (!issueAnswered)
        f->vek.set(QStringLiteral("db/timeout_ms"), ShortLookupTimeoutMs);
    QVERIFY(bringOnline());
    if (!issueAnswered)
        f->dbService->unscript(QStringLiteral("issueEMVTickets"));
    if (storeError != 0)
        f->dbService->answer(QStringLiteral("storeEMVTickets"), QJsonArray(), storeError,
                             QStringLiteral("refused"));
    if (writeError != 0)
        f->reader->fail(FakeCardReader::Write, writeError, QStringLiteral("card removed"));
    if (basket) {
        if (issueAnswered) {
            QVERIFY(sendBasket());
        } else {
            QVERIFY(f->uiPeer->publishJson(FakeUiSales::basketTopic(), FakeUiSales::basket({Return, Single})));
            QVERIFY(f->vek.logged(QStringLiteral("===> Basket cleared!"), Patience));
        }
    }

    QVERIFY(f->tap(bankCardWithError(readerError)));
    const QJsonObject verdict = publishedVerdict(*f, EmvScanned);
    QCOMPARE(denyReasonOf(verdict), denyReason);
    QCOMPARE(transactionOf(verdict).value(QStringLiteral("result")).toBool(), denyReason == 0);
    QCOMPARE(transactionOf(verdict).value(QStringLiteral("type")).toInt(), 10);
    QTRY_COMPARE_WITH_TIMEOUT(screenShowing(*f, verdict), denyReason == 0 ? 5 : 6, Patience);

    // Refused or not, the trip record goes back to the reader; only a paid
    // basket keeps its lines (and a reader error, for the reader to show).
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1, Patience));
    const QJsonObject trip = f->reader->lastRequest(FakeCardReader::Write)
                                 .json()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("tripData"))
                                 .toObject();
    QCOMPARE(trip.value(QStringLiteral("tk")).toArray().size(), tripLines);
    QCOMPARE(f->dbService->requests(QStringLiteral("storeEMVTickets")).isEmpty(), !storeRequested);

    if (resultCode >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(f->dbService->requests(QStringLiteral("storeEMVResult")).size(), 1, Patience);
        const QJsonArray results = paramsOf(f->dbService->requests(QStringLiteral("storeEMVResult")).first());
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0).toObject().value(QStringLiteral("errorCode")).toInt(), resultCode);
    } else {
        // A refused payment leaves no outcome to store.
        QVERIFY(f->vek.logged(QStringLiteral("EMV card already rejected (No ticket issued)"), Patience));
        QVERIFY(f->dbService->requests(QStringLiteral("storeEMVResult")).isEmpty());
    }
    // The next card is taken as usual.
    f->reader->succeed(FakeCardReader::Write);
    QVERIFY(f->reader->publishCardRemoved(QStringLiteral("08123456")));
    QVERIFY(f->tap(desfireCard()));
    QVERIFY(f->observer->waitFor(RfidScanned, 1, Patience));
    QVERIFY(f->obuWatcher->received(ObuValidatedCard).size() <= 1);
    QVERIFY(f->vek.isRunning());
}

QTEST_GUILESS_MAIN(TestScenarioBasket)
#include "tst_scenario_basket.moc"
