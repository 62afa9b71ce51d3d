#pragma once

#include "runtime/mqtt/QMqttMessage.h"
#include "runtime/mqtt/QMqttTopic.h"

#include <QObject>

class QMqttClient;
class QMqttClientPrivate;

// One subscription made on a live connection. Made and owned by the client;
// it delivers the messages that fall under its filter until the connection
// it was made on ends, and is then deleted on the next pass of the event loop.
class QMqttSubscription : public QObject
{
    Q_OBJECT
public:
    QMqttTopicFilter topic() const { return m_filter; }
    quint8 qos() const { return m_qos; }

signals:
    void messageReceived(QMqttMessage message);

private:
    friend class QMqttClient;
    friend class QMqttClientPrivate;
    QMqttSubscription(const QMqttTopicFilter& filter, quint8 qos, QMqttClient* client);
    // Matching costs a little per message: only done when somebody listens.
    bool hasListeners() const;

    QMqttTopicFilter m_filter;
    QByteArray m_filterUtf8;
    quint8 m_qos;
};
