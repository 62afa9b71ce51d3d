#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <memory>

// This device as the database service knows it. The service writes null
// for an unset carrier, vehicle or user, which reads -1.
class Device
{
public:
    typedef std::shared_ptr<Device> Ptr;

    explicit Device(const QJsonObject& json);

    int id() const;
    int type() const; // "deviceTypeId"
    QString uuid() const;
    int carrierId() const;
    int vehicleId() const; // "vehicleUuid", a decimal number in text
    int userId() const;    // the user logged in on the device
    QString pisSerialNumber() const;

    QJsonObject toJson() const;

private:
    QJsonObject m_json;
};

Q_DECLARE_METATYPE(Device::Ptr)
