/*
 * Reads and writes the DESFire v3 records through CardJson::MandatoryReader, so any missing key
 * throws naming it, in each method's reading order. Unsigned fields go through unsignedOf and
 * number, which keep a value's bits across a read and a write. State::Flags gives indexed access
 * to the six flags, so the card can address product slots by number. Product delegates its code
 * names and its status map to CardCodes. TopupLogEntry is only read.
 */
#include "media/cards/desfire_v3/DesfireV3Records.h"

#include "media/cards/CardCodes.h"
#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>

namespace VornDes_v3 {

namespace {

// Two-part error text for usage-log entries; the other records use CardJson's shared texts.
constexpr CardJson::MissingKeyText kUsageLogText{"card missing'", "' field in usage log"};

// Unsigned fields are read as JSON integers and written back the same way,
// so a value outside the unsigned range survives a round trip unchanged.
unsigned int unsignedOf(const CardJson::MandatoryReader& r, const char* key)
{
    // Example: a JSON -1 becomes 4294967295 here, and number turns it back into -1 when it is
    // written.
    return unsigned(r.toInt(key));
}

inline QJsonValue number(unsigned int value)
{
    // Converts back to int, so the JSON holds the same integer that was read.
    return QJsonValue(int(value));
}

} // namespace

// Breaks the build if these codes drift from the shared numbering; the card's
// storedJourneysProducts filters on Product::StoredJourneys.
static_assert(Product::Expired == 12 && Product::Pending == 33 && Product::StoredJourneys == 2,
              "product codes follow the shared numbering of CardCodes");

// ---------------------------------------------------------------- Info

Info::Info()
    : m_issueTimestamp(CardTime::never())
    , m_passengerTypeExpiryDate(CardTime::neverDate())
{
}

Info::Info(const QJsonObject& json)
    : Info()
{
    fromJson(json);
}

void Info::fromJson(const QJsonObject& json)
{
    // Keys are read in this order, so the earliest missing one in it is the one reported.
    const CardJson::MandatoryReader r(json, CardJson::InInfo);
    m_version = r.toInt("version");
    m_carrierId = r.toInt("carrierId");
    m_issuerId = r.toInt("issuerId");
    m_passengerId = r.toInt("passengerId");
    m_passengerTypeExpiryDate = r.toDate("passengerTypeExpiryDate");
    m_issueTimestamp = r.toStamp("issueTimestamp");
}

QJsonObject Info::toJson() const
{
    return QJsonObject{
        {QStringLiteral("passengerTypeExpiryDate"), CardTime::formatDate(m_passengerTypeExpiryDate)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("issuerId"), m_issuerId},
        {QStringLiteral("passengerId"), m_passengerId},
        {QStringLiteral("carrierId"), m_carrierId},
        {QStringLiteral("version"), m_version},
    };
}

// ---------------------------------------------------------------- State

bool& State::Flags::operator[](int index)
{
    // Debug builds stop on an index outside 0..Count-1; the card range-checks product numbers
    // before calling this.
    Q_ASSERT(index >= 0 && index < Count);
    switch (index) {
    case Employee: return employee;
    case Personalized: return personalized;
    case HasEPurse: return hasEPurse;
    case HasProduct0: return hasProduct0;
    case HasProduct1: return hasProduct1;
    // The default case serves HasProduct2, so every path returns a reference.
    default: return hasProduct2;
    }
}

bool State::Flags::operator[](int index) const
{
    switch (index) {
    case Employee: return employee;
    case Personalized: return personalized;
    case HasEPurse: return hasEPurse;
    case HasProduct0: return hasProduct0;
    case HasProduct1: return hasProduct1;
    case HasProduct2: return hasProduct2;
    // The read-only form answers false for any index it does not know.
    default: return false;
    }
}

void State::fromJson(const QJsonObject& json)
{
    // The six flags come from the nested "flags" object; each one is mandatory.
    readState(json, "flags", [this](const CardJson::MandatoryReader& f) {
        m_flags.employee = f.toBool("employee");
        m_flags.personalized = f.toBool("personalized");
        m_flags.hasEPurse = f.toBool("hasEPurse");
        m_flags.hasProduct0 = f.toBool("hasProduct0");
        m_flags.hasProduct1 = f.toBool("hasProduct1");
        m_flags.hasProduct2 = f.toBool("hasProduct2");
    });
}

QJsonObject State::toJson() const
{
    const QJsonObject flags{
        {QStringLiteral("employee"), m_flags.employee},
        {QStringLiteral("personalized"), m_flags.personalized},
        {QStringLiteral("hasProduct0"), m_flags.hasProduct0},
        {QStringLiteral("hasProduct1"), m_flags.hasProduct1},
        {QStringLiteral("hasProduct2"), m_flags.hasProduct2},
        {QStringLiteral("hasEPurse"), m_flags.hasEPurse},
    };
    // Writes the flags under the same "flags" key that fromJson reads.
    return stateJson("flags", flags);
}

// ---------------------------------------------------------------- Product

Product::Product()
    : m_issueTimestamp(CardTime::never())
    , m_activationTimestamp(CardTime::never())
{
}

Product::Product(const QJsonObject& json)
    : Product()
{
    fromJson(json);
}

void Product::fromJson(const QJsonObject& json)
{
    // Every product slot fails with the period-pass text.
    const CardJson::MandatoryReader r(json, CardJson::InPeriodPass);
    // Reading order is productType, productId, status, then the values and stamps; initialValue
    // alone is read as a signed integer.
    m_productType = unsignedOf(r, "productType");
    m_productId = unsignedOf(r, "productId");
    m_status = unsignedOf(r, "status");
    m_initialValue = r.toInt("initialValue");
    m_remainingValue = unsignedOf(r, "remainingValue");
    m_issueTimestamp = r.toStamp("issueTimestamp");
    m_activationTimestamp = r.toStamp("activationTimestamp");
}

QJsonObject Product::toJson() const
{
    // Writes every key fromJson reads, with the unsigned fields going through number.
    return QJsonObject{
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("productType"), number(m_productType)},
        {QStringLiteral("productId"), number(m_productId)},
        {QStringLiteral("status"), number(m_status)},
        {QStringLiteral("initialValue"), m_initialValue},
        {QStringLiteral("remainingValue"), number(m_remainingValue)},
    };
}

QMap<QString, int> Product::getStatusAsMap() const
{
    // Returns the shared table, the same for every product whatever its own status.
    return CardCodes::productStatusCodes();
}

QString Product::typeToString(int type)
{
    // Static, so any type code can be named without a product at hand.
    return CardCodes::productTypeName(type);
}

QString Product::statusToString(int status)
{
    return CardCodes::productStatusName(status);
}

// ---------------------------------------------------------------- UsageLogEntry

UsageLogEntry::UsageLogEntry()
    : m_transTimestamp(CardTime::never())
    , m_initialTimestamp(CardTime::never())
{
}

UsageLogEntry::UsageLogEntry(const QJsonObject& json)
    : UsageLogEntry()
{
    fromJson(json);
}

void UsageLogEntry::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kUsageLogText);
    // Eleven unsigned fields in this order, then the two stamps; the first missing key in this
    // order is the one reported.
    m_transType = unsignedOf(r, "transType");
    m_transCounter = unsignedOf(r, "transCounter");
    m_transAmount = unsignedOf(r, "transAmount");
    m_deviceId = unsignedOf(r, "deviceId");
    m_deviceType = unsignedOf(r, "deviceType");
    m_boardingStopId = unsignedOf(r, "boardingStopId");
    m_productId = unsignedOf(r, "productId");
    m_routeExecutionId = unsignedOf(r, "routeExecutionId");
    m_routeId = unsignedOf(r, "routeId");
    m_vehicleId = unsignedOf(r, "vehicleId");
    m_alightingStopId = unsignedOf(r, "alightingStopId");
    m_initialTimestamp = r.toStamp("initialTimestamp");
    m_transTimestamp = r.toStamp("transTimestamp");
}

QJsonObject UsageLogEntry::toJson() const
{
    // Writes back every key fromJson reads, with the unsigned fields going through number.
    return QJsonObject{
        {QStringLiteral("transTimestamp"), CardTime::formatStamp(m_transTimestamp)},
        {QStringLiteral("initialTimestamp"), CardTime::formatStamp(m_initialTimestamp)},
        {QStringLiteral("transType"), number(m_transType)},
        {QStringLiteral("transCounter"), number(m_transCounter)},
        {QStringLiteral("transAmount"), number(m_transAmount)},
        {QStringLiteral("deviceId"), number(m_deviceId)},
        {QStringLiteral("deviceType"), number(m_deviceType)},
        {QStringLiteral("productId"), number(m_productId)},
        {QStringLiteral("routeExecutionId"), number(m_routeExecutionId)},
        {QStringLiteral("routeId"), number(m_routeId)},
        {QStringLiteral("vehicleId"), number(m_vehicleId)},
        {QStringLiteral("boardingStopId"), number(m_boardingStopId)},
        {QStringLiteral("alightingStopId"), number(m_alightingStopId)},
    };
}

// ---------------------------------------------------------------- TopupLogEntry

TopupLogEntry::TopupLogEntry(const QJsonObject& json)
    : m_transTimestamp(CardTime::never())
{
    // Only the timestamp is preset; fromJson then sets every field or throws.
    fromJson(json);
}

void TopupLogEntry::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, CardJson::InTopupLog);
    // Top-up fields stay signed, unlike the usage-log fields, which are read through unsignedOf.
    m_transType = r.toInt("transType");
    m_transCounter = r.toInt("transCounter");
    m_transAmount = r.toInt("transAmount");
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_productId = r.toInt("productId");
    m_transTimestamp = r.toStamp("transTimestamp");
}

} // namespace VornDes_v3
