// The DESFire v4 validator's remote card actions: top-ups and passenger-type
// updates the back office queued for the card, with their action records and
// top-up log entries.
#include "validation/VornDESValidator_v4.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "validation/VornDESValidator_v4Log.h"

using VornDESv4::Card;

namespace {

// Transaction types that processActionList dispatches on by exact, case-sensitive match;
// completeAction and addTopupLogEntry compare with them again to pick the log line and the log
// type.
const QString kPeriodPassTopup = QStringLiteral("PERIOD_PASS_TOP_UP");
const QString kStoredJourneysTopup = QStringLiteral("STORED_JOURNEYS_TOP_UP");
const QString kPassengerTypeUpdate = QStringLiteral("PASSENGER_TYPE_UPDATE");

// Card log type of a passenger-type update; it has no name of its own.
constexpr int kPassengerTypeUpdateLogType = 4;

} // namespace

// Applies the card's pending back-office actions to the card in memory, in list order. It always
// returns true: a missing list or a refused or unsupported action is only logged.
bool VornDESValidator_v4::processActionList(Transaction& tx)
{
    const QString uid = tx.card->getUid();
    infoLine(QLatin1String("Checking action list for card uid : ") % uid);
    const auto actionList = m_dbManager.actionList();
    if (!actionList) {
        v4Warning() << "WARN: Action list not available. Skipping card actions";
        return true;
    }
    // completeAction sets the card's action counter to each applied action's counter, so the value
    // passed here is the one the card held before this tap's actions.
    const tulvan::Action::List actions = actionList->actionsByUid(uid, int(tx.card->actionCounter()));
    infoLine(QLatin1String("Found ") % QString::number(actions.size()) % QLatin1String(" pending actions"));
    // Each handler's result is ignored: a refused action leaves the card as it was and the loop
    // goes on, so one tap may apply several actions, each appended to tx.actionRecords.
    for (const tulvan::Action::Ptr& action : actions) {
        const QString type = action->transactionType();
        if (type == kPeriodPassTopup)
            processActionPeriodPass(action, tx);
        else if (type == kStoredJourneysTopup)
            processActionStoredJourneys(action, tx);
        else if (type == kPassengerTypeUpdate)
            processActionPassegerType(action, tx);
        else
            v4Warning() << "WARN: Action not supported : " << type;
    }
    return true;
}

void VornDESValidator_v4::logTopupSlot(const QString& code, const Product* slot) const
{
    v4Info() << QStringLiteral("--- TOPUP SLOT #%1 -----------------------------").arg(slot->slot);
    v4Info() << QStringLiteral(" Code       : %1").arg(code);
    v4Info() << QStringLiteral(" ID         : %1").arg(slot->productId);
    v4Info() << QStringLiteral(" Type       : %1").arg(Product::typeToString(slot->productType));
    v4Info() << QStringLiteral(" State      : %1").arg(Product::statusToString(slot->status));
    v4Info() << QStringLiteral(" Initial    : %1").arg(slot->initialValue);
    v4Info() << QStringLiteral(" Remaining  : %1").arg(slot->remainingValue);
    v4Info() << QStringLiteral(" Unit       : %1").arg(slot->valueUnit);
    v4Info() << QStringLiteral(" Issue Date : %1").arg(CardValidation::isoText(slot->issueTimestamp));
    v4Info() << QStringLiteral(" Activ Date : %1").arg(CardValidation::isoText(slot->activationTimestamp));
    v4Info() << "-----------------------------------------------";
}

// Returns null when the fare data is unavailable or has no product with the action's code; both
// top-up handlers call this before writing a slot, so a failed lookup leaves the card untouched.
tulvan::FareProduct2::Ptr VornDESValidator_v4::topupFareProduct(const tulvan::Action::Ptr& action)
{
    const QString code = action->fareProductCode();
    v4Info() << "Retrieving Fare Product with code : " << code;
    const auto fares = m_dbManager.fareData();
    const tulvan::FareProduct2::Ptr fp = fares ? fares->findFareProduct(code) : tulvan::FareProduct2::Ptr();
    if (!fp) {
        v4Critical() << "ERROR: Fare Product not found : " << code;
        return fp;
    }
    v4Info() << "Found Fare Product for topup :\n" << fp->toString();
    return fp;
}

// Writes a new Pending period pass into a free slot; with no free slot, a Pending pass already
// present or an unknown fare product, nothing is written and the action is refused.
bool VornDESValidator_v4::processActionPeriodPass(const tulvan::Action::Ptr& action, Transaction& tx)
{
    Card& card = *tx.card;
    v4Info() << "Processing Period Pass Topup Action :\n" << action->toString();
    Product* slot = card.findFreeSlot();
    if (!slot) {
        v4Critical() << "ERROR: No free slots on card";
        return false;
    }
    // At most one Pending period pass is kept on the card; a second top-up is refused while the
    // first is still Pending.
    for (const Product* pass : card.periodPassProducts()) {
        if (pass->status == Product::Pending) {
            v4Critical() << "ERROR: Card already contains a Pending Period Pass in slot : " << pass->slot;
            return false;
        }
    }
    const tulvan::FareProduct2::Ptr fp = topupFareProduct(action);
    if (!fp)
        return false;
    v4Info() << "Writing Product in slot #" << slot->slot;
    slot->productId = fp->id();
    slot->status = Product::Pending;
    slot->productType = Product::PeriodPass;
    // The card counts a pass in days or in minutes only; a validity in
    // months, weeks or hours is written as its length in minutes, or the
    // pass would expire at its first ride.
    const QString unit = fp->validityUnit().toLower();
    // The unit is compared in lower case, so 'Days' keeps its duration, and the lowered text is
    // what the slot stores.
    if (unit == QLatin1String("days") || unit == QLatin1String("minutes")) {
        slot->initialValue = fp->validityDuration();
        slot->valueUnit = unit;
    } else {
        slot->initialValue = fp->validityPeriodMin();
        slot->valueUnit = QStringLiteral("minutes");
    }
    slot->remainingValue = 0;
    slot->activationTimestamp = CardTime::never();
    slot->issueTimestamp = tx.time;
    logTopupSlot(fp->code(), slot);

    // The record's code is the fare product's code: addTopupLogEntry finds the fare product again
    // by it.
    auto record = tulvan::ActionRecord::Ptr::create(action);
    record->setCode(fp->code());
    completeAction(action, tx, record);
    // Re-sorting after the write lets the new slot take its place among the products this same tap
    // tries.
    sortFareProducts(tx);
    return true;
}

// Adds the fare product's trips to a stored-journeys product of the same id, or writes a new
// Pending one into a free slot. Example: 3 trips left and a 10-trip product give journeysBefore 3
// and journeysAfter 13; a new slot gives 0 and 10.
bool VornDESValidator_v4::processActionStoredJourneys(const tulvan::Action::Ptr& action, Transaction& tx)
{
    Card& card = *tx.card;
    v4Info() << "Processing Stored Journeys Topup Action :\n" << action->toString();
    // Any Pending stored-journeys product blocks this top-up, even one with another product id,
    // before the fare product is looked up.
    for (const Product* journeys : card.storedJourneysProducts()) {
        if (journeys->status == Product::Pending) {
            v4Critical() << "ERROR: Card already contains a Pending Stored Journeys in slot : "
                         << journeys->slot;
            return false;
        }
    }
    const tulvan::FareProduct2::Ptr fp = topupFareProduct(action);
    if (!fp)
        return false;

    int journeysBefore = 0;
    Product* slot = card.findProduct(fp->id(), Product::StoredJourneys);
    // Only the remaining count grows; the existing slot's initial value, status and dates stay as
    // they were.
    if (slot) {
        v4Info() << "Card already contains an Active Product with id " << fp->id() << " in slot : " << slot->slot;
        v4Info() << "Topping up existing Product with " << fp->numberOfTrips() << " trip(s)";
        journeysBefore = slot->remainingValue;
        slot->remainingValue += fp->numberOfTrips();
        slot->valueUnit = QStringLiteral("trips");
    } else {
        // A free slot is needed only when no product of this id exists, so a full card can still
        // top up an existing one.
        slot = card.findFreeSlot();
        if (!slot) {
            v4Critical() << "ERROR: No free slots on card";
            return false;
        }
        v4Info() << "Writing Product in slot #" << slot->slot;
        slot->productId = fp->id();
        slot->status = Product::Pending;
        slot->productType = Product::StoredJourneys;
        slot->initialValue = fp->numberOfTrips();
        slot->remainingValue = fp->numberOfTrips();
        slot->valueUnit = QStringLiteral("trips");
        slot->activationTimestamp = CardTime::never();
        slot->issueTimestamp = tx.time;
    }
    logTopupSlot(fp->code(), slot);

    // The amount is the trips added, not the new total; the period-pass handler leaves it
    // unchanged.
    tx.amount = fp->numberOfTrips();
    auto record = tulvan::ActionRecord::Ptr::create(action);
    record->setJourneysBefore(journeysBefore);
    record->setJourneysAfter(slot->remainingValue);
    record->setCode(fp->code());
    completeAction(action, tx, record);
    sortFareProducts(tx);
    return true;
}

// Sets the card's passenger type and its expiry date from the action. An unknown code, or no fare
// data, refuses the action with the card unchanged; the products are not re-sorted here.
bool VornDESValidator_v4::processActionPassegerType(const tulvan::Action::Ptr& action, Transaction& tx)
{
    v4Info() << "Processing Passenger Type Update Action :\n" << action->toString();
    const QString code = action->passengerTypeCode();
    const auto fares = m_dbManager.fareData();
    const tulvan::PassengerType::Ptr pt = fares ? fares->findPassengerType(code) : tulvan::PassengerType::Ptr();
    if (!pt) {
        v4Critical() << "ERROR: Passenger Type not found : " << code;
        return false;
    }
    const QDate expiry = action->passengerTypeExpirationDate().date();
    v4Info() << "Setting Passenger Type to          : " << pt->toString();
    v4Info() << "Setting Passenger Type Expiry Date : " << CardValidation::isoText(expiry);
    tx.card->changePassengerType(pt->id(), expiry);

    auto record = tulvan::ActionRecord::Ptr::create(action);
    record->setCode(pt->code());
    completeAction(action, tx, record);
    return true;
}

// The steps every applied action ends with: the card's action counter, one
// transaction less, the record with the card as the action left it, and
// the top-up log entry.
void VornDESValidator_v4::completeAction(const tulvan::Action::Ptr& action, Transaction& tx,
                                         const tulvan::ActionRecord::Ptr& record)
{
    // Order matters: the counters change before the snapshot so the record shows them, and
    // tx.actionRecord is set before addTopupLogEntry, which reads it and the decremented
    // transaction counter.
    Card& card = *tx.card;
    v4Info() << "Setting action counter to : " << action->counter();
    card.setActionCounter(uint(qMax(0, action->counter())));
    if (action->transactionType() == kPassengerTypeUpdate)
        v4Info() << "Decrementing transaction counter";
    // Every applied action costs one transaction, top-ups included; only the log message is
    // limited to passenger-type updates.
    card.decrementTransactionCounter();

    record->setDeviceUuid(serialNumber());
    record->setSnapshot(card.snapshot());
    tx.actionRecord = record;
    tx.actionRecords.append(record);
    tx.writeBack = true;
    addTopupLogEntry(tx);
}

// Appends a top-up log entry for tx.actionRecord. A passenger-type update logs product 0, log type
// 4 and amount 0; a top-up logs the fare product found again by the record's code, or 0 for
// product and amount when it is no longer found.
void VornDESValidator_v4::addTopupLogEntry(Transaction& tx)
{
    v4Info() << "Adding Topup Log entry";
    if (!tx.actionRecord || !tx.actionRecord->action()) {
        v4Warning() << "WARN: Cannot write topup log without a completed topup action";
        return;
    }
    const tulvan::Action::Ptr action = tx.actionRecord->action();
    Card::TopupLog entry;
    entry.deviceId = tx.route ? tx.route->getDeviceId() : 0;
    entry.deviceType = 6;
    entry.transCounter = tx.card->transactionCounter();
    entry.actionId = action->id();
    entry.transTimestamp = tx.time;

    const QString type = action->transactionType();
    if (type == kPassengerTypeUpdate) {
        entry.productId = 0;
        entry.transType = kPassengerTypeUpdateLogType;
        entry.transAmount = 0;
    } else {
        const auto fares = m_dbManager.fareData();
        const tulvan::FareProduct2::Ptr fp = fares ? fares->findFareProduct(tx.actionRecord->code())
                                                   : tulvan::FareProduct2::Ptr();
        // Every type other than a passenger-type update or a period-pass top-up is logged as a
        // stored-journeys load.
        const bool periodPass = type == kPeriodPassTopup;
        entry.productId = fp ? fp->id() : 0;
        entry.transType = periodPass ? Card::LoadPeriodPass : Card::LoadStoredJourneys;
        // A period pass logs validityPeriodMin even when the slot was written in days; stored
        // journeys log the trips added, not the new total.
        entry.transAmount = fp ? (periodPass ? fp->validityPeriodMin() : fp->numberOfTrips()) : 0;
    }
    tx.card->addTopupLog(entry);
    tx.writeBack = true;
}
