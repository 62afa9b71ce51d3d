#include "validation/VornLucValidator.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

namespace {

const char* const Tag = "[validator::VornLUC] ";

#define lucInfo() qInfo().noquote().nospace() << Tag
#define lucWarning() qWarning().noquote().nospace() << Tag
#define lucCritical() qCritical().noquote().nospace() << Tag

QString iso(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

// Product types of the usage record.
const int kUsagePeriodPass = 1;
const int kUsageStoredJourneys = 2;

} // namespace

VornLucValidator::VornLucValidator(DBManager& dbManager)
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
{
}

VornLucValidator::~VornLucValidator() = default;

ValidatorResult VornLucValidator::getResult()
{
    return m_result;
}

bool VornLucValidator::hourly() const
{
    return !CardValidation::endOfLastDay(m_configuration);
}

bool VornLucValidator::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route, TicketDb& /*tickets*/)
{
    m_result.reset();
    auto* card = dynamic_cast<Card*>(rfidCard);
    if (!card) {
        lucWarning() << "Card object creation failed";
        m_result.setDenyReason(ValidatorResult::CardInvalid);
        return false;
    }
    lucInfo() << "--- VALIDATION START --------------------------------------";
    Transaction tx = createTransaction(card, route.get());
    const bool accepted = processCardTransaction(tx);
    m_result = getValidationResult(tx);
    lucInfo() << "--- VALIDATION END ----------------------------------------";
    FirstGeneration::Summary summary;
    summary.result = &m_result;
    summary.amount = tx.amount;
    summary.uid = card->getUid();
    summary.cardTemplate = card->getTemplate();
    summary.passengerTypeId = card->getState().getPassengerType();
    summary.fareProductId = tx.storedJourneys ? tx.storedJourneys->getProductId()
                                              : (tx.periodPass ? tx.periodPass->getProductId() : 0);
    summary.route = tx.route;
    FirstGeneration::printSummary(Tag, summary, hourly());
    return accepted;
}

VornLucValidator::Transaction VornLucValidator::createTransaction(Card* card, tulvan::Route* route) const
{
    Transaction tx;
    tx.route = route;
    tx.card = card;
    return tx;
}

bool VornLucValidator::processCardTransaction(Transaction& tx)
{
    m_time = RfidValidator::standardiseTime(CardTime::nowUtc());
    if (!tx.route) {
        lucWarning() << "Card scanned while not on route. Will not be validated.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    const CardType usable = getValidFareProducts(tx.card, tx.route, tx);
    if (!processCommonChecks(tx))
        return false;
    if (!processFareProducts(tx.card, tx.route, tx, usable))
        return false;
    addUsageLogEntry(tx);
    return true;
}

VornLucValidator::CardType VornLucValidator::getValidFareProducts(Card* card, tulvan::Route* route,
                                                                  Transaction& tx)
{
    CardType usable;
    lucInfo() << "Started collecting card fare products";
    lucInfo() << "Getting all period passes.";
    lucInfo() << "Getting stored journeys.";
    usable.hasPeriodPass = FirstGeneration::productValidHere(Tag, card->getPeriodPass()->getProductId(), route);
    usable.hasStoredJourneys
            = FirstGeneration::productValidHere(Tag, card->getStoredJourneys()->getProductId(), route);
    if (usable.hasPeriodPass) {
        tx.periodPass = card->getPeriodPass();
    } else if (usable.hasStoredJourneys) {
        tx.storedJourneys = card->getStoredJourneys();
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
    }
    return usable;
}

bool VornLucValidator::processCommonChecks(Transaction& tx)
{
    Card& card = *tx.card;
    const VornLUC::Info info = card.getInfo();
    if (!ValidatorLogic::checkCardIsIssued(&card)) {
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (ValidatorLogic::checkCardBlocked(&card)) {
        const int reason = FirstGeneration::denyReasonForState(Tag, card.getState().getStatus());
        if (reason != ValidatorResult::Valid) {
            tx.denyReason = reason;
            return false;
        }
    }
    if (ValidatorLogic::checkCardExpired(info.getExpiryDate(), m_time.date())) {
        tx.denyReason = ValidatorResult::CardExpired;
        tx.expiry = FirstGeneration::expiryText(info.getExpiryDate());
        return false;
    }
    if (!ValidatorLogic::checkCardVersion(&card)) {
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (!checkCardCarrierId(tx)) {
        tx.denyReason = ValidatorResult::CardInvalidCarrierId;
        return false;
    }
    int newStatus = 0;
    if (checkCardBlacklisted(&card, newStatus)) {
        tx.writeBack = true;
        const int reason = CardValidation::denyReasonForCardState(newStatus);
        if (reason != ValidatorResult::Valid) {
            tx.denyReason = reason;
            return false;
        }
    }
    if (checkCardPassback(tx)) {
        tx.denyReason = ValidatorResult::CardPassback;
        return false;
    }
    tx.denyReason = ValidatorResult::Valid;
    return true;
}

bool VornLucValidator::checkCardCarrierId(Transaction& tx)
{
    const int carrierId = tx.card->getInfo().getCarrierId();
    // A card that names no carrier is any carrier's.
    if (carrierId <= 0) {
        lucInfo() << "Carrier ID is valid          : " << carrierId;
        return true;
    }
    return FirstGeneration::carrierMatches(Tag, m_dbManager, carrierId);
}

bool VornLucValidator::checkCardBlacklisted(Card* card, int& newStatus)
{
    const FirstGeneration::Blacklisting listing = FirstGeneration::blockIfBlacklisted(Tag, m_dbManager, *card, m_time);
    if (!listing.listed)
        return false;
    newStatus = listing.newStatus;
    return true;
}

bool VornLucValidator::checkCardPassback(Transaction& tx)
{
    const VornLUC::UsageLogEntry last = tx.card->getUsageLogEntry();
    return FirstGeneration::passbackDetected(Tag, last.getTimestamp(), last.getRouteId(), *tx.route, m_time,
                                             m_configuration, m_dbManager);
}

bool VornLucValidator::processFareProducts(Card* card, tulvan::Route* route, Transaction& tx,
                                           const CardType& usable)
{
    const CardType flags = card->getState().getCardType();
    if (!flags.hasPeriodPass && !flags.hasStoredJourneys) {
        lucInfo() << "Card does not contain any products.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    const int count = int(usable.hasPeriodPass) + int(usable.hasStoredJourneys);
    lucInfo() << "Found Products               : " << count;
    if (count == 0) {
        lucInfo() << "Card does not contain any valid products.";
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    printFareProducts(card, route, usable);
    if (usable.hasPeriodPass && processPeriodPass(card, route, card->getPeriodPass(), tx))
        return true;
    if (usable.hasStoredJourneys && processStoredJourneys(card, route, card->getStoredJourneys(), tx))
        return true;
    lucCritical() << "No valid products found in card";
    return false;
}

void VornLucValidator::printFareProducts(Card* card, tulvan::Route* route, const CardType& usable)
{
    if (usable.hasPeriodPass) {
        const PeriodPass* pass = card->getPeriodPass();
        lucInfo() << QStringLiteral("  %1 (%2/%3/%4)")
                             .arg(route->findFareProduct(pass->getProductId()).getName())
                             .arg(pass->getProductId())
                             .arg(QStringLiteral("PeriodPass"), PeriodPass::statusToString(pass->getStatus()));
    }
    if (usable.hasStoredJourneys) {
        const StoredJourneys* journeys = card->getStoredJourneys();
        lucInfo() << QStringLiteral("  %1 (%2/%3/%4)")
                             .arg(route->findFareProduct(journeys->getProductId()).getName())
                             .arg(journeys->getProductId())
                             .arg(QStringLiteral("StoredJourneys"),
                                  StoredJourneys::statusToString(journeys->getStatus()));
    }
}

void VornLucValidator::printPeriodPass(tulvan::Route* route, const PeriodPass* pass)
{
    lucInfo() << "Processing Product            : " << route->findFareProduct(pass->getProductId()).toString();
    lucInfo() << "  --- Issue date              : " << iso(pass->getIssueTimestamp());
    lucInfo() << "  --- Type                    : PeriodPass";
    lucInfo() << "  --- Status                  : " << PeriodPass::statusToString(pass->getStatus());
    lucInfo() << "  --- Activation date         : " << iso(pass->getActivationTimestamp());
    lucInfo() << "  --- Expiration date         : " << iso(getPeriodPassExpiryTimestamp(pass));
    lucInfo() << "  --- Initial # of days       : " << pass->getDays();
    lucInfo() << "  --- Remaining # of days     : " << getPeriodPassRemainingDays(pass);
}

void VornLucValidator::printStoredJourneys(tulvan::Route* route, const StoredJourneys* journeys)
{
    lucInfo() << "Processing Product            : " << route->findFareProduct(journeys->getProductId()).toString();
    lucInfo() << "  --- Issue date              : " << iso(journeys->getIssueTimestamp());
    lucInfo() << "  --- Type                    : Stored Journeys";
    lucInfo() << "  --- Status                  : " << StoredJourneys::statusToString(journeys->getStatus());
    lucInfo() << "  --- Activation date         : " << iso(journeys->getActivationTimestamp());
    lucInfo() << "  --- Remaining # of journeys : " << journeys->getRemainingJourneys();
}

bool VornLucValidator::processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx)
{
    printPeriodPass(route, pass);
    tx.periodPass = pass;
    tx.transactionType = ValidatorResult::PeriodPassValidation;
    tx.amount = 0;

    const FirstGeneration::Judgement judgement = FirstGeneration::judgePeriodPass(
            Tag, *pass, card->getState().getPassengerType(), route, m_time, hourly());
    tx.denyReason = judgement.denyReason;
    if (judgement.expired) {
        card->setPeriodPassExpired(pass);
        tx.expiry = judgement.expiry;
        tx.writeBack = true;
        return false;
    }
    if (judgement.denyReason != ValidatorResult::Valid)
        return false;
    setPeriodPassActive(card, pass);
    tx.writeBack = true;
    return true;
}

bool VornLucValidator::processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys,
                                             Transaction& tx)
{
    printStoredJourneys(route, journeys);
    tx.storedJourneys = journeys;
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.amount = 0;

    const FirstGeneration::Judgement judgement = FirstGeneration::judgeStoredJourneys(
            Tag, journeys->getProductId(), journeys->getStatus(), journeys->getRemainingJourneys(),
            journeys->getActivationTimestamp(), journeys->getStatusAsMap(), card->getState().getPassengerType(),
            route, m_time);
    tx.denyReason = judgement.denyReason;
    if (judgement.expired) {
        card->setStoredJourneysExpired(journeys);
        tx.writeBack = true;
        return false;
    }
    if (judgement.denyReason != ValidatorResult::Valid)
        return false;
    decrementProductJourneys(journeys);
    tx.amount = 1;
    setStoredJourneysActive(card, journeys);
    tx.writeBack = true;
    return true;
}

QDateTime VornLucValidator::getPeriodPassExpiryTimestamp(const PeriodPass* pass) const
{
    return FirstGeneration::periodPassExpiry(pass->getStatus(), pass->getDays(), pass->getActivationTimestamp(),
                                             hourly());
}

int VornLucValidator::getPeriodPassRemainingDays(const PeriodPass* pass) const
{
    if (!pass)
        return 0;
    return FirstGeneration::periodPassRemainingDays(pass->getStatus(), pass->getDays(),
                                                    pass->getActivationTimestamp(), m_time, hourly());
}

void VornLucValidator::setPeriodPassActive(Card* card, PeriodPass* pass)
{
    if (pass->getStatus() == VornLUC::ProductStatus::Active)
        return;
    lucInfo() << "Activating Period Pass Product on : " << iso(m_time);
    pass->setStatus(VornLUC::ProductStatus::Active);
    pass->setActivationTimestamp(m_time);
    card->updateStateFlags(0, true);
}

void VornLucValidator::setStoredJourneysActive(Card* card, StoredJourneys* journeys)
{
    if (journeys->getStatus() == VornLUC::ProductStatus::Active)
        return;
    lucInfo() << "Activating Stored Journeys Product on : " << iso(m_time);
    journeys->setStatus(VornLUC::ProductStatus::Active);
    journeys->setActivationTimestamp(m_time);
    card->updateStateFlags(1, true);
}

void VornLucValidator::decrementProductJourneys(StoredJourneys* journeys)
{
    const int remaining = journeys->getRemainingJourneys();
    lucInfo() << "Decrementing journeys from " << remaining << " to " << remaining - 1;
    journeys->setRemainingJourneys(unsigned(qMax(0, remaining - 1)));
}

void VornLucValidator::addUsageLogEntry(Transaction& tx)
{
    const tulvan::Route& route = *tx.route;
    VornLUC::UsageLogEntry entry;
    entry.setDeviceId(unsigned(route.getDeviceId()));
    entry.setDeviceType(6);
    entry.setFromStopId(unsigned(route.getCurrentStop().getId()));
    entry.setRouteExecutionId(unsigned(route.getRouteExecution().tripsExecutionId));
    entry.setVehicleId(route.getVehicleId());
    entry.setRouteId(unsigned(route.getAxisId()));
    entry.setToStopId(0);
    if (tx.periodPass) {
        entry.setProductId(unsigned(tx.periodPass->getProductId()));
        entry.setProductType(kUsagePeriodPass);
    }
    if (tx.storedJourneys) {
        const int remaining = tx.storedJourneys->getRemainingJourneys();
        entry.setProductId(unsigned(tx.storedJourneys->getProductId()));
        entry.setProductType(kUsageStoredJourneys);
        entry.setJourneysBefore(unsigned(remaining + tx.amount));
        entry.setJourneysAfter(unsigned(remaining));
    }
    entry.setTimeStamp(m_time);
    tx.card->addUsageLogEntry(entry);
}

ValidatorResult VornLucValidator::getValidationResult(const Transaction& tx)
{
    Card& card = *tx.card;
    ValidatorResult result;
    result.reset();
    CardValidation::setOutcome(result, tx.denyReason, m_time, tx.transactionType, tx.expiry);
    result.setShouldWriteBack(tx.writeBack);
    FirstGeneration::setProduct(result, tx.periodPass, tx.storedJourneys);
    CardValidation::setTicket(result, card, card.getInfo().getIssueTimestamp());
    if (tx.transactionType == ValidatorResult::PeriodPassValidation) {
        result.setRemainingPassDays(getPeriodPassRemainingDays(tx.periodPass));
    } else if (tx.transactionType == ValidatorResult::StoredJourneysValidation && tx.storedJourneys) {
        result.setJourneysBefore(tx.storedJourneys->getRemainingJourneys() + tx.amount);
        result.setJourneysAfter(tx.storedJourneys->getRemainingJourneys());
    }
    FirstGeneration::setRouteAndPassengerType(result, tx.route, card.getState().getPassengerType());
    return result;
}
