/*
 * Tracks what validation changes on a DESFire v4 card and turns those contents into the document
 * written back. Mutators edit m_contents only. toJson builds the document from it and caches both
 * the document and a copy of the contents in m_written, rebuilding only when sameContents finds
 * that the copy no longer matches. hasChanged compares the built document's "data" with the "data"
 * of the document read (m_source) and caches that answer in m_written.changed; each rebuild resets
 * it to -1. Several mutators refuse a change and leave the card as it was: a lower action counter,
 * a debit above the balance, or more journeys than remain.
 */
#include "media/cards/desfire_v4/DesfireV4Card.h"

#include "media/cards/CardTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>
#include <QtDebug>

#include <limits>

// Changes made to a DESFire v4 card while it is validated, and the document
// written back to it.

namespace VornDESv4 {

namespace {

// Key names as written, indexed by product slot (0 to 2) and by capping entry (0 to 4).
const char* const kDesfireV4WriteBackProductKeys[3] = {"product0", "product1", "product2"};
const char* const kDesfireV4WriteBackZoneIdKeys[5] = {"zone0Id", "zone1Id", "zone2Id", "zone3Id", "zone4Id"};
const char* const kDesfireV4WriteBackZoneCountKeys[5] = {"zone0Count", "zone1Count", "zone2Count", "zone3Count", "zone4Count"};

inline QString key(const char* text)
{
    return QString::fromLatin1(text);
}

QJsonObject cappingJson(const Card::Capping& capping)
{
    QJsonObject json{{QStringLiteral("date"), CardTime::formatIsoDate(capping.date)}};
    // value(i) yields a default entry past the end of the list, so all five id and count pairs are
    // always written, even when the list is shorter.
    for (int i = 0; i < 5; ++i) {
        const Card::CappingEntry entry = capping.entries.value(i);
        json.insert(key(kDesfireV4WriteBackZoneIdKeys[i]), entry.id);
        json.insert(key(kDesfireV4WriteBackZoneCountKeys[i]), entry.count);
    }
    return json;
}

QJsonObject productJson(const Card::ProductStruct& product)
{
    return QJsonObject{
        {QStringLiteral("productId"), product.productId},
        {QStringLiteral("productType"), int(product.productType)},
        {QStringLiteral("status"), product.status},
        {QStringLiteral("remainingValue"), product.remainingValue},
        {QStringLiteral("initialValue"), product.initialValue},
        {QStringLiteral("valueUnit"), product.valueUnit},
        {QStringLiteral("issueTimestamp"), CardTime::formatIsoStamp(product.issueTimestamp)},
        {QStringLiteral("activationTimestamp"), CardTime::formatIsoStamp(product.activationTimestamp)},
    };
}

QJsonObject usageJson(const Card::UsageLog& entry)
{
    return QJsonObject{
        {QStringLiteral("deviceId"), entry.deviceId},
        {QStringLiteral("deviceType"), entry.deviceType},
        {QStringLiteral("productId"), entry.productId},
        {QStringLiteral("transType"), entry.transType},
        {QStringLiteral("transAmount"), entry.transAmount},
        {QStringLiteral("transCounter"), entry.transCounter},
        {QStringLiteral("vehicleId"), entry.vehicleId},
        {QStringLiteral("routeId"), entry.routeId},
        {QStringLiteral("routeExecutionId"), entry.routeExecutionId},
        {QStringLiteral("boardingStopId"), entry.boardingStopId},
        {QStringLiteral("alightingStopId"), entry.alightingStopId},
        {QStringLiteral("transTimestamp"), CardTime::formatIsoStamp(entry.transTimestamp)},
        {QStringLiteral("initialTimestamp"), CardTime::formatIsoStamp(entry.initialTimestamp)},
    };
}

QJsonObject topupJson(const Card::TopupLog& entry)
{
    return QJsonObject{
        {QStringLiteral("actionId"), entry.actionId},
        {QStringLiteral("deviceId"), entry.deviceId},
        {QStringLiteral("deviceType"), entry.deviceType},
        {QStringLiteral("productId"), entry.productId},
        {QStringLiteral("transAmount"), entry.transAmount},
        {QStringLiteral("transType"), entry.transType},
        {QStringLiteral("transCounter"), entry.transCounter},
        {QStringLiteral("transTimestamp"), CardTime::formatIsoStamp(entry.transTimestamp)},
    };
}

// Names the two arrays that carry only entries added to this card since it was read.
bool isLogKey(const QString& name)
{
    return name == QLatin1String("usageLog") || name == QLatin1String("topupLog");
}

bool isEmptyArray(const QJsonValue& value)
{
    return value.isArray() && value.toArray().isEmpty();
}

// Equal when written alike. Two invalid stamps both write ""; valid ones
// write the same text when they are the same moment in the same form.
bool sameStamp(const QDateTime& a, const QDateTime& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // QDateTime equality compares instants only, so the spec, and the offset or zone where there
    // is one, are checked first.
    if (a.timeSpec() != b.timeSpec())
        return false;
    if (a.timeSpec() == Qt::OffsetFromUTC && a.offsetFromUtc() != b.offsetFromUtc())
        return false;
    if (a.timeSpec() == Qt::TimeZone && a.timeZone() != b.timeZone())
        return false;
    return a == b;
}

bool sameDate(const QDate& a, const QDate& b)
{
    // Two invalid dates count as equal; a valid date equals only the same day.
    return a.isValid() == b.isValid() && (!a.isValid() || a == b);
}

bool sameInfo(const Card::Info& a, const Card::Info& b)
{
    return a.version == b.version && a.carrierId == b.carrierId && a.issuerId == b.issuerId
        && a.passengerId == b.passengerId && sameDate(a.passengerBirthDate, b.passengerBirthDate)
        && sameStamp(a.issueTimestamp, b.issueTimestamp);
}

bool sameState(const Card::State& a, const Card::State& b)
{
    return a.status == b.status && a.employee == b.employee && a.personalized == b.personalized
        && a.hasEPurse == b.hasEPurse && a.hasAbt == b.hasAbt && a.hasProduct0 == b.hasProduct0
        && a.hasProduct1 == b.hasProduct1 && a.hasProduct2 == b.hasProduct2
        && a.passengerType == b.passengerType && a.statusDeviceId == b.statusDeviceId
        && a.statusDeviceType == b.statusDeviceType && sameStamp(a.statusTimestamp, b.statusTimestamp)
        && sameDate(a.passengerTypeExpiryDate, b.passengerTypeExpiryDate);
}

bool sameProduct(const Card::ProductStruct& a, const Card::ProductStruct& b)
{
    // QString equality treats a null string and an empty one as equal; the isNull check on
    // valueUnit keeps them apart.
    return a.slot == b.slot && a.productId == b.productId && a.status == b.status
        && a.productType == b.productType && a.initialValue == b.initialValue
        && a.remainingValue == b.remainingValue && a.valueUnit == b.valueUnit
        && a.valueUnit.isNull() == b.valueUnit.isNull()
        && sameStamp(a.activationTimestamp, b.activationTimestamp)
        && sameStamp(a.issueTimestamp, b.issueTimestamp);
}

bool sameTopup(const Card::TopupLog& a, const Card::TopupLog& b)
{
    return a.deviceId == b.deviceId && a.deviceType == b.deviceType && a.productId == b.productId
        && a.transType == b.transType && a.transAmount == b.transAmount && a.transCounter == b.transCounter
        && a.actionId == b.actionId && sameStamp(a.transTimestamp, b.transTimestamp);
}

bool sameUsage(const Card::UsageLog& a, const Card::UsageLog& b)
{
    return a.deviceId == b.deviceId && a.deviceType == b.deviceType && a.productId == b.productId
        && a.transType == b.transType && a.transAmount == b.transAmount && a.transCounter == b.transCounter
        && a.vehicleId == b.vehicleId && a.routeId == b.routeId && a.routeExecutionId == b.routeExecutionId
        && a.boardingStopId == b.boardingStopId && a.alightingStopId == b.alightingStopId
        && sameStamp(a.transTimestamp, b.transTimestamp) && sameStamp(a.initialTimestamp, b.initialTimestamp);
}

bool sameCapping(const Card::Capping& a, const Card::Capping& b)
{
    if (!sameDate(a.date, b.date) || a.entries.size() != b.entries.size())
        return false;
    for (int i = 0; i < a.entries.size(); ++i) {
        // Entries are compared in order, by id and count.
        if (a.entries.at(i).id != b.entries.at(i).id || a.entries.at(i).count != b.entries.at(i).count)
            return false;
    }
    return true;
}

template <typename Entry, typename Same>
bool sameLog(const QVector<Entry>& a, const QVector<Entry>& b, Same same)
{
    // A copied vector shares its storage until one side changes. Right after toJson copies the
    // contents, the logs therefore match without being walked.
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!same(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

} // namespace

// Compares field by field everything that the cached copy must match. accountToken gets the same
// null-versus-empty check as a product's valueUnit.
bool Card::sameContents(const Contents& a, const Contents& b)
{
    return a.balance == b.balance && a.transactionCounter == b.transactionCounter
        && a.actionCounter == b.actionCounter && a.accountToken == b.accountToken
        && a.accountToken.isNull() == b.accountToken.isNull() && sameInfo(a.info, b.info)
        && sameState(a.state, b.state) && sameProduct(a.products[0], b.products[0])
        && sameProduct(a.products[1], b.products[1]) && sameProduct(a.products[2], b.products[2])
        && sameCapping(a.tripsCapping, b.tripsCapping) && sameCapping(a.epurseCapping, b.epurseCapping)
        && sameLog(a.newUsages, b.newUsages, sameUsage) && sameLog(a.newTopups, b.newTopups, sameTopup);
}

bool Card::writtenIsCurrent() const
{
    // False until toJson has built a document at least once.
    return m_hasWritten && sameContents(m_written.contents, m_contents);
}

QJsonObject Card::toJson() const
{
    if (writtenIsCurrent())
        return m_written.document;
    // The copy comes from the same contents that buildJson reads next, so the cached copy and the
    // cached document stay in step.
    m_written.contents = m_contents;
    m_written.document = buildJson();
    // -1 means hasChanged has not yet compared this new document.
    m_written.changed = -1;
    m_hasWritten = true;
    return m_written.document;
}

QJsonObject Card::buildJson() const
{
    const QJsonObject info{
        {QStringLiteral("version"), m_contents.info.version},
        {QStringLiteral("carrierId"), m_contents.info.carrierId},
        {QStringLiteral("issuerId"), m_contents.info.issuerId},
        {QStringLiteral("passengerId"), m_contents.info.passengerId},
        {QStringLiteral("passengerBirthDate"), CardTime::formatIsoDate(m_contents.info.passengerBirthDate)},
        {QStringLiteral("issueTimestamp"), CardTime::formatIsoStamp(m_contents.info.issueTimestamp)},
    };

    // Presence flags follow what the card holds now, not what was read.
    const QJsonObject flags{
        {QStringLiteral("employee"), m_contents.state.employee},
        {QStringLiteral("personalized"), m_contents.state.personalized},
        {QStringLiteral("hasEPurse"), m_contents.balance != 0},
        {QStringLiteral("hasAbt"), !m_contents.accountToken.isEmpty()},
        {QStringLiteral("hasProduct0"), m_contents.products[0].status != ProductStruct::Unallocated},
        {QStringLiteral("hasProduct1"), m_contents.products[1].status != ProductStruct::Unallocated},
        {QStringLiteral("hasProduct2"), m_contents.products[2].status != ProductStruct::Unallocated},
    };
    const QJsonObject state{
        {QStringLiteral("status"), int(m_contents.state.status)},
        {QStringLiteral("statusDeviceId"), m_contents.state.statusDeviceId},
        {QStringLiteral("statusDeviceType"), m_contents.state.statusDeviceType},
        {QStringLiteral("passengerType"), m_contents.state.passengerType},
        {QStringLiteral("passengerTypeExpiryDate"),
         CardTime::formatIsoDate(m_contents.state.passengerTypeExpiryDate)},
        {QStringLiteral("statusTimestamp"), CardTime::formatIsoStamp(m_contents.state.statusTimestamp)},
        {QStringLiteral("flags"), flags},
    };

    // Only entries appended through addUsageLog and addTopupLog are written, not the log that was
    // read.
    QJsonArray usages;
    for (const UsageLog& entry : m_contents.newUsages)
        usages.append(usageJson(entry));
    QJsonArray topups;
    for (const TopupLog& entry : m_contents.newTopups)
        topups.append(topupJson(entry));

    // The unsigned action counter is widened to qint64 so that large values stay exact and
    // positive. An empty token and a zero balance go out as null, which differs ignores when the
    // read data lacked that key.
    QJsonObject data{
        {QStringLiteral("actionCounter"), qint64(m_contents.actionCounter)},
        {QStringLiteral("accountToken"),
         m_contents.accountToken.isEmpty() ? QJsonValue() : QJsonValue(m_contents.accountToken)},
        {QStringLiteral("balance"),
         m_contents.balance == 0 ? QJsonValue() : QJsonValue(qint64(m_contents.balance))},
        {QStringLiteral("transactionCounter"), m_contents.transactionCounter},
        {QStringLiteral("info"), info},
        {QStringLiteral("state"), state},
        {QStringLiteral("usageLog"), usages},
        {QStringLiteral("topupLog"), topups},
        {QStringLiteral("capping-trips"), cappingJson(m_contents.tripsCapping)},
        {QStringLiteral("capping-epurse"), cappingJson(m_contents.epurseCapping)},
    };
    for (int slot = 0; slot < 3; ++slot) {
        const ProductStruct& product = m_contents.products[slot];
        // An Unallocated slot is written as null rather than as a product object.
        data.insert(key(kDesfireV4WriteBackProductKeys[slot]), product.status == ProductStruct::Unallocated
                                                 ? QJsonValue()
                                                 : QJsonValue(productJson(product)));
    }

    return QJsonObject{
        {QStringLiteral("template"), MyTemplate},
        {QStringLiteral("uid"), getUid()},
        {QStringLiteral("type"), getType()},
        {QStringLiteral("data"), data},
    };
}

QString Card::snapshot() const
{
    // Writes indented JSON as base64. Base64 output is ASCII, so the Latin-1 conversion loses
    // nothing.
    return QString::fromLatin1(QJsonDocument(toJson()).toJson(QJsonDocument::Indented).toBase64());
}

bool Card::hasChanged() const
{
    // Called first so that a changed card rebuilds the document, and resets the cached answer,
    // before that answer is read.
    const QJsonObject document = toJson();
    if (m_written.changed >= 0)
        return m_written.changed != 0;
    // Only "data" is compared; the template, uid and type around it are not.
    const QJsonObject oldData = m_source.value(QLatin1String("data")).toObject();
    const QJsonObject newData = document.value(QLatin1String("data")).toObject();
    m_written.changed = differs(oldData, newData) ? 1 : 0;
    return m_written.changed != 0;
}

bool Card::differs(const QJsonObject& oldData, const QJsonObject& newData)
{
    // Any one difference is the answer, so the plain values are compared
    // first (a tap nearly always moves the transaction counter) and the
    // objects and arrays, which cost more, only when those are all equal.
    for (const bool nested : {false, true}) {
        // Keys in the old data but missing from the new are skipped, so a dropped key on its own
        // never counts as a change.
        for (auto it = oldData.constBegin(); it != oldData.constEnd(); ++it) {
            const QJsonValue was = it.value();
            if ((was.isObject() || was.isArray()) != nested)
                continue;
            const auto now = newData.constFind(it.key());
            if (now == newData.constEnd())
                continue;
            // Empty log arrays only mean "nothing added".
            if (isLogKey(it.key()) && isEmptyArray(now.value()))
                continue;
            // QJsonValue comparison is deep, covering the members of objects and arrays. For
            // example, a transaction counter read as 5 and now 4 returns true in the first pass.
            if (now.value() != was)
                return true;
        }
    }
    // What the read document lacked but the card now holds (a first usage
    // entry, a product in a slot the reader left out) must be written too.
    // Null and an empty log read back the same as an absent key.
    for (auto it = newData.constBegin(); it != newData.constEnd(); ++it) {
        // Keys present in both were settled by the loops above.
        if (oldData.contains(it.key()) || it.value().isNull())
            continue;
        if (isLogKey(it.key()) && isEmptyArray(it.value()))
            continue;
        return true;
    }
    return false;
}

void Card::setProductActive(ProductStruct* product, const QDateTime& time)
{
    // A null product, or one already active, is left alone, so a pass keeps its first activation
    // time.
    if (!product || product->status == ProductStruct::Active)
        return;
    product->status = ProductStruct::Active;
    product->activationTimestamp = time;
}

void Card::setProductExpired(ProductStruct* product)
{
    if (product && product->status != ProductStruct::Expired)
        product->status = ProductStruct::Expired;
}

void Card::decrementTransactionCounter()
{
    // A corrupt counter at the bottom of the range stays where it is.
    qint32& counter = m_contents.transactionCounter;
    // The counter stops at 0, while a negative counter above the minimum still goes down by one.
    if (counter != 0 && counter != std::numeric_limits<qint32>::min())
        --counter;
}

void Card::block(State::Status status, int deviceId, int deviceType, const QDateTime& time)
{
    // Overwrites the status, the device that set it and when, whatever the card's status was
    // before.
    m_contents.state.status = status;
    m_contents.state.statusDeviceId = deviceId;
    m_contents.state.statusDeviceType = deviceType;
    m_contents.state.statusTimestamp = time;
}

void Card::setActionCounter(unsigned int counter)
{
    // An equal counter is accepted; only a lower one is refused and logged.
    if (counter < m_contents.actionCounter) {
        qCritical().noquote().nospace() << "[VornDESv4::Card] " << "ERROR: Cannot decrement action counter";
        return;
    }
    m_contents.actionCounter = counter;
}

void Card::changePassengerType(int passengerType, const QDate& expiryDate)
{
    m_contents.state.passengerType = passengerType;
    m_contents.state.passengerTypeExpiryDate = expiryDate;
}

void Card::decrementJourneys(ProductStruct* product, int journeys, int zone)
{
    // A null product, another product type or too few journeys leaves everything unchanged, for
    // example 3 left and 5 asked.
    if (!product || product->productType != ProductStruct::StoredJourneys || product->remainingValue < journeys)
        return;
    // Only a negative count could leave the 32-bit range; such a call changes nothing.
    const qint64 left = qint64(product->remainingValue) - journeys;
    if (left > std::numeric_limits<qint32>::max())
        return;
    product->remainingValue = qint32(left);
    // Trips capping counts the journeys only once they have been taken off.
    updateCappingCounters(m_contents.tripsCapping, journeys, zone);
}

void Card::debitBalance(int amount, int zone)
{
    if (m_contents.balance < quint32(amount)) {
        qCritical().noquote().nospace() << "[VornDESv4::Card] " << "ERROR: Cannot debit, balance too low : "
                                        << m_contents.balance;
        return;
    }
    // The check above keeps this subtraction from wrapping below zero.
    m_contents.balance -= quint32(amount);
    // E-purse capping counts the amount only after the debit has gone through.
    updateCappingCounters(m_contents.epurseCapping, amount, zone);
}

void Card::addUsageLog(const UsageLog& entry)
{
    // Each call adds one more object to the "usageLog" array of the next document built.
    m_contents.newUsages.append(entry);
}

void Card::addTopupLog(const TopupLog& entry)
{
    m_contents.newTopups.append(entry);
}

} // namespace VornDESv4
