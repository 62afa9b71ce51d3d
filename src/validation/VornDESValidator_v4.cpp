/*
 * Validates a VornDES v4 card tap in a fixed sequence of checks and card changes. validate() hands
 * three member functions to validateCard(): processCardTransaction for the decisions,
 * mapTransactionToValidatorResult for the verdict, and printTransactionInfo for the log. The steps
 * share one Transaction, which carries the card, route, time, deny reason, product and the
 * writeBack flag. The fare data comes from the database manager.
 */
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "runtime/SerialNumber.h"
#include "validation/CardValidationCommon.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDESValidator_v4Log.h"

#include <QLocale>

using VornDESv4::Card;

VornDESValidator_v4::VornDESValidator_v4(DBManager& dbManager)
    : SecondGenerationValidator(dbManager, VORNDES_V4_TAG)
{
}

// The serial number is cached in m_serialNumber after its first read, so later calls reuse it.
const QString& VornDESValidator_v4::serialNumber()
{
    // Read from its file only for a tap that applies a card action.
    if (!m_serialNumber)
        m_serialNumber = QString::fromStdString(getSerialNumber());
    return *m_serialNumber;
}

bool VornDESValidator_v4::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    // The route goes on as a raw pointer, and the ticket store is not used by this card type.
    return validateCard(rfidCard, route.get(), "Not an VornDESv4 card", &VornDESValidator_v4::processCardTransaction,
                        &VornDESValidator_v4::mapTransactionToValidatorResult,
                        &VornDESValidator_v4::printTransactionInfo);
}

// Any check that fails returns false at once, so action lists, fare products, the counter and the
// usage log are touched only on a tap that passes every check before them.
bool VornDESValidator_v4::processCardTransaction(Transaction& tx)
{
    if (!onRoute(tx))
        return false;
    printCardInfo(tx);
    sortFareProducts(tx);
    // A profile change made here can still be cancelled later: a detected passback clears
    // writeBack.
    if (!cardAccepted(tx, 1) || !blacklistAccepts(tx) || !processPassengerProfile(tx))
        return false;
    if (isPassbackDetected(tx))
        return false;
    processActionList(tx);
    if (!processFareProducts(tx))
        return false;
    decrementTransactionCounter(tx);
    addUsageLogEntry(tx);
    return true;
}

bool VornDESValidator_v4::processPassengerProfile(Transaction& tx)
{
    Card& card = *tx.card;
    const auto fares = m_dbManager.fareData();
    const bool specialExpired = ValidatorLogic::checkPassengerTypeExpiry(card.state().passengerTypeExpiryDate);
    // Without fare data, the special profile's expiry is still checked, since it needs only the
    // card.
    if (!fares) {
        // Without the fare data no profile can be looked up: an expired
        // special profile cannot be replaced, anything else stays as it is.
        if (specialExpired) {
            v4Warning() << "Special Profile has Expired.";
            v4Critical() << "ERROR: Could not retrieve age-based profile from database";
            tx.denyReason = ValidatorResult::CardInvalid;
            return false;
        }
        v4Warning() << "WARN: Fare data not available. Skipping passenger profile check";
        return true;
    }

    const int age = ValidatorLogic::calculateAge(card.info().passengerBirthDate);
    const tulvan::PassengerType::Ptr current = fares->findPassengerType(card.state().passengerType);
    const tulvan::PassengerType::Ptr ageBased = fares->findAgeBasedPassengerType(age);

    // An expired special profile is replaced by the profile for the holder's age (from the birth
    // date, to the validator's clock), with no expiry date, and the card is marked for writing
    // back.
    if (specialExpired) {
        v4Warning() << "Special Profile has Expired.";
        if (!ageBased) {
            v4Critical() << "ERROR: Could not retrieve age-based profile from database";
            tx.denyReason = ValidatorResult::CardInvalid;
            return false;
        }
        logPassengerTypeSet(*ageBased);
        card.changePassengerType(ageBased->id(), CardTime::neverDate());
        tx.writeBack = true;
        tx.prevPassengerType = current;
    }
    // Example: the card holds an age-based profile with code A, but the current age maps to code
    // B, so the card is switched to B. The previous type is kept in prevPassengerType.
    if (current && ageBased && current->isAgeBased() && current->code() != ageBased->code()) {
        v4Warning() << QStringLiteral("Age-Based Profile has changed (birthdate=%1, age=%2) : %3 -> %4")
                               .arg(card.info().passengerBirthDate.toString(QStringLiteral("dd/MM/yyyy")))
                               .arg(age)
                               .arg(current->code(), ageBased->code());
        logPassengerTypeSet(*ageBased);
        card.changePassengerType(ageBased->id(), CardTime::neverDate());
        tx.writeBack = true;
        tx.prevPassengerType = current;
    }
    return true;
}

// On a passback, the transaction takes the product, type and amount of the card's last usage, so
// the verdict describes that earlier use. writeBack is cleared so nothing is written.
bool VornDESValidator_v4::isPassbackDetected(Transaction& tx)
{
    const Card::UsageLog* last = tx.card->lastUsage();
    if (!last) {
        v4Warning() << "WARN: Skipping pass-back detection. Card not used before";
        return false;
    }
    // The remaining transfer minutes are computed before the passback decision, but they are used
    // only when it is true.
    const int seconds = passbackSeconds();
    const int remaining = remainingTransferMin(tx, last->productId,
                                               m_lookups.validityPeriodMin(tx.route, last->productId));
    if (!passbackSince(last->transTimestamp, last->routeId, seconds, tx))
        return false;

    tx.product = tx.card->findProduct(last->productId);
    tx.fareProduct = m_lookups.findFareProduct(last->productId);
    tx.transactionType = CardValidation::verdictTypeForCardLogType(last->transType);
    tx.denyReason = ValidatorResult::CardPassback;
    tx.transferMinutes = remaining;
    tx.amount = last->transAmount;
    tx.writeBack = false;
    return true;
}

void VornDESValidator_v4::logPassengerTypeSet(const tulvan::PassengerType& type) const
{
    if (CardValidation::infoShown())
        infoLine(QLatin1String("Setting passenger type to : ") % type.toString());
}

// The counter is decremented on the card object in memory, and the log shows the new value.
void VornDESValidator_v4::decrementTransactionCounter(Transaction& tx)
{
    tx.card->decrementTransactionCounter();
    infoLine(QLatin1String("Decrement transaction counter to : ") % QString::number(tx.card->transactionCounter()));
}

int VornDESValidator_v4::remainingTransferMin(const Transaction& tx, int productId, int windowMinutes) const
{
    // The window is measured to this transaction's time, the moment every
    // other rule of the tap uses, not to a later reading of the clock.
    const Card::UsageLog* last = tx.card->lastUsage();
    // A card with no usage, or last used with another product, gets 0 remaining minutes.
    if (!last || last->productId != productId)
        return 0;
    return CardValidation::remainingTransferMinutes(last->initialTimestamp, windowMinutes, tx.time);
}

