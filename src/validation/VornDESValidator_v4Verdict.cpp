// The DESFire v4 validator's verdict mapping and the card and transaction
// summaries that bracket every validation in the log.
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "validation/CardValidationCommon.h"
#include "validation/ValidatorLogic.h"
#include "validation/VornDESValidator_v4Log.h"

#include <QHash>
#include <QStringBuilder>

using VornDESv4::Card;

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

// The card as read, at info level only. The lines are put together by hand:
// each gives the text the "%1" patterns of its label would, but a value the
// route or back office supplies in the middle of a line goes through .arg()
// when it holds a '%', as such a value changes what later .arg() calls do.
void VornDESValidator_v4::printCardInfo(const Transaction& tx)
{
    if (!CardValidation::infoShown())
        return;
    Card& card = *tx.card;
    const Card::Info& info = card.info();
    const Card::State& state = card.state();
    // The whole block is shown (checked above): each line goes out in one piece.
    const auto line = [](const auto& text) { CardValidation::infoLine(VORNDES_V4_TAG, text); };
    const auto number = [](qint64 value) { return QString::number(value); };
    using L = QLatin1String;

    line(CardValidation::frameLine());
    line(L(" CARD INFO : ") % card.getUid() % L(" (") % card.getTemplate() % L(")"));
    line(CardValidation::frameLine());
    line(L(" Card Version     : ") % number(info.version));
    line(L(" Carrier Id       : ") % number(info.carrierId));
    line(L(" Issuer           : ") % number(info.issuerId));
    line(L(" Issue Date       : ") % CardValidation::isoText(info.issueTimestamp));
    line(L(" Card Status      : (") % number(int(state.status)) % L(") ")
         % Card::State::statusToString(state.status));
    line(L(" Passenger Id     : ") % number(info.passengerId));
    line(L(" Passenger Birth  : ") % CardValidation::isoText(info.passengerBirthDate));
    line(L(" Passenger Type   : (") % number(state.passengerType) % L(") ")
         % m_lookups.passengerTypeName(tx.route, state.passengerType));
    line(L(" PT Expiry Date   : ") % CardValidation::isoText(state.passengerTypeExpiryDate));
    line(L(" Last Changed     : ") % CardValidation::isoText(state.statusTimestamp));
    line(L(" Change Device    : (") % number(state.statusDeviceId) % L(") ") % number(state.statusDeviceType)
         % L("-") % Card::deviceTypeToString(state.statusDeviceType));
    line(L(" Balance          : ")
         % (state.hasEPurse ? number(card.balance()) : QStringLiteral("<null>")));
    line(L(" Account Token    : ") % card.accountToken());
    line(L(" Action Counter   : ") % number(card.actionCounter()));

    line(QStringLiteral("--- USAGE COUNTERS -----------------------------------------"));
    const auto routes = m_dbManager.routeData();
    // Both counters list the same few zones: each name is looked up once.
    QHash<int, QString> zoneNames;
    const auto zoneNameOf = [&](int id) -> const QString& {
        auto known = zoneNames.constFind(id);
        if (known == zoneNames.constEnd()) {
            QString name;
            if (routes) {
                if (const tulvan::StopGroup2::Ptr group = routes->findStopGroup(id))
                    name = group->multiLang(QStringLiteral("en"));
            }
            known = zoneNames.insert(id, name);
        }
        return known.value();
    };
    const auto counters = [&](QLatin1String label, const Card::Capping& capping) {
        line(L(" ") % label % L(" Since    : ") % CardValidation::isoText(capping.date));
        for (const Card::CappingEntry& entry : capping.entries)
            line(L(" ") % label % L(" Count    : ") % number(entry.count) % L(" (zone=") % zoneNameOf(entry.id)
                 % L(")"));
    };
    counters(L("E-Purse"), card.epurseCapping());
    counters(L("Trips  "), card.tripsCapping());

    if (const Card::TopupLog* topup = card.lastTopup()) {
        line(QStringLiteral("--- LAST TOPUP ---------------------------------------------"));
        line(L(" Transaction Type : (") % number(topup->transType) % L(") ")
             % Card::transTypeToString(topup->transType));
        line(L(" Transaction Cntr : ") % number(topup->transCounter));
        line(L(" Product          : (") % number(topup->productId) % L(") ")
             % m_lookups.fareProductName(tx.route, topup->productId));
        line(L(" Last Topup       : ") % CardValidation::isoText(topup->transTimestamp));
        line(L(" Topup Device     : (") % number(topup->deviceId) % L(") ") % number(topup->deviceType) % L("-")
             % Card::deviceTypeToString(topup->deviceType));
    }
    if (const Card::UsageLog* usage = card.lastUsage()) {
        line(QStringLiteral("--- LAST USAGE ---------------------------------------------"));
        line(L(" Transaction Type : (") % number(usage->transType) % L(") ")
             % Card::transTypeToString(usage->transType));
        line(L(" Transaction Cntr : ") % number(usage->transCounter));
        line(L(" Product          : (") % number(usage->productId) % L(") ")
             % m_lookups.fareProductName(tx.route, usage->productId));
        line(L(" Last Tap Time    : ") % CardValidation::isoText(usage->transTimestamp) % L(" / ")
             % ValidatorLogic::lastTapInterval(usage->transTimestamp, tx.time));
        line(L(" Initial Tap Time : ") % CardValidation::isoText(usage->initialTimestamp) % L(" / ")
             % ValidatorLogic::lastTapInterval(usage->initialTimestamp, tx.time));
        line(L(" Device (id/type) : ") % number(usage->deviceId) % L("/") % number(usage->deviceType) % L("-")
             % Card::deviceTypeToString(usage->deviceType));
        line(L(" Vehicle          : ") % number(usage->vehicleId));
        line(L(" Route(id/execId) : ") % number(usage->routeId) % L("/") % number(usage->routeExecutionId));
        QString stopName;
        QString zoneName;
        int zoneId = 0;
        if (tx.route) {
            stopName = tx.route->getStop(usage->boardingStopId).getName();
            const tulvan::StopGroup group = tx.route->getStopGroupFromStop(usage->boardingStopId);
            zoneId = group.getId();
            zoneName = group.getName();
        }
        if (stopName.contains(QLatin1Char('%'))) {
            line(QStringLiteral(" Stop/Zone        : (%1) %2 / (%3) %4")
                         .arg(usage->boardingStopId)
                         .arg(stopName)
                         .arg(zoneId)
                         .arg(zoneName));
        } else {
            line(L(" Stop/Zone        : (") % number(usage->boardingStopId) % L(") ") % stopName % L(" / (")
                 % number(zoneId) % L(") ") % zoneName);
        }
    }
    line(QStringLiteral("--- PRODUCTS -----------------------------------------------"));
    for (const Product* product : card.products()) {
        const QString name = m_lookups.fareProductName(tx.route, product->productId);
        if (name.contains(QLatin1Char('%'))) {
            line(QStringLiteral("  [%1] %2 (%3/%4/%5)")
                         .arg(product->slot)
                         .arg(name)
                         .arg(product->productId)
                         .arg(Product::typeToString(product->productType),
                              Product::statusToString(product->status)));
        } else {
            line(L("  [") % number(product->slot) % L("] ") % name % L(" (") % number(product->productId) % L("/")
                 % Product::typeToString(product->productType) % L("/") % Product::statusToString(product->status)
                 % L(")"));
        }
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
