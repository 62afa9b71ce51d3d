/*
 * Wraps a customer's JSON object and reads and writes its members in place, so members without
 * accessors pass through toJson() unchanged. Text getters return an empty string for any member
 * that is absent or not a string. The card UUID and image setters store null instead of an empty
 * text. The creation date is kept as local day-first text and converted to UTC on reading; the
 * last access time is held beside the JSON only.
 */
#include "data/backoffice/records/Customer.h"

#include <QJsonValue>
#include <QStringList>

namespace tulvan {

namespace {
// The stored form carries no zone; the log form below is written from UTC values.
const QString kDateFormat = QStringLiteral("dd/MM/yyyy hh:mm:ss");
const QString kLogDateFormat = QStringLiteral("yyyy-MM-ddThh:mm:ssZ");
} // namespace

Customer::Customer(const QJsonObject& json)
    : m_json(json)
{
}

QString Customer::text(const QString& key) const
{
    const QJsonValue value = m_json.value(key);
    return value.isString() ? value.toString() : QString();
}

void Customer::setTextOrNull(const QString& key, const QString& value)
{
    // An empty value is stored as JSON null rather than "", and text() reads that null back as an
    // empty string.
    m_json.insert(key, value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value));
}

int Customer::id() const
{
    // Gives 0 when the id is absent or not a number.
    return m_json.value(QStringLiteral("id")).toInt();
}

void Customer::setId(int id)
{
    m_json.insert(QStringLiteral("id"), id);
}

QString Customer::uuid() const
{
    return text(QStringLiteral("uuid"));
}

void Customer::setUuid(const QString& uuid)
{
    m_json.insert(QStringLiteral("uuid"), uuid);
}

QString Customer::smartCardUuid() const
{
    return text(QStringLiteral("smartCardUuid"));
}

void Customer::setSmartCardUuid(const QString& uuid)
{
    setTextOrNull(QStringLiteral("smartCardUuid"), uuid);
}

QString Customer::type() const
{
    // A missing or non-object passengerType yields an empty object, so the chain ends in an empty
    // text rather than failing.
    const QJsonValue code = m_json.value(QStringLiteral("passengerType")).toObject().value(QStringLiteral("code"));
    return code.isString() ? code.toString() : QString();
}

void Customer::setType(const QString& code)
{
    QJsonObject passengerType;
    passengerType.insert(QStringLiteral("code"), code);
    m_json.insert(QStringLiteral("passengerType"), passengerType);
}

QString Customer::firstname() const
{
    return text(QStringLiteral("name"));
}

void Customer::setFirstname(const QString& name)
{
    m_json.insert(QStringLiteral("name"), name);
}

QString Customer::lastname() const
{
    return text(QStringLiteral("surname"));
}

void Customer::setLastname(const QString& name)
{
    m_json.insert(QStringLiteral("surname"), name);
}

QString Customer::email() const
{
    return text(QStringLiteral("email"));
}

void Customer::setEmail(const QString& email)
{
    m_json.insert(QStringLiteral("email"), email);
}

QString Customer::mobile() const
{
    return text(QStringLiteral("mobile"));
}

void Customer::setMobile(const QString& mobile)
{
    m_json.insert(QStringLiteral("mobile"), mobile);
}

QString Customer::image() const
{
    return text(QStringLiteral("image"));
}

void Customer::setImage(const QString& path)
{
    setTextOrNull(QStringLiteral("image"), path);
}

QDateTime Customer::accountCreationDate() const
{
    // An absent text, or one not in the stored form, parses to an invalid date and so returns a
    // null one.
    QDateTime local = QDateTime::fromString(text(QStringLiteral("accountCreationDate")), kDateFormat);
    if (!local.isValid())
        return QDateTime();
    // The parsed clock time is declared local before conversion: a stored 10:00:00 on a device one
    // hour ahead of UTC reads back as 09:00:00 UTC.
    local.setTimeSpec(Qt::LocalTime);
    return local.toUTC();
}

void Customer::setAccountCreationDate(const QDateTime& date)
{
    // Converted to local time first, so a UTC date reads back as the same moment, to the second.
    // An invalid date writes an empty text, which reads back as null.
    m_json.insert(QStringLiteral("accountCreationDate"), date.toLocalTime().toString(kDateFormat));
}

QDateTime Customer::lastAccessTime() const
{
    return m_lastAccessTime;
}

void Customer::setLastAccessTime(const QDateTime& time)
{
    m_lastAccessTime = time;
}

QJsonObject Customer::toJson() const
{
    return m_json;
}

QString Customer::toString() const
{
    QStringList lines;
    lines << QStringLiteral("--- CUSTOMER INFO ------------------------------------");
    lines << QStringLiteral("ID / UUID   : %1 / %2").arg(QString::number(id()), uuid());
    lines << QStringLiteral("Card UUID   : %1").arg(smartCardUuid());
    lines << QStringLiteral("Type        : %1").arg(type());
    lines << QStringLiteral("Image       : %1").arg(image());
    // Both written in UTC, as the trailing Z says.
    lines << QStringLiteral("Created     : %1").arg(accountCreationDate().toString(kLogDateFormat));
    lines << QStringLiteral("Last Access : %1").arg(m_lastAccessTime.toUTC().toString(kLogDateFormat));
    lines << QStringLiteral("------------------------------------------------------");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tulvan
