#pragma once

#include "media/cards/FirstGenerationRecords.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

// Records of the "data" object of a DESFire v3 card document. Each reads its
// keys in a fixed order and throws std::runtime_error naming the first one
// that is absent; a present key of the wrong JSON type reads as 0, false or
// an invalid date instead. Empty records hold 0 and the "never" date/moment.
// Codes (card state, product status, transaction and device types) follow
// the numbering shared by every card format.
namespace VornDes_v3 {

class Info
{
public:
    Info();
    explicit Info(const QJsonObject& json);

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // Data-format version, checked against Card::SupportedVersions.
    int getVersion() const { return m_version; }
    int getCarrierId() const { return m_carrierId; }
    int getIssuerId() const { return m_issuerId; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    QDate getPassengerTypeExpiryDate() const { return m_passengerTypeExpiryDate; }
    // The passenger's customer id, or the employee's id on an employee card.
    int getPassengerId() const { return m_passengerId; }

private:
    int m_version = 0;
    int m_carrierId = 0;
    int m_issuerId = 0;
    QDateTime m_issueTimestamp;
    QDate m_passengerTypeExpiryDate;
    int m_passengerId = 0;
};

// Card-state codes: 0 active, 1 not issued, 2 blocked stolen, 3 blocked
// lost, 4 blocked refunded, 5 blocked over limit, 6 monitored, 7 auto
// reload disabled, 8 unblocked, 9 blocked misuse, 13 blocked damaged.
class State : public CardStateRecord
{
public:
    // Six flags, also reachable by index 0..5 in this order.
    struct Flags
    {
        enum Index { Employee = 0, Personalized, HasEPurse, HasProduct0, HasProduct1, HasProduct2, Count };

        bool employee = false;
        bool personalized = false;
        bool hasEPurse = false;
        bool hasProduct0 = false;
        bool hasProduct1 = false;
        bool hasProduct2 = false;

        // index must be 0..5.
        bool& operator[](int index);
        bool operator[](int index) const;
    };

    State() = default;
    explicit State(const QJsonObject& json) { fromJson(json); }

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    const Flags& getFlags() const { return m_flags; }
    Flags& getFlags() { return m_flags; }

private:
    Flags m_flags;
};

class Product
{
public:
    // 0 marks an empty slot.
    enum StatusCode : unsigned int { Expired = 12, Active = 15, Preallocated = 16, Blocked = 19, Pending = 33 };
    enum TypeCode : unsigned int { EPurse = 0, PeriodPass = 1, StoredJourneys = 2 };

    Product();
    explicit Product(const QJsonObject& json);

    void fromJson(const QJsonObject& json);
    // Never carries the slot number.
    QJsonObject toJson() const;

    unsigned int getProductNum() const { return m_productNum; }
    unsigned int getProductType() const { return m_productType; }
    unsigned int getProductId() const { return m_productId; }
    unsigned int getStatus() const { return m_status; }
    int getInitialValue() const { return m_initialValue; }
    unsigned int getRemainingValue() const { return m_remainingValue; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    QDateTime getActivationTimestamp() const { return m_activationTimestamp; }

    void setStatus(unsigned int status) { m_status = status; }
    void setProductNum(unsigned int num) { m_productNum = num; }
    void setRemainingValue(unsigned int value) { m_remainingValue = value; }
    void setProductType(unsigned int type) { m_productType = type; }
    void setProductId(unsigned int id) { m_productId = id; }
    void setActivationTimestamp(const QDateTime& time) { m_activationTimestamp = time; }

    // Text name -> code of the five named statuses.
    QMap<QString, int> getStatusAsMap() const;
    // 0 "EPurse", 1 "PeriodPass", 2 "StoredJourneys", else "Unknown".
    static QString typeToString(int type);
    // "EXPIRED", "ACTIVE", ...; "UNKNOWN" for any other code, 0 included.
    static QString statusToString(int status);

private:
    unsigned int m_productNum = 0;
    unsigned int m_productType = 0;
    unsigned int m_productId = 0;
    unsigned int m_status = 0;
    int m_initialValue = 0;
    unsigned int m_remainingValue = 0;
    QDateTime m_issueTimestamp;
    QDateTime m_activationTimestamp;
};

class UsageLogEntry
{
public:
    UsageLogEntry();
    explicit UsageLogEntry(const QJsonObject& json);

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    QDateTime getInitialTimestamp() const { return m_initialTimestamp; }
    QDateTime getTransTimestamp() const { return m_transTimestamp; }
    unsigned int getProductId() const { return m_productId; }
    unsigned int getTransType() const { return m_transType; }
    unsigned int getRouteId() const { return m_routeId; }
    unsigned int getVehicleId() const { return m_vehicleId; }
    unsigned int getRouteExecutionId() const { return m_routeExecutionId; }
    unsigned int getBoardingStopId() const { return m_boardingStopId; }
    unsigned int getDeviceType() const { return m_deviceType; }

    void setDeviceType(unsigned int v) { m_deviceType = v; }
    void setDeviceId(unsigned int v) { m_deviceId = v; }
    void setBoardingStopId(unsigned int v) { m_boardingStopId = v; }
    void setProductId(unsigned int v) { m_productId = v; }
    void setRouteExecutionId(unsigned int v) { m_routeExecutionId = v; }
    void setRouteId(unsigned int v) { m_routeId = v; }
    void setAlightingStopId(unsigned int v) { m_alightingStopId = v; }
    void setVehicleId(unsigned int v) { m_vehicleId = v; }
    void setTransType(unsigned int v) { m_transType = v; }
    void setTransAmount(unsigned int v) { m_transAmount = v; }
    void setTransCounter(unsigned int v) { m_transCounter = v; }
    void setInitialTimeStamp(const QDateTime& time) { m_initialTimestamp = time; }
    void setTransTimeStamp(const QDateTime& time) { m_transTimestamp = time; }

private:
    unsigned int m_transType = 0;
    QDateTime m_transTimestamp;
    unsigned int m_transCounter = 0;
    unsigned int m_transAmount = 0;
    unsigned int m_deviceId = 0;
    unsigned int m_deviceType = 0;
    unsigned int m_productId = 0;
    QDateTime m_initialTimestamp;
    unsigned int m_routeExecutionId = 0;
    unsigned int m_routeId = 0;
    unsigned int m_vehicleId = 0;
    unsigned int m_boardingStopId = 0;
    unsigned int m_alightingStopId = 0;
};

// Read and kept, never handed out or written back.
class TopupLogEntry
{
public:
    explicit TopupLogEntry(const QJsonObject& json);

    void fromJson(const QJsonObject& json);

private:
    int m_transType = 0;
    int m_transCounter = 0;
    int m_transAmount = 0;
    int m_deviceId = 0;
    int m_deviceType = 0;
    int m_productId = 0;
    QDateTime m_transTimestamp;
};

} // namespace VornDes_v3
