#include "validation/VornDesValidator_v3.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDesValidator_v3Log.h"

VornDesValidator_v3::VornDesValidator_v3(DBManager& dbManager)
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
{
}

VornDesValidator_v3::~VornDesValidator_v3() = default;

ValidatorResult VornDesValidator_v3::getResult()
{
    return m_result;
}

bool VornDesValidator_v3::hourly() const
{
    return !CardValidation::endOfLastDay(m_configuration);
}

bool VornDesValidator_v3::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    m_result.reset();
    auto* card = dynamic_cast<Card*>(rfidCard);
    if (!card) {
        v3Warning() << "Card object creation failed";
        m_result.setDenyReason(ValidatorResult::CardInvalid);
        return false;
    }
    v3Info() << "--- VALIDATION START --------------------------------------";
    Transaction tx = createTransaction(card, route.get());
    const bool accepted = processCardTransaction(tx);
    m_result = getValidationResult(tx);
    v3Info() << "--- VALIDATION END ----------------------------------------";
    FirstGeneration::Summary summary;
    summary.result = &m_result;
    summary.amount = tx.amount;
    summary.hasCounter = true;
    summary.transactionCounter = int(card->getTransactionCounter());
    summary.uid = card->getUid();
    summary.cardTemplate = card->getTemplate();
    summary.passengerTypeId = card->getState().getPassengerType();
    summary.fareProductId = tx.product ? int(tx.product->getProductId()) : 0;
    summary.route = tx.route;
    FirstGeneration::printSummary(V3Tag, summary, hourly());
    return accepted;
}

VornDesValidator_v3::Transaction VornDesValidator_v3::createTransaction(Card* card, tulvan::Route* route) const
{
    Transaction tx;
    tx.route = route;
    tx.card = card;
    return tx;
}

bool VornDesValidator_v3::processCardTransaction(Transaction& tx)
{
    m_time = RfidValidator::standardiseTime(CardTime::nowUtc());
    if (checkEmployeeCard(tx))
        return true;
    if (!tx.route) {
        v3Warning() << "Card scanned while not on route. Will not be validated.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    const QList<Product*> products = getValidFareProducts(tx.card, tx.route, tx);
    if (!processCommonChecks(tx))
        return false;
    if (!processFareProducts(tx.card, tx.route, tx, products))
        return false;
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
    if (ValidatorLogic::checkCardBlocked(&card)) {
        const int reason = FirstGeneration::denyReasonForState(V3Tag, card.getState().getStatus());
        if (reason != ValidatorResult::Valid) {
            tx.denyReason = reason;
            return false;
        }
    }
    if (checkCardBlacklisted(tx)) {
        const int reason = CardValidation::denyReasonForCardState(card.getState().getStatus());
        if (reason != ValidatorResult::Valid) {
            tx.denyReason = reason;
            return false;
        }
    }
    if (checkCardPassback(tx)) {
        tx.denyReason = ValidatorResult::CardPassback;
        return false;
    }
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

bool VornDesValidator_v3::checkCardBlacklisted(Transaction& tx)
{
    const FirstGeneration::Blacklisting listing
            = FirstGeneration::blockIfBlacklisted(V3Tag, m_dbManager, *tx.card, m_time);
    if (!listing.listed)
        return false;
    tx.blockReason = listing.blockReason;
    tx.writeBack = true;
    return true;
}

bool VornDesValidator_v3::checkCardPassback(Transaction& tx)
{
    const QVector<VornDes_v3::UsageLogEntry> log = tx.card->getUsageLog();
    const QDateTime lastTap = log.isEmpty() ? CardTime::never() : log.first().getTransTimestamp();
    const int lastRouteId = log.isEmpty() ? 0 : int(log.first().getRouteId());
    return FirstGeneration::passbackDetected(V3Tag, lastTap, lastRouteId, *tx.route, m_time, m_configuration,
                                             m_dbManager);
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
    ValidatorResult result;
    result.reset();
    CardValidation::setOutcome(result, tx.denyReason, m_time, tx.transactionType, tx.expiry);
    result.setShouldWriteBack(tx.writeBack);
    result.setBlockReason(SCBlacklistEntry::BlockReason(tx.blockReason));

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
    if (card.getState().getFlags().personalized) {
        result.setPassengerId(card.getInfo().getPassengerId());
        result.setPassenger(m_dbManager.findCustomer(card.getInfo().getPassengerId()));
    }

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
