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
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
    , m_lookups(dbManager, VORNDES_V4_TAG)
{
}

VornDESValidator_v4::~VornDESValidator_v4() = default;

const QString& VornDESValidator_v4::serialNumber()
{
    // Read from its file only for a tap that applies a card action.
    if (!m_serialNumber)
        m_serialNumber = QString::fromStdString(getSerialNumber());
    return *m_serialNumber;
}

ValidatorResult VornDESValidator_v4::getResult()
{
    return m_result;
}

bool VornDESValidator_v4::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    m_result.reset();
    auto* card = dynamic_cast<Card*>(rfidCard);
    if (!card) {
        v4Warning() << "Not an VornDESv4 card";
        m_result.setDenyReason(ValidatorResult::CardInvalid);
        return false;
    }
    v4Info() << "--- VALIDATION START --------------------------------------";
    Transaction tx = createTransaction(card, route.get());
    const bool accepted = processCardTransaction(tx);
    m_result = mapTransactionToValidatorResult(tx);
    v4Info() << "--- VALIDATION END ----------------------------------------";
    printTransactionInfo(tx);
    return accepted;
}

VornDESValidator_v4::Transaction VornDESValidator_v4::createTransaction(Card* card,
                                                                        tulvan::Route* route) const
{
    Transaction tx;
    // Period passes end N whole days after activation unless the operator
    // counts them to the end of their last day; the setting lives with the
    // application and reads true when nobody registered it.
    const QVariant hourly = m_configuration.get(QStringLiteral("vek/period_pass_hourly"));
    tx.endOfLastDay = hourly.isValid() ? !hourly.toBool() : false;
    tx.route = route;
    tx.card = card;
    tx.time = RfidValidator::standardiseTime(CardTime::nowUtc());
    return tx;
}

bool VornDESValidator_v4::processCardTransaction(Transaction& tx)
{
    if (!tx.route) {
        v4Warning() << "Card scanned while not on route. Will not be validated.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    printCardInfo(tx);
    sortFareProducts(tx);
    if (!processCommonChecks(tx))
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

bool VornDESValidator_v4::processCommonChecks(Transaction& tx)
{
    const Card& card = *tx.card;
    v4Info() << "Performing Card common checks";

    if (card.state().status == Card::State::NotIssued) {
        v4Critical() << QStringLiteral("Card state is 'Not Issued' : %1").arg(int(card.state().status));
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (card.info().version != 1) {
        v4Critical() << QStringLiteral("Card version not supported : %1").arg(card.info().version);
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    // Without the device record there is no carrier to compare with: the
    // card cannot be told from another operator's, so it is not accepted.
    const Device::Ptr device = m_dbManager.device();
    if (!device) {
        v4Critical() << "ERROR: Device record not available. Cannot check the card's carrier.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (card.info().carrierId != device->carrierId()) {
        v4Critical() << QStringLiteral("Card carried Id is invalid : %1").arg(card.info().carrierId);
        tx.denyReason = ValidatorResult::CardInvalidCarrierId;
        return false;
    }
    const int status = int(card.state().status);
    if (status != Card::State::Active) {
        const int reason = CardValidation::denyReasonForCardState(status);
        // Monitored, auto-reload disabled and unblocked cards are not
        // refused for their state: they pay like any other card.
        if (reason != ValidatorResult::Valid) {
            v4Critical() << QStringLiteral("Card is blocked : %1").arg(status);
            tx.denyReason = reason;
            return false;
        }
        v4Warning() << QStringLiteral("Card status does not block validation : %1 (%2)")
                               .arg(status)
                               .arg(Card::State::statusToString(status));
    }
    if (!processBlacklist(tx))
        return false;
    return processPassengerProfile(tx);
}

bool VornDESValidator_v4::processBlacklist(Transaction& tx)
{
    Card& card = *tx.card;
    v4Info() << "Checking card against blacklist.";
    const SCBlacklistEntry::Ptr entry = m_dbManager.findSCTicket(card.getUid());
    if (!entry)
        return true;

    const Device::Ptr device = m_dbManager.device();
    const int deviceId = device ? device->id() : 0;
    const int deviceType = device ? device->type() : 0;
    const int status = CardValidation::cardStateForBlockReason(int(entry->blockReason()));
    v4Warning() << QStringLiteral("Blocking card (status=%1, deviceId=%2, deviceTypeId=%3)")
                           .arg(status)
                           .arg(deviceId)
                           .arg(deviceType);
    card.block(Card::State::Status(status), deviceId, deviceType, tx.time);
    v4Critical() << QStringLiteral("Card is blacklisted and was blocked, with reason : %1")
                            .arg(int(entry->blockReason()));
    tx.blockReason = int(entry->blockReason());
    tx.writeBack = true;
    const int reason = CardValidation::denyReasonForCardState(int(card.state().status));
    if (reason == ValidatorResult::Valid) {
        // Blocked as monitored or unblocked: recorded on the card, and the
        // ride is paid as for any other card.
        return true;
    }
    tx.denyReason = reason;
    return false;
}

bool VornDESValidator_v4::processPassengerProfile(Transaction& tx)
{
    Card& card = *tx.card;
    const auto fares = m_dbManager.fareData();
    const bool specialExpired = ValidatorLogic::checkPassengerTypeExpiry(card.state().passengerTypeExpiryDate);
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

    if (specialExpired) {
        v4Warning() << "Special Profile has Expired.";
        if (!ageBased) {
            v4Critical() << "ERROR: Could not retrieve age-based profile from database";
            tx.denyReason = ValidatorResult::CardInvalid;
            return false;
        }
        v4Info() << "Setting passenger type to : " << ageBased->toString();
        card.changePassengerType(ageBased->id(), CardTime::neverDate());
        tx.writeBack = true;
        tx.prevPassengerType = current;
    }
    if (current && ageBased && current->isAgeBased() && current->code() != ageBased->code()) {
        v4Warning() << QStringLiteral("Age-Based Profile has changed (birthdate=%1, age=%2) : %3 -> %4")
                               .arg(card.info().passengerBirthDate.toString(QStringLiteral("dd/MM/yyyy")))
                               .arg(age)
                               .arg(current->code(), ageBased->code());
        v4Info() << "Setting passenger type to : " << ageBased->toString();
        card.changePassengerType(ageBased->id(), CardTime::neverDate());
        tx.writeBack = true;
        tx.prevPassengerType = current;
    }
    return true;
}

bool VornDESValidator_v4::isPassbackDetected(Transaction& tx)
{
    const Card::UsageLog* last = tx.card->lastUsage();
    if (!last) {
        v4Warning() << "WARN: Skipping pass-back detection. Card not used before";
        return false;
    }
    const int seconds
            = m_lookups.passbackSeconds(m_configuration.get(QStringLiteral("validator/passbackTime")).toInt());
    const int remaining = remainingTransferMin(tx, last->productId,
                                               m_lookups.validityPeriodMin(tx.route, last->productId));
    if (!ValidatorLogic::checkPassback(last->transTimestamp, last->routeId, tx.route, tx.time, seconds))
        return false;

    v4Critical() << QStringLiteral("ERROR: Card already validated %1 ago, in %2")
                            .arg(ValidatorLogic::lastTapInterval(last->transTimestamp, tx.time),
                                 tx.route->getAxisName());
    tx.product = tx.card->findProduct(last->productId);
    tx.fareProduct = m_lookups.findFareProduct(last->productId);
    tx.transactionType = CardValidation::verdictTypeForCardLogType(last->transType);
    tx.denyReason = ValidatorResult::CardPassback;
    tx.transferMinutes = remaining;
    tx.amount = last->transAmount;
    tx.writeBack = false;
    return true;
}

void VornDESValidator_v4::decrementTransactionCounter(Transaction& tx)
{
    tx.card->decrementTransactionCounter();
    v4Info() << "Decrement transaction counter to : " << tx.card->transactionCounter();
}

int VornDESValidator_v4::remainingTransferMin(const Transaction& tx, int productId, int windowMinutes) const
{
    // The window is measured to this transaction's time, the moment every
    // other rule of the tap uses, not to a later reading of the clock.
    const Card::UsageLog* last = tx.card->lastUsage();
    if (!last || last->productId != productId)
        return 0;
    return CardValidation::remainingTransferMinutes(last->initialTimestamp, windowMinutes, tx.time);
}

