// One card presented again while its own transaction still runs, through
// the whole program: a passenger's quick double tap, or a card held to the
// reader while vek waits for the database service or for the reader's
// answer to the card's write. The card is validated, written and paid for
// once, and its verdict comes once; a bank card, which commonly shows a new
// uid at every activation, is known again by its token. Passenger and touch
// UI see one tap: one "detected", one please-wait screen before the
// verdict's, and the UI back on idle once the verdict's time has passed.
// The card presented again is ignored whole, card-found and document, also
// when the document comes only after the transaction's end. Two bank
// cards whose tokens do not tell them apart (empty, null, not a text) each
// pay. Once its transaction has ended (write confirmed, failed or timed out)
// the card is a new tap, judged on what it holds; and an Ultralight card
// whose write failed is still restored when it comes back unreadable.
#include "../ScenarioSteps.h"

#include "support/FakeUiSales.h"

#include <QTimer>

#include <functional>
#include <memory>

using namespace scenario;

namespace {

const QString BlacklistMethod = QStringLiteral("getBlacklistedSmartCard");
const QString IssueTickets = QStringLiteral("issueEMVTickets");
const QString StoreTickets = QStringLiteral("storeEMVTickets");
const QString StoreResult = QStringLiteral("storeEMVResult");
const QString BasketSet = QStringLiteral("Setting a new basket.");
const QString PresentedAgain = QStringLiteral("presented again during its own transaction");

// Touch-UI screens vek asks for.
constexpr int IdleScreen = 1;
constexpr int CardValidScreen = 5;
constexpr int CardInvalidScreen = 6;
constexpr int PleaseWaitScreen = 8;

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
// A bank card presented once more: its step is held this long, and the card
// comes again this long after the held request reached its peer; a document
// that comes apart from its card-found comes this long after the first
// transaction's outcome was stored.
constexpr int OnceMoreHeldMs = 700;
constexpr int OnceMoreAfterMs = 150;
constexpr int LateDocumentMs = 300;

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

// A bank card with this token, whatever JSON the reader sent for it.
QJsonObject bankCardWithToken(const QString& uid, const QJsonValue& token)
{
    QJsonObject card = bankCard(uid);
    QJsonObject data = card.value(QStringLiteral("data")).toObject();
    data.insert(QStringLiteral("EMVtoken"), token);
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

// Bank cards each paid for, written, judged and their outcome stored.
Road bankCardsPaid(int cards)
{
    Road road;
    road.writes = cards;
    road.verdicts = cards;
    road.payments = cards;
    road.outcomes = cards;
    return road;
}

// What passenger and touch UI were shown of a case's taps while their cards
// were read. A please-wait screen asked for after a verdict's screen stops
// the verdict's time: the UI stays on it.
struct Shown {
    int detected = 0;    // "detected" events
    int emvProgress = 0; // EMV progress events
    int pleaseWait = 0;  // please-wait screens asked of the UI
    int pleaseWaitAfterVerdict = 0;

    bool operator==(const Shown& o) const
    {
        return detected == o.detected && emvProgress == o.emvProgress && pleaseWait == o.pleaseWait
               && pleaseWaitAfterVerdict == o.pleaseWaitAfterVerdict;
    }
};

char* toString(const Shown& s)
{
    return qstrdup(QStringLiteral("detected %1, EMV progress %2, please-wait screens %3, "
                                  "of them after the verdict's %4")
                       .arg(s.detected).arg(s.emvProgress).arg(s.pleaseWait).arg(s.pleaseWaitAfterVerdict)
                       .toLatin1()
                       .constData());
}

// Where a case starts in all that vek has done: what comes after is the
// case's.
struct CaseStart {
    Road road;
    int detected = 0;
    int emvProgress = 0;
    int screens = 0; // screen requests the UI had received
    int log = 0;
};

// The ids of the screens the UI was asked for from request `from` on.
QList<int> screensSince(const Fixture& f, int from)
{
    QList<int> ids;
    const QList<QJsonObject> screens = f.screenRequests();
    for (int i = from; i < screens.size(); ++i)
        ids << screens.at(i).value(QStringLiteral("screenId")).toInt();
    return ids;
}

QByteArray screensText(const QList<int>& screens)
{
    QStringList ids;
    for (const int id : screens)
        ids << QString::number(id);
    return "screens asked for: " + ids.join(QStringLiteral(", ")).toLatin1();
}

bool isVerdictScreen(int id)
{
    return id == CardValidScreen || id == CardInvalidScreen;
}

Shown shownSince(const Fixture& f, const CaseStart& start)
{
    Shown shown;
    shown.detected = f.observer->count(RfidDetected) - start.detected;
    shown.emvProgress = f.observer->count(EmvProgress) - start.emvProgress;
    bool verdictShown = false;
    for (const int id : screensSince(f, start.screens)) {
        verdictShown = verdictShown || isVerdictScreen(id);
        if (id == PleaseWaitScreen) {
            ++shown.pleaseWait;
            shown.pleaseWaitAfterVerdict += verdictShown ? 1 : 0;
        }
    }
    return shown;
}

// The UI was asked for its idle screen after the case's last verdict screen,
// and shows it.
bool backOnIdle(const Fixture& f, const CaseStart& start)
{
    const QList<int> screens = screensSince(f, start.screens);
    int verdictAt = -1;
    for (int i = 0; i < screens.size(); ++i)
        verdictAt = isVerdictScreen(screens.at(i)) ? i : verdictAt;
    return verdictAt >= 0 && screens.lastIndexOf(IdleScreen) > verdictAt && f.ui->screenId() == IdleScreen;
}

// A request as one of the fake peers receives it.
struct Arrival {
    FakePeer* peer = nullptr;
    std::function<bool(const FakePeer::Message&)> matches;
};

Arrival dbRequest(const Fixture& f, const QString& method)
{
    return Arrival{f.dbService.get(), [method](const FakePeer::Message& message) {
                       return message.json().value(QStringLiteral("method")).toString() == method;
                   }};
}

Arrival writeRequest(const Fixture& f)
{
    const QString filter = f.reader->requestFilter(FakeCardReader::Write);
    return Arrival{&f.reader->peer(), [filter](const FakePeer::Message& message) {
                       return FakePeer::topicMatches(filter, QString::fromUtf8(message.topic));
                   }};
}

// Runs `then` delayMs after the first request of the kind has reached its
// peer; the hook and its timer end with `scope`.
void after(const Arrival& arrival, int delayMs, QObject& scope, std::function<void()> then)
{
    auto seen = std::make_shared<bool>(false);
    QObject::connect(arrival.peer, &FakePeer::messageArrived, &scope,
                     [matches = arrival.matches, delayMs, &scope, seen,
                      then = std::move(then)](const FakePeer::Message& message) {
                         if (*seen || !matches(message))
                             return;
                         *seen = true;
                         QTimer::singleShot(delayMs, &scope, then);
                     });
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
    void bankCardPresentedAgainIsOneTap_data();
    void bankCardPresentedAgainIsOneTap();
    void twoBankCardsEachPay_data();
    void twoBankCardsEachPay();

private:
    QString nextUid(const char* prefix);
    // The UI's basket, issued and handed to the validation.
    bool setBasket(const QList<QJsonObject>& tickets);
    CaseStart caseStart(const QString& verdictTopic);
    // The next bank-card payment (atWrite false) or card write (true) is
    // answered OnceMoreHeldMs after it arrives; answerAtOnce() undoes it for
    // the requests that come after.
    Arrival holdNext(bool atWrite);
    void answerAtOnce();
    // Waits until the road since `before` is `expected`, then for anything
    // more; the road then.
    Road roadAfterQuiet(const Road& before, const Road& expected, const QString& verdictTopic);
    // Lines of a card presented again (of the card with `uid`, when given)
    // logged from `from` on.
    int presentedAgainLines(int from, const QString& uid = QString());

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

CaseStart TestScenarioSameCard::caseStart(const QString& verdictTopic)
{
    CaseStart start;
    start.road = roadSoFar(*f, verdictTopic);
    start.detected = f->observer->count(RfidDetected);
    start.emvProgress = f->observer->count(EmvProgress);
    start.screens = f->screenRequests().size();
    start.log = f->vek.log().size();
    return start;
}

Arrival TestScenarioSameCard::holdNext(bool atWrite)
{
    if (atWrite) {
        f->reader->succeed(FakeCardReader::Write, QJsonObject(), OnceMoreHeldMs);
        return writeRequest(*f);
    }
    f->dbService->answer(StoreTickets, QJsonArray(), 0, QString(), OnceMoreHeldMs);
    return dbRequest(*f, StoreTickets);
}

void TestScenarioSameCard::answerAtOnce()
{
    f->reader->succeed(FakeCardReader::Write);
    f->dbService->answer(StoreTickets, QJsonArray());
}

Road TestScenarioSameCard::roadAfterQuiet(const Road& before, const Road& expected,
                                          const QString& verdictTopic)
{
    // Not reached in time, the road is told as it is.
    if (QTest::qWaitFor([&] { return roadSoFar(*f, verdictTopic) - before == expected; }, Patience))
        QTest::qWait(QuietMs);
    return roadSoFar(*f, verdictTopic) - before;
}

int TestScenarioSameCard::presentedAgainLines(int from, const QString& uid)
{
    const QString line = uid.isEmpty() ? PresentedAgain : QStringLiteral("Card %1 %2").arg(uid, PresentedAgain);
    return f->vek.log().mid(from).count(line);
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

void TestScenarioSameCard::bankCardPresentedAgainIsOneTap_data()
{
    // Where the first presentation is held when the card comes again: false,
    // at the database service, its payment unanswered; true, at the reader,
    // its write unanswered.
    QTest::addColumn<bool>("atWrite");
    // The card shows a new uid when it comes again; its token stays.
    QTest::addColumn<bool>("newUid");
    // Its card-found comes while the first presentation is held, its
    // document only after that transaction's outcome has been stored.
    QTest::addColumn<bool>("documentAfterOutcome");

    QTest::newRow("same uid, during its payment") << false << false << false;
    QTest::newRow("same uid, during its write") << true << false << false;
    QTest::newRow("new uid, during its payment") << false << true << false;
    QTest::newRow("new uid, during its write") << true << true << false;
    QTest::newRow("new uid found during its write, document after its outcome") << true << true << true;
}

void TestScenarioSameCard::bankCardPresentedAgainIsOneTap()
{
    QFETCH(bool, atWrite);
    QFETCH(bool, newUid);
    QFETCH(bool, documentAfterOutcome);

    const QJsonObject card = bankCard(nextUid("08"));
    QJsonObject again = card;
    if (newUid)
        again.insert(QStringLiteral("uid"), nextUid("08"));
    const QString againUid = again.value(QStringLiteral("uid")).toString();
    QVERIFY(setBasket({FakeUiSales::basketTicket(1, 120, QStringLiteral("Single"))}));
    const CaseStart start = caseStart(EmvScanned);

    bool foundSent = false;
    bool documentSent = false;
    // The hooks and their timers end with this scope, whatever happens in it.
    QObject scope;
    after(holdNext(atWrite), OnceMoreAfterMs, scope, [&] {
        answerAtOnce();
        foundSent = f->reader->publishCardFound(againUid, again.value(QStringLiteral("type")).toInt());
        if (!documentAfterOutcome)
            documentSent = f->reader->publishCardAutoread(again);
    });
    if (documentAfterOutcome) {
        after(dbRequest(*f, StoreResult), LateDocumentMs, scope,
              [&] { documentSent = f->reader->publishCardAutoread(again); });
    }
    QVERIFY(f->tap(card));
    QTRY_VERIFY_WITH_TIMEOUT(foundSent && documentSent, Patience);

    // One transaction, paid for and written once, its verdict valid; the
    // presentation again said once, with the uid it showed.
    QCOMPARE(roadAfterQuiet(start.road, bankCardsPaid(1), EmvScanned), bankCardsPaid(1));
    const QJsonObject verdict = lastVerdict(*f, EmvScanned);
    QCOMPARE(transactionOf(verdict).value(QStringLiteral("result")).toBool(), true);
    QCOMPARE(denyReasonOf(verdict), 0);
    QTRY_COMPARE_WITH_TIMEOUT(presentedAgainLines(start.log, againUid), 1, Patience);
    QCOMPARE(presentedAgainLines(start.log), 1);

    // One tap shown, and nothing of it after the verdict: the UI goes back to
    // idle when the verdict's time has passed.
    Shown oneTap;
    oneTap.detected = 1;
    oneTap.emvProgress = 1;
    oneTap.pleaseWait = 1;
    QCOMPARE(shownSince(*f, start), oneTap);
    QTRY_VERIFY2_WITH_TIMEOUT(backOnIdle(*f, start), screensText(screensSince(*f, start.screens)).constData(),
                              Patience);
}

void TestScenarioSameCard::twoBankCardsEachPay_data()
{
    // The two cards' tokens, as the reader sent them: only texts that are
    // not empty tell two cards apart.
    QTest::addColumn<QJsonValue>("firstToken");
    QTest::addColumn<QJsonValue>("secondToken");

    QTest::newRow("tokens A1 and B1") << QJsonValue(QStringLiteral("A1")) << QJsonValue(QStringLiteral("B1"));
    QTest::newRow("both tokens empty") << QJsonValue(QString()) << QJsonValue(QString());
    QTest::newRow("both tokens null") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null);
    QTest::newRow("a number and an empty text") << QJsonValue(12345) << QJsonValue(QString());
}

void TestScenarioSameCard::twoBankCardsEachPay()
{
    QFETCH(QJsonValue, firstToken);
    QFETCH(QJsonValue, secondToken);

    const QJsonObject first = bankCardWithToken(nextUid("08"), firstToken);
    const QJsonObject second = bankCardWithToken(nextUid("08"), secondToken);
    QVERIFY(setBasket({FakeUiSales::basketTicket(1, 120, QStringLiteral("Single"))}));
    const CaseStart start = caseStart(EmvScanned);

    // The second card is tapped while the first one's write is unanswered.
    bool secondTapped = false;
    // The hook and its timer end with this scope, whatever happens in it.
    QObject scope;
    after(holdNext(true), OnceMoreAfterMs, scope, [&] {
        answerAtOnce();
        secondTapped = f->tap(second);
    });
    QVERIFY(f->tap(first));
    QTRY_VERIFY_WITH_TIMEOUT(secondTapped, Patience);

    // Each card pays, is written and judged valid, and its outcome stored
    // once its write is confirmed; neither is taken for the other.
    QCOMPARE(roadAfterQuiet(start.road, bankCardsPaid(2), EmvScanned), bankCardsPaid(2));
    for (const FakePeer::Message& verdict : f->observer->received(EmvScanned).mid(start.road.verdicts))
        QCOMPARE(transactionOf(verdict.json()).value(QStringLiteral("result")).toBool(), true);
    QCOMPARE(presentedAgainLines(start.log), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(backOnIdle(*f, start), screensText(screensSince(*f, start.screens)).constData(),
                              Patience);
}

QTEST_GUILESS_MAIN(TestScenarioSameCard)
#include "tst_scenario_same_card.moc"
