// The card inspection controller over a real broker with the fake card
// reader: the inspectors made from the card-type list, the LED document and
// signal of each outcome, the EMV card sent back before its error, and
// silence while the reader client's signals are blocked.
#include "../InspectionTestSupport.h"
#include "inspection/CardInspector.h"
#include "media/cards/RfidCard.h"
#include "support/FakeCardReader.h"
#include "support/MqttTestLog.h"

#include <QUuid>
#include <QtTest>

#include <memory>

using inspectiontest::DatabaseEnvironment;
using testsupport::FakeCardReader;
using testsupport::FakePeer;
using testsupport::MqttTestLog;

namespace {

// The LED request payloads are compared byte for byte, so key order and spacing must match what
// the controller sends. RefusedLeds is expected for refusals and also for inspection errors.
const QByteArray ValidLeds = R"({"blue":true,"green":true,"red":false,"yellow":true})";
const QByteArray RefusedLeds = R"({"blue":true,"green":false,"red":true,"yellow":true})";
// Timeout in milliseconds for each broker round trip and signal check in this file.
const int WaitMs = 10000;

} // namespace

// The broker, database environment, settings and fixed clock live for the whole case. The reader
// is made anew in init, and the client and CardInspector anew in makeController, for each test
// function. cleanup destroys the inspector, then the client, then the reader, so the inspector
// never outlives the client it was given.
class TestCardInspector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void inspectorsFromCardTypeList_data();
    void inspectorsFromCardTypeList();
    void outcomes_data();
    void outcomes();
    void emvCardSentBackThenError();
    void silentWhileBlocked();

private:
    bool makeController(const QString& cardTypes);
    // Returns once every subscription made so far on the client is active:
    // the broker handles one connection's packets in order, so a probe
    // subscribed and published last comes back only after all of them.
    static bool settle(manager::MqttClient& client);

    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    DatabaseEnvironment m_env;
    // Created in initTestCase once the back office has loaded and deleted in cleanupTestCase, so
    // every test function runs at the same instant.
    inspectiontest::FixedClock* m_clock = nullptr;
    std::unique_ptr<FakeCardReader> m_reader;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<CardInspector> m_inspector;
};

// The settings file comes first because the environment's start needs it. A failing QVERIFY here
// ends the case before any test function runs.
void TestCardInspector::initTestCase()
{
    QVERIFY(inspectiontest::useSettingsIn(m_dir));
    QVERIFY(m_broker.start());
    QVERIFY(m_env.start(m_broker));
    QVERIFY(m_env.giveDevice(QJsonObject{{"id", 5}, {"deviceTypeId", 6}, {"carrierId", 3}}));
    QVERIFY(m_env.giveBackOffice(m_dir.filePath(QStringLiteral("tulvan"))));
    // Fixed at 2024-03-10T09:00:00Z, the same instant the inspector tests use as Now.
    m_clock = new inspectiontest::FixedClock(inspectiontest::utc(QStringLiteral("2024-03-10T09:00:00Z")));
}

void TestCardInspector::cleanupTestCase()
{
    delete m_clock;
}

void TestCardInspector::init()
{
    // A new fake reader for each test, so request counts and last requests start empty.
    m_reader = std::make_unique<FakeCardReader>();
    QVERIFY(m_reader->start(m_broker));
}

void TestCardInspector::cleanup()
{
    m_inspector.reset();
    m_client.reset();
    m_reader.reset();
}

bool TestCardInspector::makeController(const QString& cardTypes)
{
    // The card-type list is written to settings before the CardInspector is built. The inspector
    // logs its setup during construction, as inspectorsFromCardTypeList checks.
    Configuration().set(QStringLiteral("rfid/card_type"), cardTypes);
    m_client = std::make_unique<manager::MqttClient>();
    if (!testsupport::connectClient(*m_client, m_broker))
        return false;
    // settle runs after construction, so the subscriptions the CardInspector made on the client
    // are active before a test publishes a card.
    m_inspector = std::make_unique<CardInspector>(m_client.get(), m_env.db());
    return settle(*m_client);
}

bool TestCardInspector::settle(manager::MqttClient& client)
{
    // A fresh random topic on each call, so an earlier probe's reply cannot satisfy this one.
    const QByteArray probe = "probe/" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QSignalSpy received(&client, &manager::MqttClient::received);
    client.subscribe(probe, 0);
    return QTest::qWaitFor(
            [&] {
                // The probe is published again on every poll, because the first publish may go out
                // before the subscription takes effect. All received signals so far are scanned,
                // and argument 1 holds the topic.
                client.publish("{}", probe);
                for (const QList<QVariant>& arguments : qAsConst(received)) {
                    if (arguments.at(1).toByteArray() == probe)
                        return true;
                }
                // qWait processes events for 50 ms between polls; qWaitFor gives up and returns
                // false after WaitMs.
                QTest::qWait(50);
                return false;
            },
            WaitMs);
}

// Each row pairs a card-type setting with every [card_inspector] log line expected, in order.
void TestCardInspector::inspectorsFromCardTypeList_data()
{
    QTest::addColumn<QString>("cardTypes");
    QTest::addColumn<QStringList>("lines");

    // VornDESv4 and EMV have no inspector, so each adds an error line and a no-suitable line while
    // the other names are still created; a failure does not stop later names.
    QTest::newRow("reader's default list")
        << "VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV"
        << QStringList{"[card_inspector] Initializing rfid inspectors for cards: VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV",
                       "[card_inspector] Error while creating inspectors.",
                       "[card_inspector] No suitable card inspector for card type VornDESv4",
                       "[card_inspector] Created VornDESv3 inspector",
                       "[card_inspector] Created VornDESv2 inspector",
                       "[card_inspector] Created VornLUC inspector",
                       "[card_inspector] Created VornLUCv2 inspector",
                       "[card_inspector] Error while creating inspectors.",
                       "[card_inspector] No suitable card inspector for card type EMV"};
    // An empty name between two commas is passed on as an empty card type, so the no-suitable line
    // ends right after "type ".
    QTest::newRow("empty entry between two names")
        << "VornDESv3,,VornLUC"
        << QStringList{"[card_inspector] Initializing rfid inspectors for cards: VornDESv3,,VornLUC",
                       "[card_inspector] Created VornDESv3 inspector",
                       "[card_inspector] Error while creating inspectors.",
                       "[card_inspector] No suitable card inspector for card type ",
                       "[card_inspector] Created VornLUC inspector"};
}

void TestCardInspector::inspectorsFromCardTypeList()
{
    QFETCH(QString, cardTypes);
    QFETCH(QStringList, lines);
    // Capture starts before makeController so that lines logged during construction are recorded;
    // texts keeps only lines with the prefix.
    MqttTestLog log;
    QVERIFY(makeController(cardTypes));
    QCOMPARE(log.texts(QStringLiteral("[card_inspector] ")), lines);
}

void TestCardInspector::outcomes_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QByteArray>("leds");
    // Empty: an inspection error is expected instead of a verdict.
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("logLine");

    // The unedited desfire_v3 fixture is accepted as stored journeys of product 302.
    QTest::newRow("valid card") << "desfire_v3" << "full.json" << "{}" << ValidLeds
        << R"({"result": true, "transType": 5, "fareProductId": 302})" << "[card_inspector] Inspection result [OK]";
    QTest::newRow("blocked card") << "desfire_v3" << "full.json" << R"({"data/state/status": 3})" << RefusedLeds
        << R"({"result": false, "denyReason": {"id": 250}})" << "[card_inspector] Inspection result [NOK]";
    QTest::newRow("ultralight v1 card") << "ultralight_v1" << "full.json" << "{}" << ValidLeds
        << R"({"result": true, "transType": 8, "fareProductId": 41})" << QString();
    // A document with an error member is reported as an rfid error, with its code, command and
    // what in the log, and is not inspected.
    QTest::newRow("read error on an inspected format")
        << "desfire_v3" << "full.json" << R"({"error": {"code": 302, "command": "read", "what": "lost"}})"
        << RefusedLeds << QString() << "[card_inspector] Rfid error (302): read: lost";
    // Removing data/info makes reading fail; the expected log line stops at the colon.
    QTest::newRow("document without a mandatory key")
        << "desfire_v3" << "full.json" << R"({"data/info": "<remove>"})" << RefusedLeds << QString()
        << "[card_inspector] Reading card for inspection failed: ";
    // The card's type is quoted in the log line; the default list created no VornDESv4 inspector.
    QTest::newRow("format without inspector") << "factory" << "desfire_v4_no_data.json" << "{}" << RefusedLeds
        << QString() << "[card_inspector] No suitable card inspector for card type 'VornDESv4'";
    QTest::newRow("unknown template") << "desfire_v3" << "full.json" << R"({"template": "VornXYZ"})" << RefusedLeds
        << QString() << "[card_inspector] No suitable card inspector for card type 'VornXYZ'";
}

void TestCardInspector::outcomes()
{
    QFETCH(QString, format);
    QFETCH(QString, fixture);
    QFETCH(QString, edits);
    QFETCH(QByteArray, leds);
    QFETCH(QString, verdict);
    QFETCH(QString, logLine);

    // Always the reader's default list, so inspectors exist for VornDESv3, VornDESv2, VornLUC and
    // VornLUCv2 but not for VornDESv4 or EMV.
    QVERIFY(makeController(QStringLiteral("VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV")));
    // Signals are unblocked explicitly so the row does not depend on the inspector's starting
    // state.
    m_inspector->blockRfidSignals(false);
    QSignalSpy inspected(m_inspector.get(), &CardInspector::inspectedCard);
    QSignalSpy failed(m_inspector.get(), &CardInspector::cardInspectionError);
    MqttTestLog log;

    // The fixture is edited before it is published; publishCardAutoread returns false if the
    // reader could not send it.
    QVERIFY(m_reader->publishCardAutoread(inspectiontest::edited(inspectiontest::card(format, fixture), edits)));
    // The first LED request marks the moment the outcome is known; its payload is checked before
    // the signals.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, WaitMs));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Led).payload, leds);

    if (verdict.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, WaitMs);
        QCOMPARE(inspected.count(), 0);
        // The inspectors were never asked.
        QCOMPARE(log.find(QStringLiteral("[inspector::")), -1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(inspected.count(), 1, WaitMs);
        QCOMPARE(failed.count(), 0);
        QString mismatch;
        // The first argument of the first inspectedCard signal holds an InspectorResult in a
        // QVariant. Its JSON is compared only on the keys the row names.
        const QJsonObject document = inspected.at(0).at(0).value<InspectorResult>().toJson();
        QVERIFY2(inspectiontest::matches(document, QJsonDocument::fromJson(verdict.toUtf8()).object(), &mismatch),
                 qPrintable(mismatch));
    }
    if (!logLine.isEmpty())
        QVERIFY2(log.find(logLine) >= 0, qPrintable(logLine));
    // In every row, valid or not, nothing is written back to the card and the LEDs are set exactly
    // once.
    QCOMPARE(m_reader->count(FakeCardReader::Write), 0);
    QCOMPARE(m_reader->count(FakeCardReader::Led), 1);
}

void TestCardInspector::emvCardSentBackThenError()
{
    QVERIFY(makeController(QStringLiteral("VornDESv3,EMV")));
    QSignalSpy inspected(m_inspector.get(), &CardInspector::inspectedCard);
    QSignalSpy failed(m_inspector.get(), &CardInspector::cardInspectionError);
    MqttTestLog log;

    // Removing the error member turns the EMV fixture into a successful read; the unedited fixture
    // used further down keeps its error.
    const QJsonObject emv = inspectiontest::edited(inspectiontest::card("emv", "card.json"), R"({"error": "<remove>"})");
    QVERIFY(m_reader->publishCardAutoread(emv));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, WaitMs);
    QCOMPARE(inspected.count(), 0);

    // The document goes back first, then the error pattern follows.
    QCOMPARE(m_reader->count(FakeCardReader::Write), 1);
    // The reader stamps each request with ms, so comparing the stamps shows the write went out no
    // later than the LED pattern.
    const FakePeer::Message write = m_reader->lastRequest(FakeCardReader::Write);
    const FakePeer::Message led = m_reader->lastRequest(FakeCardReader::Led);
    QVERIFY(write.ms <= led.ms);
    // The expected write is rebuilt through RfidCardFactory from the same document, so it is
    // compared with the card layer's own JSON form rather than the raw fixture.
    RfidCardFactory factory;
    const std::unique_ptr<RfidCard> card(factory.create(emv.toVariantMap()));
    QCOMPARE(write.json(), card->toJson());
    QCOMPARE(led.payload, RefusedLeds);
    QVERIFY(log.find("[card_inspector] EMV card tapped for inspection ===> Send writeCard to rfid to complete EMV transaction") >= 0);
    QVERIFY(log.find("[card_inspector] No suitable card inspector for card type 'EMV'") >= 0);

    // A bank card whose read failed is not sent back.
    m_reader->clear();
    // clear has emptied the reader's request record, so the counts below see only this second
    // card. The failed spy is not reset, so it counts up to 2.
    QVERIFY(m_reader->publishCardAutoread(inspectiontest::card("emv", "card.json")));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, WaitMs);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 0);
}

void TestCardInspector::silentWhileBlocked()
{
    QVERIFY(makeController(QStringLiteral("VornDESv3")));
    m_inspector->blockRfidSignals(true);
    QSignalSpy inspected(m_inspector.get(), &CardInspector::inspectedCard);
    QSignalSpy failed(m_inspector.get(), &CardInspector::cardInspectionError);

    // Another connection sees the card go by; the controller hears nothing.
    manager::MqttClient witness;
    QVERIFY(testsupport::connectClient(witness, m_broker));
    // Counting the witness's copies shows that both cards went out on the autoread topic. The
    // extra second of waiting then gives the controller's client time to react if it were going
    // to.
    QSignalSpy seen(&witness, &manager::MqttClient::received);
    witness.subscribe("vorn/rfid/card/autoread", 0);
    QVERIFY(settle(witness));

    MqttTestLog log;
    const QJsonObject valid = inspectiontest::card("desfire_v3", "full.json");
    const QJsonObject broken = inspectiontest::edited(valid, R"({"error": {"code": 302, "command": "read", "what": "lost"}})");
    QVERIFY(m_reader->publishCardAutoread(valid));
    QVERIFY(m_reader->publishCardAutoread(broken));
    // Counts the messages whose topic, argument 1, is the autoread topic; the settle probe and
    // other traffic are left out.
    const auto cardsSeen = [&seen] {
        int cards = 0;
        for (const QList<QVariant>& arguments : qAsConst(seen))
            cards += arguments.at(1).toByteArray() == "vorn/rfid/card/autoread" ? 1 : 0;
        return cards;
    };
    QTRY_COMPARE_WITH_TIMEOUT(cardsSeen(), 2, WaitMs);
    // The client gets a further second after both cards are seen before the checks that nothing
    // happened.
    QTest::qWait(1000);
    QCOMPARE(inspected.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(m_reader->count(FakeCardReader::Led), 0);
    QCOMPARE(m_reader->count(FakeCardReader::Write), 0);
    // No [card_inspector] or [inspector:: line at all, so blocking stops the cards before any
    // logging or inspection.
    QCOMPARE(log.find(QStringLiteral("[card_inspector] ")), -1);
    QCOMPARE(log.find(QStringLiteral("[inspector::")), -1);

    // Unblocked, the next card is inspected again.
    m_inspector->blockRfidSignals(false);
    // The same valid document again; an inspected signal and a ValidLeds request show that
    // inspection has resumed.
    QVERIFY(m_reader->publishCardAutoread(valid));
    QTRY_COMPARE_WITH_TIMEOUT(inspected.count(), 1, WaitMs);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led, 1, WaitMs));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Led).payload, ValidLeds);
}

QTEST_GUILESS_MAIN(TestCardInspector)
#include "tst_card_inspector.moc"
