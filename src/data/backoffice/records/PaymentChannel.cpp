/*
 * Builds a payment channel record from JSON, filling its code through the header's plainFields
 * list.
 */
#include "data/backoffice/records/PaymentChannel.h"

namespace tulvan {

PaymentChannel::PaymentChannel(const QJsonObject& json)
    : MultiLangObject<PaymentChannel>(Deferred())
{
    adoptPlainFields(json);
}

QString PaymentChannel::code() const
{
    return m_code;
}

} // namespace tulvan
