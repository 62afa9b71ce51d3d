/*
 * Reads an Ultralight C v2 card document into plain records, answers time and trip questions about
 * it, lets validation code change products, state and the usage log, and writes the whole card
 * back as JSON. Each constructor keeps the source document and calls read, which pulls every field
 * of "data" through intOf and stampOf and then clears the daily zone counters unless the last use
 * fell on today's local date. The Product methods derive a period pass's expiry and remaining time
 * from its activation moment and day count. toJson rebuilds the document from the records, and
 * hasChanged compares that output with the kept source.
 */
#include "media/cards/ultralight_v2/UltralightV2Card.h"

#include "media/cards/CardCodes.h"
#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>
#include <QtDebug>

#include <cmath>
#include <limits>

namespace VornLUCv2 {

namespace {

// Used both to turn a pass's day count into minutes and to turn remaining minutes back into days.
constexpr int kMinutesPerDay = 1440;

// Every integer field, and getType, goes through CardJson::toInt, so one conversion rule covers
// absent or mistyped keys.
int intOf(const QJsonObject& object, QLatin1String key)
{
    return CardJson::toInt(object.value(key));
}

// A value that is not a JSON string gives an empty text through toString, which is then handed to
// the parser.
QDateTime stampOf(const QJsonObject& object, QLatin1String key)
{
    return CardTime::parseIsoStamp(object.value(key).toString());
}

// Writes stamps back in the ISO form that stampOf reads, so a read followed by a write keeps the
// same stamps.
QString stampText(const QDateTime& stamp)
{
    return CardTime::formatIsoStamp(stamp);
}

// Nearest integer, a half going up, kept inside the int range.
int roundHalfUp(double value)
{
    // floor(x + 0.5) rounds a half upward on both signs: 2.5 gives 3 and -2.5 gives -2. The
    // clamping comes before the cast because converting an out-of-range double to int is
    // undefined.
    const double rounded = std::floor(value + 0.5);
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(rounded);
}

// An absent or unreadable time stamp counts as "never" for the time rules.
bool isUnset(const QDateTime& stamp)
{
    // Used by remainingTransferMin, so a usage record without a first-boarding time opens no
    // transfer window.
    return !stamp.isValid() || CardTime::isNever(stamp);
}

} // namespace

// ---------------------------------------------------------------- texts

static_assert(Card::State::BlockedDamaged == 13 && Card::Product::Pending == 33
                  && Card::Product::StoredJourneys == 2 && Card::ValidationEpurse == 23,
              "card codes follow the shared numbering of CardCodes");

// The name lookups all delegate to CardCodes; the static_assert above ties this card's enum values
// to that shared numbering.
QString Card::State::statusToString(int status)
{
    return CardCodes::cardStateName(status);
}

QString Card::Product::typeToString(int type)
{
    return CardCodes::productTypeName(type);
}

QString Card::Product::statusToString(int status)
{
    return CardCodes::slotStatusName(status);
}

QString Card::transTypeToString(int type)
{
    return CardCodes::transactionTypeName(type);
}

QString Card::deviceTypeToString(int type)
{
    return CardCodes::deviceTypeName(type);
}

// ---------------------------------------------------------------- Product

QDateTime Card::Product::expiryTimestamp(bool dayEnd) const
{
    // Only period passes expire by time; stored journeys and purses report the "never" moment.
    if (productType != PeriodPass)
        return CardTime::never();
    // A pending pass that was never activated has no start, so it has no end yet.
    if (status == Pending && CardTime::isNever(activationTimestamp))
        return CardTime::never();
    // A pass activated at 14:30 on day D with initialValue 30 ends at 14:30 on day D+30; with
    // dayEnd it ends at 00:00 UTC of day D+30 instead.
    const QDateTime end = activationTimestamp.addDays(initialValue);
    if (!dayEnd)
        return end;
    return QDateTime(end.date(), QTime(0, 0), Qt::UTC);
}

bool Card::Product::expired(const QDateTime& now, bool dayEnd) const
{
    // An Expired status wins whatever the clock says; a status other than Active or Expired is
    // never reported as expired.
    if (status == Expired)
        return true;
    if (status != Active)
        return false;
    // Strict comparison: the pass is still valid at its exact expiry moment.
    if (productType == PeriodPass)
        return expiryTimestamp(dayEnd) < now;
    // Stored journeys expire by use, once no journeys are left.
    if (productType == StoredJourneys)
        return remainingValue <= 0;
    return false;
}

int Card::Product::initialMinutes() const
{
    // 64-bit so that a corrupt day count cannot overflow.
    const qint64 minutes = qint64(initialValue) * kMinutesPerDay;
    // Computed in 64 bits and clamped to the int range: 30 days gives 43200 minutes, while an
    // absurd day count saturates instead of wrapping.
    return int(qBound<qint64>(std::numeric_limits<int>::min(), minutes, std::numeric_limits<int>::max()));
}

int Card::Product::remainingMinutes(const QDateTime& now, bool dayEnd) const
{
    if (productType != PeriodPass)
        return 0;
    // A pending pass still has its full length ahead of it.
    if (status == Pending)
        return initialMinutes();
    if (status != Active)
        return 0;
    // An activation time at or after now means the period has not started running, so the full
    // length remains.
    if (!(activationTimestamp < now))
        return initialMinutes();
    // Seconds to expiry, rounded to minutes: 90 s gives 1.5 and rounds to 2, and a pass already
    // past its expiry clamps to 0.
    const int minutes = roundHalfUp(double(now.secsTo(expiryTimestamp(dayEnd))) / 60.0);
    return minutes < 0 ? 0 : minutes;
}

int Card::Product::remainingDays(const QDateTime& now, bool dayEnd) const
{
    // Rounded to whole days: 2160 minutes is 1.5 days and gives 2, while 719 minutes gives 0.
    return roundHalfUp(remainingMinutes(now, dayEnd) / double(kMinutesPerDay));
}

QString Card::Product::initialTime() const
{
    return QStringLiteral("%1 day(s)").arg(initialValue);
}

QString Card::Product::remainingTime(const QDateTime& now, bool dayEnd) const
{
    const int minutes = remainingMinutes(now, dayEnd);
    // Up to two hours is shown in minutes; above that, in rounded hours, so 150 minutes reads "3
    // hour(s)".
    if (minutes <= 120)
        return QStringLiteral("%1 minute(s)").arg(minutes);
    return QStringLiteral("%1 hour(s)").arg(roundHalfUp(minutes / 60.0));
}

bool Card::Product::eligibleForActivation(const QDateTime& now) const
{
    // Only active, pending or preallocated products qualify, and only once now has reached their
    // activation time.
    if (status != Active && status != Pending && status != Preallocated)
        return false;
    return !(now < activationTimestamp);
}

// ---------------------------------------------------------------- Card

Card::Card(const QJsonObject& document)
    : Card(document, CardTime::nowUtc())
{
}

// The kept document supplies the template, uid and type, and is the baseline for hasChanged.
Card::Card(const QJsonObject& document, const QDateTime& now)
    : m_source(document)
{
    read(document, now);
}

Card::~Card() = default;

void Card::fromJson(const QJsonObject& document)
{
    // Rereads the records with the current time but leaves m_source as the constructor's document,
    // so getUid, getType and hasChanged still refer to it.
    read(document, CardTime::nowUtc());
}

void Card::read(const QJsonObject& document, const QDateTime& now)
{
    // A missing "data" or sub-object reads as an empty object, so every field below falls back to
    // what intOf and stampOf give for an absent key.
    const QJsonObject data = document.value(QLatin1String("data")).toObject();

    const QJsonObject info = data.value(QLatin1String("info")).toObject();
    m_info.version = intOf(info, QLatin1String("version"));
    m_info.carrierId = intOf(info, QLatin1String("carrierId"));
    m_info.issuerId = intOf(info, QLatin1String("issuerId"));
    m_info.issueTimestamp = stampOf(info, QLatin1String("issueTimestamp"));

    const QJsonObject state = data.value(QLatin1String("state")).toObject();
    m_state.status = intOf(state, QLatin1String("status"));
    m_state.statusDeviceId = intOf(state, QLatin1String("statusDeviceId"));
    m_state.statusDeviceType = intOf(state, QLatin1String("statusDeviceType"));
    m_state.passengerType = intOf(state, QLatin1String("passengerType"));
    m_state.statusTimestamp = stampOf(state, QLatin1String("statusTimestamp"));

    // productNum comes from the slot argument, not from the document, and toJson never writes it.
    const auto readProduct = [&data](Product& product, QLatin1String key, int slot) {
        const QJsonObject json = data.value(key).toObject();
        product.productNum = slot;
        product.productId = intOf(json, QLatin1String("productId"));
        product.productType = intOf(json, QLatin1String("productType"));
        product.status = intOf(json, QLatin1String("status"));
        product.initialValue = intOf(json, QLatin1String("initialValue"));
        product.remainingValue = intOf(json, QLatin1String("remainingValue"));
        product.activationTimestamp = stampOf(json, QLatin1String("activationTimestamp"));
    };
    readProduct(m_product0, QLatin1String("product0"), 0);
    readProduct(m_product1, QLatin1String("product1"), 1);

    const QJsonObject topup = data.value(QLatin1String("topupLog")).toObject();
    m_topupLog.deviceId = intOf(topup, QLatin1String("deviceId"));
    m_topupLog.deviceType = intOf(topup, QLatin1String("deviceType"));
    m_topupLog.productId = intOf(topup, QLatin1String("productId"));
    m_topupLog.transactionAmount = intOf(topup, QLatin1String("transactionAmount"));
    m_topupLog.transactionTimestamp = stampOf(topup, QLatin1String("transactionTimestamp"));
    m_topupLog.transactionType = intOf(topup, QLatin1String("transactionType"));

    const QJsonObject usage = data.value(QLatin1String("usageLog")).toObject();
    m_usageLog.deviceId = intOf(usage, QLatin1String("deviceId"));
    m_usageLog.deviceType = intOf(usage, QLatin1String("deviceType"));
    m_usageLog.productId = intOf(usage, QLatin1String("productId"));
    m_usageLog.transactionTimestamp = stampOf(usage, QLatin1String("transactionTimestamp"));
    m_usageLog.initialTimestamp = stampOf(usage, QLatin1String("initialTimestamp"));
    m_usageLog.transactionType = intOf(usage, QLatin1String("transactionType"));
    m_usageLog.vehicleId = intOf(usage, QLatin1String("vehicleId"));
    m_usageLog.routeId = intOf(usage, QLatin1String("routeId"));
    m_usageLog.routeExecutionId = intOf(usage, QLatin1String("routeExecutionId"));
    m_usageLog.fromStopId = intOf(usage, QLatin1String("fromStopId"));
    // Cleared first so that reading a document again keeps exactly two zone entries.
    m_usageLog.zones.clear();
    m_usageLog.zones.append({intOf(usage, QLatin1String("zone0Id")), intOf(usage, QLatin1String("zone0Count"))});
    m_usageLog.zones.append({intOf(usage, QLatin1String("zone1Id")), intOf(usage, QLatin1String("zone1Count"))});

    // Must run after the usage log is read, because the reset depends on its transaction time
    // stamp.
    resetDailyCounters(now);
}

void Card::resetDailyCounters(const QDateTime& now)
{
    // The counters belong to the day of the last use on the device's own
    // calendar; both sides are taken in local time so the day turns at
    // local midnight whatever zone the card's time stamp was written in.
    const QDateTime last = m_usageLog.transactionTimestamp;
    // A last use at 23:50 local time yesterday with now at 00:10 today gives two different dates,
    // so the counters reset; an invalid stamp always resets them.
    if (last.isValid() && last.toLocalTime().date() == now.toLocalTime().date())
        return;
    qWarning().noquote().nospace() << "[VornLUCv2::Card] " << "WARN: Resetting DAILY usage counters";
    // Each entry becomes a free entry (zone 0, count 0); the list keeps its two places for toJson.
    for (CappingEntry& entry : m_usageLog.zones)
        entry = CappingEntry();
}

QString Card::getTemplate() const
{
    // Reads the source's template, whereas toJson always writes MyTemplate.
    return m_source.value(QLatin1String("template")).toString();
}

QString Card::getUid() const
{
    return uidOf(m_source);
}

int Card::getType() const
{
    return CardJson::toInt(m_source.value(QLatin1String("type")));
}

QJsonObject Card::toJson() const
{
    const auto productJson = [](const Product& p) {
        return QJsonObject{
            {QStringLiteral("productId"), p.productId},
            {QStringLiteral("productType"), p.productType},
            {QStringLiteral("status"), p.status},
            {QStringLiteral("remainingValue"), p.remainingValue},
            {QStringLiteral("initialValue"), p.initialValue},
            {QStringLiteral("activationTimestamp"), stampText(p.activationTimestamp)},
        };
    };
    // A usage record installed without two zone entries writes free ones.
    const CappingEntry zone0 = m_usageLog.zones.value(0);
    // QList::value gives a default-constructed entry for an index past the end.
    const CappingEntry zone1 = m_usageLog.zones.value(1);

    const QJsonObject data{
        {QStringLiteral("info"),
         QJsonObject{
             {QStringLiteral("version"), m_info.version},
             {QStringLiteral("carrierId"), m_info.carrierId},
             {QStringLiteral("issuerId"), m_info.issuerId},
             {QStringLiteral("issueTimestamp"), stampText(m_info.issueTimestamp)},
         }},
        {QStringLiteral("state"),
         QJsonObject{
             {QStringLiteral("status"), m_state.status},
             {QStringLiteral("statusDeviceId"), m_state.statusDeviceId},
             {QStringLiteral("statusDeviceType"), m_state.statusDeviceType},
             {QStringLiteral("passengerType"), m_state.passengerType},
             {QStringLiteral("statusTimestamp"), stampText(m_state.statusTimestamp)},
         }},
        {QStringLiteral("product0"), productJson(m_product0)},
        {QStringLiteral("product1"), productJson(m_product1)},
        {QStringLiteral("usageLog"),
         QJsonObject{
             {QStringLiteral("deviceId"), m_usageLog.deviceId},
             {QStringLiteral("deviceType"), m_usageLog.deviceType},
             {QStringLiteral("productId"), m_usageLog.productId},
             {QStringLiteral("transactionType"), m_usageLog.transactionType},
             {QStringLiteral("vehicleId"), m_usageLog.vehicleId},
             {QStringLiteral("routeId"), m_usageLog.routeId},
             {QStringLiteral("routeExecutionId"), m_usageLog.routeExecutionId},
             {QStringLiteral("fromStopId"), m_usageLog.fromStopId},
             {QStringLiteral("transactionTimestamp"), stampText(m_usageLog.transactionTimestamp)},
             {QStringLiteral("initialTimestamp"), stampText(m_usageLog.initialTimestamp)},
             {QStringLiteral("zone0Id"), zone0.zoneId},
             {QStringLiteral("zone0Count"), zone0.count},
             {QStringLiteral("zone1Id"), zone1.zoneId},
             {QStringLiteral("zone1Count"), zone1.count},
         }},
        {QStringLiteral("topupLog"),
         QJsonObject{
             {QStringLiteral("deviceId"), m_topupLog.deviceId},
             {QStringLiteral("deviceType"), m_topupLog.deviceType},
             {QStringLiteral("productId"), m_topupLog.productId},
             {QStringLiteral("transactionAmount"), m_topupLog.transactionAmount},
             {QStringLiteral("transactionType"), m_topupLog.transactionType},
             {QStringLiteral("transactionTimestamp"), stampText(m_topupLog.transactionTimestamp)},
         }},
    };

    // uid and type are copied from the source document through the getters; only "data" is rebuilt
    // from the records.
    return QJsonObject{
        {QStringLiteral("template"), MyTemplate},
        {QStringLiteral("uid"), getUid()},
        {QStringLiteral("type"), getType()},
        {QStringLiteral("data"), data},
    };
}

const Card::UsageLog* Card::lastUsage() const
{
    // Transaction type 0 (Invalid) marks a usage record that holds no transaction.
    return m_usageLog.transactionType != Invalid ? &m_usageLog : nullptr;
}

int Card::tripsToday(int zoneId) const
{
    // Returns the count of the first entry with that zone id.
    for (const CappingEntry& entry : m_usageLog.zones) {
        if (entry.zoneId == zoneId)
            return entry.count;
    }
    return 0;
}

int Card::remainingTransferMin(int productId, int windowMinutes) const
{
    return remainingTransferMin(productId, windowMinutes, CardTime::nowUtc());
}

int Card::remainingTransferMin(int productId, int windowMinutes, const QDateTime& now) const
{
    const UsageLog* last = lastUsage();
    // No window length, no usage, a different product or no first-boarding time all mean no
    // transfer time is left.
    if (windowMinutes == 0 || !last || last->productId != productId || isUnset(last->initialTimestamp))
        return 0;
    // With a 90-minute window and a first boarding 35.4 minutes ago, elapsed rounds to 35 and 55
    // minutes remain; a boarding in the future makes elapsed negative, and qMin keeps the result
    // within int.
    const int elapsed = roundHalfUp(double(last->initialTimestamp.secsTo(now)) / 60.0);
    const qint64 remaining = qint64(windowMinutes) - elapsed;
    return remaining < 0 ? 0 : int(qMin<qint64>(remaining, std::numeric_limits<int>::max()));
}

Card::Product* Card::findProduct(int productId)
{
    // Slot 0 is checked before slot 1; inactive slots never match.
    for (Product* product : {&m_product0, &m_product1}) {
        if (product->status == Product::Active && product->productId == productId)
            return product;
    }
    return nullptr;
}

QList<Card::Product*> Card::products()
{
    // The pointers point into this card and stay usable only while the card exists.
    return {&m_product0, &m_product1};
}

QList<Card::Product*> Card::periodPassProducts()
{
    QList<Product*> result;
    for (Product* product : products()) {
        if (product->productType == Product::PeriodPass)
            result.append(product);
    }
    return result;
}

QList<Card::Product*> Card::storedJourneysProducts()
{
    QList<Product*> result;
    for (Product* product : products()) {
        if (product->productType == Product::StoredJourneys)
            result.append(product);
    }
    return result;
}

bool Card::setProductActive(Product* product, const QDateTime& time)
{
    // Returning false lets the caller tell whether the activation actually changed the card.
    if (!product || product->status == Product::Active)
        return false;
    product->status = Product::Active;
    product->activationTimestamp = time;
    return true;
}

bool Card::setProductExpired(Product* product)
{
    if (!product || product->status == Product::Expired)
        return false;
    product->status = Product::Expired;
    return true;
}

void Card::decrementJourneys(Product* product, int journeys)
{
    // With 5 journeys left, taking 2 leaves 3, while taking 6 changes nothing.
    if (!product || product->productType != Product::StoredJourneys || product->remainingValue < journeys)
        return;
    // Only a negative count could leave the 32-bit range; such a call changes nothing.
    const qint64 left = qint64(product->remainingValue) - journeys;
    if (left > std::numeric_limits<int>::max())
        return;
    product->remainingValue = int(left);
}

void Card::block(State::Status status, int deviceId, int deviceType, const QDateTime& time)
{
    // Any status code is stored as given, together with the device and the moment of the change.
    m_state.status = status;
    m_state.statusDeviceId = deviceId;
    m_state.statusDeviceType = deviceType;
    m_state.statusTimestamp = time;
}

void Card::setUsageLog(const UsageLog& log)
{
    // Replaces the whole record, zone counters included; no daily reset is applied here.
    m_usageLog = log;
}

bool Card::hasChanged() const
{
    // Compares only the keys of the source's "data" that toJson also writes, and reports a change
    // when any of their values differs; keys present on just one side are not compared.
    const QJsonObject source = m_source.value(QLatin1String("data")).toObject();
    const QJsonObject written = toJson().value(QLatin1String("data")).toObject();
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        const auto other = written.constFind(it.key());
        if (other != written.constEnd() && other.value() != it.value())
            return true;
    }
    return false;
}

} // namespace VornLUCv2
