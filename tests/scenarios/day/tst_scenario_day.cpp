// A day of the whole program between its peers: start and idle, the route,
// card taps and QR scans, the ignition, broker restarts and a silent
// database service. Each scenario checks what the peers received.
#include "../ScenarioFixture.h"

using namespace scenario;

namespace {

QJsonObject desfireCard(const QString& uid = QStringLiteral("04A1B2C3D4E5F6"))
{
    QJsonObject card = loadFixture(QStringLiteral("desfire-v4-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    return card;
}

QJsonObject payloadOf(const FakePeer::Message& message)
{
    return message.json();
}

} // namespace

class TestScenarioDay : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startAndIdle();
    void cardTaps_data();
    void cardTaps();
    void cardVerdictOnTheObuAsPublished_data();
    void cardVerdictOnTheObuAsPublished();
    void qrScanLookedUp();
    void remoteValidationsOnlyFromOthers();
    void ignitionOffAndOn();
    void brokerRestarts_data();
    void brokerRestarts();
    void databaseServiceSilent();
    void tryItDocuments();

private:
    std::unique_ptr<Fixture> f;
};

void TestScenarioDay::init()
{
    f.reset(new Fixture);
    QVERIFY(f->setUp(QTest::currentTestFunction() != QLatin1String("tryItDocuments")));
}

void TestScenarioDay::cleanup()
{
    f->dumpOnFailure();
    f.reset();
}

void TestScenarioDay::startAndIdle()
{
    QVERIFY(f->startVek());
    // Info, configuration and status are published retained at start.
    QVERIFY(f->observer->waitFor(QStringLiteral("vorn/vek/info"), 1, Patience));
    QVERIFY(f->observer->waitFor(QStringLiteral("vorn/vek/config"), 1, Patience));
    const QJsonObject info = f->observer->received(QStringLiteral("vorn/vek/info")).last().json();
    QCOMPARE(info.value(QStringLiteral("service")).toObject().value(QStringLiteral("type")).toString(),
             QStringLiteral("vek"));
    const QJsonObject config = f->observer->received(QStringLiteral("vorn/vek/config")).last().json();
    QCOMPARE(config.value(QStringLiteral("validator")).toObject().value(QStringLiteral("db_name")).toString(),
             f->vek.ticketsDb());

    QVERIFY(f->bringOnline());
    // Idle on the touch UI, both readers on, the LCD board asked to draw.
    QTRY_VERIFY_WITH_TIMEOUT(!f->screenRequests().isEmpty()
                                 && f->screenRequests().last().value(QStringLiteral("screenId")).toInt() == 1,
                             Patience);
    QCOMPARE(payloadOf(f->reader->lastRequest(FakeCardReader::Enable)).value(QStringLiteral("autoread")),
             QJsonValue(true));
    QVERIFY(f->scanner->waitForRequests(QStringLiteral("enable"), 1, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(!f->lcd->briefs().isEmpty(), Patience);
    QVERIFY(f->waitForState(QStringLiteral("online")));
    // The state may go online on the out-of-order screen: the idle screen
    // comes with the UI's answer to the request for it.
    QTRY_COMPARE_WITH_TIMEOUT(f->lastState().value(QStringLiteral("screenId")).toInt(), 1, Patience);
    QCOMPARE(f->lastState().value(QStringLiteral("hasUi")).toBool(), true);

    // A clean stop publishes the goodbye status.
    QVERIFY(f->vek.stop());
    QTRY_VERIFY_WITH_TIMEOUT(f->observer->received(StatusTopic).last().json().value(QStringLiteral("service"))
                                 == QJsonValue(false),
                             Patience);
}

void TestScenarioDay::cardTaps_data()
{
    QTest::addColumn<QJsonObject>("card");
    QTest::addColumn<QString>("writtenTemplate"); // empty: nothing written
    QTest::addColumn<QString>("lookup");          // database-service method asked, if any
    QTest::addColumn<bool>("leds");               // the reader's LEDs set after the tap
    QTest::addColumn<QString>("verdictTopic");    // where vek publishes the verdict, if any
    QTest::addColumn<bool>("toObu");              // the verdict forwarded to the OBU

    QTest::newRow("DESFire v4") << desfireCard() << QStringLiteral("VornDESv4")
                                << QStringLiteral("getBlacklistedSmartCard") << true << RfidScanned << true;
    QTest::newRow("bank card") << bankCard() << QStringLiteral("EMV") << QString() << false << EmvScanned
                               << false;
    // Its fixture card holds no product of this route: refused, not written.
    QTest::newRow("Ultralight C v1, refused") << loadFixture(QStringLiteral("ultralight-v1-card.json"))
                                              << QString() << QStringLiteral("getBlacklistedSmartCard")
                                              << true << RfidScanned << true;
}

void TestScenarioDay::cardTaps()
{
    QFETCH(QJsonObject, card);
    QFETCH(QString, writtenTemplate);
    QFETCH(QString, lookup);
    QFETCH(bool, leds);
    QFETCH(QString, verdictTopic);
    QFETCH(bool, toObu);

    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    QVERIFY(f->tap(card));
    QVERIFY(f->vek.logged(QStringLiteral("[validator] Transaction >>>>>>>> "), Patience));
    if (!writtenTemplate.isEmpty()) {
        QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1, Patience));
        const QJsonObject written = payloadOf(f->reader->lastRequest(FakeCardReader::Write));
        QCOMPARE(written.value(QStringLiteral("template")).toString(), writtenTemplate);
        QVERIFY(written.value(QStringLiteral("data")).isObject());
    }
    if (!lookup.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!f->dbService->requests(lookup).isEmpty(), Patience);
        const QJsonObject request = f->dbService->requests(lookup).first();
        QCOMPARE(request.value(QStringLiteral("params")).toArray().first().toObject().value(QStringLiteral("value")),
                 card.value(QStringLiteral("uid")));
    }
    if (leds) {
        QVERIFY(f->reader->waitForRequests(FakeCardReader::Led, 1, Patience));
        // The LEDs follow the write's answer, never come before it.
        const QList<FakePeer::Message> all = f->reader->peer().received();
        int writeAt = -1;
        int ledAt = -1;
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).topic.contains("/card/write/request/") && writeAt < 0)
                writeAt = i;
            if (all.at(i).topic.contains("/led/set/request/") && ledAt < 0)
                ledAt = i;
        }
        QVERIFY(writeAt < 0 || writeAt < ledAt);
    }

    if (!verdictTopic.isEmpty()) {
        // The verdict is published, and the UI shows it on the card result
        // screen with the same document.
        QVERIFY(f->observer->waitFor(verdictTopic, 1, Patience));
        const QJsonObject verdict = f->observer->received(verdictTopic).first().json();
        QVERIFY(!verdict.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonObject& screen : f->screenRequests()) {
                    if (screen.value(QStringLiteral("data")).toObject() == verdict)
                        return true;
                }
                return false;
            }(),
            Patience);
        for (const QJsonObject& screen : f->screenRequests()) {
            if (screen.value(QStringLiteral("data")).toObject() == verdict) {
                const int id = screen.value(QStringLiteral("screenId")).toInt();
                QVERIFY2(id == 5 || id == 6, qPrintable(QString::number(id)));
            }
        }
        QCOMPARE(f->observer->received(RfidDetected).size(), 1);
        if (toObu)
            QTRY_VERIFY_WITH_TIMEOUT(
                !f->obuWatcher->received(QStringLiteral("vorn/validator/SN40/services/validated/card")).isEmpty(),
                Patience);
    } else {
        QTest::qWait(500);
        QVERIFY(f->observer->received(RfidScanned).isEmpty());
    }
    if (!toObu) {
        QTest::qWait(300);
        QVERIFY(f->obuWatcher->received(QStringLiteral("vorn/validator/SN40/services/validated/card")).isEmpty());
    }

    // One tap, one write at most, and the program takes the next card.
    QVERIFY(f->reader->publishCardRemoved(card.value(QStringLiteral("uid")).toString()));
    const int before = f->vek.log().count(QStringLiteral("[validator] Transaction >>>>>>>> "));
    QVERIFY(f->tap(desfireCard(QStringLiteral("04000000000001"))));
    QTRY_VERIFY_WITH_TIMEOUT(f->vek.log().count(QStringLiteral("[validator] Transaction >>>>>>>> ")) == before + 1,
                             Patience);
    QTRY_COMPARE_WITH_TIMEOUT(f->reader->count(FakeCardReader::Write), writtenTemplate.isEmpty() ? 1 : 2, Patience);
    QVERIFY(f->vek.isRunning());
}

void TestScenarioDay::cardVerdictOnTheObuAsPublished_data()
{
    QTest::addColumn<QJsonObject>("card");
    QTest::newRow("DESFire v4, written") << desfireCard();
    QTest::newRow("Ultralight C v1, refused") << loadFixture(QStringLiteral("ultralight-v1-card.json"));
}

// The OBU gets the very verdict published on the device broker, written
// indented.
void TestScenarioDay::cardVerdictOnTheObuAsPublished()
{
    QFETCH(QJsonObject, card);
    const QString obuTopic = QStringLiteral("vorn/validator/SN40/services/validated/card");
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    QVERIFY(f->tap(card));
    QVERIFY(f->observer->waitFor(RfidScanned, 1, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(!f->obuWatcher->received(obuTopic).isEmpty(), Patience);

    const QByteArray published = f->observer->received(RfidScanned).first().payload;
    const QByteArray forwarded = f->obuWatcher->received(obuTopic).first().payload;
    const QJsonObject verdict = QJsonDocument::fromJson(published).object();
    QVERIFY(!verdict.isEmpty());
    QCOMPARE(published, QJsonDocument(verdict).toJson(QJsonDocument::Compact));
    QCOMPARE(forwarded, QJsonDocument(verdict).toJson(QJsonDocument::Indented));
    QCOMPARE(f->obuWatcher->received(obuTopic).size(), 1);
}

void TestScenarioDay::qrScanLookedUp()
{
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    QVERIFY(f->scanner->waitForRequests(QStringLiteral("enable"), 1, Patience));
    // A dynamic ticket goes through its validator: the pass-back lookup
    // reaches the database service; a text that is no ticket does not.
    QVERIFY(f->scan(dynamicTicket(QStringLiteral("77"))));
    QTRY_COMPARE_WITH_TIMEOUT(f->dbService->requests(QStringLiteral("getValidatedTicket")).size(), 1, Patience);
    // Its verdict is published and shown on a barcode result screen.
    QVERIFY(f->observer->waitFor(BarcodeScanned, 1, Patience));
    const QJsonObject verdict = f->observer->received(BarcodeScanned).first().json();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonObject& screen : f->screenRequests()) {
                const int id = screen.value(QStringLiteral("screenId")).toInt();
                if (screen.value(QStringLiteral("data")).toObject() == verdict && (id == 3 || id == 4))
                    return true;
            }
            return false;
        }(),
        Patience);
    QVERIFY(f->scanner->publishScan(QStringLiteral("not a ticket")));
    QVERIFY(f->vek.logged(QStringLiteral("[qr] Malformed Payload"), Patience));
    QCOMPARE(f->dbService->requests(QStringLiteral("getValidatedTicket")).size(), 1);
    // Scans light no card-reader LED.
    QCOMPARE(f->reader->count(FakeCardReader::Led), 0);
}

void TestScenarioDay::remoteValidationsOnlyFromOthers()
{
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    QVERIFY(f->scanner->waitForRequests(QStringLiteral("enable"), 1, Patience));
    // The broker hands vek its own verdict back on its own topic, which
    // matches the topics of the other validators it listens to.
    const QString ownTopic = QStringLiteral("vorn/validator/%1/services/validated/barcode").arg(f->vek.serial());
    QVERIFY(f->scan(dynamicTicket(QStringLiteral("78"))));
    QVERIFY(f->obuWatcher->waitFor(ownTopic, 1, Patience));
    QVERIFY(f->vek.logged(QStringLiteral("[obu] Ignoring own validated ticket on topic: ") + ownTopic, Patience));

    // Another validator's: without a ticket id nothing is stored, with one it is.
    const QString otherTopic = QStringLiteral("vorn/validator/other-7/services/validated/barcode");
    const QJsonObject validated{{QStringLiteral("validationTime"), QStringLiteral("2026-03-01 10:15:30")},
                                {QStringLiteral("deviceId"), QStringLiteral("other-7")},
                                {QStringLiteral("routeId"), 7}};
    QVERIFY(f->obu->peer().publishJson(otherTopic, validated));
    QVERIFY(f->vek.logged(QStringLiteral("[validator] Ignoring remotely validated ticket without a ticket id"),
                          Patience));
    QJsonObject withId = validated;
    withId.insert(QStringLiteral("ticketId"), QStringLiteral("R-1"));
    QVERIFY(f->obu->peer().publishJson(otherTopic, withId));
    QVERIFY(f->vek.logged(QStringLiteral("[validator] Storing remotely validated ticket with uid: R-1"), Patience));
    QCOMPARE(f->vek.log().count(QStringLiteral("Storing remotely validated ticket with uid: ")), 1);
    QCOMPARE(countRows(f->vek.ticketsDb(), QStringLiteral("barcodetickets")), 1);
}

void TestScenarioDay::ignitionOffAndOn()
{
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    QVERIFY(f->scanner->waitForRequests(QStringLiteral("enable"), 1, Patience));
    f->lcd->clear();

    QVERIFY(f->observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "0")));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Disable, 1, Patience));
    QVERIFY(f->scanner->waitForRequests(QStringLiteral("disable"), 1, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("lcd/disable")), Patience);

    const int enables = f->reader->count(FakeCardReader::Enable);
    QVERIFY(f->observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "1")));
    QTRY_COMPARE_WITH_TIMEOUT(f->lastState().value(QStringLiteral("ignition")).toBool(), true, Patience);
    QVERIFY(f->waitForState(QStringLiteral("online")));
    QTRY_VERIFY_WITH_TIMEOUT(f->lcd->briefs().contains(QStringLiteral("lcd/enable")), Patience);
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Enable, enables + 1, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(!f->observer->received(QStringLiteral("vorn/ferrix-lpc/power/set")).isEmpty(),
                             Patience);
    QCOMPARE(f->observer->received(QStringLiteral("vorn/ferrix-lpc/power/set")).last().json(),
             (QJsonObject{{QStringLiteral("display"), true}}));
}

void TestScenarioDay::brokerRestarts_data()
{
    QTest::addColumn<bool>("deviceBroker");
    QTest::newRow("device broker") << true;
    QTest::newRow("OBU broker") << false;
}

void TestScenarioDay::brokerRestarts()
{
    QFETCH(bool, deviceBroker);

    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    MosquittoBroker& broker = deviceBroker ? f->device : f->obuBroker;
    QVERIFY(broker.restart());
    QVERIFY(deviceBroker ? f->reconnectDevicePeers() : f->reconnectObuPeers());
    QVERIFY(f->vek.isRunning());
    if (deviceBroker) {
        // vek is back when it answers a status request again.
        f->observer->clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                f->observer->publish(QStringLiteral("vorn/vek/status/get"), QByteArray());
                return f->observer->waitFor(StatusTopic, 1, 1000);
            },
            Patience));
    } else {
        // The OBU reports itself until vek hears it again; the held route
        // stays.
        QVERIFY(QTest::qWaitFor(
            [&] {
                f->obu->sendObuStatus(QJsonObject{{QStringLiteral("service"), true}});
                return f->waitForState(QStringLiteral("online"), QJsonValue::Null, 1000);
            },
            Patience));
    }
    // A tap afterwards is read, looked up on the OBU broker and written.
    QVERIFY(f->tap(desfireCard()));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(!f->dbService->requests(QStringLiteral("getBlacklistedSmartCard")).isEmpty(), Patience);
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Led, 1, Patience));
}

void TestScenarioDay::databaseServiceSilent()
{
    f->vek.set(QStringLiteral("db/timeout_ms"), ShortLookupTimeoutMs);
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    // The blacklist lookup goes unanswered: the tap ends after the lookup's
    // time-out with its write, and the next card is taken.
    f->dbService->unscript(QStringLiteral("getBlacklistedSmartCard"));
    QVERIFY(f->tap(desfireCard()));
    QTRY_VERIFY_WITH_TIMEOUT(!f->dbService->requests(QStringLiteral("getBlacklistedSmartCard")).isEmpty(), Patience);
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Led, 1, Patience));
    QVERIFY(f->tap(desfireCard(QStringLiteral("04000000000002"))));
    QTRY_COMPARE_WITH_TIMEOUT(f->dbService->requests(QStringLiteral("getBlacklistedSmartCard")).size(), 2, Patience);
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Led, 2, Patience));
    QVERIFY(f->vek.isRunning());
}

void TestScenarioDay::tryItDocuments()
{
    // The README's "try it" steps, as the mosquitto clients send them: the
    // peers' states retained, before vek starts, then one tap.
    const auto file = [](const char* name) {
        QFile in(QStringLiteral(VEK_FIXTURES_DIR "/") + QLatin1String(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    FakePeer pub(QStringLiteral("mosquitto-pub"));
    QVERIFY(pub.connectTo(f->device));
    QVERIFY(pub.publish(QStringLiteral("vorn/rfid/status"),
                        R"({"service":true,"device":{"state":1,"sams":[{"slot":0}],"active":true}})", true));
    QVERIFY(pub.publish(QStringLiteral("vorn/barcodeman/status"),
                        R"({"service":true,"device":{"active":true,"enabled":false}})", true));
    QVERIFY(pub.publish(QStringLiteral("vorn/device/clock"), R"({"synced":true,"source":"ntp"})", true));
    QVERIFY(pub.publish(QStringLiteral("vorn/ui/status"),
                        R"({"service":true,"status":{"currentLocale":"en","currentScreen":{"id":1,"name":"Idle"}}})",
                        true));
    FakePeer obuPub(QStringLiteral("mosquitto-pub-obu"));
    QVERIFY(obuPub.connectTo(f->obuBroker));
    QVERIFY(obuPub.publish(QStringLiteral("vorn/obu/status"), R"({"service":true})", true));
    QVERIFY(obuPub.publish(QStringLiteral("vorn/db/status"), file("try-it/db-status.json"), true));
    QVERIFY(obuPub.publish(QStringLiteral("vorn/obu/services/route"), file("try-it/route.json"), true));
    QVERIFY(obuPub.publish(QStringLiteral("vorn/obu/services/fare"), file("try-it/fare.json"), true));

    QVERIFY(f->startVek());
    QVERIFY(f->waitForState(QStringLiteral("online")));
    // The UI was idle before the route came: the readers are switched on
    // with the route, without a further screen report.
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Enable, 1, Patience));
    f->reader->silence(FakeCardReader::Write);

    // The sample card is accepted (its ten journeys hold anywhere on the
    // sample route, and do not expire); the card of the other scenarios,
    // whose pass expired and whose journeys do not hold here, is refused.
    const struct {
        const char* file;
        bool accepted;
        int denyReason;
    } taps[] = {{"try-it/desfire-v4-card.json", true, 0}, {"desfire-v4-card.json", false, 202}};
    int tapped = 0;
    for (const auto& tap : taps) {
        QVERIFY(pub.publish(QStringLiteral("vorn/rfid/card/found"), R"({"uid":"04A1B2C3D4E5F6","type":256})"));
        QVERIFY(pub.publish(QStringLiteral("vorn/rfid/card/autoread"), file(tap.file)));
        QVERIFY2(f->reader->waitForRequests(FakeCardReader::Write, tapped + 1, Patience), tap.file);
        // The write answered by hand, as the README shows it.
        const QByteArray number = f->reader->lastRequest(FakeCardReader::Write).lastSegment();
        QVERIFY(pub.publish(QStringLiteral("vorn/rfid/card/write/response/") + QString::fromLatin1(number),
                            R"({"completed":true,"data":{"template":"VornDESv4"}})"));
        ++tapped;
        QVERIFY2(f->reader->waitForRequests(FakeCardReader::Led, tapped, Patience), tap.file);
        QVERIFY2(f->observer->waitFor(RfidScanned, tapped, Patience), tap.file);
        const QJsonObject transaction =
            f->observer->received(RfidScanned).last().json().value(QStringLiteral("transaction")).toObject();
        QCOMPARE(transaction.value(QStringLiteral("result")).toBool(), tap.accepted);
        QCOMPARE(transaction.value(QStringLiteral("denyReason")).toObject().value(QStringLiteral("id")).toInt(),
                 tap.denyReason);
    }
}

QTEST_GUILESS_MAIN(TestScenarioDay)
#include "tst_scenario_day.moc"
