// A card document as the card-reader service delivers it, through the card
// factory; the card made is read, changed the way the validators change it
// and written back, and the written document is read again.

#include "common/FuzzSupport.h"

#include "media/cards/RfidCardFactory.h"
#include "media/cards/desfire_v2/DesfireV2Card.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"
#include "media/cards/emv/EmvCard.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "media/cards/ultralight_v2/UltralightV2Card.h"

#include <QDateTime>

#include <memory>
#include <stdexcept>

namespace {

// A fixed instant, so every date the card code computes is the same on each run and a finding
// replays exactly.
const QDateTime& now()
{
    static const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);
    return time;
}

void exercise(VornDes_v2::Card& card)
{
    (void)card.getInfo();
    (void)card.getUsageLog();
    for (VornDes_v2::PeriodPass* pass : card.periodPasses())
        card.setPeriodPassExpired(pass);
    // A card without stored journeys gives null here and is skipped.
    if (VornDes_v2::StoredJourneys* journeys = card.storedJourneys())
        card.setStoredJourneysExpired(journeys);
    // Flag 0 is set and flag 2 cleared, so both directions of the update run.
    card.updateStateFlags(0, true);
    card.updateStateFlags(2, false);
    card.addUsageLogEntry(VornDes_v2::UsageLogEntry());
    card.block(2, 17, 3, now());
}

void exercise(VornDes_v3::Card& card)
{
    (void)card.getInfo();
    (void)card.getUsageLog();
    (void)card.periodPassProducts();
    (void)card.storedJourneysProducts();
    for (VornDes_v3::Product* product : card.products())
        card.setProductExpired(product);
    card.updateStateFlags(1, true);
    card.addUsageLogEntry(VornDes_v3::UsageLogEntry());
    card.block(static_cast<VornDes_v3::State::Status>(2), 17, 3, now());
}

void exercise(VornLUC::Card& card)
{
    (void)card.getInfo();
    (void)card.getUsageLogEntry();
    card.setPeriodPassExpired(card.getPeriodPass());
    card.setStoredJourneysExpired(card.getStoredJourneys());
    card.updateStateFlags(1, true);
    card.addUsageLogEntry(VornLUC::UsageLogEntry());
    card.block(static_cast<VornLUC::State::Status>(2), 17, 3, now());
}

void exercise(VornDESv4::Card& card)
{
    using Card = VornDESv4::Card;
    (void)card.snapshot();
    (void)card.lastUsage();
    (void)card.lastTopup();
    (void)card.tripsToday(1);
    (void)card.epurseToday(1);
    (void)card.findFreeSlot();
    // Each product is read first, then activated, its journeys decremented and finally expired.
    // Each setter works on the state the one before left.
    for (Card::ProductStruct* product : card.products()) {
        (void)product->expired(now(), true);
        (void)product->remainingTime(now(), false);
        (void)product->remainingDays(now(), true);
        (void)product->initialTime();
        (void)product->eligibleForActivation(now());
        (void)card.remainingTransferMin(product->productId, 90);
        (void)card.findProduct(product->productId, product->productType);
        card.setProductActive(product, now());
        card.decrementJourneys(product, 1, 1);
        card.setProductExpired(product);
    }
    card.debitBalance(150, 2);
    card.decrementTransactionCounter();
    card.setActionCounter(card.actionCounter() + 1);
    // The new passenger type comes with the date one year after the fixed instant.
    card.changePassengerType(3, now().date().addYears(1));
    Card::UsageLog usage;
    usage.transTimestamp = now();
    card.addUsageLog(usage);
    Card::TopupLog topup;
    topup.transTimestamp = now();
    card.addTopupLog(topup);
    card.block(Card::State::BlockedLost, 17, 3, now());
    (void)card.hasChanged();
}

void exercise(VornLUCv2::Card& card)
{
    using Card = VornLUCv2::Card;
    (void)card.lastUsage();
    (void)card.tripsToday(1);
    // As for the v4 card, every product is read, then activated, decremented and expired, in that
    // order.
    for (Card::Product* product : card.products()) {
        (void)product->expired(now(), true);
        (void)product->remainingTime(now(), true);
        (void)product->remainingDays(now(), false);
        (void)product->initialTime();
        (void)product->eligibleForActivation(now());
        (void)card.remainingTransferMin(product->productId, 90, now());
        (void)card.findProduct(product->productId);
        card.setProductActive(product, now());
        card.decrementJourneys(product, 1);
        card.setProductExpired(product);
    }
    Card::UsageLog usage;
    usage.transactionTimestamp = now();
    card.setUsageLog(usage);
    card.block(static_cast<Card::State::Status>(3), 17, 3, now());
    (void)card.hasChanged();
}

void exercise(VornEMV::Card& card)
{
    (void)card.getEMVcardToken();
    (void)card.getEMVcardPAN();
    (void)card.getEMVerror();
    card.setTicketTimestamp(now());
    card.setTicketsAmount(300);
    card.addEMVTicketEntry(VornEMV::EMVticketEntry());
}

// Calls the exercise overload for T only when the dynamic_cast to T succeeds. Returning false lets
// the caller try the next type.
template <typename T>
bool exerciseAs(RfidCard* card)
{
    if (auto* typed = dynamic_cast<T*>(card)) {
        exercise(*typed);
        return true;
    }
    return false;
}

// Every document the factory accepts, as received (JSON) or as a map; a
// write-back document is read again, as a map.
template <typename Document>
void readCard(const Document& document, bool writeBack)
{
    RfidCardFactory factory;
    std::unique_ptr<RfidCard> card;
    try {
        // The unique pointer owns what the factory returns and deletes it on every path out of
        // this function.
        card.reset(factory.create(document));
    } catch (const std::runtime_error&) {
        return; // a mandatory key missing: the documented refusal
    }
    // When create returns null without throwing, there is nothing to read.
    if (!card)
        return;
    (void)card->getTemplate();
    (void)card->getUid();
    (void)card->getType();
    (void)card->toJson();
    // The chain stops at the first type that matches, so each card gets one exercise. A card of
    // none of these types is only read and written.
    exerciseAs<VornDes_v2::Card>(card.get()) || exerciseAs<VornDes_v3::Card>(card.get())
        || exerciseAs<VornLUC::Card>(card.get()) || exerciseAs<VornDESv4::Card>(card.get())
        || exerciseAs<VornLUCv2::Card>(card.get()) || exerciseAs<VornEMV::Card>(card.get());
    // Written after the changes, so the document read again carries whatever exercise altered.
    const QJsonObject written = card->toJson();
    // Passing false stops the recursion: the written form is read once, and its own written form
    // is not read again.
    if (writeBack)
        readCard(written.toVariantMap(), false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject json;
    if (!vekfuzz::jsonObject(data, size, &json))
        return 0;
    // For example, one JSON card is created, read, changed and written. The written object, as a
    // map, then goes through the same steps once more, for two reads in all.
    readCard(json, true);
    return 0;
}
