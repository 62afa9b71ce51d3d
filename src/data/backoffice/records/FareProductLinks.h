#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// The link tables that attach base fares, passenger types, ticket
// materials, payment channels and payment methods to fare products.

// What the five link records share: the product's id and the linked
// record's id, held as plain fields.
template <typename T>
class FareProductLink : public Object<T>
{
public:
    int fareProductId() const { return m_fareProductId; }

protected:
    explicit FareProductLink(const QJsonObject& json)
        : Object<T>(typename Object<T>::Deferred())
    {
        // Not adoptPlainFields(): this object is no T yet.
        this->adopt(json, [this](auto&& visit) { plainFields(*this, visit); });
    }

    int targetId() const { return m_targetId; }

private:
    friend class Object<T>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("fareProductId", self.m_fareProductId);
        visit(T::linkedIdKey(), self.m_targetId);
    }

    int m_fareProductId = 0;
    int m_targetId = 0;
};

class FareProductBaseFare : public FareProductLink<FareProductBaseFare>
{
public:
    explicit FareProductBaseFare(const QJsonObject& json);
    int baseFareId() const { return targetId(); }
    // The linked record's id member.
    static const char* linkedIdKey() { return "baseFareId"; }
};

class FareProductPassengerType : public FareProductLink<FareProductPassengerType>
{
public:
    explicit FareProductPassengerType(const QJsonObject& json);
    int passengerTypeId() const { return targetId(); }
    // The linked record's id member.
    static const char* linkedIdKey() { return "passengerTypeId"; }
};

class FareProductTicketMaterial : public FareProductLink<FareProductTicketMaterial>
{
public:
    explicit FareProductTicketMaterial(const QJsonObject& json);
    int ticketMaterialId() const { return targetId(); }
    // The linked record's id member.
    static const char* linkedIdKey() { return "ticketMaterialId"; }
};

class FareProductPaymentChannel : public FareProductLink<FareProductPaymentChannel>
{
public:
    explicit FareProductPaymentChannel(const QJsonObject& json);
    int paymentChannelId() const { return targetId(); }
    // The linked record's id member.
    static const char* linkedIdKey() { return "paymentChannelId"; }
};

class FareProductPaymentMethod : public FareProductLink<FareProductPaymentMethod>
{
public:
    explicit FareProductPaymentMethod(const QJsonObject& json);
    int paymentMethodId() const { return targetId(); }
    // The linked record's id member.
    static const char* linkedIdKey() { return "paymentMethodId"; }
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::FareProductBaseFare::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductPassengerType::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductTicketMaterial::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductPaymentChannel::Ptr)
Q_DECLARE_METATYPE(tulvan::FareProductPaymentMethod::Ptr)
