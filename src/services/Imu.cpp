/*
 * Classifies driving from GPS telemetry and publishes each finished episode as a compact JSON
 * event. onReceivedGpsTelemetry() does the work under m_mutex, which it shares with
 * onReceivedHighGAlarm(). It resets all state after a gap longer than two seconds per window
 * sample and keeps a newest-first window. Only while a high-G value is pending and the window is
 * full does it run examineBehavior() on the window's averages. Speeding is tracked on every sample
 * that gets past the window step, with a 5 km/h hysteresis.
 */
#include "services/Imu.h"

#include "runtime/DefaultsRegistry.h"
#include "runtime/MqttClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <cmath>

const QVariantMap Imu::Defaults{
    {QStringLiteral("imu/gpsdata_window"), 3},
    {QStringLiteral("imu/speed_limit"), 100},
    {QStringLiteral("imu/corner_limit"), 30},
    {QStringLiteral("imu/harsh_break_limit"), 10},
    {QStringLiteral("imu/harsh_acceleration_limit"), 10},
    {QStringLiteral("imu/base"), QStringLiteral("vorn/imu")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration imuRegistration(14, &Imu::Defaults);

const char* const ImuTag = "[imu] ";
const QByteArray EventTopic = QByteArrayLiteral("vorn/vek/behaviour/event");

constexpr double Pi = 3.14159265358979323846;

// The signed difference a - b of two headings in degrees, in [-180, 180):
// a turn through north is as small as it really is.
double headingDifference(double a, double b)
{
    // fmod keeps the sign of a - b, so one correction is enough: a = 10 and b = 350 give -340,
    // which plus 360 is 20.
    double difference = std::fmod(a - b, 360.0);
    if (difference < -180.0)
        difference += 360.0;
    else if (difference >= 180.0)
        difference -= 360.0;
    return difference;
}

// A speed beyond the int range (a corrupt sample) is held at its edge.
int truncatedSpeed(double speed)
{
    // The test is written negated so that NaN also lands at the top edge instead of reaching
    // int(), which is undefined for values out of range.
    if (!(speed < 2147483647.0))
        return 2147483647;
    if (speed <= -2147483648.0)
        return -2147483647 - 1;
    return int(speed);
}

} // namespace

Imu::Imu(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    qDebug().noquote().nospace() << ImuTag << "Starting IMU";
    // The window holds at least two samples; a configured 3 gives a gap limit of 6000 ms.
    m_windowSize = qMax(2, m_config.get(QStringLiteral("imu/gpsdata_window")).toInt());
    m_maxGapMs = 2000LL * m_windowSize;
    // Started here, so the first sample measures its gap from construction.
    m_gapTimer.start();
}

Imu::~Imu()
{
    qDebug().noquote().nospace() << ImuTag << "Stopping IMU";
}

QString Imu::behaviorToStr(const behavior& value)
{
    switch (value) {
    case normal:
        return QStringLiteral("normal");
    case harshBraking:
        return QStringLiteral("harshBraking");
    case harshAcceleration:
        return QStringLiteral("harshAcceleration");
    case sharpCornering:
        return QStringLiteral("sharpCornering");
    }
    // Reached for any value outside the four enumerators, since the switch has no default.
    return QStringLiteral("Undefined");
}

void Imu::onReceivedHighGAlarm(double totalAcc)
{
    QMutexLocker locker(&m_mutex);
    // Only the largest alarm is kept until examineBehavior() consumes it or restart() clears it.
    if (totalAcc > m_highG)
        m_highG = totalAcc;
}

void Imu::restart()
{
    qDebug().noquote().nospace() << ImuTag << "Restarting IMU";
    m_current = normal;
    m_previous = normal;
    m_maxSpeed = 0;
    m_highG = 0;
    m_eventAcc = 0;
    m_window.clear();
    m_gapTimer.restart();
}

void Imu::insertSample(const GpsManager::Telemetry& sample)
{
    // Newest first, so trimming drops the oldest samples from the end.
    m_window.prepend(sample);
    while (m_window.size() > m_windowSize)
        m_window.removeLast();
}

void Imu::endBehaviorIfAny()
{
    m_current = normal;
    // A duration is taken only when a behaviour was under way; at this point m_previous still
    // holds the previous call's value.
    if (m_previous != normal)
        m_eventDurationMs = m_behaviorTimer.elapsed();
}

void Imu::onReceivedGpsTelemetry(const GpsManager::Telemetry& sample)
{
    QMutexLocker locker(&m_mutex);

    // A silence longer than the limit drops the window and any open episode, so samples from
    // before the gap are never compared with new ones.
    if (m_gapTimer.elapsed() > m_maxGapMs)
        restart();
    else
        m_gapTimer.restart();

    // With no pending alarm, any open behaviour ends and the sample only refills the window.
    if (m_highG == 0) {
        endBehaviorIfAny();
        insertSample(sample);
    } else if (m_window.size() < m_windowSize) {
        m_window.prepend(sample);
        return;
    } else {
        // The window briefly holds one extra sample. examineBehavior() removes it from the front,
        // and insertSample() puts it back and trims, so the newest sample appears exactly once.
        m_window.prepend(sample);
        examineBehavior();
        insertSample(sample);
    }

    // m_maxSpeed 0 means no speeding episode. With limit 100: 103 starts the timer, 108 raises the
    // maximum, 97 leaves the episode open, and 95 (the limit minus 5) publishes speed 108.
    const double limit = m_config.get(QStringLiteral("imu/speed_limit")).toDouble();
    if (sample.groundSpeed > limit) {
        if (m_maxSpeed == 0)
            m_speedingTimer.start();
        if (m_maxSpeed < sample.groundSpeed)
            m_maxSpeed = truncatedSpeed(sample.groundSpeed);
    } else if (m_maxSpeed != 0 && sample.groundSpeed <= limit - 5) {
        const qint64 elapsedMs = m_speedingTimer.elapsed();
        // The duration is in whole seconds, at least 1; acc is null because speeding carries no
        // acceleration.
        publish(QJsonObject{{QStringLiteral("speed"), m_maxSpeed},
                            {QStringLiteral("acc"), QJsonValue::Null},
                            {QStringLiteral("duration"), qMax<qint64>(1, elapsedMs / 1000)},
                            {QStringLiteral("type"), QStringLiteral("speeding")}});
        qDebug().noquote().nospace() << ImuTag << "Driver Speeding : " << m_maxSpeed
                                     << " with duration : " << double(elapsedMs) / 1000.0
                                     << " secs";
        m_maxSpeed = 0;
    }

    // An episode is reported once, in the call where the behaviour moves away from it, with this
    // sample's speed and the stored high-G value multiplied by 1000.
    if (m_current != m_previous && m_previous != normal) {
        const double seconds = double(m_eventDurationMs) / 1000.0;
        const double acc = m_eventAcc * 1000.0;
        const QString type = behaviorToStr(m_previous);
        publish(QJsonObject{{QStringLiteral("speed"), sample.groundSpeed},
                            {QStringLiteral("acc"), acc},
                            {QStringLiteral("duration"), qMax(1.0, seconds)},
                            {QStringLiteral("type"), type}});
        qDebug().noquote().nospace() << ImuTag << "Driver Behavior : " << type
                                     << " with duration : " << seconds
                                     << " secs and acc : " << acc;
    }
    // This must follow the checks above, which compare this call's m_current with the previous
    // call's value.
    m_previous = m_current;
}

void Imu::calculateAverages(double& direction, double& speed) const
{
    // Headings are averaged on the circle (350 and 10 average to 0, not to
    // 180); speeds plainly.
    double sines = 0;
    double cosines = 0;
    double speeds = 0;
    for (const GpsManager::Telemetry& sample : m_window) {
        sines += std::sin(sample.direction * Pi / 180.0);
        cosines += std::cos(sample.direction * Pi / 180.0);
        speeds += sample.groundSpeed;
    }
    // The count of 1 for an empty window only avoids dividing by zero; the caller passes a full
    // window.
    const int count = m_window.isEmpty() ? 1 : int(m_window.size());
    // atan2 gives [-180, 180]. For 350 and 10 the sines cancel and the cosines add up to about
    // 1.97, so the mean is 0.
    direction = std::atan2(sines, cosines) * 180.0 / Pi;
    speed = speeds / count;
}

void Imu::examineBehavior()
{
    double meanDirection = 0;
    double meanSpeed = 0;
    calculateAverages(meanDirection, meanSpeed);
    // The last element is the oldest sample kept, while the mean also includes the new sample at
    // the front.
    const GpsManager::Telemetry& oldest = m_window.last();

    // Truncated toward zero: with corner limit 30, a turn of 30.9 truncates to 30 and does not
    // count as sharp.
    const double turn = std::trunc(headingDifference(meanDirection, oldest.direction));
    const double speedChange = meanSpeed - oldest.groundSpeed;

    behavior result = normal;
    // Cornering is tested first and wins over speed changes. Braking needs a drop beyond the limit
    // (with 10, -10.5 counts and -10 does not); acceleration needs a rise of at least the limit.
    if (std::fabs(turn) > m_config.get(QStringLiteral("imu/corner_limit")).toInt())
        result = sharpCornering;
    else if (speedChange < -m_config.get(QStringLiteral("imu/harsh_break_limit")).toInt())
        result = harshBraking;
    else if (speedChange >= m_config.get(QStringLiteral("imu/harsh_acceleration_limit")).toInt())
        result = harshAcceleration;

    if (result == normal) {
        m_highG = 0; // the alarm is consumed
        endBehaviorIfAny();
    } else {
        m_current = result;
        // A new behaviour restarts the timer; a direct switch from another behaviour first records
        // the old one's duration.
        if (m_previous != result) {
            if (m_previous != normal)
                m_eventDurationMs = m_behaviorTimer.elapsed();
            m_behaviorTimer.start();
        }
        // The recorded value is the largest alarm seen up to this sample.
        m_eventAcc = m_highG;
    }
    m_window.removeFirst();
}

void Imu::publish(const QJsonObject& event)
{
    // Published as compact JSON with QoS 0 and not retained.
    m_client->publish(QJsonDocument(event).toJson(QJsonDocument::Compact), EventTopic, 0, false);
}
