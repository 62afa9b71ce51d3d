#include "media/cards/RfidCard.h"

// Out of line so the vtable has one home.
RfidCard::~RfidCard() = default;

QString RfidCard::uidOf(const QJsonObject& document)
{
    return document.value(QLatin1String("uid")).toString();
}
