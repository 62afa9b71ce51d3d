#include "runtime/mqtt/QMqttSubscription.h"

#include "runtime/mqtt/QMqttClient.h"

#include <QMetaMethod>

QMqttSubscription::QMqttSubscription(const QMqttTopicFilter& filter, quint8 qos, QMqttClient* client)
    : QObject(client)
    , m_filter(filter)
    , m_filterUtf8(filter.filter().toUtf8())
    , m_qos(qos)
{
}

bool QMqttSubscription::hasListeners() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&QMqttSubscription::messageReceived);
    return isSignalConnected(signal);
}
