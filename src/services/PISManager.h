#pragma once

#include "runtime/mqtt/QMqttMessage.h"

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace manager {
class MqttClient;
}

// Client of the passenger-information media service: whether it is up, its
// version and display model, the media configuration it announces, and new
// configurations sent to it. Its subscriptions are not remembered by the
// broker client, so they are made again on every connection.
class PISManager : public QObject
{
    Q_OBJECT
public:
    struct Info {
        QString version;
        QString model;
    };

    // The media service's "update-media" configuration.
    struct Config {
        QString ftpServer;
        qint32 pollIntervalMin = -1;
        qint32 timeoutMsec = -1;

        // Missing or non-integral numbers read 0, so -1 only ever comes
        // from a default-constructed configuration.
        static Config fromJson(const QJsonObject& json);
        QJsonObject toJson() const;
        QString toString() const;
        bool operator==(const Config& other) const;
        bool operator!=(const Config& other) const { return !(*this == other); }
    };

    PISManager(manager::MqttClient* client, const QString& baseTopic, QObject* parent = nullptr);

    Info info() const { return m_info; }
    QString serviceStatus() const;
    static QString calculateServiceStatus(bool serviceOk, bool deviceOk);
    QString fullTopic(const QString& name) const;

public slots:
    void setConfig(const PISManager::Config& config);

signals:
    void onlineChanged(bool online);
    void configChanged(const PISManager::Config& config);

private slots:
    void onConnected();
    void onInfoReceived(const QMqttMessage& message);
    void onStatusReceived(const QMqttMessage& message);
    void onConfigReceived(const QMqttMessage& message);

private:
    manager::MqttClient* m_client;
    QString m_baseTopic;
    bool m_online = false;
    bool m_deviceActive = false;
    Info m_info;
    Config m_config;
};

Q_DECLARE_METATYPE(PISManager::Config)
