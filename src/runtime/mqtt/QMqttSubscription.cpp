#include "runtime/mqtt/QMqttSubscription.h"

#include "runtime/mqtt/QMqttClient.h"

#include <QMetaMethod>

QMqttSubscription::QMqttSubscription(const QMqttTopicFilter& filter, quint8 qos, int messageId,
                                     std::shared_ptr<std::atomic<quint64>> listenersChanged,
                                     QMqttClient* client)
    : QObject(client)
    , m_filter(filter)
    , m_filterUtf8(filter.filter().toUtf8())
    , m_qos(qos)
    , m_messageId(messageId)
    , m_listenersChanged(std::move(listenersChanged))
{
}

namespace {
const QMetaMethod& messageSignal()
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&QMqttSubscription::messageReceived);
    return signal;
}
} // namespace

bool QMqttSubscription::hasListeners() const
{
    const int known = m_listeners.load();
    if (known != Unknown)
        return known == Listened;
    const bool listened = isSignalConnected(messageSignal());
    // A connection made meanwhile has set Listened, which stays.
    int expected = Unknown;
    m_listeners.compare_exchange_strong(expected, listened ? Listened : Unlistened);
    return listened;
}

void QMqttSubscription::connectNotify(const QMetaMethod& signal)
{
    if (signal == messageSignal()) {
        m_listeners.store(Listened);
        ++*m_listenersChanged;
    }
}

// One call may stand for several connections, or for every signal (an
// invalid method), and Qt may hold its connection lock here: the next
// message asks Qt again.
void QMqttSubscription::disconnectNotify(const QMetaMethod& signal)
{
    if (!signal.isValid() || signal == messageSignal()) {
        m_listeners.store(Unknown);
        ++*m_listenersChanged;
    }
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
