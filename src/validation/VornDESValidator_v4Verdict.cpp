// The DESFire v4 validator's verdict mapping and the card and transaction
// summaries that bracket every validation in the log.
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "validation/CardValidationCommon.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDESValidator_v4Log.h"

using VornDESv4::Card;

namespace {

QString iso(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

} // namespace

ValidatorResult VornDESValidator_v4::mapTransactionToValidatorResult(const Transaction& tx)
{
    Card& card = *tx.card;
    ValidatorResult result;
    result.reset();
    CardValidation::setOutcome(result, tx.denyReason, tx.time, tx.transactionType, tx.expiry);
    result.setActionRecord(tx.actionRecord);
    result.setActionRecords(tx.actionRecords);
    result.setTransferDuration(tx.transferMinutes);
    result.setBlockReason(SCBlacklistEntry::BlockReason(tx.blockReason));

    result.setShouldWriteBack(CardValidation::writeBackOf(VORNDES_V4_TAG, tx.writeBack, card.hasChanged()));

    if (tx.product) {
        result.setFareProductId(tx.product->productId);
        QString name;
        if (tx.route) {
            const tulvan::FareProduct own = tx.route->findFareProduct(tx.product->productId);
            if (own.getId() != 0)
                name = own.getName();
        }
        result.setFareProductName(name);
        result.setFpActivationTimestamp(tx.product->activationTimestamp);
    }
    if (tx.fareProduct) {
        result.setFareProductId(tx.fareProduct->id());
        result.setFareProductName(tx.fareProduct->name());
    }
    CardValidation::setTicket(result, card, card.info().issueTimestamp);

    CardValidation::Figures figures;
    figures.hasProduct = tx.product != nullptr;
    figures.remainingJourneys = tx.product ? tx.product->remainingValue : 0;
    figures.amount = tx.amount;
    figures.balance = int(card.balance());
    figures.passMinutes = tx.product ? tx.product->remainingMinutes(tx.time, tx.endOfLastDay) : 0;
    figures.passInitialValue = tx.product ? tx.product->initialValue : 0;
    CardValidation::setFiguresByType(result, tx.transactionType, figures);

    if (tx.route)
        result.setRouteInfo(CardValidation::routeInfoOf(*tx.route));
    const int passengerType = card.state().passengerType;
    result.setPassengerType({passengerType, m_lookups.passengerTypeName(tx.route, passengerType)});
    result.setPrevPassengerType(tx.prevPassengerType);
    return result;
}

void VornDESValidator_v4::printCardInfo(const Transaction& tx)
{
    Card& card = *tx.card;
    const Card::Info& info = card.info();
    const Card::State& state = card.state();
    const auto line = [](const QString& text) { v4Info() << text; };

    line(CardValidation::frameLine());
    line(QStringLiteral(" CARD INFO : %1 (%2)").arg(card.getUid(), card.getTemplate()));
    line(CardValidation::frameLine());
    line(QStringLiteral(" Card Version     : %1").arg(info.version));
    line(QStringLiteral(" Carrier Id       : %1").arg(info.carrierId));
    line(QStringLiteral(" Issuer           : %1").arg(info.issuerId));
    line(QStringLiteral(" Issue Date       : %1").arg(iso(info.issueTimestamp)));
    line(QStringLiteral(" Card Status      : (%1) %2")
                 .arg(int(state.status))
                 .arg(Card::State::statusToString(state.status)));
    line(QStringLiteral(" Passenger Id     : %1").arg(info.passengerId));
    line(QStringLiteral(" Passenger Birth  : %1").arg(info.passengerBirthDate.toString(Qt::ISODate)));
    line(QStringLiteral(" Passenger Type   : (%1) %2")
                 .arg(state.passengerType)
                 .arg(m_lookups.passengerTypeName(tx.route, state.passengerType)));
    line(QStringLiteral(" PT Expiry Date   : %1").arg(state.passengerTypeExpiryDate.toString(Qt::ISODate)));
    line(QStringLiteral(" Last Changed     : %1").arg(iso(state.statusTimestamp)));
    line(QStringLiteral(" Change Device    : (%1) %2-%3")
                 .arg(state.statusDeviceId)
                 .arg(state.statusDeviceType)
                 .arg(Card::deviceTypeToString(state.statusDeviceType)));
    line(QStringLiteral(" Balance          : %1")
                 .arg(state.hasEPurse ? QString::number(card.balance()) : QStringLiteral("<null>")));
    line(QStringLiteral(" Account Token    : %1").arg(card.accountToken()));
    line(QStringLiteral(" Action Counter   : %1").arg(card.actionCounter()));

    line(QStringLiteral("--- USAGE COUNTERS -----------------------------------------"));
    const auto routes = m_dbManager.routeData();
    const auto counters = [&](const QString& label, const Card::Capping& capping) {
        line(QStringLiteral(" %1 Since    : %2").arg(label, capping.date.toString(Qt::ISODate)));
        for (const Card::CappingEntry& entry : capping.entries) {
            QString zoneName;
            if (routes) {
                if (const tulvan::StopGroup2::Ptr group = routes->findStopGroup(entry.id))
                    zoneName = group->multiLang(QStringLiteral("en"));
            }
            line(QStringLiteral(" %1 Count    : %2 (zone=%3)").arg(label).arg(entry.count).arg(zoneName));
        }
    };
    counters(QStringLiteral("E-Purse"), card.epurseCapping());
    counters(QStringLiteral("Trips  "), card.tripsCapping());

    if (const Card::TopupLog* topup = card.lastTopup()) {
        line(QStringLiteral("--- LAST TOPUP ---------------------------------------------"));
        line(QStringLiteral(" Transaction Type : (%1) %2")
                     .arg(topup->transType)
                     .arg(Card::transTypeToString(topup->transType)));
        line(QStringLiteral(" Transaction Cntr : %1").arg(topup->transCounter));
        line(QStringLiteral(" Product          : (%1) %2")
                     .arg(topup->productId)
                     .arg(m_lookups.fareProductName(tx.route, topup->productId)));
        line(QStringLiteral(" Last Topup       : %1").arg(iso(topup->transTimestamp)));
        line(QStringLiteral(" Topup Device     : (%1) %2-%3")
                     .arg(topup->deviceId)
                     .arg(topup->deviceType)
                     .arg(Card::deviceTypeToString(topup->deviceType)));
    }
    if (const Card::UsageLog* usage = card.lastUsage()) {
        line(QStringLiteral("--- LAST USAGE ---------------------------------------------"));
        line(QStringLiteral(" Transaction Type : (%1) %2")
                     .arg(usage->transType)
                     .arg(Card::transTypeToString(usage->transType)));
        line(QStringLiteral(" Transaction Cntr : %1").arg(usage->transCounter));
        line(QStringLiteral(" Product          : (%1) %2")
                     .arg(usage->productId)
                     .arg(m_lookups.fareProductName(tx.route, usage->productId)));
        line(QStringLiteral(" Last Tap Time    : %1 / %2")
                     .arg(iso(usage->transTimestamp),
                          ValidatorLogic::lastTapInterval(usage->transTimestamp, tx.time)));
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
            stopName = tx.route->getStop(usage->boardingStopId).getName();
            const tulvan::StopGroup group = tx.route->getStopGroupFromStop(usage->boardingStopId);
            zoneId = group.getId();
            zoneName = group.getName();
        }
        line(QStringLiteral(" Stop/Zone        : (%1) %2 / (%3) %4")
                     .arg(usage->boardingStopId)
                     .arg(stopName)
                     .arg(zoneId)
                     .arg(zoneName));
    }
    line(QStringLiteral("--- PRODUCTS -----------------------------------------------"));
    for (const Product* product : card.products()) {
        line(QStringLiteral("  [%1] %2 (%3/%4/%5)")
                     .arg(product->slot)
                     .arg(m_lookups.fareProductName(tx.route, product->productId))
                     .arg(product->productId)
                     .arg(Product::typeToString(product->productType),
                          Product::statusToString(product->status)));
    }
    line(CardValidation::frameEndLine());
}

void VornDESValidator_v4::printTransactionInfo(const Transaction& tx)
{
    CardValidation::TransactionSummary summary;
    summary.denyReason = tx.denyReason;
    summary.time = tx.time;
    summary.transactionType = tx.transactionType;
    summary.amount = tx.amount;
    summary.transactionCounter = tx.card->transactionCounter();
    summary.uid = tx.card->getUid();
    summary.cardTemplate = tx.card->getTemplate();
    summary.passengerTypeId = tx.card->state().passengerType;
    summary.passengerTypeName = m_lookups.passengerTypeName(tx.route, summary.passengerTypeId);
    if (tx.fareProduct) {
        summary.fareProductId = tx.fareProduct->id();
        summary.fareProductCode = tx.fareProduct->code();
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
    CardValidation::printTransactionSummary("[validator::VornDESv4] ", summary);
}
