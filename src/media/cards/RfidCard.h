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
    // The reader's chip-type code, passed through uninterpreted.
    virtual int getType() const = 0;
    // The card document to write back to the card.
    virtual QJsonObject toJson() const = 0;

protected:
    RfidCard(const RfidCard&) = default;
    RfidCard& operator=(const RfidCard&) = default;
};
