#pragma once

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

class State
{
public:
    // Card-state code in the numbering shared by all card formats
    // (0 active, 1 not issued, others blocked or special).
    using Status = int;

    // Which products the card holds.
    struct CardType
    {
        bool hasPeriodPass = false;
        bool hasStoredJourneys = false;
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
    QDateTime getStatusTimestamp() const { return m_statusTimestamp; }

    void setStatus(unsigned int status) { m_status = Status(status); }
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
    int getRemainingJourneys() const { return m_remainingJourneys; }
    QDateTime getActivationTimestamp() const { return m_activationTimestamp; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }

    void setStatus(unsigned int status) { m_status = int(status); }
    void setRemainingJourneys(unsigned int journeys) { m_remainingJourneys = int(journeys); }
    void setActivationTimestamp(const QDateTime& time) { m_activationTimestamp = time; }
    void setProductId(unsigned int id) { m_productId = int(id); }

    QMap<QString, int> getStatusAsMap() const;
    static QString statusToString(int status);

private:
    QDateTime m_activationTimestamp;
    QDateTime m_issueTimestamp;
    int m_remainingJourneys = 0;
    int m_productId = 0;
    int m_status = 0;
};

// The last use of the card: the card keeps exactly one.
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
    int getRouteId() const { return m_routeId; }
    int getRouteExecutionId() const { return m_routeExecutionId; }
    int getFromStopId() const { return m_fromStopId; }
    // 1 period pass, 2 stored journeys.
    int getProductType() const { return m_productType; }
    QString getVehicleId() const { return m_vehicleId; }
    int getDeviceType() const { return m_deviceType; }
    int getProductId() const { return m_productId; }
    int getJourneysBefore() const { return m_journeysBefore; }
    int getJourneysAfter() const { return m_journeysAfter; }

    void setDeviceId(unsigned int id) { m_deviceId = int(id); }
    void setDeviceType(unsigned int type) { m_deviceType = int(type); }
    void setFromStopId(unsigned int id) { m_fromStopId = int(id); }
    void setJourneysAfter(unsigned int journeys) { m_journeysAfter = int(journeys); }
    void setJourneysBefore(unsigned int journeys) { m_journeysBefore = int(journeys); }
    void setProductId(unsigned int id) { m_productId = int(id); }
    void setProductType(unsigned int type) { m_productType = int(type); }
    void setRouteExecutionId(unsigned int id) { m_routeExecutionId = int(id); }
    void setRouteId(unsigned int id) { m_routeId = int(id); }
    void setToStopId(unsigned int id) { m_toStopId = int(id); }
    void setTimeStamp(const QDateTime& time) { m_timestamp = time; }
    void setVehicleId(const QString& id) { m_vehicleId = id; }

private:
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
    QString m_vehicleId;
    QDateTime m_timestamp;
};

// The last top-up; kept and written back as read.
class TopupLogEntry
{
public:
    TopupLogEntry();
    explicit TopupLogEntry(const QJsonObject& json);
    virtual ~TopupLogEntry() = default;
    TopupLogEntry(const TopupLogEntry&) = default;
    TopupLogEntry& operator=(const TopupLogEntry&) = default;

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

private:
    QDateTime m_timestamp;
    int m_deviceId = 0;
    int m_deviceType = 0;
    int m_journeysAfter = 0;
    int m_journeysBefore = 0;
    int m_productId = 0;
    int m_productType = 0;
};

} // namespace VornLUC
