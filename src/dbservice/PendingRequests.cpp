/*
 * Keeps the requests still awaited in a hash keyed by request id, guarded by one mutex. add and
 * take first drop every entry whose deadline has passed on a monotonic timer started at
 * construction, so an answer that comes after its window finds nothing to take.
 */
#include "dbservice/PendingRequests.h"

#include <QMutexLocker>

#include <atomic>

PendingRequests::PendingRequests()
{
    m_clock.start();
}

PendingRequests::Waiter PendingRequests::newWaiter()
{
    // The atomic lets threads share the counter. It starts at NoWaiter, so the first number handed
    // out is 1.
    static std::atomic<Waiter> last{NoWaiter};
    return ++last;
}

void PendingRequests::add(int id, const QString& method, Waiter waiter, int windowMs)
{
    QMutexLocker locker(&m_mutex);
    dropExpired();
    // A negative window counts as 0. A second add with the same id replaces the earlier entry.
    m_entries.insert(id, Entry{method, waiter, m_clock.elapsed() + qMax(windowMs, 0)});
}

PendingRequests::Taken PendingRequests::take(int id, const QString& method)
{
    QMutexLocker locker(&m_mutex);
    dropExpired();
    const auto it = m_entries.constFind(id);
    if (it == m_entries.constEnd() || it->method != method)
        return Taken{};
    const Taken taken{true, it->waiter};
    m_entries.erase(it);
    return taken;
}

void PendingRequests::giveUp(Waiter waiter)
{
    if (waiter == NoWaiter)
        return;
    QMutexLocker locker(&m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->waiter == waiter)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

int PendingRequests::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

void PendingRequests::dropExpired()
{
    const qint64 now = m_clock.elapsed();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // The test is strict. An entry added at 1000 ms with a 500 ms window can still be taken at
        // 1500 ms and is dropped at 1501 ms.
        if (it->expiresAtMs < now)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
