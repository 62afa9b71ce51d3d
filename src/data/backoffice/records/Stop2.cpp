#include "data/backoffice/records/Stop2.h"

#include "data/backoffice/records/StopGroup2.h"

#include <cmath>

namespace tulvan {

Stop2::Stop2(const QJsonObject& json)
    : MultiLangObject<Stop2>(Deferred())
{
    const QJsonObject rest = adoptPlainFields(json);
    m_latitude = coordinate(rest.value(QStringLiteral("latitude")), m_latitude);
    m_longitude = coordinate(rest.value(QStringLiteral("longitude")), m_longitude);
}

QString Stop2::name() const
{
    return m_name;
}

QString Stop2::userIdentifier() const
{
    return m_userIdentifier;
}

double Stop2::latitude() const
{
    return m_latitude;
}

double Stop2::longitude() const
{
    return m_longitude;
}

// Coordinates arrive as numbers or as decimal text with a point. Texts such
// as "nan" or "inf" parse but are no coordinate, so they read 0 as well. A
// number is a plain field; text stays in the rest as received.
double Stop2::coordinate(const QJsonValue& value, double plain)
{
    if (value.isUndefined())
        return plain;
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0.0;
    }
    return 0.0;
}

QSharedPointer<StopGroup2> Stop2::stopGroup() const
{
    return m_stopGroup.value.toStrongRef();
}

void Stop2::setStopGroup(const QSharedPointer<StopGroup2>& group)
{
    m_stopGroup.value = group;
}

QString Stop2::toString() const
{
    const QSharedPointer<StopGroup2> group = stopGroup();
    return QStringLiteral("[%1] %2 (%3)")
        .arg(QString::number(id()), name(), group ? group->userIdentifier() : QStringLiteral("<none>"));
}

} // namespace tulvan
