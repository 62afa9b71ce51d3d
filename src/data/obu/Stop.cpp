#include "data/obu/Stop.h"

#include "data/obu/JsonNumberText.h"

namespace tulvan {

Stop::Stop(const QJsonObject& json)
    : m_id(json.value(QLatin1String("id")).toInt())
    , m_publicId(intFromNumberText(json.value(QLatin1String("publicStopId"))))
    , m_latitude(static_cast<float>(json.value(QLatin1String("latitude")).toDouble()))
    , m_longitude(static_cast<float>(json.value(QLatin1String("longitude")).toDouble()))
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
