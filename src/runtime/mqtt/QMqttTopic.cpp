/*
 * Matches UTF-8 topic names against a filter through libmosquitto; any error it reports counts as
 * no match.
 */
#include "runtime/mqtt/QMqttTopic.h"

#include <mosquitto.h>

bool QMqttTopicFilter::match(const QByteArray& topicName) const
{
    bool result = false;
    const QByteArray filter = m_filter.toUtf8();
    if (mosquitto_topic_matches_sub(filter.constData(), topicName.constData(), &result)
        != MOSQ_ERR_SUCCESS)
        return false;
    return result;
}
