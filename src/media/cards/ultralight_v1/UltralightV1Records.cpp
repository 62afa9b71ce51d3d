#include "media/cards/ultralight_v1/UltralightV1Records.h"

#include "media/cards/CardCodes.h"
#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>
#include <QtDebug>

namespace VornLUC {

namespace {

constexpr CardJson::MissingKeyText kStoredJourneysText{"card missing '", "' field in stored journey"};
constexpr CardJson::MissingKeyText kUsageLogText{"card missing '", "' field in usage log"};

// The vehicle id is written back as text, so the card may hand it to us as
// either a number or the decimal text we wrote; both give the same digits.
// Anything else reads as 0, as any other number would.
QString vehicleIdOf(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        const int id = value.toString().trimmed().toInt(&ok);
        return QString::number(ok ? id : 0);
    }
    return QString::number(CardJson::toInt(value));
}

} // namespace

static_assert(ProductStatus::Expired == 12 && ProductStatus::Pending == 33,
              "product codes follow the shared numbering of CardCodes");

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
    m_cardType.hasPeriodPass = f.toBool("hasPeriodPass");
    m_cardType.hasStoredJourneys = f.toBool("hasStoredJourneys");
    m_statusTimestamp = r.toStamp("statusTimestamp");
}

QJsonObject State::toJson() const
{
    return QJsonObject{
        {QStringLiteral("status"), m_status},
        {QStringLiteral("statusDeviceId"), m_statusDeviceId},
        {QStringLiteral("statusDeviceType"), m_statusDeviceType},
        {QStringLiteral("passengerType"), m_passengerType},
        {QStringLiteral("cardType"),
         QJsonObject{{QStringLiteral("hasPeriodPass"), m_cardType.hasPeriodPass},
                     {QStringLiteral("hasStoredJourneys"), m_cardType.hasStoredJourneys}}},
        {QStringLiteral("statusTimestamp"), CardTime::formatStamp(m_statusTimestamp)},
    };
}

// ---------------------------------------------------------------- Info

Info::Info()
    : m_expiryDate(CardTime::neverDate())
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
    qInfo().noquote().nospace() << "[vornluc::info] " << "version '" << m_version << "'";
    const auto carrier = json.constFind(QLatin1String("carrierId"));
    m_carrierId = carrier != json.constEnd() ? CardJson::toInt(carrier.value()) : 0;
    m_expiryDate = r.toDate("expiryDate");
    m_issueTimestamp = r.toStamp("issueTimestamp");
}

QJsonObject Info::toJson() const
{
    return QJsonObject{
        {QStringLiteral("version"), m_version},
        {QStringLiteral("issuerId"), m_issuerId},
        {QStringLiteral("carrierId"), m_carrierId},
        {QStringLiteral("expiryDate"), CardTime::formatDate(m_expiryDate)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
    };
}

// ---------------------------------------------------------------- StoredJourneys

StoredJourneys::StoredJourneys()
    : m_activationTimestamp(CardTime::never())
    , m_issueTimestamp(CardTime::never())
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
    m_remainingJourneys = r.toInt("journeys");
    m_issueTimestamp = r.toStamp("issueTimestamp");
    m_activationTimestamp = r.toStamp("activationTimestamp");
}

QJsonObject StoredJourneys::toJson() const
{
    return QJsonObject{
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("status"), m_status},
        {QStringLiteral("journeys"), m_remainingJourneys},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
    };
}

QMap<QString, int> StoredJourneys::getStatusAsMap() const
{
    return CardCodes::productStatusCodes();
}

QString StoredJourneys::statusToString(int status)
{
    return CardCodes::productStatusName(status);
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
    m_vehicleId = vehicleIdOf(r.value("vehicleId"));
    m_timestamp = r.toStamp("timestamp");
}

QJsonObject UsageLogEntry::toJson() const
{
    return QJsonObject{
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
        {QStringLiteral("vehicleId"), m_vehicleId},
        {QStringLiteral("timestamp"), CardTime::formatStamp(m_timestamp)},
    };
}

// ---------------------------------------------------------------- TopupLogEntry

TopupLogEntry::TopupLogEntry()
    : m_timestamp(CardTime::never())
{
}

TopupLogEntry::TopupLogEntry(const QJsonObject& json)
    : TopupLogEntry()
{
    fromJson(json);
}

void TopupLogEntry::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, CardJson::InTopupLog);
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_journeysAfter = r.toInt("journeysAfter");
    m_journeysBefore = r.toInt("journeysBefore");
    m_productId = r.toInt("productId");
    m_productType = r.toInt("productType");
    m_timestamp = r.toStamp("timestamp");
}

QJsonObject TopupLogEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("deviceId"), m_deviceId},
        {QStringLiteral("deviceType"), m_deviceType},
        {QStringLiteral("journeysAfter"), m_journeysAfter},
        {QStringLiteral("journeysBefore"), m_journeysBefore},
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("productType"), m_productType},
        {QStringLiteral("timestamp"), CardTime::formatStamp(m_timestamp)},
    };
}

} // namespace VornLUC
