/*
 * Reads each device member from the kept JSON object at every call, and hands that object back
 * unchanged from toJson(). Carrier, vehicle and user sent as null read -1. A missing member is
 * undefined rather than null, so it reads 0 instead.
 */
#include "data/backoffice/records/Device.h"

#include <QJsonValue>

Device::Device(const QJsonObject& json)
    : m_json(json)
{
}

int Device::id() const
{
    return m_json.value(QStringLiteral("id")).toInt();
}

int Device::type() const
{
    return m_json.value(QStringLiteral("deviceTypeId")).toInt();
}

QString Device::uuid() const
{
    return m_json.value(QStringLiteral("deviceUuid")).toString();
}

int Device::carrierId() const
{
    const QJsonValue value = m_json.value(QStringLiteral("carrierId"));
    return value.isNull() ? -1 : value.toInt();
}

int Device::vehicleId() const
{
    const QJsonValue value = m_json.value(QStringLiteral("vehicleUuid"));
    if (value.isNull())
        return -1;
    // Only text holds the vehicle number. A JSON number or a missing member reads 0, and so does
    // text that is not a decimal int: "42" reads 42, "12a" reads 0.
    if (!value.isString())
        return 0;
    bool ok = false;
    const int id = value.toString().toInt(&ok, 10);
    return ok ? id : 0;
}

int Device::userId() const
{
    const QJsonValue value = m_json.value(QStringLiteral("userId"));
    return value.isNull() ? -1 : value.toInt();
}

QString Device::pisSerialNumber() const
{
    return m_json.value(QStringLiteral("pisSerialNumber")).toString();
}

QJsonObject Device::toJson() const
{
    return m_json;
}
