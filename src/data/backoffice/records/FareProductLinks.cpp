/*
 * Defines the five link records' constructors. Each passes its JSON to the shared FareProductLink
 * base, which takes fareProductId and the id member named by the record's linkedIdKey() as plain
 * fields and keeps the rest.
 */
#include "data/backoffice/records/FareProductLinks.h"

namespace tulvan {

FareProductBaseFare::FareProductBaseFare(const QJsonObject& json)
    : FareProductLink<FareProductBaseFare>(json)
{
}

FareProductPassengerType::FareProductPassengerType(const QJsonObject& json)
    : FareProductLink<FareProductPassengerType>(json)
{
}

FareProductTicketMaterial::FareProductTicketMaterial(const QJsonObject& json)
    : FareProductLink<FareProductTicketMaterial>(json)
{
}

FareProductPaymentChannel::FareProductPaymentChannel(const QJsonObject& json)
    : FareProductLink<FareProductPaymentChannel>(json)
{
}

FareProductPaymentMethod::FareProductPaymentMethod(const QJsonObject& json)
    : FareProductLink<FareProductPaymentMethod>(json)
{
}

} // namespace tulvan
