/*
 * Holds one received message as a plain value: its topic, payload, QoS and retain flag. It is
 * declared as a Qt meta-type so it can be held in a QVariant.
 */
#pragma once

#include "runtime/mqtt/QMqttTopic.h"

#include <QByteArray>
#include <QMetaType>

// One message as it arrived: its topic, payload, QoS and retain flag.
class QMqttMessage
{
public:
    QMqttMessage() = default;
    QMqttMessage(const QMqttTopicName& topic, const QByteArray& payload, quint8 qos, bool retain)
        : m_topic(topic)
        , m_payload(payload)
        , m_qos(qos)
        , m_retain(retain)
    {
    }

    QMqttTopicName topic() const { return m_topic; }
    QByteArray payload() const { return m_payload; }
    quint8 qos() const { return m_qos; }
    bool retain() const { return m_retain; }

private:
    QMqttTopicName m_topic;
    QByteArray m_payload;
    // A default-constructed message has QoS 0, no retain flag, and an empty topic and payload.
    quint8 m_qos = 0;
    bool m_retain = false;
};

Q_DECLARE_METATYPE(QMqttMessage)
