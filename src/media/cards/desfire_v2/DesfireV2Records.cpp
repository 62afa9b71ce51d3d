/*
 * Reads and writes the DESFire v2 records, each through a CardJson::MandatoryReader built with the
 * error text of its record kind, so a missing key throws naming that key. Shared base records
 * supply the common parts (state fields, ride, top-up, moment, journeys), and these classes add
 * their own keys around them. TopupLogEntry is only read; the other records also have a JSON form
 * for the write-back.
 */
#include "media/cards/desfire_v2/DesfireV2Records.h"

#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>

namespace VornDes_v2 {

namespace {

// Two-part error texts for the stored-journeys and usage-log readers; the other records use the
// shared texts of CardJson.
constexpr CardJson::MissingKeyText kStoredJourneysText{"card missing'", "' field in stored journeys"};
constexpr CardJson::MissingKeyText kUsageLogText{"card missing'", "' field in usage log"};

} // namespace

// Breaks the build if the local status codes drift from the shared numbering.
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
    // Keys are read in this order, so when several are missing the error names the earliest of
    // them, version first.
    const CardJson::MandatoryReader r(json, CardJson::InInfo);
    m_version = r.toInt("version");
    m_issuerId = r.toInt("issuerId");
    m_passengerId = r.toInt("passengerId");
    m_passengerTypeExpiryDate = r.toDate("passengerTypeExpiryDate");
    m_expiryDate = r.toDate("expiryDate");
    // Every field is overwritten here, so the never defaults only remain on a default-constructed
    // record.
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

void State::fromJson(const QJsonObject& json)
{
    // The five presence flags come from the nested "cardType" object; each is mandatory, so a
    // document lacking any one of them throws.
    readState(json, "cardType", [this](const CardJson::MandatoryReader& f) {
        m_cardType.personalized = f.toBool("personalized");
        m_cardType.hasPeriodPass0 = f.toBool("hasPeriodPass0");
        m_cardType.hasPeriodPass1 = f.toBool("hasPeriodPass1");
        m_cardType.hasStoredJourneys = f.toBool("hasStoredJourneys");
        m_cardType.hasEPurse = f.toBool("hasEPurse");
    });
}

QJsonObject State::toJson() const
{
    const QJsonObject flags{
        {QStringLiteral("personalized"), m_cardType.personalized},
        {QStringLiteral("hasPeriodPass0"), m_cardType.hasPeriodPass0},
        {QStringLiteral("hasPeriodPass1"), m_cardType.hasPeriodPass1},
        {QStringLiteral("hasStoredJourneys"), m_cardType.hasStoredJourneys},
        {QStringLiteral("hasEPurse"), m_cardType.hasEPurse},
    };
    // Writes the flags back under the same "cardType" key that fromJson reads them from.
    return stateJson("cardType", flags);
}

// ---------------------------------------------------------------- StoredJourneys

void StoredJourneys::fromJson(const QJsonObject& json)
{
    // Only the error text is chosen here; the keys themselves are read by the shared journeys
    // record.
    readJourneys(json, kStoredJourneysText);
}

// ---------------------------------------------------------------- UsageLogEntry

void UsageLogEntry::fromJson(const QJsonObject& json)
{
    const CardJson::MandatoryReader r(json, kUsageLogText);
    m_balanceAfter = r.toInt("balanceAfter");
    m_balanceBefore = r.toInt("balanceBefore");
    // The ride fields sit between the balances and the counter in the reading order, which decides
    // which missing key is reported first.
    readRide(r);
    m_transactionCounter = r.toInt("transactionCounter");
    readMoment(r);
}

QJsonObject UsageLogEntry::toJson() const
{
    // Starts from the shared ride form and adds this record's three keys, under the same names
    // fromJson reads.
    QJsonObject json = rideJson();
    json.insert(QStringLiteral("balanceAfter"), m_balanceAfter);
    json.insert(QStringLiteral("balanceBefore"), m_balanceBefore);
    json.insert(QStringLiteral("transactionCounter"), m_transactionCounter);
    return json;
}

// ---------------------------------------------------------------- TopupLogEntry

void TopupLogEntry::fromJson(const QJsonObject& json)
{
    // Read only to be kept; this record has no JSON form of its own.
    const CardJson::MandatoryReader r(json, CardJson::InTopupLog);
    m_balanceBefore = r.toInt("balanceBefore");
    m_balanceAfter = r.toInt("balanceAfter");
    readTopup(r);
    m_transactionCounter = r.toInt("transactionCounter");
    readMoment(r);
}

} // namespace VornDes_v2
