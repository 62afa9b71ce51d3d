#include "validation/CardIdentity.h"

#include "media/cards/RfidCard.h"
#include "media/cards/emv/EmvCard.h"

#include <QJsonValue>

CardIdentity CardIdentity::ofFoundEvent(const QVariantMap& found)
{
    // The map form of the event's JSON: its uid converted back reads as the
    // document's would (a number is no text).
    return CardIdentity(QJsonValue::fromVariant(found.value(QStringLiteral("uid"))).toString());
}

CardIdentity CardIdentity::ofDocument(const QJsonObject& document)
{
    CardIdentity identity(RfidCard::uidOf(document));
    if (document.value(QLatin1String("template")).toString() == VornEMV::Card::MyTemplate)
        identity.emvToken = VornEMV::Card::tokenOf(document);
    return identity;
}
