#pragma once

#include "media/ValidatorResult.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "runtime/Configuration.h"
#include "validation/RfidValidator.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace tulvan {
class Route;
}

// Decides one tap of an Ultralight C v1 card: the common card checks with
// the card's expiry, its carrier, the blacklist and pass-back, then its
// period pass and its stored journeys. The card keeps a single usage
// record, replaced at every ride, and has no transaction counter.
class VornLucValidator : public RfidValidator
{
    Q_OBJECT
public:
    explicit VornLucValidator(DBManager& dbManager);
    ~VornLucValidator() override;

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;
    ValidatorResult getResult() override;

private:
    using Card = VornLUC::Card;
    using PeriodPass = VornLUC::PeriodPass;
    using StoredJourneys = VornLUC::StoredJourneys;
    using CardType = VornLUC::State::CardType;

    struct Transaction
    {
        int amount = 0;
        bool writeBack = false;
        QString expiry;
        int transactionType = ValidatorResult::PeriodPassValidation;
        int denyReason = ValidatorResult::Valid;
        tulvan::Route* route = nullptr;
        Card* card = nullptr;
        PeriodPass* periodPass = nullptr;
        StoredJourneys* storedJourneys = nullptr;
    };

    Transaction createTransaction(Card* card, tulvan::Route* route) const;
    bool processCardTransaction(Transaction& tx);
    CardType getValidFareProducts(Card* card, tulvan::Route* route, Transaction& tx);
    bool processCommonChecks(Transaction& tx);
    bool checkCardCarrierId(Transaction& tx);
    bool checkCardBlacklisted(Card* card, int& newStatus);
    bool checkCardPassback(Transaction& tx);
    bool processFareProducts(Card* card, tulvan::Route* route, Transaction& tx, const CardType& usable);
    void printFareProducts(Card* card, tulvan::Route* route, const CardType& usable);
    void printPeriodPass(tulvan::Route* route, const PeriodPass* pass);
    void printStoredJourneys(tulvan::Route* route, const StoredJourneys* journeys);
    bool processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx);
    bool processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys, Transaction& tx);
    QDateTime getPeriodPassExpiryTimestamp(const PeriodPass* pass) const;
    int getPeriodPassRemainingDays(const PeriodPass* pass) const;
    void setPeriodPassActive(Card* card, PeriodPass* pass);
    void setStoredJourneysActive(Card* card, StoredJourneys* journeys);
    void decrementProductJourneys(StoredJourneys* journeys);
    void addUsageLogEntry(Transaction& tx);
    ValidatorResult getValidationResult(const Transaction& tx);
    bool hourly() const;

    Configuration m_configuration;
    ValidatorResult m_result;
    QDateTime m_time;
};
