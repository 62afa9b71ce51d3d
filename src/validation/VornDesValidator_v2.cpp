/*
 * Validates one read of a first-generation VornDes v2 card. validate hands a decide callback to
 * validateCard, which runs processCardTransaction, keeps the verdict in m_result and fills the
 * summary. processCardTransaction picks the products valid on the route, runs the common card
 * checks, tries the period passes by status and then the stored journeys, and on acceptance
 * decrements the transaction counter and adds a usage log entry. Changes go to the card object
 * only; tx.writeBack tells whether it must be written back.
 */
#include "validation/VornDesValidator_v2.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/CardValidationLog.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

#include <algorithm>

namespace {

// Tag of every log line here, also given to the base class and the FirstGeneration helpers.
const char* const VornDesValidatorv2Tag = "[validator::VornDESv2] ";

#define v2Info() CARD_VALIDATION_INFO(VornDesValidatorv2Tag)
#define v2Critical() CARD_VALIDATION_CRITICAL(VornDesValidatorv2Tag)

// Product types of the usage-log entry.
const int kUsagePass0 = 1;
// addUsageLogEntry passes kUsagePass0 only for period pass number 0 and kUsagePass1 otherwise,
// even when no period pass was used; kUsageStoredJourneys goes alongside for addRideEntry.
const int kUsagePass1 = 2;
const int kUsageStoredJourneys = 3;

} // namespace

VornDesValidator_v2::VornDesValidator_v2(DBManager& dbManager)
    : FirstGenerationValidator(dbManager, VornDesValidatorv2Tag)
{
}

// The ticket database is not read here.
bool VornDesValidator_v2::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    const auto decide = [this](Transaction& tx, FirstGeneration::Summary& summary) {
        const bool accepted = processCardTransaction(tx);
        // m_result is set on refusal too, and the summary reports the product productUsed picks.
        m_result = getValidationResult(tx);
        summary.hasCounter = true;
        summary.transactionCounter = tx.card->getTransactionCounter();
        summary.passengerTypeId = tx.card->getState()->getPassengerType();
        summary.fareProductId = productUsed(tx);
        return accepted;
    };
    return validateCard<Transaction>(rfidCard, route.get(), decide);
}

bool VornDesValidator_v2::processCardTransaction(Transaction& tx)
{
    if (!startOnRoute(tx))
        return false;
    // Products are collected before the common checks, so tx.periodPass or tx.storedJourneys is
    // set even for a refused card and getValidationResult passes it on.
    const CardType usable = getValidFareProducts(tx.card, tx.route, tx);
    if (!processCommonChecks(tx) || !processFareProducts(tx.card, tx.route, tx, usable))
        return false;
    // The counter is decremented before the log entry, so the entry carries the new value.
    decrementTransactionCounter(tx);
    addUsageLogEntry(tx);
    return true;
}

// Sorts the period passes by status as an unsigned number, card order kept on ties, keeps those
// valid on the route and flags them by number. tx.periodPass becomes the first kept pass; valid
// stored journeys are chosen only with no pass kept. Example: pass 0 invalid here, pass 1 and the
// journeys valid give hasPeriodPass1, hasStoredJourneys and tx.periodPass = pass 1.
VornDesValidator_v2::CardType VornDesValidator_v2::getValidFareProducts(Card* card, tulvan::Route* route,
                                                                        Transaction& tx)
{
    CardType usable;
    v2Info() << "Started collecting card fare products";
    v2Info() << "Getting all period passes.";
    QList<PeriodPass*> passes = card->periodPasses();
    std::stable_sort(passes.begin(), passes.end(), [](const PeriodPass* a, const PeriodPass* b) {
        return unsigned(a->getStatus()) < unsigned(b->getStatus());
    });
    v2Info() << "Getting stored journeys.";
    QList<PeriodPass*> left;
    for (PeriodPass* pass : passes) {
        if (FirstGeneration::productValidHere(VornDesValidatorv2Tag, pass->getProductId(), route)) {
            (pass->getPeriodPassNum() == 0 ? usable.hasPeriodPass0 : usable.hasPeriodPass1) = true;
            left.append(pass);
        }
    }
    if (StoredJourneys* journeys = card->storedJourneys()) {
        if (FirstGeneration::productValidHere(VornDesValidatorv2Tag, journeys->getProductId(), route)) {
            usable.hasStoredJourneys = true;
            if (left.isEmpty()) {
                tx.storedJourneys = journeys;
                tx.transactionType = ValidatorResult::StoredJourneysValidation;
            } else {
                tx.periodPass = left.first();
            }
        }
    }
    if (!usable.hasStoredJourneys && !left.isEmpty())
        tx.periodPass = left.first();
    return usable;
}

// Checks the transaction counter, card record, blacklist and pass-back in that order, refusing at
// the first failure. A personalised card's customer is prefetched before any check.
bool VornDesValidator_v2::processCommonChecks(Transaction& tx)
{
    Card& card = *tx.card;
    const VornDes_v2::Info info = card.getInfo();
    if (card.getState()->getCardType().personalized)
        m_dbManager.prefetchCustomer(info.getPassengerId());

    if (!ValidatorLogic::checkCardTransactionCounter(card.getTransactionCounter())) {
        tx.denyReason = ValidatorResult::CardInvalidTransactionCounter;
        return false;
    }
    if (!cardRecordAccepts(card, card.getState()->getStatus(), info.getExpiryDate(), tx))
        return false;
    // A listed card is refused only when blockedStateAccepts rejects its status.
    if (blacklist(card, tx).listed && !blockedStateAccepts(card.getState()->getStatus(), tx))
        return false;
    if (passbackDetected(tx)) {
        tx.denyReason = ValidatorResult::CardPassback;
        return false;
    }
    // An expired passenger type is replaced by type 1 on the card, marked for write-back, and the
    // tap goes on.
    if (FirstGeneration::passengerTypeExpired(VornDesValidatorv2Tag, info.getPassengerTypeExpiryDate())) {
        card.getState()->setPassengerType(1);
        tx.writeBack = true;
    }
    tx.denyReason = ValidatorResult::Valid;
    return true;
}

// Takes the first usage-log entry as the last tap; an empty log gives a never-time and route 0.
bool VornDesValidator_v2::passbackDetected(const Transaction& tx)
{
    const QVector<VornDes_v2::UsageLogEntry> log = tx.card->getUsageLog();
    const QDateTime lastTap = log.isEmpty() ? CardTime::never() : log.first().getTimestamp();
    const int lastRouteId = log.isEmpty() ? 0 : log.first().getRouteId();
    return passback(lastTap, lastRouteId, tx);
}

// Asks productsToTry with whether the card type declares any product and how many are valid here,
// then rebuilds and re-sorts the usable passes by status, tries each, then the stored journeys;
// the first accepted product ends the search.
bool VornDesValidator_v2::processFareProducts(Card* card, tulvan::Route* route, Transaction& tx,
                                              const CardType& usable)
{
    const CardType flags = card->getState()->getCardType();
    const int count = int(usable.hasPeriodPass0) + int(usable.hasPeriodPass1) + int(usable.hasStoredJourneys);
    if (!productsToTry(flags.hasPeriodPass0 || flags.hasPeriodPass1 || flags.hasStoredJourneys, count,
                       "Card does not contain any products", tx)) {
        return false;
    }
    printFareProducts(card, route, usable);

    QList<PeriodPass*> passes;
    if (usable.hasPeriodPass0)
        passes.append(card->getPeriodPass0());
    if (usable.hasPeriodPass1)
        passes.append(card->getPeriodPass1());
    std::stable_sort(passes.begin(), passes.end(), [](const PeriodPass* a, const PeriodPass* b) {
        return unsigned(a->getStatus()) < unsigned(b->getStatus());
    });
    // A refused pass falls through to the next one.
    for (PeriodPass* pass : passes) {
        if (processPeriodPass(card, route, pass, tx))
            return true;
    }
    if (usable.hasStoredJourneys && processStoredJourneys(card, route, card->getStoredJourneys(), tx))
        return true;
    v2Critical() << "No valid products found in card";
    return false;
}

void VornDesValidator_v2::printFareProducts(Card* card, tulvan::Route* route, const CardType& usable)
{
    for (PeriodPass* pass : {usable.hasPeriodPass0 ? card->getPeriodPass0() : nullptr,
                             usable.hasPeriodPass1 ? card->getPeriodPass1() : nullptr}) {
        if (!pass)
            continue;
        // The last .arg call fills %4 and %5 in one pass.
        v2Info() << QStringLiteral("  [%1] %2 (%3/%4/%5)")
                            .arg(pass->getPeriodPassNum())
                            .arg(route->findFareProduct(pass->getProductId()).getName())
                            .arg(pass->getProductId())
                            .arg(QStringLiteral("PeriodPass"), PeriodPass::statusToString(pass->getStatus()));
    }
    if (usable.hasStoredJourneys) {
        const StoredJourneys* journeys = card->getStoredJourneys();
        v2Info() << productLine(*route, *journeys, QStringLiteral("StoredJourneys"));
    }
}

void VornDesValidator_v2::printPeriodPass(tulvan::Route* route, const PeriodPass* pass)
{
    v2Info() << "Processing Period Pass Product #" << pass->getPeriodPassNum() << " : "
             << route->findFareProduct(pass->getProductId()).toString();
    logPeriodPass(*pass);
}

void VornDesValidator_v2::printStoredJourneys(Card* card, tulvan::Route* route, const StoredJourneys* journeys)
{
    v2Info() << "Processing Stored Journeys Product " << route->findFareProduct(journeys->getProductId()).toString();
    logProductRecord(*journeys, QStringLiteral("Stored Journeys"));
    v2Info() << "  --- Initial # of journeys   : " << journeys->getJourneys();
    v2Info() << "  --- Remaining # of journeys : " << card->getRemainingJourneys();
}

// A pass is made Active and the card marked for write-back only after periodPassUsable accepts it.
bool VornDesValidator_v2::processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx)
{
    printPeriodPass(route, pass);
    if (!periodPassUsable(tx, pass, card->getState()->getPassengerType()))
        return false;
    setPeriodPassActive(card, pass);
    tx.writeBack = true;
    return true;
}

// Stored journeys take one journey per ride: the count drops by one, tx.amount is 1, and the
// product is made Active.
bool VornDesValidator_v2::processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys,
                                                Transaction& tx)
{
    printStoredJourneys(card, route, journeys);
    if (!storedJourneysUsable(tx, journeys, card->getRemainingJourneys(), card->getState()->getPassengerType()))
        return false;
    decrementProductJourneys(card);
    tx.amount = 1;
    setStoredJourneysActive(card, journeys);
    tx.writeBack = true;
    return true;
}

void VornDesValidator_v2::setPeriodPassActive(Card* card, PeriodPass* pass)
{
    activate(*card, *pass, VornDes_v2::ProductStatus::Active, pass->getPeriodPassNum(),
             QStringLiteral("Period Pass #%1").arg(pass->getPeriodPassNum()));
}

void VornDesValidator_v2::setStoredJourneysActive(Card* card, StoredJourneys* journeys)
{
    activate(*card, *journeys, VornDes_v2::ProductStatus::Active, 2, QStringLiteral("Stored Journeys Product"));
}

// Never writes below 0: 5 remaining becomes 4, 0 stays 0.
void VornDesValidator_v2::decrementProductJourneys(Card* card)
{
    const int remaining = card->getRemainingJourneys();
    v2Info() << "Decrementing journeys from " << remaining << " to " << remaining - 1;
    card->setRemainingJourneys(unsigned(qMax(0, remaining - 1)));
}

// Same clamp as the journeys: a counter of 0 stays 0.
void VornDesValidator_v2::decrementTransactionCounter(Transaction& tx)
{
    const int counter = tx.card->getTransactionCounter();
    const int next = qMax(0, counter - 1);
    v2Info() << "Decrementing Transaction # from " << counter << " to " << next;
    tx.card->setTransactionCounter(unsigned(next));
}

// Called after both decrements, so the entry holds the decremented transaction counter and
// remaining journeys.
void VornDesValidator_v2::addUsageLogEntry(Transaction& tx)
{
    VornDes_v2::UsageLogEntry entry;
    entry.setTransactionCounter(unsigned(tx.card->getTransactionCounter()));
    const bool firstPass = tx.periodPass && tx.periodPass->getPeriodPassNum() == 0;
    addRideEntry(tx, entry, firstPass ? kUsagePass0 : kUsagePass1, kUsageStoredJourneys,
                 tx.card->getRemainingJourneys());
}

// Builds the verdict from tx and the card: product, ticket issue time, passenger, pass or journey
// count, route and passenger type.
ValidatorResult VornDesValidator_v2::getValidationResult(const Transaction& tx)
{
    Card& card = *tx.card;
    const VornDes_v2::Info info = card.getInfo();
    ValidatorResult result = verdictOf(tx);
    result.setBlockReason(SCBlacklistEntry::BlockReason(tx.blockReason));
    FirstGeneration::setProduct(result, tx.periodPass, tx.storedJourneys);
    CardValidation::setTicket(result, card, info.getIssueTimestamp());
    setPassenger(result, card.getState()->getCardType().personalized, info.getPassengerId());
    setPassOrJourneys(result, tx, card.getRemainingJourneys());
    FirstGeneration::setRouteAndPassengerType(result, tx.route, card.getState()->getPassengerType());
    return result;
}
