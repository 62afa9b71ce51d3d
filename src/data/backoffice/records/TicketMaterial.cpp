#include "data/backoffice/records/TicketMaterial.h"

namespace tulvan {

TicketMaterial::TicketMaterial(const QJsonObject& json)
    : MultiLangObject<TicketMaterial>(Deferred())
{
    adopt(json, [this](auto&& visit) { plainFields(*this, visit); });
}

void TicketMaterial::writePlain(QJsonObject& json) const
{
    putPlainFields(json, [this](auto&& visit) { plainFields(*this, visit); });
}

QString TicketMaterial::code() const
{
    return m_code;
}

} // namespace tulvan
