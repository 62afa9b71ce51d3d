// The blocking lookups of the database-service client: a request sent from
// the main thread, its answer awaited in the calling thread's own event loop.

#include "dbservice/DBManagerPrivate.h"
#include "runtime/InfoLine.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

const char* const Tag = "[DBManager] ";

} // namespace

template <typename Ptr, typename Request>
Ptr DBManagerPrivate::waitForAnswer(Request request)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    Ptr result;
    // Set once the wait is over; an answer given before the loop runs (an
    // empty text is answered at once) must not be lost to it.
    bool over = false;

    // Everything the wait needs after this object may be gone is its own.
    const quint64 waiter = PendingRequests::newWaiter();
    const std::shared_ptr<PendingRequests> pending = m_pending;
    QObject receiver;
    connect(this, &DBManagerPrivate::answerArrived, &receiver,
            [&result, &timer, &loop, &over, waiter](quint64 answered, const QVariant& record) {
                // Another waiter's answer, or one of this method for another request.
                if (answered != waiter)
                    return;
                result = record.value<Ptr>();
                over = true;
                timer.stop();
                loop.quit();
            });
    connect(this, &QObject::destroyed, &receiver, [&timer, &loop, &over] {
        over = true;
        timer.stop();
        loop.quit();
    });

    QElapsedTimer elapsed;
    elapsed.start();
    const int timeoutMs = m_configuration.get(QStringLiteral("db/timeout_ms")).toInt();
    // A time-out of 0 waits for nothing: only an answer given at once (while
    // the request is made) counts, so no timer and no pass of an event loop.
    if (timeoutMs != 0)
        timer.start(timeoutMs);
    // Published from the main thread, where the client lives: from there at
    // once, from another thread through the main thread's events.
    if (QThread::currentThread() == thread())
        request(this, waiter);
    else
        QMetaObject::invokeMethod(this, [this, request, waiter] { request(this, waiter); }, Qt::QueuedConnection);
    if (!over && timeoutMs != 0)
        loop.exec();

    // Its answer, should it still come, is nobody's now.
    pending->giveUp(waiter);
    manager::infoLine(Tag, QLatin1String("Operation completed in ") % QString::number(elapsed.elapsed())
                                   % QLatin1String(" msec(s)"));
    return result;
}

qrticket_ptr DBManagerPrivate::findQRTicket(const QString& ticketId)
{
    return waitForAnswer<qrticket_ptr>([ticketId](DBManagerPrivate* d, quint64 waiter) {
        d->findQRTicketAsync(ticketId, waiter);
    });
}

SCBlacklistEntry::Ptr DBManagerPrivate::findSCTicket(const QString& uid)
{
    return waitForAnswer<SCBlacklistEntry::Ptr>([uid](DBManagerPrivate* d, quint64 waiter) {
        d->findSCTicketAsync(uid, waiter);
    });
}

EMVticketResp::Ptr DBManagerPrivate::issueEMVTickets(const QJsonArray& tickets)
{
    return waitForAnswer<EMVticketResp::Ptr>([tickets](DBManagerPrivate* d, quint64 waiter) {
        d->issueEMVTicketsAsync(tickets, waiter);
    });
}

EMVticketResp::Ptr DBManagerPrivate::storeEMVticketsData(const QJsonArray& tickets)
{
    return waitForAnswer<EMVticketResp::Ptr>([tickets](DBManagerPrivate* d, quint64 waiter) {
        d->storeEMVTicketsAsync(tickets, waiter);
    });
}

EMVticketResp::Ptr DBManagerPrivate::storeEMVResults(const QJsonArray& results)
{
    return waitForAnswer<EMVticketResp::Ptr>([results](DBManagerPrivate* d, quint64 waiter) {
        d->storeEMVResultAsync(results, waiter);
    });
}

Employee::Ptr DBManagerPrivate::login(const QString& cardId)
{
    return waitForAnswer<Employee::Ptr>([cardId](DBManagerPrivate* d, quint64 waiter) {
        d->loginCardAsync(cardId, waiter);
    });
}
