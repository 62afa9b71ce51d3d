/*
 * Inspects a VornDes_v2 card by reconstructing its last ride. The base inspector's shared card
 * checks run first. Then the newest usage-log entry picks the product that paid: either a card
 * slot or a record built from the entry. inspectCard drives the flow through a local Transaction
 * that carries the card and the chosen pass or journeys record. processCardTransaction must run
 * before checkPeriodPassExpired and getInspectionResult, because it stamps m_inspectionTime and
 * fills the record they read. The two usage members persist between inspections and are rewritten
 * on each fallback.
 */
#include "inspection/VornDesInspector_v2.h"

#include <QDebug>

namespace {

const QString VornDesInspectorv2Tag = QStringLiteral("[inspector::VornDESv2] ");

// Product type of a usage-log entry: a pass in slot 0 or 1, or journeys.
enum UsageProduct : int { PeriodPassSlot0 = 1, PeriodPassSlot1 = 2, StoredJourneys = 3 };

} // namespace

VornDesInspector_v2::VornDesInspector_v2(DBManager& db)
    : RfidInspector(db)
{
}

// Returns false for a card of another format, for a card refused by the checks or without a usable
// log entry, and for an expired pass. Only the expired case still builds a full verdict from the
// transaction. A refused card gets just the CardInvalid deny reason set on m_result.
bool VornDesInspector_v2::inspectCard(RfidCard* card)
{
    auto* desfire = startInspection<VornDes_v2::Card>(card, VornDesInspectorv2Tag);
    if (!desfire)
        return false;
    logInspectionStart(VornDesInspectorv2Tag);
    Transaction transaction = createTransaction(desfire);
    if (!processCardTransaction(desfire, transaction)) {
        m_result.setDenyReason(InspectorResult::CardInvalid);
        return false;
    }
    // An expired pass is shown with its ride, but not as valid.
    const bool expired = checkPeriodPassExpired(transaction);
    if (expired)
        transaction.denyReason = InspectorResult::CardExpired;
    m_result = getInspectionResult(transaction);
    logInspectionEnd(VornDesInspectorv2Tag);
    return !expired;
}

VornDesInspector_v2::Transaction VornDesInspector_v2::createTransaction(VornDes_v2::Card* card) const
{
    Transaction transaction;
    transaction.card = card;
    return transaction;
}

bool VornDesInspector_v2::processCardTransaction(VornDes_v2::Card* card, Transaction& transaction)
{
    m_inspectionTime = inspectionNow();
    if (!processCommonChecks(card))
        return false;
    return processFareProducts(card, transaction);
}

bool VornDesInspector_v2::processCommonChecks(VornDes_v2::Card* card) const
{
    // The status comes from the card's state record and the issuer id from its info record. A
    // false result from the base helper ends the inspection before any product is read.
    return commonCardChecksPass(VornDesInspectorv2Tag, card, card->getState()->getStatus(), card->getInfo().getIssuerId());
}

bool VornDesInspector_v2::processFareProducts(VornDes_v2::Card* card, Transaction& transaction)
{
    const QVector<VornDes_v2::UsageLogEntry> usageLog = card->getUsageLog();
    if (usageLog.isEmpty()) {
        qCritical().noquote().nospace() << VornDesInspectorv2Tag << "Card has no usage log entry ===> Return CardInvalid";
        return false;
    }
    // The first entry is taken as the newest, and getInspectionResult reads the same entry again.
    const VornDes_v2::UsageLogEntry& last = usageLog.first();
    const int productType = last.getProductType();
    // Only type codes 1, 2 and 3 name a product; any other value, such as 0, refuses the card.
    if (productType != PeriodPassSlot0 && productType != PeriodPassSlot1 && productType != StoredJourneys) {
        qCritical().noquote().nospace() << VornDesInspectorv2Tag << "No valid products found in card";
        return false;
    }

    // The slots are tried in this order whatever product type the entry names.
    const VornDes_v2::State::CardType present = card->getState()->getCardType();
    const int productId = last.getProductId();
    // A slot matches only when it is active and holds the entry's product id. Example: the entry
    // has type 3 and product id 7, and slot 0 holds an active pass with id 7. Slot 0 wins and the
    // ride is reported as a pass validation.
    const auto activePass = [productId](const VornDes_v2::PeriodPass* pass) {
        return pass->getStatus() == VornDes_v2::ProductStatus::Active && pass->getProductId() == productId;
    };
    if (present.hasPeriodPass0 && activePass(card->getPeriodPass0())) {
        processPeriodPass(card->getPeriodPass0(), transaction);
        return true;
    }
    if (present.hasPeriodPass1 && activePass(card->getPeriodPass1())) {
        processPeriodPass(card->getPeriodPass1(), transaction);
        return true;
    }
    VornDes_v2::StoredJourneys* journeys = card->getStoredJourneys();
    if (present.hasStoredJourneys && journeys->getStatus() == VornDes_v2::ProductStatus::Active
        && journeys->getProductId() == productId) {
        processStoredJourneys(journeys, transaction);
        return true;
    }

    qInfo().noquote().nospace()
            << VornDesInspectorv2Tag << "UsageLog last entry productId not found in card products ===> Use usageLog last entry data";
    // No active slot matched, so the entry's type alone decides. Types 1 and 2 both give a pass
    // record with 0 days; type 3 gives journeys with 0 left.
    if (productType == StoredJourneys)
        processStoredJourneys(getUsageLogStoredJourneys(last), transaction);
    else
        processPeriodPass(getUsageLogPeriodPass(last), transaction);
    return true;
}

void VornDesInspector_v2::processPeriodPass(VornDes_v2::PeriodPass* pass, Transaction& transaction) const
{
    transaction.periodPass = pass;
    transaction.transactionType = InspectorResult::PeriodPassValidation;
}

void VornDesInspector_v2::processStoredJourneys(VornDes_v2::StoredJourneys* journeys, Transaction& transaction) const
{
    transaction.storedJourneys = journeys;
    transaction.transactionType = InspectorResult::StoredJourneysValidation;
}

// Rewrites each field it sets on every call and returns a pointer to the member. The record
// therefore lives as long as the inspector, and the next fallback overwrites it.
VornDes_v2::PeriodPass* VornDesInspector_v2::getUsageLogPeriodPass(const VornDes_v2::UsageLogEntry& entry)
{
    m_usagePeriodPass.setStatus(VornDes_v2::ProductStatus::Active);
    m_usagePeriodPass.setDays(0);
    m_usagePeriodPass.setProductId(unsigned(entry.getProductId()));
    m_usagePeriodPass.setPeriodPassNum(0);
    return &m_usagePeriodPass;
}

VornDes_v2::StoredJourneys* VornDesInspector_v2::getUsageLogStoredJourneys(const VornDes_v2::UsageLogEntry& entry)
{
    m_usageStoredJourneys.setStatus(VornDes_v2::ProductStatus::Active);
    m_usageStoredJourneys.setJourneys(0);
    m_usageStoredJourneys.setProductId(unsigned(entry.getProductId()));
    return &m_usageStoredJourneys;
}

// Only a pass taken from a card slot can be found expired; a stored-journeys ride never is here.
bool VornDesInspector_v2::checkPeriodPassExpired(const Transaction& transaction) const
{
    const VornDes_v2::PeriodPass* pass = transaction.periodPass;
    // The usage pass only tells which product paid; its dates are unknown.
    if (transaction.transactionType != InspectorResult::PeriodPassValidation || !pass || pass == &m_usagePeriodPass)
        return false;
    return passOfLastRideExpired(VornDesInspectorv2Tag, *pass);
}

InspectorResult VornDesInspector_v2::getInspectionResult(const Transaction& transaction) const
{
    // The log cannot be empty here, because this runs only after processFareProducts accepted a
    // first entry.
    const VornDes_v2::UsageLogEntry last = transaction.card->getUsageLog().first();
    InspectorResult result;
    result.setDenyReason(InspectorResult::DenyReason(transaction.denyReason));
    result.setTimeStamp(last.getTimestamp());
    result.setVehicleId(0);
    result.setResult(transaction.denyReason == InspectorResult::Valid);
    result.setTransactionType(InspectorResult::TransactionType(transaction.transactionType));
    result.setShouldWriteBack(false);

    const BackOfficeNames names = lookUpNames(VornDesInspectorv2Tag, last.getProductId(), last.getRouteId(), last.getFromStopId());
    result.setRouteInfo(
            routeOfLastRide(last.getRouteId(), last.getExecutionRouteId(), last.getFromStopId(), names));
    result.setDeviceType(last.getDeviceType());

    if (transaction.periodPass || transaction.storedJourneys) {
        // The entry's product id is shown; it equals the matched slot's id or the fallback
        // record's id.
        result.setFareProductId(last.getProductId());
        result.setFareProductName(names.fareProduct);
    }
    if (transaction.transactionType == InspectorResult::PeriodPassValidation) {
        result.setRemainingPassDays(remainingPassDays(transaction.periodPass));
    } else if (transaction.transactionType == InspectorResult::StoredJourneysValidation) {
        // Journey counts come from the entry's before and after values, not from the journeys
        // record.
        result.setJourneysBefore(last.getJourneysBefore());
        result.setJourneysAfter(last.getJourneysAfter());
    }
    return result;
}
