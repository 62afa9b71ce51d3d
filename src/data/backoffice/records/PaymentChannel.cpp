#include "data/backoffice/records/PaymentChannel.h"

namespace tulvan {

PaymentChannel::PaymentChannel(const QJsonObject& json)
    : MultiLangObject<PaymentChannel>(Deferred())
{
    adopt(json, [this](auto&& visit) { plainFields(*this, visit); });
}

void PaymentChannel::writePlain(QJsonObject& json) const
{
    putPlainFields(json, [this](auto&& visit) { plainFields(*this, visit); });
}

QString PaymentChannel::code() const
{
    return m_code;
}

} // namespace tulvan
