#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// The link tables that attach base fares, passenger types, ticket
// materials, payment channels and payment methods to fare products.

class FareProductBaseFare : public Object<FareProductBaseFare>
{
public:
    explicit FareProductBaseFare(const QJsonObject& json);
    int fareProductId() const;
    int baseFareId() const;
};

class FareProductPassengerType : public Object<FareProductPassengerType>
{
public:
    explicit FareProductPassengerType(const QJsonObject& json);
    int fareProductId() const;
    int passengerTypeId() const;
};

class FareProductTicketMaterial : public Object<FareProductTicketMaterial>
{
public:
    explicit FareProductTicketMaterial(const QJsonObject& json);
    int fareProductId() const;
    int ticketMaterialId() const;
};

class FareProductPaymentChannel : public Object<FareProductPaymentChannel>
{
public:
    explicit FareProductPaymentChannel(const QJsonObject& json);
    int fareProductId() const;
    int paymentChannelId() const;
};

class FareProductPaymentMethod : public Object<FareProductPaymentMethod>
{
public:
    explicit FareProductPaymentMethod(const QJsonObject& json);
    int fareProductId() const;
    int paymentMethodId() const;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::FareProductBaseFare::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductPassengerType::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductTicketMaterial::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductPaymentChannel::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductPaymentMethod::Ptr)
