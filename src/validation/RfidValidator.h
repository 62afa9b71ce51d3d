#pragma once

#include "media/ValidatorResult.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class DBManager;
class RfidCard;
class TicketDb;

namespace tulvan {
class Route;
}

// Base of every card validator. A fresh validator is made for every card
// transaction, so no state carries over from one card to the next.
class RfidValidator : public QObject
{
    Q_OBJECT
public:
    explicit RfidValidator(DBManager& dbManager);

    // True when the card was accepted; the verdict is left for getResult().
    // The route may be empty when none is held. The card stays the caller's.
    virtual bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& store) = 0;
    virtual ValidatorResult getResult() = 0;

    // The time cut down to an even second (the milliseconds stay): every
    // time a card validation writes or compares is taken through it.
    static QDateTime standardiseTime(const QDateTime& time);

signals:
    void foundEmployeeCard(const QString& Uid, uint employeeId);

protected:
    DBManager& m_dbManager;
};
