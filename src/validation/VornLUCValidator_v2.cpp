#include "validation/VornLUCValidator_v2.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

using VornLUCv2::Card;

namespace {

const char* const Tag = "[validator::VornLUCv2] ";
const QString kStoredJourneysRule = QStringLiteral("STORED_JOURNEYS");
// The usage record holds a zone's daily trips in four bits.
const int kMaxTripCount = 15;
const int kMaxZoneId = 15;

#define lucInfo() qInfo().noquote().nospace() << Tag
#define lucWarning() qWarning().noquote().nospace() << Tag
#define lucCritical() qCritical().noquote().nospace() << Tag

QString iso(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

} // namespace

VornLUCValidator_v2::VornLUCValidator_v2(DBManager& dbManager)
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
    , m_lookups(dbManager, Tag)
{
}

VornLUCValidator_v2::~VornLUCValidator_v2() = default;

ValidatorResult VornLUCValidator_v2::getResult()
{
    return m_result;
}

bool VornLUCValidator_v2::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    m_result.reset();
    auto* card = dynamic_cast<Card*>(rfidCard);
    if (!card) {
        lucWarning() << "Not an VornLUCv2 card";
        m_result.setDenyReason(ValidatorResult::CardInvalid);
        return false;
    }
    lucInfo() << "--- VALIDATION START --------------------------------------";
    Transaction tx = createTransaction(card, route.get());
    const bool accepted = processCardTransaction(tx);
    m_result = mapTransactionToValidatorResult(tx);
    lucInfo() << "--- VALIDATION END ----------------------------------------";
    printTransactionInfo(tx);
    return accepted;
}

VornLUCValidator_v2::Transaction VornLUCValidator_v2::createTransaction(Card* card,
                                                                        tulvan::Route* route) const
{
    Transaction tx;
    tx.endOfLastDay = CardValidation::endOfLastDay(m_configuration);
    tx.route = route;
    tx.card = card;
    tx.time = RfidValidator::standardiseTime(CardTime::nowUtc());
    return tx;
}

bool VornLUCValidator_v2::processCardTransaction(Transaction& tx)
{
    if (!tx.route) {
        lucWarning() << "Card scanned while not on route. Will not be validated.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    printCardInfo(tx);
    sortFareProducts(tx);
    if (!processCommonChecks(tx))
        return false;
    if (isPassbackDetected(tx))
        return false;
    if (!processFareProducts(tx))
        return false;
    addUsageLogEntry(tx);
    return true;
}

bool VornLUCValidator_v2::processCommonChecks(Transaction& tx)
{
    const Card& card = *tx.card;
    lucInfo() << "Performing Card common checks";

    if (card.state().status == Card::State::NotIssued) {
        lucCritical() << QStringLiteral("Card state is 'Not Issued' : %1").arg(card.state().status);
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (card.info().version != 2) {
        lucCritical() << QStringLiteral("Card version not supported : %1").arg(card.info().version);
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    // Without the device record the card cannot be told from another
    // operator's, so it is not accepted.
    const Device::Ptr device = m_dbManager.device();
    if (!device) {
        lucCritical() << "ERROR: Device record not available. Cannot check the card's carrier.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (card.info().carrierId != device->carrierId()) {
        lucCritical() << QStringLiteral("Card carried Id is invalid : %1").arg(card.info().carrierId);
        tx.denyReason = ValidatorResult::CardInvalidCarrierId;
        return false;
    }
    const int status = card.state().status;
    if (status != Card::State::Active) {
        const int reason = CardValidation::denyReasonForCardState(status);
        // Monitored, auto-reload disabled and unblocked cards pay like any
        // other card.
        if (reason != ValidatorResult::Valid) {
            lucCritical() << QStringLiteral("Card is blocked : %1").arg(status);
            tx.denyReason = reason;
            return false;
        }
        lucWarning() << QStringLiteral("Card status does not block validation : %1 (%2)")
                                .arg(status)
                                .arg(Card::State::statusToString(status));
    }
    return processBlacklist(tx);
}

bool VornLUCValidator_v2::processBlacklist(Transaction& tx)
{
    Card& card = *tx.card;
    lucInfo() << "Checking card against blacklist.";
    const SCBlacklistEntry::Ptr entry = m_dbManager.findSCTicket(card.getUid());
    if (!entry)
        return true;

    const Device::Ptr device = m_dbManager.device();
    const int deviceId = device ? device->id() : 0;
    const int deviceType = device ? device->type() : 0;
    const int status = CardValidation::cardStateForBlockReason(int(entry->blockReason()));
    lucWarning() << QStringLiteral("Blocking card (status=%1, deviceId=%2, deviceTypeId=%3)")
                            .arg(status)
                            .arg(deviceId)
                            .arg(deviceType);
    card.block(Card::State::Status(status), deviceId, deviceType, tx.time);
    lucCritical() << QStringLiteral("Card is blacklisted and was blocked, with reason : %1")
                             .arg(int(entry->blockReason()));
    tx.writeBack = true;
    const int reason = CardValidation::denyReasonForCardState(card.state().status);
    if (reason == ValidatorResult::Valid)
        return true; // blocked as monitored or unblocked: the ride is paid as usual
    tx.denyReason = reason;
    return false;
}

int VornLUCValidator_v2::getPassbackPeriodSec()
{
    return m_lookups.passbackSeconds(m_configuration.get(QStringLiteral("validator/passbackTime")).toInt());
}

bool VornLUCValidator_v2::isPassbackDetected(Transaction& tx)
{
    const Card::UsageLog* last = tx.card->lastUsage();
    if (!last) {
        lucWarning() << "WARN: Skipping pass-back detection. Card not used before";
        return false;
    }
    const int seconds = getPassbackPeriodSec();
    const int remaining = last->transactionType == Card::ValidationPeriodPass
            ? 0
            : remainingTransferMin(tx, last->productId);
    if (!ValidatorLogic::checkPassback(last->transactionTimestamp, last->routeId, tx.route, tx.time, seconds))
        return false;

    lucCritical() << QStringLiteral("ERROR: Card already validated %1 ago, in %2")
                             .arg(ValidatorLogic::lastTapInterval(last->transactionTimestamp, tx.time),
                                  tx.route->getAxisName());
    tx.product = tx.card->findProduct(last->productId);
    tx.amount = last->transactionType == Card::ValidationStoredJourneys ? 1 : 0;
    // The shared table also knows the capped ride (25) this validator writes.
    tx.transactionType = CardValidation::verdictTypeForCardLogType(last->transactionType);
    tx.cappingRule.reset();
    tx.denyReason = ValidatorResult::CardPassback;
    tx.transferMinutes = remaining;
    tx.writeBack = false;
    return true;
}

int VornLUCValidator_v2::remainingTransferMin(const Transaction& tx, int productId)
{
    // Measured to the validation time, like every other rule of the tap.
    return tx.card->remainingTransferMin(productId, m_lookups.validityPeriodMin(tx.route, productId), tx.time);
}

void VornLUCValidator_v2::sortFareProducts(Transaction& tx)
{
    QList<Product*> inUse;
    for (Product* product : tx.card->periodPassProducts() + tx.card->storedJourneysProducts()) {
        if (product->status != Product::Unallocated)
            inUse.append(product);
    }
    tx.products = CardValidation::orderByStatusAndWindow(
            inUse, [&](Product* product) { return remainingTransferMin(tx, product->productId); });
    if (tx.products.isEmpty())
        return;
    tx.product = tx.products.first();
    if (tx.product->productType == Product::StoredJourneys)
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
}

bool VornLUCValidator_v2::processFareProducts(Transaction& tx)
{
    lucInfo() << QStringLiteral("Processing %1 Fare Product(s) in the following order :").arg(tx.products.size());
    for (const Product* product : qAsConst(tx.products)) {
        lucInfo() << QStringLiteral("  [%1] %2 (%3/%4/%5) %6 min(s) remaining")
                             .arg(product->productNum)
                             .arg(m_lookups.fareProductName(tx.route, product->productId))
                             .arg(product->productId)
                             .arg(Product::typeToString(product->productType),
                                  Product::statusToString(product->status))
                             .arg(remainingTransferMin(tx, product->productId));
    }
    if (tx.products.isEmpty()) {
        lucCritical() << "Card does not contain any valid products.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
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
    lucCritical() << "Could not validate any of the available Products.";
    return false;
}

bool VornLUCValidator_v2::checkProductUsableHere(Product* product, Transaction& tx)
{
    if (!product->eligibleForActivation(tx.time)) {
        lucCritical() << "Product is not eligible for activation.";
        tx.denyReason = ValidatorResult::CardProductNotActive;
        return false;
    }
    if (!ValidatorLogic::checkProductValidInRouteOrAxis(product->productId, tx.route)) {
        lucCritical() << "Product is not allowed in Route/Zone : " << tx.route->getAxisName() << "/"
                      << tx.route->getCurrentStopGroup().getName();
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    const int passengerType = tx.card->state().passengerType;
    if (m_configuration.get(QStringLiteral("validator/checkPassengerType")).toBool()
        && !ValidatorLogic::checkPassengerType(product->productId, passengerType, tx.route)) {
        lucCritical() << "Passenger Type is INVALID : " << m_lookups.passengerTypeName(tx.route, passengerType);
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    if (product->status != Product::Active) {
        lucInfo() << "Activating product : " << iso(tx.time);
        tx.card->setProductActive(product, tx.time);
        tx.writeBack = true;
    }
    return true;
}

bool VornLUCValidator_v2::processPeriodPass(Product* product, Transaction& tx)
{
    lucInfo() << "Processing Product #" << product->productNum << " : "
              << tx.route->findFareProduct(product->productId).toString();
    lucInfo() << "  --- Type                    : " << Product::typeToString(product->productType);
    lucInfo() << "  --- Status                  : " << Product::statusToString(product->status);
    lucInfo() << "  --- Activation date         : " << iso(product->activationTimestamp);
    lucInfo() << "  --- Expiration date         : " << iso(product->expiryTimestamp(tx.endOfLastDay));
    lucInfo() << "  --- Initial time            : " << product->initialTime();
    lucInfo() << "  --- Remaining time          : " << product->remainingTime(tx.time, tx.endOfLastDay);

    tx.product = product;
    tx.denyReason = ValidatorResult::Valid;
    tx.transactionType = ValidatorResult::PeriodPassValidation;
    tx.amount = 0;

    if (product->expired(tx.time, tx.endOfLastDay)) {
        lucCritical() << "Product has expired.";
        tx.card->setProductExpired(product);
        tx.denyReason = ValidatorResult::CardExpired;
        tx.writeBack = true;
        tx.expiry = product->expiryTimestamp(tx.endOfLastDay).toString(QStringLiteral("yyyy/MM/dd"));
        return false;
    }
    return checkProductUsableHere(product, tx);
}

bool VornLUCValidator_v2::processStoredJourneys(Product* product, Transaction& tx)
{
    tx.cappingRule = m_lookups.findCappingRule(tx.route, kStoredJourneysRule);
    const int threshold = tx.cappingRule ? tx.cappingRule->thresholdAmount() : 0;
    const int today = tx.card->tripsToday(tx.route->getCurrentStopGroup().getId());
    const int window = m_lookups.validityPeriodMin(tx.route, product->productId);
    const int remaining = tx.card->remainingTransferMin(product->productId, window, tx.time);

    lucInfo() << "Processing Product #" << product->productNum << " : "
              << m_lookups.fareProductName(tx.route, product->productId);
    lucInfo() << "  --- Type                    : " << Product::typeToString(product->productType);
    lucInfo() << "  --- Status                  : " << Product::statusToString(product->status);
    lucInfo() << "  --- Activation date         : " << iso(product->activationTimestamp);
    lucInfo() << "  --- Initial # of journeys   : " << product->initialValue;
    lucInfo() << "  --- Remaining # of journeys : " << product->remainingValue;
    lucInfo() << "  --- Validity Period (min)   : " << window;
    lucInfo() << "  --- Remaining Transfer time : " << remaining << " min(s)";
    lucInfo() << "  --- Trips performed today   : " << today;
    lucInfo() << "  --- Trips threshold         : " << threshold;

    tx.product = product;
    tx.denyReason = ValidatorResult::Valid;
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.amount = 0;

    // The day's cap rides free, but only on a product the card could use
    // now: a blocked or expired slot never pays for a ride, capped or not.
    const bool usable = product->status == Product::Active || product->eligibleForActivation(tx.time);
    if (threshold >= 1 && today >= threshold && usable) {
        lucInfo() << "Capping reached for this zone. There is no charge.";
        tx.transactionType = ValidatorResult::StoredJourneysCapping;
        tx.transferMinutes = window;
        tx.amount = 0;
        tx.writeBack = true;
        return true;
    }
    if (!checkProductUsableHere(product, tx))
        return false;
    if (remaining > 0) {
        lucInfo() << "Product is eligible for transfer. There is no charge.";
        tx.amount = 0;
        tx.transferMinutes = remaining;
        tx.transactionType = ValidatorResult::TransferStoredJourneys;
        tx.writeBack = true;
        return true;
    }
    if (product->expired(tx.time, tx.endOfLastDay)) {
        lucCritical() << "Product has expired.";
        tx.card->setProductExpired(product);
        tx.writeBack = true;
        tx.denyReason = ValidatorResult::CardInsufficientJourneys;
        return false;
    }
    lucInfo() << "Product is *NOT* eligible for transfer. Deducting one journey.";
    tx.card->decrementJourneys(product, 1);
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.transferMinutes = window;
    tx.amount = 1;
    tx.writeBack = true;
    return true;
}

void VornLUCValidator_v2::updateTripUsage(Card::UsageLog& record, int amount, int zone)
{
    if (zone > kMaxZoneId) {
        qCritical().noquote().nospace()
                << Tag << "ERROR: Cannot update trip usage. StopGroupId is out of range (>15) : " << zone;
        return;
    }
    if (record.zones.isEmpty() || amount == 0)
        return;
    for (Card::CappingEntry& entry : record.zones) {
        if (entry.zoneId != zone && entry.zoneId > 0)
            continue;
        const int count = entry.count + amount;
        if (count < kMaxTripCount + 1) {
            entry.count = count;
        } else {
            entry.count = kMaxTripCount;
            qWarning().noquote().nospace() << Tag << "WARN: Maximum trip usage reached : " << kMaxTripCount;
        }
        entry.zoneId = zone;
        return;
    }
}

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
    if (tx.cappingRule)
        updateTripUsage(record, tx.amount, route.getCurrentStopGroup().getId());
    tx.card->setUsageLog(record);
    tx.writeBack = true;
}

ValidatorResult VornLUCValidator_v2::mapTransactionToValidatorResult(const Transaction& tx)
{
    Card& card = *tx.card;
    ValidatorResult result;
    result.reset();
    CardValidation::setOutcome(result, tx.denyReason, tx.time, tx.transactionType, tx.expiry);
    result.setTransferDuration(tx.transferMinutes);

    result.setShouldWriteBack(CardValidation::writeBackOf(Tag, tx.writeBack, card.hasChanged()));

    if (tx.product) {
        result.setFareProductId(tx.product->productId);
        result.setFareProductName(m_lookups.fareProductName(tx.route, tx.product->productId));
        result.setFpActivationTimestamp(tx.product->activationTimestamp);
    }
    CardValidation::setTicket(result, card, card.info().issueTimestamp);

    CardValidation::Figures figures;
    figures.hasProduct = tx.product != nullptr;
    figures.remainingJourneys = tx.product ? tx.product->remainingValue : 0;
    figures.amount = tx.amount;
    figures.passMinutes = tx.product ? tx.product->remainingMinutes(tx.time, tx.endOfLastDay) : 0;
    figures.passInitialValue = tx.product ? tx.product->initialValue : 0;
    CardValidation::setFiguresByType(result, tx.transactionType, figures);

    if (tx.route)
        result.setRouteInfo(CardValidation::routeInfoOf(*tx.route));
    const int passengerType = card.state().passengerType;
    result.setPassengerType({passengerType, m_lookups.passengerTypeName(tx.route, passengerType)});
    return result;
}

void VornLUCValidator_v2::printCardInfo(const Transaction& tx)
{
    Card& card = *tx.card;
    const Card::Info& info = card.info();
    const Card::State& state = card.state();
    const auto line = [](const QString& text) { lucInfo() << text; };

    line(CardValidation::frameLine());
    line(QStringLiteral(" CARD INFO : %1 (%2)").arg(card.getUid(), card.getTemplate()));
    line(CardValidation::frameLine());
    line(QStringLiteral(" Card Version     : %1").arg(info.version));
    line(QStringLiteral(" Carrier Id       : %1").arg(info.carrierId));
    line(QStringLiteral(" Issuer           : %1").arg(info.issuerId));
    line(QStringLiteral(" Issue Date       : %1").arg(iso(info.issueTimestamp)));
    line(QStringLiteral(" Card Status      : (%1) %2").arg(state.status).arg(Card::State::statusToString(state.status)));
    line(QStringLiteral(" Passenger Type   : (%1) %2")
                 .arg(state.passengerType)
                 .arg(m_lookups.passengerTypeName(tx.route, state.passengerType)));
    line(QStringLiteral(" Last Changed     : %1").arg(iso(state.statusTimestamp)));
    line(QStringLiteral(" Change Device    : (%1) %2-%3")
                 .arg(state.statusDeviceId)
                 .arg(state.statusDeviceType)
                 .arg(Card::deviceTypeToString(state.statusDeviceType)));

    const Card::TopupLog& topup = card.topupLog();
    if (topup.transactionType != Card::Invalid) {
        line(QStringLiteral("--- LAST TOPUP ---------------------------------------------"));
        line(QStringLiteral(" Transaction Type : (%1) %2")
                     .arg(topup.transactionType)
                     .arg(Card::transTypeToString(topup.transactionType)));
        line(QStringLiteral(" Product          : (%1) %2")
                     .arg(topup.productId)
                     .arg(m_lookups.fareProductName(tx.route, topup.productId)));
        line(QStringLiteral(" Last Topup       : %1").arg(iso(topup.transactionTimestamp)));
        line(QStringLiteral(" Topup Device     : (%1) %2-%3")
                     .arg(topup.deviceId)
                     .arg(topup.deviceType)
                     .arg(Card::deviceTypeToString(topup.deviceType)));
    }
    if (const Card::UsageLog* usage = card.lastUsage()) {
        line(QStringLiteral("--- LAST USAGE ---------------------------------------------"));
        line(QStringLiteral(" Transaction Type : (%1) %2")
                     .arg(usage->transactionType)
                     .arg(Card::transTypeToString(usage->transactionType)));
        line(QStringLiteral(" Product          : (%1) %2")
                     .arg(usage->productId)
                     .arg(m_lookups.fareProductName(tx.route, usage->productId)));
        line(QStringLiteral(" Last Tap Time    : %1 / %2")
                     .arg(iso(usage->transactionTimestamp),
                          ValidatorLogic::lastTapInterval(usage->transactionTimestamp, tx.time)));
        line(QStringLiteral(" Initial Tap Time : %1 / %2")
                     .arg(iso(usage->initialTimestamp),
                          ValidatorLogic::lastTapInterval(usage->initialTimestamp, tx.time)));
        line(QStringLiteral(" Device (id/type) : %1/%2-%3")
                     .arg(usage->deviceId)
                     .arg(usage->deviceType)
                     .arg(Card::deviceTypeToString(usage->deviceType)));
        line(QStringLiteral(" Vehicle          : %1").arg(usage->vehicleId));
        line(QStringLiteral(" Route(id/execId) : %1/%2").arg(usage->routeId).arg(usage->routeExecutionId));
        QString stopName;
        QString zoneName;
        int zoneId = 0;
        if (tx.route) {
            stopName = tx.route->getStop(usage->fromStopId).getName();
            const tulvan::StopGroup group = tx.route->getStopGroupFromStop(usage->fromStopId);
            zoneId = group.getId();
            zoneName = group.getName();
        }
        line(QStringLiteral(" Stop/Zone        : (%1) %2 / (%3) %4")
                     .arg(usage->fromStopId)
                     .arg(stopName)
                     .arg(zoneId)
                     .arg(zoneName));
    }
    const auto routes = m_dbManager.routeData();
    for (const Card::CappingEntry& entry : card.usageLog().zones) {
        QString zoneName = QString::number(entry.zoneId);
        if (routes) {
            if (const tulvan::StopGroup2::Ptr group = routes->findStopGroup(entry.zoneId))
                zoneName = group->multiLang(QStringLiteral("en"));
        }
        line(QStringLiteral(" Trips Count      : %1 (%2)").arg(entry.count).arg(zoneName));
    }
    line(QStringLiteral("--- PRODUCTS -----------------------------------------------"));
    for (const Product* product : card.products()) {
        line(QStringLiteral("  [%1] %2 (%3/%4/%5)")
                     .arg(product->productNum)
                     .arg(m_lookups.fareProductName(tx.route, product->productId))
                     .arg(product->productId)
                     .arg(Product::typeToString(product->productType),
                          Product::statusToString(product->status)));
    }
    line(CardValidation::frameEndLine());
}

void VornLUCValidator_v2::printTransactionInfo(const Transaction& tx)
{
    CardValidation::TransactionSummary summary;
    summary.denyReason = tx.denyReason;
    summary.time = tx.time;
    summary.transactionType = tx.transactionType;
    summary.amount = tx.amount;
    summary.remainingTimeInsteadOfCounter = true;
    summary.remainingMinutes = tx.transferMinutes;
    summary.uid = tx.card->getUid();
    summary.cardTemplate = tx.card->getTemplate();
    summary.passengerTypeId = tx.card->state().passengerType;
    summary.passengerTypeName = m_lookups.passengerTypeName(tx.route, summary.passengerTypeId);
    if (tx.product) {
        summary.fareProductId = tx.product->productId;
        summary.fareProductCode = m_lookups.fareProductName(tx.route, tx.product->productId);
    }
    if (tx.route) {
        const tulvan::StopGroup zone = tx.route->getCurrentStopGroup();
        const tulvan::Stop stop = tx.route->getCurrentStop();
        summary.axisId = tx.route->getAxisId();
        summary.axisName = tx.route->getAxisName();
        summary.zoneId = zone.getId();
        summary.zoneName = zone.getName();
        summary.stopId = stop.getId();
        summary.stopName = stop.getName();
    }
    summary.endOfLastDay = tx.endOfLastDay;
    CardValidation::printTransactionSummary(Tag, summary);
}
