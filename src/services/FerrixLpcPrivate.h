/*
 * Private half of FerrixLpc: it declares the same slots and signals as the public class and keeps
 * the board's last status and info, a configuration, the broker client and a settings-bound list
 * of incoming topic names. onReceived() is the entry point for every message with its topic, and
 * each on... slot takes one raw payload.
 */
#pragma once

#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"
#include "services/FerrixLpc.h"

#include <QByteArray>
#include <QObject>

#include <array>

class FerrixLpcPrivate : public QObject
{
    Q_OBJECT
public:
    explicit FerrixLpcPrivate(manager::MqttClient* client, QObject* parent = nullptr);

    static QString calculateServiceStatus(bool serviceOk, bool deviceOk);

public slots:
    void setPower(const QString& component, bool value);
    // Both getters return copies, so a caller's value never changes under it.
    FerrixLpc::Status statusStruct() const { return m_status; }
    FerrixLpc::Info infoStruct() const { return m_info; }

signals:
    void status(const QVariantMap& status);
    void info(const QVariantMap& info);
    void gpioInputChanged(uint8_t pinId, uint8_t value);
    void ignitionChanged(bool ignition);
    void highGAlarm(double TotalAcc);
    void rawData(const FerrixLpc::MuiRawData& data);
    void totalAcc(double totalAcc);

private slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);
    void onStatus(const QByteArray& data);
    void onInfo(const QByteArray& data);
    void onRawData(const QByteArray& data);
    void onTotalAcc(const QByteArray& data);
    void onLpcEvent(const QByteArray& data);

private:
    QString topic(const char* suffix) const;
    // The topics onReceived() tells apart, in its order.
    const std::array<QString, 5>& incomingTopics() const;

    FerrixLpc::Status m_status;
    FerrixLpc::Info m_info;
    Configuration m_config;
    manager::MqttClient* m_client;
    // The five names incomingTopics() returns, kept by SettingsBound.
    manager::SettingsBound<std::array<QString, 5>> m_incoming;
};
