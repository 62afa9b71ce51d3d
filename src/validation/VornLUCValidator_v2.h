#pragma once

#include "data/backoffice/records/CappingRule.h"
#include "media/ValidatorResult.h"
#include "media/cards/ultralight_v2/UltralightV2Card.h"
#include "validation/SecondGenerationValidator.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace tulvan {
class Route;
}

// Decides on one read of an Ultralight C v2 card: the common card checks
// with the blacklist, pass-back, then its two product slots in order with
// transfer windows and daily zone capping. The single usage record, replaced
// at every ride, also counts the day's trips of up to two zones. Changes
// only the card object in memory; the verdict tells whether to write it.
class VornLUCValidator_v2 : public SecondGenerationValidator
{
    Q_OBJECT
public:
    explicit VornLUCValidator_v2(DBManager& dbManager);

    bool validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb& tickets) override;

    // Counts `amount` trips of the zone in the record's zone entries: the
    // first entry of that zone or a free one takes it, up to 15 a day.
    static void updateTripUsage(VornLUCv2::Card::UsageLog& record, int amount, int zone);

private:
    using Product = VornLUCv2::Card::Product;

    struct Transaction : Tap<VornLUCv2::Card, Product>
    {
        tulvan::CappingRule::Ptr cappingRule;
    };

    bool processCardTransaction(Transaction& tx);
    bool isPassbackDetected(Transaction& tx);

    bool processFareProducts(Transaction& tx);
    bool processPeriodPass(Product* product, Transaction& tx);
    bool processStoredJourneys(Product* product, Transaction& tx);
    void addUsageLogEntry(Transaction& tx);
    int remainingTransferMin(const Transaction& tx, int productId);

    ValidatorResult mapTransactionToValidatorResult(const Transaction& tx);
    void printCardInfo(const Transaction& tx);
    void printTransactionInfo(const Transaction& tx);
};
