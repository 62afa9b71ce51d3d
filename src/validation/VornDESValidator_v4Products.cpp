// The DESFire v4 validator's fare steps: product order, period passes,
// stored journeys, e-purse, daily capping and the usage log entry.
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDESValidator_v4Log.h"

#include <QStringBuilder>

#include <algorithm>

using VornDESv4::Card;

namespace {

const QString kStoredJourneysRule = QStringLiteral("STORED_JOURNEYS");
const QString kEpurseRule = QStringLiteral("E_PURSE");

QString stamp(const QDateTime& time)
{
    return CardValidation::isoText(time);
}

// "  [slot] name (id/type/status) N min(s) remaining", as the "%1" pattern of
// the line gives it; a name holding a '%' goes through the pattern itself,
// as it changes what the later .arg() calls take.
QString orderLine(const VornDESv4::Card::ProductStruct* product, const QString& name, int minutes)
{
    using Product = VornDESv4::Card::ProductStruct;
    if (name.contains(QLatin1Char('%'))) {
        return QStringLiteral("  [%1] %2 (%3/%4/%5) %6 min(s) remaining")
                .arg(product->slot)
                .arg(name)
                .arg(product->productId)
                .arg(Product::typeToString(product->productType), Product::statusToString(product->status))
                .arg(minutes);
    }
    return QLatin1String("  [") % QString::number(product->slot) % QLatin1String("] ") % name
            % QLatin1String(" (") % QString::number(product->productId) % QLatin1String("/")
            % Product::typeToString(product->productType) % QLatin1String("/")
            % Product::statusToString(product->status) % QLatin1String(") ") % QString::number(minutes)
            % QLatin1String(" min(s) remaining");
}

} // namespace

void VornDESValidator_v4::sortFareProducts(Transaction& tx)
{
    struct Entry
    {
        Product* product;
        int transferMinutes;
    };
    QList<Entry> entries;
    for (Product* product : tx.card->periodPassProducts() + tx.card->storedJourneysProducts()) {
        const int minutes = product->status == Product::Unallocated
                ? 0
                : remainingTransferMin(tx, product->productId,
                                       m_lookups.validityPeriodMin(tx.route, product->productId));
        entries.append(Entry{product, minutes});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.product->status != b.product->status)
            return a.product->status < b.product->status;
        // A running transfer window goes first, the one closing soonest
        // before the others.
        const bool aRunning = a.transferMinutes > 0;
        const bool bRunning = b.transferMinutes > 0;
        if (aRunning != bRunning)
            return aRunning;
        return aRunning && a.transferMinutes < b.transferMinutes;
    });

    tx.products.clear();
    for (const Entry& entry : entries) {
        if (entry.product->status != Product::Unallocated)
            tx.products.append(entry.product);
    }
    if (tx.products.isEmpty())
        return;
    tx.product = tx.products.first();
    tx.fareProduct = m_lookups.findFareProduct(tx.product->productId);
    if (tx.product->productType == Product::StoredJourneys)
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
}

bool VornDESValidator_v4::processFareProducts(Transaction& tx)
{
    v4Info() << "Processing " << tx.products.size() << " Fare Product(s) in the following order :";
    for (const Product* product : qAsConst(tx.products)) {
        // Looked up even when the line is not shown: a product without a
        // validity is warned about.
        const int minutes = remainingTransferMin(tx, product->productId,
                                                 m_lookups.validityPeriodMin(tx.route, product->productId));
        v4Info() << orderLine(product, m_lookups.fareProductName(tx.route, product->productId), minutes);
    }
    for (Product* product : qAsConst(tx.products)) {
        bool accepted = false;
        if (product->productType == Product::PeriodPass)
            accepted = processPeriodPass(product, tx);
        else if (product->productType == Product::StoredJourneys)
            accepted = processStoredJourneys(product, tx);
        if (accepted)
            return true;
    }
    if (tx.card->state().hasEPurse)
        return processEPurse(tx);
    if (tx.products.isEmpty()) {
        v4Critical() << "ERROR: Card does not contain any products.";
        tx.denyReason = ValidatorResult::CardInvalid;
    }
    return false;
}

bool VornDESValidator_v4::checkProductUsableHere(Product* product, Transaction& tx)
{
    if (!product->eligibleForActivation(tx.time)) {
        v4Critical() << "Product is not eligible for activation.";
        tx.denyReason = ValidatorResult::CardProductNotActive;
        return false;
    }
    if (!ValidatorLogic::checkProductValidInRouteOrAxis(product->productId, tx.route)) {
        v4Critical() << "Product is not allowed in Route/Zone : " << tx.route->getAxisName() << "/"
                     << tx.route->getCurrentStopGroup().getName();
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    const int passengerType = tx.card->state().passengerType;
    if (m_configuration.get(QStringLiteral("validator/checkPassengerType")).toBool()
        && !ValidatorLogic::checkPassengerType(product->productId, passengerType, tx.route)) {
        v4Critical() << "Passenger Type is INVALID : " << m_lookups.passengerTypeName(tx.route, passengerType);
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    if (product->status != Product::Active) {
        v4Info() << "Activating product : " << stamp(tx.time);
        tx.card->setProductActive(product, tx.time);
        tx.writeBack = true;
    }
    return true;
}

bool VornDESValidator_v4::processPeriodPass(Product* product, Transaction& tx)
{
    v4Info() << "Processing Product #" << product->slot << " : "
             << tx.route->findFareProduct(product->productId).toString();
    v4Info() << "  --- Type                    : " << Product::typeToString(product->productType);
    v4Info() << "  --- Status                  : " << Product::statusToString(product->status);
    v4Info() << "  --- Issue date              : " << stamp(product->issueTimestamp);
    v4Info() << "  --- Activation date         : " << stamp(product->activationTimestamp);
    v4Info() << "  --- Expiration date         : " << stamp(product->expiryTimestamp(tx.endOfLastDay));
    v4Info() << "  --- Initial time            : " << product->initialTime();
    v4Info() << "  --- Remaining time          : " << product->remainingTime(tx.time, tx.endOfLastDay);

    tx.product = product;
    tx.fareProduct = m_lookups.findFareProduct(product->productId);
    tx.denyReason = ValidatorResult::Valid;
    tx.transactionType = ValidatorResult::PeriodPassValidation;
    tx.amount = 0;

    if (product->expired(tx.time, tx.endOfLastDay)) {
        v4Critical() << "Product has expired.";
        tx.card->setProductExpired(product);
        tx.denyReason = ValidatorResult::CardExpired;
        tx.writeBack = true;
        tx.expiry = product->expiryTimestamp(tx.endOfLastDay).toString(QStringLiteral("yyyy/MM/dd"));
        return false;
    }
    return checkProductUsableHere(product, tx);
}

bool VornDESValidator_v4::processStoredJourneys(Product* product, Transaction& tx)
{
    const tulvan::CappingRule::Ptr rule = m_lookups.findCappingRule(tx.route, kStoredJourneysRule);
    const int threshold = rule ? rule->thresholdAmount() : 0;
    const int zone = tx.route->getCurrentStopGroup().getId();
    const int today = tx.card->tripsToday(zone);
    const int window = m_lookups.validityPeriodMin(tx.route, product->productId);
    const int remaining = remainingTransferMin(tx, product->productId, window);

    v4Info() << "Processing Product #" << product->slot << " : "
             << tx.route->findFareProduct(product->productId).toString();
    v4Info() << "  --- Type                    : " << Product::typeToString(product->productType);
    v4Info() << "  --- Status                  : " << Product::statusToString(product->status);
    v4Info() << "  --- Issue date              : " << stamp(product->issueTimestamp);
    v4Info() << "  --- Activation date         : " << stamp(product->activationTimestamp);
    v4Info() << "  --- Initial # of journeys   : " << product->initialValue;
    v4Info() << "  --- Remaining # of journeys : " << product->remainingValue;
    v4Info() << "  --- Validity Period (min)   : " << window;
    v4Info() << "  --- Remaining Transfer time : " << remaining << " min(s)";
    v4Info() << "  --- Trips performed today   : " << today;
    v4Info() << "  --- Trips threshold         : " << threshold;

    tx.product = product;
    tx.fareProduct = m_lookups.findFareProduct(product->productId);
    tx.denyReason = ValidatorResult::Valid;
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.amount = 0;

    // The day's cap rides free, but only on a product the card could use
    // now: a blocked or expired slot never pays for a ride, capped or not.
    const bool usable = product->status == Product::Active || product->eligibleForActivation(tx.time);
    if (threshold >= 1 && today >= threshold && usable) {
        v4Info() << "Capping reached for this zone. There is no charge.";
        tx.transactionType = ValidatorResult::StoredJourneysCapping;
        tx.transferMinutes = window;
        tx.amount = 0;
        tx.writeBack = true;
        return true;
    }
    if (!checkProductUsableHere(product, tx))
        return false;
    if (remaining > 0) {
        v4Info() << "Product is eligible for transfer. There is no charge.";
        tx.amount = 0;
        tx.transferMinutes = remaining;
        tx.transactionType = ValidatorResult::TransferStoredJourneys;
        tx.writeBack = true;
        return true;
    }
    if (product->expired(tx.time, tx.endOfLastDay)) {
        v4Critical() << "Product has expired.";
        tx.card->setProductExpired(product);
        tx.writeBack = true;
        tx.denyReason = ValidatorResult::CardInsufficientJourneys;
        return false;
    }
    v4Info() << "Product is *NOT* eligible for transfer. Deducting one journey.";
    tx.card->decrementJourneys(product, 1, rule ? zone : 0);
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.transferMinutes = window;
    tx.amount = 1;
    tx.writeBack = true;
    return true;
}

bool VornDESValidator_v4::processEPurse(Transaction& tx)
{
    Card& card = *tx.card;
    tulvan::Route& route = *tx.route;
    const tulvan::StopGroup zone = route.getCurrentStopGroup();

    v4Info() << "Processing E-Purse. Current balance : " << card.balance();
    tx.transactionType = ValidatorResult::EpurseDebit;
    tx.denyReason = ValidatorResult::Valid;
    tx.product = nullptr;
    v4Info() << "Current Axis : " << route.getAxisId() << ", " << route.getAxisName();
    v4Info() << "Current Zone : " << zone.getId() << ", " << zone.getName();

    const auto fares = m_dbManager.fareData();
    const tulvan::FareProduct2::Ptr fp = fares
            ? fares->findEpurseProduct(route.getAxisId(), zone.getId(), card.state().passengerType)
            : tulvan::FareProduct2::Ptr();
    if (!fp) {
        tx.denyReason = ValidatorResult::CardNotAllowed;
        v4Critical() << "ERROR: Could not find any Fare Products suitable for E-Purse validation";
        return false;
    }
    v4Info() << "Selected Fare Product for E-Purse charging :\n" << fp->toString();
    tx.fareProduct = fp;
    v4Info() << "Checking if Eligible for transfer : fpId=" << fp->id()
             << ", validity=" << fp->validityPeriodMin() << " min(s)";

    const int remaining = remainingTransferMin(tx, fp->id(), fp->validityPeriodMin());
    if (remaining > 0) {
        v4Info() << "Product is eligible for transfer. There is no charge.";
        v4Info() << "Remaining Time : " << remaining << " min(s)";
        tx.writeBack = true;
        tx.transferMinutes = remaining;
        tx.amount = 0;
        tx.transactionType = ValidatorResult::TransferEpurse;
        return true;
    }
    v4Info() << "Product is not eligible for transfer.";
    v4Info() << "Remaining Time  : " << 0 << " min(s)";
    int price = CardValidation::priceToCents(fp->price());
    v4Info() << "Product price   : " << price;

    const tulvan::CappingRule::Ptr rule = m_lookups.findCappingRule(tx.route, kEpurseRule);
    if (rule) {
        const int threshold = rule->thresholdAmount();
        const int left = qMax(0, threshold - card.epurseToday(zone.getId()));
        if (threshold > 0 && left < price) {
            v4Info() << "Threshold price : " << threshold;
            v4Info() << "Remaining       : " << left;
            v4Info() << "E-Purse capping reached.";
            tx.transactionType = ValidatorResult::EpurseCapping;
            price = left;
        }
    }
    v4Info() << "Deducting price : " << price;
    if (qint64(card.balance()) < price) {
        v4Critical() << "ERROR : Insufficient balance : " << card.balance();
        tx.denyReason = ValidatorResult::CardInsufficientBalance;
        return false;
    }
    card.debitBalance(price, rule ? zone.getId() : 0);
    tx.amount = price;
    tx.transferMinutes = fp->validityPeriodMin();
    tx.writeBack = true;
    return true;
}

void VornDESValidator_v4::addUsageLogEntry(Transaction& tx)
{
    v4Info() << "Adding Usage Log entry";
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
