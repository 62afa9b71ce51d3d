#pragma once

#include "runtime/mqtt/QMqttClient.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace manager {

// The bus object of every service client: one connection to one broker,
// kept up on its own. It reconnects a fixed delay after every loss,
// force-closes attempts that hang, drops a connection that hears nothing for
// keep-alive + 1 s, or whose keep-alive ping stays unanswered for 1.5
// keep-alives + 0.5 s however many bytes still come (a large message
// arriving holds the answer back, but MQTT lets the broker give up on a
// client it hears nothing from after 1.5 keep-alives), makes its remembered
// subscriptions again on every connect and hands every message it receives
// to its owner through received().
//
// Everything it does and signals runs in the thread that made it; only the
// inner client's socket work may run on a network thread (setOwnNetworkThread).
class MqttClient : public QObject
{
    Q_OBJECT
public:
    explicit MqttClient(QObject* parent = nullptr);
    // Waits for nothing but, on a network thread of its own, the end of the
    // packet being read: the socket is simply closed.
    ~MqttClient() override;

    // Each takes effect at the next connection attempt.
    void setHostname(const QString& hostname);
    void setPort(unsigned port);
    void setUsername(const QString& username);
    void setPassword(const QString& password);
    void setClientId(const QString& clientId);
    void setKeepAlive(uchar seconds);
    void setWillMessage(const QByteArray& message);
    void setWillTopic(const QString& topic);
    // A received message whose payload is larger is dropped before anyone
    // sees it, with one warning naming its topic and size; 0 lets every
    // size through.
    void setMaxPayloadSize(qint64 bytes);
    // Reads the connection on a network thread of its own, so that a huge
    // message never holds up this thread (see QMqttClient).
    void setOwnNetworkThread(bool own);

    // Far above any message a peer of this program sends (a few kilobytes).
    static constexpr qint64 DefaultMaxPayloadSize = 1024 * 1024;

    // A one-off subscription on the current connection, delivered queued to
    // a member slot of the receiver taking a QMqttMessage. Not remembered:
    // its owner subscribes again after each connected().
    template <typename Receiver, typename Slot>
    void subscribe(const QString& topic, const Receiver* receiver, Slot slot, int qos)
    {
        QMqttSubscription* subscription = nullptr;
        if (m_client && qos >= 0 && qos <= 2)
            subscription = m_client->subscribe(QMqttTopicFilter(topic), quint8(qos));
        if (!subscription) {
            reportTypedSubscriptionFailed(topic);
            return;
        }
        qInfo().noquote().nospace() << "[MqttClient] Subscribed to topic : " << topic;
        qRegisterMetaType<QMqttMessage>("QMqttMessage");
        QObject::connect(subscription, &QMqttSubscription::messageReceived, receiver, slot,
                         Qt::QueuedConnection);
        // The broker may still refuse it in its answer.
        QObject::connect(subscription, &QMqttSubscription::stateChanged, this,
                         [topic](QMqttSubscription::SubscriptionState state) {
                             if (state == QMqttSubscription::Error)
                                 reportTypedSubscriptionFailed(topic);
                         });
    }

    // base, "/" unless base is empty or ends with "/", then sub without one
    // leading "/". Unlike Utils::combinePath the slash comes also before an
    // empty sub.
    static QString combinePath(const QString& base, const QString& sub);

signals:
    void connected();
    void disconnected();
    // from: the topic name as UTF-8 bytes.
    void received(const QByteArray& data, const QByteArray& from);
    void error(const QString& error);

public slots:
    void connect();
    void disconnect();
    void subscribe(const QByteArray& topic, uchar qos = 0);
    bool publish(const QByteArray& data, const QByteArray& topic, uchar qos = 0,
                 bool retain = false);

private slots:
    void onConnected();
    void onDisconnected();
    void onStateChanged(QMqttClient::ClientState state);
    void onTimeout();
    void onReconnect();
    void onReceived(const QByteArray& message, const QMqttTopicName& topic);
    void onTooLarge(const QMqttTopicName& topic, qint64 payloadSize);
    void onError(QMqttClient::ClientError e);
    void onPingTimeout();
    void onPingResponse();

private:
    static void reportTypedSubscriptionFailed(const QString& topic);
    void makeSubscription(const QMqttTopicFilter& filter, quint8 qos);
    // The watchdog's patience with a silent connection: keep-alive + 1 s.
    int pingInterval() const;
    // Its patience with an unanswered ping, however many bytes come
    // meanwhile: 1.5 keep-alives + 0.5 s.
    int pingAnswerPatience() const;
    // Until the watchdog gives up on the connection: 0 or less once it must.
    qint64 msecsToGiveUp() const;
    void startPingTimer();
    void stopPingTimer();

    // Children, made by the first connect(): they move with the wrapper when
    // it is moved to another thread.
    QMqttClient* m_client = nullptr;
    QTimer* m_retryTimer = nullptr;
    QTimer* m_pingTimer = nullptr;
    // The one pending reconnect: a loss restarts it, connect() stops it.
    QTimer* m_reconnectTimer = nullptr;
    QList<QPair<QMqttTopicFilter, quint8>> m_subscriptions;
    QList<QPointer<QMqttSubscription>> m_activeSubscriptions;

    QString m_hostname = QStringLiteral("127.0.0.1");
    quint32 m_port = 1883;
    QString m_username;
    QString m_password;
    int m_retryInterval = 3000;
    bool m_cleanSession = true;
    QString m_clientId;
    quint8 m_keepAlive = 60;
    QByteArray m_willMessage;
    quint8 m_willQoS = 2;
    bool m_willRetain = true;
    QString m_willTopic;
    qint64 m_maxPayloadSize = DefaultMaxPayloadSize;
    bool m_ownNetworkThread = false;

    // The keep-alive of the latest attempt: the one the watchdog follows.
    quint16 m_keepAliveInForce = 0;

    // The last topic each way with its other form: a client uses few
    // topics, and converting on every message costs more than the rest.
    QByteArray m_publishTopic;
    QMqttTopicName m_publishName;
    QString m_receivedName;
    QByteArray m_receivedFrom;
};

} // namespace manager
