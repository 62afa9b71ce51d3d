// The touch UI's basket: issuing its tickets at the database service, the
// passenger LCD's basket summary, and the printing run that silences the
// validation controller while tickets come out of the printer.
#include "app/VEKInputs.h"
#include "app/VEKPrivate.h"
#include "runtime/LogExcerpt.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

const char* const Tag = "[vek] ";

} // namespace

// Called after each change this file makes to m_basket, so the validation controller's copy also
// carries the database response data that issueTickets appends.
void VEKPrivate::shareBasket()
{
    // The controller works on its own snapshot; this is the only way a
    // change made here reaches the validation thread.
    m_validator.setBasket(m_basket);
}

// Rejects a basket message that is not JSON or has no tickets entry. Otherwise it refills
// m_basket, hands the copy to the validator and issues the tickets at the database service, all
// before any screen update.
void VEKPrivate::onBasketChanged(const QByteArray& data)
{
    qInfo().noquote().nospace() << Tag << "Received vorn/ui/basket/changed message!";
    const VEKInputs::BasketMessage message = VEKInputs::parseBasketMessage(data);
    if (message.malformed) {
        qWarning().noquote().nospace() << Tag << "Received malformed data on topic: vorn/ui/basket/changed";
        return;
    }
    if (!message.hasTickets) {
        qWarning().noquote().nospace() << Tag << "Malformed topic data. 'tickets' key does not exist.";
        return;
    }

    qInfo().noquote().nospace() << Tag << "Populating basket";
    m_basket->populateBasket(message.object);
    shareBasket();
    // An empty basket is still shared with the validator but is never sent to the database
    // service.
    if (m_basket->getTicketsInBasket() > 0)
        issueTickets(m_basket);

    // The passenger LCD is only touched in the idle and printing screens; in any other screen this
    // returns after the basket work above.
    if (m_state.screenId != IdleScreen && m_state.screenId != PrintingScreen) {
        qInfo().noquote().nospace() << Tag << "State is " << m_state.screenId
                                    << " ===> Do not update passenger screen";
        qInfo().noquote().nospace() << Tag << "Passenger screen will be updated upon entering SCREEN_IDLE(1) state";
        return;
    }
    // Throttles LCD updates. A change that arrives while the 500 ms timer is idle is shown at once
    // and starts the timer; changes while it runs only set m_basketQueued. So three taps within
    // 500 ms give one update now and one more in onQueueBasketTimeout.
    if (!m_queueBasketTimer->isActive()) {
        showPassengerScreenIdle();
        m_queueBasketTimer->start(500);
        m_basketQueued = false;
    } else {
        qInfo().noquote().nospace() << Tag << "Ticket button pressed too fast ===> basket queued!";
        m_basketQueued = true;
    }
}

// Shows the latest basket once if a change was held back while the throttle timer ran.
// printingSingleTicketStarted also calls it to show such a change before printing.
void VEKPrivate::onQueueBasketTimeout()
{
    if (!m_basketQueued)
        return;
    qInfo().noquote().nospace() << Tag << "Reached timeout and basket queued ===> Update LCD screen";
    showPassengerScreenIdle();
    m_basketQueued = false;
}

// Sends one issue request for the whole basket and stores the answer in that basket. A null answer
// empties the basket and returns false. The validator's copy is refreshed only when basket is
// m_basket itself, compared by pointer.
bool VEKPrivate::issueTickets(const Basket::Ptr& basket)
{
    const EMVticketResp::Ptr answer = m_db.issueEMVTickets(VEKInputs::issueRequest(*basket));
    if (!answer) {
        basket->reset();
        if (basket == m_basket)
            shareBasket();
        qCritical().noquote().nospace() << Tag
                                        << "DBmanager returned null on issueEMVTickets() request ===> Basket cleared!";
        return false;
    }
    const QJsonObject json = answer->toJson();
    qDebug().noquote().nospace() << Tag << "DB Response: "
                                 << manager::logExcerpt(QJsonDocument(json).toJson(QJsonDocument::Indented));
    basket->appendDBrespData(json);
    if (basket == m_basket)
        shareBasket();
    return true;
}

void VEKPrivate::setValidatorSilenced(bool silenced)
{
    m_validator.blockSignals(silenced);
    m_validator.blockRfidSignals(silenced);
}

// m_state is left as it is here; only the emitted copy carries the new screen id.
void VEKPrivate::enterScreenState(int screenId)
{
    State copy = m_state;
    copy.screenId = screenId;
    emit stateChanged(copy);
}

// Each ticket restarts a 10 s watchdog. If the screen is already the printing screen, this is a
// later ticket of the run. Otherwise the run begins: the total is reset, a pending result or
// queued basket is shown, and the validator is silenced.
void VEKPrivate::printingSingleTicketStarted()
{
    m_printResultTimer->start(10000);
    if (m_state.screenId == PrintingScreen) {
        qInfo().noquote().nospace() << Tag << "Printing Ticket (" << (m_printsTotal - m_printsRemaining + 1)
                                    << "/" << m_printsTotal << ")";
        return;
    }
    // Zero tells printingSingleTicketEnded to take the count from the basket when the first ticket
    // ends.
    m_printsTotal = 0;
    if (m_resultTimer->isActive())
        showPassengerScreenIdle();
    m_resultTimer->stop();
    if (m_queueBasketTimer->isActive())
        onQueueBasketTimeout();
    m_queueBasketTimer->stop();
    qInfo().noquote().nospace() << Tag
                                << "========>>> Start Printing Ticket(s) ===> Entering TICKET_PRINTING state  <<<=======";
    setValidatorSilenced(true);
    enterScreenState(PrintingScreen);
}

// Counts tickets down. With 3 tickets in the basket, the first end sets total 3 and remaining 2
// and logs 1/3; the third end reaches 0 and ends the run. Any non-zero error code aborts the run
// at once.
void VEKPrivate::printingSingleTicketEnded(int errorCode)
{
    m_printResultTimer->stop();
    if (m_printsTotal == 0) {
        m_printsTotal = m_printsRemaining = m_basket->getTicketsInBasket();
        qInfo().noquote().nospace() << Tag << "Total number of ticket(s) in basket: " << m_printsTotal;
    }
    --m_printsRemaining;
    if (errorCode != 0) {
        onPrintError(QStringLiteral("Error(%1)").arg(errorCode));
        return;
    }
    qInfo().noquote().nospace() << Tag << "OK Printing Ticket (" << (m_printsTotal - m_printsRemaining) << "/"
                                << m_printsTotal << ")";
    if (m_printsRemaining > 0)
        return;
    qInfo().noquote().nospace()
        << Tag << "==============>>> Printing Completed! ===> Exiting TICKET_PRINTING state <<<==============";
    setValidatorSilenced(false);
    enterScreenState(IdleScreen);
}

void VEKPrivate::printingMultipleTicketsStarted()
{
    // The whole multi-ticket job counts as one print, so an abort logs 1/1.
    m_printsRemaining = m_printsTotal = 1;
    m_printResultTimer->start(10000);
    qInfo().noquote().nospace()
        << Tag << "========>>> Start Printing Multiple Ticket ===> Entering TICKET_PRINTING state  <<<=======";
    setValidatorSilenced(true);
    enterScreenState(PrintingScreen);
}

void VEKPrivate::printingMultipleTicketsEnded(int errorCode)
{
    m_printResultTimer->stop();
    if (errorCode != 0) {
        --m_printsRemaining;
        onPrintError(QStringLiteral("Error(%1)").arg(errorCode));
        return;
    }
    qInfo().noquote().nospace()
        << Tag << "==============>>> Printing Completed! ===> Exiting TICKET_PRINTING state <<<==============";
    setValidatorSilenced(false);
    enterScreenState(IdleScreen);
}

// A watchdog expiry counts as one ticket used. Outside the printing screen it only lifts the
// validator's silence.
void VEKPrivate::onPrintResultTimer()
{
    --m_printsRemaining;
    if (m_state.screenId == PrintingScreen) {
        onPrintError(QStringLiteral("Timeout"));
        return;
    }
    qInfo().noquote().nospace() << Tag
                                << "Printing ticket response timeout occured outside TICKET_PRINTING state ===> Ignore!";
    setValidatorSilenced(false);
}

// With total 3 and a failure on the second ticket, remaining is 1 and the log reads 2/3. Setting
// the total back to 0 makes the next single-ticket run recount from the basket.
void VEKPrivate::onPrintError(const QString& text)
{
    qInfo().noquote().nospace() << Tag << text << " Printing Ticket (" << (m_printsTotal - m_printsRemaining)
                                << "/" << m_printsTotal << ")";
    qInfo().noquote().nospace()
        << Tag << "===============>>> Printing Aborted! ===> Exiting TICKET_PRINTING state <<<===============";
    setValidatorSilenced(false);
    m_printsTotal = 0;
    enterScreenState(IdleScreen);
}
