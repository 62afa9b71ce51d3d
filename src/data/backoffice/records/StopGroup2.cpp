#include "data/backoffice/records/StopGroup2.h"

namespace tulvan {

StopGroup2::StopGroup2(const QJsonObject& json)
    : MultiLangObject<StopGroup2>(Deferred())
{
    adoptPlainFields(json);
}

QString StopGroup2::userIdentifier() const
{
    return m_userIdentifier;
}

Stop2::List StopGroup2::stops() const
{
    return m_stops.value;
}

void StopGroup2::setStops(const Stop2::List& stops)
{
    m_stops.value = stops;
    // Kept as long as the record: without the room a growing list leaves.
    m_stops.value.squeeze();
}

QString StopGroup2::toString() const
{
    return QStringLiteral("[%1] %2/%3/%4 (%5 Stops)")
        .arg(QString::number(id()), userIdentifier(), multiLang(QStringLiteral("en")),
             multiLang(QStringLiteral("el")), QString::number(m_stops.value.size()));
}

} // namespace tulvan
