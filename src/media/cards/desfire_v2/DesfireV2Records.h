#pragma once

#include "media/cards/FirstGenerationRecords.h"
#include "media/cards/PeriodPassRecord.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

// Records of the "data" object of a DESFire v2 card document. Each reads its
// keys in a fixed order and throws std::runtime_error naming the first one
// that is absent; a present key of the wrong JSON type reads as 0, false or
// an invalid date instead. Empty records hold 0 and the "never" date/moment.
namespace VornDes_v2 {

class Info
{
public:
    Info();
    explicit Info(const QJsonObject& json);

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    QDate getExpiryDate() const { return m_expiryDate; }
    QDate getPassengerTypeExpiryDate() const { return m_passengerTypeExpiryDate; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    int getIssuerId() const { return m_issuerId; }
    int getPassengerId() const { return m_passengerId; }
    // Data-format version, checked against Card::SupportedVersions.
    int getVersion() const { return m_version; }

private:
    QDate m_expiryDate;
    QDate m_passengerTypeExpiryDate;
    QDateTime m_issueTimestamp;
    int m_issuerId = 0;
    int m_passengerId = 0;
    int m_version = 0;
};

class State : public CardStateRecord
{
public:
    // Presence flags: they decide which products the document carries.
    struct CardType
    {
        bool personalized = false;
        bool hasPeriodPass0 = false;
        bool hasPeriodPass1 = false;
        bool hasStoredJourneys = false;
        bool hasEPurse = false;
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

// Product status codes of both product kinds; 0 marks an empty slot.
namespace ProductStatus {
enum : int { Expired = 12, Active = 15, Preallocated = 16, Blocked = 19, Pending = 33 };
}

// Never carries the slot number in its JSON form.
class PeriodPass : public PeriodPassRecord
{
public:
    PeriodPass() = default;
    explicit PeriodPass(const QJsonObject& json) { fromJson(json); }

    int getPeriodPassNum() const { return m_periodPassNum; }
    void setPeriodPassNum(unsigned int num) { m_periodPassNum = int(num); }

private:
    int m_periodPassNum = 0;
};

class StoredJourneys : public StoredJourneysRecord
{
public:
    StoredJourneys() = default;
    explicit StoredJourneys(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);

    // The product's initial number of journeys; the card holds those left.
    int getJourneys() const { return m_journeys; }
    void setJourneys(unsigned int journeys) { m_journeys = int(journeys); }
};

// Its product type: 1 period-pass slot 0, 2 slot 1, 3 stored journeys.
class UsageLogEntry : public RideLogRecord
{
public:
    UsageLogEntry() = default;
    explicit UsageLogEntry(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // The entry's "routeExecutionId".
    int getExecutionRouteId() const { return routeExecutionId(); }
    void setTransactionCounter(unsigned int v) { m_transactionCounter = int(v); }

private:
    int m_balanceAfter = 0;
    int m_balanceBefore = 0;
    int m_transactionCounter = 0;
};

// Read and kept, never handed out or written back.
class TopupLogEntry : public TopupLogRecord
{
public:
    explicit TopupLogEntry(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);

private:
    int m_balanceBefore = 0;
    int m_balanceAfter = 0;
    int m_transactionCounter = 0;
};

} // namespace VornDes_v2
