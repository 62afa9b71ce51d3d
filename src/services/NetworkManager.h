#pragma once

#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>

namespace manager {
class MqttClient;
}

// Client of the network service: the primary IPv4 address, the service's
// health and version, and the modem's access point name.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    struct Status {
        qint32 state = 0;
        bool service = false;
        QString ipv4;
    };
    struct Info {
        QString type;
        QString version;
    };

    explicit NetworkManager(manager::MqttClient* client, QObject* parent = nullptr);

    QString serviceStatus() const;
    Status statusStruct() const { return m_status; }
    Info infoStruct() const { return m_info; }
    QString apn() const { return m_apn; }

    static QString calculateServiceStatus(bool serviceOk, bool deviceOk);

signals:
    void status(const QVariantMap& status);
    void info(const QVariantMap& status);
    void modemConfig(const QVariantMap& status);

public slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);

private:
    QString topic(const char* name) const;

    Configuration m_config;
    // The topics onReceived() tells apart: status, info, modem/config.
    manager::SettingsBound<std::array<QString, 3>> m_incoming;
    Status m_status;
    Info m_info;
    QString m_apn;
};
