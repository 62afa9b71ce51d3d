/*
 * Decides one tap of a DESFire v3 card. validate hands validateCard a callback that runs
 * processCardTransaction, stores the verdict from getValidationResult in m_result, and fills the
 * summary with the card's counter, passenger type and chosen product. processCardTransaction runs
 * its steps in a fixed order: employee check, route check, product list, common checks, product
 * use, then the counter decrement and usage-log entry. Every step reads and fills the same
 * Transaction with its deny reason, product, amount and transaction type, and getValidationResult
 * builds the verdict from what they left there.
 */
#include "validation/VornDesValidator_v3.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDesValidator_v3Log.h"

VornDesValidator_v3::VornDesValidator_v3(DBManager& dbManager)
    : FirstGenerationValidator(dbManager, V3Tag)
{
}

bool VornDesValidator_v3::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    // The callback returns processCardTransaction's own result, and the summary's fareProductId is
    // 0 when no product was picked.
    const auto decide = [this](Transaction& tx, FirstGeneration::Summary& summary) {
        const bool accepted = processCardTransaction(tx);
        m_result = getValidationResult(tx);
        summary.hasCounter = true;
        summary.transactionCounter = int(tx.card->getTransactionCounter());
        summary.passengerTypeId = tx.card->getState().getPassengerType();
        summary.fareProductId = tx.product ? int(tx.product->getProductId()) : 0;
        return accepted;
    };
    return validateCard<Transaction>(rfidCard, route.get(), decide);
}

bool VornDesValidator_v3::processCardTransaction(Transaction& tx)
{
    startClock();
    // An employee card ends the tap as accepted with NoVerdict, before the route, common and
    // product checks, and leaves the counter and usage log untouched.
    if (checkEmployeeCard(tx))
        return true;
    if (!onRoute(tx))
        return false;
    // Products are gathered before the common checks so that tx.product and its transaction type
    // are already set when a common check denies, and getValidationResult can still report them.
    const QList<Product*> products = getValidFareProducts(tx.card, tx.route, tx);
    if (!processCommonChecks(tx) || !processFareProducts(tx.card, tx.route, tx, products))
        return false;
    // The counter drops and the log entry is written only after a product was used, so the log
    // entry records the already decremented counter.
    decrementTransactionCounter(tx);
    addUsageLogEntry(tx);
    return true;
}

bool VornDesValidator_v3::checkEmployeeCard(Transaction& tx)
{
    Card& card = *tx.card;
    if (!card.getState().getFlags().employee)
        return false;
    const int employeeId = card.getInfo().getPassengerId();
    v3Info() << "Employee card found : uid=" << card.getUid() << " employeeId=" << employeeId;
    emit foundEmployeeCard(card.getUid(), uint(employeeId));
    tx.denyReason = ValidatorResult::NoVerdict;
    return true;
}

bool VornDesValidator_v3::processCommonChecks(Transaction& tx)
{
    Card& card = *tx.card;
    if (card.getState().getFlags().personalized)
        m_dbManager.prefetchCustomer(card.getInfo().getPassengerId());

    if (!ValidatorLogic::checkCardTransactionCounter(int(card.getTransactionCounter()))) {
        tx.denyReason = ValidatorResult::CardInvalidTransactionCounter;
        return false;
    }
    if (!ValidatorLogic::checkCardIsIssued(&card) || !ValidatorLogic::checkCardVersion(&card)) {
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (!checkCardCarrierId(tx)) {
        tx.denyReason = ValidatorResult::CardInvalidCarrierId;
        return false;
    }
    // Unlike the checks above, these two leave tx.denyReason as the called helpers leave it.
    if (!stateAccepts(card, card.getState().getStatus(), tx))
        return false;
    // A listed card is denied only when its state is not accepted for a blocked card; an unlisted
    // card goes on.
    if (blacklist(card, tx).listed && !blockedStateAccepts(card.getState().getStatus(), tx))
        return false;
    if (passbackDetected(tx)) {
        tx.denyReason = ValidatorResult::CardPassback;
        return false;
    }
    // An expired passenger type falls back to type 1 on the card and asks for write-back, but the
    // tap still goes on.
    if (FirstGeneration::passengerTypeExpired(V3Tag, card.getInfo().getPassengerTypeExpiryDate())) {
        card.state()->setPassengerType(1);
        tx.writeBack = true;
    }
    tx.denyReason = ValidatorResult::Valid;
    return true;
}

bool VornDesValidator_v3::checkCardCarrierId(Transaction& tx)
{
    return FirstGeneration::carrierMatches(V3Tag, m_dbManager, tx.card->getInfo().getCarrierId());
}

bool VornDesValidator_v3::passbackDetected(const Transaction& tx)
{
    // The log's first entry is taken as the latest tap; an empty log hands passback
    // CardTime::never() and route 0.
    const QVector<VornDes_v3::UsageLogEntry> log = tx.card->getUsageLog();
    const QDateTime lastTap = log.isEmpty() ? CardTime::never() : log.first().getTransTimestamp();
    const int lastRouteId = log.isEmpty() ? 0 : int(log.first().getRouteId());
    return passback(lastTap, lastRouteId, tx);
}

void VornDesValidator_v3::decrementTransactionCounter(Transaction& tx)
{
    const unsigned int counter = tx.card->getTransactionCounter();
    // The common checks let only counters of 1 and more through.
    const unsigned int next = counter > 0 ? counter - 1 : 0;
    v3Info() << "Decrementing Transaction # from " << counter << " to " << next;
    tx.card->setTransactionCounter(next);
}

ValidatorResult VornDesValidator_v3::getValidationResult(const Transaction& tx)
{
    Card& card = *tx.card;
    ValidatorResult result = verdictOf(tx);
    result.setBlockReason(SCBlacklistEntry::BlockReason(tx.blockReason));

    // A pass-back denial comes before any product step, so tx.transferMinutes is still 0 and the
    // remaining transfer time is recomputed from the product getValidFareProducts picked.
    if (tx.denyReason == ValidatorResult::CardPassback)
        result.setTransferDuration(tx.product ? checkProductEligibleForTransfer(&card, tx.product, tx.route) : 0);
    else
        result.setTransferDuration(tx.transferMinutes);

    if (tx.product) {
        result.setFareProductId(int(tx.product->getProductId()));
        result.setFpActivationTimestamp(tx.product->getActivationTimestamp());
        result.setInitialValue(tx.product->getInitialValue());
    }
    CardValidation::setTicket(result, card, card.getInfo().getIssueTimestamp());
    setPassenger(result, card.getState().getFlags().personalized, card.getInfo().getPassengerId());

    // Journeys before is remaining plus amount: a paid tap leaving 4 reports 5 before and 4 after,
    // while a transfer has amount 0 and reports 4 for both.
    const int remaining = tx.product ? int(tx.product->getRemainingValue()) : 0;
    if (tx.transactionType == ValidatorResult::StoredJourneysValidation
        || tx.transactionType == ValidatorResult::TransferStoredJourneys) {
        result.setJourneysBefore(remaining + tx.amount);
        result.setJourneysAfter(remaining);
    } else if (tx.transactionType == ValidatorResult::PeriodPassValidation) {
        result.setRemainingPassDays(getProductRemainingDays(tx.product));
    }
    FirstGeneration::setRouteAndPassengerType(result, tx.route, card.getState().getPassengerType());
    return result;
}
