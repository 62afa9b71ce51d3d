#pragma once

#include "media/ValidatorResult.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "runtime/Configuration.h"
#include "validation/RfidValidator.h"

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
class VornDesValidator_v3 : public RfidValidator
{
    Q_OBJECT
public:
    explicit VornDesValidator_v3(DBManager& dbManager);
    ~VornDesValidator_v3() override;

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;
    ValidatorResult getResult() override;

private:
    using Product = VornDes_v3::Product;
    using Card = VornDes_v3::Card;

    struct Transaction
    {
        int amount = 0;
        int transferMinutes = 0;
        bool writeBack = false;
        QString expiry;
        int transactionType = ValidatorResult::PeriodPassValidation;
        int denyReason = ValidatorResult::Valid;
        tulvan::Route* route = nullptr;
        Card* card = nullptr;
        Product* product = nullptr;
        int blockReason = 0;
    };

    Transaction createTransaction(Card* card, tulvan::Route* route) const;
    bool processCardTransaction(Transaction& tx);
    bool checkEmployeeCard(Transaction& tx);
    bool processCommonChecks(Transaction& tx);
    bool checkCardCarrierId(Transaction& tx);
    bool checkCardBlacklisted(Transaction& tx);
    bool checkCardPassback(Transaction& tx);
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
    QDateTime getProductExpiryTimestamp(const Product* product) const;
    int getProductRemainingDays(const Product* product) const;
    bool setProductActive(Card* card, Product* product);
    bool decrementProductJourneys(Product* product);
    void addUsageLogEntry(Transaction& tx);
    bool hourly() const;

    Configuration m_configuration;
    ValidatorResult m_result;
    QDateTime m_time;
};
