/*
 * Shared checks that a QR ticket validator runs against the route, each logging under the caller's
 * tag and returning whether the ticket passes. They keep no state. Route data comes from the
 * tulvan::Route passed in, and the pass-back lookup uses the Configuration and DBManager passed
 * in. Only setPassengerTypeName and withinLifeSpan write into the caller's ValidatorResult, and
 * the caller chooses the order and the deny reason for each refusal.
 */
#include "validation/QrValidationSteps.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/qr/QrTicket.h"
#include "runtime/Configuration.h"

#include <QDebug>

namespace QrValidationSteps {

// Captures where the vehicle is at validation: the axis, the trip execution and route, the current
// stop and its group.
ValidatorResult::RouteInfo routeInfo(const tulvan::Route& route)
{
    const tulvan::Route::RouteExecution execution = route.getRouteExecution();
    const tulvan::Stop stop = route.getCurrentStop();
    ValidatorResult::RouteInfo info;
    info.axisId = route.getAxisId();
    info.routeExecutionId = execution.tripsExecutionId;
    info.routeId = execution.tripsRouteId;
    info.stopId = stop.getId();
    info.stopPublicId = stop.getPublicId();
    info.stopGroupId = route.getCurrentStopGroup().getId();
    return info;
}

bool carrierAgrees(const char* tag, const tulvan::Route& route, int fareProductId,
                   int ticketCarrierId)
{
    // A carrier of -1 means the ticket names none and passes; any other value must equal the
    // route's carrier.
    if (ticketCarrierId == -1 || ticketCarrierId == route.getCarrierId())
        return true;
    qWarning().noquote().nospace()
        << tag << "Ticket with FareProduct(" << fareProductId << ") has carrierId = "
        << ticketCarrierId << " which does not agree with " << "Route (axisId = "
        << route.getAxisId() << ", carrierId = " << route.getCarrierId() << ")";
    return false;
}

void setPassengerTypeName(const tulvan::Route& route, int passengerTypeId, ValidatorResult& result)
{
    // An id the route does not list leaves the result's passenger type untouched.
    const QMap<int, QString> types = route.getPassengerTypes();
    const auto it = types.constFind(passengerTypeId);
    if (it != types.constEnd())
        result.setPassengerType({passengerTypeId, it.value()});
}

std::vector<tulvan::FareProduct> productsWithId(const tulvan::Route& route, int fareProductId)
{
    std::vector<tulvan::FareProduct> products;
    // Collects every entry the route lists under the id, in the container's order; an empty vector
    // means the route does not offer the product.
    const auto range = route.getFareProducts().equal_range(fareProductId);
    for (auto it = range.first; it != range.second; ++it)
        products.push_back(it->second);
    return products;
}

bool everyProductHasPassengerType(const char* tag, const std::vector<tulvan::FareProduct>& products,
                                  int fareProductId, int passengerTypeId)
{
    // Every entry must list the passenger type. An empty list passes without a check, which is why
    // decide refuses an empty list before calling this.
    for (const tulvan::FareProduct& product : products) {
        if (!product.getPassengerTypes().contains(passengerTypeId)) {
            qWarning().noquote().nospace()
                << tag << "FareProduct(" << fareProductId << ") does not contain "
                << "PassengerType(" << passengerTypeId << ")";
            return false;
        }
    }
    qInfo().noquote().nospace() << tag << "PassengerType(" << passengerTypeId
                                << ") was found in the FareProduct(" << fareProductId << ")";
    return true;
}

bool anyProductEnabled(const char* tag, const std::vector<tulvan::FareProduct>& products,
                       int fareProductId)
{
    // One active entry is enough, unlike the passenger-type check where every entry must agree; an
    // empty list is refused.
    for (const tulvan::FareProduct& product : products) {
        if (product.getActive()) {
            qInfo().noquote().nospace() << tag << "FareProduct(" << fareProductId
                                        << ") is enabled.";
            return true;
        }
    }
    qWarning().noquote().nospace() << tag << "FareProduct(" << fareProductId
                                   << ") is not enabled.";
    return false;
}

bool axisAgrees(const char* tag, const tulvan::Route& route, int ticketAxisId)
{
    // An axis of 0 means the ticket is bound to no axis and passes.
    if (ticketAxisId != 0 && ticketAxisId != route.getAxisId()) {
        qWarning().noquote().nospace()
            << tag << "Ticket invalid on Route(" << route.getAxisId() << "). "
            << "It is issued for Route(" << ticketAxisId << ")";
        return false;
    }
    qInfo().noquote().nospace() << tag << "Ticket is valid for Route(" << route.getAxisId()
                                << ")";
    return true;
}

bool withinLifeSpan(const char* tag, const QDateTime& start, int lifeSpanSeconds,
                    const QDateTime& validationTime, ValidatorResult& result)
{
    // A life span of -1 means the window has no end.
    if (lifeSpanSeconds == -1) {
        qInfo().noquote().nospace() << tag << "Ticket does not have lifespan value";
        return true;
    }
    // A start at 10:00 with 7200 seconds ends at 12:00. A validation at exactly 12:00 still
    // passes, since only an end strictly before the validation time refuses.
    const QDateTime end = start.addSecs(lifeSpanSeconds);
    if (end < validationTime) {
        qWarning().noquote().nospace()
            << tag << "Ticket expired. " << "Valid since " << start.toString(Qt::ISODate)
            << " with life span " << lifeSpanSeconds << "s until " << end.toString(Qt::ISODate);
        result.setExpiry(expiryText(end.date()));
        return false;
    }
    qInfo().noquote().nospace() << tag << "Ticket lifespan until " << end.toString(Qt::ISODate);
    return true;
}

bool validatedBefore(const char* tag, const Configuration& configuration, DBManager& db, const QString& uid)
{
    // With validator/qr_passback unset or false, no lookup is made and every ticket counts as new.
    if (!configuration.get(QStringLiteral("validator/qr_passback")).toBool())
        return false;
    // Any stored ticket under the same uid counts as an earlier validation, and its contents are
    // logged in full.
    const std::shared_ptr<QrTicket> earlier = db.findQRTicket(uid);
    if (!earlier) {
        qInfo().noquote().nospace() << tag << "DBManager did not return a ticket with id=" << uid;
        return false;
    }
    qWarning().noquote().nospace() << tag << "Ticket(" << uid << ") already validated";
    qCritical().noquote().nospace() << tag << earlier->toString();
    return true;
}

QString expiryText(const QDate& date)
{
    // Gives a four-digit year, then a two-digit month and day, separated by slashes.
    return date.toString(QStringLiteral("yyyy/MM/dd"));
}

} // namespace QrValidationSteps
