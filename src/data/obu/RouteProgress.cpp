/*
 * Builds route progress events from the on-board unit's JSON messages, or from an axis and stop
 * id, and turns their event type into text. The JSON constructor maps the "event" text through
 * eventTypeFromJson and reads each other field with toInt.
 */
#include "data/obu/RouteProgress.h"

namespace tulvan {

namespace {

// Any value that is not exactly one of the two texts gives Approaching: a missing key, a number or
// other text. So the result is always one of the three enum values.
int eventTypeFromJson(const QJsonValue& value)
{
    // Exact, case-sensitive names; anything else counts as approaching.
    if (value == QJsonValue(QStringLiteral("arrived")))
        return RouteProgress::Arrived;
    if (value == QJsonValue(QStringLiteral("leaving")))
        return RouteProgress::Leaving;
    return RouteProgress::Approaching;
}

} // namespace

// Each numeric field falls back to 0 when its key is missing or holds no number. The progress is
// read as an int and kept as a double.
RouteProgress::RouteProgress(const QJsonObject& json)
    : m_eventType(eventTypeFromJson(json.value(QLatin1String("event"))))
    , m_progress(json.value(QLatin1String("progress%")).toInt())
    , m_axisId(json.value(QLatin1String("routeId")).toInt())
    , m_stopId(json.value(QLatin1String("stopId")).toInt())
    , m_stopSequence(json.value(QLatin1String("stopSequence")).toInt())
{
}

// The event type stays Approaching and the progress stays 0, from the member defaults.
RouteProgress::RouteProgress(int axisId, int stopId)
    : m_axisId(axisId)
    , m_stopId(stopId)
{
}

QString RouteProgress::getEventTypeStr() const
{
    // Neither constructor stores a value outside the enum, so only such a value reaches the
    // default case.
    switch (m_eventType) {
    case Approaching:
        return QStringLiteral("Approaching");
    case Arrived:
        return QStringLiteral("Arrived");
    case Leaving:
        return QStringLiteral("Leaving");
    default:
        return QStringLiteral("Unknown");
    }
}

} // namespace tulvan
