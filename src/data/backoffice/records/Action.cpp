/*
 * Wraps one back-office action as the JSON object it came in and reads each field from it on
 * demand through JsonField, so toJson gives back exactly what was received. Dates are read and
 * printed in one fixed day-first format. snapshot and fromSnapshot turn the object into Base64
 * text of its indented JSON and back, and toString lays the fields out for the log.
 */
#include "data/backoffice/records/Action.h"

#include "data/backoffice/records/JsonField.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

namespace tulvan {

QString Action::dateFormat()
{
    return QStringLiteral("dd/MM/yyyy hh:mm:ss");
}

namespace {

// Parses the field's text as local time in dateFormat; a missing field or text in any other layout
// gives an invalid QDateTime.
QDateTime localDate(const QJsonObject& json, const QString& key)
{
    return QDateTime::fromString(JsonField::text(json, key), Action::dateFormat());
}

} // namespace

// The card uuid is read once here, while every other getter reads m_json again on each call.
Action::Action(const QJsonObject& json)
    : m_json(json)
    , m_smartCardUuid(JsonField::text(json, QStringLiteral("smartCardUuid")))
{
}

Action::Ptr Action::fromJson(const QJsonObject& json)
{
    return Ptr::create(json);
}

int Action::id() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("id"));
}

QString Action::accountToken() const
{
    return JsonField::text(m_json, QStringLiteral("accountToken"));
}

QString Action::smartCardUuid() const
{
    return m_smartCardUuid;
}

QString Action::status() const
{
    return JsonField::text(m_json, QStringLiteral("status"));
}

int Action::counter() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("counter"));
}

QString Action::transactionType() const
{
    return JsonField::text(m_json, QStringLiteral("transactionType"));
}

QString Action::fareProductCode() const
{
    return JsonField::text(m_json, QStringLiteral("fareProductCode"));
}

QString Action::passengerTypeCode() const
{
    return JsonField::text(m_json, QStringLiteral("passengerTypeCode"));
}

QDateTime Action::passengerTypeExpirationDate() const
{
    return localDate(m_json, QStringLiteral("passengerTypeExpirationDate"));
}

QDateTime Action::actionDate() const
{
    return localDate(m_json, QStringLiteral("actionDate"));
}

QJsonObject Action::toJson() const
{
    return m_json;
}

QString Action::snapshot() const
{
    // Base64 over the indented JSON keeps the text to ASCII, so Latin-1 holds it without loss.
    return QString::fromLatin1(QJsonDocument(m_json).toJson(QJsonDocument::Indented).toBase64());
}

Action::Ptr Action::fromSnapshot(const QString& text)
{
    // With this option, any character outside the Base64 alphabet fails the decoding instead of
    // being skipped.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Each failure gives a default-made Action, not a null pointer.
    if (!decoded)
        return Ptr::create();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    // Well-formed JSON that is an array or a scalar is refused as well, since only an object can
    // hold the fields.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Ptr::create();
    return Ptr::create(document.object());
}

QString Action::toString() const
{
    QStringList lines;
    lines << QStringLiteral("--- Action ----------------------------------------");
    lines << QStringLiteral("ID                 : %1").arg(id());
    lines << QStringLiteral("Account Token      : %1").arg(accountToken());
    lines << QStringLiteral("Smart Card UID     : %1").arg(smartCardUuid());
    lines << QStringLiteral("Action Status      : %1").arg(status());
    lines << QStringLiteral("Action Counter     : %1").arg(counter());
    lines << QStringLiteral("Transaction Type   : %1").arg(transactionType());
    lines << QStringLiteral("FareProduct Code   : %1").arg(fareProductCode());
    lines << QStringLiteral("PassengerType Code : %1").arg(passengerTypeCode());
    // An invalid date prints as empty text after the colon.
    lines << QStringLiteral("PT Expiration Date : %1").arg(passengerTypeExpirationDate().toString(dateFormat()));
    lines << QStringLiteral("Action Date        : %1").arg(actionDate().toString(dateFormat()));
    lines << QStringLiteral("-------------------------------------------------");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tulvan
