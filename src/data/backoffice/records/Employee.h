#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <memory>

// The driver logged in on the device, from the database service's login
// answer or the on-board unit's driver message.
class Employee
{
public:
    typedef std::shared_ptr<Employee> Ptr;

    explicit Employee(const QJsonObject& json);

    int id() const;
    int zId() const; // current Z-report number: "currZ", else "curr_z"
    QString type() const; // always "driver"
    QString firstname() const;
    QString lastname() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    QJsonObject m_json;
};

Q_DECLARE_METATYPE(Employee::Ptr)
