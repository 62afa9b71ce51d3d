#include "data/backoffice/records/BaseFare.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace tulvan {

BaseFare::BaseFare(const QJsonObject& json)
    : MultiLangObject<BaseFare>(Deferred())
{
    const QJsonObject rest = adoptPlainFields(json);
    // Kept in the rest as received; read once here.
    m_cityZoneFareStopGroupIds = readCityZoneIds(rest.value(QStringLiteral("cityZoneFareStopGroups")));
}

QString BaseFare::code() const
{
    return m_code;
}

bool BaseFare::isAxisFare() const
{
    return m_isAxisFare;
}

bool BaseFare::isZoneFare() const
{
    return m_isZoneFare;
}

bool BaseFare::isCityZoneFare() const
{
    return m_isCityZoneFare;
}

double BaseFare::fareAmount() const
{
    return m_fareAmount;
}

int BaseFare::axisId() const
{
    return m_axisId;
}

int BaseFare::stopGroupFromId() const
{
    return m_stopGroupFromId;
}

int BaseFare::stopGroupToId() const
{
    return m_stopGroupToId;
}

// The back office writes these ids loosely (numbers, texts, even flags), so
// each element is converted as a number, an integer text or a boolean.
QList<int> BaseFare::cityZoneFareStopGroupIds() const
{
    return m_cityZoneFareStopGroupIds;
}

QList<int> BaseFare::readCityZoneIds(const QJsonValue& member)
{
    QList<int> ids;
    if (!member.isArray())
        return ids;
    const QJsonArray array = member.toArray();
    ids.reserve(array.size());
    for (const QJsonValue& element : array) {
        int id = 0;
        if (element.isDouble()) {
            // Halves round up; the range is checked after rounding so no
            // out-of-range double is ever converted to int.
            const double rounded = std::floor(element.toDouble() + 0.5);
            if (rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max())
                id = static_cast<int>(rounded);
        } else if (element.isString()) {
            bool ok = false;
            id = element.toString().trimmed().toInt(&ok);
            if (!ok)
                id = 0;
        } else if (element.isBool()) {
            id = element.toBool() ? 1 : 0;
        }
        ids.append(id);
    }
    return ids;
}

StopGroup2::List BaseFare::cityZoneFareStopGroups() const
{
    return m_cityZoneFareStopGroups.value;
}

void BaseFare::setCityZoneFareStopGroups(StopGroup2::List groups)
{
    m_cityZoneFareStopGroups.value = std::move(groups);
    // Kept as long as the record: without the room a growing list leaves.
    m_cityZoneFareStopGroups.value.squeeze();
}

StopGroup2::Ptr BaseFare::stopGroupFrom() const
{
    return m_stopGroupFrom.value;
}

void BaseFare::setStopGroupFrom(StopGroup2::Ptr group)
{
    m_stopGroupFrom.value = std::move(group);
}

StopGroup2::Ptr BaseFare::stopGroupTo() const
{
    return m_stopGroupTo.value;
}

void BaseFare::setStopGroupTo(StopGroup2::Ptr group)
{
    m_stopGroupTo.value = std::move(group);
}

} // namespace tulvan
