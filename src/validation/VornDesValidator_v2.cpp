#include "validation/VornDesValidator_v2.h"

#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/CardValidationCommon.h"
#include "validation/FirstGenerationChecks.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>

#include <algorithm>

namespace {

const char* const Tag = "[validator::VornDESv2] ";

#define v2Info() qInfo().noquote().nospace() << Tag
#define v2Warning() qWarning().noquote().nospace() << Tag
#define v2Critical() qCritical().noquote().nospace() << Tag

QString iso(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

// Product types of the usage-log entry.
const int kUsagePass0 = 1;
const int kUsagePass1 = 2;
const int kUsageStoredJourneys = 3;

} // namespace

VornDesValidator_v2::VornDesValidator_v2(DBManager& dbManager)
    : RfidValidator(dbManager)
    , m_configuration(nullptr)
{
}

VornDesValidator_v2::~VornDesValidator_v2() = default;

ValidatorResult VornDesValidator_v2::getResult()
{
    return m_result;
}

bool VornDesValidator_v2::hourly() const
{
    return !CardValidation::endOfLastDay(m_configuration);
}

bool VornDesValidator_v2::validate(RfidCard* rfidCard, std::shared_ptr<tulvan::Route> route,
                                   TicketDb& /*tickets*/)
{
    m_result.reset();
    auto* card = dynamic_cast<Card*>(rfidCard);
    if (!card) {
        v2Warning() << "Card object creation failed";
        m_result.setDenyReason(ValidatorResult::CardInvalid);
        return false;
    }
    v2Info() << "--- VALIDATION START --------------------------------------";
    Transaction tx = createTransaction(card, route.get());
    const bool accepted = processCardTransaction(tx);
    m_result = getValidationResult(tx);
    v2Info() << "--- VALIDATION END ----------------------------------------";
    FirstGeneration::Summary summary;
    summary.result = &m_result;
    summary.amount = tx.amount;
    summary.hasCounter = true;
    summary.transactionCounter = card->getTransactionCounter();
    summary.uid = card->getUid();
    summary.cardTemplate = card->getTemplate();
    summary.passengerTypeId = card->getState()->getPassengerType();
    summary.fareProductId = tx.storedJourneys ? tx.storedJourneys->getProductId()
                                              : (tx.periodPass ? tx.periodPass->getProductId() : 0);
    summary.route = tx.route;
    FirstGeneration::printSummary(Tag, summary, hourly());
    return accepted;
}

VornDesValidator_v2::Transaction VornDesValidator_v2::createTransaction(Card* card, tulvan::Route* route) const
{
    Transaction tx;
    tx.route = route;
    tx.card = card;
    return tx;
}

bool VornDesValidator_v2::processCardTransaction(Transaction& tx)
{
    m_time = RfidValidator::standardiseTime(CardTime::nowUtc());
    if (!tx.route) {
        v2Warning() << "Card scanned while not on route. Will not be validated.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    const CardType usable = getValidFareProducts(tx.card, tx.route, tx);
    if (!processCommonChecks(tx))
        return false;
    if (!processFareProducts(tx.card, tx.route, tx, usable))
        return false;
    decrementTransactionCounter(tx);
    addUsageLogEntry(tx);
    return true;
}

VornDesValidator_v2::CardType VornDesValidator_v2::getValidFareProducts(Card* card, tulvan::Route* route,
                                                                        Transaction& tx)
{
    CardType usable;
    v2Info() << "Started collecting card fare products";
    v2Info() << "Getting all period passes.";
    QList<PeriodPass*> passes = card->periodPasses();
    std::stable_sort(passes.begin(), passes.end(), [](const PeriodPass* a, const PeriodPass* b) {
        return unsigned(a->getStatus()) < unsigned(b->getStatus());
    });
    v2Info() << "Getting stored journeys.";
    QList<PeriodPass*> left;
    for (PeriodPass* pass : passes) {
        if (FirstGeneration::productValidHere(Tag, pass->getProductId(), route)) {
            (pass->getPeriodPassNum() == 0 ? usable.hasPeriodPass0 : usable.hasPeriodPass1) = true;
            left.append(pass);
        }
    }
    if (StoredJourneys* journeys = card->storedJourneys()) {
        if (FirstGeneration::productValidHere(Tag, journeys->getProductId(), route)) {
            usable.hasStoredJourneys = true;
            if (left.isEmpty()) {
                tx.storedJourneys = journeys;
                tx.transactionType = ValidatorResult::StoredJourneysValidation;
            } else {
                tx.periodPass = left.first();
            }
        }
    }
    if (!usable.hasStoredJourneys && !left.isEmpty())
        tx.periodPass = left.first();
    return usable;
}

bool VornDesValidator_v2::processCommonChecks(Transaction& tx)
{
    Card& card = *tx.card;
    const VornDes_v2::Info info = card.getInfo();
    if (card.getState()->getCardType().personalized)
        m_dbManager.prefetchCustomer(info.getPassengerId());

    if (!ValidatorLogic::checkCardTransactionCounter(card.getTransactionCounter())) {
        tx.denyReason = ValidatorResult::CardInvalidTransactionCounter;
        return false;
    }
    if (!ValidatorLogic::checkCardIsIssued(&card)) {
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    if (ValidatorLogic::checkCardBlocked(&card)) {
        const int reason = FirstGeneration::denyReasonForState(Tag, card.getState()->getStatus());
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
    if (checkCardBlacklisted(tx)) {
        const int reason = CardValidation::denyReasonForCardState(card.getState()->getStatus());
        if (reason != ValidatorResult::Valid) {
            tx.denyReason = reason;
            return false;
        }
    }
    if (checkCardPassback(tx)) {
        tx.denyReason = ValidatorResult::CardPassback;
        return false;
    }
    if (FirstGeneration::passengerTypeExpired(Tag, info.getPassengerTypeExpiryDate())) {
        card.getState()->setPassengerType(1);
        tx.writeBack = true;
    }
    tx.denyReason = ValidatorResult::Valid;
    return true;
}

bool VornDesValidator_v2::checkCardBlacklisted(Transaction& tx)
{
    const FirstGeneration::Blacklisting listing
            = FirstGeneration::blockIfBlacklisted(Tag, m_dbManager, *tx.card, m_time);
    if (!listing.listed)
        return false;
    tx.blockReason = listing.blockReason;
    tx.writeBack = true;
    return true;
}

bool VornDesValidator_v2::checkCardPassback(Transaction& tx)
{
    const QVector<VornDes_v2::UsageLogEntry> log = tx.card->getUsageLog();
    const QDateTime lastTap = log.isEmpty() ? CardTime::never() : log.first().getTimestamp();
    const int lastRouteId = log.isEmpty() ? 0 : log.first().getRouteId();
    return FirstGeneration::passbackDetected(Tag, lastTap, lastRouteId, *tx.route, m_time, m_configuration,
                                             m_dbManager);
}

bool VornDesValidator_v2::processFareProducts(Card* card, tulvan::Route* route, Transaction& tx,
                                              const CardType& usable)
{
    const CardType flags = card->getState()->getCardType();
    if (!flags.hasPeriodPass0 && !flags.hasPeriodPass1 && !flags.hasStoredJourneys) {
        v2Info() << "Card does not contain any products";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }
    const int count = int(usable.hasPeriodPass0) + int(usable.hasPeriodPass1) + int(usable.hasStoredJourneys);
    v2Info() << "Found Products               : " << count;
    if (count == 0) {
        v2Info() << "Card does not contain any valid products.";
        tx.denyReason = ValidatorResult::CardNotAllowed;
        return false;
    }
    printFareProducts(card, route, usable);

    QList<PeriodPass*> passes;
    if (usable.hasPeriodPass0)
        passes.append(card->getPeriodPass0());
    if (usable.hasPeriodPass1)
        passes.append(card->getPeriodPass1());
    std::stable_sort(passes.begin(), passes.end(), [](const PeriodPass* a, const PeriodPass* b) {
        return unsigned(a->getStatus()) < unsigned(b->getStatus());
    });
    for (PeriodPass* pass : passes) {
        if (processPeriodPass(card, route, pass, tx))
            return true;
    }
    if (usable.hasStoredJourneys && processStoredJourneys(card, route, card->getStoredJourneys(), tx))
        return true;
    v2Critical() << "No valid products found in card";
    return false;
}

void VornDesValidator_v2::printFareProducts(Card* card, tulvan::Route* route, const CardType& usable)
{
    for (PeriodPass* pass : {usable.hasPeriodPass0 ? card->getPeriodPass0() : nullptr,
                             usable.hasPeriodPass1 ? card->getPeriodPass1() : nullptr}) {
        if (!pass)
            continue;
        v2Info() << QStringLiteral("  [%1] %2 (%3/%4/%5)")
                            .arg(pass->getPeriodPassNum())
                            .arg(route->findFareProduct(pass->getProductId()).getName())
                            .arg(pass->getProductId())
                            .arg(QStringLiteral("PeriodPass"), PeriodPass::statusToString(pass->getStatus()));
    }
    if (usable.hasStoredJourneys) {
        const StoredJourneys* journeys = card->getStoredJourneys();
        v2Info() << QStringLiteral("  %1 (%2/%3/%4)")
                            .arg(route->findFareProduct(journeys->getProductId()).getName())
                            .arg(journeys->getProductId())
                            .arg(QStringLiteral("StoredJourneys"),
                                 StoredJourneys::statusToString(journeys->getStatus()));
    }
}

void VornDesValidator_v2::printPeriodPass(tulvan::Route* route, const PeriodPass* pass)
{
    v2Info() << "Processing Period Pass Product #" << pass->getPeriodPassNum() << " : "
             << route->findFareProduct(pass->getProductId()).toString();
    v2Info() << "  --- Issue date              : " << iso(pass->getIssueTimestamp());
    v2Info() << "  --- Type                    : PeriodPass";
    v2Info() << "  --- Status                  : " << PeriodPass::statusToString(pass->getStatus());
    v2Info() << "  --- Activation date         : " << iso(pass->getActivationTimestamp());
    v2Info() << "  --- Expiration date         : " << iso(getPeriodPassExpiryTimestamp(pass));
    v2Info() << "  --- Initial # of days       : " << pass->getDays();
    v2Info() << "  --- Remaining # of days     : " << getPeriodPassRemainingDays(pass);
}

void VornDesValidator_v2::printStoredJourneys(Card* card, tulvan::Route* route, const StoredJourneys* journeys)
{
    v2Info() << "Processing Stored Journeys Product " << route->findFareProduct(journeys->getProductId()).toString();
    v2Info() << "  --- Issue date              : " << iso(journeys->getIssueTimestamp());
    v2Info() << "  --- Type                    : Stored Journeys";
    v2Info() << "  --- Status                  : " << StoredJourneys::statusToString(journeys->getStatus());
    v2Info() << "  --- Activation date         : " << iso(journeys->getActivationTimestamp());
    v2Info() << "  --- Initial # of journeys   : " << journeys->getJourneys();
    v2Info() << "  --- Remaining # of journeys : " << card->getRemainingJourneys();
}

bool VornDesValidator_v2::processPeriodPass(Card* card, tulvan::Route* route, PeriodPass* pass, Transaction& tx)
{
    printPeriodPass(route, pass);
    tx.periodPass = pass;
    tx.transactionType = ValidatorResult::PeriodPassValidation;
    tx.denyReason = ValidatorResult::Valid;
    tx.amount = 0;

    const FirstGeneration::Judgement judgement = FirstGeneration::judgePeriodPass(
            Tag, *pass, card->getState()->getPassengerType(), route, m_time, hourly());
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

bool VornDesValidator_v2::processStoredJourneys(Card* card, tulvan::Route* route, StoredJourneys* journeys,
                                                Transaction& tx)
{
    printStoredJourneys(card, route, journeys);
    tx.storedJourneys = journeys;
    tx.transactionType = ValidatorResult::StoredJourneysValidation;
    tx.denyReason = ValidatorResult::Valid;
    tx.amount = 0;

    const FirstGeneration::Judgement judgement = FirstGeneration::judgeStoredJourneys(
            Tag, journeys->getProductId(), journeys->getStatus(), card->getRemainingJourneys(),
            journeys->getActivationTimestamp(), journeys->getStatusAsMap(), card->getState()->getPassengerType(),
            route, m_time);
    tx.denyReason = judgement.denyReason;
    if (judgement.expired) {
        card->setStoredJourneysExpired(journeys);
        tx.writeBack = true;
        return false;
    }
    if (judgement.denyReason != ValidatorResult::Valid)
        return false;
    decrementProductJourneys(card);
    tx.amount = 1;
    setStoredJourneysActive(card, journeys);
    tx.writeBack = true;
    return true;
}

QDateTime VornDesValidator_v2::getPeriodPassExpiryTimestamp(const PeriodPass* pass) const
{
    return FirstGeneration::periodPassExpiry(pass->getStatus(), pass->getDays(), pass->getActivationTimestamp(),
                                             hourly());
}

int VornDesValidator_v2::getPeriodPassRemainingDays(const PeriodPass* pass) const
{
    if (!pass)
        return 0;
    return FirstGeneration::periodPassRemainingDays(pass->getStatus(), pass->getDays(),
                                                    pass->getActivationTimestamp(), m_time, hourly());
}

void VornDesValidator_v2::setPeriodPassActive(Card* card, PeriodPass* pass)
{
    if (pass->getStatus() == VornDes_v2::ProductStatus::Active)
        return;
    v2Info() << "Activating Period Pass #" << pass->getPeriodPassNum() << " on : " << iso(m_time);
    pass->setStatus(VornDes_v2::ProductStatus::Active);
    pass->setActivationTimestamp(m_time);
    card->updateStateFlags(pass->getPeriodPassNum(), true);
}

void VornDesValidator_v2::setStoredJourneysActive(Card* card, StoredJourneys* journeys)
{
    if (journeys->getStatus() == VornDes_v2::ProductStatus::Active)
        return;
    v2Info() << "Activating Stored Journeys Product" << " on : " << iso(m_time);
    journeys->setStatus(VornDes_v2::ProductStatus::Active);
    journeys->setActivationTimestamp(m_time);
    card->updateStateFlags(2, true);
}

void VornDesValidator_v2::decrementProductJourneys(Card* card)
{
    const int remaining = card->getRemainingJourneys();
    v2Info() << "Decrementing journeys from " << remaining << " to " << remaining - 1;
    card->setRemainingJourneys(unsigned(qMax(0, remaining - 1)));
}

void VornDesValidator_v2::decrementTransactionCounter(Transaction& tx)
{
    const int counter = tx.card->getTransactionCounter();
    const int next = qMax(0, counter - 1);
    v2Info() << "Decrementing Transaction # from " << counter << " to " << next;
    tx.card->setTransactionCounter(unsigned(next));
}

void VornDesValidator_v2::addUsageLogEntry(Transaction& tx)
{
    const tulvan::Route& route = *tx.route;
    VornDes_v2::UsageLogEntry entry;
    entry.setDeviceId(unsigned(route.getDeviceId()));
    entry.setDeviceType(6);
    entry.setFromStopId(unsigned(route.getCurrentStop().getId()));
    entry.setTransactionCounter(unsigned(tx.card->getTransactionCounter()));
    entry.setRouteExecutionId(unsigned(route.getRouteExecution().tripsExecutionId));
    entry.setRouteId(unsigned(route.getAxisId()));
    entry.setToStopId(0);
    if (tx.periodPass) {
        entry.setProductId(unsigned(tx.periodPass->getProductId()));
        entry.setProductType(tx.periodPass->getPeriodPassNum() == 0 ? kUsagePass0 : kUsagePass1);
    }
    if (tx.storedJourneys) {
        const int remaining = tx.card->getRemainingJourneys();
        entry.setProductId(unsigned(tx.storedJourneys->getProductId()));
        entry.setProductType(kUsageStoredJourneys);
        entry.setJourneysBefore(unsigned(remaining + tx.amount));
        entry.setJourneysAfter(unsigned(remaining));
    }
    entry.setTimeStamp(m_time);
    tx.card->addUsageLogEntry(entry);
}

ValidatorResult VornDesValidator_v2::getValidationResult(const Transaction& tx)
{
    Card& card = *tx.card;
    const VornDes_v2::Info info = card.getInfo();
    ValidatorResult result;
    result.reset();
    CardValidation::setOutcome(result, tx.denyReason, m_time, tx.transactionType, tx.expiry);
    result.setShouldWriteBack(tx.writeBack);
    result.setBlockReason(SCBlacklistEntry::BlockReason(tx.blockReason));
    FirstGeneration::setProduct(result, tx.periodPass, tx.storedJourneys);
    CardValidation::setTicket(result, card, info.getIssueTimestamp());
    if (card.getState()->getCardType().personalized) {
        result.setPassengerId(info.getPassengerId());
        result.setPassenger(m_dbManager.findCustomer(info.getPassengerId()));
    }
    if (tx.transactionType == ValidatorResult::PeriodPassValidation) {
        result.setRemainingPassDays(getPeriodPassRemainingDays(tx.periodPass));
    } else if (tx.transactionType == ValidatorResult::StoredJourneysValidation) {
        result.setJourneysBefore(card.getRemainingJourneys() + tx.amount);
        result.setJourneysAfter(card.getRemainingJourneys());
    }
    FirstGeneration::setRouteAndPassengerType(result, tx.route, card.getState()->getPassengerType());
    return result;
}
