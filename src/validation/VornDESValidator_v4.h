#pragma once

#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/FareProduct2.h"
#include "data/backoffice/records/PassengerType.h"
#include "media/ValidatorResult.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"
#include "validation/SecondGenerationValidator.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

namespace tulvan {
class Route;
}

// Decides on one read of a DESFire v4 card: the common card checks with the
// blacklist, the passenger profile, pass-back, the back office's pending
// card actions, then the card's products in order and the e-purse, with
// transfer windows and daily capping. Changes only the card object in
// memory; the verdict tells whether the card must be written back.
class VornDESValidator_v4 : public SecondGenerationValidator
{
    Q_OBJECT
public:
    explicit VornDESValidator_v4(DBManager& dbManager);

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;

private:
    using Product = VornDESv4::Card::ProductStruct;

    // Everything one validation works on, with the e-purse's fare product
    // and the card actions applied.
    struct Transaction : Tap<VornDESv4::Card, Product>
    {
        // A tap no step decides on is an invalid card.
        Transaction() { denyReason = ValidatorResult::CardInvalid; }

        tulvan::FareProduct2::Ptr fareProduct;
        tulvan::ActionRecord::Ptr actionRecord;
        // Every action applied in this tap; actionRecord is the last.
        QList<tulvan::ActionRecord::Ptr> actionRecords;
        tulvan::PassengerType::Ptr prevPassengerType;
    };

    bool processCardTransaction(Transaction& tx);
    bool processPassengerProfile(Transaction& tx);
    // "Setting passenger type to : …", the type's text made only when shown.
    void logPassengerTypeSet(const tulvan::PassengerType& type) const;
    bool isPassbackDetected(Transaction& tx);
    void decrementTransactionCounter(Transaction& tx);

    // Fare products, e-purse and capping.
    int transferMinutesOf(const Transaction& tx, const Product* product) const;
    void sortFareProducts(Transaction& tx);
    bool processFareProducts(Transaction& tx);
    // "Processing Product #…": the slot and the route's fare product.
    void logProcessingProduct(const Product& product, const Transaction& tx) const;
    bool processPeriodPass(Product* product, Transaction& tx);
    bool processStoredJourneys(Product* product, Transaction& tx);
    bool processEPurse(Transaction& tx);
    void addUsageLogEntry(Transaction& tx);
    int remainingTransferMin(const Transaction& tx, int productId, int windowMinutes) const;

    // Remote card actions.
    bool processActionList(Transaction& tx);
    // The fare product a top-up action names (logged); none when unknown.
    tulvan::FareProduct2::Ptr topupFareProduct(const tulvan::Action::Ptr& action);
    bool processActionPeriodPass(const tulvan::Action::Ptr& action, Transaction& tx);
    bool processActionStoredJourneys(const tulvan::Action::Ptr& action, Transaction& tx);
    bool processActionPassegerType(const tulvan::Action::Ptr& action, Transaction& tx);
    void completeAction(const tulvan::Action::Ptr& action, Transaction& tx,
                        const tulvan::ActionRecord::Ptr& record);
    void addTopupLogEntry(Transaction& tx);
    void logTopupSlot(const QString& code, const Product* slot) const;
    const QString& serialNumber();

    // Verdict and logs.
    ValidatorResult mapTransactionToValidatorResult(const Transaction& tx);
    void printCardInfo(const Transaction& tx);
    void printTransactionInfo(const Transaction& tx);

    // The device's serial number, for action records; read when first asked.
    std::optional<QString> m_serialNumber;
};
