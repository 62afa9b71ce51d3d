// One card presented again while its own transaction still runs, through
// the whole program: a passenger's quick double tap, or a card held to the
// reader while vek waits for the database service or for the reader's
// answer to the card's write. The card is validated, written and paid for
// once, and its verdict comes once. Once its transaction has ended (write
// confirmed, failed or timed out) the card is a new tap, judged on what it
// holds; and an Ultralight card whose write failed is still restored when it
// comes back unreadable.
#include "../ScenarioSteps.h"

#include "support/FakeUiSales.h"

#include <QTimer>

using namespace scenario;

namespace {

const QString BlacklistMethod = QStringLiteral("getBlacklistedSmartCard");
const QString IssueTickets = QStringLiteral("issueEMVTickets");
const QString StoreTickets = QStringLiteral("storeEMVTickets");
const QString StoreResult = QStringLiteral("storeEMVResult");
const QString BasketSet = QStringLiteral("Setting a new basket.");

// The presentations that follow the first one, 100 ms apart (a quick double
// tap), and how long the first one's step is held: until just after the
// last of them.
constexpr int Presentations = 5;
constexpr int PresentationGapMs = 100;
constexpr int HeldMs = (Presentations + 1) * PresentationGapMs;
// Short enough for a timed-out write to end within the test, far above the
// held write's answer.
constexpr int WriteTimeoutMs = 3000;
// After the last expected event: anything more would have come by then.
constexpr int QuietMs = 500;

enum class WriteEnd { Confirmed, Failed, TimedOut };

// The sample card of the README: its journeys hold on the route, so it is
// accepted and written.
QJsonObject journeysCard(const QString& uid)
{
    QJsonObject card = loadFixture(QStringLiteral("try-it/desfire-v4-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    return card;
}

// The Ultralight C v1 sample card with adult journeys of the route's zone
// 10 to 40 product: accepted and written.
QJsonObject ultralightCard(const QString& uid)
{
    QJsonObject card = loadFixture(QStringLiteral("ultralight-v1-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    QJsonObject data = card.value(QStringLiteral("data")).toObject();
    QJsonObject state = data.value(QStringLiteral("state")).toObject();
    state.insert(QStringLiteral("passengerType"), 1);
    data.insert(QStringLiteral("state"), state);
    QJsonObject journeys = data.value(QStringLiteral("storedJourneys")).toObject();
    journeys.insert(QStringLiteral("productId"), 1);
    data.insert(QStringLiteral("storedJourneys"), journeys);
    card.insert(QStringLiteral("data"), data);
    return card;
}

// What the reader delivers for a card it could not read.
QJsonObject unreadable(const QJsonObject& card)
{
    QJsonObject document = FakeCardReader::cardDocument(card.value(QStringLiteral("uid")).toString(),
                                                        card.value(QStringLiteral("type")).toInt(),
                                                        card.value(QStringLiteral("template")).toString());
    document.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 201},
                                                         {QStringLiteral("what"), QStringLiteral("authentication")}});
    return document;
}

QString lookedUp(const QJsonObject& request)
{
    return request.value(QStringLiteral("params")).toArray().at(0).toObject()
        .value(QStringLiteral("value")).toString();
}

// What vek did on a card's road, counted from the start of a case.
struct Road {
    int writes = 0;
    int verdicts = 0;
    int atObu = 0;
    int payments = 0; // bank-card tickets stored at the database service
    int outcomes = 0; // and their outcome after the write
    int retries = 0;  // "try again" events
    int tryAgainScreens = 0;

    bool operator==(const Road& o) const
    {
        return writes == o.writes && verdicts == o.verdicts && atObu == o.atObu && payments == o.payments
               && outcomes == o.outcomes && retries == o.retries && tryAgainScreens == o.tryAgainScreens;
    }
    Road operator-(const Road& o) const
    {
        return Road{writes - o.writes,     verdicts - o.verdicts, atObu - o.atObu,
                    payments - o.payments, outcomes - o.outcomes, retries - o.retries,
                    tryAgainScreens - o.tryAgainScreens};
    }
};

// All counts in one line, so that a failed comparison shows every one.
char* toString(const Road& r)
{
    return qstrdup(QStringLiteral("writes %1, verdicts %2, at the OBU %3, payments %4, outcomes %5, "
                                  "retries %6, try-again screens %7")
                       .arg(r.writes).arg(r.verdicts).arg(r.atObu).arg(r.payments).arg(r.outcomes)
                       .arg(r.retries).arg(r.tryAgainScreens)
                       .toLatin1()
                       .constData());
}

Road roadSoFar(const Fixture& f, const QString& verdictTopic)
{
    Road road;
    road.writes = f.reader->count(FakeCardReader::Write);
    road.verdicts = f.observer->count(verdictTopic);
    road.atObu = f.obuWatcher->count(ObuValidatedCard);
    road.payments = f.dbService->requests(StoreTickets).size();
    road.outcomes = f.dbService->requests(StoreResult).size();
    road.retries = f.observer->count(RfidRetry);
    for (const QJsonObject& screen : f.screenRequests())
        road.tryAgainScreens += screen.value(QStringLiteral("screenId")).toInt() == 7 ? 1 : 0;
    return road;
}

QJsonObject lastVerdict(const Fixture& f, const QString& topic)
{
    return f.observer->last(topic).json();
}

QString uidOf(const QJsonObject& verdict)
{
    return verdict.value(QStringLiteral("ticket")).toObject().value(QStringLiteral("uid")).toString();
}

} // namespace

Q_DECLARE_METATYPE(WriteEnd)

class TestScenarioSameCard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void presentedAgainDuringItsTransaction_data();
    void presentedAgainDuringItsTransaction();
    void presentedAgainAfterItsTransaction_data();
    void presentedAgainAfterItsTransaction();
    void unreadableAfterFailedWriteIsRestored();

private:
    QString nextUid(const char* prefix);
    // The UI's basket, issued and handed to the validation.
    bool setBasket(const QList<QJsonObject>& tickets);

    std::unique_ptr<Fixture> f;
    int m_cards = 0;
    bool m_basketSet = false;
};

void TestScenarioSameCard::initTestCase()
{
    // One vek for every case; each case has cards of its own.
    f.reset(new Fixture);
    QVERIFY(f->setUp());
    f->dbService->answer(IssueTickets, QJsonArray{FakeUiSales::issuedTicket(
                                           FakeUiSales::basketTicket(1, 120, QStringLiteral("Single")),
                                           QStringLiteral("T-100"))});
    f->dbService->answer(StoreTickets, QJsonArray());
    f->dbService->answer(StoreResult, QJsonArray());
    // Lookups held on purpose wait well within this.
    f->vek.set(QStringLiteral("db/timeout_ms"), 3 * HeldMs);
    f->vek.set(QStringLiteral("validator/write_timeout_ms"), WriteTimeoutMs);
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
}

void TestScenarioSameCard::cleanup()
{
    f->dumpOnFailure();
    f->reader->succeed(FakeCardReader::Write);
    f->dbService->answer(BlacklistMethod, QJsonArray());
    f->dbService->answer(StoreTickets, QJsonArray());
    // A failed case may leave taps of its own on their way (a second
    // transaction's write, verdict or payment): they end before the next
    // case counts, so that it fails, if it does, on its own account.
    if (QTest::currentTestFailed())
        QTest::qWait(WriteTimeoutMs + QuietMs);
    if (m_basketSet)
        QVERIFY(setBasket({}));
}

void TestScenarioSameCard::cleanupTestCase()
{
    f.reset();
}

QString TestScenarioSameCard::nextUid(const char* prefix)
{
    return QLatin1String(prefix) + QStringLiteral("%1").arg(++m_cards, 10, 10, QLatin1Char('0'));
}

bool TestScenarioSameCard::setBasket(const QList<QJsonObject>& tickets)
{
    // The validation takes the basket as populated, then again as issued.
    m_basketSet = !tickets.isEmpty();
    const int from = f->vek.log().size();
    const int handed = tickets.isEmpty() ? 1 : 2;
    return f->uiPeer->publishJson(FakeUiSales::basketTopic(), FakeUiSales::basket(tickets))
           && QTest::qWaitFor([&] { return f->vek.log().mid(from).count(BasketSet) >= handed; }, Patience);
}

void TestScenarioSameCard::presentedAgainDuringItsTransaction_data()
{
    QTest::addColumn<QJsonObject>("card");
    // Where the first presentation's transaction is held while the card
    // comes again: false, at the database service (the blacklist lookup, or
    // a bank card's payment); true, at the reader, its write unanswered.
    QTest::addColumn<bool>("atWrite");
    QTest::addColumn<QString>("verdictTopic");
    QTest::addColumn<int>("atObu");
    QTest::addColumn<int>("payments");
    // A bank card commonly shows a new random uid at every activation; its
    // token stays.
    QTest::addColumn<bool>("newUids");

    QTest::newRow("DESFire v4, during its blacklist lookup")
        << journeysCard(nextUid("04A6")) << false << RfidScanned << 1 << 0 << false;
    QTest::newRow("DESFire v4, while its write is unanswered")
        << journeysCard(nextUid("04A6")) << true << RfidScanned << 1 << 0 << false;
    QTest::newRow("bank card, while its payment is stored")
        << bankCard(nextUid("08")) << false << EmvScanned << 0 << 1 << false;
    QTest::newRow("bank card, while its write is unanswered")
        << bankCard(nextUid("08")) << true << EmvScanned << 0 << 1 << false;
    QTest::newRow("bank card showing new uids, while its payment is stored")
        << bankCard(nextUid("08")) << false << EmvScanned << 0 << 1 << true;
    QTest::newRow("bank card showing new uids, while its write is unanswered")
        << bankCard(nextUid("08")) << true << EmvScanned << 0 << 1 << true;
}

void TestScenarioSameCard::presentedAgainDuringItsTransaction()
{
    QFETCH(QJsonObject, card);
    QFETCH(bool, atWrite);
    QFETCH(QString, verdictTopic);
    QFETCH(int, atObu);
    QFETCH(int, payments);
    QFETCH(bool, newUids);

    const QString uid = card.value(QStringLiteral("uid")).toString();
    // The uids the card shows when it comes again.
    QStringList shown;
    for (int i = 1; i <= Presentations; ++i)
        shown << (newUids ? nextUid("08") : uid);
    const bool bank = payments > 0;
    if (bank)
        QVERIFY(setBasket({FakeUiSales::basketTicket(1, 120, QStringLiteral("Single"))}));
    const Road before = roadSoFar(*f, verdictTopic);
    const int logFrom = f->vek.log().size();

    // The held step is answered after the last presentation; the card comes
    // again as soon as that step has started.
    const QString heldMethod = bank ? StoreTickets : BlacklistMethod;
    FakePeer* heldAt = atWrite ? &f->reader->peer() : static_cast<FakePeer*>(f->dbService.get());
    if (atWrite)
        f->reader->succeed(FakeCardReader::Write, QJsonObject(), HeldMs);
    else
        f->dbService->answer(heldMethod, QJsonArray(), 0, QString(), HeldMs);
    int presented = 0;
    bool held = false;
    // The hook and its timers end with this scope, whatever happens in it.
    QObject scope;
    connect(heldAt, &FakePeer::messageArrived, &scope, [&](const FakePeer::Message& message) {
        if (held)
            return;
        if (atWrite) {
            held = FakePeer::topicMatches(f->reader->requestFilter(FakeCardReader::Write),
                                          QString::fromUtf8(message.topic));
        } else {
            const QJsonObject request = message.json();
            held = request.value(QStringLiteral("method")).toString() == heldMethod
                   && (bank || lookedUp(request) == uid);
        }
        if (!held)
            return;
        for (int i = 1; i <= Presentations; ++i) {
            QTimer::singleShot(i * PresentationGapMs, &scope, [&, i] {
                QJsonObject again = card;
                again.insert(QStringLiteral("uid"), shown.at(i - 1));
                if (f->tap(again))
                    ++presented;
            });
        }
    });
    QVERIFY(f->tap(card));
    QTRY_COMPARE_WITH_TIMEOUT(presented, Presentations, Patience);
    f->reader->succeed(FakeCardReader::Write);
    f->dbService->answer(heldMethod, QJsonArray());

    // The transaction ends as it would have alone: its verdict out (at the
    // OBU too, for a smart card) and, for a bank card, the payment's
    // outcome stored once the write is confirmed.
    if (bank)
        QTRY_VERIFY_WITH_TIMEOUT(f->dbService->requests(StoreResult).size() > before.outcomes, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(f->observer->count(verdictTopic) > before.verdicts, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(f->obuWatcher->count(ObuValidatedCard) >= before.atObu + atObu, Patience);
    QTest::qWait(QuietMs);

    Road once;
    once.writes = 1;
    once.verdicts = 1;
    once.atObu = atObu;
    once.payments = payments;
    once.outcomes = payments;
    QCOMPARE(roadSoFar(*f, verdictTopic) - before, once);
    const QJsonObject verdict = lastVerdict(*f, verdictTopic);
    QCOMPARE(transactionOf(verdict).value(QStringLiteral("result")).toBool(), true);
    QCOMPARE(denyReasonOf(verdict), 0);
    if (!bank)
        QCOMPARE(uidOf(verdict), uid);
    // Each presentation ignored is said once, its card document silently.
    const auto ignoredLines = [&] {
        int lines = 0;
        shown.removeDuplicates();
        for (const QString& u : qAsConst(shown))
            lines += f->vek.log().mid(logFrom).count(
                QStringLiteral("Card %1 presented again during its own transaction").arg(u));
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(ignoredLines(), Presentations, Patience);
}

void TestScenarioSameCard::presentedAgainAfterItsTransaction_data()
{
    QTest::addColumn<WriteEnd>("writeEnd");
    // The second presentation's verdict and what the two left behind.
    QTest::addColumn<int>("denyReason");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("verdicts");
    QTest::addColumn<int>("retries");

    // The card comes back as written, with this tap in its usage log: the
    // pass-back check refuses it, and nothing is written.
    QTest::newRow("write confirmed: pass-back") << WriteEnd::Confirmed << 207 << 1 << 2 << 0;
    // Nothing was written: the card comes back as it was, and is validated
    // and written anew.
    QTest::newRow("write failed: validated anew") << WriteEnd::Failed << 0 << 2 << 1 << 1;
    QTest::newRow("write timed out: validated anew") << WriteEnd::TimedOut << 0 << 2 << 1 << 1;
}

void TestScenarioSameCard::presentedAgainAfterItsTransaction()
{
    QFETCH(WriteEnd, writeEnd);
    QFETCH(int, denyReason);
    QFETCH(int, writes);
    QFETCH(int, verdicts);
    QFETCH(int, retries);

    const QJsonObject card = journeysCard(nextUid("04B6"));
    const Road before = roadSoFar(*f, RfidScanned);
    if (writeEnd == WriteEnd::Failed)
        f->reader->fail(FakeCardReader::Write, 450, QStringLiteral("card removed"));
    else if (writeEnd == WriteEnd::TimedOut)
        f->reader->silence(FakeCardReader::Write);
    QVERIFY(f->tap(card));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, before.writes + 1, Patience));
    const QJsonObject written = f->reader->lastRequest(FakeCardReader::Write).json();
    QCOMPARE(written.value(QStringLiteral("uid")), card.value(QStringLiteral("uid")));
    // The transaction's end: its verdict, or "try again".
    if (writeEnd == WriteEnd::Confirmed)
        QVERIFY(f->observer->waitFor(RfidScanned, before.verdicts + 1, Patience));
    else
        QVERIFY(f->observer->waitFor(RfidRetry, before.retries + 1, Patience));
    f->reader->succeed(FakeCardReader::Write);

    QVERIFY(f->tap(writeEnd == WriteEnd::Confirmed ? written : card));
    QVERIFY(f->observer->waitFor(RfidScanned, before.verdicts + verdicts, Patience));
    QVERIFY(f->obuWatcher->waitFor(ObuValidatedCard, before.atObu + verdicts, Patience));
    QTest::qWait(QuietMs);

    const QJsonObject verdict = lastVerdict(*f, RfidScanned);
    QCOMPARE(uidOf(verdict), card.value(QStringLiteral("uid")).toString());
    QCOMPARE(denyReasonOf(verdict), denyReason);
    QCOMPARE(transactionOf(verdict).value(QStringLiteral("result")).toBool(), denyReason == 0);
    Road expected;
    expected.writes = writes;
    expected.verdicts = verdicts;
    expected.atObu = verdicts;
    expected.retries = retries;
    expected.tryAgainScreens = retries;
    QCOMPARE(roadSoFar(*f, RfidScanned) - before, expected);
}

void TestScenarioSameCard::unreadableAfterFailedWriteIsRestored()
{
    // The Ultralight card is accepted, and pulled away while it is written:
    // "try again", no verdict yet.
    const QJsonObject card = ultralightCard(nextUid("04C6"));
    const Road before = roadSoFar(*f, RfidScanned);
    f->reader->fail(FakeCardReader::Write, 450, QStringLiteral("tearing"));
    QVERIFY(f->tap(card));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, before.writes + 1, Patience));
    const QJsonObject interrupted = f->reader->lastRequest(FakeCardReader::Write).json();
    QCOMPARE(interrupted.value(QStringLiteral("uid")), card.value(QStringLiteral("uid")));
    QVERIFY(f->observer->waitFor(RfidRetry, before.retries + 1, Patience));
    f->reader->succeed(FakeCardReader::Write);

    // It comes back unreadable: that transaction has ended, so this is no
    // repeat of it. The interrupted document is written again without a new
    // validation, and its confirmation brings the interrupted transaction's
    // verdict, once.
    const int from = f->vek.log().size();
    QVERIFY(f->tap(unreadable(card)));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, before.writes + 2, Patience));
    QCOMPARE(f->reader->lastRequest(FakeCardReader::Write).json(), interrupted);
    QVERIFY(f->observer->waitFor(RfidScanned, before.verdicts + 1, Patience));
    QVERIFY(f->obuWatcher->waitFor(ObuValidatedCard, before.atObu + 1, Patience));
    QTest::qWait(QuietMs);

    const QJsonObject verdict = lastVerdict(*f, RfidScanned);
    QCOMPARE(uidOf(verdict), card.value(QStringLiteral("uid")).toString());
    QCOMPARE(transactionOf(verdict).value(QStringLiteral("result")).toBool(), true);
    Road expected;
    expected.writes = 2;
    expected.verdicts = 1;
    expected.atObu = 1;
    expected.retries = 1;
    expected.tryAgainScreens = 1;
    QCOMPARE(roadSoFar(*f, RfidScanned) - before, expected);
    QVERIFY(f->vek.log().mid(from).contains(QStringLiteral("Attempting to restore card data")));
    QVERIFY(!f->vek.log().mid(from).contains(QStringLiteral("Validation result")));
}

QTEST_GUILESS_MAIN(TestScenarioSameCard)
#include "tst_scenario_same_card.moc"
