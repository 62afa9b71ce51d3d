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
            givenUp->push_back(GivenUp{std::move(write->second.transaction), replaced,
                                       write->second.deadlineMs >= 0});
        return m_writes.erase(write);
    };
    if (timeoutMs <= 0) {
        // Nothing else would ever end the card's write still waiting.
        const CardIdentity& card = transaction.card;
        for (auto it = m_writes.begin(); it != m_writes.end();) {
            const Entry& entry = it->second;
            it = !entry.replyArrived && entry.transaction.card.isSameCard(card) ? giveUp(it, true)
                                                                                : std::next(it);
        }
    }
    // Ids grow with time: the first still waiting is the oldest. A write
    // whose reply is in is ended by that reply as its turn comes: when only
    // such writes are left, there are more than MaxWrites for that while.
    while (m_writes.size() >= MaxWrites) {
        const auto waiting = std::find_if(m_writes.begin(), m_writes.end(),
                                          [](const auto& write) { return !write.second.replyArrived; });
        if (waiting == m_writes.end())
            break;
        giveUp(waiting, false);
    }
    const Id id = ++m_lastId;
    const qint64 deadline = timeoutMs > 0 ? m_clock.elapsed() + timeoutMs : -1;
    m_writes.emplace(id, Entry{-1, deadline, false, std::move(transaction)});
    return id;
}

bool PendingCardWrites::deadlinePassedUnanswered(const Entry& entry, qint64 now)
{
    return !entry.replyArrived && entry.deadlineMs >= 0 && entry.deadlineMs <= now;
}

std::vector<CardIdentity> PendingCardWrites::heldCards() const
{
    const QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.elapsed();
    std::vector<CardIdentity> held;
    for (const auto& write : m_writes) {
        const Entry& entry = write.second;
        if (entry.replyArrived)
            continue;
        // A payment without a time-out is held all the same: presented
        // again, the card would pay twice.
        if (entry.deadlineMs > now || (entry.deadlineMs < 0 && entry.transaction.isPayment()))
            held.push_back(entry.transaction.card);
    }
    return held;
}

void PendingCardWrites::noteReplyArrived(qint32 requestNumber, const QString& uid)
{
    const QMutexLocker lock(&m_mutex);
    const auto answered = answeredBy(requestNumber, uid);
    if (answered != m_writes.end() && !deadlinePassedUnanswered(answered->second, m_clock.elapsed()))
        answered->second.replyArrived = true;
}

std::map<PendingCardWrites::Id, PendingCardWrites::Entry>::iterator
PendingCardWrites::answeredBy(qint32 requestNumber, const QString& uid)
{
    if (requestNumber < 0)
        return m_writes.end();
    // A handful at most: the writes of the cards tapped in the last seconds.
    for (auto it = m_writes.begin(); it != m_writes.end(); ++it) {
        if (it->second.requestNumber != requestNumber)
            continue;
        // A bank card's write names no card; any other reply that names one
        // must name the card written.
        const QString& written = it->second.transaction.card.uid();
        if (!uid.isEmpty() && !written.isEmpty() && uid != written)
            return m_writes.end();
        return it;
    }
    return m_writes.end();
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
    const QMutexLocker lock(&m_mutex);
    const auto answered = answeredBy(requestNumber, uid);
    // A write timed out is the time-out's to end, even before it has run.
    if (answered == m_writes.end() || deadlinePassedUnanswered(answered->second, m_clock.elapsed()))
        return std::nullopt;
    CardTransaction transaction = std::move(answered->second.transaction);
    m_writes.erase(answered);
    return transaction;
}

std::vector<CardTransaction> PendingCardWrites::takeTimedOut()
{
    const QMutexLocker lock(&m_mutex);
    std::vector<CardTransaction> timedOut;
    const qint64 now = m_clock.elapsed();
    // Ids grow with time: the oldest writes come first.
    for (auto it = m_writes.begin(); it != m_writes.end();) {
        if (deadlinePassedUnanswered(it->second, now)) {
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
        // A write whose reply is in waits for no time-out.
        if (write.second.replyArrived)
            continue;
        const qint64 deadline = write.second.deadlineMs;
        if (deadline >= 0 && (next < 0 || deadline < next))
            next = deadline;
    }
    return next < 0 ? -1 : std::max<qint64>(0, next - m_clock.elapsed());
}
