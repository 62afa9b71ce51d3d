// The DESFire v4 validator's fare steps: product order, period passes,
// stored journeys, e-purse, daily capping and the usage log entry.
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/VornDESValidator_v4Log.h"

using VornDESv4::Card;

namespace {

// Capping-rule names looked up per route: stored journeys and the e-purse are capped by separate
// rules.
const QString kStoredJourneysRule = QStringLiteral("STORED_JOURNEYS");
const QString kEpurseRule = QStringLiteral("E_PURSE");

} // namespace

// Transfer minutes left for a product, with the route's validity period for that product as the
// window; sortFareProducts and the order log both pass it to their helpers for each product.
int VornDESValidator_v4::transferMinutesOf(const Transaction& tx, const Product* product) const
{
    return remainingTransferMin(tx, product->productId, m_lookups.validityPeriodMin(tx.route, product->productId));
}

// When orderProducts returns true, tx.fareProduct is looked up again from tx.product's id, so the
// two keep naming the same product.
void VornDESValidator_v4::sortFareProducts(Transaction& tx)
{
    if (orderProducts(tx, [&](Product* product) { return transferMinutesOf(tx, product); }))
        tx.fareProduct = m_lookups.findFareProduct(tx.product->productId);
}

// Tries the products in their sorted order and stops at the first accepted one; only when none is
// accepted does the e-purse get a chance, and a card with neither products nor an e-purse is
// refused as invalid.
bool VornDESValidator_v4::processFareProducts(Transaction& tx)
{
    logProductOrder(tx, &Product::slot, [&](const Product* product) { return transferMinutesOf(tx, product); });
    if (firstProductTaken(tx, &VornDESValidator_v4::processPeriodPass, &VornDESValidator_v4::processStoredJourneys))
        return true;
    if (tx.card->state().hasEPurse)
        return processEPurse(tx);
    // With products present, the deny reason the product steps left is kept, so the verdict tells
    // why they were refused.
    if (tx.products.isEmpty()) {
        v4Critical() << "ERROR: Card does not contain any products.";
        tx.denyReason = ValidatorResult::CardInvalid;
    }
    return false;
}

void VornDESValidator_v4::logProcessingProduct(const Product& product, const Transaction& tx) const
{
    if (CardValidation::infoShown()) {
        infoLine(QLatin1String("Processing Product #") % QString::number(product.slot) % QLatin1String(" : ")
                 % tx.route->findFareProduct(product.productId).toString());
    }
}

// tx.fareProduct is set before the decision, so a refused pass is still named in the verdict.
bool VornDESValidator_v4::processPeriodPass(Product* product, Transaction& tx)
{
    logProcessingProduct(*product, tx);
    logProductState(*product, product->issueTimestamp);
    logPassTimes(*product, tx);
    tx.fareProduct = m_lookups.findFareProduct(product->productId);
    return periodPassTakes(product, tx);
}

// Without a STORED_JOURNEYS rule the threshold is 0 and the journey is decremented with zone 0;
// with one, with the current stop group. The decrement is a callback, so the card changes only if
// storedJourneysTake calls it.
bool VornDESValidator_v4::processStoredJourneys(Product* product, Transaction& tx)
{
    const tulvan::CappingRule::Ptr rule = m_lookups.findCappingRule(tx.route, kStoredJourneysRule);
    const int zone = tx.route->getCurrentStopGroup().getId();
    JourneyRide ride;
    ride.threshold = rule ? rule->thresholdAmount() : 0;
    ride.tripsToday = tx.card->tripsToday(zone);
    ride.windowMinutes = m_lookups.validityPeriodMin(tx.route, product->productId);
    ride.remainingMinutes = remainingTransferMin(tx, product->productId, ride.windowMinutes);

    logProcessingProduct(*product, tx);
    logProductState(*product, product->issueTimestamp);
    logJourneyRide(*product, ride);
    tx.fareProduct = m_lookups.findFareProduct(product->productId);
    return storedJourneysTake(product, tx, ride,
                              [&] { tx.card->decrementJourneys(product, 1, rule ? zone : 0); });
}

// Charges a ride to the e-purse. The fare product is chosen by axis, zone and passenger type; a
// ride inside a transfer window is free, otherwise its price is charged, lowered by daily capping,
// and the ride is refused when the balance is below the charge.
bool VornDESValidator_v4::processEPurse(Transaction& tx)
{
    Card& card = *tx.card;
    tulvan::Route& route = *tx.route;
    const tulvan::StopGroup zone = route.getCurrentStopGroup();

    // Each shown line goes out in one piece; none is made when info lines are hidden.
    const bool shown = CardValidation::infoShown();
    using L = QLatin1String;
    const auto number = [](qint64 value) { return QString::number(value); };
    if (shown)
        infoLine(L("Processing E-Purse. Current balance : ") % number(card.balance()));
    // Assumed valid until a step below refuses; tx.product is cleared so the usage log takes its
    // product id from tx.fareProduct.
    tx.transactionType = ValidatorResult::EpurseDebit;
    tx.denyReason = ValidatorResult::Valid;
    tx.product = nullptr;
    if (shown) {
        infoLine(L("Current Axis : ") % number(route.getAxisId()) % L(", ") % route.getAxisName());
        infoLine(L("Current Zone : ") % number(zone.getId()) % L(", ") % zone.getName());
    }

    const auto fares = m_dbManager.fareData();
    const tulvan::FareProduct2::Ptr fp = fares
            ? fares->findEpurseProduct(route.getAxisId(), zone.getId(), card.state().passengerType)
            : tulvan::FareProduct2::Ptr();
    if (!fp) {
        tx.denyReason = ValidatorResult::CardNotAllowed;
        v4Critical() << "ERROR: Could not find any Fare Products suitable for E-Purse validation";
        return false;
    }
    if (shown)
        infoLine(L("Selected Fare Product for E-Purse charging :\n") % fp->toString());
    tx.fareProduct = fp;
    if (shown) {
        infoLine(L("Checking if Eligible for transfer : fpId=") % number(fp->id()) % L(", validity=")
                 % number(fp->validityPeriodMin()) % L(" min(s)"));
    }

    // A positive remainder makes the ride a free transfer: nothing is charged, yet the card is
    // still marked for write-back.
    const int remaining = remainingTransferMin(tx, fp->id(), fp->validityPeriodMin());
    if (remaining > 0) {
        if (shown) {
            infoLine(QStringLiteral("Product is eligible for transfer. There is no charge."));
            infoLine(L("Remaining Time : ") % number(remaining) % L(" min(s)"));
        }
        tx.writeBack = true;
        tx.transferMinutes = remaining;
        tx.amount = 0;
        tx.transactionType = ValidatorResult::TransferEpurse;
        return true;
    }
    if (shown) {
        infoLine(QStringLiteral("Product is not eligible for transfer."));
        infoLine(QStringLiteral("Remaining Time  : 0 min(s)"));
    }
    int price = CardValidation::priceToCents(fp->price());
    if (shown)
        infoLine(L("Product price   : ") % number(price));

    const tulvan::CappingRule::Ptr rule = m_lookups.findCappingRule(tx.route, kEpurseRule);
    if (rule) {
        const int threshold = rule->thresholdAmount();
        // Example: threshold 500, 420 spent today in this zone and price 150 give left 80 < 150,
        // so 80 is charged as EpurseCapping; at 600 spent, left is 0 and the ride costs 0. A
        // threshold of 0 turns capping off.
        const int left = qMax(0, threshold - card.epurseToday(zone.getId()));
        if (threshold > 0 && left < price) {
            if (shown) {
                infoLine(L("Threshold price : ") % number(threshold));
                infoLine(L("Remaining       : ") % number(left));
                infoLine(QStringLiteral("E-Purse capping reached."));
            }
            tx.transactionType = ValidatorResult::EpurseCapping;
            price = left;
        }
    }
    if (shown)
        infoLine(L("Deducting price : ") % number(price));
    // The balance is checked against the capped price, so a capped ride can pass on a balance
    // below the full fare.
    if (qint64(card.balance()) < price) {
        v4Critical() << "ERROR : Insufficient balance : " << card.balance();
        tx.denyReason = ValidatorResult::CardInsufficientBalance;
        return false;
    }
    // Today's spend is counted under the zone only when an E_PURSE rule exists, otherwise under 0.
    card.debitBalance(price, rule ? zone.getId() : 0);
    tx.amount = price;
    tx.transferMinutes = fp->validityPeriodMin();
    tx.writeBack = true;
    return true;
}

// The product id comes from the card product used, else the fare product, else 0. A vehicle id
// that is not a base-10 number is logged as 0, as QString::toInt returns 0 on failure.
void VornDESValidator_v4::addUsageLogEntry(Transaction& tx)
{
    infoLine(QLatin1String("Adding Usage Log entry"));
    const tulvan::Route& route = *tx.route;
    Card::UsageLog entry;
    entry.deviceId = route.getDeviceId();
    entry.deviceType = 6;
    entry.productId = tx.product ? tx.product->productId : (tx.fareProduct ? tx.fareProduct->id() : 0);
    entry.transType = CardValidation::usageLogTypeForVerdictType(tx.transactionType);
    entry.transAmount = tx.amount;
    entry.transCounter = tx.card->transactionCounter();
    entry.vehicleId = route.getVehicleId().toInt(nullptr, 10);
    entry.routeId = route.getAxisId();
    entry.routeExecutionId = route.getRouteExecution().tripsExecutionId;
    entry.boardingStopId = route.getCurrentStop().getId();
    entry.alightingStopId = 0;
    entry.transTimestamp = tx.time;
    if (tx.transactionType == ValidatorResult::TransferStoredJourneys
        || tx.transactionType == ValidatorResult::TransferEpurse) {
        // A chain of transfers keeps counting from the first paid boarding.
        const Card::UsageLog* last = tx.card->lastUsage();
        entry.initialTimestamp = last ? last->initialTimestamp : CardTime::never();
    } else {
        entry.initialTimestamp = tx.time;
    }
    tx.card->addUsageLog(entry);
    tx.writeBack = true;
}
