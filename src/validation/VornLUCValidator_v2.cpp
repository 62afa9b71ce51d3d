/*
 * Decides on one tap of a second-generation card of this format by passing its own steps to the
 * shared validateCard flow. The steps run in order: route check, card dump, product ordering, card
 * and blacklist checks, pass-back, then the first product that accepts the ride. A ride that is
 * accepted replaces the card's single usage record, carries its zone counters forward, and adds
 * trips to a zone when a stored-journeys capping rule is found. Pass-back instead copies the last
 * ride into the transaction and turns write-back off. Only the card object in memory is changed.
 */
#include "validation/VornLUCValidator_v2.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "validation/CardValidationCommon.h"
#include "validation/CardValidationLog.h"

#include <QDebug>

using VornLUCv2::Card;

namespace {

const char* const Tag = "[validator::VornLUCv2] ";
// Name of the capping rule looked up for stored-journeys rides. When the route has no rule of this
// name, zone counting is skipped.
const QString kStoredJourneysRule = QStringLiteral("STORED_JOURNEYS");
// The usage record holds a zone's daily trips in four bits.
const int kMaxTripCount = 15;
// Stop group ids above this value are refused by updateTripUsage and are not counted.
const int kMaxZoneId = 15;

// Shorthands that add this validator's tag to the shared card-validation log macros.
#define lucInfo() CARD_VALIDATION_INFO(Tag)
#define lucWarning() CARD_VALIDATION_WARNING(Tag)
#define lucCritical() CARD_VALIDATION_CRITICAL(Tag)

} // namespace

VornLUCValidator_v2::VornLUCValidator_v2(DBManager& dbManager)
    : SecondGenerationValidator(dbManager, Tag)
{
}

bool VornLUCValidator_v2::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    // The message is used when the card is not of this type. The three member callbacks decide the
    // tap, build the verdict and print its summary.
    return validateCard(rfidCard, route.get(), "Not an VornLUCv2 card", &VornLUCValidator_v2::processCardTransaction,
                        &VornLUCValidator_v2::mapTransactionToValidatorResult,
                        &VornLUCValidator_v2::printTransactionInfo);
}

bool VornLUCValidator_v2::processCardTransaction(Transaction& tx)
{
    if (!onRoute(tx))
        return false;
    printCardInfo(tx);
    // Each product's ordering key is its remaining transfer minutes at the validation time.
    orderProducts(tx, [&](Product* product) { return remainingTransferMin(tx, product->productId); });
    if (!cardAccepted(tx, 2) || !blacklistAccepts(tx))
        return false;
    // A pass-back ends the tap without a usage entry. isPassbackDetected has already set the deny
    // reason and turned off write-back.
    if (isPassbackDetected(tx))
        return false;
    if (!processFareProducts(tx))
        return false;
    // Only reached after a product has accepted the ride.
    addUsageLogEntry(tx);
    return true;
}

// A card with no usage record cannot be a pass-back. On a match, the transaction is made to
// describe the earlier ride, and the card is left unwritten.
bool VornLUCValidator_v2::isPassbackDetected(Transaction& tx)
{
    const Card::UsageLog* last = tx.card->lastUsage();
    if (!last) {
        lucWarning() << "WARN: Skipping pass-back detection. Card not used before";
        return false;
    }
    const int seconds = passbackSeconds();
    // A period-pass ride reports 0 remaining minutes, and any other ride reports the transfer time
    // left on its product.
    const int remaining = last->transactionType == Card::ValidationPeriodPass
            ? 0
            : remainingTransferMin(tx, last->productId);
    if (!passbackSince(last->transactionTimestamp, last->routeId, seconds, tx))
        return false;

    tx.product = tx.card->findProduct(last->productId);
    // Stored journeys show the one ride already taken, and other products show 0.
    tx.amount = last->transactionType == Card::ValidationStoredJourneys ? 1 : 0;
    // The shared table also knows the capped ride (25) this validator writes.
    tx.transactionType = CardValidation::verdictTypeForCardLogType(last->transactionType);
    tx.cappingRule.reset();
    tx.denyReason = ValidatorResult::CardPassback;
    tx.transferMinutes = remaining;
    tx.writeBack = false;
    return true;
}

// The window is the validity period that the lookups give for this route and product.
int VornLUCValidator_v2::remainingTransferMin(const Transaction& tx, int productId)
{
    // Measured to the validation time, like every other rule of the tap.
    return tx.card->remainingTransferMin(productId, m_lookups.validityPeriodMin(tx.route, productId), tx.time);
}

bool VornLUCValidator_v2::processFareProducts(Transaction& tx)
{
    logProductOrder(tx, &Product::productNum,
                    [&](const Product* product) { return remainingTransferMin(tx, product->productId); });
    // With no product left to try, the tap is refused as CardInvalid.
    if (tx.products.isEmpty()) {
        lucCritical() << "Card does not contain any valid products.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    // firstProductTaken gets both handlers, and the first product that accepts ends the search.
    if (firstProductTaken(tx, &VornLUCValidator_v2::processPeriodPass, &VornLUCValidator_v2::processStoredJourneys))
        return true;
    lucCritical() << "Could not validate any of the available Products.";
    return false;
}

bool VornLUCValidator_v2::processPeriodPass(Product* product, Transaction& tx)
{
    lucInfo() << "Processing Product #" << product->productNum << " : "
              << tx.route->findFareProduct(product->productId).toString();
    logProductState(*product, std::nullopt);
    logPassTimes(*product, tx);
    return periodPassTakes(product, tx);
}

bool VornLUCValidator_v2::processStoredJourneys(Product* product, Transaction& tx)
{
    // With no capping rule, the threshold is 0, and addUsageLogEntry does not count zone trips.
    tx.cappingRule = m_lookups.findCappingRule(tx.route, kStoredJourneysRule);
    JourneyRide ride;
    ride.threshold = tx.cappingRule ? tx.cappingRule->thresholdAmount() : 0;
    // Today's trips are read for the current stop group, which serves as the zone.
    ride.tripsToday = tx.card->tripsToday(tx.route->getCurrentStopGroup().getId());
    ride.windowMinutes = m_lookups.validityPeriodMin(tx.route, product->productId);
    ride.remainingMinutes = tx.card->remainingTransferMin(product->productId, ride.windowMinutes, tx.time);

    lucInfo() << "Processing Product #" << product->productNum << " : "
              << m_lookups.fareProductName(tx.route, product->productId);
    logProductState(*product, std::nullopt);
    logJourneyRide(*product, ride);
    // The decrement is passed as a callback, so storedJourneysTake decides whether the ride is
    // taken from the product.
    return storedJourneysTake(product, tx, ride, [&] { tx.card->decrementJourneys(product, 1); });
}

// Entries are scanned in order, and the first one with this zone or with a zone id of 0 or less
// takes the trips. For example, with entries {3:14} and {0:0}, zone 3 plus 2 trips caps at 15 with
// a warning. Zone 7 skips the first entry and gets {7:2}. When no entry matches, nothing is
// counted.
void VornLUCValidator_v2::updateTripUsage(Card::UsageLog& record, int amount, int zone)
{
    if (zone > kMaxZoneId) {
        lucCritical() << "ERROR: Cannot update trip usage. StopGroupId is out of range (>15) : " << zone;
        return;
    }
    // The range check comes first, so a bad zone is logged even when there is nothing to count.
    if (record.zones.isEmpty() || amount == 0)
        return;
    for (Card::CappingEntry& entry : record.zones) {
        if (entry.zoneId != zone && entry.zoneId > 0)
            continue;
        const int count = entry.count + amount;
        // Below 16 means the sum still fits the 15 limit.
        if (count < kMaxTripCount + 1) {
            entry.count = count;
        } else {
            entry.count = kMaxTripCount;
            lucWarning() << "WARN: Maximum trip usage reached : " << kMaxTripCount;
        }
        entry.zoneId = zone;
        return;
    }
}

// Builds a new record rather than editing the old one, copying only the zone counters and, for a
// transfer, the first boarding time.
void VornLUCValidator_v2::addUsageLogEntry(Transaction& tx)
{
    lucInfo() << "Adding Usage Log entry";
    const tulvan::Route& route = *tx.route;
    const Card::UsageLog& current = tx.card->usageLog();
    Card::UsageLog record;
    record.deviceId = route.getDeviceId();
    record.deviceType = 6;
    record.productId = tx.product ? tx.product->productId : 0;
    record.transactionType = CardValidation::usageLogTypeForVerdictType(tx.transactionType);
    record.transactionAmount = tx.amount;
    // Qt's toInt returns 0 for a vehicle id that is not a decimal number.
    record.vehicleId = route.getVehicleId().toInt(nullptr, 10);
    record.routeId = route.getAxisId();
    record.routeExecutionId = route.getRouteExecution().tripsExecutionId;
    record.fromStopId = route.getCurrentStop().getId();
    record.zones = current.zones;
    record.transactionTimestamp = tx.time;
    // A chain of transfers keeps counting from the first paid boarding.
    record.initialTimestamp = tx.transactionType == ValidatorResult::TransferStoredJourneys
            ? current.initialTimestamp
            : tx.time;
    // Zones are counted only under a capping rule, with the ride's amount. A period-pass ride has
    // an amount of 0, so updateTripUsage leaves the counts unchanged.
    if (tx.cappingRule)
        updateTripUsage(record, tx.amount, route.getCurrentStopGroup().getId());
    tx.card->setUsageLog(record);
    tx.writeBack = true;
}

ValidatorResult VornLUCValidator_v2::mapTransactionToValidatorResult(const Transaction& tx)
{
    // No e-purse on this format: no balance.
    return verdictOf(tx, 0, [&](const Product& product) {
        return m_lookups.fareProductName(tx.route, product.productId);
    });
}

void VornLUCValidator_v2::printCardInfo(const Transaction& tx)
{
    // Every line of the block is an info line: none of it is worth building
    // when they are hidden.
    if (!CardValidation::infoShown())
        return;
    Card& card = *tx.card;
    logCardHead(card);
    logPassengerType(tx);
    logStatusChange(card);

    const Card::TopupLog& topup = card.topupLog();
    if (topup.transactionType != Card::Invalid)
        logLastTopup<Card>(topup, &Card::TopupLog::transactionType, &Card::TopupLog::transactionTimestamp,
                           std::nullopt, tx.route);
    if (const Card::UsageLog* usage = card.lastUsage())
        logLastUsage<Card>(*usage, &Card::UsageLog::transactionType, &Card::UsageLog::transactionTimestamp,
                           &Card::UsageLog::fromStopId, std::nullopt, tx);
    // Without route data, a zone is shown by its number only. When the stop group is found, its
    // English name is shown instead.
    const auto routes = m_dbManager.routeData();
    for (const Card::CappingEntry& entry : card.usageLog().zones) {
        QString zoneName = QString::number(entry.zoneId);
        if (routes) {
            if (const tulvan::StopGroup2::Ptr group = routes->findStopGroup(entry.zoneId))
                zoneName = group->multiLang(QStringLiteral("en"));
        }
        infoLine(QStringLiteral(" Trips Count      : %1 (%2)").arg(entry.count).arg(zoneName));
    }
    logProductsAndEnd(tx, &Product::productNum);
}

void VornLUCValidator_v2::printTransactionInfo(const Transaction& tx)
{
    CardValidation::TransactionSummary summary = summaryOf(tx);
    // This format reports the minutes left on the transfer window, not a journey counter.
    summary.remainingTimeInsteadOfCounter = true;
    summary.remainingMinutes = tx.transferMinutes;
    if (tx.product) {
        summary.fareProductId = tx.product->productId;
        summary.fareProductCode = m_lookups.fareProductName(tx.route, tx.product->productId);
    }
    printSummary(tx, summary);
}
