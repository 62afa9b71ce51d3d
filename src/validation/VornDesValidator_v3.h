#pragma once

#include "media/ValidatorResult.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "validation/FirstGenerationValidator.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace tulvan {
class Route;
}

// Decides one tap of a DESFire v3 card: employee cards are handed on, then
// the common card checks with the blacklist and pass-back, then the card's
// period passes and stored journeys in order, with free transfers on the
// same stored-journeys product within its validity period. Changes only the
// card object in memory; the verdict tells whether to write it back.
class VornDesValidator_v3 : public FirstGenerationValidator
{
    Q_OBJECT
public:
    explicit VornDesValidator_v3(DBManager& dbManager);

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;

private:
    using Product = VornDes_v3::Product;
    using Card = VornDes_v3::Card;

    struct Transaction : Tap
    {
        int transferMinutes = 0;
        Card* card = nullptr;
        Product* product = nullptr;
    };

    bool processCardTransaction(Transaction& tx);
    bool checkEmployeeCard(Transaction& tx);
    bool processCommonChecks(Transaction& tx);
    bool checkCardCarrierId(Transaction& tx);
    bool passbackDetected(const Transaction& tx);
    void decrementTransactionCounter(Transaction& tx);
    ValidatorResult getValidationResult(const Transaction& tx);

    // Products and transfers.
    QList<Product*> getValidFareProducts(Card* card, tulvan::Route* route, Transaction& tx);
    bool processFareProducts(Card* card, tulvan::Route* route, Transaction& tx, const QList<Product*>& products);
    void printFareProducts(tulvan::Route* route, const QList<Product*>& products);
    bool processPeriodPass(Card* card, tulvan::Route* route, Product* product, Transaction& tx);
    bool processStoredJourneys(Card* card, tulvan::Route* route, Product* product, Transaction& tx);
    int checkProductEligibleForTransfer(Card* card, Product* product, tulvan::Route* route);
    bool checkProductExpired(Product* product, Transaction& tx);
    // Eligible for activation now, and for the card's passenger type.
    bool productUsableNow(Card* card, tulvan::Route* route, Product* product, Transaction& tx);
    QDateTime getProductExpiryTimestamp(const Product* product) const;
    int getProductRemainingDays(const Product* product) const;
    void setProductActive(Card* card, Product* product);
    bool decrementProductJourneys(Product* product);
    void addUsageLogEntry(Transaction& tx);
};
