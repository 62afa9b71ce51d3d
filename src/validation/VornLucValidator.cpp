/*
 * Decides on one tap of a first-generation card of this format, which has one period pass slot and
 * one stored-journeys slot. validate hands the shared validateCard flow a callback. The callback
 * runs processCardTransaction, stores the verdict in m_result and fills the log summary. The
 * transaction checks the route, finds which products are valid on it, runs the card record,
 * carrier, blacklist and pass-back checks, then tries the period pass before the stored journeys.
 * An accepted product is marked active, a stored journey is deducted, and a usage entry is added
 * to the card in memory.
 */
#include "validation/VornLucValidator.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "validation/CardValidationCommon.h"
#include "validation/CardValidationLog.h"
#include "validation/FirstGenerationChecks.h"

#include <QDebug>

namespace {

const char* const VornLucValidatorTag = "[validator::VornLUC] ";

#define lucInfo() CARD_VALIDATION_INFO(VornLucValidatorTag)
#define lucCritical() CARD_VALIDATION_CRITICAL(VornLucValidatorTag)

// Product types of the usage record.
const int kUsagePeriodPass = 1;
// Product type codes written into the usage record by addRideEntry, one for each product kind.
const int kVornLucValidatorUsageStoredJourneys = 2;

} // namespace

VornLucValidator::VornLucValidator(DBManager& dbManager)
    : FirstGenerationValidator(dbManager, VornLucValidatorTag)
{
}

bool VornLucValidator::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route, TicketDb& /*tickets*/)
{
    // The verdict and the summary are filled whether or not the tap was accepted.
    const auto decide = [this](Transaction& tx, FirstGeneration::Summary& summary) {
        const bool accepted = processCardTransaction(tx);
        m_result = getValidationResult(tx);
        summary.passengerTypeId = tx.card->getState().getPassengerType();
        summary.fareProductId = productUsed(tx);
        return accepted;
    };
    return validateCard<Transaction>(rfidCard, route.get(), decide);
}

bool VornLucValidator::processCardTransaction(Transaction& tx)
{
    if (!startOnRoute(tx))
        return false;
    // Products are chosen before the common checks, so a refused tap still reports which product
    // it would have used.
    const CardType usable = getValidFareProducts(tx.card, tx.route, tx);
    if (!processCommonChecks(tx) || !processFareProducts(tx.card, tx.route, tx, usable))
        return false;
    addUsageLogEntry(tx);
    return true;
}

VornLucValidator::CardType VornLucValidator::getValidFareProducts(Card* card, tulvan::Route* route,
                                                                  Transaction& tx)
{
    CardType usable;
    lucInfo() << "Started collecting card fare products";
    lucInfo() << "Getting all period passes.";
    lucInfo() << "Getting stored journeys.";
    usable.hasPeriodPass = FirstGeneration::productValidHere(VornLucValidatorTag, card->getPeriodPass()->getProductId(), route);
    usable.hasStoredJourneys
            = FirstGeneration::productValidHere(VornLucValidatorTag, card->getStoredJourneys()->getProductId(), route);
    // The period pass is preferred, and the stored-journeys product is put in the transaction only
    // when no pass is valid on this route.
    if (usable.hasPeriodPass) {
        tx.periodPass = card->getPeriodPass();
    } else if (usable.hasStoredJourneys) {
        tx.storedJourneys = card->getStoredJourneys();
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
    }
    return usable;
}

bool VornLucValidator::processCommonChecks(Transaction& tx)
{
    Card& card = *tx.card;
    const VornLUC::Info info = card.getInfo();
    if (!cardRecordAccepts(card, card.getState().getStatus(), info.getExpiryDate(), tx))
        return false;
    if (!checkCardCarrierId(tx)) {
        tx.denyReason = ValidatorResult::CardInvalidCarrierId;
        return false;
    }
    const FirstGeneration::Blacklisting listing = blacklist(card, tx);
    // A blacklisted card is refused only when blockedStateAccepts refuses its new status.
    if (listing.listed && !blockedStateAccepts(listing.newStatus, tx))
        return false;
    if (passbackDetected(tx)) {
        tx.denyReason = ValidatorResult::CardPassback;
        return false;
    }
    // Valid is set only after every check has passed.
    tx.denyReason = ValidatorResult::Valid;
    return true;
}

bool VornLucValidator::checkCardCarrierId(Transaction& tx)
{
    const int carrierId = tx.card->getInfo().getCarrierId();
    // A card that names no carrier is any carrier's.
    if (carrierId <= 0) {
        // For example, a carrier id of 0 or -1 is accepted here without asking the database.
        lucInfo() << "Carrier ID is valid          : " << carrierId;
        return true;
    }
    return FirstGeneration::carrierMatches(VornLucValidatorTag, m_dbManager, carrierId);
}

bool VornLucValidator::passbackDetected(const Transaction& tx)
{
    const VornLUC::UsageLogEntry last = tx.card->getUsageLogEntry();
    // Pass-back is judged from the last usage entry's time and route.
    return passback(last.getTimestamp(), last.getRouteId(), tx);
}

bool VornLucValidator::processFareProducts(Card* card, tulvan::Route* route, Transaction& tx,
                                           const CardType& usable)
{
    const CardType flags = card->getState().getCardType();
    // The count of products valid on this route, from 0 to 2. The card's own type flags tell
    // whether it holds any product at all.
    const int count = int(usable.hasPeriodPass) + int(usable.hasStoredJourneys);
    if (!productsToTry(flags.hasPeriodPass || flags.hasStoredJourneys, count, "Card does not contain any products.", tx))
        return false;
    printFareProducts(card, route, usable);
    // When the pass is refused, the stored journeys are still tried, if they are valid here.
    if (usable.hasPeriodPass && processPeriodPass(card, route, card->getPeriodPass(), tx))
        return true;
    if (usable.hasStoredJourneys && processStoredJourneys(card, route, card->getStoredJourneys(), tx))
        return true;
    lucCritical() << "No valid products found in card";
    return false;
}

void VornLucValidator::printFareProducts(Card* card, tulvan::Route* route, const CardType& usable)
{
    if (usable.hasPeriodPass) {
        const PeriodPass* pass = card->getPeriodPass();
        lucInfo() << productLine(*route, *pass, QStringLiteral("PeriodPass"));
    }
    if (usable.hasStoredJourneys) {
        const StoredJourneys* journeys = card->getStoredJourneys();
        lucInfo() << productLine(*route, *journeys, QStringLiteral("StoredJourneys"));
    }
}

void VornLucValidator::printPeriodPass(tulvan::Route* route, const PeriodPass* pass)
{
    lucInfo() << "Processing Product            : " << route->findFareProduct(pass->getProductId()).toString();
    logPeriodPass(*pass);
}

void VornLucValidator::printStoredJourneys(tulvan::Route* route, const StoredJourneys* journeys)
{
    lucInfo() << "Processing Product            : " << route->findFareProduct(journeys->getProductId()).toString();
    logProductRecord(*journeys, QStringLiteral("Stored Journeys"));
    lucInfo() << "  --- Remaining # of journeys : " << journeys->getRemainingJourneys();
}

bool VornLucValidator::processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx)
{
    printPeriodPass(route, pass);
    if (!periodPassUsable(tx, pass, card->getState().getPassengerType()))
        return false;
    setPeriodPassActive(card, pass);
    tx.writeBack = true;
    return true;
}

bool VornLucValidator::processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys,
                                             Transaction& tx)
{
    printStoredJourneys(route, journeys);
    if (!storedJourneysUsable(tx, journeys, journeys->getRemainingJourneys(), card->getState().getPassengerType()))
        return false;
    decrementProductJourneys(journeys);
    tx.amount = 1;
    setStoredJourneysActive(card, journeys);
    tx.writeBack = true;
    return true;
}

void VornLucValidator::setPeriodPassActive(Card* card, PeriodPass* pass)
{
    activate(*card, *pass, VornLUC::ProductStatus::Active, 0, QStringLiteral("Period Pass Product"));
}

void VornLucValidator::setStoredJourneysActive(Card* card, StoredJourneys* journeys)
{
    activate(*card, *journeys, VornLUC::ProductStatus::Active, 1, QStringLiteral("Stored Journeys Product"));
}

void VornLucValidator::decrementProductJourneys(StoredJourneys* journeys)
{
    const int remaining = journeys->getRemainingJourneys();
    lucInfo() << "Decrementing journeys from " << remaining << " to " << remaining - 1;
    // Clamped, so 0 stays 0 instead of wrapping the unsigned field. For example, 3 becomes 2, and
    // 0 stays 0 even though the log prints -1.
    journeys->setRemainingJourneys(unsigned(qMax(0, remaining - 1)));
}

void VornLucValidator::addUsageLogEntry(Transaction& tx)
{
    VornLUC::UsageLogEntry entry;
    entry.setVehicleId(tx.route->getVehicleId());
    // The remaining journeys are 0 when no stored-journeys product was chosen for the transaction.
    addRideEntry(tx, entry, kUsagePeriodPass, kVornLucValidatorUsageStoredJourneys,
                 tx.storedJourneys ? tx.storedJourneys->getRemainingJourneys() : 0);
}

ValidatorResult VornLucValidator::getValidationResult(const Transaction& tx)
{
    Card& card = *tx.card;
    // The verdict starts from the transaction, and the product, ticket, pass or journeys, route
    // and passenger type come from the card.
    ValidatorResult result = verdictOf(tx);
    FirstGeneration::setProduct(result, tx.periodPass, tx.storedJourneys);
    CardValidation::setTicket(result, card, card.getInfo().getIssueTimestamp());
    setPassOrJourneys(result, tx, tx.storedJourneys ? tx.storedJourneys->getRemainingJourneys() : 0);
    FirstGeneration::setRouteAndPassengerType(result, tx.route, card.getState().getPassengerType());
    return result;
}
