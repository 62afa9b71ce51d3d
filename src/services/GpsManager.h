#pragma once

#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>

namespace manager {
class MqttClient;
}

// Client of the GPS and location services: keeps the latest fix, position,
// speed and receiver information, hands every new GPS data sample on as a
// Telemetry value and rates the GPS service's health. It publishes nothing.
//
// One instance listens on the device broker (its samples feed the
// driving-behaviour monitor), another on the OBU broker; both use the same
// topic names.
class GpsManager : public QObject
{
    Q_OBJECT
public:
    // One GPS sample with the service's last status. Numbers start at 0, both
    // flags false and every text empty.
    struct Telemetry
    {
        int fix = 0;   // "device"."fix" of the status; 0: no fix
        int state = 0; // "device"."state" of the status
        double direction = 0;
        bool gps = false;
        double groundSpeed = 0; // km/h (the service sends metres per second)
        bool service = false;   // the GPS service's own health flag
        QString error;          // empty when the service reports none
        // Passed on as the service sends them.
        QString altitude;
        QString horizontalAccuracy;
        QString latitude;
        QString longitude;
        QString magneticVariation;
        QString timestamp;
        QString verticalAccuracy;
        QString verticalSpeed;
    };

    // Receiver and service information from the info message.
    struct Info
    {
        bool assisted = false;
        QString dataPort;
        QString firmware;
        QString imei;
        QString manufacturer;
        QString model;
        QString pid;
        QString vid;
        QString type;    // "service"."type"
        QString version; // "service"."version"
    };

    // The location service's texts: driving status, route status and route
    // position, as sent.
    struct LocationData
    {
        QString ast;
        QString rst;
        QString rpo;
    };

    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // Subscribes the status, data, info and location data topics on the
    // client (which renews them on every reconnect).
    GpsManager(manager::MqttClient* client, QObject* parent = nullptr);

    const Telemetry& telemetry() const { return m_telemetry; }
    Info infoStruct() const { return m_info; }
    LocationData locationData() const { return m_locationData; }

    // The GPS service's health: its own flag, and a fix without an error.
    QString serviceStatus() const;
    // "CRITICAL" when the service fails, "GOOD" when the device is fine
    // too, "WARNING" otherwise.
    static QString calculateServiceStatus(bool serviceOk, bool deviceOk);

signals:
    void statusChanged(GpsManager::Telemetry telemetry);
    void dataChanged(GpsManager::Telemetry telemetry);
    void info(QVariantMap info);

public slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);

private:
    enum class Topic { Status, Data, Info, Location, Other };

    Topic topicOf(const QByteArray& topic) const;
    void onStatus(const QJsonObject& message);
    void onData(const QJsonObject& message);
    void onInfo(const QJsonObject& message);
    void onLocation(const QJsonObject& message);

    Configuration m_configuration;
    // The names topicOf() tells apart, in the order of Topic.
    manager::SettingsBound<std::array<QString, 4>> m_topicNames;
    Telemetry m_telemetry;
    Info m_info;
    LocationData m_locationData;
};

Q_DECLARE_METATYPE(GpsManager::Telemetry)
