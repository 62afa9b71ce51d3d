/*
 * Gathers the stateless checks the validator applies to a tapped card and its product. Each check
 * answers yes or no from its arguments, the card and the route, logs its verdict, and keeps
 * nothing between calls. The card-state checks share stateOf, which reads status, version and
 * supported versions from whichever first-generation card class matches the card's template, and
 * they answer false for any card it cannot read. Checks that take a route dereference it, so
 * callers pass a live route; only checkProductValidInRouteOrAxis accepts null.
 */
#include "validation/ValidatorLogic.h"

#include "data/obu/Route.h"
#include "media/cards/CardFormats.h"
#include "media/cards/CardTime.h"
#include "media/cards/RfidCard.h"
#include "media/cards/desfire_v2/DesfireV2Card.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "runtime/InfoLine.h"
#include "validation/CardValidationCommon.h"

#include <QDebug>
#include <QList>

#include <optional>

namespace {

const char* const ValidatorLogicTag = "[Validator::Logic] ";

// What the state checks read of a first-generation card.
struct CardState {
    int status = 0;
    int version = 0;
    // Points at the static SupportedVersions list of the matched card class; stateOf never yields
    // it null.
    const QList<int>* supportedVersions = nullptr;
};

std::optional<CardState> stateOf(RfidCard* card)
{
    if (!card)
        return std::nullopt;
    const QString cardTemplate = card->getTemplate();
    if (cardTemplate == VornLUC::Card::MyTemplate) {
        // A template that matches but whose dynamic_cast fails falls through to the
        // unknown-template log and nullopt, like a template of no known class.
        if (const auto* luc = dynamic_cast<VornLUC::Card*>(card))
            return CardState{int(luc->getState().getStatus()), luc->getInfo().getVersion(),
                             &VornLUC::Card::SupportedVersions};
    } else if (cardTemplate == VornDes_v2::Card::MyTemplate) {
        if (const auto* des = dynamic_cast<VornDes_v2::Card*>(card))
            return CardState{int(des->getState()->getStatus()), des->getInfo().getVersion(),
                             &VornDes_v2::Card::SupportedVersions};
    } else if (cardTemplate == VornDes_v3::Card::MyTemplate) {
        if (const auto* des = dynamic_cast<VornDes_v3::Card*>(card))
            return CardState{int(des->getState().getStatus()), des->getInfo().getVersion(),
                             &VornDes_v3::Card::SupportedVersions};
    }
    qInfo().noquote().nospace() << ValidatorLogicTag << "Unknown Card Template.";
    return std::nullopt;
}

} // namespace

QString ValidatorLogic::lastTapInterval(const QDateTime& lastTap, const QDateTime& now)
{
    if (CardTime::isNever(lastTap))
        return QStringLiteral("never");
    if (now < lastTap)
        return QStringLiteral("0 sec");
    qint64 seconds = lastTap.secsTo(now);
    // A month counts as 30 days (2592000 seconds), and only the largest nonzero unit with the one
    // below it is shown. Example: 90061 seconds is 1 day, 1 hour, 1 minute and 1 second, giving "1
    // day(s) 1 hour(s) ".
    const qint64 months = seconds / 2592000;
    seconds %= 2592000;
    const qint64 days = seconds / 86400;
    seconds %= 86400;
    const qint64 hours = seconds / 3600;
    seconds %= 3600;
    const qint64 minutes = seconds / 60;
    seconds %= 60;
    if (months > 0)
        return QStringLiteral("%1 month(s) %2 day(s)").arg(months).arg(days);
    if (days > 0)
        return QStringLiteral("%1 day(s) %2 hour(s) ").arg(days).arg(hours);
    if (hours > 0)
        return QStringLiteral("%1 hour(s) %2 min(s)").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1 min(s) %2 sec(s)").arg(minutes).arg(seconds);
    return QStringLiteral("%1 sec(s)").arg(seconds);
}

bool ValidatorLogic::checkPassback(const QDateTime& lastTap, int lastAxisId, tulvan::Route* route,
                                   const QDateTime& now, int seconds)
{
    // No earlier tap, or a tap on another axis, is never a passback. Example: last tap at 10:00:00
    // with 60 seconds: a tap at 10:00:59 is a passback, one at 10:01:00 is not.
    if (CardTime::isNever(lastTap) || lastAxisId != route->getAxisId())
        return false;
    return now < lastTap.addSecs(seconds);
}

bool ValidatorLogic::checkCardTransactionCounter(int counter)
{
    // 0 and anything above 65535, the largest 16-bit unsigned value, are rejected.
    if (counter >= 1 && counter <= 65535) {
        qInfo().noquote().nospace() << ValidatorLogicTag << "Transaction # is valid        : " << counter;
        return true;
    }
    qCritical().noquote().nospace() << ValidatorLogicTag << "Transaction # is INVALID     : " << counter;
    return false;
}

bool ValidatorLogic::checkCardIssuer(int issuer)
{
    if (issuer != 0) {
        qInfo().noquote().nospace() << ValidatorLogicTag << "Card issuer is valid         : " << issuer;
        return true;
    }
    qCritical().noquote().nospace() << ValidatorLogicTag << "Card user id is invalid      : 0";
    return false;
}

bool ValidatorLogic::checkCardExpired(const QDate& expiry, const QDate& reference)
{
    // A never-set expiry does not expire; a card expires only when its expiry is strictly before
    // the reference, so a card expiring on the reference day still passes.
    if (CardTime::isNever(expiry) || !(expiry < reference))
        return false;
    qWarning().noquote().nospace() << ValidatorLogicTag << "Card expiration date "
                                   << expiry.toString(Qt::ISODate) << " has been exceeded.";
    return true;
}

bool ValidatorLogic::checkPassengerTypeExpiry(const QDate& expiry)
{
    // Same rule as checkCardExpired, against today and without a log line.
    return !CardTime::isNever(expiry) && expiry < CardTime::today();
}

int ValidatorLogic::calculateAge(const QDate& birth)
{
    const QDate now = CardTime::today();
    int age = now.year() - birth.year();
    // The year difference drops by one until this year's birthday is reached: someone born on the
    // 15th of a month and checked on the 14th of that month 24 years later is 23.
    if (now.month() < birth.month() || (now.month() == birth.month() && now.day() < birth.day()))
        --age;
    return age;
}

bool ValidatorLogic::checkPassengerType(int fareProductId, int passengerTypeId,
                                        tulvan::Route* route)
{
    // Several fare products may share the id, so the passenger types of all of them are united;
    // when two list the same type id, the first name found is kept, and the name is used only in
    // the log line.
    QMap<int, QString> types;
    const auto& products = route->getFareProducts();
    const auto range = products.equal_range(fareProductId);
    for (auto it = range.first; it != range.second; ++it) {
        const QMap<int, QString> productTypes = it->second.getPassengerTypes();
        for (auto type = productTypes.cbegin(); type != productTypes.cend(); ++type) {
            if (!types.contains(type.key()))
                types.insert(type.key(), type.value());
        }
    }
    if (types.contains(passengerTypeId)) {
        manager::infoLine(ValidatorLogicTag, QLatin1String("  --- Passenger Type is VALID for FP: ") % types.value(passengerTypeId));
        return true;
    }
    qCritical().noquote().nospace()
        << ValidatorLogicTag << "  --- Passenger Type is INVALID for FP: " << passengerTypeId;
    return false;
}

bool ValidatorLogic::checkProductEligibleForActivation(const QDateTime& activation, int status,
                                                       QMap<QString, int> statusMap,
                                                       const QDateTime& now)
{
    // Activation is due when no activation time is set or it is not after now.
    const bool activationDue = CardTime::isNever(activation) || !(activation > now);
    // The status must equal the id the map holds for one of these three names; a name missing from
    // the map counts as 0, so status 0 then matches too.
    for (const char* name : {"ACTIVE", "PENDING", "PREALLOCATED"}) {
        if (status == statusMap.value(QLatin1String(name), 0) && activationDue)
            return true;
    }
    qInfo().noquote().nospace() << ValidatorLogicTag << "  --- Product is not eligible for activation.";
    return false;
}

bool ValidatorLogic::checkCardIsIssued(RfidCard* card)
{
    const std::optional<CardState> state = stateOf(card);
    if (!state)
        return false;
    // Status 1 means not issued; a card stateOf cannot read also answers false.
    if (state->status == 1) {
        qCritical().noquote().nospace() << ValidatorLogicTag << "Card state is 'Not Issued'  : " << 1;
        return false;
    }
    qInfo().noquote().nospace() << ValidatorLogicTag << "Card is issued. Status is   : " << state->status;
    return true;
}

bool ValidatorLogic::checkCardBlocked(RfidCard* card)
{
    const std::optional<CardState> state = stateOf(card);
    if (!state)
        return false;
    // Any status other than 0 counts as blocked; a card stateOf cannot read counts as not blocked.
    if (state->status != 0) {
        qCritical().noquote().nospace() << ValidatorLogicTag << "Card status is invalid      : " << state->status;
        return true;
    }
    qInfo().noquote().nospace() << ValidatorLogicTag << "Card status is valid         : " << 0 << " (Active)";
    return false;
}

bool ValidatorLogic::checkCardVersion(RfidCard* card)
{
    const std::optional<CardState> state = stateOf(card);
    if (!state)
        return false;
    // The version must be in the list of the card's own class, so a version accepted for one card
    // class can be refused for another.
    if (state->supportedVersions->contains(state->version)) {
        qInfo().noquote().nospace() << ValidatorLogicTag << "Card version is valid        : " << state->version;
        return true;
    }
    qWarning().noquote().nospace() << ValidatorLogicTag << "Card version " << state->version << " not supported";
    return false;
}

bool ValidatorLogic::checkProductValidInRouteOrAxis(int fareProductId, tulvan::Route* route)
{
    // Without a route no product is valid.
    if (!route)
        return false;
    // The names are looked up only for a line that is shown.
    if (CardValidation::infoShown()) {
        manager::infoLine(ValidatorLogicTag, QLatin1String("Checking Fare Product (") % QString::number(fareProductId)
                                   % QLatin1String(") in current position : axis=") % route->getAxisName()
                                   % QLatin1String(", zone=") % route->getCurrentStopGroup().getName()
                                   % QLatin1String(", stop=") % route->getCurrentStop().getName());
    }
    // The answer depends only on the route's validFareProducts list; the names above are for the
    // log.
    if (route->validFareProducts().contains(fareProductId)) {
        manager::infoLine(ValidatorLogicTag, QLatin1String("FareProduct is VALID in current position"));
        return true;
    }
    qCritical().noquote().nospace() << ValidatorLogicTag << "ERROR: FareProduct is INVALID in current position";
    return false;
}
