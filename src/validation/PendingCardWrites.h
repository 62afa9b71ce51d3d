#pragma once

#include "validation/CardTransaction.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

// The card writes sent to the reader and not answered yet, each with its
// transaction. A write is known by an id of its own from the moment it is
// sent, and also by the reader client's request number once the client has
// published it: the reply's topic ends with that number.
//
// A reply takes its write out, so a second reply to the same request, or a
// reply to a request that was no pending write, finds nothing. So does a
// write whose time-out has passed: it is taken out as timed out.
//
// At most MaxWrites are kept, whatever the time-out: a reader that answers
// nothing would otherwise make the table grow with every tap for good.
// Without a time-out, a new write for a card also replaces that card's
// unanswered one. Either way the write given up ends as the reader left it:
// open, with no verdict.
//
// The reader client's thread gives each write its request number as it
// publishes it (setRequestNumber), so that the controller's thread need not
// be woken for it; everything else happens in the controller's thread. One
// lock serialises the two.
class PendingCardWrites
{
public:
    using Id = quint64;

    // Far more than a working reader ever leaves unanswered: it answers a
    // write within a second, and cards come one at a time.
    static constexpr std::size_t MaxWrites = 16;

    PendingCardWrites();

    // A write given up unanswered to make room for a new one.
    struct GivenUp {
        CardTransaction transaction;
        // True: the same card's, replaced; false: the oldest, pushed out.
        bool replaced = false;
    };

    // A write just sent, to be answered within timeoutMs (0 or less: no
    // limit); its request number is not known yet. `givenUp` receives the
    // writes it replaces or pushes out, oldest first.
    Id add(CardTransaction transaction, int timeoutMs, std::vector<GivenUp>* givenUp);
    // Whether a write for the card is waiting for its reply.
    bool hasCard(const QString& uid) const;
    // The reader client published write `id` as request `requestNumber`;
    // nothing when the write has ended meanwhile. Any thread.
    void setRequestNumber(Id id, qint32 requestNumber);
    // The write of request `requestNumber`, taken out, when it is pending
    // and, if the reply names a card (`uid` not empty), was for that card.
    std::optional<CardTransaction> takeAnswered(qint32 requestNumber, const QString& uid);
    // The writes whose time-out has passed, taken out, oldest first.
    std::vector<CardTransaction> takeTimedOut();
    // Milliseconds until the next time-out passes; negative when no write
    // has one.
    qint64 msUntilNextTimeout() const;

private:
    struct Entry {
        // Negative until the reader client has numbered the request.
        qint32 requestNumber = -1;
        // On m_clock; negative: none.
        qint64 deadlineMs = -1;
        CardTransaction transaction;
    };

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    std::map<Id, Entry> m_writes;
    Id m_lastId = 0;
};
