#pragma once

#include "data/obu/FareProduct.h"
#include "media/ValidatorResult.h"

#include <QDateTime>
#include <QString>

#include <vector>

class Configuration;
class DBManager;

namespace tulvan {
class Route;
}

// The steps the two QR ticket validators share: the route context of a
// verdict and the tests of a ticket against the route being driven. Each
// test answers and writes its own warning; the deny reason it leads to is
// the caller's choice. Every line starts with the caller's tag.
namespace QrValidationSteps {

// Axis, running trip, current stop and current stop group of the route.
ValidatorResult::RouteInfo routeInfo(const tulvan::Route& route);

// A ticket carrier of -1 is valid on every carrier.
bool carrierAgrees(const char* tag, const tulvan::Route& route, int fareProductId,
                   int ticketCarrierId);

// The verdict's passenger type becomes (id, description) when the route knows
// the id; an unknown one leaves it as it is.
void setPassengerTypeName(const tulvan::Route& route, int passengerTypeId,
                          ValidatorResult& result);

// The route's products under the fare product id, in their stored order;
// several products may share one id.
std::vector<tulvan::FareProduct> productsWithId(const tulvan::Route& route, int fareProductId);

// True when every product lists the passenger type.
bool everyProductHasPassengerType(const char* tag, const std::vector<tulvan::FareProduct>& products,
                                  int fareProductId, int passengerTypeId);

// True when one of the products is valid at the current stop.
bool anyProductEnabled(const char* tag, const std::vector<tulvan::FareProduct>& products,
                       int fareProductId);

// A ticket axis of 0 is valid on every axis.
bool axisAgrees(const char* tag, const tulvan::Route& route, int ticketAxisId);

// The life span from the validity start against the validation time; -1 is
// "no life span". On failure the verdict's expiry text is the end's date.
bool withinLifeSpan(const char* tag, const QDateTime& start, int lifeSpanSeconds,
                    const QDateTime& validationTime, ValidatorResult& result);

// True when pass-back checks are on ("validator/qr_passback") and the
// database service knows a ticket with this uid, validated before.
bool validatedBefore(const char* tag, const Configuration& configuration, DBManager& db, const QString& uid);

// Date of an expiry shown on the screens.
QString expiryText(const QDate& date);

} // namespace QrValidationSteps
