// The vek executable between two real brokers with fake peers: its
// subscriptions and wills, the published device state through every verdict
// and reason, the readers following the state, the ignition switching the
// LCD, the announcer and the display power, the logged-in user, the clock
// status, the result timer of each UI screen, the route-progress log, and a
// clean exit on SIGTERM at any moment of start-up and under traffic.
#include "support/FakeCardReader.h"
#include "support/FakeLcdBoard.h"
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/FakeScanner.h"
#include "support/FakeUi.h"
#include "support/MosquittoBroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <iterator>
#include <memory>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString StatusTopic = QStringLiteral("vorn/vek/status");
const QString LpcEventTopic = QStringLiteral("vorn/ferrix-lpc/event");
const QString PowerTopic = QStringLiteral("vorn/ferrix-lpc/power/set");
const QString ClockTopic = QStringLiteral("vorn/device/clock");

// A child that may start with SIGTERM already pending: blocked and sent to
// itself before exec, both of which exec keeps, so that vek gets it the
// moment it unblocks it, before any of its own start-up has run.
class ChildProcess : public QProcess
{
public:
    bool termPending = false;

protected:
    void setupChildProcess() override
    {
        if (!termPending)
            return;
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        ::kill(::getpid(), SIGTERM);
    }
};

// vek as a process with its own settings file and serial number, on the
// two brokers; its standard error is collected.
class VekProcess
{
public:
    bool start(const MosquittoBroker& device, const MosquittoBroker& obu,
               const QByteArray& vekSettings = QByteArray(), bool termPending = false)
    {
        if (!m_dir.isValid())
            return false;
        const QString serial = m_dir.filePath(QStringLiteral("serialnumber"));
        const QString settings = m_dir.filePath(QStringLiteral("vek.conf"));
        if (!write(serial, "SN38\n"))
            return false;
        const QByteArray text = "[vek]\ndevice_port=" + QByteArray::number(device.port())
                                + "\nobu_port=" + QByteArray::number(obu.port()) + "\n" + vekSettings
                                + "\n[ui]\nemulated=false\n[announcer]\nmessages_dir="
                                + m_dir.filePath(QStringLiteral("messages")).toUtf8() + "\n";
        if (!write(settings, text))
            return false;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VEK_SERIALNUMBER_FILE"), serial);
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.termPending = termPending;
        m_process.start(QStringLiteral(VEK_BINARY_PATH), {"-e", "-v", "3", "-f", settings});
        return m_process.waitForStarted(10000);
    }

    ~VekProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }
    // Waits until the log holds text (counting from `from` characters in).
    bool logged(const QString& text, int timeoutMs = 20000, int from = 0)
    {
        QElapsedTimer clock;
        clock.start();
        while (log().indexOf(text, from) < 0) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    // Only to the process started here, while it runs.
    void signal(int number)
    {
        const qint64 pid = m_process.processId();
        if (m_process.state() == QProcess::Running && pid > 0)
            ::kill(static_cast<pid_t>(pid), number);
    }
    QProcess& process() { return m_process; }

private:
    static bool write(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    QTemporaryDir m_dir;
    ChildProcess m_process;
    QString m_log;
};

// The published state of the last status document.
QJsonObject lastState(const FakePeer& observer)
{
    const QList<FakePeer::Message> statuses = observer.received(StatusTopic);
    if (statuses.isEmpty())
        return QJsonObject();
    return statuses.last().json().value(QStringLiteral("state")).toObject();
}

bool waitForState(const FakePeer& observer, const QString& verdict, const QJsonValue& reason,
                  int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QJsonObject state = lastState(observer);
        if (state.value(QStringLiteral("verdict")).toString() == verdict
            && state.value(QStringLiteral("reason")) == reason)
            return true;
        if (clock.elapsed() > timeoutMs) {
            qWarning() << "last state:" << QJsonDocument(state).toJson(QJsonDocument::Compact);
            return false;
        }
        QTest::qWait(20);
    }
}

QByteArray lpcEvent(const char* name, const char* data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                                     {QStringLiteral("data"), QLatin1String(data)}})
        .toJson(QJsonDocument::Compact);
}

QByteArray clockStatus(bool synced)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("synced"), synced},
                                     {QStringLiteral("source"), QStringLiteral("ntp")}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestVekState : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void subscriptionsAndWills();
    void verdictsFollowTheLinks();
    void ignitionSwitchesDisplayAnnouncerAndReaders();
    void readerOnForDriverLoginWithoutUser();
    void loggedInUser_data();
    void loggedInUser();
    void clockStatusMessages();
    void resultTimersAndScreens();
    void routeProgressLog();
    void stopsCleanlyOnSigterm_data();
    void stopsCleanlyOnSigterm();

private:
    // Brings every link, reader and the clock up on the idle screen with a
    // route held: the "online" state.
    void bringOnline();

    std::unique_ptr<MosquittoBroker> m_device;
    std::unique_ptr<MosquittoBroker> m_obuBroker;
    std::unique_ptr<FakePeer> m_observer;
    std::unique_ptr<FakePeer> m_uiPeer;
    std::unique_ptr<FakeUi> m_ui;
    std::unique_ptr<FakeCardReader> m_reader;
    std::unique_ptr<FakeScanner> m_scanner;
    std::unique_ptr<FakeLcdBoard> m_lcd;
    std::unique_ptr<FakeObu> m_obu;
    std::unique_ptr<VekProcess> m_vek;
};

void TestVekState::init()
{
    m_device.reset(new MosquittoBroker);
    m_obuBroker.reset(new MosquittoBroker);
    QVERIFY(m_device->start());
    QVERIFY(m_obuBroker->start());
    m_observer.reset(new FakePeer(QStringLiteral("observer")));
    QVERIFY(m_observer->connectTo(*m_device));
    QVERIFY(m_observer->subscribe(StatusTopic));
    QVERIFY(m_observer->subscribe(PowerTopic));
    QVERIFY(m_observer->subscribe(ClockTopic + QStringLiteral("/get")));
    m_uiPeer.reset(new FakePeer(QStringLiteral("fake-ui")));
    QVERIFY(m_uiPeer->connectTo(*m_device));
    m_ui.reset(new FakeUi(*m_uiPeer));
    m_ui->serve();
    m_reader.reset(new FakeCardReader);
    QVERIFY(m_reader->start(*m_device));
    m_scanner.reset(new FakeScanner);
    QVERIFY(m_scanner->connectTo(*m_device));
    m_lcd.reset(new FakeLcdBoard);
    QVERIFY(m_lcd->connectTo(*m_device));
    m_obu.reset(new FakeObu);
    QVERIFY(m_obu->connectTo(*m_obuBroker));
    m_vek.reset(new VekProcess);
}

void TestVekState::cleanup()
{
    if (QTest::currentTestFailed() && m_vek)
        qWarning().noquote() << m_vek->log().right(6000);
    m_vek.reset();
    m_obu.reset();
    m_lcd.reset();
    m_scanner.reset();
    m_reader.reset();
    m_ui.reset();
    m_uiPeer.reset();
    m_observer.reset();
    m_obuBroker.reset();
    m_device.reset();
}

void TestVekState::subscriptionsAndWills()
{
    QVERIFY(m_vek->start(*m_device, *m_obuBroker));

    // mosquitto logs each subscription as "<client id> <qos> <filter>".
    const QStringList deviceSubscriptions{
        "0 vorn/vek/info/get", "0 vorn/vek/status/get", "0 vorn/vek/config/get",
        "0 vorn/vek/config/set", "0 vorn/vek/enable/barcode", "0 vorn/vek/disable/barcode",
        "0 vorn/vek/enable/rfid", "0 vorn/vek/disable/rfid", "0 vorn/vek/enable/both",
        "0 vorn/vek/disable/both", "0 vorn/vek/enable", "0 vorn/vek/disable",
        "0 vorn/vek/announcements/enable", "0 vorn/vek/announcements/disable",
        "0 vorn/ui/basket/changed", "0 vorn/vek/card/inspection/state", "0 vorn/device/clock"};
    for (const QString& subscription : deviceSubscriptions) {
        const QByteArray line = ("vek-SN38 " + subscription).toUtf8();
        QTRY_VERIFY2_WITH_TIMEOUT(m_device->log().contains(line), line.constData(), 20000);
    }
    // The OBU link's own subscriptions arrive on the OBU broker.
    QVERIFY(FakeObu::waitForSubscriptions(*m_obuBroker, QStringLiteral("validator-SN38"),
                                          QStringLiteral("vorn/validator/get"), 20000));

    // Both wills are sent by the brokers when vek dies without a goodbye.
    FakePeer obuWatcher(QStringLiteral("obu-watcher"));
    QVERIFY(obuWatcher.connectTo(*m_obuBroker));
    QVERIFY(obuWatcher.subscribe(QStringLiteral("vorn/validator/SN38/status")));
    QVERIFY(m_observer->waitFor(StatusTopic, 1, 20000));
    m_vek->signal(SIGKILL);
    QVERIFY(m_vek->process().waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_observer->received(StatusTopic).isEmpty()
            && m_observer->received(StatusTopic).last().payload == "{\"service\": false}",
        20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !obuWatcher.received(QStringLiteral("vorn/validator/SN38/status")).isEmpty()
            && obuWatcher.received(QStringLiteral("vorn/validator/SN38/status")).last().payload
                   == "{\"service\": false}",
        20000);
}

void TestVekState::bringOnline()
{
    QVERIFY(waitForState(*m_observer, QStringLiteral("init"), QJsonValue::Null));
    QVERIFY(FakeObu::waitForSubscriptions(*m_obuBroker, QStringLiteral("validator-SN38"),
                                          QStringLiteral("vorn/validator/get"), 20000));
    QVERIFY(m_reader->publishStatus(true, 1));
    QVERIFY(m_scanner->publishStatus(true, true, false));
    QVERIFY(m_observer->publish(ClockTopic, clockStatus(true)));
    // Start-up ends with reader, scanner and clock; no OBU yet.
    QVERIFY(waitForState(*m_observer, QStringLiteral("offline"), QStringLiteral("Disconnected from OBU")));

    QVERIFY(m_obu->sendObuStatus(QJsonObject{{QStringLiteral("service"), true}}));
    QVERIFY(waitForState(*m_observer, QStringLiteral("out-of-service"), QStringLiteral("No route selected")));

    QVERIFY(m_obu->sendRoute(FakeObu::route()));
    QVERIFY(m_obu->sendFare(FakeObu::fare()));
    QVERIFY(m_obu->sendDbStatus(FakeObu::dbStatus()));
    QVERIFY(waitForState(*m_observer, QStringLiteral("online"), QJsonValue::Null));
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("hasUi")).toBool(), true, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("screenId")).toInt(), 1, 20000);
}

void TestVekState::verdictsFollowTheLinks()
{
    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "card_login_enabled=false"));
    bringOnline();

    // On the idle screen with a route and the clock, both readers run.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Enable, 1, 20000));
    QVERIFY(m_scanner->waitForRequests(QStringLiteral("enable"), 1, 20000));

    QVERIFY(m_scanner->publishStatus(true, false, false));
    QVERIFY(waitForState(*m_observer, QStringLiteral("degraded"), QStringLiteral("Barcode is not operational")));
    QVERIFY(m_scanner->publishStatus(true, true, true));
    QVERIFY(waitForState(*m_observer, QStringLiteral("online"), QJsonValue::Null));

    QVERIFY(m_observer->publish(ClockTopic, clockStatus(false)));
    QVERIFY(waitForState(*m_observer, QStringLiteral("offline"), QStringLiteral("System clock not synchronized")));
    QVERIFY(m_observer->publish(ClockTopic, clockStatus(true)));

    QVERIFY(m_reader->publishStatus(false, 0));
    QVERIFY(waitForState(*m_observer, QStringLiteral("offline"), QStringLiteral("RFID is not operational")));
    QVERIFY(m_reader->publishStatus(true, 2));
    QVERIFY(m_obu->sendObuStatus(QJsonObject{{QStringLiteral("service"), false}}));
    QVERIFY(waitForState(*m_observer, QStringLiteral("offline"), QStringLiteral("Disconnected from OBU")));

    // Losing the UI is an error: the readers are switched off. (The reader
    // client itself skips a request when it believes the reader is in that
    // state already, so the controller's own log is what is checked.)
    QVERIFY(m_obu->sendObuStatus(QJsonObject{{QStringLiteral("service"), true}}));
    QVERIFY(waitForState(*m_observer, QStringLiteral("online"), QJsonValue::Null));
    QVERIFY(m_uiPeer->publishJson(QStringLiteral("vorn/ui/status"), FakeUi::statusDocument(1, false)));
    QVERIFY(m_vek->logged(QStringLiteral("[vek] Lost UI")));
    const int lost = m_vek->log().indexOf(QStringLiteral("[vek] Lost UI"));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->log().indexOf(QStringLiteral("[validator] Setting rfid : false"), lost) > 0
                                 && m_vek->log().indexOf(QStringLiteral("[validator] Setting barcode : false"), lost) > 0,
                             20000);
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("hasUi")).toBool(), false, 20000);

    // A second route start without an end replaces the held route.
    QVERIFY(m_ui->publishStatus(1));
    QVERIFY(waitForState(*m_observer, QStringLiteral("online"), QJsonValue::Null));
    QVERIFY(m_obu->sendRoute(FakeObu::route(8)));
    QVERIFY(m_obu->sendFare(FakeObu::fare(8)));
    QVERIFY(m_obu->sendDbStatus(FakeObu::dbStatus()));
    QVERIFY(m_vek->logged(QStringLiteral("[vek] Starting route :"), 20000));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->log().count(QStringLiteral("[vek] Starting route :")) >= 2, 20000);
    const auto heldAxis = [this] {
        return m_observer->received(StatusTopic).last().json().value(QStringLiteral("route")).toObject()
            .value(QStringLiteral("axisId")).toInt();
    };
    // The status shows the new route from its next publication on.
    QVERIFY(m_uiPeer->publishJson(QStringLiteral("vorn/ui/status"), FakeUi::statusDocument(2)));
    QTRY_COMPARE_WITH_TIMEOUT(heldAxis(), 8, 20000);
}

void TestVekState::ignitionSwitchesDisplayAnnouncerAndReaders()
{
    // The display power goes off as soon as the ignition does.
    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "card_login_enabled=false\nscreen_off_timeout_min=0"));
    bringOnline();
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Enable, 1, 20000));
    QVERIFY(m_scanner->waitForRequests(QStringLiteral("enable"), 1, 20000));
    QVERIFY(m_vek->logged(QStringLiteral("[announcer] Enabling automatic announcements")));
    m_lcd->clear();

    QVERIFY(m_observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "0")));
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("ignition")).toBool(), false, 20000);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Disable, 1, 20000));
    QVERIFY(m_scanner->waitForRequests(QStringLiteral("disable"), 1, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(m_lcd->briefs().contains(QStringLiteral("lcd/disable")), 20000);
    QVERIFY(m_vek->logged(QStringLiteral("[announcer] Disabling automatic announcements")));
    QTRY_VERIFY_WITH_TIMEOUT(m_observer->received(PowerTopic).size() == 1, 20000);
    QCOMPARE(m_observer->received(PowerTopic).last().json(),
             (QJsonObject{{QStringLiteral("display"), false}}));

    // While the ignition is off no state is published, but the route the
    // OBU ends or starts meanwhile is held once it is back on.
    QVERIFY(m_obu->sendRoute(QJsonObject()));
    QVERIFY(m_vek->logged(QStringLiteral("[vek] Stoppping route :")));
    QCOMPARE(lastState(*m_observer).value(QStringLiteral("verdict")).toString(), QStringLiteral("online"));
    QVERIFY(m_observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "1")));
    QVERIFY(waitForState(*m_observer, QStringLiteral("out-of-service"), QStringLiteral("No route selected")));
    QCOMPARE(lastState(*m_observer).value(QStringLiteral("ignition")).toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(m_lcd->briefs().contains(QStringLiteral("lcd/enable")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_observer->received(PowerTopic).size() == 2, 20000);
    QCOMPARE(m_observer->received(PowerTopic).last().json(),
             (QJsonObject{{QStringLiteral("display"), true}}));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->log().count(QStringLiteral("[announcer] Enabling automatic announcements")) == 2,
                             20000);

    QVERIFY(m_observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "0")));
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("ignition")).toBool(), false, 20000);
    QVERIFY(m_obu->sendRoute(FakeObu::route()));
    QVERIFY(m_obu->sendFare(FakeObu::fare()));
    QVERIFY(m_obu->sendDbStatus(FakeObu::dbStatus()));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->log().count(QStringLiteral("[vek] Starting route :")) >= 2, 20000);
    QCOMPARE(lastState(*m_observer).value(QStringLiteral("verdict")).toString(), QStringLiteral("out-of-service"));
    QVERIFY(m_observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "1")));
    QVERIFY(waitForState(*m_observer, QStringLiteral("online"), QJsonValue::Null));
}

void TestVekState::readerOnForDriverLoginWithoutUser()
{
    // Card login is on by default; the database service reports no user.
    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "invalid_timeout=300"));
    QVERIFY(waitForState(*m_observer, QStringLiteral("init"), QJsonValue::Null));
    QVERIFY(FakeObu::waitForSubscriptions(*m_obuBroker, QStringLiteral("validator-SN38"),
                                          QStringLiteral("vorn/validator/get"), 20000));
    QVERIFY(m_obu->sendDbStatus(FakeObu::dbStatus()));
    QVERIFY(m_reader->publishStatus(true, 1));
    QVERIFY(m_scanner->publishStatus(true, true, false));
    QVERIFY(m_observer->publish(ClockTopic, clockStatus(true)));
    QVERIFY(m_obu->sendObuStatus(QJsonObject{{QStringLiteral("service"), true}}));

    // Without a route the reader is still switched on, for employee cards,
    // and the result time-out brings the UI back to the idle screen.
    QVERIFY(m_vek->logged(QStringLiteral("No logged-in user. Enabling RFID to allow scanning of Employee cards")));
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Enable, 1, 20000));
    QVERIFY(m_vek->logged(QStringLiteral("[vek] Reached timeout, returning to idle")));
    QCOMPARE(lastState(*m_observer).value(QStringLiteral("hasRoute")).toBool(), false);
    QCOMPARE(m_scanner->requests(QStringLiteral("enable")).size(), 0);
}

void TestVekState::loggedInUser_data()
{
    QTest::addColumn<QJsonValue>("userId");
    QTest::addColumn<bool>("hasUser");
    QTest::newRow("user 5") << QJsonValue(5) << true;
    QTest::newRow("user 0") << QJsonValue(0) << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
    QTest::newRow("-1") << QJsonValue(-1) << false;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
}

void TestVekState::loggedInUser()
{
    QFETCH(QJsonValue, userId);
    QFETCH(bool, hasUser);

    QVERIFY(m_vek->start(*m_device, *m_obuBroker));
    QVERIFY(waitForState(*m_observer, QStringLiteral("init"), QJsonValue::Null));
    QVERIFY(FakeObu::waitForSubscriptions(*m_obuBroker, QStringLiteral("validator-SN38"),
                                          QStringLiteral("vorn/validator/get"), 20000));
    QJsonObject status = FakeObu::dbStatus();
    QJsonObject device = status.value(QStringLiteral("device")).toObject();
    device.remove(QStringLiteral("userId"));
    if (!userId.isUndefined())
        device.insert(QStringLiteral("userId"), userId);
    status.insert(QStringLiteral("device"), device);
    // A second status flips the flag when the first left it as it was.
    QJsonObject other = status;
    QJsonObject otherDevice = device;
    otherDevice.insert(QStringLiteral("userId"), hasUser ? QJsonValue(QJsonValue::Null) : QJsonValue(7));
    other.insert(QStringLiteral("device"), otherDevice);
    QVERIFY(m_obu->sendDbStatus(other));
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("hasUser")).toBool(), !hasUser, 20000);
    QVERIFY(m_obu->sendDbStatus(status));
    QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("hasUser")).toBool(), hasUser, 20000);
}

void TestVekState::clockStatusMessages()
{
    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "card_login_enabled=false"));
    bringOnline();
    const QString malformed = QStringLiteral("[vek] ERROR: System clock status received with malformed JSON : ");
    const int statuses = m_observer->received(StatusTopic).size();

    // Payload, the line it gives; then the published state.
    const struct {
        QByteArray payload;
        QString line;
    } messages[] = {
        {QByteArray(), malformed},
        {QByteArray("{\"synced\":"), malformed},
        {QByteArray(R"({"synced":false,"source":"none"})"), QStringLiteral("[vek] System clock status received : source=none synced=0")},
        {QByteArray(R"({"synced":true,"source":"gps"})"), QStringLiteral("[vek] System clock status received : source=gps synced=1")},
    };
    for (const auto& message : messages) {
        const int from = m_vek->log().size();
        QVERIFY(m_observer->publish(ClockTopic, message.payload));
        QVERIFY2(m_vek->logged(message.line, 20000, from), message.payload.constData());
    }
    QVERIFY(m_vek->log().indexOf(QRegularExpression(QRegularExpression::escape(malformed) + QStringLiteral("\\S"))) > 0);
    QVERIFY(waitForState(*m_observer, QStringLiteral("online"), QJsonValue::Null));

    // The malformed ones changed nothing: the first state published after
    // them is the unsynchronised clock's, on the out-of-order screen.
    const QList<FakePeer::Message> published = m_observer->received(StatusTopic).mid(statuses);
    QVERIFY(!published.isEmpty());
    const QJsonObject unsynced = published.first().json().value(QStringLiteral("state")).toObject();
    QCOMPARE(unsynced.value(QStringLiteral("hasNtp")).toBool(), false);
    QCOMPARE(unsynced.value(QStringLiteral("screenId")).toInt(), 0);
    QCOMPARE(unsynced.value(QStringLiteral("reason")).toString(), QStringLiteral("System clock not synchronized"));
    QCOMPARE(lastState(*m_observer).value(QStringLiteral("hasNtp")).toBool(), true);
}

void TestVekState::resultTimersAndScreens()
{
    // A valid verdict's screen comes back to idle after 300 ms; an invalid
    // one's would after 4 s, unless the "please wait" screen stops it.
    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "card_login_enabled=false\nvalid_timeout=300\ninvalid_timeout=4000"));
    bringOnline();
    const QString returned = QStringLiteral("[vek] Reached timeout, returning to idle");
    const QString scannerOff = QStringLiteral("[vek] Requesting barcode to: false");
    const auto backToIdle = [this] {
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("screenId")).toInt(), 1, 20000);
    };

    const struct {
        int screen;
        int timeoutMs;
        bool scannerOff;
    } rows[] = {{3, 300, true}, {5, 300, true}, {4, 4000, false}, {6, 4000, false}, {7, 4000, false}};
    for (const auto& row : rows) {
        const QByteArray name = "screen " + QByteArray::number(row.screen);
        const int from = m_vek->log().size();
        QVERIFY(m_ui->publishStatus(row.screen));
        const QString started = QStringLiteral("[vek] Disabling for timeout(%1)").arg(row.timeoutMs);
        QVERIFY2(m_vek->logged(started, 20000, from), name.constData());
        if (row.timeoutMs == 300) {
            // Run out: the UI is asked for the idle screen.
            QVERIFY2(m_vek->logged(returned, 20000, from), name.constData());
            // The scanner goes off after the time-out is announced.
            const int at = m_vek->log().indexOf(started, from);
            const int end = m_vek->log().indexOf(returned, from);
            QCOMPARE(m_vek->log().mid(at, end - at).contains(scannerOff), row.scannerOff);
        } else {
            // Stopped by "please wait", then the UI goes idle by itself.
            QCOMPARE(m_vek->log().mid(from).contains(scannerOff), row.scannerOff);
            QVERIFY(m_ui->publishStatus(8));
            QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("screenId")).toInt(), 8, 20000);
            QVERIFY(m_ui->publishStatus(1));
        }
        backToIdle();
    }
    // None of the stopped timers runs out.
    const int runOut = m_vek->log().count(returned);
    QTest::qWait(5000);
    QCOMPARE(m_vek->log().count(returned), runOut);

    // A screen this program does not know is only warned about; the state
    // keeps it.
    for (int screen : {13, -1}) {
        const int from = m_vek->log().size();
        QVERIFY(m_ui->publishStatus(screen));
        QVERIFY(m_vek->logged(QStringLiteral("[vek] Unknown screen id!"), 20000, from));
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*m_observer).value(QStringLiteral("screenId")).toInt(), screen, 20000);
        QVERIFY(m_ui->publishStatus(1));
        backToIdle();
    }
}

void TestVekState::routeProgressLog()
{
    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "card_login_enabled=false"));
    bringOnline();
    const QString block = QStringLiteral("[vek] --- ROUTE PROGRESS ---");
    const QString products = QStringLiteral("[vek] Valid products for this stop/zone : ");
    const QString anywhere = QStringLiteral("[vek]   (2) Anywhere ()");

    // Event, stop and its zone; the products are listed on the way to a
    // stop and at it, not when leaving it.
    const struct {
        const char* event;
        int stop;
        const char* eventText;
        const char* stopText;
        const char* zoneText;
        bool listsProducts;
    } rows[] = {
        {"approaching", 102, "APPROACHING", "(102) Stop 102 (pubId=1020)", "(10) Zone 10 (pubId=10)", true},
        {"leaving", 103, "LEAVING", "(103) Stop 103 (pubId=1030)", "(10) Zone 10 (pubId=10)", false},
        {"arrived", 202, "ARRIVED", "(202) Stop 202 (pubId=2020)", "(20) Zone 20 (pubId=20)", true},
        {"leaving", 203, "LEAVING", "(203) Stop 203 (pubId=2030)", "(20) Zone 20 (pubId=20)", false},
        {"arrived", 401, "ARRIVED", "(401) Stop 401 (pubId=4010)", "(40) Zone 40 (pubId=40)", true},
    };
    // The orchestrator's lines of each block, from its first line to the
    // next block (whatever it logs meanwhile is synchronous with the block).
    QList<int> starts;
    for (const auto& row : rows) {
        const int from = m_vek->log().size();
        QVERIFY(m_obu->sendProgress(FakeObu::progress(7, row.stop, QLatin1String(row.event))));
        // Found by its stop: vek's output is read as it comes, so a block
        // logged before this row (the route's first stop) may still be
        // read after the row began.
        const QString stopLine = QStringLiteral("[vek]  Stop     : ") + QLatin1String(row.stopText);
        QVERIFY2(m_vek->logged(stopLine, 20000, from), row.event);
        starts << m_vek->log().lastIndexOf(block, m_vek->log().indexOf(stopLine, from));
        QVERIFY2(starts.last() >= from, row.event);
        if (row.listsProducts)
            QVERIFY2(m_vek->logged(anywhere, 20000, starts.last()), row.event);
    }
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const auto& row = rows[i];
        const int end = i + 1 < starts.size() ? starts.at(i + 1) : m_vek->log().size();
        QStringList own;
        for (const QString& line : m_vek->log().mid(starts.at(i), end - starts.at(i)).split(QLatin1Char('\n'))) {
            const int tag = line.indexOf(QStringLiteral("[vek] "));
            if (tag >= 0)
                own << line.mid(tag);
        }
        QVERIFY2(own.size() >= 6, qPrintable(own.join('\n')));
        QCOMPARE(own.at(1), QStringLiteral("[vek]  Event    : ") + QLatin1String(row.eventText));
        QCOMPARE(own.at(2), QStringLiteral("[vek]  Stop     : ") + QLatin1String(row.stopText));
        QCOMPARE(own.at(3), QStringLiteral("[vek]  Zone     : ") + QLatin1String(row.zoneText));
        QCOMPARE(own.at(4), QStringLiteral("[vek]  Progress : 50%"));
        QCOMPARE(own.at(5), QStringLiteral("[vek] ----------------------------------------------------"));
        QCOMPARE(own.contains(products), row.listsProducts);
        if (row.listsProducts) {
            QCOMPARE(own.value(6), products);
            QVERIFY2(own.mid(7).contains(anywhere), qPrintable(own.join('\n')));
        }
    }
}

void TestVekState::stopsCleanlyOnSigterm_data()
{
    // When the signal is sent: before vek runs any of its own code, once it
    // writes its first line (its components not built yet), once it is
    // connected to its broker, and when it is online and busy.
    QTest::addColumn<QString>("moment");
    QTest::newRow("pending before start") << QStringLiteral("pending");
    QTest::newRow("first log line") << QStringLiteral("first line");
    QTest::newRow("broker connected") << QStringLiteral("connected");
    QTest::newRow("under traffic") << QStringLiteral("traffic");
}

void TestVekState::stopsCleanlyOnSigterm()
{
    QFETCH(QString, moment);

    QVERIFY(m_vek->start(*m_device, *m_obuBroker, "card_login_enabled=false", moment == "pending"));
    if (moment == "first line") {
        QTRY_VERIFY_WITH_TIMEOUT(!m_vek->log().isEmpty(), 20000);
    } else if (moment == "connected") {
        QVERIFY(m_vek->logged(QStringLiteral("[vek] Connected to local broker")));
    } else if (moment == "traffic") {
        bringOnline();
        for (int i = 0; i < 50; ++i) {
            QVERIFY(m_reader->publishStatus(true, i % 2 ? 1 : 2));
            QVERIFY(m_scanner->publishStatus(true, i % 3 != 0, false));
            QVERIFY(m_ui->publishStatus(i % 5));
            QVERIFY(m_observer->publish(ClockTopic, clockStatus(i % 4 != 0)));
            QVERIFY(m_obu->sendProgress(FakeObu::progress(7, 101 + i % 3)));
        }
    }
    if (moment != "pending")
        m_vek->signal(SIGTERM);
    QVERIFY(m_vek->process().waitForFinished(30000));
    QCOMPARE(m_vek->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_vek->process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestVekState)
#include "tst_vek_state.moc"
