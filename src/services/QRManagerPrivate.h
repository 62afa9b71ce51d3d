#pragma once

#include "media/qr/QrCryptoFactory.h"
#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <array>
#include <memory>

namespace manager {
class MqttClient;
}

class QrCrypto;

// The working part of QRManager: the scanner service's topics, the status
// and health bookkeeping and the road of a scanned code.
class QRManagerPrivate : public QObject
{
    Q_OBJECT
public:
    QRManagerPrivate(manager::MqttClient* client, QObject* parent = nullptr);
    ~QRManagerPrivate() override;

    QRManagerPrivate(const QRManagerPrivate&) = delete;
    QRManagerPrivate& operator=(const QRManagerPrivate&) = delete;

    void enable();
    void disable();
    void reset();
    void getConfig();
    void setConfig(const QVariantMap& config);

    QString serviceStatus() const { return m_serviceStatus; }

signals:
    void status(QVariantMap status);
    void info(QVariantMap info);
    void config(QVariantMap config);
    void error(QString e);
    void ticketScanned(QString serialized);
    void maintenanceQrScanned(QJsonObject data);

private slots:
    void onReceived(QByteArray data, QByteArray topic);
    void onStatus(QJsonDocument doc);
    void onInfo(QJsonDocument doc);
    void onConfig(QJsonDocument doc);
    void onError(QJsonDocument doc);
    void onScan(QJsonDocument doc);

private:
    void calculateServiceStatus(bool serviceOk, bool deviceOk);

    void publish(const QString& topicKey, const QByteArray& payload);
    QByteArray topicOf(const QString& key) const;
    // True when the text was a maintenance code (emitted or rejected).
    bool handleMaintenanceCode(const QString& text);
    // The ticket text of a decrypted payload, by its bytes and length.
    QString ticketTextOf(const QVector<unsigned char>& payload);

    Configuration m_configuration;
    // The topics onReceived() tells apart, in its order.
    manager::SettingsBound<std::array<QByteArray, 5>> m_incoming;
    manager::MqttClient* m_client;
    QrCryptoFactory m_cryptoFactory;
    // Chosen once at construction; null when "qr/crypto" names no scheme.
    std::unique_ptr<QrCrypto> m_crypto;
    bool m_enabled = false;
    QString m_serviceStatus;
};
