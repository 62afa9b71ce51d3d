/*
 * Checks the driving-behaviour monitor. The tests call its slots directly with GPS telemetry and
 * high-g alarms, and read back the events it publishes through a FakePeer subscribed to the event
 * topic on a real broker. init connects a fresh client and the listener before building the Imu,
 * so nothing it publishes is missed. cleanup destroys them in reverse order and restores
 * imu/gpsdata_window to 3, since gapRestartsAndDropsEpisode lowers it. The tests show that an
 * episode is published only once it ends, and that no harsh behaviour is classified without a
 * pending alarm.
 */
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "services/Imu.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QJsonDocument>
#include <QtTest>

using testsupport::FakePeer;

namespace {

const QString EventTopic = QStringLiteral("vorn/vek/behaviour/event");

// A sample with a GPS lock. Only speed and direction vary between tests, and the default direction
// of 90 keeps the heading steady.
GpsManager::Telemetry sample(double speed, double direction = 90)
{
    GpsManager::Telemetry telemetry;
    telemetry.groundSpeed = speed;
    telemetry.direction = direction;
    telemetry.gps = true;
    return telemetry;
}

} // namespace

// Samples are handed straight to the monitor's slots; its events are read
// back from a real broker.
class TestImu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void behaviorTexts();
    void speedingEpisode();
    void noClassificationWithoutAlarm();
    void alarmConsumedByNormalSample();
    void harshAccelerationReportedWhenItEnds();
    void sharpTurnReported();
    void crossingNorthIsNoTurn();
    void gapRestartsAndDropsEpisode();

private:
    void feed(std::initializer_list<double> speeds, double direction = 90);
    // The events published so far, once the broker had time to deliver.
    QList<QJsonObject> events(int atLeast, int timeoutMs = 3000);

    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<Imu> m_imu;
    std::unique_ptr<FakePeer> m_listener;
};

void TestImu::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    QVERIFY(m_broker.start());
}

void TestImu::init()
{
    m_client.reset(new manager::MqttClient);
    QVERIFY(testsupport::connectClient(*m_client, m_broker));
    m_listener.reset(new FakePeer);
    QVERIFY(m_listener->connectTo(m_broker));
    QVERIFY(m_listener->subscribe(EventTopic));
    m_imu.reset(new Imu(m_client.get()));
}

void TestImu::cleanup()
{
    m_imu.reset();
    m_listener.reset();
    m_client.reset();
    Configuration().set(QStringLiteral("imu/gpsdata_window"), 3);
}

void TestImu::feed(std::initializer_list<double> speeds, double direction)
{
    for (double speed : speeds)
        m_imu->onReceivedGpsTelemetry(sample(speed, direction));
}

QList<QJsonObject> TestImu::events(int atLeast, int timeoutMs)
{
    // With atLeast 0, it waits a fixed 500 ms so that an unwanted publish has time to arrive.
    // Otherwise it waits for the count but ignores whether it got there, so the caller checks the
    // size. Messages accumulate, so every call returns all events since init.
    if (atLeast > 0)
        m_listener->waitFor(EventTopic, atLeast, timeoutMs);
    else
        QTest::qWait(500);
    QList<QJsonObject> objects;
    for (const FakePeer::Message& message : m_listener->received(EventTopic))
        objects.append(message.json());
    return objects;
}

void TestImu::behaviorTexts()
{
    // Casts 0 to 4 to the enum, so the texts must follow the enum's value order.
    const QStringList expected{"normal", "harshBraking", "harshAcceleration", "sharpCornering",
                               "Undefined"};
    for (int value = 0; value < expected.size(); ++value) {
        const auto behavior = static_cast<Imu::behavior>(value);
        QCOMPARE(Imu::behaviorToStr(behavior), expected.at(value));
    }
}

void TestImu::speedingEpisode()
{
    // No event is published while the episode lasts, 96 included. 95 ends it, and the single event
    // reports the peak of 120.6 as 120, with acc null, and is not retained.
    feed({101, 120.6, 104, 96});
    QCOMPARE(events(0).size(), 0);
    feed({95});
    const auto published = events(1);
    QCOMPARE(published.size(), 1);
    QCOMPARE(QJsonDocument(published.first()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"acc":null,"duration":1,"speed":120,"type":"speeding"})"));
    QVERIFY(!m_listener->last(EventTopic).retained);
}

void TestImu::noClassificationWithoutAlarm()
{
    feed({80, 80, 80, 20, 20, 20});
    QCOMPARE(events(0).size(), 0);
}

void TestImu::alarmConsumedByNormalSample()
{
    feed({40, 40, 40});
    m_imu->onReceivedHighGAlarm(1.5);
    feed({60}); // mean 45 - 40 = 5: normal, the alarm is spent
    // Without an alarm nothing is classified, however hard the change.
    feed({100, 100, 10, 10, 10});
    QCOMPARE(events(0).size(), 0);
}

void TestImu::harshAccelerationReportedWhenItEnds()
{
    feed({40, 40, 40});
    m_imu->onReceivedHighGAlarm(1.5);
    m_imu->onReceivedHighGAlarm(0.5); // a smaller alarm does not replace it
    feed({100}); // mean 55 - 40 = 15: harsh acceleration starts
    feed({40, 40});
    QCOMPARE(events(0).size(), 0); // still accelerating by the window
    feed({40}); // mean 55 - 100: classified as braking, the acceleration ends
    const auto published = events(1);
    QCOMPARE(published.size(), 1);
    const QJsonObject event = published.first();
    QCOMPARE(event.value("type").toString(), QStringLiteral("harshAcceleration"));
    // acc is the alarm times 1000, so 1.5 gives 1500; the later 0.5 alarm left no trace.
    QCOMPARE(event.value("speed").toDouble(), 40.0);
    QCOMPARE(event.value("acc").toDouble(), 1500.0);
    QVERIFY(event.value("duration").toDouble() >= 1.0);
}

void TestImu::sharpTurnReported()
{
    // A quarter turn over three samples: 0, 90, 90, then the alarm.
    feed({50}, 0);
    feed({50, 50}, 90);
    m_imu->onReceivedHighGAlarm(2.0);
    feed({50}, 90); // 90, 90, 90 against 0: cornering starts
    QCOMPARE(events(0).size(), 0);
    feed({50}, 90); // the window is straight again: the turn ends
    const auto published = events(1);
    QCOMPARE(published.size(), 1);
    QCOMPARE(published.first().value("type").toString(), QStringLiteral("sharpCornering"));
    QCOMPARE(published.first().value("acc").toDouble(), 2000.0);
}

void TestImu::crossingNorthIsNoTurn()
{
    feed({50}, 350);
    feed({50}, 350);
    feed({50}, 355);
    m_imu->onReceivedHighGAlarm(2.0);
    feed({50}, 10); // 350, 350, 355, 10 average to about 1 on the circle
    feed({50, 50, 50, 50, 50}, 10);
    // Averaged on the circle, the window barely turns, so nothing is reported even with an alarm
    // pending.
    QCOMPARE(events(0).size(), 0);
}

void TestImu::gapRestartsAndDropsEpisode()
{
    // The old Imu is destroyed and a new one is built after the setting is written, so the smaller
    // window takes effect.
    m_imu.reset();
    Configuration().set(QStringLiteral("imu/gpsdata_window"), 1); // counts as 2: 4000 ms gap
    testsupport::MqttTestLog log;
    m_imu.reset(new Imu(m_client.get()));
    feed({130, 140});
    // 4300 ms is more than the 4000 ms gap, so the next sample restarts the monitor and the 130,
    // 140 episode is never published.
    QTest::qWait(4300);
    feed({50});
    QVERIFY(log.containsText(QStringLiteral("[imu] Restarting IMU")));
    QCOMPARE(events(0).size(), 0);
    // A new episode after the restart is reported as usual.
    feed({110, 90});
    QCOMPARE(events(1).size(), 1);
    // Only the new episode is reported, with its peak of 110.
    QCOMPARE(events(1).first().value("speed").toInt(), 110);
}

QTEST_GUILESS_MAIN(TestImu)
#include "tst_imu.moc"
