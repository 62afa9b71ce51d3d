/*
 * Holds the non-template steps of the second-generation card validators: the device-carrier check,
 * the blacklist entry turned into a blocking, the pass-back and passenger-type checks, and log
 * lines that a '%' in a name would break. Each step logs under the validator's tag through the sg*
 * macros or infoLine. A failing check answers false or writes its deny reason into the caller's
 * variable, leaving the verdict to the template steps in the header. The device record and
 * blacklist entry are fetched from the base's DBManager on each call.
 */
#include "validation/SecondGenerationValidator.h"

#include "dbservice/DBManager.h"

#include <QStringBuilder>

namespace {

using L = QLatin1String;

QString number(int value)
{
    return QString::number(value);
}

} // namespace

// The tag is stored as a pointer, not copied, so the caller's string must outlive the validator.
SecondGenerationValidator::SecondGenerationValidator(DBManager& dbManager, const char* tag)
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
    , m_lookups(dbManager, tag)
    , m_tag(tag)
{
}

// A copy of the verdict of the last validateCard, which resets it at each start.
ValidatorResult SecondGenerationValidator::getResult()
{
    return m_result;
}

// A missing device record refuses the card as invalid, since its carrier cannot be compared; a
// carrier other than the device's gives CardInvalidCarrierId.
bool SecondGenerationValidator::carrierMatches(int cardCarrierId, int& denyReason)
{
    const Device::Ptr device = m_dbManager.device();
    if (!device) {
        sgCritical() << "ERROR: Device record not available. Cannot check the card's carrier.";
        denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (cardCarrierId != device->carrierId()) {
        sgCritical() << QStringLiteral("Card carried Id is invalid : %1").arg(cardCarrierId);
        denyReason = ValidatorResult::CardInvalidCarrierId;
        return false;
    }
    return true;
}

// Only whether an entry exists decides; the card state comes from the entry's block reason, and
// without a device record the device id and type are 0 while the card is still blocked.
std::optional<SecondGenerationValidator::Blocking> SecondGenerationValidator::blockingOf(const QString& uid)
{
    infoLine(QLatin1String("Checking card against blacklist."));
    const SCBlacklistEntry::Ptr entry = m_dbManager.findSCTicket(uid);
    if (!entry)
        return std::nullopt;
    const Device::Ptr device = m_dbManager.device();
    Blocking blocking;
    blocking.blockReason = int(entry->blockReason());
    blocking.status = CardValidation::cardStateForBlockReason(blocking.blockReason);
    blocking.deviceId = device ? device->id() : 0;
    blocking.deviceType = device ? device->type() : 0;
    sgWarning() << QStringLiteral("Blocking card (status=%1, deviceId=%2, deviceTypeId=%3)")
                           .arg(blocking.status)
                           .arg(blocking.deviceId)
                           .arg(blocking.deviceType);
    return blocking;
}

void SecondGenerationValidator::logBlocked(int blockReason) const
{
    sgCritical() << QStringLiteral("Card is blacklisted and was blocked, with reason : %1").arg(blockReason);
}

// The setting is read as an int and handed to the lookups, which choose between it and the device
// parameter.
int SecondGenerationValidator::passbackSeconds() const
{
    return m_lookups.passbackSeconds(m_configuration.get(QStringLiteral("validator/passbackTime")).toInt());
}

// ValidatorLogic::checkPassback decides; this only adds the error line with the time since the
// last tap and the route's axis name.
bool SecondGenerationValidator::passbackSince(const QDateTime& lastTap, int lastRouteId, int seconds,
                                              const QDateTime& time, tulvan::Route& route)
{
    if (!ValidatorLogic::checkPassback(lastTap, lastRouteId, &route, time, seconds))
        return false;
    sgCritical() << QStringLiteral("ERROR: Card already validated %1 ago, in %2")
                            .arg(ValidatorLogic::lastTapInterval(lastTap, time), route.getAxisName());
    return true;
}

// With validator/checkPassengerType off every type passes; otherwise a refused type is logged by
// its name, looked up through the route first.
bool SecondGenerationValidator::passengerTypeAllowed(int productId, int passengerType, tulvan::Route* route)
{
    if (!m_configuration.get(QStringLiteral("validator/checkPassengerType")).toBool()
        || ValidatorLogic::checkPassengerType(productId, passengerType, route)) {
        return true;
    }
    sgCritical() << "Passenger Type is INVALID : " << m_lookups.passengerTypeName(route, passengerType);
    return false;
}

QString SecondGenerationValidator::orderLine(int number, int productId, const QString& name, const QString& type,
                                             const QString& status, int minutes)
{
    // "  [slot] name (id/type/status) N min(s) remaining", as the "%1"
    // pattern of the line gives it; a name holding a '%' goes through the
    // pattern itself, as it changes what the later .arg() calls take.
    if (name.contains(QLatin1Char('%'))) {
        return QStringLiteral("  [%1] %2 (%3/%4/%5) %6 min(s) remaining")
                .arg(number)
                .arg(name)
                .arg(productId)
                .arg(type, status)
                .arg(minutes);
    }
    // Without a '%' the line is concatenated directly: slot 2, id 15 and 30 minutes give "  [2]
    // name (15/type/status) 30 min(s) remaining".
    return QLatin1String("  [") % QString::number(number) % QLatin1String("] ") % name % QLatin1String(" (")
            % QString::number(productId) % QLatin1String("/") % type % QLatin1String("/") % status
            % QLatin1String(") ") % QString::number(minutes) % QLatin1String(" min(s) remaining");
}

// The lines a top-up and a usage record share: transaction type, counter,
// product.
void SecondGenerationValidator::logTransactionHead(int type, const QString& typeText, std::optional<int> counter,
                                                   int productId, tulvan::Route* route) const
{
    infoLine(L(" Transaction Type : (") % number(type) % L(") ") % typeText);
    if (counter)
        infoLine(L(" Transaction Cntr : ") % number(*counter));
    infoLine(L(" Product          : (") % number(productId) % L(") ") % m_lookups.fareProductName(route, productId));
}

void SecondGenerationValidator::logBoardingStop(int stopId, tulvan::Route* route) const
{
    QString stopName;
    QString zoneName;
    int zoneId = 0;
    // Without a route the names stay empty and the zone id stays 0, so the line still shows the
    // stop id.
    if (route) {
        stopName = route->getStop(stopId).getName();
        const tulvan::StopGroup group = route->getStopGroupFromStop(stopId);
        zoneId = group.getId();
        zoneName = group.getName();
    }
    // A stop name holding a '%' would change what a later .arg() does.
    if (stopName.contains(QLatin1Char('%'))) {
        infoLine(QStringLiteral(" Stop/Zone        : (%1) %2 / (%3) %4")
                     .arg(stopId)
                     .arg(stopName)
                     .arg(zoneId)
                     .arg(zoneName));
    } else {
        infoLine(L(" Stop/Zone        : (") % number(stopId) % L(") ") % stopName % L(" / (") % number(zoneId) % L(") ")
                 % zoneName);
    }
}
