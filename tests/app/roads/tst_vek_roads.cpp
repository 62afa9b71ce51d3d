// The orchestrator in this process between two real brokers with fake
// peers: the command topics, the configuration change, the verdict roads to
// the touch UI, this program's topics, the OBU and the passenger LCD,
// inspection mode, the basket with its printing runs, the PIS media
// configuration, the language and the device-management report.
#include "app/VEKPrivate.h"
#include "runtime/Configuration.h"
#include "runtime/SerialNumber.h"
#include "runtime/Settings.h"
#include "support/FakeCardReader.h"
#include "support/FakeDatabaseService.h"
#include "support/FakeLcdBoard.h"
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/FakeScanner.h"
#include "support/FakeUi.h"
#include "support/GuiTestMain.h"
#include "support/MosquittoBroker.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

// Every log line of the process, kept for the lines the orchestrator must
// write, with the time it was written on logClock; the lines still go to the
// previous handler.
QMutex logMutex;
// logLines and logTimes are parallel lists, so index i of each describes the same message; both
// are touched only under logMutex, since messages may arrive from other threads.
QStringList logLines;
QList<qint64> logTimes;
// Started in initTestCase, so every recorded time is milliseconds since then;
// basketIssuesAndThrottlesTheLcd compares these times with logClock.elapsed() directly.
QElapsedTimer logClock;
QtMessageHandler previousHandler = nullptr;

// Installed as the Qt message handler: it records the text and its time while holding the lock,
// then forwards to the previous handler after the lock is released.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << message;
        logTimes << logClock.elapsed();
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Counts lines that contain text as a substring, not exact matches; "[announcer] " therefore
// matches any announcer line.
int logCount(const QString& text)
{
    QMutexLocker lock(&logMutex);
    int count = 0;
    for (const QString& line : qAsConst(logLines))
        count += line.contains(text) ? 1 : 0;
    return count;
}

// When the line holding text for the given time (0: the first) was written,
// -1 when it was not.
qint64 loggedAt(const QString& text, int occurrence)
{
    QMutexLocker lock(&logMutex);
    for (int i = 0; i < logLines.size(); ++i) {
        // occurrence is decremented only on matching lines. With occurrence 1 and matches at
        // indexes 3 and 7, the first match takes it to 0 and index 7 returns logTimes[7].
        if (logLines.at(i).contains(text) && occurrence-- == 0)
            return logTimes.at(i);
    }
    return -1;
}

// Polls every 20 ms with qWait, which processes events, so vek's own slots keep running meanwhile;
// lines logged before the call count too, so callers wanting only new lines compare counts
// instead.
bool logged(const QString& text, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (logCount(text) == 0) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The serial number is read once per process; on a build machine it is
// usually empty, which the topics and the client ids then show.
const QString Serial = QString::fromStdString(getSerialNumber());
// Must equal the client id vek uses on the OBU broker, because waitForSubscriptions looks it up in
// that broker's log.
const QString ObuClientId = QStringLiteral("validator-") + Serial;

// The + wildcard matches any single last level under the screen request prefix.
const QString ScreenRequests = QStringLiteral("vorn/ui/screen/request/+");
const QString PlayRequests = QStringLiteral("vorn/inspector/audio/play");
const QString InvalidSound = QStringLiteral("/opt/vorn/paxdesk/KavroResources/Resources/Sounds/Invalid.wav");
const QString ValidSound = QStringLiteral("/opt/vorn/paxdesk/KavroResources/Resources/Sounds/Valid.wav");

// The database service's answers come well within this, however loaded the
// machine; only a test of a lookup left unanswered waits the short one.
const QString LookupTimeoutKey = QStringLiteral("db/timeout_ms");
const int LookupTimeoutMs = 10000;
const int ShortLookupTimeoutMs = 500;

// The product name is derived from the id, for example 101 gives "Single 101", so the issue
// request dump can be checked against it.
QJsonObject basketTicket(int fareProductId, int price)
{
    return QJsonObject{{QStringLiteral("fareProductId"), fareProductId},
                       {QStringLiteral("price"), price},
                       {QStringLiteral("passengerType"), 1},
                       {QStringLiteral("fareProductName"), QStringLiteral("Single %1").arg(fareProductId)}};
}

// Ticket i gets id 100 + i and price 150 + 50·i: basketMessage(3) yields ids 100, 101 and 102
// priced 150, 200 and 250, and basketMessage(0) an empty list.
QJsonObject basketMessage(int tickets)
{
    QJsonArray list;
    for (int i = 0; i < tickets; ++i)
        list.append(basketTicket(100 + i, 150 + 50 * i));
    return QJsonObject{{QStringLiteral("tickets"), list}};
}

} // namespace

class TestVekRoads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void commands_data();
    void commands();
    void announcements();
    void setConfig_data();
    void setConfig();
    void setConfigNewPortReconnectsTheObuLink();
    void qrVerdictAndMaintenanceCode();
    void cardDetectedAndReadError();
    void bankCardVerdictStaysOffTheObu();
    void driverLogin_data();
    void driverLogin();
    void inspectionMode_data();
    void inspectionMode();
    void basketIssuesAndThrottlesTheLcd();
    void basketWithoutAnswerIsCleared();
    void printingRuns_data();
    void printingRuns();
    void printingTimeout();
    void pisConfigurationIsReconciled();
    void languageChange();
    void deviceManagementReport();
    void statusFollowsEachOfItsParts_data();
    void statusFollowsEachOfItsParts();

private:
    // Sets the held state's screen as a UI report would, through the state
    // machine; with the UI missing every state is stored at once.
    void holdScreen(int screenId);
    // Counts only requests seen on the observer's screen request filter whose screenId equals the
    // argument, across everything received since the last clear.
    int screenRequestsWith(int screenId) const;
    QJsonObject lastScreenRequest() const;
    // Counts every request the fake board has received, so tests compare against a count taken
    // before they act.
    int lcdRequests() const { return m_lcd->requests().size(); }

    QTemporaryDir m_dir;
    QByteArray m_master;
    // Device broker for the local peers; the OBU broker carries the OBU and the database service;
    // the third broker only serves as a port to switch to.
    MosquittoBroker m_deviceBroker;
    MosquittoBroker m_obuBroker;
    MosquittoBroker m_otherObuBroker;
    // Records vek's own topics, screen requests, play requests and the PIS set topic on the device
    // broker; init clears it before every test.
    std::unique_ptr<FakePeer> m_observer;
    std::unique_ptr<FakePeer> m_obuObserver;
    std::unique_ptr<FakePeer> m_uiPeer;
    std::unique_ptr<FakeUi> m_ui;
    std::unique_ptr<FakeCardReader> m_reader;
    std::unique_ptr<FakeScanner> m_scanner;
    std::unique_ptr<FakeLcdBoard> m_lcd;
    std::unique_ptr<FakeObu> m_obu;
    std::unique_ptr<FakeDatabaseService> m_dbService;
    // Created last in initTestCase, once the brokers and every fake peer exist, and destroyed
    // first in cleanupTestCase.
    std::unique_ptr<VEKPrivate> m_vek;
};

void TestVekRoads::initTestCase()
{
    // Started before the handler is installed, so the first captured time is already measured from
    // here.
    logClock.start();
    previousHandler = qInstallMessageHandler(captureMessage);
    QVERIFY(m_dir.isValid());
    QVERIFY(m_deviceBroker.start());
    QVERIFY(m_obuBroker.start());
    QVERIFY(m_otherObuBroker.start());

    // Four 32-bit words give a 16-byte master key; OR-ing in 1 means no word is ever zero.
    for (int i = 0; i < 4; ++i) {
        const quint32 word = QRandomGenerator::global()->generate() | 1u;
        m_master.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    const QString keyFile = m_dir.filePath(QStringLiteral("scanner.key"));
    QVERIFY(FakeScanner::writeMasterKeyFile(keyFile, m_master));

    const QString settings = m_dir.filePath(QStringLiteral("vek.conf"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ports of the local brokers, card login and announcements off, and a device password and API
    // key the test knows, so setConfig can check they never leak; the lookup time-out is
    // LookupTimeoutMs.
    file.write("[vek]\ndevice_port=" + QByteArray::number(m_deviceBroker.port())
               + "\nobu_port=" + QByteArray::number(m_obuBroker.port())
               + "\ncard_login_enabled=false\nvoice_announcements=false\ndevice_password=devsecret\n"
                 "[tulvan]\napiKey=backofficekey\n[ui]\nemulated=false\n[qr]\nmaster_key_file="
               + keyFile.toUtf8() + "\n[validator]\ndb_name="
               + m_dir.filePath(QStringLiteral("tickets.sqlite")).toUtf8() + "\n[db]\ntimeout_ms="
               + QByteArray::number(LookupTimeoutMs) + "\n");
    file.close();
    // Configuration objects made later in the tests read this file, which is how stored values are
    // checked.
    manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));

    m_observer.reset(new FakePeer(QStringLiteral("observer")));
    QVERIFY(m_observer->connectTo(m_deviceBroker));
    for (const QString& filter : {QStringLiteral("vorn/vek/#"), ScreenRequests, PlayRequests,
                                  QStringLiteral("vorn/pisman/config/set")})
        QVERIFY(m_observer->subscribe(filter));
    m_obuObserver.reset(new FakePeer(QStringLiteral("obu-observer")));
    QVERIFY(m_obuObserver->connectTo(m_obuBroker));
    QVERIFY(m_obuObserver->subscribe(QStringLiteral("vorn/validator/%1/services/validated/#").arg(Serial)));
    m_uiPeer.reset(new FakePeer(QStringLiteral("fake-ui")));
    QVERIFY(m_uiPeer->connectTo(m_deviceBroker));
    m_ui.reset(new FakeUi(*m_uiPeer));
    m_reader.reset(new FakeCardReader);
    QVERIFY(m_reader->start(m_deviceBroker));
    m_scanner.reset(new FakeScanner);
    QVERIFY(m_scanner->connectTo(m_deviceBroker));
    m_lcd.reset(new FakeLcdBoard);
    QVERIFY(m_lcd->connectTo(m_deviceBroker));
    m_obu.reset(new FakeObu);
    QVERIFY(m_obu->connectTo(m_obuBroker));
    m_dbService.reset(new FakeDatabaseService);
    QVERIFY(m_dbService->start(m_obuBroker));

    m_vek.reset(new VEKPrivate);
    m_vek->makeConnections();
    m_vek->connectToBroker();
    // Waits for vek's state to report hasLocal, then for the device broker log to show the clock
    // subscription, and then for the OBU subscription, so later publications from the fakes are
    // heard.
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->state().hasLocal, 20000);
    const QByteArray lastSubscription = "vek-" + Serial.toUtf8() + " 0 vorn/device/clock";
    QTRY_VERIFY_WITH_TIMEOUT(m_deviceBroker.log().contains(lastSubscription), 20000);
    QVERIFY(FakeObu::waitForSubscriptions(m_obuBroker, ObuClientId,
                                          QStringLiteral("vorn/validator/get"), 20000));
    // The passenger LCD draws only while its board is online.
    QVERIFY(m_lcd->publishStatus(true));
    QVERIFY(logged(QStringLiteral("[PassengerScreen] "), 20000));
}

void TestVekRoads::cleanupTestCase()
{
    // vek is destroyed while the capturing handler is still installed, so its shutdown lines are
    // captured; the previous handler is restored only afterwards.
    m_vek.reset();
    qInstallMessageHandler(previousHandler);
}

void TestVekRoads::init()
{
    // Only the observers are cleared; the fakes' records and the log keep growing, so tests take
    // their baselines at the start.
    m_observer->clear();
    m_obuObserver->clear();
}

void TestVekRoads::holdScreen(int screenId)
{
    // Emits vek's own stateChanged with a copy of the state in which only screenId differs; the
    // QCOMPARE shows the state took it at once.
    VEKPrivate::State held = m_vek->state();
    held.screenId = screenId;
    emit m_vek->stateChanged(held);
    QCOMPARE(m_vek->state().screenId, screenId);
}

int TestVekRoads::screenRequestsWith(int screenId) const
{
    int count = 0;
    for (const FakePeer::Message& message : m_observer->received(ScreenRequests))
        count += message.json().value(QStringLiteral("screenId")).toInt() == screenId ? 1 : 0;
    return count;
}

QJsonObject TestVekRoads::lastScreenRequest() const
{
    const QList<FakePeer::Message> requests = m_observer->received(ScreenRequests);
    // An empty object when nothing has arrived, so callers reading fields get defaults rather than
    // touching an empty list.
    return requests.isEmpty() ? QJsonObject() : requests.last().json();
}

void TestVekRoads::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("rfid");
    QTest::addColumn<bool>("barcode");

    // Columns: the starting value for both flags, then the expected rfid and barcode flags.
    // "disable barcode", for example, starts with both on and ends with rfid on and barcode off.
    QTest::newRow("enable barcode") << "vorn/vek/enable/barcode" << false << false << true;
    QTest::newRow("disable barcode") << "vorn/vek/disable/barcode" << true << true << false;
    QTest::newRow("enable rfid") << "vorn/vek/enable/rfid" << false << true << false;
    QTest::newRow("disable rfid") << "vorn/vek/disable/rfid" << true << false << true;
    QTest::newRow("enable both") << "vorn/vek/enable/both" << false << true << true;
    QTest::newRow("disable both") << "vorn/vek/disable/both" << true << false << false;
    QTest::newRow("enable") << "vorn/vek/enable" << false << true << true;
    QTest::newRow("disable") << "vorn/vek/disable" << true << false << false;
}

void TestVekRoads::commands()
{
    QFETCH(QString, command);
    QFETCH(bool, before);
    QFETCH(bool, rfid);
    QFETCH(bool, barcode);

    // Both flags are set to the row's starting value first, so each row starts from a known state
    // whatever the previous row left behind.
    VEKPrivate::State held = m_vek->state();
    held.rfidEnabled = before;
    held.barcodeEnabled = before;
    emit m_vek->stateChanged(held);
    QCOMPARE(m_vek->state().rfidEnabled, before);

    // The payload of a command is never read.
    QVERIFY(m_observer->publish(command, QByteArray("not json at all")));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->state().rfidEnabled == rfid && m_vek->state().barcodeEnabled == barcode,
                             20000);
}

void TestVekRoads::announcements()
{
    // False at first because the settings file turns voice announcements off.
    QVERIFY(!m_vek->state().announcements);
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/announcements/enable"), QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->state().announcements, 20000);
    QVERIFY(logged(QStringLiteral("[announcer] "), 20000));

    // The status shows the flag from its next publication on.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/status/get"), QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_observer->received(QStringLiteral("vorn/vek/status")).isEmpty()
                                 && m_observer->last(QStringLiteral("vorn/vek/status"))
                                        .json()
                                        .value(QStringLiteral("device"))
                                        .toObject()
                                        .value(QStringLiteral("announcements"))
                                        .toObject()
                                        .value(QStringLiteral("enabled"))
                                        .toBool(),
                             20000);

    // A repeated command changes nothing; the opposite one switches back.
    const int statuses = m_observer->received(QStringLiteral("vorn/vek/status")).size();
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/announcements/enable"), QByteArray()));
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/status/get"), QByteArray()));
    // A fixed wait, because nothing is expected: an unchanged count shows that a status with
    // nothing new is not published again.
    QTest::qWait(500);
    QCOMPARE(m_observer->received(QStringLiteral("vorn/vek/status")).size(), statuses);
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/announcements/disable"), QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_vek->state().announcements, 20000);
}

void TestVekRoads::setConfig_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QVariantMap>("expected");

    // Values are compared as strings: passbackTime becomes 77 while obu_host, not in the payload,
    // keeps its value.
    QTest::newRow("partial: only the given key changes")
        << QByteArray(R"({"validator":{"passbackTime":77}})")
        << QVariantMap{{"validator/passbackTime", 77}, {"vek/obu_host", "127.0.0.1"}};
    QTest::newRow("every known key of the validator")
        << QByteArray(R"({"validator":{"qr_passback":true,"checkPassengerType":false,"passbackTime":5}})")
        << QVariantMap{{"validator/qr_passback", true}, {"validator/checkPassengerType", false},
                       {"validator/passbackTime", 5}};
    // The device password and API key cannot be set over the topic, obu_port as a string is
    // rejected, and 1.5 is not taken, so passbackTime keeps the 5 stored by the previous row.
    QTest::newRow("unknown keys and wrong types are ignored")
        << QByteArray(R"({"vek":{"device_password":"x","device_port":1,"obu_port":"1884"},)"
                      R"("tulvan":{"apiKey":"stolen"},"validator":{"passbackTime":1.5}})")
        << QVariantMap{{"vek/device_password", "devsecret"}, {"tulvan/apiKey", "backofficekey"},
                       {"validator/passbackTime", 5}};
    QTest::newRow("not JSON changes nothing")
        << QByteArray("{validator: passbackTime=9")
        << QVariantMap{{"validator/passbackTime", 5}};
}

void TestVekRoads::setConfig()
{
    QFETCH(QByteArray, payload);
    QFETCH(QVariantMap, expected);

    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/config/set"), payload));
    // The not-JSON row is recognised by its leading "{validator"; it gives a log line instead of a
    // configuration publication.
    if (payload.startsWith("{validator"))
        QVERIFY(logged(QStringLiteral("Received malformed data on topic: vorn/vek/config/set")));
    else
        QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/config"), 1, 20000));

    // A fresh Configuration reads what vek stored; string comparison lets 77 match "77" and true
    // match "true".
    const Configuration configuration;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(configuration.get(it.key()).toString(), it.value().toString());

    // The published configuration is retained and holds no secret.
    const QList<FakePeer::Message> published = m_observer->received(QStringLiteral("vorn/vek/config"));
    // Nothing is published for a rejected payload, so the retained check is skipped for that row.
    if (published.isEmpty())
        return;
    // A peer that subscribes after the publication gets only what the broker retained, which
    // proves the retain flag.
    FakePeer late(QStringLiteral("late-subscriber"));
    QVERIFY(late.connectTo(m_deviceBroker));
    QVERIFY(late.subscribe(QStringLiteral("vorn/vek/config")));
    QVERIFY(late.waitFor(QStringLiteral("vorn/vek/config"), 1, 20000));
    const FakePeer::Message document = late.last(QStringLiteral("vorn/vek/config"));
    QVERIFY(document.retained);
    QCOMPARE(document.payload, published.last().payload);
    const QJsonObject json = document.json();
    QVERIFY(json.value(QStringLiteral("vek")).toObject().contains(QStringLiteral("obu_port")));
    QVERIFY(!json.value(QStringLiteral("vek")).toObject().contains(QStringLiteral("obu_password")));
    QVERIFY(!json.value(QStringLiteral("vek")).toObject().contains(QStringLiteral("device_password")));
    QVERIFY(!json.value(QStringLiteral("tulvan")).toObject().contains(QStringLiteral("apiKey")));
    QVERIFY(!document.payload.contains("devsecret"));
    QVERIFY(!document.payload.contains("backofficekey"));
}

void TestVekRoads::setConfigNewPortReconnectsTheObuLink()
{
    const QByteArray otherPort = QByteArray::number(m_otherObuBroker.port());
    // Port and password change together; the new port is the third broker's.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/config/set"),
                                R"({"vek":{"obu_port":)" + otherPort + R"(,"obu_password":"s3cret"}})"));
    QVERIFY(logged(QStringLiteral("Remote MQTT client info was changed. Restarting MQTT connection.")));
    // 30 s, since this covers the restart, the reconnect and the subscription.
    QVERIFY(FakeObu::waitForSubscriptions(m_otherObuBroker, ObuClientId,
                                          QStringLiteral("vorn/validator/get"), 30000));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/config"), 1, 20000));
    QVERIFY(!m_observer->last(QStringLiteral("vorn/vek/config")).payload.contains("s3cret"));
    // The password must appear in no captured log line, yet it must be stored in the
    // configuration.
    QCOMPARE(logCount(QStringLiteral("s3cret")), 0);
    QCOMPARE(Configuration().get(QStringLiteral("vek/obu_password")).toString(), QStringLiteral("s3cret"));
    // The status names the OBU broker without its password.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/status/get"), QByteArray()));
    const QByteArray otherUrl = "mqtt://127.0.0.1:" + otherPort;
    QTRY_VERIFY_WITH_TIMEOUT(!m_observer->received(QStringLiteral("vorn/vek/status")).isEmpty()
                                 && m_observer->last(QStringLiteral("vorn/vek/status")).payload.contains(otherUrl),
                             20000);
    QVERIFY(!m_observer->last(QStringLiteral("vorn/vek/status")).payload.contains("s3cret"));

    // Changing only validator values restarts nothing; back to the first broker.
    const int restarts = logCount(QStringLiteral("Restarting MQTT connection."));
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/config/set"), R"({"validator":{"passbackTime":5}})"));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/config"), 2, 20000));
    QCOMPARE(logCount(QStringLiteral("Restarting MQTT connection.")), restarts);
    // Subscription lines in the broker log read client id, QoS 0, topic; a higher count afterwards
    // shows vek subscribed on the first broker again.
    const QByteArray subscribed = (ObuClientId + QStringLiteral(" 0 vorn/validator/get")).toUtf8();
    const int subscriptions = m_obuBroker.log().count(subscribed);
    // The original port with an empty password moves vek back to the first broker, where later
    // tests expect the OBU link.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/config/set"),
                                R"({"vek":{"obu_port":)" + QByteArray::number(m_obuBroker.port())
                                    + R"(,"obu_password":""}})"));
    QTRY_VERIFY_WITH_TIMEOUT(m_obuBroker.log().count(subscribed) > subscriptions, 30000);
}

void TestVekRoads::qrVerdictAndMaintenanceCode()
{
    const int lcdBefore = lcdRequests();
    // A code built with the master key whose text is not a ticket; the verdict must reach screen
    // id 4 exactly once, with a 2000 ms time-out and the verdict as its data, and never screen id
    // 3.
    QVERIFY(m_scanner->publishScan(FakeScanner::ticketText(m_master, "NOT|A|TICKET")));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/barcode/scanned"), 1, 20000));
    const QJsonObject verdict = m_observer->last(QStringLiteral("vorn/vek/barcode/scanned")).json();
    // The verdict is an event, not retained state.
    QVERIFY(!m_observer->last(QStringLiteral("vorn/vek/barcode/scanned")).retained);
    QTRY_VERIFY_WITH_TIMEOUT(screenRequestsWith(4) == 1, 20000);
    const QJsonObject request = lastScreenRequest();
    QCOMPARE(request.value(QStringLiteral("timeout")).toInt(), 2000);
    QCOMPARE(request.value(QStringLiteral("data")).toObject(), verdict);
    QCOMPARE(screenRequestsWith(3), 0);
    // The passenger LCD shows it and the OBU gets it.
    QTRY_VERIFY_WITH_TIMEOUT(lcdRequests() > lcdBefore, 20000);
    QVERIFY(m_obuObserver->waitFor(QStringLiteral("vorn/validator/%1/services/validated/barcode").arg(Serial), 1, 20000));

    // A maintenance code is published as scanned, and nothing else.
    QVERIFY(m_scanner->publishScan(QStringLiteral(R"({"wifi":"depot"})")));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/barcode/maintenance/scanned"), 1, 20000));
    QCOMPARE(m_observer->last(QStringLiteral("vorn/vek/barcode/maintenance/scanned")).json(),
             QJsonObject({{QStringLiteral("wifi"), QStringLiteral("depot")}}));
    // Still only the single verdict from the first scan: the maintenance code added none.
    QCOMPARE(m_observer->received(QStringLiteral("vorn/vek/barcode/scanned")).size(), 1);
}

void TestVekRoads::cardDetectedAndReadError()
{
    // A card found alone gives an empty detected message and screen id 8, and no sound yet.
    QVERIFY(m_reader->publishCardFound(QStringLiteral("04A1B2C3"), 256));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/rfid/detected"), 1, 20000));
    QCOMPARE(m_observer->last(QStringLiteral("vorn/vek/rfid/detected")).payload, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(screenRequestsWith(8) == 1, 20000);
    QVERIFY(m_observer->received(PlayRequests).isEmpty());

    // An unknown card format leads to the retry topic, screen id 7 and the invalid sound.
    QVERIFY(m_reader->publishCardAutoread(
        FakeCardReader::cardDocument(QStringLiteral("04A1B2C3"), 256, QStringLiteral("NoSuchFormat"))));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/rfid/retry"), 1, 20000));
    QCOMPARE(m_observer->last(QStringLiteral("vorn/vek/rfid/retry")).payload, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(screenRequestsWith(7) == 1, 20000);
    QVERIFY(m_observer->waitFor(PlayRequests, 1, 20000));
    QVERIFY(m_observer->last(PlayRequests).payload.contains(InvalidSound.toUtf8()));
}

void TestVekRoads::bankCardVerdictStaysOffTheObu()
{
    // A different card id and 512 as second argument take the card down the bank card path, which
    // first reports processing.
    QVERIFY(m_reader->publishCardFound(QStringLiteral("08123456"), 512));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/emv/progress"), 1, 20000));
    QCOMPARE(m_observer->last(QStringLiteral("vorn/vek/emv/progress")).json(),
             QJsonObject({{QStringLiteral("state"), QStringLiteral("processing")}}));

    const QJsonObject card = FakeCardReader::cardDocument(
        QStringLiteral("08123456"), 512, QStringLiteral("EMV"),
        QJsonObject{{QStringLiteral("EMVtoken"), QStringLiteral("7F2C9A01D4")},
                    {QStringLiteral("PAN"), QStringLiteral("411111******1111")},
                    {QStringLiteral("cardBrand"), QStringLiteral("VISA")}});
    QVERIFY(m_reader->publishCardAutoread(card));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/emv/scanned"), 1, 30000));
    const QJsonObject verdict = m_observer->last(QStringLiteral("vorn/vek/emv/scanned")).json();
    // With an empty basket there is nothing to pay for.
    QTRY_VERIFY_WITH_TIMEOUT(screenRequestsWith(6) == 1, 20000);
    QCOMPARE(lastScreenRequest().value(QStringLiteral("data")).toObject(), verdict);
    // A one-second wait, since absence is checked: a bank card verdict goes neither to the OBU nor
    // to the rfid verdict topic.
    QTest::qWait(1000);
    QVERIFY(m_obuObserver->received().isEmpty());
    QVERIFY(m_observer->received(QStringLiteral("vorn/vek/rfid/scanned")).isEmpty());
}

void TestVekRoads::driverLogin_data()
{
    QTest::addColumn<bool>("known");
    QTest::newRow("known card") << true;
    QTest::newRow("unknown card") << false;
}

void TestVekRoads::driverLogin()
{
    QFETCH(bool, known);
    const QJsonObject employee{{QStringLiteral("id"), 31},
                               {QStringLiteral("firstname"), QStringLiteral("Eleni")},
                               {QStringLiteral("lastname"), QStringLiteral("Pappa")}};
    // An empty answer makes the card unknown.
    if (known)
        m_dbService->answer(QStringLiteral("loginCard"), QJsonArray{employee});
    else
        m_dbService->answer(QStringLiteral("loginCard"), QJsonArray());

    // The validation controller reports the employee card with this signal;
    // the employee number it carries is not used.
    QVERIFY(QMetaObject::invokeMethod(m_vek.get(), "onFoundEmployeeCard", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("04EE01")), Q_ARG(uint, 999u)));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/event/login"), 1, 20000));
    const FakePeer::Message event = m_observer->last(QStringLiteral("vorn/vek/event/login"));
    QVERIFY(!event.retained);
    const QJsonObject json = event.json();
    // Exactly two keys, user and error, one of them null.
    QCOMPARE(json.size(), 2);
    if (known) {
        QCOMPARE(json.value(QStringLiteral("user")).toObject(), employee);
        QVERIFY(json.value(QStringLiteral("error")).isNull());
    } else {
        QVERIFY(json.value(QStringLiteral("user")).isNull());
        QCOMPARE(json.value(QStringLiteral("error")).toObject(),
                 QJsonObject({{QStringLiteral("id"), 400}, {QStringLiteral("error"), QStringLiteral("User not Found")}}));
        QVERIFY(logged(QStringLiteral("ERROR: Login failed : User not found.")));
    }
    const QList<QJsonObject> requests = m_dbService->requests(QStringLiteral("loginCard"));
    QVERIFY(!requests.isEmpty());
    // The login lookup must carry the card id that was passed in.
    QVERIFY(QJsonDocument(requests.last()).toJson().contains("04EE01"));
}

void TestVekRoads::inspectionMode_data()
{
    QTest::addColumn<QByteArray>("leave");
    // Each row is a way to leave: inView true enters, and false, a missing key, text that is not
    // JSON or a non-boolean value all end inspection.
    QTest::newRow("inView false") << QByteArray(R"({"inView":false})");
    QTest::newRow("no inView") << QByteArray("{}");
    QTest::newRow("not JSON") << QByteArray("inView=true");
    QTest::newRow("inView not a boolean") << QByteArray(R"({"inView":"yes"})");
}

void TestVekRoads::inspectionMode()
{
    QFETCH(QByteArray, leave);
    const QJsonObject unreadable = FakeCardReader::cardDocument(QStringLiteral("04D1"), 256,
                                                                QStringLiteral("NoSuchFormat"));

    const int lcdBefore = lcdRequests();
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/card/inspection/state"), R"({"inView":true})"));
    // Screen id 11 while inspecting, and the passenger LCD is redrawn as well.
    QTRY_COMPARE_WITH_TIMEOUT(m_vek->state().screenId, 11, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(lcdRequests() > lcdBefore, 20000);

    // The inspector has the reader; the validation controller is silent.
    QVERIFY(m_reader->publishCardAutoread(unreadable));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/card/inspection/retry"), 1, 20000));
    QVERIFY(m_observer->waitFor(PlayRequests, 1, 20000));
    QVERIFY(m_observer->last(PlayRequests).payload.contains(InvalidSound.toUtf8()));
    // A fixed wait, since absence is checked: the validation controller must not answer the card.
    QTest::qWait(500);
    QVERIFY(m_observer->received(QStringLiteral("vorn/vek/rfid/retry")).isEmpty());

    m_observer->clear();
    // After leaving, screen id 1 returns and the same unreadable card goes to the validation
    // controller's retry topic instead.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/card/inspection/state"), leave));
    QTRY_COMPARE_WITH_TIMEOUT(m_vek->state().screenId, 1, 20000);
    QVERIFY(m_reader->publishCardAutoread(unreadable));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/rfid/retry"), 1, 20000));
    QTest::qWait(300);
    QVERIFY(m_observer->received(QStringLiteral("vorn/vek/card/inspection/retry")).isEmpty());
}

void TestVekRoads::basketIssuesAndThrottlesTheLcd()
{
    // Held at screen 1, where a basket is drawn on the LCD; basketWithoutAnswerIsCleared holds
    // screen 5, where it is not.
    holdScreen(1);
    m_dbService->answer(QStringLiteral("issueEMVTickets"),
                        QJsonArray{QJsonObject{{QStringLiteral("ticketId"), QStringLiteral("T-1")}}});
    const QString queuedLine = QStringLiteral("Ticket button pressed too fast ===> basket queued!");
    const QString drawnLine = QStringLiteral("[PassengerScreen] Displaying BASKET screen");
    const QString updatedLine = QStringLiteral("Updating tickets in basket from DB response...");
    // Baselines: only lines and requests from this test count.
    const int queued = logCount(queuedLine);
    const int drawnLater = logCount(QStringLiteral("Reached timeout and basket queued ===> Update LCD screen"));
    const int issued = m_dbService->requests(QStringLiteral("issueEMVTickets")).size();

    // The second basket is sent as soon as the first one's issue request
    // reaches the database service, so that it is at hand when the LCD's
    // 500 ms throttle window opens with the first basket's drawing. Its own
    // tickets are issued before vek looks at the window, though, and a
    // loaded machine can stretch that beyond it: the LCD is then drawn at
    // once, rightly, and the pair is sent again once that drawing's window
    // has closed.
    QObject scope;
    // scope is the connection's context, so the lambda stops when scope is destroyed at the end of
    // the test; it reacts only to the two-ticket request, so the three-ticket basket it sends
    // never triggers it again.
    connect(m_dbService.get(), &FakePeer::messageArrived, &scope, [this](const FakePeer::Message& message) {
        const QJsonObject request = message.json();
        if (request.value(QStringLiteral("method")).toString() == QLatin1String("issueEMVTickets")
            && request.value(QStringLiteral("params")).toArray().size() == 2)
            m_uiPeer->publishJson(QStringLiteral("vorn/ui/basket/changed"), basketMessage(3));
    });
    // Each pass sends a two-ticket basket, and the lambda follows with a three-ticket one. It ends
    // when the queued line appears; otherwise the two drawings must be at least 450 ms apart, and
    // the pair is retried once the window has closed, up to three pairs.
    int pairs = 0;
    for (;;) {
        ++pairs;
        const int drawn = logCount(drawnLine);
        const int updated = logCount(updatedLine);
        QVERIFY(m_uiPeer->publishJson(QStringLiteral("vorn/ui/basket/changed"), basketMessage(2)));
        // Both baskets issued: the second one is queued or drawn by now.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(updatedLine), updated + 2, 20000);
        if (logCount(queuedLine) > queued)
            break;
        const qint64 opened = loggedAt(drawnLine, drawn);
        const qint64 second = loggedAt(drawnLine, drawn + 1);
        QVERIFY(opened >= 0 && second >= 0);
        QVERIFY2(second - opened >= 450,
                 qPrintable(QStringLiteral("drawn again after %1 ms").arg(second - opened)));
        QVERIFY2(pairs < 3, "the second basket never came within the throttle window");
        // The next pair starts only a second after the second drawing, so no window is still open.
        QVERIFY(QTest::qWaitFor([&] { return logClock.elapsed() > second + 1000; }, 20000));
    }
    // The queued basket is drawn once the window closes.
    QTRY_COMPARE_WITH_TIMEOUT(
        logCount(QStringLiteral("Reached timeout and basket queued ===> Update LCD screen")), drawnLater + 1,
        20000);
    QCOMPARE(logCount(queuedLine), queued + 1);

    // The issue request holds every ticket with its eighteen keys.
    QTRY_COMPARE_WITH_TIMEOUT(m_dbService->requests(QStringLiteral("issueEMVTickets")).size(), issued + 2 * pairs,
                              20000);
    const QJsonObject request = m_dbService->requests(QStringLiteral("issueEMVTickets")).last();
    const QByteArray dump = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The last request is the three-ticket basket: ids 100 to 102, so 102 and "Single 101" must
    // both be present.
    QVERIFY2(dump.contains("\"fareProductId\":102"), dump.constData());
    QVERIFY2(dump.contains("\"fareProductName\":\"Single 101\""), dump.constData());
    for (const char* key : {"axisId", "currentStopId", "fareProductId", "fareProductName", "fromStopId",
                            "fromStopGroupId", "materialId", "passengerType", "paymentChannel",
                            "paymentMethodId", "price", "routeExecutionId", "routeExecutionUuid", "routeId",
                            "seatNumber", "toStopGroupId", "toStopId", "departureDate"})
        QVERIFY2(dump.contains(QByteArray("\"") + key + "\":"), key);

    // A message without tickets, or not JSON, changes nothing.
    QVERIFY(m_uiPeer->publish(QStringLiteral("vorn/ui/basket/changed"), R"({"ticket":[]})"));
    QVERIFY(logged(QStringLiteral("Malformed topic data. 'tickets' key does not exist.")));
    QVERIFY(m_uiPeer->publish(QStringLiteral("vorn/ui/basket/changed"), "[tickets"));
    QVERIFY(logged(QStringLiteral("Received malformed data on topic: vorn/ui/basket/changed")));
    // A basket holding no ticket issues nothing.
    QVERIFY(m_uiPeer->publishJson(QStringLiteral("vorn/ui/basket/changed"), basketMessage(0)));
    // A fixed wait and an unchanged count: a basket with no ticket sends no issue request.
    QTest::qWait(700);
    QCOMPARE(m_dbService->requests(QStringLiteral("issueEMVTickets")).size(), issued + 2 * pairs);
}

void TestVekRoads::basketWithoutAnswerIsCleared()
{
    // The lookup runs out here, and soon; the long time-out is back for the
    // tests after this one, whatever becomes of it.
    Configuration().set(LookupTimeoutKey, ShortLookupTimeoutMs);
    // The scope guard restores the long time-out even when a QTRY fails and returns early.
    const auto restore = qScopeGuard([] { Configuration().set(LookupTimeoutKey, LookupTimeoutMs); });
    const QString cleared = QStringLiteral("DBmanager returned null on issueEMVTickets() request ===> Basket cleared!");
    const QString leftForLater = QStringLiteral("State is 5 ===> Do not update passenger screen");
    const int clearedBefore = logCount(cleared);
    const int leftBefore = logCount(leftForLater);

    holdScreen(5);
    // With no scripted answer the request goes unanswered until the short time-out.
    m_dbService->unscript(QStringLiteral("issueEMVTickets"));
    const int before = m_dbService->requests(QStringLiteral("issueEMVTickets")).size();
    QVERIFY(m_uiPeer->publishJson(QStringLiteral("vorn/ui/basket/changed"), basketMessage(1)));
    QTRY_COMPARE_WITH_TIMEOUT(logCount(cleared), clearedBefore + 1, 20000);
    // Exactly one request was sent; vek did not repeat it.
    QCOMPARE(m_dbService->requests(QStringLiteral("issueEMVTickets")).size(), before + 1);
    // Not on the idle screen: the LCD is left for later.
    QTRY_COMPARE_WITH_TIMEOUT(logCount(leftForLater), leftBefore + 1, 20000);
}

void TestVekRoads::printingRuns_data()
{
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<QStringList>("lines");

    // Each entry of errors is the code answered to one print request in turn, 0 meaning success; a
    // nonzero code ends the run with "Printing Aborted!", so the single-ticket error row stops at
    // ticket 2 of 3.
    QTest::newRow("three single tickets")
        << false << QList<int>{0, 0, 0}
        << QStringList{"Total number of ticket(s) in basket: 3", "OK Printing Ticket (1/3)",
                       "Printing Ticket (2/3)", "OK Printing Ticket (2/3)", "Printing Ticket (3/3)",
                       "OK Printing Ticket (3/3)", "Printing Completed!"};
    QTest::newRow("single ticket error")
        << false << QList<int>{0, 5}
        << QStringList{"OK Printing Ticket (1/3)", "Error(5) Printing Ticket (2/3)", "Printing Aborted!"};
    QTest::newRow("multiple tickets") << true << QList<int>{0}
                                      << QStringList{"Start Printing Multiple Ticket", "Printing Completed!"};
    QTest::newRow("multiple tickets error")
        << true << QList<int>{203} << QStringList{"Error(203) Printing Ticket (1/1)", "Printing Aborted!"};
}

void TestVekRoads::printingRuns()
{
    QFETCH(bool, multiple);
    QFETCH(QList<int>, errors);
    QFETCH(QStringList, lines);

    // The database service's answer is what the basket then holds.
    m_dbService->answer(QStringLiteral("issueEMVTickets"),
                        basketMessage(3).value(QStringLiteral("tickets")).toArray());
    const int updates = logCount(QStringLiteral("Updating tickets in basket from DB response..."));
    QVERIFY(m_uiPeer->publishJson(QStringLiteral("vorn/ui/basket/changed"), basketMessage(3)));
    QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("Updating tickets in basket from DB response...")) > updates,
                             20000);
    holdScreen(1);
    {
        // The log is emptied so earlier rows' lines cannot satisfy this row's checks, and the
        // processing count below starts from zero.
        QMutexLocker lock(&logMutex);
        logLines.clear();
        logTimes.clear();
    }
    const QString method = multiple ? QStringLiteral("issueMultipleTickets") : QStringLiteral("issueSingleTicket");
    int id = 0;
    for (int error : errors) {
        const int earlier = m_dbService->requests(method).size();
        // The id counts from 1; the request goes as from "ui" onto the database service's request
        // topic on the OBU broker.
        const QString request = QStringLiteral(R"({"method":"%1","src":"ui","id":"%2"})").arg(method).arg(++id);
        QVERIFY(m_obuObserver->publish(m_dbService->requestTopic(), request.toUtf8()));
        // Screen id 12 while printing.
        QTRY_COMPARE_WITH_TIMEOUT(m_vek->state().screenId, 12, 20000);
        // Meanwhile a card makes no verdict.
        if (id == 1) {
            m_observer->clear();
            QVERIFY(m_reader->publishCardFound(QStringLiteral("04AA"), 256));
            QTest::qWait(300);
            QVERIFY(m_observer->received(QStringLiteral("vorn/vek/rfid/detected")).isEmpty());
        }
        // The database service answers what it has received: the answer,
        // from another client than the request, must not reach vek first.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<QJsonObject> seen = m_dbService->requests(method).mid(earlier);
                return std::any_of(seen.cbegin(), seen.cend(), [&](const QJsonObject& request) {
                    return request.value(QStringLiteral("id")).toString() == QString::number(id);
                });
            },
            20000));
        // Answered as from "ui" with the same id and the row's error code.
        QVERIFY(m_dbService->publishAnswer(QStringLiteral("ui"), QString::number(id), method, QJsonArray(), error));
        QVERIFY(logged(QStringLiteral("Processing '%1' response").arg(method)));
        // Since the log was cleared, the number of processing lines equals the number of answers
        // sent so far.
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("Processing '%1' response").arg(method)) == id, 20000);
    }
    // Back to screen id 1 once the run completes or aborts.
    QTRY_COMPARE_WITH_TIMEOUT(m_vek->state().screenId, 1, 20000);
    for (const QString& line : lines)
        QVERIFY2(logCount(line) > 0, qPrintable(line));

    // The validation controller is heard again.
    m_observer->clear();
    QVERIFY(m_reader->publishCardFound(QStringLiteral("04AB"), 256));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/rfid/detected"), 1, 20000));
}

void TestVekRoads::printingTimeout()
{
    holdScreen(1);
    // No answer is ever sent, so vek's own print time-out ends the run; up to 30 s is allowed for
    // it.
    QVERIFY(m_obuObserver->publish(m_dbService->requestTopic(), R"({"method":"issueSingleTicket","src":"ui","id":"9"})"));
    QTRY_COMPARE_WITH_TIMEOUT(m_vek->state().screenId, 12, 20000);
    QVERIFY(logged(QStringLiteral("Timeout Printing Ticket ("), 30000));
    QVERIFY(logged(QStringLiteral("Printing Aborted!")));
    QTRY_COMPARE_WITH_TIMEOUT(m_vek->state().screenId, 1, 20000);
    m_observer->clear();
    // After the abort, cards are handled again.
    QVERIFY(m_reader->publishCardFound(QStringLiteral("04AC"), 256));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/vek/rfid/detected"), 1, 20000));
}

void TestVekRoads::pisConfigurationIsReconciled()
{
    // Nothing stored locally: the media service's own configuration is cleared.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/pisman/config"),
                                R"({"update-media":{"ftpServer":"ftp.example","pollIntervalMin":5,"timeoutMsec":3000}})"));
    QVERIFY(m_observer->waitFor(QStringLiteral("vorn/pisman/config/set"), 1, 20000));
    QCOMPARE(m_observer->last(QStringLiteral("vorn/pisman/config/set")).json(),
             QJsonObject({{QStringLiteral("update-media"),
                           QJsonObject{{QStringLiteral("ftpServer"), QString()},
                                       {QStringLiteral("pollIntervalMin"), -1},
                                       {QStringLiteral("timeoutMsec"), -1}}}}));
    QVERIFY(logged(QStringLiteral("PIS Media configuration not stored in local database")));
}

void TestVekRoads::languageChange()
{
    // Published as an answer to setCurrentLanguage from "ui" with id 3; vek applies the value it
    // carries.
    QVERIFY(m_dbService->publishAnswer(QStringLiteral("ui"), QStringLiteral("3"), QStringLiteral("setCurrentLanguage"),
                                       QJsonArray{QJsonObject{{QStringLiteral("value"), QStringLiteral("en")}}}));
    QVERIFY(logged(QStringLiteral("Locale changed : en")));
    // The language is stored and made the default QLocale.
    QCOMPARE(Configuration().get(QStringLiteral("vek/lcd_language")).toString(), QStringLiteral("en"));
    QVERIFY(QLocale().name().startsWith(QStringLiteral("en")));
    QVERIFY(logCount(QStringLiteral("BCP47 name  : en")) > 0);
}

void TestVekRoads::deviceManagementReport()
{
    // The 64 keys of a report with a device record; without one pisManSerialNumber is absent, so
    // 63 keys are expected first.
    const QStringList keys{
        "vehicleId", "userId", "deviceTypeId", "pisManSerialNumber", "serialNumber", "ip",
        "softwareVersion", "currentRoute", "routeExecutionType", "routeProgress", "ignitionStatus", "uptime",
        "temperature", "diskUsage", "lastResetReason", "memoryUsage", "supplyVoltage", "cpuUsage",
        "barcodeManServiceStatus", "barcodeManSoftwareVersion", "vekServiceStatus", "vekSoftwareVersion",
        "ferrixLCDServiceStatus", "ferrixLCDSoftwareVersion", "ferrixLCDFirmwareVersion",
        "ferrixLPCServiceStatus", "ferrixLPCSoftwareVersion", "ferrixLPCFirmwareVersion",
        "dbManServiceStatus", "dbManSoftwareVersion", "drivingStatus", "routeStatus", "routePosition",
        "gpsManServiceStatus", "gpsManSoftwareVersion", "gpsManLongitude", "gpsManLatitude",
        "inspectorServiceStatus", "inspectorSoftwareVersion", "networkManServiceStatus",
        "networkManSoftwareVersion", "networkManModemApn", "pisManServiceStatus", "pisManSoftwareVersion",
        "printManServiceStatus", "printManSoftwareVersion", "printManFirmwareVersion",
        "printManAutoCutterEnabled", "printManOutOfPaper", "printManPlatenOpen", "printManPaperJam",
        "printManConnectionType", "rfidManServiceStatus", "rfidManSoftwareVersion", "rfidManFirmwareVersion",
        "rfidManFirmwareModel", "rfidManTID", "rfidManSlotsNumber", "rfidManState", "paxdeskServiceStatus",
        "loggedInUser", "updateManServiceStatus", "updateManSoftwareVersion", "sams"};

    // No device record, no route, no UI.
    QJsonObject report = m_vek->deviceManagementReport();
    QStringList withoutPis = keys;
    withoutPis.removeAll(QStringLiteral("pisManSerialNumber"));
    // The count must match exactly, so no extra key goes unnoticed.
    QCOMPARE(report.keys().size(), withoutPis.size());
    for (const QString& key : withoutPis)
        QVERIFY2(report.contains(key), qPrintable(key));
    for (const char* key : {"vehicleId", "userId", "deviceTypeId", "currentRoute", "routeExecutionType",
                            "routeProgress"})
        QVERIFY2(report.value(QLatin1String(key)).isNull(), key);
    QCOMPARE(report.value(QStringLiteral("serialNumber")).toString(), Serial);
    QCOMPARE(report.value(QStringLiteral("paxdeskServiceStatus")).toString(), QStringLiteral("CRITICAL"));
    QCOMPARE(report.value(QStringLiteral("vekServiceStatus")).toString(), QStringLiteral("WARNING"));
    QCOMPARE(report.value(QStringLiteral("loggedInUser")).toString(), QStringLiteral(" "));

    // A device record, a route, reader slots and the OBU's GPS standing in.
    QJsonObject status = FakeObu::dbStatus();
    QJsonObject device = status.value(QStringLiteral("device")).toObject();
    device.insert(QStringLiteral("userId"), 17);
    device.insert(QStringLiteral("pisSerialNumber"), QStringLiteral("PIS-1"));
    status.insert(QStringLiteral("device"), device);
    QVERIFY(m_obu->sendDbStatus(status));
    QVERIFY(m_obu->sendRoute(FakeObu::route()));
    QVERIFY(m_obu->sendFare(FakeObu::fare()));
    QVERIFY(m_reader->publishStatus(QJsonObject{
        {QStringLiteral("service"), true},
        {QStringLiteral("device"), QJsonObject{{QStringLiteral("state"), 2},
                                               {QStringLiteral("slots"), QJsonArray{1, 2, 3}},
                                               {QStringLiteral("sams"), QJsonArray{QJsonObject{{"slot", 1}}}}}}}));
    // The device broker's receiver reports down while the OBU broker's one is up with a fix, so
    // the OBU's coordinates are used and the source is logged as OBC.
    QVERIFY(m_observer->publish(QStringLiteral("vorn/gps/status"), R"({"service":false})"));
    FakePeer obuGps(QStringLiteral("obu-gps"));
    QVERIFY(obuGps.connectTo(m_obuBroker));
    QVERIFY(obuGps.publish(QStringLiteral("vorn/gps/status"), R"({"service":true,"device":{"fix":3}})"));
    QVERIFY(obuGps.publish(QStringLiteral("vorn/gps/data"), R"({"latitude":"37.98","longitude":"23.72"})"));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->deviceManagementReport().value(QStringLiteral("gpsManLatitude")).toString()
                                 == QStringLiteral("37.98"),
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_vek->deviceManagementReport().value(QStringLiteral("currentRoute")).isNull(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_vek->deviceManagementReport().value(QStringLiteral("rfidManSlotsNumber")).toInt(), 3, 20000);

    report = m_vek->deviceManagementReport();
    QCOMPARE(report.keys().size(), keys.size());
    QCOMPARE(report.value(QStringLiteral("userId")).toString(), QStringLiteral("17"));
    QCOMPARE(report.value(QStringLiteral("pisManSerialNumber")).toString(), QStringLiteral("PIS-1"));
    QCOMPARE(report.value(QStringLiteral("gpsManLongitude")).toString(), QStringLiteral("23.72"));
    QVERIFY(report.value(QStringLiteral("routeExecutionType")).isString());
    QCOMPARE(report.value(QStringLiteral("rfidManState")).toInt(), 2);
    QCOMPARE(report.value(QStringLiteral("sams")).toArray().size(), 1);
    QVERIFY(logged(QStringLiteral("Sending device management data (GPS source=OBC)")));

    // With both receivers down the device's own is used.
    QVERIFY(obuGps.publish(QStringLiteral("vorn/gps/status"), R"({"service":false})"));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_vek->deviceManagementReport().value(QStringLiteral("gpsManLatitude")).toString().isEmpty(), 20000);
    const int local = logCount(QStringLiteral("Sending device management data (GPS source=Local)"));
    // Each call logs its source once, so the count grows by exactly one.
    m_vek->deviceManagementReport();
    QCOMPARE(logCount(QStringLiteral("Sending device management data (GPS source=Local)")), local + 1);
}

void TestVekRoads::statusFollowsEachOfItsParts_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QJsonValue>("expected");

    // Each row changes one part and names the path in the status JSON that must then hold
    // expected; in "route ended" the route value itself must become null.
    QTest::newRow("state") << "state" << QStringList{"state", "screenId"} << QJsonValue(9);
    QTest::newRow("reader") << "reader" << QStringList{"device", "rfid", "state"} << QJsonValue(3);
    QTest::newRow("scanner") << "scanner" << QStringList{"device", "barcode", "enabled"} << QJsonValue(false);
    QTest::newRow("announcements") << "announcements" << QStringList{"device", "announcements", "enabled"}
                                   << QJsonValue(true);
    QTest::newRow("GPS") << "gps" << QStringList{"obu", "gps", "timestamp"} << QJsonValue("2030-01-02T03:04:05Z");
    QTest::newRow("route progress") << "progress" << QStringList{"route", "stopId"} << QJsonValue(103);
    QTest::newRow("route ended") << "route end" << QStringList{"route"} << QJsonValue(QJsonValue::Null);
}

// The status is made of parts that are written again only when they
// change: after each part changes, the next status shows it, and a status
// asked for again with nothing changed is not published.
void TestVekRoads::statusFollowsEachOfItsParts()
{
    QFETCH(QString, part);
    QFETCH(QStringList, path);
    QFETCH(QJsonValue, expected);

    // Connected in every row but used only by the "gps" row; it disconnects when the test ends.
    FakePeer obuGps(QStringLiteral("obu-gps"));
    QVERIFY(obuGps.connectTo(m_obuBroker));
    if (part == QLatin1String("state")) {
        holdScreen(9);
    } else if (part == QLatin1String("reader")) {
        QVERIFY(m_reader->publishStatus(true, 3));
    } else if (part == QLatin1String("scanner")) {
        QVERIFY(m_scanner->publishStatus(true, true, false));
    } else if (part == QLatin1String("announcements")) {
        QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/announcements/enable"), QByteArray()));
    } else if (part == QLatin1String("gps")) {
        QVERIFY(obuGps.publish(QStringLiteral("vorn/gps/data"), R"({"timestamp":"2030-01-02T03:04:05Z"})"));
    } else if (part == QLatin1String("progress")) {
        // The route must be in place, with state().route set, before progress can move it to stop
        // 103.
        QVERIFY(m_obu->sendDbStatus(FakeObu::dbStatus()));
        QVERIFY(m_obu->sendRoute(FakeObu::route()));
        QVERIFY(m_obu->sendFare(FakeObu::fare()));
        QTRY_VERIFY_WITH_TIMEOUT(m_vek->state().route, 20000);
        QVERIFY(m_obu->sendProgress(FakeObu::progress(7, 103)));
    } else {
        QVERIFY(m_obu->sendRoute(QJsonObject())); // an empty route ends it
    }

    // Follows path through nested objects; a missing key gives an undefined value, which does not
    // equal Null, so the "route ended" row needs route present and null.
    const auto shown = [&] {
        const QList<FakePeer::Message> statuses = m_observer->received(QStringLiteral("vorn/vek/status"));
        if (statuses.isEmpty())
            return false;
        QJsonValue value = statuses.last().json();
        for (const QString& key : path)
            value = value.toObject().value(key);
        return value == expected;
    };
    QElapsedTimer clock;
    clock.start();
    // A status is asked for every 100 ms, because a request with nothing changed publishes nothing
    // and the change may land after an earlier request.
    while (!shown() && clock.elapsed() < 20000) {
        QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/status/get"), QByteArray()));
        QTest::qWait(100);
    }
    QVERIFY2(shown(), qPrintable(m_observer->last(QStringLiteral("vorn/vek/status")).payload));

    // Once the change is shown, one more request with nothing changed must publish nothing within
    // 500 ms.
    const int statuses = m_observer->received(QStringLiteral("vorn/vek/status")).size();
    QVERIFY(m_observer->publish(QStringLiteral("vorn/vek/status/get"), QByteArray()));
    QTest::qWait(500);
    QCOMPARE(m_observer->received(QStringLiteral("vorn/vek/status")).size(), statuses);
}

VEK_GUI_TEST_MAIN(TestVekRoads)
#include "tst_vek_roads.moc"
