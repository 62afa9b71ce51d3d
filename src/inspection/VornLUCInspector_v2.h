#pragma once

#include "inspection/RfidInspector.h"
#include "media/cards/ultralight_v2/UltralightV2Card.h"

#include <QList>

// Inspector of Ultralight C v2 cards: the format's own checks (issue state,
// issuer, version 2, carrier, blocked state), then the last ride from the
// card's single usage record, a transfer reported as such.
class VornLUCInspector_v2 : public RfidInspector
{
    Q_OBJECT
public:
    explicit VornLUCInspector_v2(DBManager& db);

    bool inspectCard(RfidCard* card) override;

private:
    using Product = VornLUCv2::Card::Product;

    struct Transaction
    {
        // Journeys the last ride took: 1 for stored journeys without transfer.
        int journeysUsed = 0;
        // A pass ends at 00:00 UTC of its last day instead of to the hour.
        bool dayEnd = false;
        int transactionType = InspectorResult::PeriodPassValidation;
        int denyReason = InspectorResult::Valid;
        VornLUCv2::Card* card = nullptr;
        // The first candidate, then the product of the last ride; not owned.
        Product* product = nullptr;
        QList<Product*> products;
        QDateTime inspectionTime;
    };

    Transaction createTransaction(VornLUCv2::Card* card) const;
    bool processCardTransaction(Transaction& transaction);
    void printCardInfo(const Transaction& transaction) const;
    void sortFareProducts(Transaction& transaction) const;
    bool processCommonChecks(Transaction& transaction) const;
    bool processFareProducts(Transaction& transaction);
    Product* getUsageLogProduct(const VornLUCv2::Card::UsageLog& usage);
    void processPeriodPass(Product* product, Transaction& transaction) const;
    void processStoredJourneys(Product* product, Transaction& transaction) const;
    bool checkProductEligibleForTransfer(const Transaction& transaction) const;
    bool checkProductExpired(const Transaction& transaction) const;
    InspectorResult mapTransactionToInspectorResult(const Transaction& transaction) const;
    void printTransactionInfo(const Transaction& transaction) const;

    // Stands for a product the card no longer holds, from the usage record.
    Product m_usageProduct;
};
