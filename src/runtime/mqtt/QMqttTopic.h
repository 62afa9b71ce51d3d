#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The name a message is published on (no wildcards).
class QMqttTopicName
{
public:
    QMqttTopicName() = default;
    QMqttTopicName(const QString& name) // implicit, like the text it wraps
        : m_name(name)
    {
    }

    QString name() const { return m_name; }
    bool operator==(const QMqttTopicName& other) const { return m_name == other.m_name; }
    bool operator!=(const QMqttTopicName& other) const { return m_name != other.m_name; }

private:
    QString m_name;
};

// A subscription pattern, wildcards "+" and "#" allowed.
class QMqttTopicFilter
{
public:
    QMqttTopicFilter() = default;
    QMqttTopicFilter(const QString& filter) // implicit, like the text it wraps
        : m_filter(filter)
    {
    }

    QString filter() const { return m_filter; }
    // True when a message published on the UTF-8 topic name falls under this filter.
    bool match(const QByteArray& topicName) const;

    bool operator==(const QMqttTopicFilter& other) const { return m_filter == other.m_filter; }
    bool operator!=(const QMqttTopicFilter& other) const { return m_filter != other.m_filter; }

private:
    QString m_filter;
};

Q_DECLARE_METATYPE(QMqttTopicName)
Q_DECLARE_METATYPE(QMqttTopicFilter)
