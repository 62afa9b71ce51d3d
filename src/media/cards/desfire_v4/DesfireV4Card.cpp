/*
 * Builds a DESFire v4 card from its JSON document and answers the read-only questions about it:
 * slot lookups, daily capping counts and the transfer window. The constructor first primes the
 * three product slots, then reads the "data" object through small key readers. Those readers fall
 * back to 0, false, empty text, or whatever CardTime makes of empty text. Finally it resets
 * capping counters dated other than today. Products and capping counters live in m_contents, and
 * the finders return pointers into its fixed three-slot array. The logs are kept as read, and the
 * last usage entry drives remainingTransferMin.
 */
#include "media/cards/desfire_v4/DesfireV4Card.h"

#include "media/cards/CardTime.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QtDebug>

#include <limits>

// Reading a DESFire v4 card document and the read-only questions on it.

namespace VornDESv4 {

namespace {

// Each capping object holds five zone id/count pairs; readCapping and the daily reset in
// updateCappingCounters both size entries to this.
constexpr int kCappingEntries = 5;

// A missing key or a value that is not a number reads as 0, so an incomplete document still builds
// a card.
inline qint32 intOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toInt(0);
}

inline bool flagOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toBool(false);
}

inline QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

inline QDateTime stampOf(const QJsonObject& object, const char* key)
{
    return CardTime::parseIsoStamp(textOf(object, key));
}

inline QDate dateOf(const QJsonObject& object, const char* key)
{
    return CardTime::parseIsoDate(textOf(object, key));
}

// The array index is the slot number handed to readProduct.
const char* const kProductKeys[3] = {"product0", "product1", "product2"};
const char* const kZoneIdKeys[kCappingEntries] = {"zone0Id", "zone1Id", "zone2Id", "zone3Id", "zone4Id"};
const char* const kZoneCountKeys[kCappingEntries] = {"zone0Count", "zone1Count", "zone2Count", "zone3Count",
                                                     "zone4Count"};

// Absent zone keys leave ids of 0, which updateCappingCounters treats as free entries.
Card::Capping readCapping(const QJsonObject& object)
{
    Card::Capping capping;
    capping.date = dateOf(object, "date");
    capping.entries.resize(kCappingEntries);
    for (int i = 0; i < kCappingEntries; ++i) {
        capping.entries[i].id = intOf(object, kZoneIdKeys[i]);
        capping.entries[i].count = intOf(object, kZoneCountKeys[i]);
    }
    return capping;
}

Card::ProductStruct readProduct(const QJsonObject& object, int slot)
{
    Card::ProductStruct product;
    product.slot = slot;
    product.productId = intOf(object, "productId");
    // The stored number is cast as is, so a code outside Type passes through and matches neither
    // period-pass nor stored-journeys filters.
    product.productType = Card::ProductStruct::Type(intOf(object, "productType"));
    product.status = intOf(object, "status");
    product.initialValue = intOf(object, "initialValue");
    product.remainingValue = intOf(object, "remainingValue");
    product.valueUnit = textOf(object, "valueUnit");
    product.issueTimestamp = stampOf(object, "issueTimestamp");
    product.activationTimestamp = stampOf(object, "activationTimestamp");
    return product;
}

Card::TopupLog readTopup(const QJsonObject& object)
{
    Card::TopupLog entry;
    entry.actionId = intOf(object, "actionId");
    entry.deviceId = intOf(object, "deviceId");
    entry.deviceType = intOf(object, "deviceType");
    entry.productId = intOf(object, "productId");
    entry.transAmount = intOf(object, "transAmount");
    entry.transType = intOf(object, "transType");
    entry.transCounter = intOf(object, "transCounter");
    entry.transTimestamp = stampOf(object, "transTimestamp");
    return entry;
}

Card::UsageLog readUsage(const QJsonObject& object)
{
    Card::UsageLog entry;
    entry.deviceId = intOf(object, "deviceId");
    entry.deviceType = intOf(object, "deviceType");
    entry.productId = intOf(object, "productId");
    entry.transType = intOf(object, "transType");
    entry.transAmount = intOf(object, "transAmount");
    entry.transCounter = intOf(object, "transCounter");
    entry.vehicleId = intOf(object, "vehicleId");
    entry.routeId = intOf(object, "routeId");
    entry.routeExecutionId = intOf(object, "routeExecutionId");
    entry.boardingStopId = intOf(object, "boardingStopId");
    entry.alightingStopId = intOf(object, "alightingStopId");
    entry.transTimestamp = stampOf(object, "transTimestamp");
    entry.initialTimestamp = stampOf(object, "initialTimestamp");
    return entry;
}

// Seconds to whole minutes, halves rounded up.
qint64 roundedMinutes(qint64 seconds)
{
    // Adding 30 seconds turns truncation into half-up rounding: 89 s gives 119/60 = 1, and 90 s
    // gives 120/60 = 2. C++ division truncates toward zero, so the negative branch floors
    // explicitly: -100 s gives -70, then -((70+59)/60) = -2.
    const qint64 shifted = seconds + 30;
    return shifted >= 0 ? shifted / 60 : -((-shifted + 59) / 60);
}

int countIn(const Card::Capping& capping, int zone)
{
    // Returns the count of the first entry with that zone id, and 0 when no entry holds the zone.
    for (const Card::CappingEntry& entry : capping.entries) {
        if (entry.id == zone)
            return entry.count;
    }
    return 0;
}

} // namespace

Card::Card(const QJsonObject& document)
    : m_source(document)
    , m_uid(uidOf(document))
    , m_template(document.value(QLatin1String("template")).toString())
    , m_type(document.value(QLatin1String("type")).toInt(0))
{
    // Priming comes before read so that a slot the document leaves out still knows its number and
    // carries the "never" stamps; a product read later replaces the whole slot.
    for (int slot = 0; slot < 3; ++slot) {
        m_contents.products[slot].slot = slot;
        m_contents.products[slot].activationTimestamp = CardTime::never();
        m_contents.products[slot].issueTimestamp = CardTime::never();
    }
    read(document.value(QLatin1String("data")).toObject());
    // Counters of an earlier day are cleared as soon as the card is read
    // (the local date is asked once: it costs time-zone look-ups).
    const QDate today = CardTime::today();
    updateCappingCounters(m_contents.epurseCapping, 0, 0, today);
    updateCappingCounters(m_contents.tripsCapping, 0, 0, today);
}

Card::~Card() = default;

void Card::read(const QJsonObject& data)
{
    // Both counters are read as signed ints and then cast, so a stored -1 becomes 4294967295.
    m_contents.balance = quint32(intOf(data, "balance"));
    m_contents.transactionCounter = intOf(data, "transactionCounter");
    m_contents.actionCounter = quint32(intOf(data, "actionCounter"));
    m_contents.accountToken = textOf(data, "accountToken");

    // A missing "info" or "state" object reads as an empty one, so each of its fields takes its
    // default.
    const QJsonObject info = data.value(QLatin1String("info")).toObject();
    m_contents.info.version = intOf(info, "version");
    m_contents.info.carrierId = intOf(info, "carrierId");
    m_contents.info.issuerId = intOf(info, "issuerId");
    m_contents.info.passengerId = intOf(info, "passengerId");
    m_contents.info.passengerBirthDate = dateOf(info, "passengerBirthDate");
    m_contents.info.issueTimestamp = stampOf(info, "issueTimestamp");

    const QJsonObject state = data.value(QLatin1String("state")).toObject();
    const QJsonObject flags = state.value(QLatin1String("flags")).toObject();
    m_contents.state.status = State::Status(intOf(state, "status"));
    m_contents.state.employee = flagOf(flags, "employee");
    m_contents.state.personalized = flagOf(flags, "personalized");
    m_contents.state.hasAbt = flagOf(flags, "hasAbt");
    m_contents.state.hasEPurse = flagOf(flags, "hasEPurse");
    m_contents.state.hasProduct0 = flagOf(flags, "hasProduct0");
    m_contents.state.hasProduct1 = flagOf(flags, "hasProduct1");
    m_contents.state.hasProduct2 = flagOf(flags, "hasProduct2");
    m_contents.state.statusDeviceId = intOf(state, "statusDeviceId");
    m_contents.state.statusDeviceType = intOf(state, "statusDeviceType");
    m_contents.state.passengerType = intOf(state, "passengerType");
    m_contents.state.passengerTypeExpiryDate = dateOf(state, "passengerTypeExpiryDate");
    m_contents.state.statusTimestamp = stampOf(state, "statusTimestamp");

    for (int slot = 0; slot < 3; ++slot) {
        const QJsonValue value = data.value(QLatin1String(kProductKeys[slot]));
        // Absent or null keeps the primed slot. Any other non-object value reads as an empty
        // object and rebuilds the slot with status 0, Unallocated.
        if (!value.isUndefined() && !value.isNull())
            m_contents.products[slot] = readProduct(value.toObject(), slot);
    }

    const QJsonArray topups = data.value(QLatin1String("topupLog")).toArray();
    // read runs once, from the constructor, so each log holds exactly the document's entries in
    // array order.
    m_topupLog.reserve(topups.size());
    for (const QJsonValue& entry : topups)
        m_topupLog.append(readTopup(entry.toObject()));

    const QJsonArray usages = data.value(QLatin1String("usageLog")).toArray();
    m_usageLog.reserve(usages.size());
    for (const QJsonValue& entry : usages)
        m_usageLog.append(readUsage(entry.toObject()));

    // A capping date other than today's is reset right after read by the constructor.
    m_contents.tripsCapping = readCapping(data.value(QLatin1String("capping-trips")).toObject());
    m_contents.epurseCapping = readCapping(data.value(QLatin1String("capping-epurse")).toObject());
}

QString Card::getTemplate() const
{
    return m_template;
}

QString Card::getUid() const
{
    return m_uid;
}

int Card::getType() const
{
    return m_type;
}

const Card::UsageLog* Card::lastUsage() const
{
    // Points into the log as read, never at entries added since.
    return m_usageLog.isEmpty() ? nullptr : &m_usageLog.constLast();
}

const Card::TopupLog* Card::lastTopup() const
{
    return m_topupLog.isEmpty() ? nullptr : &m_topupLog.constLast();
}

QList<Card::ProductStruct*> Card::products()
{
    // Always three pointers in slot order, empty slots included.
    return {&m_contents.products[0], &m_contents.products[1], &m_contents.products[2]};
}

QList<Card::ProductStruct*> Card::periodPassProducts()
{
    QList<ProductStruct*> result;
    for (ProductStruct& product : m_contents.products) {
        if (product.productType == ProductStruct::PeriodPass)
            result.append(&product);
    }
    return result;
}

QList<Card::ProductStruct*> Card::storedJourneysProducts()
{
    QList<ProductStruct*> result;
    for (ProductStruct& product : m_contents.products) {
        if (product.productType == ProductStruct::StoredJourneys)
            result.append(&product);
    }
    return result;
}

Card::ProductStruct* Card::findFreeSlot()
{
    for (ProductStruct& product : m_contents.products) {
        // Slots are scanned from 0, so the lowest reusable slot wins whichever of the two statuses
        // it has.
        if (product.status == ProductStruct::Expired || product.status == ProductStruct::Unallocated)
            return &product;
    }
    return nullptr;
}

Card::ProductStruct* Card::findProduct(int productId)
{
    for (ProductStruct& product : m_contents.products) {
        // Only ACTIVE slots match, so a PENDING or PREALLOCATED product with the same id gives
        // null.
        if (product.status == ProductStruct::Active && product.productId == productId)
            return &product;
    }
    return nullptr;
}

Card::ProductStruct* Card::findProduct(int productId, ProductStruct::Type type)
{
    for (ProductStruct& product : m_contents.products) {
        if (product.status == ProductStruct::Active && product.productId == productId
            && product.productType == type)
            return &product;
    }
    return nullptr;
}

int Card::tripsToday(int zone) const
{
    return countIn(m_contents.tripsCapping, zone);
}

int Card::epurseToday(int zone) const
{
    return countIn(m_contents.epurseCapping, zone);
}

int Card::remainingTransferMin(int productId, int windowMinutes)
{
    const UsageLog* last = lastUsage();
    // A window of 0, an empty usage log or a last usage of another product all mean no transfer.
    if (windowMinutes == 0 || !last || last->productId != productId)
        return 0;
    // An unreadable start time is no start time: it must not open a window.
    if (!last->initialTimestamp.isValid() || CardTime::isNever(last->initialTimestamp))
        return 0;
    // Window 60 begun 620 s ago rounds to 10 minutes, leaving 50. Begun 120 s in the future, -120
    // s rounds to -2, giving 62, which the bound below cuts back to 60. A negative window makes
    // the upper bound 0, so the result is 0.
    const qint64 seconds = last->initialTimestamp.secsTo(CardTime::nowUtc());
    const qint64 remaining = qint64(windowMinutes) - roundedMinutes(seconds);
    // A start time ahead of this device's clock must not stretch the window.
    return int(qBound<qint64>(0, remaining, qMax(windowMinutes, 0)));
}

void Card::updateCappingCounters(Capping& capping, int amount, int zone)
{
    // Asks the local date on each call; the constructor uses the private overload to ask it only
    // once.
    updateCappingCounters(capping, amount, zone, CardTime::today());
}

void Card::updateCappingCounters(Capping& capping, int amount, int zone, const QDate& today)
{
    // The reset runs even when amount is 0, which is how the constructor clears an earlier day's
    // counters. It leaves five free entries.
    if (capping.date != today) {
        qInfo().noquote().nospace() << "[VornDESv4::Card] " << "Resetting DAILY capping counter";
        capping.date = today;
        capping.entries = QVector<CappingEntry>(kCappingEntries);
    }
    // Zones below 1 are never counted, since an id of 0 or less marks a free entry.
    if (amount == 0 || zone < 1)
        return;
    // Entries are scanned in order and the first that holds the zone or is free takes the amount.
    // When all five hold other zones, the amount is not counted.
    for (CappingEntry& entry : capping.entries) {
        if (entry.id == zone || entry.id <= 0) {
            entry.id = zone;
            // The count comes from the card: a corrupt one must not overflow.
            entry.count = qint32(qBound<qint64>(std::numeric_limits<qint32>::min(),
                                                qint64(entry.count) + amount,
                                                std::numeric_limits<qint32>::max()));
            return;
        }
    }
}

} // namespace VornDESv4
