#pragma once

#include "data/obu/Route.h"
#include "media/ValidatorResult.h"
#include "runtime/Configuration.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/RfidValidator.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <type_traits>

class PeriodPassRecord;

// What the validators of the first-generation card formats (DESFire v3 and
// v2, Ultralight C v1) share as validators: the frame of a validation with
// its start, end and summary lines, the tap's clock, the steps every format
// takes the same way (route, card state, blacklist, pass-back) and the
// steps of the formats that keep a period pass and stored journeys as
// records of their own. Log lines carry the tag the validator gives.
class FirstGenerationValidator : public RfidValidator
{
public:
    ValidatorResult getResult() override;

protected:
    FirstGenerationValidator(DBManager& dbManager, const char* tag);

    // What every first-generation transaction holds; each validator adds
    // its card and the products it tried.
    struct Tap
    {
        int amount = 0;
        bool writeBack = false;
        QString expiry;
        int transactionType = ValidatorResult::PeriodPassValidation;
        int denyReason = ValidatorResult::Valid;
        tulvan::Route* route = nullptr;
        int blockReason = 0; // the blacklist entry's reason of a listed card
    };

    // The transaction of a format with separate period-pass and
    // stored-journeys records: the products tried.
    template <typename Card, typename PeriodPass, typename StoredJourneys>
    struct PassAndJourneysTap : Tap
    {
        Card* card = nullptr;
        PeriodPass* periodPass = nullptr;
        StoredJourneys* storedJourneys = nullptr;
    };

    // One validation of a card of the validator's format: anything else is
    // refused as invalid. `decide` runs the transaction, sets m_result and
    // fills the summary's figures of the card; the end line and the summary
    // follow.
    template <typename Transaction, typename Decide>
    bool validateCard(RfidCard* rfidCard, tulvan::Route* route, Decide decide)
    {
        using Card = std::remove_pointer_t<decltype(Transaction::card)>;
        m_result.reset();
        auto* card = dynamic_cast<Card*>(rfidCard);
        if (!card) {
            refuseOtherCard();
            return false;
        }
        logStart();
        Transaction tx;
        tx.route = route;
        tx.card = card;
        FirstGeneration::Summary summary;
        const bool accepted = decide(tx, summary);
        summary.amount = tx.amount;
        summary.uid = card->getUid();
        summary.cardTemplate = card->getTemplate();
        summary.route = tx.route;
        logEnd(summary);
        return accepted;
    }

    // Reads the tap's clock, which every rule of the tap compares with.
    void startClock();
    // The clock, then the route: a card read off route is invalid.
    bool startOnRoute(Tap& tx);
    bool onRoute(Tap& tx) const;

    // False (with the deny reason) when the card's state refuses it.
    bool stateAccepts(RfidCard& card, int status, Tap& tx) const;
    // The card's own record in order: issued, its state, its expiry date
    // (with the expiry text of a card past it) and its version.
    bool cardRecordAccepts(RfidCard& card, int status, const QDate& expiryDate, Tap& tx) const;

    // False (with the deny reason) when a card blocked from the blacklist
    // is refused in the state it now has.
    bool blockedStateAccepts(int status, Tap& tx) const;

    // False (with the deny reason) when the card holds no product at all
    // (logged as `noProducts`, the format's text) or none usable here.
    bool productsToTry(bool anyOnCard, int usable, const char* noProducts, Tap& tx) const;

    // The blacklist step: a listed card is blocked, written back, and its
    // entry's reason goes on the verdict.
    template <typename Card>
    FirstGeneration::Blacklisting blacklist(Card& card, Tap& tx)
    {
        const FirstGeneration::Blacklisting listing
                = FirstGeneration::blockIfBlacklisted(m_tag, m_dbManager, card, m_time);
        if (listing.listed) {
            tx.blockReason = listing.blockReason;
            tx.writeBack = true;
        }
        return listing;
    }

    // True when the card's last tap, on `lastRouteId`, is a pass-back.
    bool passback(const QDateTime& lastTap, int lastRouteId, const Tap& tx);

    // The verdict's outcome and write-back decision.
    ValidatorResult verdictOf(const Tap& tx) const;
    // A personalised card's passenger on the verdict.
    void setPassenger(ValidatorResult& result, bool personalized, int passengerId);

    // Activates a product that is not active yet at the tap's time, with its
    // card state flag `slot`; `what` names the product in the log.
    template <typename Card, typename Product>
    void activate(Card& card, Product& product, int activeStatus, int slot, const QString& what)
    {
        if (int(product.getStatus()) == activeStatus)
            return;
        logActivation(what);
        product.setStatus(unsigned(activeStatus));
        product.setActivationTimestamp(m_time);
        card.updateStateFlags(slot, true);
    }

    // "  --- Issue date", type, status and activation lines of a product.
    template <typename Product>
    void logProductRecord(const Product& product, const QString& type) const
    {
        logProductRecord(product.getIssueTimestamp(), type, Product::statusToString(int(product.getStatus())),
                         product.getActivationTimestamp());
    }
    // "  name (id/type/status)", a product's line in the list of those found.
    template <typename Product>
    static QString productLine(tulvan::Route& route, const Product& product, const QString& type)
    {
        return QStringLiteral("  %1 (%2/%3/%4)")
                .arg(route.findFareProduct(product.getProductId()).getName())
                .arg(product.getProductId())
                .arg(type, Product::statusToString(product.getStatus()));
    }
    // The expiry, initial and remaining days lines of a period pass.
    void logPassDays(const QDateTime& expiry, int days, int remainingDays) const;

    // --- Formats with separate period-pass and stored-journeys records

    QDateTime periodPassExpiry(const PeriodPassRecord& pass) const;
    // 0 without a pass.
    int periodPassRemainingDays(const PeriodPassRecord* pass) const;
    // The lines of a period pass after its heading.
    void logPeriodPass(const PeriodPassRecord& pass) const;

    // The pass tried for the ride, judged by the shared rules: an expired
    // one is marked so on the card (written back). True when it may be
    // used; the caller activates it.
    template <typename Transaction, typename PeriodPass>
    bool periodPassUsable(Transaction& tx, PeriodPass* pass, int passengerType)
    {
        tx.periodPass = pass;
        tx.transactionType = ValidatorResult::PeriodPassValidation;
        tx.amount = 0;
        const FirstGeneration::Judgement judgement
                = FirstGeneration::judgePeriodPass(m_tag, *pass, passengerType, tx.route, m_time, hourly());
        tx.denyReason = judgement.denyReason;
        if (judgement.expired) {
            tx.card->setPeriodPassExpired(pass);
            tx.expiry = judgement.expiry;
            tx.writeBack = true;
            return false;
        }
        return judgement.denyReason == ValidatorResult::Valid;
    }

    // The stored journeys tried for the ride, with the journeys the card
    // holds for them; as above.
    template <typename Transaction, typename StoredJourneys>
    bool storedJourneysUsable(Transaction& tx, StoredJourneys* journeys, int remainingJourneys, int passengerType)
    {
        tx.storedJourneys = journeys;
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
        tx.amount = 0;
        const FirstGeneration::Judgement judgement = FirstGeneration::judgeStoredJourneys(
                m_tag, journeys->getProductId(), journeys->getStatus(), remainingJourneys,
                journeys->getActivationTimestamp(), journeys->getStatusAsMap(), passengerType, tx.route, m_time);
        tx.denyReason = judgement.denyReason;
        if (judgement.expired) {
            tx.card->setStoredJourneysExpired(journeys);
            tx.writeBack = true;
            return false;
        }
        return judgement.denyReason == ValidatorResult::Valid;
    }

    // The usage-log entry of the ride, on top of the fields the caller set:
    // where it was, the product used with its usage-log product type, and
    // the journeys before and after a stored-journeys ride.
    template <typename Transaction, typename Entry>
    void addRideEntry(Transaction& tx, Entry& entry, int passType, int journeysType, int remainingJourneys)
    {
        const tulvan::Route& route = *tx.route;
        entry.setDeviceId(unsigned(route.getDeviceId()));
        entry.setDeviceType(6);
        entry.setFromStopId(unsigned(route.getCurrentStop().getId()));
        entry.setRouteExecutionId(unsigned(route.getRouteExecution().tripsExecutionId));
        entry.setRouteId(unsigned(route.getAxisId()));
        entry.setToStopId(0);
        if (tx.periodPass) {
            entry.setProductId(unsigned(tx.periodPass->getProductId()));
            entry.setProductType(unsigned(passType));
        }
        if (tx.storedJourneys) {
            entry.setProductId(unsigned(tx.storedJourneys->getProductId()));
            entry.setProductType(unsigned(journeysType));
            entry.setJourneysBefore(unsigned(remainingJourneys + tx.amount));
            entry.setJourneysAfter(unsigned(remainingJourneys));
        }
        entry.setTimeStamp(m_time);
        tx.card->addUsageLogEntry(entry);
    }

    // The product a summary names: the stored journeys when both were tried.
    template <typename Transaction>
    static int productUsed(const Transaction& tx)
    {
        return tx.storedJourneys ? tx.storedJourneys->getProductId()
                                 : (tx.periodPass ? tx.periodPass->getProductId() : 0);
    }

    // The verdict's pass days or journeys, by the transaction's type.
    template <typename Transaction>
    void setPassOrJourneys(ValidatorResult& result, const Transaction& tx, int remainingJourneys) const
    {
        if (tx.transactionType == ValidatorResult::PeriodPassValidation) {
            result.setRemainingPassDays(periodPassRemainingDays(tx.periodPass));
        } else if (tx.transactionType == ValidatorResult::StoredJourneysValidation && tx.storedJourneys) {
            result.setJourneysBefore(remainingJourneys + tx.amount);
            result.setJourneysAfter(remainingJourneys);
        }
    }

    bool hourly() const;
    // A time as the logs give it.
    static QString iso(const QDateTime& time);

    Configuration m_configuration;
    ValidatorResult m_result;
    QDateTime m_time;

private:
    void refuseOtherCard();
    void logStart() const;
    void logEnd(FirstGeneration::Summary& summary);
    void logActivation(const QString& what) const;
    void logProductRecord(const QDateTime& issue, const QString& type, const QString& status,
                          const QDateTime& activation) const;

    const char* m_tag;
};
