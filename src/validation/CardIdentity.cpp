/*
 * Builds a card's identity from each of its three sources: the reader's found event, the card's
 * JSON document, or a card object. A token is recorded only for bank cards, and only the document
 * and card-object sources can supply one.
 */
#include "validation/CardIdentity.h"

#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"
#include "media/cards/emv/EmvCard.h"
#include "services/RfidManager.h"

#include <QJsonValue>

#include <utility>

CardIdentity::CardIdentity(QString uid, QString emvToken, bool bankCard)
    : m_uid(std::move(uid))
    , m_emvToken(std::move(emvToken))
    , m_bankCard(bankCard)
{
}

// For example, a found event whose uid is the number 12345 converts to a JSON number, and
// toString() on that gives an empty uid.
CardIdentity CardIdentity::ofFoundEvent(const QVariantMap& found)
{
    // The map form of the event's JSON: its uid converted back reads as the
    // document's would (a number is no text).
    const QString chip =
        RfidManager::CardType.value(found.value(QStringLiteral("type")).toInt());
    // The found event never carries a token, so the bank-card flag comes only from the chip name
    // that RfidManager::CardType maps from "type".
    return CardIdentity(QJsonValue::fromVariant(found.value(QStringLiteral("uid"))).toString(),
                        QString(), chip == VornEMV::FormatIdentity::MyTemplate);
}

CardIdentity CardIdentity::ofDocument(const QJsonObject& document)
{
    const bool bankCard =
        document.value(QLatin1String("template")).toString() == VornEMV::FormatIdentity::MyTemplate;
    // The token is read only when "template" names a bank card, so other cards keep an empty
    // token.
    return CardIdentity(RfidCard::uidOf(document),
                        bankCard ? VornEMV::Card::tokenOf(document) : QString(), bankCard);
}

CardIdentity CardIdentity::ofCard(const RfidCard& card)
{
    // Only a VornEMV::Card object supplies a token and counts as a bank card. Every other card
    // object gets its uid alone.
    if (const auto* bankCard = dynamic_cast<const VornEMV::Card*>(&card))
        return CardIdentity(card.getUid(), bankCard->getEMVcardToken(), true);
    return CardIdentity(card.getUid(), QString(), false);
}
