#include "data/backoffice/records/TicketMaterial.h"

namespace tulvan {

TicketMaterial::TicketMaterial(const QJsonObject& json)
    : MultiLangObject<TicketMaterial>(json)
{
}

QString TicketMaterial::code() const
{
    return textField(QStringLiteral("code"));
}

} // namespace tulvan
