// A print run through the whole program: the touch UI asks the database
// service to issue paper tickets; while they print, vek is on its printing
// screen with the card reader off and no card validated, and it returns to
// validation when the printer is done, fails, or never answers.
#include "../ScenarioSteps.h"

#include "support/FakeUiSales.h"

#include <algorithm>

using namespace scenario;

namespace {

const int PrintingScreen = 12;
const int IdleScreen = 1;

const QJsonObject Single = FakeUiSales::basketTicket(1, 120, QStringLiteral("Single"));
const QJsonObject Return = FakeUiSales::basketTicket(2, 230, QStringLiteral("Return"));

} // namespace

class TestScenarioPrinting : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void printRun_data();
    void printRun();
    void printerNeverAnswers();

private:
    // Online, with the two-ticket basket issued when asked.
    bool bringOnline(bool withBasket = true);
    bool requestPrint(const QString& method, const QString& id);
    bool printerDone(const QString& method, const QString& id, int errorId);
    // A card tapped now is neither validated nor written.
    bool tapIgnored(const QString& uid);
    // The readers are back and a card is validated as usual.
    bool validatesAgain(int enablesBefore);

    std::unique_ptr<Fixture> f;
    // The touch UI's own link to the database service.
    std::unique_ptr<FakePeer> uiDbClient;
};

void TestScenarioPrinting::init()
{
    f.reset(new Fixture);
    QVERIFY(f->setUp());
    uiDbClient.reset(new FakePeer(QStringLiteral("ui-db-client")));
    QVERIFY(uiDbClient->connectTo(f->obuBroker));
}

void TestScenarioPrinting::cleanup()
{
    f->dumpOnFailure();
    uiDbClient.reset();
    f.reset();
}

bool TestScenarioPrinting::bringOnline(bool withBasket)
{
    f->dbService->answer(QStringLiteral("issueEMVTickets"),
                         QJsonArray{FakeUiSales::issuedTicket(Single, QStringLiteral("T-100")),
                                    FakeUiSales::issuedTicket(Return, QStringLiteral("T-200"))});
    if (!f->startVek() || !f->bringOnline() || !waitForScreenId(*f, IdleScreen))
        return false;
    // The touch UI settled on its idle screen.
    if (!QTest::qWaitFor(
            [&] {
                const QList<QJsonObject> screens = f->screenRequests();
                return !screens.isEmpty() && screens.last().value(QStringLiteral("screenId")).toInt() == IdleScreen
                       && f->ui->screenId() == IdleScreen;
            },
            Patience))
        return false;
    QTest::qWait(300);
    if (!withBasket)
        return true;
    if (!f->uiPeer->publishJson(FakeUiSales::basketTopic(), FakeUiSales::basket({Single, Return})))
        return false;
    return f->vek.logged(QStringLiteral("Tickets in basket after: "), Patience);
}

bool TestScenarioPrinting::requestPrint(const QString& method, const QString& id)
{
    if (!uiDbClient->publishJson(FakeUiSales::dbRequestTopic(), FakeUiSales::issueRequest(method, id)))
        return false;
    // The database service answers a request it has received, so its
    // answer reaches vek after the request. The test's answer comes from
    // another client than its request: without this wait a loaded machine
    // can deliver the answer first, and vek starts a second run for the
    // request that follows it.
    return QTest::qWaitFor(
        [&] {
            const QList<QJsonObject> received = f->dbService->requests(method);
            return std::any_of(received.cbegin(), received.cend(), [&](const QJsonObject& request) {
                return request.value(QStringLiteral("id")).toString() == id;
            });
        },
        Patience);
}

bool TestScenarioPrinting::printerDone(const QString& method, const QString& id, int errorId)
{
    return f->dbService->publishAnswer(QStringLiteral("ui"), id, method, QJsonArray(), errorId,
                                       errorId == 0 ? QString() : QStringLiteral("printer fault"));
}

bool TestScenarioPrinting::tapIgnored(const QString& uid)
{
    const int writes = f->reader->count(FakeCardReader::Write);
    const int detected = f->observer->count(RfidDetected);
    const int verdicts = f->observer->count(RfidScanned);
    if (!f->tap(desfireCard(uid)))
        return false;
    QTest::qWait(1000);
    f->reader->publishCardRemoved(uid);
    return f->reader->count(FakeCardReader::Write) == writes && f->observer->count(RfidDetected) == detected
           && f->observer->count(RfidScanned) == verdicts && f->obuWatcher->received(ObuValidatedCard).isEmpty();
}

bool TestScenarioPrinting::validatesAgain(int enablesBefore)
{
    if (!waitForScreenId(*f, IdleScreen)
        || !f->reader->waitForRequests(FakeCardReader::Enable, enablesBefore + 1, Patience))
        return false;
    const int writes = f->reader->count(FakeCardReader::Write);
    return f->tap(desfireCard(QStringLiteral("04000000000009")))
           && f->reader->waitForRequests(FakeCardReader::Write, writes + 1, Patience)
           && f->observer->waitFor(RfidScanned, 1, Patience)
           && f->obuWatcher->waitFor(ObuValidatedCard, 1, Patience);
}

void TestScenarioPrinting::printRun_data()
{
    QTest::addColumn<bool>("basket"); // the two-ticket basket issued before
    QTest::addColumn<QString>("method");
    QTest::addColumn<QList<int>>("results"); // the printer's error id per ticket, in turn
    QTest::addColumn<QString>("closing");    // vek's closing line of the run

    const QString completed = QStringLiteral("Printing Completed!");
    const QString aborted = QStringLiteral("Printing Aborted!");
    // The driver's own sale: one paper ticket, no basket behind it.
    QTest::newRow("one single ticket, no basket")
        << false << QStringLiteral("issueSingleTicket") << QList<int>{0} << completed;
    QTest::newRow("two single tickets") << true << QStringLiteral("issueSingleTicket") << QList<int>{0, 0} << completed;
    QTest::newRow("out of paper at the first") << true << QStringLiteral("issueSingleTicket") << QList<int>{206} << aborted;
    QTest::newRow("out of paper at the second")
        << true << QStringLiteral("issueSingleTicket") << QList<int>{0, 206} << aborted;
    QTest::newRow("multiple tickets at once") << true << QStringLiteral("issueMultipleTickets") << QList<int>{0} << completed;
    QTest::newRow("multiple tickets, paper jam")
        << true << QStringLiteral("issueMultipleTickets") << QList<int>{202} << aborted;
}

void TestScenarioPrinting::printRun()
{
    QFETCH(bool, basket);
    QFETCH(QString, method);
    QFETCH(QList<int>, results);
    QFETCH(QString, closing);

    QVERIFY(bringOnline(basket));
    const int enables = f->reader->count(FakeCardReader::Enable);
    const int disables = f->reader->count(FakeCardReader::Disable);
    const int screenRequests = f->screenRequests().size();

    for (int i = 0; i < results.size(); ++i) {
        const QString id = QString::number(40 + i);
        QVERIFY(requestPrint(method, id));
        // The printing screen: the reader off, cards ignored.
        QVERIFY(waitForScreenId(*f, PrintingScreen));
        if (i == 0) {
            QVERIFY(f->reader->waitForRequests(FakeCardReader::Disable, disables + 1, Patience));
            QVERIFY(tapIgnored(QStringLiteral("0400000000000") + QString::number(i)));
        }
        QVERIFY(printerDone(method, id, results.at(i)));
        if (i + 1 < results.size()) {
            QVERIFY(f->vek.logged(QStringLiteral("OK Printing Ticket (%1/%2)").arg(i + 1).arg(results.size()),
                                  Patience));
            QCOMPARE(stateScreenId(*f), PrintingScreen);
        }
    }
    QVERIFY(f->vek.logged(closing, Patience));
    QVERIFY(waitForScreenId(*f, IdleScreen));
    // The run changed vek's own screen only: the touch UI was asked for
    // nothing, not even by the card tapped meanwhile.
    QCOMPARE(f->screenRequests().size(), screenRequests);
    QVERIFY(validatesAgain(enables));
}

void TestScenarioPrinting::printerNeverAnswers()
{
    QVERIFY(bringOnline());
    const int enables = f->reader->count(FakeCardReader::Enable);
    QVERIFY(requestPrint(QStringLiteral("issueSingleTicket"), QStringLiteral("41")));
    QVERIFY(waitForScreenId(*f, PrintingScreen));
    QVERIFY(tapIgnored(QStringLiteral("04000000000001")));
    // After ten seconds without a result the run is given up.
    QElapsedTimer waited;
    waited.start();
    QVERIFY(waitForScreenId(*f, IdleScreen, Patience + 10000));
    QVERIFY2(waited.elapsed() > 5000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(f->vek.logged(QStringLiteral("Timeout Printing Ticket ("), Patience));
    QVERIFY(validatesAgain(enables));
}

QTEST_GUILESS_MAIN(TestScenarioPrinting)
#include "tst_scenario_printing.moc"
