#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// Who sells a fare product; "PC_DRIVER" is the driver.
class PaymentChannel : public MultiLangObject<PaymentChannel>
{
public:
    explicit PaymentChannel(const QJsonObject& json);

    QString code() const;

private:
    friend class Object<PaymentChannel>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("code", self.m_code);
    }

    QString m_code;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::PaymentChannel::Ptr)
