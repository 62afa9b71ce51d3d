#pragma once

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
    virtual ~Info() = default;
    Info(const Info&) = default;
    Info& operator=(const Info&) = default;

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

class State
{
public:
    // Card-state code in the numbering shared by all card formats
    // (0 active, 1 not issued, others blocked or special).
    using Status = int;

    // Presence flags: they decide which products the document carries.
    struct CardType
    {
        bool personalized = false;
        bool hasPeriodPass0 = false;
        bool hasPeriodPass1 = false;
        bool hasStoredJourneys = false;
        bool hasEPurse = false;
    };

    State();
    explicit State(const QJsonObject& json);
    virtual ~State() = default;
    State(const State&) = default;
    State& operator=(const State&) = default;

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    Status getStatus() const { return m_status; }
    CardType getCardType() const { return m_cardType; }
    int getPassengerType() const { return m_passengerType; }
    int getStatusDeviceId() const { return m_statusDeviceId; }
    int getStatusDeviceType() const { return m_statusDeviceType; }
    QDateTime getStatusTimestamp() const { return m_statusTimestamp; }

    void setStatus(unsigned int status) { m_status = Status(status); }
    void setPassengerType(unsigned int type) { m_passengerType = int(type); }
    void setCardType(CardType cardType) { m_cardType = cardType; }
    void setTimestamp(const QDateTime& time) { m_statusTimestamp = time; }
    void setStatusDeviceId(int id) { m_statusDeviceId = id; }
    void setStatusDeviceType(int type) { m_statusDeviceType = type; }

private:
    QDateTime m_statusTimestamp;
    CardType m_cardType;
    int m_statusDeviceId = 0;
    int m_statusDeviceType = 0;
    Status m_status = 0;
    int m_passengerType = 0;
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

class StoredJourneys
{
public:
    StoredJourneys();
    explicit StoredJourneys(const QJsonObject& json);
    virtual ~StoredJourneys() = default;
    StoredJourneys(const StoredJourneys&) = default;
    StoredJourneys& operator=(const StoredJourneys&) = default;

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    int getProductId() const { return m_productId; }
    int getStatus() const { return m_status; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    QDateTime getActivationTimestamp() const { return m_activationTimestamp; }
    // The product's initial number of journeys; the card holds those left.
    int getJourneys() const { return m_journeys; }

    void setProductId(unsigned int id) { m_productId = int(id); }
    void setStatus(unsigned int status) { m_status = int(status); }
    void setJourneys(unsigned int journeys) { m_journeys = int(journeys); }
    void setActivationTimestamp(const QDateTime& time) { m_activationTimestamp = time; }

    static QString statusToString(int status);
    QMap<QString, int> getStatusAsMap() const;

private:
    int m_productId = 0;
    int m_status = 0;
    QDateTime m_issueTimestamp;
    QDateTime m_activationTimestamp;
    int m_journeys = 0;
};

class UsageLogEntry
{
public:
    UsageLogEntry();
    explicit UsageLogEntry(const QJsonObject& json);
    virtual ~UsageLogEntry() = default;
    UsageLogEntry(const UsageLogEntry&) = default;
    UsageLogEntry& operator=(const UsageLogEntry&) = default;

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    QDateTime getTimestamp() const { return m_timestamp; }
    int getProductId() const { return m_productId; }
    // 1 period-pass slot 0, 2 slot 1, 3 stored journeys.
    int getProductType() const { return m_productType; }
    int getRouteId() const { return m_routeId; }
    int getExecutionRouteId() const { return m_routeExecutionId; }
    int getFromStopId() const { return m_fromStopId; }
    int getDeviceType() const { return m_deviceType; }
    int getJourneysBefore() const { return m_journeysBefore; }
    int getJourneysAfter() const { return m_journeysAfter; }

    void setDeviceType(unsigned int v) { m_deviceType = int(v); }
    void setDeviceId(unsigned int v) { m_deviceId = int(v); }
    void setFromStopId(unsigned int v) { m_fromStopId = int(v); }
    void setJourneysAfter(unsigned int v) { m_journeysAfter = int(v); }
    void setJourneysBefore(unsigned int v) { m_journeysBefore = int(v); }
    void setProductId(unsigned int v) { m_productId = int(v); }
    void setProductType(unsigned int v) { m_productType = int(v); }
    void setRouteExecutionId(unsigned int v) { m_routeExecutionId = int(v); }
    void setRouteId(unsigned int v) { m_routeId = int(v); }
    void setToStopId(unsigned int v) { m_toStopId = int(v); }
    void setTransactionCounter(unsigned int v) { m_transactionCounter = int(v); }
    void setTimeStamp(const QDateTime& time) { m_timestamp = time; }

private:
    int m_balanceAfter = 0;
    int m_balanceBefore = 0;
    int m_deviceId = 0;
    int m_deviceType = 0;
    int m_fromStopId = 0;
    int m_journeysAfter = 0;
    int m_journeysBefore = 0;
    int m_productId = 0;
    int m_productType = 0;
    int m_routeExecutionId = 0;
    int m_routeId = 0;
    int m_toStopId = 0;
    int m_transactionCounter = 0;
    QDateTime m_timestamp;
};

// Read and kept, never handed out or written back.
class TopupLogEntry
{
public:
    explicit TopupLogEntry(const QJsonObject& json);
    virtual ~TopupLogEntry() = default;
    TopupLogEntry(const TopupLogEntry&) = default;
    TopupLogEntry& operator=(const TopupLogEntry&) = default;

    void fromJson(const QJsonObject& json);

private:
    int m_balanceBefore = 0;
    int m_balanceAfter = 0;
    int m_deviceType = 0;
    int m_deviceId = 0;
    int m_journeysAfter = 0;
    int m_journeysBefore = 0;
    int m_productId = 0;
    int m_productType = 0;
    int m_transactionCounter = 0;
    QDateTime m_timestamp;
};

} // namespace VornDes_v2
