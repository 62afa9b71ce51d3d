/*
 * Declares the broker-side half of the printer client: the status and info value types, the
 * parsing functions and the object that keeps the latest of each. The object reads topic names
 * from its own Configuration member whenever it subscribes or dispatches, and it reports changes
 * through two signals that PrinterManager forwards.
 */
#pragma once

#include "runtime/Configuration.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

class PrinterManagerPrivate : public QObject
{
    Q_OBJECT
public:
    // Every flag starts false, so before the first status serviceStatus() sees the service as
    // down.
    struct Status {
        QString device;
        bool autocutter = false;
        bool automaticRecovery = false;
        bool drawerHigh = false;
        bool feedBySwitch = false;
        bool head = false;
        bool markDetectionPaperJam = false;
        bool motorMoving = false;
        bool outOfPaper = false;
        bool paperNearEnd = false;
        bool paperOnMark = false;
        bool platenOpen = false;
        bool presenterFeed = false;
        bool presenterHasPaper = false;
        bool presenterPaperJam = false;
        bool service = false;
        bool active = false;

        // Used by handleStatus to decide whether statusChanged fires.
        bool operator==(const Status& other) const;
        bool operator!=(const Status& other) const { return !(*this == other); }
    };

    struct Info {
        QString deviceFirmware;
        QString deviceManufacturer;
        QString deviceModel;
        QString devicePath;
        QString deviceType;
        QString deviceUid;
        QString serviceType;
        QString serviceVersion;
    };

    explicit PrinterManagerPrivate(manager::MqttClient* client);

    Status getStatus() const { return m_status; }
    Info infoStruct() const { return m_info; }
    QString serviceStatus() const;

    // Reads a whole status document into `status`; false with the reason
    // in `error` when a key is missing.
    static bool parseStatus(const QJsonObject& document, Status& status, QString& error);
    // Public and static so parsing can be tried without a broker client.
    static Info parseInfo(const QJsonObject& document);

signals:
    void statusChanged();
    void printPageResponse(const QVariantMap& response);

private slots:
    // Receives every message of the shared client, not only this object's topics, and ignores the
    // ones it does not match.
    void onReceived(const QByteArray& data, const QByteArray& topic);

private:
    void handleStatus(const QJsonObject& document);
    void handleInfo(const QJsonObject& document);

    // Replaced only by a status whose keys were all present.
    Status m_status;
    Info m_info;
    Configuration m_config;
    manager::MqttClient* m_client;
};
