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

const char* const kProductKeys[3] = {"product0", "product1", "product2"};
const char* const kZoneIdKeys[5] = {"zone0Id", "zone1Id", "zone2Id", "zone3Id", "zone4Id"};
const char* const kZoneCountKeys[5] = {"zone0Count", "zone1Count", "zone2Count", "zone3Count", "zone4Count"};

inline QString key(const char* text)
{
    return QString::fromLatin1(text);
}

QJsonObject cappingJson(const Card::Capping& capping)
{
    QJsonObject json{{QStringLiteral("date"), CardTime::formatIsoDate(capping.date)}};
    for (int i = 0; i < 5; ++i) {
        const Card::CappingEntry entry = capping.entries.value(i);
        json.insert(key(kZoneIdKeys[i]), entry.id);
        json.insert(key(kZoneCountKeys[i]), entry.count);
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
        if (a.entries.at(i).id != b.entries.at(i).id || a.entries.at(i).count != b.entries.at(i).count)
            return false;
    }
    return true;
}

template <typename Entry, typename Same>
bool sameLog(const QVector<Entry>& a, const QVector<Entry>& b, Same same)
{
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

bool Card::writtenIsCurrent() const
{
    if (!m_hasWritten)
        return false;
    const Written& w = m_written;
    return w.balance == m_balance && w.transactionCounter == m_transactionCounter
        && w.actionCounter == m_actionCounter && w.accountToken == m_accountToken
        && w.accountToken.isNull() == m_accountToken.isNull() && sameInfo(w.info, m_info)
        && sameState(w.state, m_state) && sameProduct(w.products[0], m_products[0])
        && sameProduct(w.products[1], m_products[1]) && sameProduct(w.products[2], m_products[2])
        && sameCapping(w.tripsCapping, m_tripsCapping) && sameCapping(w.epurseCapping, m_epurseCapping)
        && sameLog(w.newUsages, m_newUsages, sameUsage) && sameLog(w.newTopups, m_newTopups, sameTopup);
}

QJsonObject Card::toJson() const
{
    if (writtenIsCurrent())
        return m_written.document;
    Written& w = m_written;
    w.info = m_info;
    w.state = m_state;
    w.products = m_products;
    w.newTopups = m_newTopups;
    w.newUsages = m_newUsages;
    w.tripsCapping = m_tripsCapping;
    w.epurseCapping = m_epurseCapping;
    w.balance = m_balance;
    w.transactionCounter = m_transactionCounter;
    w.actionCounter = m_actionCounter;
    w.accountToken = m_accountToken;
    w.document = buildJson();
    w.changed = -1;
    m_hasWritten = true;
    return w.document;
}

QJsonObject Card::buildJson() const
{
    const QJsonObject info{
        {QStringLiteral("version"), m_info.version},
        {QStringLiteral("carrierId"), m_info.carrierId},
        {QStringLiteral("issuerId"), m_info.issuerId},
        {QStringLiteral("passengerId"), m_info.passengerId},
        {QStringLiteral("passengerBirthDate"), CardTime::formatIsoDate(m_info.passengerBirthDate)},
        {QStringLiteral("issueTimestamp"), CardTime::formatIsoStamp(m_info.issueTimestamp)},
    };

    // Presence flags follow what the card holds now, not what was read.
    const QJsonObject flags{
        {QStringLiteral("employee"), m_state.employee},
        {QStringLiteral("personalized"), m_state.personalized},
        {QStringLiteral("hasEPurse"), m_balance != 0},
        {QStringLiteral("hasAbt"), !m_accountToken.isEmpty()},
        {QStringLiteral("hasProduct0"), m_products[0].status != ProductStruct::Unallocated},
        {QStringLiteral("hasProduct1"), m_products[1].status != ProductStruct::Unallocated},
        {QStringLiteral("hasProduct2"), m_products[2].status != ProductStruct::Unallocated},
    };
    const QJsonObject state{
        {QStringLiteral("status"), int(m_state.status)},
        {QStringLiteral("statusDeviceId"), m_state.statusDeviceId},
        {QStringLiteral("statusDeviceType"), m_state.statusDeviceType},
        {QStringLiteral("passengerType"), m_state.passengerType},
        {QStringLiteral("passengerTypeExpiryDate"), CardTime::formatIsoDate(m_state.passengerTypeExpiryDate)},
        {QStringLiteral("statusTimestamp"), CardTime::formatIsoStamp(m_state.statusTimestamp)},
        {QStringLiteral("flags"), flags},
    };

    QJsonArray usages;
    for (const UsageLog& entry : m_newUsages)
        usages.append(usageJson(entry));
    QJsonArray topups;
    for (const TopupLog& entry : m_newTopups)
        topups.append(topupJson(entry));

    QJsonObject data{
        {QStringLiteral("actionCounter"), qint64(m_actionCounter)},
        {QStringLiteral("accountToken"), m_accountToken.isEmpty() ? QJsonValue() : QJsonValue(m_accountToken)},
        {QStringLiteral("balance"), m_balance == 0 ? QJsonValue() : QJsonValue(qint64(m_balance))},
        {QStringLiteral("transactionCounter"), m_transactionCounter},
        {QStringLiteral("info"), info},
        {QStringLiteral("state"), state},
        {QStringLiteral("usageLog"), usages},
        {QStringLiteral("topupLog"), topups},
        {QStringLiteral("capping-trips"), cappingJson(m_tripsCapping)},
        {QStringLiteral("capping-epurse"), cappingJson(m_epurseCapping)},
    };
    for (int slot = 0; slot < 3; ++slot) {
        const ProductStruct& product = m_products[slot];
        data.insert(key(kProductKeys[slot]), product.status == ProductStruct::Unallocated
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
    return QString::fromLatin1(QJsonDocument(toJson()).toJson(QJsonDocument::Indented).toBase64());
}

bool Card::hasChanged() const
{
    const QJsonObject document = toJson();
    if (m_written.changed >= 0)
        return m_written.changed != 0;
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
            if (now.value() != was)
                return true;
        }
    }
    // What the read document lacked but the card now holds (a first usage
    // entry, a product in a slot the reader left out) must be written too.
    // Null and an empty log read back the same as an absent key.
    for (auto it = newData.constBegin(); it != newData.constEnd(); ++it) {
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
    if (m_transactionCounter != 0 && m_transactionCounter != std::numeric_limits<qint32>::min())
        --m_transactionCounter;
}

void Card::block(State::Status status, int deviceId, int deviceType, const QDateTime& time)
{
    m_state.status = status;
    m_state.statusDeviceId = deviceId;
    m_state.statusDeviceType = deviceType;
    m_state.statusTimestamp = time;
}

void Card::setActionCounter(unsigned int counter)
{
    if (counter < m_actionCounter) {
        qCritical().noquote().nospace() << "[VornDESv4::Card] " << "ERROR: Cannot decrement action counter";
        return;
    }
    m_actionCounter = counter;
}

void Card::changePassengerType(int passengerType, const QDate& expiryDate)
{
    m_state.passengerType = passengerType;
    m_state.passengerTypeExpiryDate = expiryDate;
}

void Card::decrementJourneys(ProductStruct* product, int journeys, int zone)
{
    if (!product || product->productType != ProductStruct::StoredJourneys || product->remainingValue < journeys)
        return;
    // Only a negative count could leave the 32-bit range; such a call changes nothing.
    const qint64 left = qint64(product->remainingValue) - journeys;
    if (left > std::numeric_limits<qint32>::max())
        return;
    product->remainingValue = qint32(left);
    updateCappingCounters(m_tripsCapping, journeys, zone);
}

void Card::debitBalance(int amount, int zone)
{
    if (m_balance < quint32(amount)) {
        qCritical().noquote().nospace() << "[VornDESv4::Card] " << "ERROR: Cannot debit, balance too low : "
                                        << m_balance;
        return;
    }
    m_balance -= quint32(amount);
    updateCappingCounters(m_epurseCapping, amount, zone);
}

void Card::addUsageLog(const UsageLog& entry)
{
    m_newUsages.append(entry);
}

void Card::addTopupLog(const TopupLog& entry)
{
    m_newTopups.append(entry);
}

} // namespace VornDESv4
