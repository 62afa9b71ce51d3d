#pragma once

#include "media/cards/FirstGenerationRecords.h"
#include "media/cards/PeriodPassRecord.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

// Records of the "data" object of an Ultralight C v1 card document. Each
// reads its keys in a fixed order and throws std::runtime_error naming the
// first one that is absent; a present key of the wrong JSON type reads as 0,
// false, an empty text or an invalid date instead. Empty records hold 0 and
// the "never" date/moment.
namespace VornLUC {

class State : public CardStateRecord
{
public:
    // Which products the card holds.
    struct CardType
    {
        bool hasPeriodPass = false;
        bool hasStoredJourneys = false;
    };

    State() = default;
    explicit State(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    CardType getCardType() const { return m_cardType; }
    void setCardType(CardType cardType) { m_cardType = cardType; }

private:
    CardType m_cardType;
};

class Info
{
public:
    Info();
    explicit Info(const QJsonObject& json);

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // Data-format version, checked against Card::SupportedVersions.
    int getVersion() const { return m_version; }
    int getIssuerId() const { return m_issuerId; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    QDate getExpiryDate() const { return m_expiryDate; }
    // 0 when the card names no carrier.
    int getCarrierId() const { return m_carrierId; }

private:
    QDate m_expiryDate;
    QDateTime m_issueTimestamp;
    int m_issuerId = 0;
    int m_version = 0;
    int m_carrierId = 0;
};

// Product status codes of both product kinds; 0 marks an empty record.
namespace ProductStatus {
enum : int { Expired = 12, Active = 15, Preallocated = 16, Blocked = 19, Pending = 33 };
}

class PeriodPass : public PeriodPassRecord
{
public:
    PeriodPass() = default;
    explicit PeriodPass(const QJsonObject& json) { fromJson(json); }
};

class StoredJourneys : public StoredJourneysRecord
{
public:
    StoredJourneys() = default;
    explicit StoredJourneys(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);

    int getRemainingJourneys() const { return m_journeys; }
    void setRemainingJourneys(unsigned int journeys) { m_journeys = int(journeys); }
};

// The last use of the card: the card keeps exactly one. Its product type:
// 1 period pass, 2 stored journeys.
class UsageLogEntry : public RideLogRecord
{
public:
    UsageLogEntry() = default;
    explicit UsageLogEntry(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    int getRouteExecutionId() const { return routeExecutionId(); }
    QString getVehicleId() const { return m_vehicleId; }
    void setVehicleId(const QString& id) { m_vehicleId = id; }

private:
    QString m_vehicleId;
};

// The last top-up; kept and written back as read.
class TopupLogEntry : public TopupLogRecord
{
public:
    TopupLogEntry() = default;
    explicit TopupLogEntry(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const { return topupJson(); }
};

} // namespace VornLUC
