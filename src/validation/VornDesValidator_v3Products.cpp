// The DESFire v3 validator's product steps: which products are tried and in
// which order, period passes, stored journeys with their free transfers,
// and the usage-log entry.
#include "validation/VornDesValidator_v3.h"

#include "data/obu/Route.h"
#include "media/cards/CardTime.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDesValidator_v3Log.h"

#include <algorithm>

namespace {

// Orders by ascending status value; the stable sort keeps the card's own order among products of
// equal status.
void sortByStatus(QList<VornDes_v3::Product*>& products)
{
    std::stable_sort(products.begin(), products.end(),
                     [](const VornDes_v3::Product* a, const VornDes_v3::Product* b) {
                         return a->getStatus() < b->getStatus();
                     });
}

} // namespace

// Builds the list to try: every period pass before every stored-journeys product, each group
// sorted by status, keeping only products valid on the route or its axis. The first usable product
// is stored on tx before any product step runs, so a tap denied in the common checks still reports
// it. The transaction type is set here only for stored journeys; for a pass it stays as it was. An
// empty list leaves tx.product null.
QList<VornDes_v3::Product*> VornDesValidator_v3::getValidFareProducts(Card* card, tulvan::Route* route,
                                                                      Transaction& tx)
{
    QList<Product*> passes = card->periodPassProducts();
    QList<Product*> journeys = card->storedJourneysProducts();
    sortByStatus(passes);
    sortByStatus(journeys);

    QList<Product*> usable;
    for (Product* product : passes + journeys) {
        if (ValidatorLogic::checkProductValidInRouteOrAxis(int(product->getProductId()), route)) {
            usable.append(product);
        } else {
            v3Info() << "Removing fare product (" << product->getProductId()
                     << ") as it is not valid for current Route (" << route->getAxisId() << ")";
        }
    }
    if (!usable.isEmpty()) {
        tx.product = usable.first();
        if (tx.product->getProductType() == Product::StoredJourneys)
            tx.transactionType = ValidatorResult::StoredJourneysValidation;
    }
    return usable;
}

bool VornDesValidator_v3::processFareProducts(Card* card, tulvan::Route* route, Transaction& tx,
                                              const QList<Product*>& products)
{
    const VornDes_v3::State::Flags flags = card->getState().getFlags();
    // productsToTry is given whether any of the three product flags is set and how many products
    // survived the route filter.
    if (!productsToTry(flags.hasProduct0 || flags.hasProduct1 || flags.hasProduct2, products.size(),
                       "Card does not contain any products", tx)) {
        return false;
    }
    printFareProducts(route, products);
    // Products are tried in list order and the first one whose step returns true decides the tap;
    // later ones are never looked at. A failed step may already have changed the card and tx, so
    // when all fail the deny reason is the last product's.
    for (Product* product : products) {
        const bool used = product->getProductType() == Product::PeriodPass
                ? processPeriodPass(card, route, product, tx)
                : processStoredJourneys(card, route, product, tx);
        if (used)
            return true;
    }
    v3Critical() << "No valid products found in card";
    return false;
}

void VornDesValidator_v3::printFareProducts(tulvan::Route* route, const QList<Product*>& products)
{
    for (const Product* product : products) {
        v3Info() << QStringLiteral("  [%1] %2 (%3/%4/%5)")
                            .arg(product->getProductNum())
                            .arg(route->findFareProduct(int(product->getProductId())).getName())
                            .arg(product->getProductId())
                            .arg(Product::typeToString(int(product->getProductType())),
                                 Product::statusToString(int(product->getStatus())));
    }
}

// tx is filled for a period-pass tap before any check, so a denial still reports this product and
// type. An expired pass is marked expired on the card with write-back requested even though this
// product is refused, and processFareProducts moves on to the next one.
bool VornDesValidator_v3::processPeriodPass(Card* card, tulvan::Route* route, Product* product, Transaction& tx)
{
    v3Info() << "Processing Product #" << product->getProductNum() << " : "
             << route->findFareProduct(int(product->getProductId())).toString();
    logProductRecord(*product, Product::typeToString(int(product->getProductType())));
    logPassDays(getProductExpiryTimestamp(product), product->getInitialValue(), getProductRemainingDays(product));

    tx.product = product;
    tx.denyReason = ValidatorResult::Valid;
    tx.transactionType = ValidatorResult::PeriodPassValidation;
    // A period pass costs no journey, so the amount is 0.
    tx.amount = 0;

    if (checkProductExpired(product, tx)) {
        card->setProductExpired(product);
        tx.writeBack = true;
        return false;
    }
    if (!productUsableNow(card, route, product, tx))
        return false;
    setProductActive(card, product);
    tx.writeBack = true;
    return true;
}

bool VornDesValidator_v3::processStoredJourneys(Card* card, tulvan::Route* route, Product* product,
                                                Transaction& tx)
{
    v3Info() << "Processing Product #" << product->getProductNum() << " : "
             << route->findFareProduct(int(product->getProductId())).toString();
    logProductRecord(*product, Product::typeToString(int(product->getProductType())));
    v3Info() << "  --- Initial # of journeys   : " << product->getInitialValue();
    v3Info() << "  --- Remaining # of journeys : " << product->getRemainingValue();

    // The validity period is read up front because a paid journey opens a transfer window of
    // exactly this many minutes.
    const int validity = route->findFareProduct(int(product->getProductId())).getValidityPeriodMin();
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.denyReason = ValidatorResult::Valid;
    tx.amount = 0;
    tx.product = product;

    // Transfer time is worked out before the expiry check because a transfer skips that check.
    const int transfer = checkProductEligibleForTransfer(card, product, route);
    // A transfer rides free even on a product with no journeys left.
    if (transfer == 0 && checkProductExpired(product, tx)) {
        card->setProductExpired(product);
        tx.writeBack = true;
        return false;
    }
    // Activation and passenger type are checked for transfers too.
    if (!productUsableNow(card, route, product, tx))
        return false;
    if (transfer > 0) {
        v3Info() << "Product is eligible for transfer. There is no charge.";
        tx.amount = 0;
        tx.transferMinutes = transfer;
        tx.transactionType = ValidatorResult::TransferStoredJourneys;
    } else {
        v3Info() << "Product is not eligible for transfer. Deducting one journey";
        // A product not yet active may hold no journeys: it cannot pay.
        if (!decrementProductJourneys(product)) {
            tx.denyReason = ValidatorResult::CardInsufficientJourneys;
            return false;
        }
        // A paid tap on a product with a 60-minute validity period reports 60 transfer minutes and
        // an amount of 1.
        tx.transferMinutes = validity;
        tx.amount = 1;
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
    }
    setProductActive(card, product);
    tx.writeBack = true;
    return true;
}

// Runs two checks against the current time m_time and the route, each denying with its own reason:
// the product must be eligible for activation, and the card's passenger type must be allowed for
// the product.
bool VornDesValidator_v3::productUsableNow(Card* card, tulvan::Route* route, Product* product, Transaction& tx)
{
    if (!ValidatorLogic::checkProductEligibleForActivation(product->getActivationTimestamp(),
                                                          int(product->getStatus()),
                                                          product->getStatusAsMap(), m_time)) {
        tx.denyReason = ValidatorResult::CardProductNotActive;
        return false;
    }
    if (!ValidatorLogic::checkPassengerType(int(product->getProductId()), card->getState().getPassengerType(),
                                            route)) {
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    return true;
}

// Returns the minutes left in a free transfer window, or 0. Example: with a validity of 60 minutes
// and a last journey on the same product that started 25 minutes ago, it returns 35. A null route
// or an unset validity gives 0.
int VornDesValidator_v3::checkProductEligibleForTransfer(Card* card, Product* product, tulvan::Route* route)
{
    const int productId = int(product->getProductId());
    const int validity = route ? route->findFareProduct(productId).getValidityPeriodMin() : 0;
    if (validity == 0) {
        v3Warning() << "Cannot check for Transfer. Validity Period not set for Fare product (" << productId << ").";
        return 0;
    }
    v3Info() << "Checking for Transfer. Fare products' (" << productId << ") validity period is " << validity
             << " minutes.";
    const QVector<VornDes_v3::UsageLogEntry> log = card->getUsageLog();
    if (log.isEmpty()) {
        v3Warning() << "Card not used before.";
        return 0;
    }
    const VornDes_v3::UsageLogEntry& last = log.first();
    // After a transfer the journey began at the transfer's own start.
    const QDateTime start = last.getTransType() == 20 ? last.getInitialTimestamp() : last.getTransTimestamp();
    if (!start.isValid()) {
        v3Warning() << "Error in calculating remaining transfer time.";
        return 0;
    }
    // Seconds are cut to whole minutes, so 59 seconds counts as 0; a start later than m_time gives
    // a negative value and no transfer.
    const qint64 elapsed = start.secsTo(m_time) / 60;
    if (elapsed < 0) {
        v3Warning() << "Error in calculating remaining transfer time.";
        return 0;
    }
    const int lastProductId = int(last.getProductId());
    // A transfer needs both the same product id as the last tap and an elapsed time strictly below
    // the validity period; at exactly the validity period it is paid.
    if (elapsed < validity && productId == lastProductId) {
        v3Info() << "Card has been tapped within validity period.";
        v3Info() << "Allowing Transfer.";
        return int(validity - elapsed);
    }
    if (productId == lastProductId) {
        v3Info() << "Card has been tapped outside of validity period.";
        v3Info() << "Remaining journeys will be decreased.";
    } else {
        v3Info() << "Transfer does not occur between validations of different products.";
        v3Info() << "Current validated product is (" << productId << ")";
        v3Info() << " Previous validated product was (" << lastProductId << ")";
    }
    return 0;
}

// Expired status is always expired, and any status other than Active is never expired here. An
// active pass expires once its expiry is before m_time and records the expiry text; an active
// stored-journeys product expires when no journeys remain. Each expiry sets its deny reason.
bool VornDesValidator_v3::checkProductExpired(Product* product, Transaction& tx)
{
    if (product->getStatus() == Product::Expired) {
        tx.denyReason = ValidatorResult::CardExpired;
        return true;
    }
    if (product->getStatus() != Product::Active)
        return false;
    if (product->getProductType() == Product::PeriodPass) {
        const QDateTime expiry = getProductExpiryTimestamp(product);
        if (expiry < m_time) {
            tx.denyReason = ValidatorResult::CardExpired;
            tx.expiry = FirstGeneration::expiryText(expiry);
            v3Info() << "  --- Product has expired.";
            return true;
        }
        return false;
    }
    if (product->getProductType() == Product::StoredJourneys && product->getRemainingValue() == 0) {
        tx.denyReason = ValidatorResult::CardInsufficientJourneys;
        v3Info() << "  --- Remaining journeys is 0. Product has Expired";
        return true;
    }
    return false;
}

// Derived from status, initial value and activation time, with hourly() switching how the period
// is counted.
QDateTime VornDesValidator_v3::getProductExpiryTimestamp(const Product* product) const
{
    return FirstGeneration::periodPassExpiry(int(product->getStatus()), product->getInitialValue(),
                                             product->getActivationTimestamp(), hourly());
}

// Gives 0 for a null product or one that is not a period pass.
int VornDesValidator_v3::getProductRemainingDays(const Product* product) const
{
    if (!product || product->getProductType() != Product::PeriodPass)
        return 0;
    return FirstGeneration::periodPassRemainingDays(int(product->getStatus()), product->getInitialValue(),
                                                    product->getActivationTimestamp(), m_time, hourly());
}

void VornDesValidator_v3::setProductActive(Card* card, Product* product)
{
    // The product number and a label built from it are passed to activate along with the Active
    // status.
    activate(*card, *product, Product::Active, int(product->getProductNum()),
             QStringLiteral("Product #%1").arg(product->getProductNum()));
}

bool VornDesValidator_v3::decrementProductJourneys(Product* product)
{
    const unsigned int remaining = product->getRemainingValue();
    // Stops at 0, so the unsigned count never wraps around.
    if (remaining == 0) {
        v3Critical() << "No journeys left to deduct.";
        return false;
    }
    v3Info() << "Decrementing journeys from " << remaining << " to " << remaining - 1;
    product->setRemainingValue(remaining - 1);
    return true;
}

// Appends one entry that describes this tap to the card's usage log. The amount is 1 for a paid
// journey and 0 otherwise. The type is 22 for a paid journey, whose start is m_time; 20 for a
// transfer, which carries the start of its chain forward; 21 for any other tap, whose start is
// CardTime::never().
void VornDesValidator_v3::addUsageLogEntry(Transaction& tx)
{
    const tulvan::Route& route = *tx.route;
    VornDes_v3::UsageLogEntry entry;
    entry.setDeviceId(unsigned(route.getDeviceId()));
    entry.setDeviceType(6);
    entry.setBoardingStopId(unsigned(route.getCurrentStop().getId()));
    entry.setProductId(tx.product ? tx.product->getProductId() : 0);
    entry.setTransCounter(tx.card->getTransactionCounter());
    entry.setRouteExecutionId(unsigned(route.getRouteExecution().tripsExecutionId));
    entry.setRouteId(unsigned(route.getAxisId()));
    bool numeric = false;
    // A vehicle id that is not a base-10 number is stored as 0.
    const unsigned int vehicle = route.getVehicleId().toUInt(&numeric, 10);
    entry.setVehicleId(numeric ? vehicle : 0);
    entry.setAlightingStopId(0);
    entry.setTransAmount(unsigned(tx.amount));
    entry.setTransTimeStamp(m_time);
    switch (tx.transactionType) {
    case ValidatorResult::StoredJourneysValidation:
        entry.setTransType(22);
        entry.setInitialTimeStamp(m_time);
        break;
    case ValidatorResult::TransferStoredJourneys: {
        entry.setTransType(20);
        // A chain of transfers keeps the first tap's time as its start.
        const QVector<VornDes_v3::UsageLogEntry> log = tx.card->getUsageLog();
        if (log.isEmpty())
            entry.setInitialTimeStamp(CardTime::never());
        else if (log.first().getTransType() == 20)
            entry.setInitialTimeStamp(log.first().getInitialTimestamp());
        else
            entry.setInitialTimeStamp(log.first().getTransTimestamp());
        break;
    }
    default:
        entry.setTransType(21);
        entry.setInitialTimeStamp(CardTime::never());
        break;
    }
    tx.card->addUsageLogEntry(entry);
}
