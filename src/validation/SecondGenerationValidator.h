#pragma once

#include "data/obu/Route.h"
#include "media/ValidatorResult.h"
#include "media/cards/CardTime.h"
#include "runtime/Configuration.h"
#include "validation/CardFareLookups.h"
#include "validation/CardValidationCommon.h"
#include "validation/CardValidationLog.h"
#include "validation/RfidValidator.h"
#include "validation/ValidatorLogic.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringBuilder>

#include <optional>
#include <type_traits>

// Log lines with the validator's tag (see CardValidationLog.h).
#define sgInfo() CARD_VALIDATION_INFO(m_tag)
#define sgWarning() CARD_VALIDATION_WARNING(m_tag)
#define sgCritical() CARD_VALIDATION_CRITICAL(m_tag)

// What the validators of the second-generation card formats (DESFire v4,
// Ultralight C v2) share: the frame of a validation, the card's own checks,
// the blacklist, the order of the products and the rules of a period pass
// and of a stored-journeys ride with its transfer window and daily capping.
// The formats' cards differ in their types, not in these rules; log lines
// carry the tag the validator gives.
class SecondGenerationValidator : public RfidValidator
{
public:
    ValidatorResult getResult() override;

protected:
    SecondGenerationValidator(DBManager& dbManager, const char* tag);

    // What every second-generation transaction holds; made at the start of
    // the validation and mapped into the verdict at its end.
    template <typename Card, typename Product>
    struct Tap
    {
        int amount = 0;
        bool writeBack = false;
        bool endOfLastDay = false;
        int transferMinutes = 0;
        QString expiry;
        int transactionType = ValidatorResult::PeriodPassValidation;
        int denyReason = ValidatorResult::Valid;
        tulvan::Route* route = nullptr;
        Card* card = nullptr;
        Product* product = nullptr;
        QList<Product*> products;
        QDateTime time;
        int blockReason = 0; // the blacklist entry's reason of a listed card
    };

    // One validation of a card of the validator's format (anything else is
    // refused as invalid with `otherCard` in the log): the transaction with
    // the tap's time, the validator's steps, its verdict, the end line and
    // its summary.
    template <typename Self, typename Transaction>
    bool validateCard(RfidCard* rfidCard, tulvan::Route* route, const char* otherCard,
                      bool (Self::*steps)(Transaction&), ValidatorResult (Self::*verdict)(const Transaction&),
                      void (Self::*summary)(const Transaction&))
    {
        using Card = std::remove_pointer_t<decltype(Transaction::card)>;
        Self& self = static_cast<Self&>(*this);
        m_result.reset();
        auto* card = dynamic_cast<Card*>(rfidCard);
        if (!card) {
            sgWarning() << otherCard;
            m_result.setDenyReason(ValidatorResult::CardInvalid);
            return false;
        }
        infoLine(QLatin1String("--- VALIDATION START --------------------------------------"));
        Transaction tx;
        tx.endOfLastDay = CardValidation::endOfLastDay(m_configuration);
        tx.route = route;
        tx.card = card;
        tx.time = RfidValidator::standardiseTime(CardTime::nowUtc());
        const bool accepted = (self.*steps)(tx);
        m_result = (self.*verdict)(tx);
        infoLine(QLatin1String("--- VALIDATION END ----------------------------------------"));
        (self.*summary)(tx);
        return accepted;
    }

    // A card read off route is invalid.
    template <typename Transaction>
    bool onRoute(Transaction& tx)
    {
        if (tx.route)
            return true;
        sgWarning() << "Card scanned while not on route. Will not be validated.";
        tx.denyReason = ValidatorResult::CardInvalid;
        return false;
    }

    // The card's own checks: issued, of the format's `version`, of the
    // device's carrier (a card cannot be told from another operator's
    // without the device record), and a state that does not refuse it.
    template <typename Transaction>
    bool cardAccepted(Transaction& tx, int version)
    {
        using State = typename std::remove_pointer_t<decltype(Transaction::card)>::State;
        const auto& card = *tx.card;
        infoLine(QLatin1String("Performing Card common checks"));
        if (card.state().status == State::NotIssued) {
            sgCritical() << QStringLiteral("Card state is 'Not Issued' : %1").arg(int(card.state().status));
            tx.denyReason = ValidatorResult::CardInvalid;
            return false;
        }
        if (card.info().version != version) {
            sgCritical() << QStringLiteral("Card version not supported : %1").arg(card.info().version);
            tx.denyReason = ValidatorResult::CardInvalid;
            return false;
        }
        if (!carrierMatches(card.info().carrierId, tx.denyReason))
            return false;
        const int status = int(card.state().status);
        if (status == State::Active)
            return true;
        const int reason = CardValidation::denyReasonForCardState(status);
        // Monitored, auto-reload disabled and unblocked cards are not
        // refused for their state: they pay like any other card.
        if (reason != ValidatorResult::Valid) {
            sgCritical() << QStringLiteral("Card is blocked : %1").arg(status);
            tx.denyReason = reason;
            return false;
        }
        sgWarning() << QStringLiteral("Card status does not block validation : %1 (%2)")
                               .arg(status)
                               .arg(State::statusToString(status));
        return true;
    }

    // The blacklist step: a listed card is blocked with the card state of
    // its entry's reason and written back; it is refused unless that state
    // lets it pay (monitored, unblocked).
    template <typename Transaction>
    bool blacklistAccepts(Transaction& tx)
    {
        using State = typename std::remove_pointer_t<decltype(Transaction::card)>::State;
        auto& card = *tx.card;
        const std::optional<Blocking> blocking = blockingOf(card.getUid());
        if (!blocking)
            return true;
        card.block(static_cast<typename State::Status>(blocking->status), blocking->deviceId, blocking->deviceType, tx.time);
        logBlocked(blocking->blockReason);
        tx.blockReason = blocking->blockReason;
        tx.writeBack = true;
        const int reason = CardValidation::denyReasonForCardState(int(card.state().status));
        if (reason == ValidatorResult::Valid)
            return true;
        tx.denyReason = reason;
        return false;
    }

    // The pass-back seconds: the setting, or the device parameter.
    int passbackSeconds() const;
    // True (with its log) when the last tap, on `lastRouteId`, lies within
    // the pass-back `seconds` before the tap's time.
    template <typename Transaction>
    bool passbackSince(const QDateTime& lastTap, int lastRouteId, int seconds, const Transaction& tx)
    {
        return passbackSince(lastTap, lastRouteId, seconds, tx.time, *tx.route);
    }

    // The products in use in the order they are tried (status, then running
    // transfer windows, see CardValidation::orderByStatusAndWindow), the
    // first one taken for the verdict until one is tried. False without any.
    template <typename Transaction, typename MinutesOf>
    bool orderProducts(Transaction& tx, MinutesOf minutesOf)
    {
        using Product = std::remove_pointer_t<decltype(Transaction::product)>;
        QList<Product*> inUse;
        for (Product* product : tx.card->periodPassProducts() + tx.card->storedJourneysProducts()) {
            if (product->status != Product::Unallocated)
                inUse.append(product);
        }
        tx.products = CardValidation::orderByStatusAndWindow(inUse, minutesOf);
        if (tx.products.isEmpty())
            return false;
        tx.product = tx.products.first();
        if (tx.product->productType == Product::StoredJourneys)
            tx.transactionType = ValidatorResult::StoredJourneysValidation;
        return true;
    }

    // The list of the products in the order they are tried, each with its
    // slot (`number`) and the minutes left of its transfer window (looked
    // up before the line is made: a product without a validity is warned
    // about even when the line is not shown).
    template <typename Transaction, typename Product, typename MinutesOf>
    void logProductOrder(const Transaction& tx, int Product::*number, MinutesOf minutesOf)
    {
        const bool shown = CardValidation::infoShown();
        if (shown) {
            infoLine(QLatin1String("Processing ") % QString::number(tx.products.size())
                     % QLatin1String(" Fare Product(s) in the following order :"));
        }
        for (const Product* product : qAsConst(tx.products)) {
            const int minutes = minutesOf(product);
            if (!shown)
                continue;
            infoLine(orderLine(product->*number, product->productId,
                               m_lookups.fareProductName(tx.route, product->productId),
                               Product::typeToString(product->productType),
                               Product::statusToString(product->status), minutes));
        }
    }

    // Tries the products in order with the validator's period-pass and
    // stored-journeys steps; true at the first one that takes the ride.
    template <typename Self, typename Transaction, typename Product>
    bool firstProductTaken(Transaction& tx, bool (Self::*periodPass)(Product*, Transaction&),
                           bool (Self::*storedJourneys)(Product*, Transaction&))
    {
        Self& self = static_cast<Self&>(*this);
        for (Product* product : qAsConst(tx.products)) {
            bool accepted = false;
            if (product->productType == Product::PeriodPass)
                accepted = (self.*periodPass)(product, tx);
            else if (product->productType == Product::StoredJourneys)
                accepted = (self.*storedJourneys)(product, tx);
            if (accepted)
                return true;
        }
        return false;
    }

    // The type, status, issue date (for the formats that record it) and
    // activation date lines of the product being processed.
    template <typename Product>
    void logProductState(const Product& product, const std::optional<QDateTime>& issue)
    {
        if (!CardValidation::infoShown())
            return;
        using L = QLatin1String;
        infoLine(L("  --- Type                    : ") % Product::typeToString(product.productType));
        infoLine(L("  --- Status                  : ") % Product::statusToString(product.status));
        if (issue)
            infoLine(L("  --- Issue date              : ") % CardValidation::isoText(*issue));
        infoLine(L("  --- Activation date         : ") % CardValidation::isoText(product.activationTimestamp));
    }

    // The expiry and time lines of a period pass.
    template <typename Transaction, typename Product>
    void logPassTimes(const Product& product, const Transaction& tx)
    {
        if (!CardValidation::infoShown())
            return;
        using L = QLatin1String;
        infoLine(L("  --- Expiration date         : ")
                 % CardValidation::isoText(product.expiryTimestamp(tx.endOfLastDay)));
        infoLine(L("  --- Initial time            : ") % product.initialTime());
        infoLine(L("  --- Remaining time          : ") % product.remainingTime(tx.time, tx.endOfLastDay));
    }

    // A period pass tried for the ride: an expired one is marked so
    // (written back), otherwise it must be usable here.
    template <typename Transaction, typename Product>
    bool periodPassTakes(Product* product, Transaction& tx)
    {
        tx.product = product;
        tx.denyReason = ValidatorResult::Valid;
        tx.transactionType = ValidatorResult::PeriodPassValidation;
        tx.amount = 0;

        if (product->expired(tx.time, tx.endOfLastDay)) {
            sgCritical() << "Product has expired.";
            tx.card->setProductExpired(product);
            tx.denyReason = ValidatorResult::CardExpired;
            tx.writeBack = true;
            tx.expiry = product->expiryTimestamp(tx.endOfLastDay).toString(QStringLiteral("yyyy/MM/dd"));
            return false;
        }
        return productUsableHere(product, tx);
    }

    // What a stored-journeys ride is measured with: the day's capping
    // threshold (0 without a rule) and trips in the zone, the product's
    // transfer window and the minutes left of it.
    struct JourneyRide
    {
        int threshold = 0;
        int tripsToday = 0;
        int windowMinutes = 0;
        int remainingMinutes = 0;
    };

    // The journeys, transfer and capping lines of a stored-journeys product.
    template <typename Product>
    void logJourneyRide(const Product& product, const JourneyRide& ride)
    {
        if (!CardValidation::infoShown())
            return;
        using L = QLatin1String;
        const auto number = [](int value) { return QString::number(value); };
        infoLine(L("  --- Initial # of journeys   : ") % number(product.initialValue));
        infoLine(L("  --- Remaining # of journeys : ") % number(product.remainingValue));
        infoLine(L("  --- Validity Period (min)   : ") % number(ride.windowMinutes));
        infoLine(L("  --- Remaining Transfer time : ") % number(ride.remainingMinutes) % L(" min(s)"));
        infoLine(L("  --- Trips performed today   : ") % number(ride.tripsToday));
        infoLine(L("  --- Trips threshold         : ") % number(ride.threshold));
    }

    // A stored-journeys product tried for the ride: free once the day's cap
    // is reached (on a product the card could use now), free within its
    // transfer window, refused when expired (written back), otherwise it
    // pays one journey with `deduct`.
    template <typename Transaction, typename Product, typename Deduct>
    bool storedJourneysTake(Product* product, Transaction& tx, const JourneyRide& ride, Deduct deduct)
    {
        tx.product = product;
        tx.denyReason = ValidatorResult::Valid;
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
        tx.amount = 0;

        // The day's cap rides free, but only on a product the card could use
        // now: a blocked or expired slot never pays for a ride, capped or not.
        const bool usable = product->status == Product::Active || product->eligibleForActivation(tx.time);
        if (ride.threshold >= 1 && ride.tripsToday >= ride.threshold && usable) {
            infoLine(QLatin1String("Capping reached for this zone. There is no charge."));
            tx.transactionType = ValidatorResult::StoredJourneysCapping;
            tx.transferMinutes = ride.windowMinutes;
            tx.amount = 0;
            tx.writeBack = true;
            return true;
        }
        if (!productUsableHere(product, tx))
            return false;
        if (ride.remainingMinutes > 0) {
            infoLine(QLatin1String("Product is eligible for transfer. There is no charge."));
            tx.amount = 0;
            tx.transferMinutes = ride.remainingMinutes;
            tx.transactionType = ValidatorResult::TransferStoredJourneys;
            tx.writeBack = true;
            return true;
        }
        if (product->expired(tx.time, tx.endOfLastDay)) {
            sgCritical() << "Product has expired.";
            tx.card->setProductExpired(product);
            tx.writeBack = true;
            tx.denyReason = ValidatorResult::CardInsufficientJourneys;
            return false;
        }
        infoLine(QLatin1String("Product is *NOT* eligible for transfer. Deducting one journey."));
        deduct();
        tx.transactionType = ValidatorResult::StoredJourneysValidation;
        tx.transferMinutes = ride.windowMinutes;
        tx.amount = 1;
        tx.writeBack = true;
        return true;
    }

    // A product may be used here and now: eligible for activation, valid on
    // the route or in the zone, and (when the check is on) for the card's
    // passenger type. A product not active yet is activated.
    template <typename Transaction, typename Product>
    bool productUsableHere(Product* product, Transaction& tx)
    {
        if (!product->eligibleForActivation(tx.time)) {
            sgCritical() << "Product is not eligible for activation.";
            tx.denyReason = ValidatorResult::CardProductNotActive;
            return false;
        }
        if (!ValidatorLogic::checkProductValidInRouteOrAxis(product->productId, tx.route)) {
            sgCritical() << "Product is not allowed in Route/Zone : " << tx.route->getAxisName() << "/"
                         << tx.route->getCurrentStopGroup().getName();
            tx.denyReason = ValidatorResult::CardNotAllowed;
            return false;
        }
        const int passengerType = tx.card->state().passengerType;
        if (!passengerTypeAllowed(product->productId, passengerType, tx.route)) {
            tx.denyReason = ValidatorResult::CardNotAllowed;
            return false;
        }
        if (product->status != Product::Active) {
            sgInfo() << "Activating product : " << CardValidation::isoText(tx.time);
            tx.card->setProductActive(product, tx.time);
            tx.writeBack = true;
        }
        return true;
    }

    // The card-info block: every line goes out in one piece with the
    // validator's tag. Whether the block is shown at all is the caller's
    // choice (DESFire v4 skips it when info lines are hidden).
    template <typename Text>
    void infoLine(const Text& text) const
    {
        CardValidation::infoLine(m_tag, text);
    }

    // The block's head: the card, its version, carrier, issuer, issue date
    // and status.
    template <typename Card>
    void logCardHead(const Card& card) const
    {
        using L = QLatin1String;
        const auto& info = card.info();
        const auto& state = card.state();
        infoLine(CardValidation::frameLine());
        infoLine(L(" CARD INFO : ") % card.getUid() % L(" (") % card.getTemplate() % L(")"));
        infoLine(CardValidation::frameLine());
        infoLine(L(" Card Version     : ") % QString::number(info.version));
        infoLine(L(" Carrier Id       : ") % QString::number(info.carrierId));
        infoLine(L(" Issuer           : ") % QString::number(info.issuerId));
        infoLine(L(" Issue Date       : ") % CardValidation::isoText(info.issueTimestamp));
        infoLine(L(" Card Status      : (") % QString::number(int(state.status)) % L(") ")
                 % Card::State::statusToString(state.status));
    }

    // The card's passenger type line.
    template <typename Transaction>
    void logPassengerType(const Transaction& tx) const
    {
        const int passengerType = tx.card->state().passengerType;
        infoLine(QLatin1String(" Passenger Type   : (") % QString::number(passengerType) % QLatin1String(") ")
                 % m_lookups.passengerTypeName(tx.route, passengerType));
    }

    // When and by which device the card's status last changed.
    template <typename Card>
    void logStatusChange(const Card& card) const
    {
        using L = QLatin1String;
        const auto& state = card.state();
        infoLine(L(" Last Changed     : ") % CardValidation::isoText(state.statusTimestamp));
        infoLine(L(" Change Device    : (") % QString::number(state.statusDeviceId) % L(") ")
                 % QString::number(state.statusDeviceType) % L("-") % Card::deviceTypeToString(state.statusDeviceType));
    }

    // The card's last top-up and last usage records. The formats name a
    // few fields differently: those are passed in as the record's members;
    // the counter only by a format that keeps one.
    template <typename Card, typename Record>
    void logLastTopup(const Record& topup, int Record::*type, QDateTime Record::*time, std::optional<int> counter,
                      tulvan::Route* route) const
    {
        using L = QLatin1String;
        infoLine(QStringLiteral("--- LAST TOPUP ---------------------------------------------"));
        logTransactionHead(topup.*type, Card::transTypeToString(topup.*type), counter, topup.productId, route);
        infoLine(L(" Last Topup       : ") % CardValidation::isoText(topup.*time));
        infoLine(L(" Topup Device     : (") % QString::number(topup.deviceId) % L(") ")
                 % QString::number(topup.deviceType) % L("-") % Card::deviceTypeToString(topup.deviceType));
    }

    template <typename Card, typename Record, typename Transaction>
    void logLastUsage(const Record& usage, int Record::*type, QDateTime Record::*time, int Record::*stop,
                      std::optional<int> counter, const Transaction& tx) const
    {
        using L = QLatin1String;
        infoLine(QStringLiteral("--- LAST USAGE ---------------------------------------------"));
        logTransactionHead(usage.*type, Card::transTypeToString(usage.*type), counter, usage.productId, tx.route);
        infoLine(L(" Last Tap Time    : ") % CardValidation::isoText(usage.*time) % L(" / ")
                 % ValidatorLogic::lastTapInterval(usage.*time, tx.time));
        infoLine(L(" Initial Tap Time : ") % CardValidation::isoText(usage.initialTimestamp) % L(" / ")
                 % ValidatorLogic::lastTapInterval(usage.initialTimestamp, tx.time));
        infoLine(L(" Device (id/type) : ") % QString::number(usage.deviceId) % L("/")
                 % QString::number(usage.deviceType) % L("-") % Card::deviceTypeToString(usage.deviceType));
        infoLine(L(" Vehicle          : ") % QString::number(usage.vehicleId));
        infoLine(L(" Route(id/execId) : ") % QString::number(usage.routeId) % L("/")
                 % QString::number(usage.routeExecutionId));
        logBoardingStop(usage.*stop, tx.route);
    }

    // The block's end: the card's products, each by its place on the card
    // (`place`: the product's member holding it), and the closing frame.
    template <typename Transaction, typename Place>
    void logProductsAndEnd(const Transaction& tx, Place place) const
    {
        using Product = std::remove_pointer_t<typename decltype(Transaction::products)::value_type>;
        using L = QLatin1String;
        infoLine(QStringLiteral("--- PRODUCTS -----------------------------------------------"));
        for (const Product* product : tx.card->products()) {
            const QString name = m_lookups.fareProductName(tx.route, product->productId);
            // A name holding a '%' would change what a later .arg() does.
            if (name.contains(QLatin1Char('%'))) {
                infoLine(QStringLiteral("  [%1] %2 (%3/%4/%5)")
                             .arg(product->*place)
                             .arg(name)
                             .arg(product->productId)
                             .arg(Product::typeToString(product->productType),
                                  Product::statusToString(product->status)));
            } else {
                infoLine(L("  [") % QString::number(product->*place) % L("] ") % name % L(" (")
                         % QString::number(product->productId) % L("/") % Product::typeToString(product->productType)
                         % L("/") % Product::statusToString(product->status) % L(")"));
            }
        }
        infoLine(CardValidation::frameEndLine());
    }

    // The verdict of a validation: its outcome, the write-back (a mismatch
    // with what the steps intended is logged), the product taken (named by
    // `productName`), the ticket, the figures of its transaction type with
    // the e-purse `balance` after it, where it happened and the passenger
    // type. Format-only fields are set by the caller afterwards.
    template <typename Transaction, typename ProductName>
    ValidatorResult verdictOf(const Transaction& tx, int balance, ProductName productName)
    {
        auto& card = *tx.card;
        ValidatorResult result;
        result.reset();
        CardValidation::setOutcome(result, tx.denyReason, tx.time, tx.transactionType, tx.expiry);
        result.setTransferDuration(tx.transferMinutes);
        result.setShouldWriteBack(CardValidation::writeBackOf(m_tag, tx.writeBack, card.hasChanged()));
        if (tx.product) {
            result.setFareProductId(tx.product->productId);
            result.setFareProductName(productName(*tx.product));
            result.setFpActivationTimestamp(tx.product->activationTimestamp);
        }
        CardValidation::setTicket(result, card, card.info().issueTimestamp);

        CardValidation::Figures figures;
        figures.hasProduct = tx.product != nullptr;
        figures.remainingJourneys = tx.product ? tx.product->remainingValue : 0;
        figures.amount = tx.amount;
        figures.balance = balance;
        figures.passMinutes = tx.product ? tx.product->remainingMinutes(tx.time, tx.endOfLastDay) : 0;
        figures.passInitialValue = tx.product ? tx.product->initialValue : 0;
        CardValidation::setFiguresByType(result, tx.transactionType, figures);

        if (tx.route)
            result.setRouteInfo(CardValidation::routeInfoOf(*tx.route));
        const int passengerType = card.state().passengerType;
        result.setPassengerType({passengerType, m_lookups.passengerTypeName(tx.route, passengerType)});
        return result;
    }

    // The summary logged after a validation, first the card's part: outcome,
    // card and passenger type. The caller adds its counter and product, then
    // prints it with `printSummary`.
    template <typename Transaction>
    CardValidation::TransactionSummary summaryOf(const Transaction& tx)
    {
        CardValidation::TransactionSummary summary;
        summary.denyReason = tx.denyReason;
        summary.time = tx.time;
        summary.transactionType = tx.transactionType;
        summary.amount = tx.amount;
        summary.uid = tx.card->getUid();
        summary.cardTemplate = tx.card->getTemplate();
        summary.passengerTypeId = tx.card->state().passengerType;
        summary.passengerTypeName = m_lookups.passengerTypeName(tx.route, summary.passengerTypeId);
        return summary;
    }

    // Logs `summary` with where the validation happened.
    template <typename Transaction>
    void printSummary(const Transaction& tx, CardValidation::TransactionSummary& summary)
    {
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
        CardValidation::printTransactionSummary(m_tag, summary);
    }

    Configuration m_configuration;
    ValidatorResult m_result;
    // Lookups in the route first, then in the back-office caches.
    CardFareLookups m_lookups;

private:
    struct Blocking
    {
        int blockReason = 0;
        int status = 0; // the card state the card is blocked with
        int deviceId = 0;
        int deviceType = 0;
    };
    // The blacklist entry of the card as the card state and device to block
    // it with (logged); none for a card that is not listed.
    std::optional<Blocking> blockingOf(const QString& uid);
    void logBlocked(int blockReason) const;
    bool carrierMatches(int cardCarrierId, int& denyReason);
    bool passengerTypeAllowed(int productId, int passengerType, tulvan::Route* route);
    bool passbackSince(const QDateTime& lastTap, int lastRouteId, int seconds, const QDateTime& time,
                       tulvan::Route& route);
    void logTransactionHead(int type, const QString& typeText, std::optional<int> counter, int productId,
                            tulvan::Route* route) const;
    void logBoardingStop(int stopId, tulvan::Route* route) const;
    static QString orderLine(int number, int productId, const QString& name, const QString& type,
                             const QString& status, int minutes);

    const char* m_tag;
};
