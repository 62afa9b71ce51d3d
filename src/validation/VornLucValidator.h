#pragma once

#include "media/ValidatorResult.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "validation/FirstGenerationValidator.h"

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
class VornLucValidator : public FirstGenerationValidator
{
    Q_OBJECT
public:
    explicit VornLucValidator(DBManager& dbManager);

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;

private:
    using Card = VornLUC::Card;
    using PeriodPass = VornLUC::PeriodPass;
    using StoredJourneys = VornLUC::StoredJourneys;
    using CardType = VornLUC::State::CardType;

    using Transaction = PassAndJourneysTap<Card, PeriodPass, StoredJourneys>;

    bool processCardTransaction(Transaction& tx);
    CardType getValidFareProducts(Card* card, tulvan::Route* route, Transaction& tx);
    bool processCommonChecks(Transaction& tx);
    bool checkCardCarrierId(Transaction& tx);
    bool passbackDetected(const Transaction& tx);
    bool processFareProducts(Card* card, tulvan::Route* route, Transaction& tx, const CardType& usable);
    void printFareProducts(Card* card, tulvan::Route* route, const CardType& usable);
    void printPeriodPass(tulvan::Route* route, const PeriodPass* pass);
    void printStoredJourneys(tulvan::Route* route, const StoredJourneys* journeys);
    bool processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx);
    bool processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys, Transaction& tx);
    void setPeriodPassActive(Card* card, PeriodPass* pass);
    void setStoredJourneysActive(Card* card, StoredJourneys* journeys);
    void decrementProductJourneys(StoredJourneys* journeys);
    void addUsageLogEntry(Transaction& tx);
    ValidatorResult getValidationResult(const Transaction& tx);
};
