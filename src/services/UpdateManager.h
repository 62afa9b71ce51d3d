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

// Client of the update service: whether it is up, the installed software
// bundle's version and the service's own version.
class UpdateManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    explicit UpdateManager(manager::MqttClient* client, QObject* parent = nullptr);

    // The update service reports no device, so never "WARNING".
    QString serviceStatus() const { return calculateServiceStatus(m_service, true); }
    QString version() const { return m_version; }
    QString bundleVersion() const { return m_bundleVersion; }

    static QString calculateServiceStatus(bool serviceOk, bool deviceOk);

signals:
    void status(const QVariantMap& status);
    void info(const QVariantMap& status);

public slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);

private:
    QString topic(const char* name) const;

    Configuration m_config;
    // The topics onReceived() tells apart: status, info.
    manager::SettingsBound<std::array<QString, 2>> m_incoming;
    bool m_service = false;
    QString m_bundleVersion;
    QString m_version;
};
