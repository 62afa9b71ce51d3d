// The DESFire v4 validator's verdict mapping and the card and transaction
// summaries that bracket every validation in the log.
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "validation/CardValidationCommon.h"
#include "validation/VornDESValidator_v4Log.h"

#include <QHash>
#include <QStringBuilder>

using VornDESv4::Card;

ValidatorResult VornDESValidator_v4::mapTransactionToValidatorResult(const Transaction& tx)
{
    // A product is named as the route sells it, unless the tap paid with a
    // back-office fare product: that one's name is set below.
    ValidatorResult result = verdictOf(tx, int(tx.card->balance()), [&](const Product& product) {
        QString name;
        if (tx.route && !tx.fareProduct) {
            const tulvan::FareProduct own = tx.route->findFareProduct(product.productId);
            if (own.getId() != 0)
                name = own.getName();
        }
        return name;
    });
    result.setActionRecord(tx.actionRecord);
    result.setActionRecords(tx.actionRecords);
    result.setBlockReason(SCBlacklistEntry::BlockReason(tx.blockReason));
    if (tx.fareProduct) {
        result.setFareProductId(tx.fareProduct->id());
        result.setFareProductName(tx.fareProduct->name());
    }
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
    const auto line = [this](const auto& text) { infoLine(text); };
    const auto number = [](qint64 value) { return QString::number(value); };
    using L = QLatin1String;

    logCardHead(card);
    line(L(" Passenger Id     : ") % number(info.passengerId));
    line(L(" Passenger Birth  : ") % CardValidation::isoText(info.passengerBirthDate));
    logPassengerType(tx);
    line(L(" PT Expiry Date   : ") % CardValidation::isoText(state.passengerTypeExpiryDate));
    logStatusChange(card);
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

    if (const Card::TopupLog* topup = card.lastTopup())
        logLastTopup<Card>(*topup, &Card::TopupLog::transType, &Card::TopupLog::transTimestamp, topup->transCounter,
                           tx.route);
    if (const Card::UsageLog* usage = card.lastUsage())
        logLastUsage<Card>(*usage, &Card::UsageLog::transType, &Card::UsageLog::transTimestamp,
                           &Card::UsageLog::boardingStopId, usage->transCounter, tx);
    logProductsAndEnd(tx, &Product::slot);
}

void VornDESValidator_v4::printTransactionInfo(const Transaction& tx)
{
    CardValidation::TransactionSummary summary = summaryOf(tx);
    summary.transactionCounter = tx.card->transactionCounter();
    if (tx.fareProduct) {
        summary.fareProductId = tx.fareProduct->id();
        summary.fareProductCode = tx.fareProduct->code();
    }
    printSummary(tx, summary);
}
