#pragma once

#include "inspection/RfidInspector.h"
#include "media/cards/desfire_v2/DesfireV2Card.h"

// Inspector of DESFire v2 cards: issue, blocked, issuer and version checks,
// then the last ride from the newest usage-log entry. A refused card is
// reported as "card invalid" on an otherwise empty verdict.
class VornDesInspector_v2 : public RfidInspector
{
    Q_OBJECT
public:
    explicit VornDesInspector_v2(DBManager& db);

    bool inspectCard(RfidCard* card) override;

private:
    struct Transaction
    {
        int transactionType = InspectorResult::PeriodPassValidation;
        int denyReason = InspectorResult::Valid;
        VornDes_v2::Card* card = nullptr;
        // The records of the last ride: the card's or the usage ones; not owned.
        VornDes_v2::PeriodPass* periodPass = nullptr;
        VornDes_v2::StoredJourneys* storedJourneys = nullptr;
    };

    Transaction createTransaction(VornDes_v2::Card* card) const;
    bool processCardTransaction(VornDes_v2::Card* card, Transaction& transaction);
    bool processCommonChecks(VornDes_v2::Card* card) const;
    bool processFareProducts(VornDes_v2::Card* card, Transaction& transaction);
    void processPeriodPass(VornDes_v2::PeriodPass* pass, Transaction& transaction) const;
    void processStoredJourneys(VornDes_v2::StoredJourneys* journeys, Transaction& transaction) const;
    VornDes_v2::PeriodPass* getUsageLogPeriodPass(const VornDes_v2::UsageLogEntry& entry);
    VornDes_v2::StoredJourneys* getUsageLogStoredJourneys(const VornDes_v2::UsageLogEntry& entry);
    bool checkPeriodPassExpired(const Transaction& transaction) const;
    InspectorResult getInspectionResult(const Transaction& transaction) const;

    // Stand for products the card no longer holds, from the usage log.
    VornDes_v2::PeriodPass m_usagePeriodPass;
    VornDes_v2::StoredJourneys m_usageStoredJourneys;
};
