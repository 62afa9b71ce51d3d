#include "media/cards/desfire_v2/DesfireV2Records.h"

#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>

namespace VornDes_v2 {

namespace {

constexpr CardJson::MissingKeyText kInfoText{"card missing '", "' field in info"};
constexpr CardJson::MissingKeyText kStateText{"card missing '", "' field in state"};
constexpr CardJson::MissingKeyText kPeriodPassText{"card missing'", "' field in periodpass"};
constexpr CardJson::MissingKeyText kStoredJourneysText{"card missing'", "' field in stored journeys"};
constexpr CardJson::MissingKeyText kUsageLogText{"card missing'", "' field in usage log"};
constexpr CardJson::MissingKeyText kTopupLogText{"card missing '", "' field in topup log"};

QDateTime stampOf(const CardJson::MandatoryReader& r, const char* key)
{
    return CardTime::parseStamp(r.toString(key));
}

QDate dateOf(const CardJson::MandatoryReader& r, const char* key)
{
    return CardTime::parseDate(r.toString(key));
}

const QMap<int, QString>& statusNames()
{
    static const QMap<int, QString> names{
        {ProductStatus::Expired, QStringLiteral("EXPIRED")},
        {ProductStatus::Active, QStringLiteral("ACTIVE")},
        {ProductStatus::Preallocated, QStringLiteral("PREALLOCATED")},
        {ProductStatus::Blocked, QStringLiteral("BLOCKED")},
        {ProductStatus::Pending, QStringLiteral("PENDING")},
    };
    return names;
}

const QMap<QString, int>& statusCodes()
{
    static const QMap<QString, int> codes = [] {
        QMap<QString, int> map;
        const QMap<int, QString>& names = statusNames();
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            map.insert(it.value(), it.key());
        return map;
    }();
    return codes;
}

QString statusName(int status)
{
    return statusNames().value(status, QStringLiteral("UNKNOWN"));
}

} // namespace

// ---------------------------------------------------------------- Info

Info::Info()
    : m_expiryDate(CardTime::neverDate())
    , m_passengerTypeExpiryDate(CardTime::neverDate())
    , m_issueTimestamp(CardTime::never())
{
}

Info::Info(const QJsonObject& json)
    : Info()
{
    fromJson(json);
}

void Info::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kInfoText);
    m_version = r.toInt("version");
    m_issuerId = r.toInt("issuerId");
    m_passengerId = r.toInt("passengerId");
    m_passengerTypeExpiryDate = dateOf(r, "passengerTypeExpiryDate");
    m_expiryDate = dateOf(r, "expiryDate");
    m_issueTimestamp = stampOf(r, "issueTimestamp");
}

QJsonObject Info::toJson() const
{
    return QJsonObject{
        {QStringLiteral("expiryDate"), CardTime::formatDate(m_expiryDate)},
        {QStringLiteral("passengerTypeExpiryDate"), CardTime::formatDate(m_passengerTypeExpiryDate)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("issuerId"), m_issuerId},
        {QStringLiteral("passengerId"), m_passengerId},
        {QStringLiteral("version"), m_version},
    };
}

// ---------------------------------------------------------------- State

State::State()
    : m_statusTimestamp(CardTime::never())
{
}

State::State(const QJsonObject& json)
    : State()
{
    fromJson(json);
}

void State::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kStateText);
    m_status = r.toInt("status");
    m_statusDeviceId = r.toInt("statusDeviceId");
    m_statusDeviceType = r.toInt("statusDeviceType");
    m_passengerType = r.toInt("passengerType");
    const QJsonObject flags = r.toObject("cardType");
    const CardJson::MandatoryReader f(flags, kStateText);
    m_cardType.personalized = f.toBool("personalized");
    m_cardType.hasPeriodPass0 = f.toBool("hasPeriodPass0");
    m_cardType.hasPeriodPass1 = f.toBool("hasPeriodPass1");
    m_cardType.hasStoredJourneys = f.toBool("hasStoredJourneys");
    m_cardType.hasEPurse = f.toBool("hasEPurse");
    m_statusTimestamp = stampOf(r, "statusTimestamp");
}

QJsonObject State::toJson() const
{
    const QJsonObject cardType{
        {QStringLiteral("personalized"), m_cardType.personalized},
        {QStringLiteral("hasPeriodPass0"), m_cardType.hasPeriodPass0},
        {QStringLiteral("hasPeriodPass1"), m_cardType.hasPeriodPass1},
        {QStringLiteral("hasStoredJourneys"), m_cardType.hasStoredJourneys},
        {QStringLiteral("hasEPurse"), m_cardType.hasEPurse},
    };
    return QJsonObject{
        {QStringLiteral("statusTimestamp"), CardTime::formatStamp(m_statusTimestamp)},
        {QStringLiteral("statusDeviceType"), m_statusDeviceType},
        {QStringLiteral("statusDeviceId"), m_statusDeviceId},
        {QStringLiteral("status"), m_status},
        {QStringLiteral("passengerType"), m_passengerType},
        {QStringLiteral("cardType"), cardType},
    };
}

// ---------------------------------------------------------------- PeriodPass

PeriodPass::PeriodPass()
    : m_issueTimestamp(CardTime::never())
    , m_activationTimestamp(CardTime::never())
{
}

PeriodPass::PeriodPass(const QJsonObject& json)
    : PeriodPass()
{
    fromJson(json);
}

void PeriodPass::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kPeriodPassText);
    m_productId = r.toInt("productId");
    m_status = r.toInt("status");
    m_days = r.toInt("days");
    m_issueTimestamp = stampOf(r, "issueTimestamp");
    m_activationTimestamp = stampOf(r, "activationTimestamp");
}

QJsonObject PeriodPass::toJson() const
{
    return QJsonObject{
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("days"), m_days},
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("status"), m_status},
    };
}

QString PeriodPass::statusToString(int status)
{
    return statusName(status);
}

QMap<QString, int> PeriodPass::getStatusAsMap() const
{
    return statusCodes();
}

// ---------------------------------------------------------------- StoredJourneys

StoredJourneys::StoredJourneys()
    : m_issueTimestamp(CardTime::never())
    , m_activationTimestamp(CardTime::never())
{
}

StoredJourneys::StoredJourneys(const QJsonObject& json)
    : StoredJourneys()
{
    fromJson(json);
}

void StoredJourneys::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kStoredJourneysText);
    m_productId = r.toInt("productId");
    m_status = r.toInt("status");
    m_journeys = r.toInt("journeys");
    m_issueTimestamp = stampOf(r, "issueTimestamp");
    m_activationTimestamp = stampOf(r, "activationTimestamp");
}

QJsonObject StoredJourneys::toJson() const
{
    return QJsonObject{
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("journeys"), m_journeys},
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("status"), m_status},
    };
}

QString StoredJourneys::statusToString(int status)
{
    return statusName(status);
}

QMap<QString, int> StoredJourneys::getStatusAsMap() const
{
    return statusCodes();
}

// ---------------------------------------------------------------- UsageLogEntry

UsageLogEntry::UsageLogEntry()
    : m_timestamp(CardTime::never())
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
    m_balanceAfter = r.toInt("balanceAfter");
    m_balanceBefore = r.toInt("balanceBefore");
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_fromStopId = r.toInt("fromStopId");
    m_journeysAfter = r.toInt("journeysAfter");
    m_journeysBefore = r.toInt("journeysBefore");
    m_productId = r.toInt("productId");
    m_productType = r.toInt("productType");
    m_routeExecutionId = r.toInt("routeExecutionId");
    m_routeId = r.toInt("routeId");
    m_toStopId = r.toInt("toStopId");
    m_transactionCounter = r.toInt("transactionCounter");
    m_timestamp = stampOf(r, "timestamp");
}

QJsonObject UsageLogEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("balanceAfter"), m_balanceAfter},
        {QStringLiteral("balanceBefore"), m_balanceBefore},
        {QStringLiteral("deviceId"), m_deviceId},
        {QStringLiteral("deviceType"), m_deviceType},
        {QStringLiteral("fromStopId"), m_fromStopId},
        {QStringLiteral("journeysAfter"), m_journeysAfter},
        {QStringLiteral("journeysBefore"), m_journeysBefore},
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("productType"), m_productType},
        {QStringLiteral("routeExecutionId"), m_routeExecutionId},
        {QStringLiteral("routeId"), m_routeId},
        {QStringLiteral("toStopId"), m_toStopId},
        {QStringLiteral("transactionCounter"), m_transactionCounter},
        {QStringLiteral("timestamp"), CardTime::formatStamp(m_timestamp)},
    };
}

// ---------------------------------------------------------------- TopupLogEntry

TopupLogEntry::TopupLogEntry(const QJsonObject& json)
    : m_timestamp(CardTime::never())
{
    fromJson(json);
}

void TopupLogEntry::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kTopupLogText);
    m_balanceBefore = r.toInt("balanceBefore");
    m_balanceAfter = r.toInt("balanceAfter");
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_journeysAfter = r.toInt("journeysAfter");
    m_journeysBefore = r.toInt("journeysBefore");
    m_productId = r.toInt("productId");
    m_productType = r.toInt("productType");
    m_transactionCounter = r.toInt("transactionCounter");
    m_timestamp = stampOf(r, "timestamp");
}

} // namespace VornDes_v2
