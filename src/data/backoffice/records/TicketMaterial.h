#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// A medium a fare product is issued on; "TM_PAPER_TICKET" is the paper ticket.
class TicketMaterial : public MultiLangObject<TicketMaterial>
{
public:
    explicit TicketMaterial(const QJsonObject& json);

    QString code() const;

private:
    friend class Object<TicketMaterial>;
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("code", self.m_code);
    }

    QString m_code;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::TicketMaterial::Ptr)
