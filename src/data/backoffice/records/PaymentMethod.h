#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// How a fare product is paid; "PM_CARRIER_CARD_MONEY" is money held on the card.
class PaymentMethod : public MultiLangObject<PaymentMethod>
{
public:
    explicit PaymentMethod(const QJsonObject& json);

    QString code() const;

private:
    friend class Object<PaymentMethod>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("code", self.m_code);
    }

    QString m_code;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::PaymentMethod::Ptr)
