#pragma once

#include "media/ValidatorResult.h"
#include "media/cards/desfire_v2/DesfireV2Card.h"
#include "validation/FirstGenerationValidator.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace tulvan {
class Route;
}

// Decides one tap of a DESFire v2 card: the common card checks with the
// card's expiry, the blacklist and pass-back, then its two period passes and
// its stored journeys, whose remaining journeys the card itself counts.
// Every stored-journeys tap costs a journey: the format has no transfers.
class VornDesValidator_v2 : public FirstGenerationValidator
{
    Q_OBJECT
public:
    explicit VornDesValidator_v2(DBManager& dbManager);

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;

private:
    using Card = VornDes_v2::Card;
    using PeriodPass = VornDes_v2::PeriodPass;
    using StoredJourneys = VornDes_v2::StoredJourneys;
    using CardType = VornDes_v2::State::CardType;

    using Transaction = PassAndJourneysTap<Card, PeriodPass, StoredJourneys>;

    bool processCardTransaction(Transaction& tx);
    CardType getValidFareProducts(Card* card, tulvan::Route* route, Transaction& tx);
    bool processCommonChecks(Transaction& tx);
    bool passbackDetected(const Transaction& tx);
    bool processFareProducts(Card* card, tulvan::Route* route, Transaction& tx, const CardType& usable);
    void printFareProducts(Card* card, tulvan::Route* route, const CardType& usable);
    void printPeriodPass(tulvan::Route* route, const PeriodPass* pass);
    void printStoredJourneys(Card* card, tulvan::Route* route, const StoredJourneys* journeys);
    bool processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx);
    bool processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys, Transaction& tx);
    void setPeriodPassActive(Card* card, PeriodPass* pass);
    void setStoredJourneysActive(Card* card, StoredJourneys* journeys);
    void decrementProductJourneys(Card* card);
    void decrementTransactionCounter(Transaction& tx);
    void addUsageLogEntry(Transaction& tx);
    ValidatorResult getValidationResult(const Transaction& tx);
};
