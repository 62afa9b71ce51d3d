/*
 * Reads a device parameter's members from its kept JSON and moves the parameter to and from a row
 * of the local SQL store. toSql() binds five positional values in the order id, carrier id, key,
 * value, description, and fromSql() reads columns 0 to 4 in that same order. The prepared insert
 * and the select must therefore list their columns alike. matches() compares the same five
 * members.
 */
#include "data/backoffice/records/KeyValue.h"

#include <QJsonValue>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>

namespace tulvan {

namespace {

const QString kId = QStringLiteral("id");
const QString kCarrier = QStringLiteral("carriersId");
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");
const QString kDescription = QStringLiteral("keyDescription");

// A null QString in a QVariant is bound as SQL NULL.
QVariant textOrNull(const QString& text)
{
    // Because "" binds as NULL, a stored row never holds empty text. Read back, it becomes JSON
    // null, which text() reads as empty again.
    return text.isEmpty() ? QVariant(QString()) : QVariant(text);
}

// SQL NULL becomes JSON null explicitly; other columns convert by their variant type.
QJsonValue columnOrNull(const QSqlQuery& query, int column)
{
    const QVariant value = query.value(column);
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue::fromVariant(value);
}

QJsonValue memberOrNull(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    // Makes a missing member and an explicit null compare equal in matches().
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

} // namespace

KeyValue::KeyValue(const QJsonObject& json)
    : m_json(json)
{
}

QString KeyValue::text(const QString& key) const
{
    const QJsonValue value = m_json.value(key);
    return value.isString() ? value.toString() : QString();
}

// A whole JSON number in the 64-bit range; anything else 0 (converting an
// out-of-range or fractional double would be undefined or rounded).
qint64 KeyValue::id() const
{
    const QJsonValue value = m_json.value(kId);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 2^63 itself is not representable, so the upper bound is strict.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return 0;
    return static_cast<qint64>(number);
}

int KeyValue::carrierId() const
{
    // Unlike id(), this uses QJsonValue::toInt with no whole-number check; a missing member reads
    // 0.
    return m_json.value(kCarrier).toInt();
}

QString KeyValue::key() const
{
    return text(kKey);
}

QString KeyValue::value() const
{
    return text(kValue);
}

QString KeyValue::description() const
{
    return text(kDescription);
}

QJsonObject KeyValue::toJson() const
{
    return m_json;
}

QString KeyValue::toString() const
{
    // For example, id 7, key "lang" and value "el" give "(7) lang = el".
    return QStringLiteral("(%1) %2 = %3").arg(QString::number(id()), key(), value());
}

void KeyValue::toSql(QSqlQuery& query) const
{
    query.addBindValue(id());
    query.addBindValue(carrierId());
    query.addBindValue(textOrNull(key()));
    query.addBindValue(textOrNull(value()));
    query.addBindValue(textOrNull(description()));
}

KeyValue::Ptr KeyValue::fromSql(const QSqlQuery& query)
{
    QJsonObject json;
    // The id and carrier columns are read as numbers, so a NULL there becomes 0. The three text
    // columns keep NULL as JSON null.
    json.insert(kId, QJsonValue(query.value(0).toLongLong()));
    json.insert(kCarrier, query.value(1).toInt());
    json.insert(kKey, columnOrNull(query, 2));
    json.insert(kValue, columnOrNull(query, 3));
    json.insert(kDescription, columnOrNull(query, 4));
    return Ptr::create(json);
}

bool KeyValue::matches(const Ptr& other) const
{
    if (!other)
        return false;
    // Stops at the first member that differs. A null other is never a match, even for an empty
    // record.
    for (const QString& key : {kId, kCarrier, kKey, kValue, kDescription}) {
        if (memberOrNull(m_json, key) != memberOrNull(other->m_json, key))
            return false;
    }
    return true;
}

} // namespace tulvan
