#pragma once

#include "data/backoffice/records/Employee.h"
#include "data/obu/FareProducts.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "media/ValidatorResult.h"
#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"
#include "services/GpsManager.h"
#include "services/PassengerMessage.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>

namespace manager {
class MqttClient;
}

// The OBU link's state and its MQTT side: turns the OBU's route, fare and
// progress messages into the route model and decides when a route starts
// and ends, follows the OBU's and the database service's status, passes on
// master data, passenger messages and tickets validated elsewhere, and
// publishes this device's status and verdicts. Main thread only.
class ObuManagerPrivate : public QObject
{
    Q_OBJECT
public:
    explicit ObuManagerPrivate(manager::MqttClient* client);

    bool online() const { return m_online; }
    Employee::Ptr driver() const { return m_currentDriver; }
    QString vehicleUuid() const { return m_vehicleUuid; }
    QString deviceUuid() const { return m_deviceUuid; }
    GpsManager* gps() { return &m_gps; }
    // The view the OBU link reads its settings through, also for the
    // facade's reads: a view made per call costs a settings object each time.
    const Configuration& configuration() const { return m_configuration; }

    // True when the topic matches the subscription pattern: '+' stands for
    // one or more characters other than '/', anything else for itself.
    static bool topicMatchesPattern(const QByteArray& pattern, const QByteArray& topic);

signals:
    void routeStarted(tulvan::Route route);
    void routeEnded();
    void routeProgress(tulvan::RouteProgress progress);
    void remotelyValidatedTicket(QVariantMap ticket);
    void assetdata(QString assetDir, QString version);
    void messagePassenger(Message::Passenger message);
    void currentDriverChanged();
    void vehicleUuidChanged();
    void deviceUuidChanged();
    void localeChanged();
    void statusRequested();
    void onlineChanged();

public slots:
    void publishStatus(QJsonObject value);
    void scannedTicket(ValidatorResult result);
    void validatedCard(ValidatorResult result);
    void validatedCardText(const QByteArray& verdict);

private slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);
    void onRoute(const QJsonDocument& doc);
    void onProgress(const QJsonDocument& doc);
    void onFare(const QJsonDocument& doc);
    void onAssetdata(const QJsonDocument& doc);
    void onRemotelyValidatedTicket(const QJsonDocument& doc);
    void onAnnouncements(const QJsonDocument& doc);
    void onDbStatus(const QJsonDocument& doc);
    void onObuStatus(const QJsonDocument& doc);
    void onMqttDisconnected();
    void onMqttError(const QString& error);

private:
    // Starts the stored route when every piece is there and agrees; else
    // ends the route, keeping every stored piece for the next message.
    void trigger();
    void endRoute();
    void subscribeToTopics();
    void setDeviceUuid(const QString& uuid);
    void setVehicleUuid(const QString& uuid);
    void setLocale(const QString& locale);
    void setOnline(bool online);
    void setCurrentDriver(const Employee::Ptr& driver);

    QString setting(const char* key) const;
    // The topics a received message is told apart by, read once per
    // settings generation rather than at every message.
    enum ReceivedTopic {
        StatusTopic, RouteTopic, AssetdataTopic, ProgressTopic, FareTopic, DbStatusTopic,
        ObuStatusTopic, BarcodePattern, OwnBarcodeTopic, AnnouncementsPattern, ReceivedTopicCount
    };
    const QByteArray& receivedTopic(ReceivedTopic which) const;
    // The document's indented text, as every message to the OBU is written.
    void publishText(const QByteArray& indented, const char* topicKey);
    void publish(const QJsonObject& value, const char* topicKey);

    Configuration m_configuration;
    manager::MqttClient* m_client = nullptr; // not owned
    bool m_routeActive = false;
    bool m_online = false;
    std::shared_ptr<tulvan::FareProducts> m_fareProducts;
    std::shared_ptr<tulvan::Route> m_route;
    std::shared_ptr<tulvan::RouteProgress> m_progress;
    // Null until a database-service status carries a real value.
    std::shared_ptr<QString> m_vehicleId;
    std::shared_ptr<qint32> m_carrierId;
    qint32 m_deviceId = 0;
    Employee::Ptr m_currentDriver;
    QString m_deviceUuid;
    QString m_vehicleUuid;
    QString m_locale;
    GpsManager m_gps;
    QJsonObject m_lastStatus;
    manager::SettingsBound<std::array<QByteArray, ReceivedTopicCount>> m_receivedTopics;
};
