#include "runtime/mqtt/QMqttSubscription.h"

#include "runtime/mqtt/QMqttClient.h"

#include <QMetaMethod>

QMqttSubscription::QMqttSubscription(const QMqttTopicFilter& filter, quint8 qos, int messageId,
                                     QMqttClient* client)
    : QObject(client)
    , m_filter(filter)
    , m_filterUtf8(filter.filter().toUtf8())
    , m_qos(qos)
    , m_messageId(messageId)
{
}

bool QMqttSubscription::hasListeners() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&QMqttSubscription::messageReceived);
    return isSignalConnected(signal);
}

// The last thing its caller does: a slot may delete the client, and the
// subscription with it.
void QMqttSubscription::setState(SubscriptionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}
