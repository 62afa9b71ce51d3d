#pragma once

#include <QJsonObject>
#include <QString>

// Abstract card object: one per card document the card reader delivers.
// Card objects are passive values used on the thread that made them; the
// owner destroys them through this base.
class RfidCard
{
public:
    RfidCard() = default;
    virtual ~RfidCard();

    // Template name of the card's format ("VornDESv3", "EMV", ...).
    virtual QString getTemplate() const = 0;
    // The card's UID text as the document gives it.
    virtual QString getUid() const = 0;
    // A document's "uid" as every format reads it: a text; anything else,
    // or none, reads as the empty text. Whoever pairs card events with a
    // card reads the uid this way, so that they agree with the card object.
    static QString uidOf(const QJsonObject& document);
    // The reader's chip-type code, passed through uninterpreted.
    virtual int getType() const = 0;
    // The card document to write back to the card.
    virtual QJsonObject toJson() const = 0;

protected:
    RfidCard(const RfidCard&) = default;
    RfidCard& operator=(const RfidCard&) = default;
};
