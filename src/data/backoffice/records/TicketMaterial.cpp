/*
 * Builds a ticket material record from JSON, filling its code through the header's plainFields
 * list.
 */
#include "data/backoffice/records/TicketMaterial.h"

namespace tulvan {

TicketMaterial::TicketMaterial(const QJsonObject& json)
    : MultiLangObject<TicketMaterial>(Deferred())
{
    adoptPlainFields(json);
}

QString TicketMaterial::code() const
{
    return m_code;
}

} // namespace tulvan
