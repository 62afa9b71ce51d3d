#include "media/cards/ultralight_v1/UltralightV1Records.h"

#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>
#include <QtDebug>

namespace VornLUC {

namespace {

constexpr CardJson::MissingKeyText kStateText{"card missing '", "' field in state"};
constexpr CardJson::MissingKeyText kInfoText{"card missing '", "' field in info"};
constexpr CardJson::MissingKeyText kPeriodPassText{"card missing'", "' field in periodpass"};
constexpr CardJson::MissingKeyText kStoredJourneysText{"card missing '", "' field in stored journey"};
constexpr CardJson::MissingKeyText kTopupLogText{"card missing '", "' field in topup log"};
constexpr CardJson::MissingKeyText kUsageLogText{"card missing '", "' field in usage log"};

QDateTime stampOf(const CardJson::MandatoryReader& r, const char* key)
{
    return CardTime::parseStamp(r.toString(key));
}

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
    m_cardType.hasPeriodPass = f.toBool("hasPeriodPass");
    m_cardType.hasStoredJourneys = f.toBool("hasStoredJourneys");
    m_statusTimestamp = stampOf(r, "statusTimestamp");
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
    const CardJson::MandatoryReader r(json, kInfoText);
    m_version = r.toInt("version");
    m_issuerId = r.toInt("issuerId");
    qInfo().noquote().nospace() << "[vornluc::info] " << "version '" << m_version << "'";
    const auto carrier = json.constFind(QLatin1String("carrierId"));
    m_carrierId = carrier != json.constEnd() ? CardJson::toInt(carrier.value()) : 0;
    m_expiryDate = CardTime::parseDate(r.toString("expiryDate"));
    m_issueTimestamp = stampOf(r, "issueTimestamp");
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

// ---------------------------------------------------------------- PeriodPass

PeriodPass::PeriodPass()
    : m_activationTimestamp(CardTime::never())
    , m_issueTimestamp(CardTime::never())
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
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("status"), m_status},
        {QStringLiteral("days"), m_days},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
    };
}

QMap<QString, int> PeriodPass::getStatusAsMap() const
{
    return statusCodes();
}

QString PeriodPass::statusToString(int status)
{
    return statusName(status);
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
    m_issueTimestamp = stampOf(r, "issueTimestamp");
    m_activationTimestamp = stampOf(r, "activationTimestamp");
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
    return statusCodes();
}

QString StoredJourneys::statusToString(int status)
{
    return statusName(status);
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
    m_timestamp = stampOf(r, "timestamp");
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
    const CardJson::MandatoryReader r(json, kTopupLogText);
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_journeysAfter = r.toInt("journeysAfter");
    m_journeysBefore = r.toInt("journeysBefore");
    m_productId = r.toInt("productId");
    m_productType = r.toInt("productType");
    m_timestamp = stampOf(r, "timestamp");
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
