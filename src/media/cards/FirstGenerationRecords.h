#pragma once

#include "media/cards/CardJson.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

// Record parts that the first-generation card formats lay out alike. Each
// format keeps its own record class on top of these, with what only it
// holds, the texts of its "card missing" errors and, where a format reads a
// field of its own in between, the place of that field in the reading
// order: only the first absent key is named, so the order is part of what a
// card with several gaps reports. Empty parts hold 0 and the "never" moment.

// The card state of DESFire v2, DESFire v3 and Ultralight C v1: status code,
// the device that set it and when, the passenger type, and an object of
// presence flags that differs by format.
class CardStateRecord
{
public:
    // Card-state code in the numbering shared by all card formats
    // (0 active, 1 not issued, others blocked or special).
    using Status = int;

    CardStateRecord();
    virtual ~CardStateRecord() = default;
    CardStateRecord(const CardStateRecord&) = default;
    CardStateRecord& operator=(const CardStateRecord&) = default;

    Status getStatus() const { return m_status; }
    int getPassengerType() const { return m_passengerType; }
    int getStatusDeviceId() const { return m_statusDeviceId; }
    int getStatusDeviceType() const { return m_statusDeviceType; }
    QDateTime getStatusTimestamp() const { return m_statusTimestamp; }

    void setStatus(unsigned int status) { m_status = Status(status); }
    void setPassengerType(unsigned int type) { m_passengerType = int(type); }
    void setStatusDeviceId(int id) { m_statusDeviceId = id; }
    void setStatusDeviceType(int type) { m_statusDeviceType = type; }
    void setStatusTimestamp(const QDateTime& time) { m_statusTimestamp = time; }

protected:
    // Reads the state, its flags object under `flagsKey` by `readFlags`
    // (called with a reader over that object) between the passenger type
    // and the status moment.
    template <typename ReadFlags>
    void readState(const QJsonObject& json, const char* flagsKey, ReadFlags readFlags)
    {
        const CardJson::MandatoryReader r(json, CardJson::InState);
        readCodes(r);
        const QJsonObject flags = r.toObject(flagsKey);
        readFlags(CardJson::MandatoryReader(flags, CardJson::InState));
        m_statusTimestamp = r.toStamp("statusTimestamp");
    }
    QJsonObject stateJson(const char* flagsKey, const QJsonObject& flags) const;

private:
    void readCodes(const CardJson::MandatoryReader& r);

    QDateTime m_statusTimestamp;
    int m_statusDeviceId = 0;
    int m_statusDeviceType = 0;
    Status m_status = 0;
    int m_passengerType = 0;
};

// The stored-journeys product of DESFire v2 and Ultralight C v1. The
// formats mean different counts by its "journeys" (the initial number on
// DESFire v2, those left on Ultralight C v1) and name its accessors so.
class StoredJourneysRecord
{
public:
    StoredJourneysRecord();
    virtual ~StoredJourneysRecord() = default;
    StoredJourneysRecord(const StoredJourneysRecord&) = default;
    StoredJourneysRecord& operator=(const StoredJourneysRecord&) = default;

    QJsonObject toJson() const;

    int getProductId() const { return m_productId; }
    int getStatus() const { return m_status; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    QDateTime getActivationTimestamp() const { return m_activationTimestamp; }

    void setProductId(unsigned int id) { m_productId = int(id); }
    void setStatus(unsigned int status) { m_status = int(status); }
    void setActivationTimestamp(const QDateTime& time) { m_activationTimestamp = time; }

    // Status name -> code over the five named statuses.
    QMap<QString, int> getStatusAsMap() const;
    // "EXPIRED", "ACTIVE", ...; "UNKNOWN" for any other code, 0 included.
    static QString statusToString(int status);

protected:
    void readJourneys(const QJsonObject& json, const CardJson::MissingKeyText& text);

    int m_journeys = 0;

private:
    int m_productId = 0;
    int m_status = 0;
    QDateTime m_issueTimestamp;
    QDateTime m_activationTimestamp;
};

// What a usage-log entry of DESFire v2 and Ultralight C v1 tells of a ride:
// device, product, journeys before and after, route and stops, and when.
// A format reads its own fields around readRide() and the moment with
// readMoment(), and adds them to rideJson().
class RideLogRecord
{
public:
    RideLogRecord();
    virtual ~RideLogRecord() = default;
    RideLogRecord(const RideLogRecord&) = default;
    RideLogRecord& operator=(const RideLogRecord&) = default;

    QDateTime getTimestamp() const { return m_timestamp; }
    int getProductId() const { return m_productId; }
    int getProductType() const { return m_productType; }
    int getRouteId() const { return m_routeId; }
    int getFromStopId() const { return m_fromStopId; }
    int getDeviceType() const { return m_deviceType; }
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

protected:
    // Each format names its getter for it in its own way.
    int routeExecutionId() const { return m_routeExecutionId; }
    // The ride's numbers, "deviceId" to "toStopId" in key order.
    void readRide(const CardJson::MandatoryReader& r);
    void readMoment(const CardJson::MandatoryReader& r);
    // The ride's numbers and moment.
    QJsonObject rideJson() const;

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
    QDateTime m_timestamp;
};

// What a top-up-log entry of DESFire v2 and Ultralight C v1 tells: device,
// product, journeys before and after, and when. A format reads its own
// fields around readTopup() and the moment with readMoment().
class TopupLogRecord
{
public:
    TopupLogRecord();
    virtual ~TopupLogRecord() = default;
    TopupLogRecord(const TopupLogRecord&) = default;
    TopupLogRecord& operator=(const TopupLogRecord&) = default;

protected:
    // The top-up's numbers, "deviceId" to "productType" in key order.
    void readTopup(const CardJson::MandatoryReader& r);
    void readMoment(const CardJson::MandatoryReader& r);
    // The top-up's numbers and moment.
    QJsonObject topupJson() const;

private:
    QDateTime m_timestamp;
    int m_deviceId = 0;
    int m_deviceType = 0;
    int m_journeysAfter = 0;
    int m_journeysBefore = 0;
    int m_productId = 0;
    int m_productType = 0;
};
