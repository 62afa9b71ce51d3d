#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

// The requests of this program that still wait for their answer, by request
// id. An answer is taken only by the request it names and only once; an
// answer for a request nobody waits for any more is dropped, so it can never
// be taken for a later request of the same method. A request is awaited for
// its answer window from its sending, or until its waiter gives up earlier.
//
// Requests are added and answers taken in the main thread; a waiter on
// another thread may give up at any time, hence the lock.
class PendingRequests
{
public:
    // Who waits for a request's answer: a number handed out by newWaiter(),
    // or NoWaiter for a request whose answer only goes out as a signal.
    using Waiter = quint64;
    static constexpr Waiter NoWaiter = 0;

    struct Taken {
        bool found = false;
        Waiter waiter = NoWaiter;
    };

    PendingRequests();

    // A waiter number never handed out before; any thread.
    static Waiter newWaiter();

    // Request `id` of `method` was just sent; its answer is awaited for at
    // most windowMs from now.
    void add(int id, const QString& method, Waiter waiter, int windowMs);
    // The request `id` when it is still awaited and is a request of
    // `method`; it is awaited no longer. A request of another method stays.
    Taken take(int id, const QString& method);
    // The waiter gave up: the answers of its requests are dropped. Any thread.
    void giveUp(Waiter waiter);

    int size() const;

private:
    struct Entry {
        QString method;
        Waiter waiter = NoWaiter;
        qint64 expiresAtMs = 0;
    };

    // Drops what outlived its window; the caller holds the lock.
    void dropExpired();

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    QHash<int, Entry> m_entries;
};
