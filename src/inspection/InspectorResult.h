#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The verdict of one card inspection: whether the card is valid for this
// ride, with the product, journeys or pass days, the device and the route of
// the card's last recorded transaction. A plain value that travels through
// queued signals (meta-type "InspectorResult").
class InspectorResult
{
public:
    // Codes shared with the validation verdict; only these are produced here.
    enum DenyReason : int {
        Valid = 0,
        TicketInvalid = 100,
        TicketExpired = 101,
        TicketNotAllowed = 102,
        TicketAlreadyValidated = 103,
        TicketNotActive = 104,
        CardInvalid = 200,
        CardExpired = 201,
        CardNotAllowed = 202,
        CardAlreadyValidated = 203,
        CardInsufficientJourneys = 204,
        CardInsufficientBalance = 205,
        CardInvalidTransactionCounter = 206,
        CardPassback = 207,
        CardNotActiveYet = 208,
        CardBlockedLost = 250,
        CardBlockedStolen = 251,
        CardBlockedRefunded = 252,
        CardBlockedMisuse = 253,
        CardBlockedDamaged = 254,
        CardBlockedOverlimit = 255,
        CardProductBlocked = 300,
        CardProductNotActive = 301,
        InternalError = 400
    };

    enum TransactionType : int {
        Unsupported = 0,
        StoredJourneysValidation = 5,
        PeriodPassValidation = 8,
        Transfer = 12
    };

    // Kinds of device that card formats record in their logs.
    enum DeviceType : int {
        RegistrationTerminal = 1,
        TicketVendingMachine = 2,
        InspectionTerminal = 3,
        Validator = 6,
        LoadingTerminal = 9
    };

    // The route of the inspected validation.
    struct RouteInfo
    {
        int routeExecutionId = 0;
        int routeId = 0;
        int boardingStopId = 0;
        QString axisName;
        QString stopName;
        QString zoneName;
    };

    InspectorResult() = default;
    virtual ~InspectorResult() = default;
    InspectorResult(const InspectorResult&) = default;
    InspectorResult& operator=(const InspectorResult&) = default;

    // Every field back to the value of a new record.
    void reset();

    void setRouteInfo(const RouteInfo& info) { m_routeInfo = info; }
    void setResult(bool result) { m_result = result; }
    void setTransactionType(TransactionType type) { m_transactionType = type; }
    void setFareProductId(int id) { m_fareProductId = id; }
    void setVehicleId(int id) { m_vehicleId = id; }
    void setDenyReason(DenyReason reason) { m_denyReason = reason; }
    void setDeviceType(int type) { m_deviceType = type; }
    void setTimeStamp(const QDateTime& time) { m_timeStamp = time; }
    void setJourneysBefore(int journeys) { m_journeysBefore = journeys; }
    void setJourneysAfter(int journeys) { m_journeysAfter = journeys; }
    void setRemainingPassDays(int days) { m_remainingPassDays = days; }
    void setFareProductName(const QString& name) { m_fareProductName = name; }
    void setShouldWriteBack(bool writeBack) { m_shouldWriteBack = writeBack; }
    void setInitialTimestamp(const QDateTime& time) { m_initialTimestamp = time; }

    bool getResult() const { return m_result; }
    DenyReason getDenyReason() const { return m_denyReason; }
    QString getDenyReasonName() const { return denyReasonToString(m_denyReason); }
    TransactionType getTransactionType() const { return m_transactionType; }
    RouteInfo getRouteInfo() const { return m_routeInfo; }
    int getFareProductId() const { return m_fareProductId; }
    QString getFareProductName() const { return m_fareProductName; }
    int getVehicleId() const { return m_vehicleId; }
    int getDeviceType() const { return m_deviceType; }
    QDateTime getTimeStamp() const { return m_timeStamp; }
    QDateTime getInitialTimestamp() const { return m_initialTimestamp; }
    int getJourneysBefore() const { return m_journeysBefore; }
    int getJourneysAfter() const { return m_journeysAfter; }
    int getRemainingPassDays() const { return m_remainingPassDays; }
    bool getShouldWriteBack() const { return m_shouldWriteBack; }

    // The inspection document; every key always present.
    QJsonObject toJson() const;

    // Texts of the codes; "Unknown" for a code without one.
    static QString denyReasonToString(DenyReason reason);
    static QString transactionTypeToString(TransactionType type);
    static QString deviceTypeToString(DeviceType type);

private:
    RouteInfo m_routeInfo;
    bool m_result = false;
    DenyReason m_denyReason = Valid;
    QDateTime m_timeStamp;
    TransactionType m_transactionType = Unsupported;
    int m_fareProductId = 0;
    QString m_fareProductName;
    int m_deviceType = 0;
    int m_vehicleId = 0;
    QDateTime m_initialTimestamp;
    int m_journeysBefore = 0;
    int m_journeysAfter = 0;
    int m_remainingPassDays = 0;
    bool m_shouldWriteBack = false;
};

Q_DECLARE_METATYPE(InspectorResult)
