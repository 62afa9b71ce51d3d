/*
 * Inspects Ultralight C v1 cards by finding the card product that paid for the ride in the card's
 * single usage record. inspectCard runs the steps in a fixed order: it creates the transaction,
 * collects products against the usage record, runs the card-wide checks and settles the
 * transaction type. It then checks a period pass for expiry and builds the verdict from the usage
 * record plus the chosen product. Products the card no longer holds are stood in for by the two
 * usage members, which are refilled when needed, so a transaction may point into this inspector.
 */
#include "inspection/VornLucInspector.h"

#include <QDebug>

namespace {

const QString Tag = QStringLiteral("[inspector::VornLUC] ");

// Product type of the usage record.
enum UsageProduct : int { PeriodPass = 1, StoredJourneys = 2 };

} // namespace

VornLucInspector::VornLucInspector(DBManager& db)
    : RfidInspector(db)
{
}

// Returns true only for a card that passes every check and whose pass, if any, has not expired. An
// expired pass still gets a full verdict in m_result, while a refused card only has its deny
// reason set on m_result.
bool VornLucInspector::inspectCard(RfidCard* card)
{
    auto* ultralight = startInspection<VornLUC::Card>(card, Tag);
    if (!ultralight)
        return false;
    logInspectionStart(Tag);
    Transaction transaction = createTransaction(ultralight);
    if (!processCardTransaction(ultralight, transaction)) {
        m_result.setDenyReason(InspectorResult::CardInvalid);
        return false;
    }
    // An expired pass is shown with its ride, but not as valid.
    const bool expired = checkPeriodPassExpired(transaction);
    if (expired)
        transaction.denyReason = InspectorResult::CardExpired;
    m_result = getValidationResult(transaction);
    logInspectionEnd(Tag);
    return !expired;
}

VornLucInspector::Transaction VornLucInspector::createTransaction(VornLUC::Card* card) const
{
    Transaction transaction;
    transaction.card = card;
    return transaction;
}

bool VornLucInspector::processCardTransaction(VornLUC::Card* card, Transaction& transaction)
{
    // Products are collected before the card-wide checks. A card that then fails those checks is
    // refused whatever was found, and the filled transaction is dropped.
    m_inspectionTime = inspectionNow();
    const FoundProducts found = getValidFareProducts(card, transaction);
    if (!processCommonChecks(card))
        return false;
    return processFareProducts(found, transaction);
}

VornLucInspector::FoundProducts VornLucInspector::getValidFareProducts(VornLUC::Card* card, Transaction& transaction)
{
    qInfo().noquote().nospace() << Tag << "Started collecting card fare products";
    FoundProducts found;
    const VornLUC::UsageLogEntry usage = card->getUsageLogEntry();
    // A usage record of any other product type leaves both flags false. processFareProducts turns
    // that into a refusal, and inspectCard turns the refusal into CardInvalid.
    if (usage.getProductType() != PeriodPass && usage.getProductType() != StoredJourneys)
        return found;

    VornLUC::PeriodPass* pass = card->getPeriodPass();
    qInfo().noquote().nospace() << Tag << "Getting all period passes.";
    qInfo().noquote().nospace() << Tag << "periodPass status " << pass->getStatus();
    const bool passMatches =
            pass->getStatus() == VornLUC::ProductStatus::Active && pass->getProductId() == usage.getProductId();

    VornLUC::StoredJourneys* journeys = card->getStoredJourneys();
    qInfo().noquote().nospace() << Tag << "Getting stored journeys.";
    qInfo().noquote().nospace() << Tag << "storedJourneys status " << journeys->getStatus();
    const bool journeysMatch = journeys->getStatus() == VornLUC::ProductStatus::Active
            && journeys->getProductId() == usage.getProductId();

    // The pass wins when both products match. The journeys flag is still reported, but
    // transaction.storedJourneys stays null and the type stays the pass's.
    if (passMatches) {
        transaction.periodPass = pass;
        found.periodPass = true;
        found.storedJourneys = journeysMatch;
        return found;
    }
    if (journeysMatch) {
        transaction.storedJourneys = journeys;
        transaction.transactionType = InspectorResult::StoredJourneysValidation;
        found.storedJourneys = true;
        return found;
    }
    qInfo().noquote().nospace()
            << Tag << "UsageLog last entry productId not found in card products ===> Use usageLog last entry data";
    if (usage.getProductType() == PeriodPass) {
        m_usagePeriodPass.setStatus(VornLUC::ProductStatus::Active);
        m_usagePeriodPass.setDays(0);
        m_usagePeriodPass.setProductId(unsigned(usage.getProductId()));
        transaction.periodPass = &m_usagePeriodPass;
        found.periodPass = true;
    } else {
        m_usageStoredJourneys.setStatus(VornLUC::ProductStatus::Active);
        m_usageStoredJourneys.setRemainingJourneys(0);
        m_usageStoredJourneys.setProductId(unsigned(usage.getProductId()));
        transaction.storedJourneys = &m_usageStoredJourneys;
        transaction.transactionType = InspectorResult::StoredJourneysValidation;
        found.storedJourneys = true;
    }
    return found;
}

bool VornLucInspector::processCommonChecks(VornLUC::Card* card) const
{
    return commonCardChecksPass(Tag, card, card->getState().getStatus(), card->getInfo().getIssuerId());
}

bool VornLucInspector::processFareProducts(FoundProducts found, Transaction& transaction) const
{
    // The count is 0, 1 or 2, and 2 only when the pass won and the journeys matched as well.
    qInfo().noquote().nospace() << Tag << "Found Products: " << int(found.periodPass) + int(found.storedJourneys);
    if (!found.periodPass && !found.storedJourneys) {
        qInfo().noquote().nospace() << Tag << "Card does not contain any valid products.";
        return false;
    }
    // The pass takes precedence as it does in the collection, so two set flags still give
    // PeriodPassValidation.
    if (found.periodPass)
        processPeriodPass(transaction);
    else
        processStoredJourneys(transaction);
    return true;
}

void VornLucInspector::processPeriodPass(Transaction& transaction) const
{
    transaction.transactionType = InspectorResult::PeriodPassValidation;
}

void VornLucInspector::processStoredJourneys(Transaction& transaction) const
{
    transaction.transactionType = InspectorResult::StoredJourneysValidation;
}

bool VornLucInspector::checkPeriodPassExpired(const Transaction& transaction) const
{
    const VornLUC::PeriodPass* pass = transaction.periodPass;
    // The usage pass only tells which product paid; its dates are unknown.
    if (transaction.transactionType != InspectorResult::PeriodPassValidation || !pass || pass == &m_usagePeriodPass)
        return false;
    return passOfLastRideExpired(Tag, *pass);
}

InspectorResult VornLucInspector::getValidationResult(const Transaction& transaction) const
{
    const VornLUC::UsageLogEntry usage = transaction.card->getUsageLogEntry();
    InspectorResult result;
    result.setDenyReason(InspectorResult::DenyReason(transaction.denyReason));
    result.setTimeStamp(usage.getTimestamp());
    bool isNumber = false;
    // Base-10 parse: a usage vehicle id of "0042" gives 42, while "42A" or an empty text fails and
    // gives 0.
    const int vehicleId = usage.getVehicleId().toInt(&isNumber, 10);
    result.setVehicleId(isNumber ? vehicleId : 0);
    result.setDeviceType(usage.getDeviceType());

    const BackOfficeNames names = lookUpNames(Tag, usage.getProductId(), usage.getRouteId(), usage.getFromStopId());
    result.setRouteInfo(routeOfLastRide(usage.getRouteId(), usage.getRouteExecutionId(), usage.getFromStopId(), names));

    // Only a Valid deny reason marks the verdict as passed, so an expired pass reports result
    // false with CardExpired.
    result.setResult(transaction.denyReason == InspectorResult::Valid);
    result.setTransactionType(InspectorResult::TransactionType(transaction.transactionType));
    // An inspection only reads the card, so this verdict does not ask for a write-back.
    result.setShouldWriteBack(false);

    if (transaction.transactionType == InspectorResult::PeriodPassValidation && transaction.periodPass) {
        result.setRemainingPassDays(remainingPassDays(transaction.periodPass));
        result.setFareProductId(transaction.periodPass->getProductId());
        result.setFareProductName(names.fareProduct);
    } else if (transaction.transactionType == InspectorResult::StoredJourneysValidation
               && transaction.storedJourneys) {
        result.setJourneysBefore(usage.getJourneysBefore());
        result.setJourneysAfter(usage.getJourneysAfter());
        result.setFareProductId(transaction.storedJourneys->getProductId());
        result.setFareProductName(names.fareProduct);
    }
    return result;
}
