/*
 * Implements the shared read and write steps of the first-generation records. Each format's class
 * calls the protected readers with readers over its own objects, in the order its keys must be
 * checked, and extends the JSON these builders return. Constructors set every moment to the never
 * instant, so an unread record reports never.
 */
#include "media/cards/FirstGenerationRecords.h"

#include "media/cards/CardCodes.h"
#include "media/cards/CardTime.h"

#include <QJsonValue>

// ---------------------------------------------------------------- CardStateRecord

CardStateRecord::CardStateRecord()
    : m_statusTimestamp(CardTime::never())
{
}

// Reads status, statusDeviceId, statusDeviceType and passengerType in that order. readState calls
// it before the flags object, so when status and the flags are both absent the error names status.
void CardStateRecord::readCodes(const CardJson::MandatoryReader& r)
{
    m_status = r.toInt("status");
    m_statusDeviceId = r.toInt("statusDeviceId");
    m_statusDeviceType = r.toInt("statusDeviceType");
    m_passengerType = r.toInt("passengerType");
}

// The format builds the flags and chooses their key. An invalid moment is written as an empty
// string.
QJsonObject CardStateRecord::stateJson(const char* flagsKey, const QJsonObject& flags) const
{
    return QJsonObject{
        {QStringLiteral("statusTimestamp"), CardTime::formatStamp(m_statusTimestamp)},
        {QStringLiteral("statusDeviceType"), m_statusDeviceType},
        {QStringLiteral("statusDeviceId"), m_statusDeviceId},
        {QStringLiteral("status"), m_status},
        {QStringLiteral("passengerType"), m_passengerType},
        {QLatin1String(flagsKey), flags},
    };
}

// ---------------------------------------------------------------- StoredJourneysRecord

StoredJourneysRecord::StoredJourneysRecord()
    : m_issueTimestamp(CardTime::never())
    , m_activationTimestamp(CardTime::never())
{
}

// The caller supplies the missing-key text, so the same absent key reports differently per format.
// A stamp of the wrong type leaves an invalid moment, not never.
void StoredJourneysRecord::readJourneys(const QJsonObject& json, const CardJson::MissingKeyText& text)
{
    const CardJson::MandatoryReader r(json, text);
    m_productId = r.toInt("productId");
    m_status = r.toInt("status");
    m_journeys = r.toInt("journeys");
    m_issueTimestamp = r.toStamp("issueTimestamp");
    m_activationTimestamp = r.toStamp("activationTimestamp");
}

// The keys are listed alphabetically, but QJsonObject keeps its keys sorted, so the list order
// does not change the output.
QJsonObject StoredJourneysRecord::toJson() const
{
    return QJsonObject{
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("journeys"), m_journeys},
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("status"), m_status},
    };
}

QMap<QString, int> StoredJourneysRecord::getStatusAsMap() const
{
    return CardCodes::productStatusCodes();
}

QString StoredJourneysRecord::statusToString(int status)
{
    return CardCodes::productStatusName(status);
}

// ---------------------------------------------------------------- RideLogRecord

RideLogRecord::RideLogRecord()
    : m_timestamp(CardTime::never())
{
}

// Reads only the ten numbers. The moment comes from readMoment, so a format can read its own keys
// in between and decide which key an error names.
void RideLogRecord::readRide(const CardJson::MandatoryReader& r)
{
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
}

void RideLogRecord::readMoment(const CardJson::MandatoryReader& r)
{
    m_timestamp = r.toStamp("timestamp");
}

QJsonObject RideLogRecord::rideJson() const
{
    // An invalid timestamp writes an empty string, which parseStamp reads back as invalid rather
    // than never.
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
        {QStringLiteral("timestamp"), CardTime::formatStamp(m_timestamp)},
    };
}

// ---------------------------------------------------------------- TopupLogRecord

TopupLogRecord::TopupLogRecord()
    : m_timestamp(CardTime::never())
{
}

// Reads six numbers and no route or stop keys. The moment again comes from readMoment.
void TopupLogRecord::readTopup(const CardJson::MandatoryReader& r)
{
    m_deviceId = r.toInt("deviceId");
    m_deviceType = r.toInt("deviceType");
    m_journeysAfter = r.toInt("journeysAfter");
    m_journeysBefore = r.toInt("journeysBefore");
    m_productId = r.toInt("productId");
    m_productType = r.toInt("productType");
}

void TopupLogRecord::readMoment(const CardJson::MandatoryReader& r)
{
    m_timestamp = r.toStamp("timestamp");
}

// Same shape as rideJson without route and stops. The format merges its own keys into the result.
QJsonObject TopupLogRecord::topupJson() const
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
