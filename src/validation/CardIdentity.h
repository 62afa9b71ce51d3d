#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

class RfidCard;

// What a presented card is known by, read from the reader's events the way
// the card objects read them (RfidCard::uidOf), so that the same-card rule,
// the transaction, the pairing of write replies and the restore cache all
// agree on which card an event is. An identity is only ever made from what
// was read: a found event, a card document or the card object.
//
// A uid that is no text reads as the empty text, which is then that card's
// uid like any other: such cards cannot be told apart, so one of them is
// not validated twice because the reader named it by a number.
//
// A contactless bank card commonly shows a new random uid at every
// activation; the token standing for it stays. So a bank card is also known
// by its token, once its document has told it (a card-found event has none).
// A token that reads empty (missing, null, a number) is no token: such bank
// cards are told apart by their uid alone.
class CardIdentity
{
public:
    // No card: an empty uid, no token.
    CardIdentity() = default;

    // A card-found event: its uid, and whether the chip is a bank card.
    static CardIdentity ofFoundEvent(const QVariantMap& found);
    // A card document: its uid, and for a bank card its token.
    static CardIdentity ofDocument(const QJsonObject& document);
    // A card object built from a document: as ofDocument reads that document.
    static CardIdentity ofCard(const RfidCard& card);

    const QString& uid() const { return m_uid; }
    // Empty unless a bank card's document gave one.
    const QString& emvToken() const { return m_emvToken; }
    bool isBankCard() const { return m_bankCard; }

    // The same card: the same uid, or two bank cards with the same token.
    bool isSameCard(const CardIdentity& other) const
    {
        return m_uid == other.m_uid || (!m_emvToken.isEmpty() && m_emvToken == other.m_emvToken);
    }

private:
    CardIdentity(QString uid, QString emvToken, bool bankCard);

    QString m_uid;
    QString m_emvToken;
    bool m_bankCard = false;
};
