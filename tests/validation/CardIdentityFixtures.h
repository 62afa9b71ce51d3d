#pragma once

// Card identities as the card road reads them from the reader's events.
#include "validation/CardIdentity.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

namespace validatortest {

// A smart card's document: its uid.
inline CardIdentity smartCardIdentity(const QString& uid)
{
    return CardIdentity::ofDocument(QJsonObject{{"uid", uid}, {"template", "VornDESv4"}});
}

// A bank card's document: its uid and the token as the reader gave it (any
// JSON value, so that one that is no text can be tried).
inline CardIdentity bankCardIdentity(const QString& uid, const QJsonValue& token)
{
    return CardIdentity::ofDocument(
        QJsonObject{{"uid", uid}, {"template", "EMV"}, {"data", QJsonObject{{"EMVtoken", token}}}});
}

// A card-found event for a chip: 256 a DESFire card, 512 a bank card.
inline CardIdentity foundIdentity(const QString& uid, int chip)
{
    return CardIdentity::ofFoundEvent(QVariantMap{{"uid", uid}, {"type", chip}});
}

} // namespace validatortest
