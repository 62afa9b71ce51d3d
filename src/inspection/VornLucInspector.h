#pragma once

#include "inspection/RfidInspector.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"

// Inspector of Ultralight C v1 cards: the card's one period pass or stored
// journeys matched against its single usage record, then issue, blocked,
// issuer and version checks. A refused card is reported as "card invalid"
// on an otherwise empty verdict.
class VornLucInspector : public RfidInspector
{
    Q_OBJECT
public:
    explicit VornLucInspector(DBManager& db);

    bool inspectCard(RfidCard* card) override;

private:
    struct Transaction
    {
        int transactionType = InspectorResult::PeriodPassValidation;
        int denyReason = InspectorResult::Valid;
        VornLUC::Card* card = nullptr;
        // The records of the last ride: the card's or the usage ones; not owned.
        VornLUC::PeriodPass* periodPass = nullptr;
        VornLUC::StoredJourneys* storedJourneys = nullptr;
    };

    // Which products the collection found.
    struct FoundProducts
    {
        bool periodPass = false;
        bool storedJourneys = false;
    };

    Transaction createTransaction(VornLUC::Card* card) const;
    bool processCardTransaction(VornLUC::Card* card, Transaction& transaction);
    FoundProducts getValidFareProducts(VornLUC::Card* card, Transaction& transaction);
    bool processCommonChecks(VornLUC::Card* card) const;
    bool processFareProducts(FoundProducts found, Transaction& transaction) const;
    void processPeriodPass(Transaction& transaction) const;
    void processStoredJourneys(Transaction& transaction) const;
    bool checkPeriodPassExpired(const Transaction& transaction) const;
    InspectorResult getValidationResult(const Transaction& transaction) const;

    // Stand for products the card no longer holds, from the usage record.
    VornLUC::PeriodPass m_usagePeriodPass;
    VornLUC::StoredJourneys m_usageStoredJourneys;
};
