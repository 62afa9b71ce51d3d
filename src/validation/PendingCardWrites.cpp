#include "validation/PendingCardWrites.h"

#include <algorithm>
#include <iterator>
#include <utility>

PendingCardWrites::PendingCardWrites()
{
    m_clock.start();
}

PendingCardWrites::Id PendingCardWrites::add(CardTransaction transaction, int timeoutMs,
                                             std::vector<GivenUp>* givenUp)
{
    const QMutexLocker lock(&m_mutex);
    const auto giveUp = [this, givenUp](std::map<Id, Entry>::iterator write, bool replaced) {
        if (givenUp)
            givenUp->push_back(GivenUp{std::move(write->second.transaction), replaced});
        return m_writes.erase(write);
    };
    if (timeoutMs <= 0 && !transaction.uid.isEmpty()) {
        // Nothing else would ever end the card's unanswered write.
        for (auto it = m_writes.begin(); it != m_writes.end();)
            it = it->second.transaction.uid == transaction.uid ? giveUp(it, true) : std::next(it);
    }
    // Ids grow with time: the first is the oldest.
    while (m_writes.size() >= MaxWrites)
        giveUp(m_writes.begin(), false);
    const Id id = ++m_lastId;
    const qint64 deadline = timeoutMs > 0 ? m_clock.elapsed() + timeoutMs : -1;
    m_writes.emplace(id, Entry{-1, deadline, std::move(transaction)});
    return id;
}

bool PendingCardWrites::hasCard(const QString& uid) const
{
    const QMutexLocker lock(&m_mutex);
    for (const auto& write : m_writes) {
        if (write.second.transaction.uid == uid)
            return true;
    }
    return false;
}

void PendingCardWrites::setRequestNumber(Id id, qint32 requestNumber)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_writes.find(id);
    if (found != m_writes.end())
        found->second.requestNumber = requestNumber;
}

std::optional<CardTransaction> PendingCardWrites::takeAnswered(qint32 requestNumber,
                                                               const QString& uid)
{
    if (requestNumber < 0)
        return std::nullopt;
    const QMutexLocker lock(&m_mutex);
    // A handful at most: the writes of the cards tapped in the last seconds.
    for (auto it = m_writes.begin(); it != m_writes.end(); ++it) {
        if (it->second.requestNumber != requestNumber)
            continue;
        // A bank card's write names no card; any other reply that names one
        // must name the card written.
        const QString& written = it->second.transaction.uid;
        if (!uid.isEmpty() && !written.isEmpty() && uid != written)
            return std::nullopt;
        CardTransaction transaction = std::move(it->second.transaction);
        m_writes.erase(it);
        return transaction;
    }
    return std::nullopt;
}

std::vector<CardTransaction> PendingCardWrites::takeTimedOut()
{
    const QMutexLocker lock(&m_mutex);
    std::vector<CardTransaction> timedOut;
    const qint64 now = m_clock.elapsed();
    // Ids grow with time: the oldest writes come first.
    for (auto it = m_writes.begin(); it != m_writes.end();) {
        if (it->second.deadlineMs >= 0 && it->second.deadlineMs <= now) {
            timedOut.push_back(std::move(it->second.transaction));
            it = m_writes.erase(it);
        } else {
            ++it;
        }
    }
    return timedOut;
}

qint64 PendingCardWrites::msUntilNextTimeout() const
{
    const QMutexLocker lock(&m_mutex);
    qint64 next = -1;
    for (const auto& write : m_writes) {
        const qint64 deadline = write.second.deadlineMs;
        if (deadline >= 0 && (next < 0 || deadline < next))
            next = deadline;
    }
    return next < 0 ? -1 : std::max<qint64>(0, next - m_clock.elapsed());
}
