#pragma once

#include "runtime/Configuration.h"
#include "services/GpsManager.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QVariantMap>
#include <QVector>

namespace manager {
class MqttClient;
}

// Driving-behaviour monitor: speeding judged on every GPS sample; harsh
// braking, harsh acceleration and sharp cornering classified over a window of
// samples while a high-acceleration alarm of the I/O board is pending. Each
// episode is reported once, when it ends, on "vorn/vek/behaviour/event".
class Imu : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // A fixed underlying type: any value is valid and reads "Undefined".
    enum behavior : int { normal = 0, harshBraking = 1, harshAcceleration = 2, sharpCornering = 3 };

    explicit Imu(manager::MqttClient* client, QObject* parent = nullptr);
    ~Imu() override;

    static QString behaviorToStr(const behavior& value);

public slots:
    void onReceivedGpsTelemetry(const GpsManager::Telemetry& gpsData);
    void onReceivedHighGAlarm(double totalAcc);

private:
    void restart();
    void calculateAverages(double& direction, double& speed) const;
    void examineBehavior();
    void insertSample(const GpsManager::Telemetry& sample);
    void endBehaviorIfAny();
    void publish(const QJsonObject& event);

    Configuration m_config;
    QVector<GpsManager::Telemetry> m_window; // newest first
    manager::MqttClient* m_client;
    QMutex m_mutex;
    behavior m_current = normal;
    behavior m_previous = normal;
    QElapsedTimer m_speedingTimer;
    QElapsedTimer m_behaviorTimer;
    QElapsedTimer m_gapTimer;
    qint64 m_eventDurationMs = 0;
    qint64 m_maxGapMs = 0;
    double m_highG = 0;
    int m_windowSize = 2;
    int m_maxSpeed = 0;
    double m_eventAcc = 0;
};
