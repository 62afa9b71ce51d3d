#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

// Records every Qt message while it lives (one at a time per process), with
// the milliseconds since it was made, and passes messages at information
// level and above on to the handler that was installed before.
class MqttTestLog
{
public:
    struct Entry {
        QtMsgType type;
        QString text;
        qint64 ms;
    };

    MqttTestLog();
    ~MqttTestLog();

    MqttTestLog(const MqttTestLog&) = delete;
    MqttTestLog& operator=(const MqttTestLog&) = delete;

    QList<Entry> entries() const;
    int size() const;
    qint64 now() const { return m_clock.elapsed(); }

    // Index of the first entry at or after `from` whose text starts with the
    // prefix, or -1.
    int find(const QString& prefix, int from = 0) const;
    // The texts starting with the prefix, from `from` to before `to` (-1: the end).
    QStringList texts(const QString& prefix, int from = 0, int to = -1) const;
    bool containsText(const QString& part) const;
    // Runs the event loop until an entry at or after `from` starts with the
    // prefix; its index, or -1 on time-out.
    int waitFor(const QString& prefix, int timeoutMs, int from = 0) const;
    Entry at(int index) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QElapsedTimer m_clock;
    QtMessageHandler m_previous = nullptr;
};

} // namespace testsupport
