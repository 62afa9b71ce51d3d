#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace tulvan {

// A progress event of the on-board unit: the bus approaches, has arrived at
// or is leaving a stop of a route (axis).
class RouteProgress
{
public:
    enum EventType { Approaching = 0, Arrived = 1, Leaving = 2 };

    // Never fails: missing keys and unknown events read as defaults.
    explicit RouteProgress(const QJsonObject& json = QJsonObject());
    // An "approaching" event at the stop.
    RouteProgress(int axisId, int stopId);
    RouteProgress(const RouteProgress&) = default;
    RouteProgress(RouteProgress&&) = default;
    RouteProgress& operator=(const RouteProgress&) = default;
    RouteProgress& operator=(RouteProgress&&) = default;
    virtual ~RouteProgress() = default;

    int getEventType() const { return m_eventType; }
    // "Approaching", "Arrived", "Leaving" or "Unknown".
    QString getEventTypeStr() const;
    double getProgress() const { return m_progress; }
    int getAxisId() const { return m_axisId; }
    int getStopId() const { return m_stopId; }

private:
    int m_eventType = Approaching;
    double m_progress = 0;
    int m_axisId = 0;
    int m_stopId = 0;
    int m_stopSequence = 0;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::RouteProgress)
