/*
 * Implements the non-template parts of the first-generation validator base: the tap clock, the
 * route, card-state and product-count checks, the verdict's outcome and the log lines. Each check
 * writes a deny reason into the Tap and returns false to stop the caller, leaving the Tap
 * untouched on success, so a format's validator runs them in sequence and builds the verdict from
 * the Tap with verdictOf. startClock must run before any check that compares with m_time. The
 * period-pass helpers forward to FirstGeneration with hourly(), which reads m_configuration.
 */
#include "validation/FirstGenerationValidator.h"

#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/cards/PeriodPassRecord.h"
#include "validation/CardValidationCommon.h"
#include "validation/CardValidationLog.h"
#include "validation/ValidatorLogic.h"

// Every log line of the validator carries the tag its subclass passed in.
#define fgInfo() CARD_VALIDATION_INFO(m_tag)
#define fgWarning() CARD_VALIDATION_WARNING(m_tag)

// m_tag keeps only the pointer, so the tag string must outlive the validator.
FirstGenerationValidator::FirstGenerationValidator(DBManager& dbManager, const char* tag)
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
    , m_tag(tag)
{
}

QString FirstGenerationValidator::iso(const QDateTime& time)
{
    return CardValidation::isoText(time);
}

ValidatorResult FirstGenerationValidator::getResult()
{
    return m_result;
}

// Hourly passes end exactly days x 24 hours after activation; with end-of-last-day configured they
// end at a UTC midnight.
bool FirstGenerationValidator::hourly() const
{
    return !CardValidation::endOfLastDay(m_configuration);
}

// Reached when the card is not of the validator's format; validateCard then returns before the
// start line, so no end line or summary is logged.
void FirstGenerationValidator::refuseOtherCard()
{
    fgWarning() << "Card object creation failed";
    m_result.setDenyReason(ValidatorResult::CardInvalid);
}

void FirstGenerationValidator::logStart() const
{
    fgInfo() << "--- VALIDATION START --------------------------------------";
}

// The summary points at m_result, so decide must have set m_result before this runs.
void FirstGenerationValidator::logEnd(FirstGeneration::Summary& summary)
{
    fgInfo() << "--- VALIDATION END ----------------------------------------";
    summary.result = &m_result;
    FirstGeneration::printSummary(m_tag, summary, hourly());
}

void FirstGenerationValidator::startClock()
{
    // One standardised UTC instant per tap, so every step of the tap compares with the same time.
    m_time = RfidValidator::standardiseTime(CardTime::nowUtc());
}

bool FirstGenerationValidator::startOnRoute(Tap& tx)
{
    startClock();
    return onRoute(tx);
}

// Later steps such as passback dereference tx.route, so a null route must stop the tap here with
// CardInvalid.
bool FirstGenerationValidator::onRoute(Tap& tx) const
{
    if (tx.route)
        return true;
    fgWarning() << "Card scanned while not on route. Will not be validated.";
    tx.denyReason = ValidatorResult::CardInvalid;
    return false;
}

// A card that checkCardBlocked does not flag passes without its status being looked at; a flagged
// card still passes when its state maps to Valid.
bool FirstGenerationValidator::stateAccepts(RfidCard& card, int status, Tap& tx) const
{
    if (!ValidatorLogic::checkCardBlocked(&card))
        return true;
    const int reason = FirstGeneration::denyReasonForState(m_tag, status);
    if (reason == ValidatorResult::Valid)
        return true;
    tx.denyReason = reason;
    return false;
}

// The first failing test sets the deny reason, so an unissued card reports CardInvalid even when
// also expired; only the expiry failure fills tx.expiry. The expiry compares with m_time's date.
bool FirstGenerationValidator::cardRecordAccepts(RfidCard& card, int status, const QDate& expiryDate,
                                                 Tap& tx) const
{
    if (!ValidatorLogic::checkCardIsIssued(&card)) {
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (!stateAccepts(card, status, tx))
        return false;
    if (ValidatorLogic::checkCardExpired(expiryDate, m_time.date())) {
        tx.denyReason = ValidatorResult::CardExpired;
        tx.expiry = FirstGeneration::expiryText(expiryDate);
        return false;
    }
    if (!ValidatorLogic::checkCardVersion(&card)) {
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    return true;
}

// Unlike stateAccepts, no checkCardBlocked test and no warning: after blacklisting, the new state
// alone decides.
bool FirstGenerationValidator::blockedStateAccepts(int status, Tap& tx) const
{
    const int reason = CardValidation::denyReasonForCardState(status);
    if (reason == ValidatorResult::Valid)
        return true;
    tx.denyReason = reason;
    return false;
}

// A card holding nothing is CardInvalid; one whose products were all set aside for this route is
// CardNotAllowed.
bool FirstGenerationValidator::productsToTry(bool anyOnCard, int usable, const char* noProducts, Tap& tx) const
{
    if (!anyOnCard) {
        fgInfo() << noProducts;
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    fgInfo() << "Found Products               : " << usable;
    if (usable == 0) {
        fgInfo() << "Card does not contain any valid products.";
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    return true;
}

bool FirstGenerationValidator::passback(const QDateTime& lastTap, int lastRouteId, const Tap& tx)
{
    return FirstGeneration::passbackDetected(m_tag, lastTap, lastRouteId, *tx.route, m_time, m_configuration,
                                             m_dbManager);
}

// Built from the Tap alone; the passenger, product, route and remaining days or journeys are added
// by the caller.
ValidatorResult FirstGenerationValidator::verdictOf(const Tap& tx) const
{
    ValidatorResult result;
    result.reset();
    CardValidation::setOutcome(result, tx.denyReason, m_time, tx.transactionType, tx.expiry);
    result.setShouldWriteBack(tx.writeBack);
    return result;
}

// A personalised card also gets the customer record the database finds for the id.
void FirstGenerationValidator::setPassenger(ValidatorResult& result, bool personalized, int passengerId)
{
    if (!personalized)
        return;
    result.setPassengerId(passengerId);
    result.setPassenger(m_dbManager.findCustomer(passengerId));
}

void FirstGenerationValidator::logActivation(const QString& what) const
{
    fgInfo() << "Activating " << what << " on : " << iso(m_time);
}

void FirstGenerationValidator::logProductRecord(const QDateTime& issue, const QString& type, const QString& status,
                                                const QDateTime& activation) const
{
    fgInfo() << "  --- Issue date              : " << iso(issue);
    fgInfo() << "  --- Type                    : " << type;
    fgInfo() << "  --- Status                  : " << status;
    fgInfo() << "  --- Activation date         : " << iso(activation);
}

void FirstGenerationValidator::logPassDays(const QDateTime& expiry, int days, int remainingDays) const
{
    fgInfo() << "  --- Expiration date         : " << iso(expiry);
    fgInfo() << "  --- Initial # of days       : " << days;
    fgInfo() << "  --- Remaining # of days     : " << remainingDays;
}

// The pass's own status goes along, so a pending pass logs never as its expiry.
QDateTime FirstGenerationValidator::periodPassExpiry(const PeriodPassRecord& pass) const
{
    return FirstGeneration::periodPassExpiry(pass.getStatus(), pass.getDays(), pass.getActivationTimestamp(),
                                             hourly());
}

int FirstGenerationValidator::periodPassRemainingDays(const PeriodPassRecord* pass) const
{
    if (!pass)
        return 0;
    return FirstGeneration::periodPassRemainingDays(pass->getStatus(), pass->getDays(),
                                                    pass->getActivationTimestamp(), m_time, hourly());
}

void FirstGenerationValidator::logPeriodPass(const PeriodPassRecord& pass) const
{
    logProductRecord(pass, QStringLiteral("PeriodPass"));
    logPassDays(periodPassExpiry(pass), pass.getDays(), periodPassRemainingDays(&pass));
}
