/*
 * Exercises FerrixLpc end to end over an MQTT broker. The test-side client m_service publishes
 * JSON on topics under the configured base "vorn/ferrix-lpc", and each test then checks the
 * signals on m_manager, its cached status and info structs, or the text in m_log. The broker
 * starts once for the whole run, while init and cleanup start and stop the service around every
 * test function. Table-driven tests pair each payload with its expected signal text or log line.
 * Outgoing power requests are caught by subscribing to power/set before the call.
 */
#include "runtime/MqttClient.h"
#include "services/FerrixLpc.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include "runtime/Configuration.h"

#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

// Registers uint8_t with Qt's meta-type system so values of that type, which gpioInputChanged
// carries, can be held in a QVariant.
Q_DECLARE_METATYPE(uint8_t)

class TestFerrixLpc : public QObject, private testsupport::ServiceTestBench<FerrixLpc>
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void events_data();
    void events();
    void status_data();
    void status();
    void statusNeverEmitsIgnition();
    void infoRawDataAndTotalAcc();
    void malformedPayloads_data();
    void malformedPayloads();
    void power();
    void trailingSlashRoot();

private:
    // Publishes one event and waits until the client has logged it.
    bool publishEvent(const QByteArray& payload);
};

void TestFerrixLpc::initTestCase()
{
    // A single broker serves every test function, so only the service is restarted between tests.
    QVERIFY(startBroker());
}

void TestFerrixLpc::init()
{
    // The base must be written before startService, because the service builds its topic names
    // from it when it starts.
    Configuration().set(QStringLiteral("ferrix-lpc/base"), QStringLiteral("vorn/ferrix-lpc"));
    QVERIFY(startService());
}

void TestFerrixLpc::cleanup()
{
    stopService();
}

bool TestFerrixLpc::publishEvent(const QByteArray& payload)
{
    // The count is taken before publishing so that an earlier "Received LPC event" line cannot
    // satisfy the wait. The helper returns true only once one more such line appears within 10 s,
    // and false if the publish fails or the time runs out.
    const int seen = m_log->texts("[ferrix-lpc] Received LPC event").size();
    if (!m_service->publish(QStringLiteral("vorn/ferrix-lpc/event"), payload))
        return false;
    return QTest::qWaitFor(
        [&] { return m_log->texts("[ferrix-lpc] Received LPC event").size() > seen; }, 10000);
}

void TestFerrixLpc::events_data()
{
    QTest::addColumn<QByteArray>("event");
    // An empty logged value means the row checks no log line.
    QTest::addColumn<QString>("signal"); // what is emitted, as text; empty: nothing
    QTest::addColumn<QString>("logged");

    QTest::newRow("input") << QByteArray(R"({"name":"InputChanged","data":"3,1"})") << "gpio 3 1"
                           << "";
    QTest::newRow("input, three parts") << QByteArray(R"({"name":"InputChanged","data":"3,1,0"})")
                                        << ""
                                        << "[ferrix-lpc] InputChanged event data does not contain 2 parameters";
    QTest::newRow("input, one part") << QByteArray(R"({"name":"InputChanged","data":"3"})") << ""
                                     << "[ferrix-lpc] InputChanged event data does not contain 2 parameters";
    // An empty value after the comma is expected to give 0 rather than rejecting the event.
    QTest::newRow("input, empty value") << QByteArray(R"({"name":"InputChanged","data":"3,"})")
                                        << "gpio 3 0" << "";
    // 259 is 256 + 3, so narrowing the pin to uint8_t leaves pin 3.
    QTest::newRow("input, pin cut to 8 bits")
        << QByteArray(R"({"name":"InputChanged","data":"259,1"})") << "gpio 3 1" << "";
    QTest::newRow("ignition on") << QByteArray(R"({"name":"IgnitionChanged","data":"1"})")
                                 << "ignition 1" << "";
    QTest::newRow("ignition off") << QByteArray(R"({"name":"IgnitionChanged","data":"0"})")
                                  << "ignition 0" << "";
    // Data sent as a JSON number yields ignition 0, not 1, while a missing data field yields no
    // signal and a log line.
    QTest::newRow("ignition, number data") << QByteArray(R"({"name":"IgnitionChanged","data":1})")
                                           << "ignition 0" << "";
    QTest::newRow("ignition, no data") << QByteArray(R"({"name":"IgnitionChanged"})") << ""
                                       << "[ferrix-lpc] IgnitionChanged event received with invalid payload";
    QTest::newRow("high g") << QByteArray(R"({"name":"HighGAlarm","data":"2.75"})")
                            << "highg 2.75" << "";
    QTest::newRow("high g, no data") << QByteArray(R"({"name":"HighGAlarm"})") << ""
                                     << "[ferrix-lpc] HighGAlarm event received with invalid payload";
    QTest::newRow("unknown") << QByteArray(R"({"name":"DoorOpened","data":"1"})") << ""
                             << "[ferrix-lpc] LPC Event not supported : DoorOpened. Ignoring...";
}

void TestFerrixLpc::events()
{
    QFETCH(QByteArray, event);
    QFETCH(QString, signal);
    QFETCH(QString, logged);

    QStringList emitted;
    // Each handler renders its signal in the same text form as the signal column. A single list
    // comparison then checks which signal fired, its arguments, and that no other signal fired.
    connect(m_manager.get(), &FerrixLpc::gpioInputChanged, this, [&](uint8_t pin, uint8_t value) {
        emitted << QStringLiteral("gpio %1 %2").arg(pin).arg(value);
    });
    connect(m_manager.get(), &FerrixLpc::ignitionChanged, this,
            [&](bool on) { emitted << QStringLiteral("ignition %1").arg(int(on)); });
    connect(m_manager.get(), &FerrixLpc::highGAlarm, this,
            [&](double value) { emitted << QStringLiteral("highg %1").arg(value); });

    QVERIFY(publishEvent(event));
    // The list must hold exactly one entry when a signal is expected and be empty otherwise, so
    // duplicate emissions also fail.
    QCOMPARE(emitted, signal.isEmpty() ? QStringList() : QStringList{signal});
    if (!logged.isEmpty())
        QVERIFY2(m_log->containsText(logged), qPrintable(logged));
}

void TestFerrixLpc::status_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("health");
    // Health is derived from the two flags. service false gives CRITICAL even when the device is
    // active, and an inactive device with the service up gives WARNING.
    QTest::newRow("good") << QByteArray(R"({"device":{"active":true},"service":true})") << "GOOD";
    QTest::newRow("inactive") << QByteArray(R"({"device":{"active":false},"service":true})")
                              << "WARNING";
    QTest::newRow("service down") << QByteArray(R"({"device":{"active":true},"service":false})")
                                  << "CRITICAL";
}

void TestFerrixLpc::status()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, health);
    // Starting from an empty serviceStatus proves that this message set the value, rather than a
    // leftover from another test.
    QVERIFY(m_manager->statusStruct().serviceStatus.isEmpty());
    QSignalSpy statuses(m_manager.get(), &FerrixLpc::status);
    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/status"), status));
    QVERIFY(statuses.wait(10000));
    QCOMPARE(m_manager->statusStruct().serviceStatus, health);
}

void TestFerrixLpc::statusNeverEmitsIgnition()
{
    QSignalSpy statuses(m_manager.get(), &FerrixLpc::status);
    QSignalSpy ignition(m_manager.get(), &FerrixLpc::ignitionChanged);
    QVERIFY(m_service->publish(
        QStringLiteral("vorn/ferrix-lpc/status"),
        R"({"device":{"active":true,"ignition":true,"temperature":41.5,"uptime":3600,"voltage":24.1,)"
        R"("heater":"off","poleId":"P1","hardwareStatus":"ok","lastBootReason":"power"},"service":true})"));
    QVERIFY(statuses.wait(10000));
    // The ignition flag inside a status message updates the struct but must not raise
    // ignitionChanged. In this file, only event messages produce that signal.
    QCOMPARE(ignition.count(), 0);
    const FerrixLpc::Status status = m_manager->statusStruct();
    QVERIFY(status.ignition);
    QCOMPARE(status.temperature, 41.5);
    QCOMPARE(status.uptime, 3600);
    QCOMPARE(status.voltage, 24.1);
    QCOMPARE(status.heater, QStringLiteral("off"));
    QCOMPARE(status.poleId, QStringLiteral("P1"));
    QCOMPARE(status.hardwareStatus, QStringLiteral("ok"));
    QCOMPARE(status.lastBootReason, QStringLiteral("power"));
    // The status signal's argument carries the parsed JSON as nested maps, so values can be read
    // back by key.
    QCOMPARE(statuses.at(0).at(0).toMap().value("device").toMap().value("uptime").toInt(), 3600);
}

void TestFerrixLpc::infoRawDataAndTotalAcc()
{
    QSignalSpy infos(m_manager.get(), &FerrixLpc::info);
    QSignalSpy raw(m_manager.get(), &FerrixLpc::rawData);
    QSignalSpy total(m_manager.get(), &FerrixLpc::totalAcc);
    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/info"),
                             R"({"device":{"firmwareVersion":"f1","hardwareId":"h1","hardwareVersion":"v2"},)"
                             R"("service":{"type":"lpc","version":"1.0"}})"));
    QVERIFY(infos.wait(10000));
    QCOMPARE(m_manager->infoStruct().firmwareVersion, QStringLiteral("f1"));
    QCOMPARE(m_manager->infoStruct().hardwareId, QStringLiteral("h1"));
    QCOMPARE(m_manager->infoStruct().hardwareVersion, QStringLiteral("v2"));
    QCOMPARE(m_manager->infoStruct().type, QStringLiteral("lpc"));
    QCOMPARE(m_manager->infoStruct().version, QStringLiteral("1.0"));

    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/imu/rawData"),
                             R"({"accx":1,"accy":-2,"accz":3,"gyrox":4,"gyroy":5,"gyroz":-6})"));
    QVERIFY(raw.wait(10000));
    const auto sample = raw.at(0).at(0).value<FerrixLpc::MuiRawData>();
    // Negative axis values must survive parsing, which this checks on one accelerometer axis and
    // one gyro axis.
    QCOMPARE(sample.accy, -2);
    QCOMPARE(sample.gyroz, -6);

    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/imu/totalAcceleration"),
                             R"({"totalAcc":1.25})"));
    QVERIFY(total.wait(10000));
    QCOMPARE(total.at(0).at(0).toDouble(), 1.25);
}

void TestFerrixLpc::malformedPayloads_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("warning");
    QTest::newRow("status") << "status" << "Received malformed data on ferrix status";
    QTest::newRow("info") << "info" << "Received malformed data on ferrix info";
    QTest::newRow("raw") << "imu/rawData" << "Received malformed data on ferrix Imu Raw Data";
    QTest::newRow("total") << "imu/totalAcceleration"
                           << "Received malformed data on ferrix Total Acceleration";
    QTest::newRow("event") << "event" << "Received malformed data on ferrix Lpc Event";
}

void TestFerrixLpc::malformedPayloads()
{
    QFETCH(QString, suffix);
    QFETCH(QString, warning);
    // A valid status first sets the health to GOOD and yields exactly one status signal. That
    // gives the malformed message below something to leave unchanged.
    QSignalSpy statuses(m_manager.get(), &FerrixLpc::status);
    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/status"),
                             R"({"device":{"active":true},"service":true})"));
    QVERIFY(statuses.wait(10000));

    // An empty payload is malformed too.
    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/") + suffix, QByteArray()));
    // waitFor returns a negative result when the warning does not appear within 10 s.
    QVERIFY(m_log->waitFor(QStringLiteral("[ferrix-lpc] ") + warning, 10000) >= 0);
    // A malformed message on any topic must neither emit status nor overwrite the cached health.
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(m_manager->statusStruct().serviceStatus, QStringLiteral("GOOD"));
}

void TestFerrixLpc::power()
{
    // The subscription is made before setPower so that the request cannot be published before the
    // peer is listening.
    QVERIFY(m_service->subscribe(QStringLiteral("vorn/ferrix-lpc/power/set")));
    m_manager->setPower(QStringLiteral("display"), false);
    QVERIFY(m_service->waitFor(QStringLiteral("vorn/ferrix-lpc/power/set"), 1, 10000));
    const auto request = m_service->last(QStringLiteral("vorn/ferrix-lpc/power/set"));
    // The request is a one-key JSON object naming the output, and it must not be retained on the
    // broker.
    QCOMPARE(request.payload, QByteArray(R"({"display":false})"));
    QVERIFY(!request.retained);
}

void TestFerrixLpc::trailingSlashRoot()
{
    // Stops the service that init started, so it can be restarted under the new base. The
    // framework still calls cleanup again after this test.
    cleanup();
    // A trailing slash on the base must map to the same topics as without it, for both incoming
    // events and outgoing power requests.
    Configuration().set(QStringLiteral("ferrix-lpc/base"), QStringLiteral("vorn/ferrix-lpc/"));
    QVERIFY(startService());
    QVERIFY(m_service->subscribe(QStringLiteral("vorn/ferrix-lpc/power/set")));

    QSignalSpy ignition(m_manager.get(), &FerrixLpc::ignitionChanged);
    QVERIFY(m_service->publish(QStringLiteral("vorn/ferrix-lpc/event"),
                             R"({"name":"IgnitionChanged","data":"7"})"));
    QVERIFY(ignition.wait(10000));
    QCOMPARE(ignition.at(0).at(0).toBool(), true);
    m_manager->setPower(QStringLiteral("display"), true);
    QVERIFY(m_service->waitFor(QStringLiteral("vorn/ferrix-lpc/power/set"), 1, 10000));
}

// Runs the tests with a QCoreApplication event loop, which the broker traffic and the signal waits
// depend on.
QTEST_GUILESS_MAIN(TestFerrixLpc)
#include "tst_ferrix_lpc.moc"
