// Two passengers whose taps overlap, through the whole program: the second
// card is tapped while the first card's blacklist lookup still waits for the
// database service. Each card is written once and gets its own verdict,
// once, on vek's topic and at the OBU; nobody is asked to try again.
#include "../ScenarioSteps.h"

#include <QTimer>

using namespace scenario;

namespace {

const QString BlacklistMethod = QStringLiteral("getBlacklistedSmartCard");
const int Rounds = 10;

// The card a lookup request at the database service is about.
QString lookedUp(const FakePeer::Message& request)
{
    const QJsonObject json = request.json();
    if (json.value(QStringLiteral("method")).toString() != BlacklistMethod)
        return QString();
    return json.value(QStringLiteral("params")).toArray().at(0).toObject()
        .value(QStringLiteral("value")).toString();
}

// The uid of each card a verdict was published for, from the index on.
QStringList verdictCards(const FakePeer& peer, const QString& topic, int from = 0)
{
    QStringList cards;
    const QList<FakePeer::Message> verdicts = peer.received(topic);
    for (int i = from; i < verdicts.size(); ++i) {
        cards << verdicts.at(i).json().value(QStringLiteral("ticket")).toObject()
                     .value(QStringLiteral("uid")).toString();
    }
    return cards;
}

int writesOf(const Fixture& f, const QString& uid)
{
    int writes = 0;
    for (const FakePeer::Message& request : f.reader->requests(FakeCardReader::Write))
        writes += request.json().value(QStringLiteral("uid")).toString() == uid ? 1 : 0;
    return writes;
}

int tryAgainScreens(const Fixture& f)
{
    int screens = 0;
    for (const QJsonObject& screen : f.screenRequests())
        screens += screen.value(QStringLiteral("screenId")).toInt() == 7 ? 1 : 0;
    return screens;
}

} // namespace

class TestScenarioOverlap : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void secondTapDuringLookup_data();
    void secondTapDuringLookup();
    void secondTapWhileObuBrokerFrozen();

private:
    // Taps card `first`; as soon as its lookup reaches the database service,
    // `onLookup` runs, and `second` is tapped `delayMs` later.
    void tapDuringLookup(const QString& first, const QString& second, int delayMs,
                         const std::function<void()>& onLookup);
    // Both cards' verdicts are out, on vek's topic and at the OBU, each once,
    // each card written once, and no try-again anywhere.
    void checkBothValidated(const QString& first, const QString& second, int scannedFrom,
                            int obuFrom);

    std::unique_ptr<Fixture> f;
    int m_taps = 0;
};

void TestScenarioOverlap::initTestCase()
{
    // One vek for every round.
    f.reset(new Fixture);
    QVERIFY(f->setUp());
    // The lookups here are slow on purpose: long enough for their answer.
    f->vek.set(QStringLiteral("db/timeout_ms"), 1500);
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
}

void TestScenarioOverlap::cleanup()
{
    f->dumpOnFailure();
}

void TestScenarioOverlap::cleanupTestCase()
{
    f.reset();
}

void TestScenarioOverlap::tapDuringLookup(const QString& first, const QString& second,
                                          int delayMs, const std::function<void()>& onLookup)
{
    const QMetaObject::Connection hook = connect(
        f->dbService.get(), &FakePeer::messageArrived, this,
        [this, first, second, delayMs, onLookup](const FakePeer::Message& request) {
            if (lookedUp(request) != first)
                return;
            onLookup();
            QTimer::singleShot(delayMs, this, [this, second] { f->tap(desfireCard(second)); });
        });
    QVERIFY(f->tap(desfireCard(first)));
    QTRY_VERIFY_WITH_TIMEOUT(writesOf(*f, second) > 0, Patience);
    disconnect(hook);
}

void TestScenarioOverlap::checkBothValidated(const QString& first, const QString& second,
                                             int scannedFrom, int obuFrom)
{
    QTRY_COMPARE_WITH_TIMEOUT(f->observer->count(RfidScanned), scannedFrom + 2, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(f->obuWatcher->count(ObuValidatedCard), obuFrom + 2, Patience);
    QStringList scanned = verdictCards(*f->observer, RfidScanned, scannedFrom);
    QStringList atObu = verdictCards(*f->obuWatcher, ObuValidatedCard, obuFrom);
    scanned.sort();
    atObu.sort();
    QStringList both{first, second};
    both.sort();
    QCOMPARE(scanned, both);
    QCOMPARE(atObu, both);
    QCOMPARE(writesOf(*f, first), 1);
    QCOMPARE(writesOf(*f, second), 1);
    QCOMPARE(f->observer->count(RfidRetry), 0);
    QCOMPARE(tryAgainScreens(*f), 0);
}

void TestScenarioOverlap::secondTapDuringLookup_data()
{
    QTest::addColumn<int>("delayMs");
    for (int delay : {50, 150, 250, 400})
        QTest::addRow("%d ms into the lookup", delay) << delay;
}

void TestScenarioOverlap::secondTapDuringLookup()
{
    QFETCH(int, delayMs);
    for (int round = 0; round < Rounds; ++round) {
        const QString first = QStringLiteral("04A0%1").arg(++m_taps, 10, 10, QLatin1Char('0'));
        const QString second = QStringLiteral("04B0%1").arg(m_taps, 10, 10, QLatin1Char('0'));
        const int scannedFrom = f->observer->count(RfidScanned);
        const int obuFrom = f->obuWatcher->count(ObuValidatedCard);
        // Every lookup takes a while: the first card's is answered 100 ms
        // after the second card is tapped.
        f->dbService->answer(BlacklistMethod, QJsonArray(), 0, QString(), delayMs + 100);
        tapDuringLookup(first, second, delayMs, [] {});
        if (QTest::currentTestFailed())
            return;
        checkBothValidated(first, second, scannedFrom, obuFrom);
        if (QTest::currentTestFailed()) {
            qWarning("round %d", round);
            return;
        }
    }
    // Nothing more comes late.
    const int scanned = f->observer->count(RfidScanned);
    QTest::qWait(300);
    QCOMPARE(f->observer->count(RfidScanned), scanned);
}

void TestScenarioOverlap::secondTapWhileObuBrokerFrozen()
{
    // The OBU broker stops while the first card's lookup waits: no answer
    // comes for either card, their lookups run out, and the second card is
    // tapped 50 ms into the first one's.
    const QString first = QStringLiteral("04C0%1").arg(++m_taps, 10, 10, QLatin1Char('0'));
    const QString second = QStringLiteral("04D0%1").arg(m_taps, 10, 10, QLatin1Char('0'));
    const int scannedFrom = f->observer->count(RfidScanned);
    const int obuFrom = f->obuWatcher->count(ObuValidatedCard);
    f->dbService->answer(BlacklistMethod, QJsonArray(), 0, QString(), 200);
    tapDuringLookup(first, second, 50, [this] { f->obuBroker.freeze(); });
    QTRY_COMPARE_WITH_TIMEOUT(f->observer->count(RfidScanned), scannedFrom + 2, Patience);
    f->obuBroker.thaw();
    checkBothValidated(first, second, scannedFrom, obuFrom);
}

QTEST_GUILESS_MAIN(TestScenarioOverlap)
#include "tst_scenario_overlap.moc"
