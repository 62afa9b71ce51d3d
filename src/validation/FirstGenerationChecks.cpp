/*
 * Implements the shared first-generation checks as free functions that take the calling
 * validator's log tag and return a plain outcome: a bool, a deny reason, or a Blacklisting or
 * Judgement struct that the caller applies to the card and the verdict. None of them writes to a
 * card. Only the pass-back, blacklist and carrier steps query DBManager, and pass-back also reads
 * the configuration. The period-pass calendar is reused by judgePeriodPass and by the validators'
 * logs, so the end date a pass is judged by is the one that gets logged.
 */
#include "validation/FirstGenerationChecks.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/cards/PeriodPassRecord.h"
#include "runtime/Configuration.h"
#include "validation/CardValidationCommon.h"
#include "validation/CardValidationLog.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

namespace FirstGeneration {

namespace {

// Card product states compared with a record's status: kPending makes the expiry never and the
// remaining days full, and kActive is the state whose computed end is tested against the clock.
const int kExpired = 12;
const int kPending = 33;
const int kActive = 15;

// The database device parameter PASSBACK_TIME wins when present, converted by
// CardValidation::passbackSeconds; only without it is the configuration's validator/passbackTime
// used. Each call logs which source it took.
int passbackSeconds(const char* tag, const Configuration& configuration, DBManager& dbManager)
{
    if (const tulvan::KeyValue::Ptr param = dbManager.findDeviceParam(QStringLiteral("PASSBACK_TIME"))) {
        const int seconds = CardValidation::passbackSeconds(param->value());
        CARD_VALIDATION_INFO(tag) << "PassbackTime was set from TULVAN to: " << seconds << " sec(s).";
        return seconds;
    }
    CARD_VALIDATION_INFO(tag) << "Pass-back time in TULVAN is not set. Fetching from configuration file...";
    const int seconds = configuration.get(QStringLiteral("validator/passbackTime")).toInt();
    CARD_VALIDATION_INFO(tag) << "PassbackTime is set to: " << seconds << " sec(s).";
    return seconds;
}

} // namespace

bool passbackDetected(const char* tag, const QDateTime& lastTap, int lastRouteId, tulvan::Route& route,
                      const QDateTime& time, const Configuration& configuration, DBManager& dbManager)
{
    // A card without a last tap has nothing to compare, so the window lookup and its database
    // query are skipped.
    if (!lastTap.isValid() || CardTime::isNever(lastTap)) {
        CARD_VALIDATION_INFO(tag) << "Last tap timestamp           : never";
        CARD_VALIDATION_INFO(tag) << "Last tap was before          : never";
        CARD_VALIDATION_INFO(tag) << "Skipping passback detection. Card not used before.";
        return false;
    }
    const int seconds = passbackSeconds(tag, configuration, dbManager);
    CARD_VALIDATION_INFO(tag) << "Last tap timestamp           : " << lastTap.toString(Qt::ISODate);
    CARD_VALIDATION_INFO(tag) << "Last tap was before          : " << ValidatorLogic::lastTapInterval(lastTap, time);
    CARD_VALIDATION_INFO(tag) << "Now is                       : " << time.toString(Qt::ISODate);
    // checkPassback decides from the last tap, its route id, the current route and the window;
    // only its true result produces the warning.
    if (ValidatorLogic::checkPassback(lastTap, lastRouteId, &route, time, seconds)) {
        CARD_VALIDATION_WARNING(tag) << "Pass-back detected on " << route.getAxisName() << ". "
                                     << "Last tap was within " << seconds << " sec(s).";
        return true;
    }
    CARD_VALIDATION_INFO(tag) << "Pass-back not detected.";
    return false;
}

// The route is dereferenced in the log line, so it must not be null whenever the check fails.
bool productValidHere(const char* tag, int productId, tulvan::Route* route)
{
    if (ValidatorLogic::checkProductValidInRouteOrAxis(productId, route))
        return true;
    CARD_VALIDATION_INFO(tag) << "Removing fare product (" << productId
                              << ") as it is not valid for current Route (" << route->getAxisId() << ")";
    return false;
}

// The mapping is CardValidation's; a state mapped to Valid is still returned as Valid, with only a
// warning, so the caller lets the card go on.
int denyReasonForState(const char* tag, int status)
{
    const int reason = CardValidation::denyReasonForCardState(status);
    if (reason == ValidatorResult::Valid) {
        CARD_VALIDATION_WARNING(tag) << "Card status does not block validation : " << status;
    }
    return reason;
}

// A default Blacklisting, with listed false and all fields 0, is the answer for a card without an
// entry.
Blacklisting checkBlacklist(const char* tag, DBManager& dbManager, const QString& uid)
{
    Blacklisting outcome;
    const SCBlacklistEntry::Ptr entry = dbManager.findSCTicket(uid);
    if (!entry) {
        CARD_VALIDATION_INFO(tag) << "Card not found in blacklist!";
        return outcome;
    }
    CARD_VALIDATION_WARNING(tag) << "Card is blacklisted! Blacklist entry :\n" << entry->toString();
    outcome.listed = true;
    outcome.blockReason = int(entry->blockReason());
    // The card state to block with follows from the entry's block reason; device id and type stay
    // 0 without a device record, and the blocking log shows those zeros.
    outcome.newStatus = CardValidation::cardStateForBlockReason(outcome.blockReason);
    if (const Device::Ptr device = dbManager.device()) {
        outcome.deviceId = device->id();
        outcome.deviceType = device->type();
    }
    CARD_VALIDATION_WARNING(tag) << QStringLiteral("Blocking card (status=%1, deviceId=%2, deviceTypeId=%3)")
                                            .arg(outcome.newStatus)
                                            .arg(outcome.deviceId)
                                            .arg(outcome.deviceType);
    return outcome;
}

// No expiry returns false silently; the expired case only logs, and changing the type is left to
// the caller.
bool passengerTypeExpired(const char* tag, const QDate& passengerTypeExpiry)
{
    if (!ValidatorLogic::checkPassengerTypeExpiry(passengerTypeExpiry))
        return false;
    CARD_VALIDATION_WARNING(tag) << "Passenger type is Expired.";
    CARD_VALIDATION_INFO(tag) << "Setting passenger type to (1) Adult.";
    return true;
}

// A missing device record ends in the same invalid-carrier warning as a mismatch, preceded by its
// own line.
bool carrierMatches(const char* tag, DBManager& dbManager, int cardCarrierId)
{
    const Device::Ptr device = dbManager.device();
    if (!device) {
        CARD_VALIDATION_WARNING(tag) << "Device record not available. Cannot check the card's carrier.";
        CARD_VALIDATION_WARNING(tag) << "Card has invalid carrier id.";
        return false;
    }
    if (cardCarrierId != device->carrierId()) {
        CARD_VALIDATION_WARNING(tag) << "Card has invalid carrier id.";
        return false;
    }
    CARD_VALIDATION_INFO(tag) << "Carrier ID is valid          : " << cardCarrierId;
    return true;
}

// Any status but pending gets a real end, kExpired included, which judgePeriodPass relies on.
// Example: 30 days activated at 15:30 UTC ends 30 days later at 15:30 when hourly, otherwise at
// the midnight that starts that day, 15.5 hours earlier.
QDateTime periodPassExpiry(int status, int days, const QDateTime& activation, bool hourly)
{
    if (status == kPending)
        return CardTime::never();
    const QDateTime end = activation.toUTC().addDays(days);
    if (hourly)
        return end;
    return QDateTime(end.date(), QTime(0, 0), Qt::UTC);
}

// Example: active, 30 days, not hourly, activated ten days ago at 12:00, now 09:00. The expiry is
// midnight of the activation date plus 30, and daysTo counts 20 midnights. A pass past its end
// gives a negative count, clamped to 0.
int periodPassRemainingDays(int status, int days, const QDateTime& activation, const QDateTime& time,
                            bool hourly)
{
    if (status == kPending)
        return days;
    if (status != kActive)
        return 0;
    if (time < activation)
        return days;
    const qint64 left = time.toUTC().daysTo(periodPassExpiry(status, days, activation, hourly));
    return int(qMax<qint64>(0, left));
}

Judgement judgePeriodPass(const char* tag, const PeriodPassRecord& pass, int passengerType, tulvan::Route* route,
                          const QDateTime& time, bool hourly)
{
    Judgement judgement;
    // The end date as it reads once the pass is marked expired.
    const QDateTime end = periodPassExpiry(kExpired, pass.getDays(), pass.getActivationTimestamp(), hourly);
    // A pass is expired by its stored status or, when active, by its end lying before the tap; a
    // pending pass never expires here. Only the active case logs, because the card does not yet
    // record it.
    if (pass.getStatus() == kExpired
        || (pass.getStatus() == kActive && periodPassExpiry(kActive, pass.getDays(), pass.getActivationTimestamp(), hourly) < time)) {
        if (pass.getStatus() == kActive)
            CARD_VALIDATION_INFO(tag) << "  --- Product has expired.";
        judgement.denyReason = ValidatorResult::CardExpired;
        judgement.expired = true;
        judgement.expiry = expiryText(end);
        return judgement;
    }
    // Eligibility is tested before the passenger type, so a pass failing both reports
    // CardProductNotActive.
    if (!ValidatorLogic::checkProductEligibleForActivation(pass.getActivationTimestamp(), pass.getStatus(),
                                                          pass.getStatusAsMap(), time)) {
        judgement.denyReason = ValidatorResult::CardProductNotActive;
        return judgement;
    }
    // This refusal leaves expired false, so the caller does not change the card.
    if (!ValidatorLogic::checkPassengerType(pass.getProductId(), passengerType, route))
        judgement.denyReason = ValidatorResult::CardNotAllowed;
    return judgement;
}

Judgement judgeStoredJourneys(const char* tag, int productId, int status, int remainingJourneys,
                              const QDateTime& activation, const QMap<QString, int>& statusMap,
                              int passengerType, tulvan::Route* route, const QDateTime& time)
{
    Judgement judgement;
    // Only expired branches set expired, which makes the caller mark the record; an active record
    // with no journeys counts as expired, while a non-active one with none reaches the last test
    // and is refused unchanged.
    if (status == kExpired) {
        judgement.denyReason = ValidatorResult::CardExpired;
        judgement.expired = true;
        return judgement;
    }
    if (status == kActive && remainingJourneys <= 0) {
        CARD_VALIDATION_INFO(tag) << "  --- Remaining journeys is 0. Product has Expired";
        judgement.denyReason = ValidatorResult::CardInsufficientJourneys;
        judgement.expired = true;
        return judgement;
    }
    if (!ValidatorLogic::checkProductEligibleForActivation(activation, status, statusMap, time)) {
        judgement.denyReason = ValidatorResult::CardProductNotActive;
        return judgement;
    }
    if (!ValidatorLogic::checkPassengerType(productId, passengerType, route)) {
        judgement.denyReason = ValidatorResult::CardNotAllowed;
        return judgement;
    }
    if (remainingJourneys <= 0) {
        // A record not yet active may hold no journeys: it cannot pay.
        CARD_VALIDATION_CRITICAL(tag) << "No journeys left to deduct.";
        judgement.denyReason = ValidatorResult::CardInsufficientJourneys;
    }
    return judgement;
}

// A null route leaves the verdict untouched; a passenger type absent from the route's map leaves
// only the route information set.
void setRouteAndPassengerType(ValidatorResult& result, tulvan::Route* route, int passengerType)
{
    if (!route)
        return;
    result.setRouteInfo(CardValidation::routeInfoOf(*route));
    const QMap<int, QString> types = route->getPassengerTypes();
    if (types.contains(passengerType))
        result.setPassengerType({passengerType, types.value(passengerType)});
}

// The result pointer must be set, since it is dereferenced unconditionally. Remaining minutes come
// from the verdict's transfer duration, and the route, stop and zone fields are filled only when a
// route is given.
void printSummary(const char* tag, const Summary& s, bool hourly)
{
    CardValidation::TransactionSummary summary;
    summary.denyReason = int(s.result->getDenyReason());
    summary.time = s.result->getTimeStamp();
    summary.transactionType = int(s.result->getTransactionType());
    summary.amount = s.amount;
    summary.transactionCounter = s.transactionCounter;
    summary.remainingTimeInsteadOfCounter = !s.hasCounter;
    summary.remainingMinutes = s.result->getTransferDuration();
    summary.uid = s.uid;
    summary.cardTemplate = s.cardTemplate;
    summary.passengerTypeId = s.passengerTypeId;
    summary.fareProductId = s.fareProductId;
    if (s.route) {
        const tulvan::Route& route = *s.route;
        summary.passengerTypeName = route.getPassengerTypeName(s.passengerTypeId);
        summary.fareProductCode = route.findFareProduct(s.fareProductId).getName();
        summary.axisId = route.getAxisId();
        summary.axisName = route.getAxisName();
        summary.zoneId = route.getCurrentStopGroup().getId();
        summary.zoneName = route.getCurrentStopGroup().getName();
        summary.stopId = route.getCurrentStop().getId();
        summary.stopName = route.getCurrentStop().getName();
    }
    // endOfLastDay is the inverse of hourly, matching how periodPassExpiry truncates to midnight.
    summary.endOfLastDay = !hourly;
    CardValidation::printTransactionSummary(tag, summary);
}

// formats in the value's own time spec, which for the ends from periodPassExpiry is UTC.
QString expiryText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy/MM/dd"));
}

QString expiryText(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy/MM/dd"));
}

} // namespace FirstGeneration
