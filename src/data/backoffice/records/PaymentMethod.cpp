#include "data/backoffice/records/PaymentMethod.h"

namespace tulvan {

PaymentMethod::PaymentMethod(const QJsonObject& json)
    : MultiLangObject<PaymentMethod>(json)
{
}

QString PaymentMethod::code() const
{
    return textField(QStringLiteral("code"));
}

} // namespace tulvan
