#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

class QRManagerPrivate;

// Client of the QR/barcode scanner service on the device broker: switches
// the scanner on and off, passes the service's status, info, configuration
// and error documents on as signals, keeps a health text, and turns every
// scanned code into either a maintenance object or a decrypted ticket text.
class QRManager : public QObject
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(QRManager)
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // The client is shared with the other components on the broker and is
    // not owned.
    explicit QRManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~QRManager() override;

    QRManager(const QRManager&) = delete;
    QRManager& operator=(const QRManager&) = delete;

    // "GOOD", "WARNING" or "CRITICAL" after the first status document; empty
    // before it.
    QString serviceStatus() const;

public slots:
    // Published only while the last status said the scanner is off.
    void enable();
    // Published only while the last status said the scanner is on.
    void disable();
    void reset();
    void getConfig();
    void setConfig(QVariantMap config);

signals:
    void status(QVariantMap status);
    void info(QVariantMap info);
    void config(QVariantMap config);
    void error(QString e);
    // The decrypted ticket text; empty when a binary payload has no known
    // layout, which the caller answers as an invalid ticket.
    void ticketScanned(QString serialized);
    void maintenanceQrScanned(QJsonObject data);

private:
    QRManagerPrivate* const d_ptr;
};
