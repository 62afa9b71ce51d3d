#include "validation/PendingCardWrites.h"

#include <utility>

PendingCardWrites::Id PendingCardWrites::add(CardTransaction transaction)
{
    const Id id = ++m_lastId;
    m_writes.emplace(id, Entry{-1, std::move(transaction)});
    return id;
}

void PendingCardWrites::setRequestNumber(Id id, qint32 requestNumber)
{
    const auto found = m_writes.find(id);
    if (found != m_writes.end())
        found->second.requestNumber = requestNumber;
}

std::optional<CardTransaction> PendingCardWrites::takeAnswered(qint32 requestNumber,
                                                               const QString& uid)
{
    if (requestNumber < 0)
        return std::nullopt;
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

std::optional<CardTransaction> PendingCardWrites::take(Id id)
{
    const auto found = m_writes.find(id);
    if (found == m_writes.end())
        return std::nullopt;
    CardTransaction transaction = std::move(found->second.transaction);
    m_writes.erase(found);
    return transaction;
}
