#include "data/backoffice/records/PaymentMethod.h"

namespace tulvan {

PaymentMethod::PaymentMethod(const QJsonObject& json)
    : MultiLangObject<PaymentMethod>(Deferred())
{
    adopt(json, [this](auto&& visit) { plainFields(*this, visit); });
}

void PaymentMethod::writePlain(QJsonObject& json) const
{
    putPlainFields(json, [this](auto&& visit) { plainFields(*this, visit); });
}

QString PaymentMethod::code() const
{
    return m_code;
}

} // namespace tulvan
