#pragma once

#include "inspection/RfidInspector.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"

#include <QList>

// Inspector of DESFire v3 cards: the inspector's checks (employee card,
// transaction counter, issue state, issuer, version, carrier, blocked state),
// then the last ride reconstructed from the newest usage-log entry.
class VornDesInspector_v3 : public RfidInspector
{
    Q_OBJECT
public:
    explicit VornDesInspector_v3(DBManager& db);

    bool inspectCard(RfidCard* card) override;

private:
    struct Transaction
    {
        // Journeys the last ride took: 1 for stored journeys without transfer.
        int journeysUsed = 0;
        bool isTransfer = false;
        int transactionType = InspectorResult::PeriodPassValidation;
        int denyReason = InspectorResult::Valid;
        VornDes_v3::Card* card = nullptr;
        // A slot of the card or the usage product; not owned.
        VornDes_v3::Product* product = nullptr;
    };

    Transaction createTransaction(VornDes_v3::Card* card) const;
    bool processCardTransaction(VornDes_v3::Card* card, Transaction& transaction);
    bool checkEmployeeCard(VornDes_v3::Card* card) const;
    bool processCommonChecks(VornDes_v3::Card* card, Transaction& transaction);
    bool checkCardCarrierId(VornDes_v3::Card* card) const;
    bool getLastTransactionProduct(VornDes_v3::Card* card, Transaction& transaction);
    VornDes_v3::Product* getUsageLogProduct(const VornDes_v3::UsageLogEntry& entry, Transaction& transaction);
    void printFareProducts(const QList<VornDes_v3::Product*>& products) const;
    bool processFareProducts(VornDes_v3::Card* card, Transaction& transaction) const;
    bool checkProductEligibleForTransfer(VornDes_v3::Card* card, VornDes_v3::Product* product) const;
    bool checkProductExpired(const Transaction& transaction) const;
    InspectorResult getInspectionResult(const Transaction& transaction) const;
    int getProductRemainingDays(const VornDes_v3::Product* product) const;
    QDateTime getProductExpiryTimestamp(const VornDes_v3::Product* product) const;

    // Stands for a product the card no longer holds, from the usage log.
    VornDes_v3::Product m_usageProduct;
};
