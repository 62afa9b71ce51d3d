#include "data/backoffice/records/FareProductLinks.h"

namespace tulvan {

FareProductBaseFare::FareProductBaseFare(const QJsonObject& json)
    : Object<FareProductBaseFare>(json)
{
}

int FareProductBaseFare::fareProductId() const
{
    return intField(QStringLiteral("fareProductId"));
}

int FareProductBaseFare::baseFareId() const
{
    return intField(QStringLiteral("baseFareId"));
}

FareProductPassengerType::FareProductPassengerType(const QJsonObject& json)
    : Object<FareProductPassengerType>(json)
{
}

int FareProductPassengerType::fareProductId() const
{
    return intField(QStringLiteral("fareProductId"));
}

int FareProductPassengerType::passengerTypeId() const
{
    return intField(QStringLiteral("passengerTypeId"));
}

FareProductTicketMaterial::FareProductTicketMaterial(const QJsonObject& json)
    : Object<FareProductTicketMaterial>(json)
{
}

int FareProductTicketMaterial::fareProductId() const
{
    return intField(QStringLiteral("fareProductId"));
}

int FareProductTicketMaterial::ticketMaterialId() const
{
    return intField(QStringLiteral("ticketMaterialId"));
}

FareProductPaymentChannel::FareProductPaymentChannel(const QJsonObject& json)
    : Object<FareProductPaymentChannel>(json)
{
}

int FareProductPaymentChannel::fareProductId() const
{
    return intField(QStringLiteral("fareProductId"));
}

int FareProductPaymentChannel::paymentChannelId() const
{
    return intField(QStringLiteral("paymentChannelId"));
}

FareProductPaymentMethod::FareProductPaymentMethod(const QJsonObject& json)
    : Object<FareProductPaymentMethod>(json)
{
}

int FareProductPaymentMethod::fareProductId() const
{
    return intField(QStringLiteral("fareProductId"));
}

int FareProductPaymentMethod::paymentMethodId() const
{
    return intField(QStringLiteral("paymentMethodId"));
}

} // namespace tulvan
