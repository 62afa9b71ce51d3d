#pragma once

#include "runtime/mqtt/QMqttMessage.h"
#include "runtime/mqtt/QMqttTopic.h"

#include <QObject>

#include <atomic>
#include <memory>

class QMqttClient;
class QMqttClientPrivate;

// One subscription made on a live connection. Made and owned by the client;
// it delivers the messages that fall under its filter until the connection
// it was made on ends, and is then deleted on the next pass of the event loop.
class QMqttSubscription : public QObject
{
    Q_OBJECT
public:
    enum SubscriptionState {
        Unsubscribed = 0,
        SubscriptionPending, // sent, the broker has not answered yet
        Subscribed,
        UnsubscriptionPending,
        Error // the broker refused it
    };
    Q_ENUM(SubscriptionState)

    QMqttTopicFilter topic() const { return m_filter; }
    quint8 qos() const { return m_qos; }
    SubscriptionState state() const { return m_state; }

signals:
    void messageReceived(QMqttMessage message);
    void stateChanged(QMqttSubscription::SubscriptionState state);

private:
    friend class QMqttClient;
    friend class QMqttClientPrivate;
    QMqttSubscription(const QMqttTopicFilter& filter, quint8 qos, int messageId,
                      std::shared_ptr<std::atomic<quint64>> listenersChanged, QMqttClient* client);
    // Matching costs a little per message: only done when somebody listens.
    bool hasListeners() const;
    void setState(SubscriptionState state);

    // Keep m_listeners current: asking Qt whether the signal is connected
    // for every subscription on every message costs more than the rest of
    // handing a message on.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

    QMqttTopicFilter m_filter;
    QByteArray m_filterUtf8;
    quint8 m_qos;
    int m_messageId; // of its SUBSCRIBE, which the SUBACK names
    SubscriptionState m_state = SubscriptionPending;
    // Whether messageReceived has a receiver, as far as known. A receiver
    // that is destroyed leaves it at Listened (Qt reports no disconnect
    // then): its messages are matched and emitted to nobody.
    enum Listeners { Unknown, Listened, Unlistened };
    mutable std::atomic<int> m_listeners{Unknown};
    // The client's count of listeners that came or went on any of its
    // subscriptions. Shared, as a subscription may outlive the client's
    // private part.
    const std::shared_ptr<std::atomic<quint64>> m_listenersChanged;
};
