/*
 * Inspects a VornDes_v3 card and reports its last ride. inspectCard creates a Transaction and runs
 * processCardTransaction. That refuses employee cards and runs the counter, issue, issuer,
 * version, carrier, blocked-state and back-office checks. It then picks the product named by the
 * newest usage-log entry, classifies the ride as pass, stored journeys or transfer, and checks
 * expiry. Each failing step stores its own deny reason in the Transaction, and getInspectionResult
 * turns that Transaction into m_result whether or not a step failed. m_usageProduct is rewritten
 * whenever no card product matches the entry, and the Transaction then points at it.
 */
#include "inspection/VornDesInspector_v3.h"

#include "dbservice/DBManager.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

#include <algorithm>
#include <climits>

namespace {

const QString VornDesInspectorv3Tag = QStringLiteral("[inspector::VornDESv3] ");

using VornDes_v3::Product;

// Usage-log transaction type codes this inspector understands; any other code leaves the ride
// without a product.
enum UsageType : unsigned int { Transfer = 20, PeriodPassUse = 21, StoredJourneysUse = 22 };

// Stable sort by status value, lowest first, so products with equal status keep the card's order.
void sortByStatus(QList<Product*>& products)
{
    std::stable_sort(products.begin(), products.end(),
                     [](const Product* a, const Product* b) { return a->getStatus() < b->getStatus(); });
}

} // namespace

VornDesInspector_v3::VornDesInspector_v3(DBManager& db)
    : RfidInspector(db)
{
}

bool VornDesInspector_v3::inspectCard(RfidCard* card)
{
    auto* desfire = startInspection<VornDes_v3::Card>(card, VornDesInspectorv3Tag);
    if (!desfire)
        return false;
    logInspectionStart(VornDesInspectorv3Tag);
    Transaction transaction = createTransaction(desfire);
    // The verdict is built even when processing fails, so it carries the deny reason and whatever
    // product was found up to that point.
    const bool ok = processCardTransaction(desfire, transaction);
    m_result = getInspectionResult(transaction);
    logInspectionEnd(VornDesInspectorv3Tag);
    return ok;
}

VornDesInspector_v3::Transaction VornDesInspector_v3::createTransaction(VornDes_v3::Card* card) const
{
    Transaction transaction;
    transaction.card = card;
    return transaction;
}

bool VornDesInspector_v3::processCardTransaction(VornDes_v3::Card* card, Transaction& transaction)
{
    m_inspectionTime = inspectionNow();
    // Employee cards are refused before the common checks, so no customer prefetch or counter
    // check happens for them.
    if (checkEmployeeCard(card)) {
        transaction.denyReason = InspectorResult::CardInvalid;
        return false;
    }
    if (!processCommonChecks(card, transaction))
        return false;
    if (!getLastTransactionProduct(card, transaction))
        return false;
    processFareProducts(card, transaction);
    if (checkProductExpired(transaction)) {
        transaction.denyReason = InspectorResult::CardExpired;
        return false;
    }
    return true;
}

bool VornDesInspector_v3::checkEmployeeCard(VornDes_v3::Card* card) const
{
    if (!card->getState().getFlags().employee)
        return false;
    qInfo().noquote().nospace() << VornDesInspectorv3Tag << "Employee card found : uid=" << card->getUid()
                                << " employeeId=" << card->getInfo().getPassengerId();
    qCritical().noquote().nospace() << VornDesInspectorv3Tag << "Employee Card can not be inspected ===> Return CardInvalid";
    return true;
}

bool VornDesInspector_v3::processCommonChecks(VornDes_v3::Card* card, Transaction& transaction)
{
    const VornDes_v3::Info info = card->getInfo();
    // Personalized cards have their passenger's customer record prefetched before any check can
    // refuse the card.
    if (card->getState().getFlags().personalized)
        m_db.prefetchCustomer(info.getPassengerId());

    // The counter is unsigned on the card: one beyond the int range is as
    // invalid as any other number outside 1..65535.
    const unsigned int counter = card->getTransactionCounter();
    // Example: a counter of 4294967295 is above INT_MAX and is passed on as 65536, which the range
    // check rejects; a counter of 300 is passed on unchanged.
    if (!ValidatorLogic::checkCardTransactionCounter(counter > unsigned(INT_MAX) ? 65536 : int(counter))) {
        transaction.denyReason = InspectorResult::CardInvalidTransactionCounter;
        return false;
    }
    if (!ValidatorLogic::checkCardIsIssued(card) || !ValidatorLogic::checkCardIssuer(info.getIssuerId())
        || !ValidatorLogic::checkCardVersion(card) || !checkCardCarrierId(card)) {
        transaction.denyReason = InspectorResult::CardInvalid;
        return false;
    }
    // The status matters only for a card the validator reports as blocked; any other card skips
    // the status mapping entirely.
    if (ValidatorLogic::checkCardBlocked(card)) {
        const int status = card->getState().getStatus();
        // Monitored, reload-disabled and unblocked cards travel: their
        // product is inspected like an active card's.
        if (!cardStateAllowsTravel(VornDesInspectorv3Tag, status)) {
            transaction.denyReason = mapCardStatusToDenyReason(status);
            return false;
        }
    }
    if (!backOfficeReady(VornDesInspectorv3Tag)) {
        transaction.denyReason = InspectorResult::InternalError;
        return false;
    }
    // Later steps overwrite this only when they refuse the card.
    transaction.denyReason = InspectorResult::Valid;
    return true;
}

bool VornDesInspector_v3::checkCardCarrierId(VornDes_v3::Card* card) const
{
    return carrierMatchesDevice(VornDesInspectorv3Tag, card->getInfo().getCarrierId(), QStringLiteral("Card has invalid carrier id."),
                                QtWarningMsg);
}

bool VornDesInspector_v3::getLastTransactionProduct(VornDes_v3::Card* card, Transaction& transaction)
{
    qInfo().noquote().nospace() << VornDesInspectorv3Tag << "Started collecting card fare products";
    qInfo().noquote().nospace() << VornDesInspectorv3Tag << "Getting all period passes.";
    // Candidates are all period passes followed by all stored journeys, each group sorted by
    // status, and preferredProduct receives them in this order.
    QList<Product*> periodPasses = card->periodPassProducts();
    sortByStatus(periodPasses);
    qInfo().noquote().nospace() << VornDesInspectorv3Tag << "Getting all stored journeys.";
    QList<Product*> storedJourneys = card->storedJourneysProducts();
    sortByStatus(storedJourneys);
    qInfo().noquote().nospace() << VornDesInspectorv3Tag << "Adding period passes and stored journeys.";
    const QList<Product*> candidates = periodPasses + storedJourneys;
    printFareProducts(candidates);

    const QVector<VornDes_v3::UsageLogEntry> usageLog = card->getUsageLog();
    if (!usageLog.isEmpty()) {
        const VornDes_v3::UsageLogEntry& last = usageLog.first();
        qInfo().noquote().nospace() << VornDesInspectorv3Tag << "UsageLog last entry productId found: " << last.getProductId();
        const unsigned int productId = last.getProductId();
        const auto ofLastRide = [productId](const Product* product) { return product->getProductId() == productId; };
        const auto statusOf = [](const Product* product) { return product->getStatus(); };
        // preferredProduct receives the candidates, a match on the entry's product id and each
        // product's status. A found product keeps the default pass type unless it is stored
        // journeys.
        if (Product* product = preferredProduct(candidates, ofLastRide, statusOf)) {
            qInfo().noquote().nospace() << VornDesInspectorv3Tag << "UsageLog last entry productId found in card products";
            transaction.product = product;
            if (product->getProductType() == Product::StoredJourneys)
                transaction.transactionType = InspectorResult::StoredJourneysValidation;
            return true;
        }
        qInfo().noquote().nospace()
                << VornDesInspectorv3Tag << "UsageLog last entry productId not found in card products ===> Use usageLog last entry data";
        // No card product holds that id, so a product is built from the entry's transaction type
        // instead.
        if (Product* product = getUsageLogProduct(last, transaction)) {
            transaction.product = product;
            return true;
        }
    }
    // Reached for an empty usage log and for an entry whose transaction type is not 20, 21 or 22.
    qCritical().noquote().nospace()
            << VornDesInspectorv3Tag << "Usage log last entry does not contain any transactions ===> Return CardNotAllowed error";
    transaction.denyReason = InspectorResult::CardNotAllowed;
    return false;
}

// Overwrites the member's status, remaining value, id and type on each call, and the returned
// pointer stays valid for the inspector's lifetime. Transfers count as stored journeys here.
Product* VornDesInspector_v3::getUsageLogProduct(const VornDes_v3::UsageLogEntry& entry, Transaction& transaction)
{
    m_usageProduct.setStatus(Product::Active);
    m_usageProduct.setRemainingValue(0);
    m_usageProduct.setProductId(entry.getProductId());
    switch (entry.getTransType()) {
    case Transfer:
    case StoredJourneysUse:
        m_usageProduct.setProductType(Product::StoredJourneys);
        transaction.transactionType = InspectorResult::StoredJourneysValidation;
        return &m_usageProduct;
    case PeriodPassUse:
        m_usageProduct.setProductType(Product::PeriodPass);
        return &m_usageProduct;
    default:
        qCritical().noquote().nospace() << VornDesInspectorv3Tag
                                        << "Usage log last entry does not contain any supported for inpection "
                                           "transactions ===> Return CardNotAllowed error";
        return nullptr;
    }
}

void VornDesInspector_v3::printFareProducts(const QList<Product*>& products) const
{
    for (const Product* product : products) {
        qInfo().noquote().nospace() << VornDesInspectorv3Tag
                                    << QStringLiteral("  [%1] (%2/%3/%4)")
                                               .arg(product->getProductNum())
                                               .arg(product->getProductId())
                                               .arg(Product::typeToString(int(product->getProductType())),
                                                    Product::statusToString(int(product->getStatus())));
    }
}

// Recomputes the transaction type from the chosen product's type, replacing the value set while
// choosing. Example: stored journeys after a transfer entry give isTransfer true and journeysUsed
// 0; otherwise 1 journey is counted. Returns true in every case.
bool VornDesInspector_v3::processFareProducts(VornDes_v3::Card* card, Transaction& transaction) const
{
    transaction.denyReason = InspectorResult::Valid;
    if (transaction.product->getProductType() == Product::PeriodPass) {
        transaction.transactionType = InspectorResult::PeriodPassValidation;
        transaction.journeysUsed = 0;
        return true;
    }
    transaction.transactionType = InspectorResult::StoredJourneysValidation;
    transaction.isTransfer = checkProductEligibleForTransfer(card, transaction.product);
    transaction.journeysUsed = transaction.isTransfer ? 0 : 1;
    return true;
}

// Looks only at whether the newest log entry is a transfer (code 20); the product itself plays no
// part.
bool VornDesInspector_v3::checkProductEligibleForTransfer(VornDes_v3::Card* card, Product* product) const
{
    Q_UNUSED(product)
    const QVector<VornDes_v3::UsageLogEntry> usageLog = card->getUsageLog();
    if (usageLog.isEmpty()) {
        qWarning().noquote().nospace() << VornDesInspectorv3Tag << "Card not used before.";
        return false;
    }
    if (usageLog.first().getTransType() != Transfer)
        return false;
    qInfo().noquote().nospace() << VornDesInspectorv3Tag << "Last transaction was transfer";
    return true;
}

// Passes the base check the product's expired status, whether it is an active pass, its activation
// time and a lazy expiry lookup. The configured expiry is computed only when that check needs it.
bool VornDesInspector_v3::checkProductExpired(const Transaction& transaction) const
{
    const Product* product = transaction.product;
    // The usage product only tells which product paid; its dates are unknown.
    if (!product || product == &m_usageProduct)
        return false;
    const bool activePeriodPass =
            product->getProductType() == Product::PeriodPass && product->getStatus() == Product::Active;
    return productOfLastRideExpired(
            VornDesInspectorv3Tag, product->getProductId(), product->getStatus() == Product::Expired, activePeriodPass,
            product->getActivationTimestamp(), [this, product] { return getProductExpiryTimestamp(product); },
            m_inspectionTime);
}

InspectorResult VornDesInspector_v3::getInspectionResult(const Transaction& transaction) const
{
    InspectorResult result;
    result.setDenyReason(InspectorResult::DenyReason(transaction.denyReason));

    QString fareProductName;
    // With an empty usage log, the time stamp, vehicle, device, route and product name are left
    // unset.
    const QVector<VornDes_v3::UsageLogEntry> usageLog = transaction.card->getUsageLog();
    const bool used = !usageLog.isEmpty();
    VornDes_v3::UsageLogEntry last;
    if (used) {
        last = usageLog.first();
        result.setTimeStamp(last.getTransTimestamp());
        result.setVehicleId(int(last.getVehicleId()));
        result.setDeviceType(int(last.getDeviceType()));
        const BackOfficeNames names =
                lookUpNames(VornDesInspectorv3Tag, int(last.getProductId()), int(last.getRouteId()), int(last.getBoardingStopId()));
        fareProductName = names.fareProduct;
        result.setRouteInfo(routeOfLastRide(int(last.getRouteId()), int(last.getRouteExecutionId()),
                                            int(last.getBoardingStopId()), names));
    }

    result.setResult(transaction.denyReason == InspectorResult::Valid);
    result.setTransactionType(InspectorResult::TransactionType(
            transaction.isTransfer ? int(InspectorResult::Transfer) : transaction.transactionType));
    result.setShouldWriteBack(false);

    const Product* product = transaction.product;
    if (product) {
        result.setFareProductId(int(product->getProductId()));
        result.setFareProductName(fareProductName);
    }
    if (transaction.transactionType == InspectorResult::PeriodPassValidation) {
        // PeriodPassValidation is the default type, so a card refused before any product was
        // chosen lands here with a null product and 0 remaining days.
        result.setRemainingPassDays(getProductRemainingDays(product));
    } else if (product
               && (transaction.transactionType == InspectorResult::StoredJourneysValidation
                   || transaction.isTransfer)) {
        // The remaining value is clamped to the int range: 3000000000 is reported as 2147483647
        // journeys after the ride.
        const int after = int(qMin<qint64>(product->getRemainingValue(), INT_MAX));
        result.setJourneysAfter(after);
        // The before count is derived from the after count and the journeys this ride used (1, or
        // 0 for a transfer).
        result.setJourneysBefore(journeysBefore(after, transaction.journeysUsed));
        if (transaction.isTransfer && used)
            result.setInitialTimestamp(last.getInitialTimestamp());
    }
    return result;
}

// Pending passes and passes activating after the inspection time report their full initial value.
// Other non-active passes report 0. Active ones count days from the inspection time to the
// configured expiry.
int VornDesInspector_v3::getProductRemainingDays(const Product* product) const
{
    if (!product || product->getProductType() != Product::PeriodPass)
        return 0;
    if (product->getStatus() == Product::Pending)
        return product->getInitialValue();
    if (product->getStatus() != Product::Active)
        return 0;
    if (product->getActivationTimestamp() > m_inspectionTime)
        return product->getInitialValue();
    return daysUntil(m_inspectionTime, getProductExpiryTimestamp(product));
}

// The expiry comes from the base inspector's configuration, given the status, activation time and
// initial value.
QDateTime VornDesInspector_v3::getProductExpiryTimestamp(const Product* product) const
{
    return configuredPassExpiry(int(product->getStatus()), product->getActivationTimestamp(),
                                product->getInitialValue());
}
