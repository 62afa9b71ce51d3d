#include "data/backoffice/records/Stop2.h"

#include "data/backoffice/records/StopGroup2.h"

#include <cmath>

namespace tulvan {

Stop2::Stop2(const QJsonObject& json)
    : MultiLangObject<Stop2>(json)
{
}

QString Stop2::name() const
{
    return textField(QStringLiteral("name"));
}

QString Stop2::userIdentifier() const
{
    return textField(QStringLiteral("userIdentifier"));
}

double Stop2::latitude() const
{
    return coordinate(QStringLiteral("latitude"));
}

double Stop2::longitude() const
{
    return coordinate(QStringLiteral("longitude"));
}

// Coordinates arrive as numbers or as decimal text with a point. Texts such
// as "nan" or "inf" parse but are no coordinate, so they read 0 as well.
double Stop2::coordinate(const QString& key) const
{
    const QJsonValue value = json().value(key);
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0.0;
    }
    return 0.0;
}

QSharedPointer<StopGroup2> Stop2::stopGroup() const
{
    return m_stopGroup.toStrongRef();
}

void Stop2::setStopGroup(const QSharedPointer<StopGroup2>& group)
{
    m_stopGroup = group;
}

QString Stop2::toString() const
{
    const QSharedPointer<StopGroup2> group = stopGroup();
    return QStringLiteral("[%1] %2 (%3)")
        .arg(QString::number(id()), name(), group ? group->userIdentifier() : QStringLiteral("<none>"));
}

} // namespace tulvan
