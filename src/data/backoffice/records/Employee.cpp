/*
 * Reads the driver's members from the kept JSON at each call and formats them as a boxed block of
 * text for logs.
 */
#include "data/backoffice/records/Employee.h"

#include <QJsonValue>
#include <QStringList>

Employee::Employee(const QJsonObject& json)
    : m_json(json)
{
}

int Employee::id() const
{
    return m_json.value(QStringLiteral("id")).toInt();
}

int Employee::zId() const
{
    // Either spelling of the Z-report member is accepted. When both are present "currZ" wins; when
    // neither is, the number reads 0.
    const QString key = m_json.contains(QStringLiteral("currZ")) ? QStringLiteral("currZ") : QStringLiteral("curr_z");
    return m_json.value(key).toInt();
}

QString Employee::type() const
{
    // Fixed text: every employee record reads as a driver, whatever its JSON holds.
    return QStringLiteral("driver");
}

QString Employee::firstname() const
{
    return m_json.value(QStringLiteral("firstname")).toString();
}

QString Employee::lastname() const
{
    return m_json.value(QStringLiteral("lastname")).toString();
}

QJsonObject Employee::toJson() const
{
    return m_json;
}

QString Employee::toString() const
{
    QStringList lines;
    lines << QStringLiteral("+--- EMPLOYEE DETAILS --------------------");
    lines << QStringLiteral("| ID         : ") + QString::number(id());
    lines << QStringLiteral("| Type       : ") + type();
    lines << QStringLiteral("| First Name : ") + firstname();
    lines << QStringLiteral("| Last Name  : ") + lastname();
    lines << QStringLiteral("| Current Z  : ") + QString::number(zId());
    lines << QStringLiteral("+-----------------------------------------");
    // Lines are joined with newlines, with no newline after the closing border.
    return lines.join(QLatin1Char('\n'));
}
