#include "media/cards/RfidCardFactory.h"

#include "media/cards/desfire_v2/DesfireV2Card.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"
#include "media/cards/emv/EmvCard.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "media/cards/ultralight_v2/UltralightV2Card.h"

#include <QJsonObject>

namespace {

// The card of the template's format; `json` makes the document only once a
// format matched, so a throwing constructor leaves nothing allocated.
template <typename MakeJson>
RfidCard* cardOf(const QString& name, const MakeJson& json)
{
    if (name == VornDes_v3::Card::MyTemplate)
        return new VornDes_v3::Card(json());
    if (name == VornDes_v2::Card::MyTemplate)
        return new VornDes_v2::Card(json());
    if (name == VornLUC::Card::MyTemplate)
        return new VornLUC::Card(json());
    if (name == VornLUCv2::Card::MyTemplate)
        return new VornLUCv2::Card(json());
    if (name == VornEMV::Card::MyTemplate)
        return new VornEMV::Card(json());
    if (name == VornDESv4::Card::MyTemplate)
        return new VornDESv4::Card(json());
    return nullptr;
}

} // namespace

RfidCard* RfidCardFactory::create(const QVariantMap& document)
{
    const QString name = document.value(QStringLiteral("template")).toString();
    return cardOf(name, [&document] { return QJsonObject::fromVariantMap(document); });
}

RfidCard* RfidCardFactory::create(const QJsonObject& document)
{
    // Read as the map form reads it.
    const QString name = document.value(QLatin1String("template")).toVariant().toString();
    return cardOf(name, [&document] { return document; });
}
