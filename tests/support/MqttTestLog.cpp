/*
 * Captures Qt messages into one process-wide list, guarded by a mutex, for whichever MqttTestLog
 * is active. The constructor clears the list, makes itself active and installs the static handler,
 * keeping the one it replaces. The destructor puts that handler back and empties the list. Every
 * query copies or scans the list under the lock, so messages from other threads may arrive while a
 * test reads.
 */
#include "support/MqttTestLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

namespace testsupport {

namespace {

QMutex g_mutex;
QList<MqttTestLog::Entry> g_entries;
// This is the instance handler() records for. A second log made while one lives takes over, and
// either one's destruction leaves none active.
MqttTestLog* g_active = nullptr;

} // namespace

MqttTestLog::MqttTestLog()
{
    m_clock.start();
    QMutexLocker lock(&g_mutex);
    g_entries.clear();
    g_active = this;
    m_previous = qInstallMessageHandler(&MqttTestLog::handler);
}

MqttTestLog::~MqttTestLog()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&g_mutex);
    g_active = nullptr;
    g_entries.clear();
}

void MqttTestLog::handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&g_mutex);
        // Messages that arrive while no log is active are dropped, not forwarded.
        if (!g_active)
            return;
        g_entries.append(Entry{type, text, g_active->m_clock.elapsed()});
        previous = g_active->m_previous;
    }
    // Debug messages are only recorded. The previous handler runs outside the lock, so one that
    // logs again cannot block on g_mutex.
    if (type != QtDebugMsg && previous)
        previous(type, context, text);
}

QList<MqttTestLog::Entry> MqttTestLog::entries() const
{
    QMutexLocker lock(&g_mutex);
    return g_entries;
}

int MqttTestLog::size() const
{
    QMutexLocker lock(&g_mutex);
    return g_entries.size();
}

MqttTestLog::Entry MqttTestLog::at(int index) const
{
    QMutexLocker lock(&g_mutex);
    return g_entries.value(index);
}

int MqttTestLog::find(const QString& prefix, int from) const
{
    QMutexLocker lock(&g_mutex);
    for (int i = qMax(0, from); i < g_entries.size(); ++i) {
        if (g_entries.at(i).text.startsWith(prefix))
            return i;
    }
    return -1;
}

QStringList MqttTestLog::texts(const QString& prefix, int from, int to) const
{
    QMutexLocker lock(&g_mutex);
    QStringList result;
    const int end = to < 0 ? g_entries.size() : qMin(to, g_entries.size());
    for (int i = qMax(0, from); i < end; ++i) {
        if (g_entries.at(i).text.startsWith(prefix))
            result.append(g_entries.at(i).text);
    }
    return result;
}

bool MqttTestLog::containsText(const QString& part) const
{
    QMutexLocker lock(&g_mutex);
    for (const Entry& entry : qAsConst(g_entries)) {
        if (entry.text.contains(part))
            return true;
    }
    return false;
}

int MqttTestLog::waitFor(const QString& prefix, int timeoutMs, int from) const
{
    int index = -1;
    // qWaitFor runs the event loop between polls, so messages from queued work on this thread can
    // still come in.
    const bool found = QTest::qWaitFor([&] {
        index = find(prefix, from);
        return index >= 0;
    }, timeoutMs);
    return found ? index : -1;
}

} // namespace testsupport
