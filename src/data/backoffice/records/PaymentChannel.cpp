#include "data/backoffice/records/PaymentChannel.h"

namespace tulvan {

PaymentChannel::PaymentChannel(const QJsonObject& json)
    : MultiLangObject<PaymentChannel>(json)
{
}

QString PaymentChannel::code() const
{
    return textField(QStringLiteral("code"));
}

} // namespace tulvan
