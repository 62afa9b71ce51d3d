#pragma once

#include "dbservice/DBManagerPrivate.h"
#include "runtime/Configuration.h"
#include "validation/RfidValidator.h"

#include <QDateTime>
#include <QJsonArray>

#include <memory>

class Basket;

namespace VornEMV {
class Card;
}

// Validator of a contactless bank card tapped to pay for the basket
// composed on the touch screen. The reader has already run the payment
// kernel and reports its outcome code; this validator checks that code and
// the basket, fills the trip record the reader writes back (terminal, time,
// amount, one line per ticket), stores the paid tickets with the database
// service and makes the verdict. The card is always written back: a
// refused payment's trip record carries an amount of 0, so the reader never
// charges for tickets that were not issued.
class VornEmvValidator : public RfidValidator
{
    Q_OBJECT
public:
    struct Transaction {
        int denyReason = ValidatorResult::Valid;
        VornEMV::Card* card = nullptr;  // not owned
        tulvan::Route* route = nullptr; // not owned, may be null
    };

    VornEmvValidator(DBManager& db, std::shared_ptr<Basket> basket);

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& db) override;
    ValidatorResult getResult() override;

    Transaction createTransaction(VornEMV::Card* card, tulvan::Route* route);
    bool processCardTransaction(VornEMV::Card* card, tulvan::Route* route,
                                Transaction& transaction);
    ValidatorResult getValidationResult(const Transaction& transaction) const;
    void prepareCardData(VornEMV::Card* card);
    bool checkBasketLength(std::shared_ptr<Basket> basket);
    bool checkTripDataLength();
    // 0 when the database service stored the tickets, else the deny reason.
    int storeEMVtickets(VornEMV::Card* card, std::shared_ptr<Basket> basket);

    // The reader's outcome code (400 when it reported no error).
    static ValidatorResult::DenyReason mapEMVerrorToDenyReason(int readerCode);
    static ValidatorResult::DenyReason mapDBerrorToDenyReason(DBManagerPrivate::DBerror error);

    // The tickets as the database service stores them: one object per
    // basket ticket in the basket's order, unset numbers as null.
    static QJsonArray storedTickets(const Basket& basket, const VornEMV::Card& card);

private:
    // Removes the ticket lines and the amount from the trip record.
    static void refuseTrip(VornEMV::Card* card);

    std::shared_ptr<Basket> m_basket;
    Configuration m_configuration;
    ValidatorResult m_result;
    QDateTime m_validationTime;
};
