#pragma once

#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

// The card-reader client's work: topics, request numbers, the enabled flag
// and the health text. Made and owned by RfidManager, which re-emits every
// signal.
class RfidManagerPrivate : public QObject
{
    Q_OBJECT
public:
    // Subscribes at once: the MQTT client renews its subscriptions on every
    // connection, so the broker need not be reached yet.
    explicit RfidManagerPrivate(manager::MqttClient* client, QObject* parent = nullptr);
    ~RfidManagerPrivate() override;

    QString serviceStatus() const;

    // How many event and response kinds the reader sends.
    static constexpr int EventCount = 7;
    static constexpr int ResponseCount = 5;

    void getInfo();
    void getStatus();
    void getConfig();
    void setConfig();
    void enable(const QVariantMap& data);
    void disable();
    void createCard(const QVariantMap& card);
    void readCard(const QVariantMap& card);
    // Returns the request's number, which its response topic ends with.
    qint32 writeCard(const QVariantMap& card);
    void ledSet(const QJsonObject& ledState);

signals:
    void info(const QVariantMap& info);
    void status(const QVariantMap& status);
    void config(const QVariantMap& config);
    void error(const QVariantMap& error);
    void cardFound(const QVariantMap& found);
    void cardRemoved(const QVariantMap& removed);
    // The card's document as received; the facade makes the map form.
    void cardAutoread(const QJsonObject& autoread);
    void enabled();
    void disabled();
    void cardCreated(const QVariantMap& response);
    void cardRead(const QVariantMap& response);
    // With the number its topic ends with, NoRequestNumber when that is no number.
    void cardWritten(const QJsonObject& response, qint32 requestNumber);

private slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);

    void onInfo(const QJsonDocument& doc);
    void onStatus(const QJsonDocument& doc);
    void onConfig(const QJsonDocument& doc);
    void onError(const QJsonDocument& doc);
    void onCardFound(const QJsonDocument& doc);
    void onCardRemoved(const QJsonDocument& doc);
    void onCardAutoread(const QJsonDocument& doc);
    void onEnabled(const QJsonDocument& doc, qint32 requestNumber);
    void onDisabled(const QJsonDocument& doc, qint32 requestNumber);
    void onCardCreated(const QJsonDocument& doc, qint32 requestNumber);
    void onCardRead(const QJsonDocument& doc, qint32 requestNumber);
    void onCardWritten(const QJsonDocument& doc, qint32 requestNumber);

private:
    using Handler = void (RfidManagerPrivate::*)(const QJsonDocument&);
    struct Route {
        QLatin1String key;
        Handler handler;
    };
    // A response handler also gets the number of the request answered.
    using ResponseHandler = void (RfidManagerPrivate::*)(const QJsonDocument&, qint32);
    struct ResponseRoute {
        QLatin1String key;
        ResponseHandler handler;
    };
    static const Route EventRoutes[EventCount];
    static const ResponseRoute ResponseRoutes[ResponseCount];

    // The topics the reader's messages come on, as the settings give them
    // now: the events' topics, and the responses' filters less the final '+'.
    struct IncomingTopics {
        QByteArray events[EventCount];
        QByteArray responsePrefixes[ResponseCount];
    };
    const IncomingTopics& incomingTopics() const;
    void calculateServiceStatus(bool serviceOk, bool deviceOk);

    // The topic of the key as configured now, UTF-8.
    QByteArray topicOf(const QString& key) const;
    void publish(const QByteArray& payload, const QByteArray& topic);
    // Logs "<text><n>)", then publishes on the key's topic with n appended;
    // returns n.
    qint32 sendNumbered(const QString& key, const QByteArray& payload, const char* text);
    // Logs the outcome of a response and tells whether it succeeded.
    static bool logOutcome(const QJsonObject& response, const char* received,
                           const char* succeeded, const char* failed);

    manager::SettingsBound<IncomingTopics> m_incoming;
    QString m_serviceStatus;
    Configuration m_config;
    manager::MqttClient* m_client = nullptr;
    qint32 m_requestNumber = 0;
    bool m_enabled = false;
};
