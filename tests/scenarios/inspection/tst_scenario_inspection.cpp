// Inspection mode through the whole program: the touch UI switches it on,
// a card held to the reader is judged without being validated or written,
// the result is published with its LED pattern, passenger-LCD light and
// sound; switched off again, cards are validated as usual.
#include "../ScenarioSteps.h"

#include "support/FakeAudio.h"

using namespace scenario;

namespace {

const int InspectionScreen = 11;
const int IdleScreen = 1;
const QString ValidSound = QStringLiteral("/opt/vorn/paxdesk/KavroResources/Resources/Sounds/Valid.wav");
const QString InvalidSound = QStringLiteral("/opt/vorn/paxdesk/KavroResources/Resources/Sounds/Invalid.wav");

QJsonObject ultralightCard(int status = 0)
{
    QJsonObject card = loadFixture(QStringLiteral("ultralight-v1-card.json"));
    QJsonObject data = card.value(QStringLiteral("data")).toObject();
    QJsonObject state = data.value(QStringLiteral("state")).toObject();
    state.insert(QStringLiteral("status"), status);
    data.insert(QStringLiteral("state"), state);
    // Its 30-day pass started yesterday, and the last ride was on it.
    const QString yesterday =
        QDateTime::currentDateTimeUtc().addDays(-1).toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
    QJsonObject pass = data.value(QStringLiteral("periodPass")).toObject();
    pass.insert(QStringLiteral("activationTimestamp"), yesterday);
    data.insert(QStringLiteral("periodPass"), pass);
    QJsonObject usage = data.value(QStringLiteral("usageLog")).toObject();
    usage.insert(QStringLiteral("timestamp"), yesterday);
    data.insert(QStringLiteral("usageLog"), usage);
    card.insert(QStringLiteral("data"), data);
    return card;
}

QJsonObject withReadError(QJsonObject card)
{
    card.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 450},
                                                     {QStringLiteral("command"), QStringLiteral("read")},
                                                     {QStringLiteral("what"), QStringLiteral("card lost")}});
    return card;
}

QByteArray inView(bool on)
{
    return compact(QJsonObject{{QStringLiteral("inView"), on}});
}

// The colour of the first step of a passenger-LCD LED pattern.
QJsonObject ledPlayColour(const FakeLcdBoard::Request& request)
{
    return request.body.value(QStringLiteral("steps")).toArray().first().toObject().value(QStringLiteral("color")).toObject();
}

} // namespace

class TestScenarioInspection : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void inspectionOnAndOff_data();
    void inspectionOnAndOff();
    void anyOtherStateEndsInspection_data();
    void anyOtherStateEndsInspection();

private:
    bool switchInspectionOn();
    // Back in validation: idle, and a DESFire card validated and written.
    bool validatesAgain();

    std::unique_ptr<Fixture> f;
    std::unique_ptr<FakePeer> audioPeer;
    std::unique_ptr<FakeAudio> audio;
};

void TestScenarioInspection::init()
{
    f.reset(new Fixture);
    QVERIFY(f->setUp());
    // The inspectors name the card's route, stop and product from the
    // back-office caches, which exist only with a back office configured;
    // this one never answers, so the caches stay empty (empty names).
    f->vek.set(QStringLiteral("tulvan/url"), QStringLiteral("https://127.0.0.1:1/"));
    audioPeer.reset(new FakePeer(QStringLiteral("fake-audio")));
    QVERIFY(audioPeer->connectTo(f->device));
    audio.reset(new FakeAudio(*audioPeer));
    QVERIFY(audio->listen());
}

void TestScenarioInspection::cleanup()
{
    f->dumpOnFailure();
    audio.reset();
    audioPeer.reset();
    f.reset();
}

bool TestScenarioInspection::switchInspectionOn()
{
    if (!f->startVek() || !f->bringOnline() || !waitForScreenId(*f, IdleScreen)
        || !f->scanner->waitForRequests(QStringLiteral("enable"), 1, Patience))
        return false;
    f->lcd->clear();
    return f->observer->publish(InspectionState, inView(true)) && waitForScreenId(*f, InspectionScreen);
}

bool TestScenarioInspection::validatesAgain()
{
    const int writes = f->reader->count(FakeCardReader::Write);
    const int inspected = f->observer->count(CardInspected);
    if (!waitForScreenId(*f, IdleScreen) || !f->tap(desfireCard(QStringLiteral("04000000000007")))
        || !f->reader->waitForRequests(FakeCardReader::Write, writes + 1, Patience)
        || !f->observer->waitFor(RfidScanned, 1, Patience) || !f->obuWatcher->waitFor(ObuValidatedCard, 1, Patience))
        return false;
    QTest::qWait(300);
    return f->observer->count(CardInspected) == inspected;
}

void TestScenarioInspection::inspectionOnAndOff_data()
{
    QTest::addColumn<QJsonObject>("card");
    QTest::addColumn<bool>("inspected"); // an inspection result, else a retry event
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("writtenBack"); // template sent back to the reader, if any

    QTest::newRow("Ultralight C v1, period pass") << ultralightCard() << true << true << QString();
    QTest::newRow("Ultralight C v1, lost") << ultralightCard(3) << true << false << QString();
    // A driver's card is judged like any other, and logs nobody in.
    QTest::newRow("DESFire v3 employee card") << employeeCard(QStringLiteral("04E0E0E0112233")) << true << false
                                              << QString();
    QTest::newRow("Ultralight C v1, read error") << withReadError(ultralightCard()) << false << false << QString();
    QTest::newRow("DESFire v4: no inspector") << desfireCard() << false << false << QString();
    QTest::newRow("bank card: transaction closed") << bankCard() << false << false << QStringLiteral("EMV");
}

void TestScenarioInspection::inspectionOnAndOff()
{
    QFETCH(QJsonObject, card);
    QFETCH(bool, inspected);
    QFETCH(bool, valid);
    QFETCH(QString, writtenBack);

    QVERIFY(switchInspectionOn());
    // The inspection screen on the passenger LCD; the scanner off, the
    // reader left on for the inspector.
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("lcd/draw/bitmap 6")), Patience);
    QVERIFY(f->scanner->waitForRequests(QStringLiteral("disable"), 1, Patience));
    const int leds = f->reader->count(FakeCardReader::Led);
    f->lcd->clear();

    QVERIFY(f->tap(card));
    if (inspected) {
        QVERIFY(f->observer->waitFor(CardInspected, 1, Patience));
        const QJsonObject result = f->observer->received(CardInspected).first().json();
        QCOMPARE(result.value(QStringLiteral("result")).toBool(), valid);
        if (valid) {
            // The card's last ride, read back: its period pass, vehicle and route.
            QCOMPARE(result.value(QStringLiteral("transType")).toInt(), 8);
            QCOMPARE(result.value(QStringLiteral("fareProductId")).toInt(), 41);
            QCOMPARE(result.value(QStringLiteral("vehicleId")).toInt(), 1234);
            QCOMPARE(result.value(QStringLiteral("deviceType")).toString(), QStringLiteral("VALIDATOR"));
            QCOMPARE(result.value(QStringLiteral("route")).toObject().value(QStringLiteral("routeExecutionId")).toInt(),
                     5005);
            QVERIFY(result.value(QStringLiteral("periodPass")).toObject().value(QStringLiteral("remainingDays")).toInt()
                    >= 28);
        } else {
            QCOMPARE(result.value(QStringLiteral("denyReason")).toObject().value(QStringLiteral("id")).toInt(), 200);
        }
    } else {
        QVERIFY(f->observer->waitFor(InspectionRetry, 1, Patience));
        QVERIFY(f->observer->received(InspectionRetry).first().payload.isEmpty());
    }
    // The reader's LEDs: green for a valid card, red otherwise.
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Led, leds + 1, Patience));
    const QSet<QString> lit = ledsOn(f->reader->lastRequest(FakeCardReader::Led));
    QCOMPARE(lit, valid ? (QSet<QString>{"green", "blue", "yellow"}) : (QSet<QString>{"red", "blue", "yellow"}));
    // The passenger LCD's light and the sound follow the same outcome.
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("led/play")), Patience);
    for (const FakeLcdBoard::Request& request : f->lcd->requests()) {
        if (request.method == QLatin1String("led/play"))
            QCOMPARE(ledPlayColour(request).value(QStringLiteral("g")).toInt(), valid ? 255 : 0);
    }
    QVERIFY(audioPeer->waitFor(QStringLiteral("vorn/inspector/audio/play"), 1, Patience));
    const QJsonObject sound = audioPeer->received(QStringLiteral("vorn/inspector/audio/play")).last().json();
    QCOMPARE(sound.value(QStringLiteral("device")).toString(), QStringLiteral("internal"));
    QCOMPARE(sound.value(QStringLiteral("filepath")).toString(), valid ? ValidSound : InvalidSound);

    // Judged, not validated: nothing written (but a bank card's own
    // transaction), no lookup, no verdict, nothing for the OBU.
    QTest::qWait(500);
    if (writtenBack.isEmpty()) {
        QCOMPARE(f->reader->count(FakeCardReader::Write), 0);
    } else {
        QCOMPARE(f->reader->count(FakeCardReader::Write), 1);
        QCOMPARE(f->reader->lastRequest(FakeCardReader::Write).json().value(QStringLiteral("template")).toString(),
                 writtenBack);
    }
    QVERIFY(f->dbService->requests(QStringLiteral("getBlacklistedSmartCard")).isEmpty());
    QVERIFY(f->dbService->requests(QStringLiteral("loginCard")).isEmpty());
    QVERIFY(f->observer->received(LoginEvent).isEmpty());
    QVERIFY(f->observer->received(RfidScanned).isEmpty());
    QVERIFY(f->observer->received(EmvScanned).isEmpty());
    QVERIFY(f->observer->received(RfidDetected).isEmpty());
    QVERIFY(f->obuWatcher->received(ObuValidatedCard).isEmpty());
    QCOMPARE(f->observer->count(CardInspected) + f->observer->count(InspectionRetry), 1);

    // Off again: the idle screen on the passenger LCD, cards validated.
    QVERIFY(f->reader->publishCardRemoved(card.value(QStringLiteral("uid")).toString()));
    QVERIFY(f->observer->publish(InspectionState, inView(false)));
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("lcd/draw/bitmap 0")), Patience);
    QVERIFY(validatesAgain());
}

void TestScenarioInspection::anyOtherStateEndsInspection_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("no inView") << QByteArray("{}");
    QTest::newRow("not JSON") << QByteArray("inView: yes");
    QTest::newRow("empty") << QByteArray();
}

void TestScenarioInspection::anyOtherStateEndsInspection()
{
    QFETCH(QByteArray, payload);

    QVERIFY(switchInspectionOn());
    QVERIFY(f->tap(ultralightCard()));
    QVERIFY(f->observer->waitFor(CardInspected, 1, Patience));
    QVERIFY(f->reader->publishCardRemoved(ultralightCard().value(QStringLiteral("uid")).toString()));
    // A faulty sender cannot leave the device judging cards.
    QVERIFY(f->observer->publish(InspectionState, payload));
    QVERIFY(validatesAgain());
}

QTEST_GUILESS_MAIN(TestScenarioInspection)
#include "tst_scenario_inspection.moc"
