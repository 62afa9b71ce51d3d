#include "data/obu/Stop.h"

#include "data/obu/JsonNumberText.h"

#include <cmath>
#include <limits>

namespace tulvan {

namespace {

// A coordinate is sent as a double and kept as a float. A finite value past
// the float range has no float to become (converting it is undefined), so it
// becomes the infinity of its sign, as the hardware would round it.
float narrowCoordinate(const QJsonValue& value)
{
    const double coordinate = value.toDouble();
    if (std::isfinite(coordinate) && std::fabs(coordinate) > std::numeric_limits<float>::max()) {
        const float infinity = std::numeric_limits<float>::infinity();
        return coordinate > 0 ? infinity : -infinity;
    }
    return static_cast<float>(coordinate);
}

} // namespace

Stop::Stop(const QJsonObject& json)
    : m_id(json.value(QLatin1String("id")).toInt())
    , m_publicId(intFromNumberText(json.value(QLatin1String("publicStopId"))))
    , m_latitude(narrowCoordinate(json.value(QLatin1String("latitude"))))
    , m_longitude(narrowCoordinate(json.value(QLatin1String("longitude"))))
    , m_name(json.value(QLatin1String("name")).toString())
    , m_ordinal(json.value(QLatin1String("ordinal")).toInt())
{
}

QString Stop::toString() const
{
    // One multi-argument arg() so a "%n" inside the name is left alone.
    return QStringLiteral("(%1) %2 (pubId=%3)")
        .arg(QString::number(m_id), m_name, QString::number(m_publicId));
}

} // namespace tulvan
