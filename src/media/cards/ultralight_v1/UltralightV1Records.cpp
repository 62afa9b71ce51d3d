/*
 * Reads and writes the Ultralight v1 record types. Each fromJson reads through a
 * CardJson::MandatoryReader, whose second argument sets the text of the error raised for a missing
 * key, and hands the common parts to helpers such as readRide, readMoment and readTopup. Each
 * toJson builds the matching object, using stateJson and rideJson for those parts. Info alone
 * treats one key, carrierId, as optional.
 */
#include "media/cards/ultralight_v1/UltralightV1Records.h"

#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>
#include <QtDebug>

namespace VornLUC {

namespace {

// Text placed around a missing key's name for the stored-journeys and usage-log records.
constexpr CardJson::MissingKeyText kStoredJourneysText{"card missing '", "' field in stored journey"};
constexpr CardJson::MissingKeyText kUsageLogText{"card missing '", "' field in usage log"};

// The vehicle id is written back as text, so the card may hand it to us as
// either a number or the decimal text we wrote; both give the same digits.
// Anything else reads as 0, as any other number would.
QString vehicleIdOf(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        // Surrounding spaces are trimmed, so " 42 " gives "42". Text that is not a whole number,
        // such as "4.5", gives "0".
        const int id = value.toString().trimmed().toInt(&ok);
        return QString::number(ok ? id : 0);
    }
    return QString::number(CardJson::toInt(value));
}

} // namespace

static_assert(ProductStatus::Expired == 12 && ProductStatus::Pending == 33,
              "product codes follow the shared numbering of CardCodes");

// ---------------------------------------------------------------- State

void State::fromJson(const QJsonObject& json)
{
    // The two presence flags sit in a "cardType" object, and both are mandatory.
    readState(json, "cardType", [this](const CardJson::MandatoryReader& f) {
        m_cardType.hasPeriodPass = f.toBool("hasPeriodPass");
        m_cardType.hasStoredJourneys = f.toBool("hasStoredJourneys");
    });
}

QJsonObject State::toJson() const
{
    const QJsonObject flags{
        {QStringLiteral("hasPeriodPass"), m_cardType.hasPeriodPass},
        {QStringLiteral("hasStoredJourneys"), m_cardType.hasStoredJourneys},
    };
    return stateJson("cardType", flags);
}

// ---------------------------------------------------------------- Info

Info::Info()
    : m_expiryDate(CardTime::neverDate())
    , m_issueTimestamp(CardTime::never())
{
}

// Starts from the default's never date and stamp, then reads over them.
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
    // carrierId may be absent, giving 0; version and issuerId above are mandatory.
    m_carrierId = carrier != json.constEnd() ? CardJson::toInt(carrier.value()) : 0;
    // The expiry date and issue stamp are mandatory.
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

void StoredJourneys::fromJson(const QJsonObject& json)
{
    readJourneys(json, kStoredJourneysText);
}

// ---------------------------------------------------------------- UsageLogEntry

void UsageLogEntry::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kUsageLogText);
    readRide(r);
    // The vehicle id is accepted as either text or a number.
    m_vehicleId = vehicleIdOf(r.value("vehicleId"));
    readMoment(r);
}

QJsonObject UsageLogEntry::toJson() const
{
    QJsonObject json = rideJson();
    // The vehicle id is always written as text, whichever form was read.
    json.insert(QStringLiteral("vehicleId"), m_vehicleId);
    return json;
}

// ---------------------------------------------------------------- TopupLogEntry

void TopupLogEntry::fromJson(const QJsonObject& json)
{
    // Missing keys in a top-up are reported with CardJson's InTopupLog text.
    const CardJson::MandatoryReader r(json, CardJson::InTopupLog);
    readTopup(r);
    readMoment(r);
}

} // namespace VornLUC
