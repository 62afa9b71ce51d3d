/*
 * Inspects a VornLUCv2 ultralight card and writes a full card printout and a result summary to the
 * log around the verdict. inspectCard builds a Transaction that fixes the inspection time and the
 * day-end rule once. processCardTransaction then prints the card, sorts the usable products, runs
 * the common checks, matches the newest usage record to a product and checks expiry. It stops at
 * the first refusal, with its deny reason stored in the Transaction.
 * mapTransactionToInspectorResult turns the Transaction into m_result in every case after the card
 * cast, and printTransactionInfo logs the same outcome. When no card product matches the usage
 * record, m_usageProduct is rebuilt from it and becomes the Transaction's product.
 */
#include "inspection/VornLUCInspector_v2.h"

#include "media/cards/CardTime.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

#include <algorithm>

namespace {

const QString VornLUCInspectorv2Tag = QStringLiteral("[inspector::VornLUCv2] ");
// Cards whose info version differs from this value are refused as CardInvalid.
const int SupportedVersion = 2;

using Card = VornLUCv2::Card;
using Product = VornLUCv2::Card::Product;

// Logs one informational line behind the inspector's tag; every printout line goes through here.
void line(const QString& text)
{
    qInfo().noquote().nospace() << VornLUCInspectorv2Tag << text;
}

// A 60-character rule that separates printout sections.
QString dashes()
{
    return QString(60, QLatin1Char('-'));
}

QString lucV2Stamp(const QDateTime& time)
{
    return CardTime::formatStamp(time);
}

// Candidates are period passes and stored journeys of the wanted product.
bool isProductOf(const Product* product, int productId)
{
    // Other product types with the same id never match.
    return product->productId == productId
            && (product->productType == Product::PeriodPass || product->productType == Product::StoredJourneys);
}

} // namespace

VornLUCInspector_v2::VornLUCInspector_v2(DBManager& db)
    : RfidInspector(db)
{
}

bool VornLUCInspector_v2::inspectCard(RfidCard* card)
{
    // A card of another format returns false before any transaction or verdict is built here.
    auto* ultralight = startInspection<Card>(card, VornLUCInspectorv2Tag, QStringLiteral("Not an VornLUCv2 card"));
    if (!ultralight)
        return false;
    line(QStringLiteral("--- INSPECTION START --------------------------------------"));
    Transaction transaction = createTransaction(ultralight);
    const bool ok = processCardTransaction(transaction);
    // Mapped whatever processCardTransaction returned, so a refused card's verdict carries its
    // deny reason and the first sorted product, if any.
    m_result = mapTransactionToInspectorResult(transaction);
    line(QStringLiteral("--- INSPECTION END ----------------------------------------"));
    // The summary is logged after the end marker and reads the same Transaction as the verdict.
    printTransactionInfo(transaction);
    return ok;
}

VornLUCInspector_v2::Transaction VornLUCInspector_v2::createTransaction(Card* card) const
{
    Transaction transaction;
    transaction.card = card;
    // dayEnd is the opposite of the hourly period-pass setting. It is passed to every
    // remaining-time, remaining-days and expiry computation below.
    transaction.dayEnd = !periodPassHourly();
    // Captured once, so the printout, the expiry check and the remaining days all use the same
    // instant.
    transaction.inspectionTime = inspectionNow();
    return transaction;
}

bool VornLUCInspector_v2::processCardTransaction(Transaction& transaction)
{
    // The card is printed before any check, so refused cards are logged in full too.
    printCardInfo(transaction);
    // Sorting comes before the checks, so transaction.product is already set if a check refuses
    // the card.
    sortFareProducts(transaction);
    if (!processCommonChecks(transaction))
        return false;
    if (!processFareProducts(transaction))
        return false;
    if (checkProductExpired(transaction)) {
        transaction.denyReason = InspectorResult::CardExpired;
        return false;
    }
    return true;
}

void VornLUCInspector_v2::printCardInfo(const Transaction& transaction) const
{
    const Card* card = transaction.card;
    const QDateTime now = transaction.inspectionTime;
    const Card::Info& info = card->info();
    const Card::State& state = card->state();
    const Card::TopupLog& topup = card->topupLog();
    const Card::UsageLog& usage = card->usageLog();

    line(dashes());
    line(QStringLiteral(" CARD INFO : %1 (%2)").arg(card->getUid(), card->getTemplate()));
    line(dashes());
    line(QStringLiteral(" Card Version     : %1").arg(info.version));
    line(QStringLiteral(" Carrier Id       : %1").arg(info.carrierId));
    line(QStringLiteral(" Issuer           : %1").arg(info.issuerId));
    line(QStringLiteral(" Issue Date       : %1").arg(lucV2Stamp(info.issueTimestamp)));
    line(QStringLiteral(" Card Status      : (%1) %2")
                 .arg(state.status)
                 .arg(Card::State::statusToString(state.status)));
    line(QStringLiteral(" Passenger Type   : (%1) %2")
                 .arg(state.passengerType)
                 .arg(passengerTypeName(state.passengerType)));
    line(QStringLiteral(" Last Changed     : %1").arg(lucV2Stamp(state.statusTimestamp)));
    line(QStringLiteral(" Change Device    : (%1) %2-%3")
                 .arg(state.statusDeviceType)
                 .arg(Card::deviceTypeToString(state.statusDeviceType))
                 .arg(state.statusDeviceId));
    line(QStringLiteral("--- LAST TOPUP ---------------------------------------------"));
    line(QStringLiteral(" Transaction Type : (%1) %2")
                 .arg(topup.transactionType)
                 .arg(Card::transTypeToString(topup.transactionType)));
    line(QStringLiteral(" Product          : (%1) %2").arg(topup.productId).arg(fareProductName(topup.productId)));
    line(QStringLiteral(" Last Topup       : %1").arg(lucV2Stamp(topup.transactionTimestamp)));
    line(QStringLiteral(" Topup Device     : (%1) %2-%3")
                 .arg(topup.deviceType)
                 .arg(Card::deviceTypeToString(topup.deviceType))
                 .arg(topup.deviceId));
    line(QStringLiteral("--- LAST USAGE ---------------------------------------------"));
    // Each tap time is followed by the interval between it and the inspection time.
    line(QStringLiteral(" Last Tap Time    : %1 / %2")
                 .arg(lucV2Stamp(usage.transactionTimestamp),
                      ValidatorLogic::lastTapInterval(usage.transactionTimestamp, now)));
    line(QStringLiteral(" Initial Tap Time : %1 / %2")
                 .arg(lucV2Stamp(usage.initialTimestamp), ValidatorLogic::lastTapInterval(usage.initialTimestamp, now)));
    line(QStringLiteral(" Device (id/type) : %1/%2-%3")
                 .arg(usage.deviceId)
                 .arg(usage.deviceType)
                 .arg(Card::deviceTypeToString(usage.deviceType)));
    line(QStringLiteral(" Vehicle          : %1").arg(usage.vehicleId));
    line(QStringLiteral(" Route(id/execId) : %1/%2").arg(usage.routeId).arg(usage.routeExecutionId));
    // Zone id and zone name are both derived from the boarding stop id.
    line(QStringLiteral(" Stop/Zone        : (%1) %2 / (%3) %4")
                 .arg(usage.fromStopId)
                 .arg(stopName(usage.fromStopId))
                 .arg(zoneId(usage.fromStopId))
                 .arg(zoneName(usage.fromStopId)));
    line(QStringLiteral("--- PRODUCTS -----------------------------------------------"));
    for (Product* product : const_cast<Card*>(card)->products()) {
        // Passes show their remaining time at the inspection instant under the day-end rule;
        // stored journeys show their remaining count.
        line(QStringLiteral("  [%1] %2 (%3/%4/%5)")
                     .arg(product->productNum)
                     .arg(product->productType == Product::PeriodPass
                                  ? product->remainingTime(now, transaction.dayEnd)
                                  : QString::number(product->remainingValue))
                     .arg(product->productId)
                     .arg(Product::typeToString(product->productType), Product::statusToString(product->status)));
    }
    line(dashes());
}

// Puts passes before stored journeys, each group ordered by status with ties kept in card order.
// It then drops unallocated products and defaults the transaction to the first product left.
// Example: an expired pass still comes before an active stored-journeys product, because the two
// groups are joined rather than sorted together.
void VornLUCInspector_v2::sortFareProducts(Transaction& transaction) const
{
    const auto byStatus = [](const Product* a, const Product* b) { return a->status < b->status; };
    QList<Product*> passes = transaction.card->periodPassProducts();
    QList<Product*> journeys = transaction.card->storedJourneysProducts();
    std::stable_sort(passes.begin(), passes.end(), byStatus);
    std::stable_sort(journeys.begin(), journeys.end(), byStatus);
    transaction.products = passes + journeys;
    transaction.products.erase(std::remove_if(transaction.products.begin(), transaction.products.end(),
                                              [](const Product* p) { return p->status == Product::Unallocated; }),
                               transaction.products.end());
    // An empty list leaves the product null and the default pass type in place.
    if (transaction.products.isEmpty())
        return;
    transaction.product = transaction.products.first();
    if (transaction.product->productType == Product::StoredJourneys)
        transaction.transactionType = InspectorResult::StoredJourneysValidation;
}

bool VornLUCInspector_v2::processCommonChecks(Transaction& transaction) const
{
    line(QStringLiteral("Performing Card common checks"));
    const Card::Info& info = transaction.card->info();
    const int status = transaction.card->state().status;
    // Logs the text at critical level, stores the deny reason and yields false, so each check can
    // return it directly.
    const auto refuse = [&transaction](const QString& text, int reason) {
        qCritical().noquote().nospace() << VornLUCInspectorv2Tag << text;
        transaction.denyReason = reason;
        return false;
    };
    // Checks run in a fixed order and the first failure wins. Not issued, issuer 0, a version
    // other than 2 and a foreign carrier all give CardInvalid; only after these is the status
    // mapped.
    if (status == Card::State::NotIssued)
        return refuse(QStringLiteral("Card state is 'Not Issued' : %1").arg(status), InspectorResult::CardInvalid);
    if (info.issuerId == 0)
        return refuse(QStringLiteral("Card issuer is invalid : 0"), InspectorResult::CardInvalid);
    if (info.version != SupportedVersion)
        return refuse(QStringLiteral("Card version not supported : %1").arg(info.version),
                      InspectorResult::CardInvalid);
    const QString carrierLine = QStringLiteral("Card carried Id is invalid : %1").arg(info.carrierId);
    if (!carrierMatchesDevice(VornLUCInspectorv2Tag, info.carrierId, carrierLine, QtCriticalMsg)) {
        transaction.denyReason = InspectorResult::CardInvalid;
        return false;
    }
    // A blocked card is not valid, whatever product it holds; monitored,
    // reload-disabled and unblocked cards travel.
    if (!cardStateAllowsTravel(VornLUCInspectorv2Tag, status)) {
        transaction.denyReason = mapCardStatusToDenyReason(status);
        return false;
    }
    // Reached only for a card whose state allows travel; a back office that is not ready is
    // reported as an internal error rather than a card fault.
    if (!backOfficeReady(VornLUCInspectorv2Tag)) {
        transaction.denyReason = InspectorResult::InternalError;
        return false;
    }
    transaction.denyReason = InspectorResult::Valid;
    return true;
}

bool VornLUCInspector_v2::processFareProducts(Transaction& transaction)
{
    line(QStringLiteral("Processing %1 Fare Product(s) in the following order :").arg(transaction.products.size()));
    for (const Product* product : qAsConst(transaction.products)) {
        line(QStringLiteral("  [%1] (%3/%4/%5)")
                     .arg(product->productNum)
                     .arg(product->productId)
                     .arg(Product::typeToString(product->productType), Product::statusToString(product->status)));
    }
    const Card::UsageLog& usage = transaction.card->usageLog();
    line(QStringLiteral("UsageLog last entry productId found: %1").arg(usage.productId));
    // The usage record must be a transfer, pass or stored-journeys validation. Any other type
    // refuses the card as CardNotAllowed before products are compared, so getUsageLogProduct below
    // meets only these three types.
    if (usage.transactionType != Card::ValidationTransfer && usage.transactionType != Card::ValidationPeriodPass
        && usage.transactionType != Card::ValidationStoredJourneys) {
        line(QStringLiteral("Card does not contain any mathcing products with usage log last entry productId"));
        transaction.denyReason = InspectorResult::CardNotAllowed;
        return false;
    }
    const auto ofLastRide = [&usage](const Product* product) { return isProductOf(product, usage.productId); };
    const auto statusOf = [](const Product* product) { return product->status; };
    // preferredProduct gets the sorted list, the match on the usage record's product id and type,
    // and each product's status. The matched product's type decides between the pass and
    // stored-journeys paths.
    if (Product* product = preferredProduct(transaction.products, ofLastRide, statusOf)) {
        line(QStringLiteral("UsageLog last entry productId found in card products"));
        if (product->productType == Product::PeriodPass)
            processPeriodPass(product, transaction);
        else
            processStoredJourneys(product, transaction);
        return true;
    }
    line(QStringLiteral("UsageLog last entry productId not found in card products ===> Use usageLog last entry data"));
    // No card product matches, so the usage record's own type decides the product, with 0
    // remaining value.
    Product* product = getUsageLogProduct(usage);
    if (!product) {
        transaction.denyReason = InspectorResult::CardNotAllowed;
        return false;
    }
    if (product->productType == Product::PeriodPass)
        processPeriodPass(product, transaction);
    else
        processStoredJourneys(product, transaction);
    return true;
}

Product* VornLUCInspector_v2::getUsageLogProduct(const Card::UsageLog& usage)
{
    // Default-constructed first, so no field from an earlier inspection survives. The returned
    // pointer stays valid for the inspector's lifetime, and the next call rewrites it.
    m_usageProduct = Product();
    m_usageProduct.status = Product::Active;
    m_usageProduct.remainingValue = 0;
    m_usageProduct.productId = usage.productId;
    switch (usage.transactionType) {
    // Transfers count as stored journeys; the transfer itself is detected later from the same
    // usage record.
    case Card::ValidationTransfer:
    case Card::ValidationStoredJourneys:
        m_usageProduct.productType = Product::StoredJourneys;
        return &m_usageProduct;
    case Card::ValidationPeriodPass:
        m_usageProduct.productType = Product::PeriodPass;
        return &m_usageProduct;
    default:
        line(QStringLiteral("Usage log last entry does not contain any supported for inpection transactions "
                            "===> Return CardNotAllowed error"));
        return nullptr;
    }
}

// journeysUsed is cleared because a pass ride consumes no journeys.
void VornLUCInspector_v2::processPeriodPass(Product* product, Transaction& transaction) const
{
    transaction.product = product;
    transaction.transactionType = InspectorResult::PeriodPassValidation;
    transaction.denyReason = InspectorResult::Valid;
    transaction.journeysUsed = 0;
}

void VornLUCInspector_v2::processStoredJourneys(Product* product, Transaction& transaction) const
{
    transaction.product = product;
    transaction.transactionType = InspectorResult::StoredJourneysValidation;
    transaction.denyReason = InspectorResult::Valid;
    // A transfer changes the transaction type itself to Transfer and counts 0 journeys; otherwise
    // the ride counts 1. Example: a ValidationTransfer record with 5 journeys left reports 5
    // after, and the before count comes from journeysBefore(5, 0).
    if (checkProductEligibleForTransfer(transaction)) {
        line(QStringLiteral("Last transaction was transfer"));
        transaction.journeysUsed = 0;
        transaction.transactionType = InspectorResult::Transfer;
    } else {
        transaction.journeysUsed = 1;
    }
}

bool VornLUCInspector_v2::checkProductEligibleForTransfer(const Transaction& transaction) const
{
    // Only the newest usage record's type is consulted; the chosen product plays no part.
    return transaction.card->usageLog().transactionType == Card::ValidationTransfer;
}

bool VornLUCInspector_v2::checkProductExpired(const Transaction& transaction) const
{
    const Product* product = transaction.product;
    // The usage product only tells which product paid; its dates are unknown.
    if (!product || product == &m_usageProduct)
        return false;
    // Stored journeys left at 0 paid for this very ride: only the status counts.
    const bool activePeriodPass = product->productType == Product::PeriodPass && product->status == Product::Active;
    // Copied so the lambda captures a plain bool; the expiry timestamp is computed only when the
    // base check asks for it.
    const bool dayEnd = transaction.dayEnd;
    return productOfLastRideExpired(VornLUCInspectorv2Tag, product->productId, product->status == Product::Expired, activePeriodPass,
                                    product->activationTimestamp,
                                    [product, dayEnd] { return product->expiryTimestamp(dayEnd); },
                                    transaction.inspectionTime);
}

InspectorResult VornLUCInspector_v2::mapTransactionToInspectorResult(const Transaction& transaction) const
{
    const Card::UsageLog& usage = transaction.card->usageLog();
    InspectorResult result;
    result.setDenyReason(InspectorResult::DenyReason(transaction.denyReason));
    result.setTimeStamp(usage.transactionTimestamp);
    result.setVehicleId(usage.vehicleId);
    result.setDeviceType(usage.deviceType);

    const Product* product = transaction.product;
    // With no product, -1 is passed as the product id to the name lookup.
    const BackOfficeNames names = lookUpNames(VornLUCInspectorv2Tag, product ? product->productId : -1, usage.routeId, usage.fromStopId);
    result.setRouteInfo(routeOfLastRide(usage.routeId, usage.routeExecutionId, usage.fromStopId, names));

    result.setResult(transaction.denyReason == InspectorResult::Valid);
    result.setTransactionType(InspectorResult::TransactionType(transaction.transactionType));
    result.setShouldWriteBack(false);

    if (product) {
        result.setFareProductId(product->productId);
        result.setFareProductName(names.fareProduct);
        // Remaining days are shown only for pass validations, counted from the inspection time
        // under the day-end rule.
        if (transaction.transactionType == InspectorResult::PeriodPassValidation)
            result.setRemainingPassDays(product->remainingDays(transaction.inspectionTime, transaction.dayEnd));
    }
    if (product
        && (transaction.transactionType == InspectorResult::StoredJourneysValidation
            || transaction.transactionType == InspectorResult::Transfer)) {
        // remainingValue is the count after the ride, and the before count is derived from it and
        // the journeys used. Transfers also report when the journey first started, from the usage
        // record's initial timestamp.
        result.setJourneysAfter(product->remainingValue);
        result.setJourneysBefore(journeysBefore(product->remainingValue, transaction.journeysUsed));
        if (transaction.transactionType == InspectorResult::Transfer)
            result.setInitialTimestamp(usage.initialTimestamp);
    }
    return result;
}

void VornLUCInspector_v2::printTransactionInfo(const Transaction& transaction) const
{
    const Card::UsageLog& usage = transaction.card->usageLog();
    const Card::State& state = transaction.card->state();
    const Product* product = transaction.product;
    // Formats an id and its name as "(id) name".
    const auto code = [](int id, const QString& text) { return QStringLiteral("(%1) %2").arg(id).arg(text); };

    line(dashes());
    // The headline reads VALID only for deny reason 0; any other reason prints INVALID.
    line(QStringLiteral(" RESULT : %1").arg(transaction.denyReason == 0 ? QStringLiteral("VALID")
                                                                         : QStringLiteral("INVALID")));
    line(dashes());
    line(QStringLiteral(" Deny Reason        : %1")
                 .arg(InspectorResult::denyReasonToString(InspectorResult::DenyReason(transaction.denyReason))));
    line(QStringLiteral(" Transaction Time   : %1").arg(lucV2Stamp(transaction.inspectionTime)));
    line(QStringLiteral(" Transaction Type   : %1")
                 .arg(InspectorResult::transactionTypeToString(
                         InspectorResult::TransactionType(transaction.transactionType))));
    line(QStringLiteral(" Transaction Amount : %1").arg(transaction.journeysUsed));
    line(QStringLiteral(" Card               : %1").arg(code(state.status, Card::State::statusToString(state.status))));
    line(QStringLiteral(" Passenger Type     : %1")
                 .arg(code(state.passengerType, passengerTypeName(state.passengerType))));
    line(QStringLiteral(" Product            : %1")
                 .arg(product ? code(product->productId, fareProductName(product->productId)) : code(0, QString())));
    line(QStringLiteral(" Route              : %1").arg(code(usage.routeId, axisName(usage.routeId))));
    line(QStringLiteral(" Zone               : %1")
                 .arg(code(zoneId(usage.fromStopId), zoneName(usage.fromStopId))));
    line(QStringLiteral(" Stop               : %1").arg(code(usage.fromStopId, stopName(usage.fromStopId))));
    line(QStringLiteral(" End of Last Day    : %1").arg(transaction.dayEnd ? QStringLiteral("TRUE")
                                                                          : QStringLiteral("FALSE")));
    line(dashes());
}
