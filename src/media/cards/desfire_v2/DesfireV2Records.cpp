#include "media/cards/desfire_v2/DesfireV2Records.h"

#include "media/cards/CardCodes.h"
#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>

namespace VornDes_v2 {

namespace {

constexpr CardJson::MissingKeyText kStoredJourneysText{"card missing'", "' field in stored journeys"};
constexpr CardJson::MissingKeyText kUsageLogText{"card missing'", "' field in usage log"};

} // namespace

static_assert(ProductStatus::Expired == 12 && ProductStatus::Pending == 33,
              "product codes follow the shared numbering of CardCodes");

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
    const CardJson::MandatoryReader r(json, CardJson::InInfo);
    m_version = r.toInt("version");
    m_issuerId = r.toInt("issuerId");
    m_passengerId = r.toInt("passengerId");
    m_passengerTypeExpiryDate = r.toDate("passengerTypeExpiryDate");
    m_expiryDate = r.toDate("expiryDate");
    m_issueTimestamp = r.toStamp("issueTimestamp");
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
    const CardJson::MandatoryReader r(json, CardJson::InState);
    m_status = r.toInt("status");
    m_statusDeviceId = r.toInt("statusDeviceId");
    m_statusDeviceType = r.toInt("statusDeviceType");
    m_passengerType = r.toInt("passengerType");
    const QJsonObject flags = r.toObject("cardType");
    const CardJson::MandatoryReader f(flags, CardJson::InState);
    m_cardType.personalized = f.toBool("personalized");
    m_cardType.hasPeriodPass0 = f.toBool("hasPeriodPass0");
    m_cardType.hasPeriodPass1 = f.toBool("hasPeriodPass1");
    m_cardType.hasStoredJourneys = f.toBool("hasStoredJourneys");
    m_cardType.hasEPurse = f.toBool("hasEPurse");
    m_statusTimestamp = r.toStamp("statusTimestamp");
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
    m_issueTimestamp = r.toStamp("issueTimestamp");
    m_activationTimestamp = r.toStamp("activationTimestamp");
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
    return CardCodes::productStatusName(status);
}

QMap<QString, int> StoredJourneys::getStatusAsMap() const
{
    return CardCodes::productStatusCodes();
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
    m_timestamp = r.toStamp("timestamp");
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
    const CardJson::MandatoryReader r(json, CardJson::InTopupLog);
    m_balanceBefore = r.toInt("balanceBefore");
    m_balanceAfter = r.toInt("balanceAfter");
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_journeysAfter = r.toInt("journeysAfter");
    m_journeysBefore = r.toInt("journeysBefore");
    m_productId = r.toInt("productId");
    m_productType = r.toInt("productType");
    m_transactionCounter = r.toInt("transactionCounter");
    m_timestamp = r.toStamp("timestamp");
}

} // namespace VornDes_v2
