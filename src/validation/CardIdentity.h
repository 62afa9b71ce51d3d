#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// What a presented card is known by, read from the reader's events the way
// the card objects read it (RfidCard::uidOf), so that the same-card rule,
// the transaction, the pairing of write replies and the restore cache all
// agree on which card an event is.
//
// A uid that is no text reads as the empty text, which is then that card's
// uid like any other: such cards cannot be told apart, so one of them is
// not validated twice because the reader named it by a number.
//
// A contactless bank card commonly shows a new random uid at every
// activation; the token standing for it stays. So a bank card is also known
// by its token, once its document has told it (a card-found event has none).
struct CardIdentity {
    CardIdentity() = default;
    // A card known by its uid alone.
    CardIdentity(const QString& cardUid) // NOLINT: a uid is an identity
        : uid(cardUid)
    {
    }
    CardIdentity(const char* cardUid) // NOLINT: as above, from a literal
        : uid(QString::fromUtf8(cardUid))
    {
    }
    CardIdentity(const QString& cardUid, std::optional<QString> token)
        : uid(cardUid)
        , emvToken(std::move(token))
    {
    }

    // A card-found event: its uid only.
    static CardIdentity ofFoundEvent(const QVariantMap& found);
    // A card document: its uid, and for a bank card its token.
    static CardIdentity ofDocument(const QJsonObject& document);

    // The same card: the same uid, or two bank cards with the same token.
    bool isSameCard(const CardIdentity& other) const
    {
        return uid == other.uid || (emvToken && other.emvToken && *emvToken == *other.emvToken);
    }

    QString uid;
    // Only for a bank card whose document has been read.
    std::optional<QString> emvToken;
};
