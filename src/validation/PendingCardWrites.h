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
// reply to a request that was no pending write, finds nothing. A write with
// a time-out ends by what comes first: its reply's arrival or its deadline.
// A reply that arrived in time ends its write however late it is handled
// (another card's lookup may hold it back), and the time-out passes over
// it; one that arrives after the deadline finds its write timed out.
//
// While its write is pending, the card's transaction runs, and the card
// presented again is no new tap (heldCards; CardPresentations judges the
// presentation) - until the write's reply has arrived or its time-out has
// passed, even if the controller has not handled that yet: what comes after
// is handled after it. A write without a time-out may never be answered: it
// does not hold its card, whose next presentation is a new tap, and whose
// new write then replaces it. A bank card's payment write is the exception:
// it holds its card until answered or given up, as the card presented again
// would pay a second time.
//
// At most MaxWrites are kept, whatever the time-out: a reader that answers
// nothing would otherwise make the table grow with every tap for good. Room
// is made by the oldest write still waiting for its reply; a write whose
// reply has arrived is never given up, as that reply is on its way to the
// controller and ends it as its turn comes (while only such writes are left,
// the table holds more for that while). Without a time-out, a new write for
// a card also replaces that card's write still waiting.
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

    // A write given up unanswered to make room for a new one, or replaced.
    struct GivenUp {
        CardTransaction transaction;
        // True: the same card's, replaced; false: the oldest, pushed out.
        bool replaced = false;
        // It had a time-out: its transaction expected an end.
        bool hadTimeOut = false;
    };

    // A write just sent, to be answered within timeoutMs (0 or less: no
    // limit); its request number is not known yet. `givenUp` receives the
    // writes it replaces or pushes out, oldest first.
    Id add(CardTransaction transaction, int timeoutMs, std::vector<GivenUp>* givenUp);
    // The cards whose writes still hold them, oldest write first: no reply
    // has arrived yet and the time-out has not passed, or, for a payment
    // write without a time-out, no reply has arrived yet.
    std::vector<CardIdentity> heldCards() const;
    // A reply to request `requestNumber` has arrived (it is handled later);
    // it ends its write only when it came before the write's deadline.
    void noteReplyArrived(qint32 requestNumber, const QString& uid);
    // The reader client published write `id` as request `requestNumber`;
    // nothing when the write has ended meanwhile. Any thread.
    void setRequestNumber(Id id, qint32 requestNumber);
    // The write of request `requestNumber`, taken out, when it is pending,
    // has not timed out before its reply arrived, and, if the reply names a
    // card (`uid` not empty), was for that card.
    std::optional<CardTransaction> takeAnswered(qint32 requestNumber, const QString& uid);
    // The writes whose time-out has passed with no reply, taken out, oldest
    // first.
    std::vector<CardTransaction> takeTimedOut();
    // Milliseconds until the next of those time-outs passes; negative when
    // no write waits for one.
    qint64 msUntilNextTimeout() const;

private:
    struct Entry {
        // Negative until the reader client has numbered the request.
        qint32 requestNumber = -1;
        // On m_clock; negative: none.
        qint64 deadlineMs = -1;
        bool replyArrived = false;
        CardTransaction transaction;
    };

    // The pending write that a reply to the request for the card answers.
    std::map<Id, Entry>::iterator answeredBy(qint32 requestNumber, const QString& uid);
    // Its deadline passed before any reply arrived.
    static bool deadlinePassedUnanswered(const Entry& entry, qint64 now);

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    std::map<Id, Entry> m_writes;
    Id m_lastId = 0;
};
