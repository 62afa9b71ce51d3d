/*
 * Builds a payment method record from JSON, filling its code through the header's plainFields
 * list.
 */
#include "data/backoffice/records/PaymentMethod.h"

namespace tulvan {

PaymentMethod::PaymentMethod(const QJsonObject& json)
    : MultiLangObject<PaymentMethod>(Deferred())
{
    adoptPlainFields(json);
}

QString PaymentMethod::code() const
{
    return m_code;
}

} // namespace tulvan
