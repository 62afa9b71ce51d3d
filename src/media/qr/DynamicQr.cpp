/*
 * Parses a dynamic QR ticket text of twelve separated fields into a named field map and offers it
 * through typed accessors, a readable dump, a composed UID and a JSON form. The constructor has
 * parseText fill a FieldMapBuilder keyed by kKeys and keeps the built map in m_fields; every
 * accessor then reads that map through the QrTicketFields helpers. Blank text, a wrong field count
 * or a validity start of -1 only set the Empty flag, leaving the other fields unset. remainingSec
 * and toJson derive times from the validity start, the life span and the issue seconds.
 */
#include "media/qr/DynamicQr.h"

#include "media/qr/QrTicketFields.h"

#include <QJsonValue>
#include <QtDebug>

#include <limits>

using namespace QrTicketFields;

// Written as "template" in toJson.
const QString DynamicQr::MyTemplate = QStringLiteral("dynamicqr");

namespace {

// Field names of the map, in sorted order (see FieldMapBuilder).
enum Field {
    // The enumerators index kKeys, so both lists must keep the same order; Empty is set by
    // parseText rather than read from the text.
    CarrierId,
    DeviceUuid,
    Empty,
    FareProductId,
    IssueTimestamp,
    IssuedTicketId,
    LifeSpan,
    PassengerTypeId,
    TickCount,
    TickInterval,
    TicketType,
    UserId,
    ValidityStartDate,
    FieldCount
};

// Entry i is the key name of Field i.
const QString kKeys[FieldCount] = {
    QStringLiteral("carrierId"),
    QStringLiteral("deviceUuid"),
    QStringLiteral("empty"),
    QStringLiteral("fareProductId"),
    QStringLiteral("issueTimestamp"),
    QStringLiteral("issuedTicketId"),
    QStringLiteral("lifeSpan"),
    QStringLiteral("passengerTypeId"),
    QStringLiteral("tickCount"),
    QStringLiteral("tickInterval"),
    QStringLiteral("ticketType"),
    QStringLiteral("userId"),
    QStringLiteral("validityStartDate"),
};

// Aliases into kKeys used by the accessors below.
const QString& kEmpty = kKeys[Empty];
const QString& kTicketType = kKeys[TicketType];
const QString& kUserId = kKeys[UserId];
const QString& kDeviceUuid = kKeys[DeviceUuid];
const QString& kIssueTimestamp = kKeys[IssueTimestamp];
const QString& kIssuedTicketId = kKeys[IssuedTicketId];
const QString& kFareProductId = kKeys[FareProductId];
const QString& kPassengerTypeId = kKeys[PassengerTypeId];
const QString& kValidityStartDate = kKeys[ValidityStartDate];
const QString& kLifeSpan = kKeys[LifeSpan];
const QString& kCarrierId = kKeys[CarrierId];
const QString& kTickInterval = kKeys[TickInterval];
const QString& kTickCount = kKeys[TickCount];

// Fields carried by the text; one fewer than FieldCount because Empty is derived.
constexpr int kFieldCount = 12;

void parseText(const QString& text, FieldMapBuilder& map)
{
    // Blank text is an empty ticket, not an error, so no warning is logged.
    if (text.isEmpty()) {
        map.set(Empty, true);
        return;
    }
    const QVector<QStringRef> fields = split(text);
    if (fields.size() != kFieldCount) {
        qWarning().noquote().nospace() << "[qr/DynamicQr] " << "Ticket length (" << fields.size()
                                       << ") is not valid.";
        map.set(Empty, true);
        return;
    }
    // The validity start is checked first so that a rejected ticket gets nothing set but Empty.
    const int validityStart = toInt(fields.at(7));
    if (validityStart == -1) {
        // -1 is how the issuer marks a ticket that must not be honoured.
        map.set(Empty, true);
        return;
    }
    // Text positions map as 0 type, 1 user, 2 device, 3 issue seconds, 4 ticket id, 5 fare
    // product, 6 passenger type, 7 validity start, 8 life span, 9 carrier, 10 tick interval, 11
    // tick count.
    map.set(ValidityStartDate, validityStart);
    map.set(LifeSpan, toInt(fields.at(8)));
    map.set(CarrierId, toInt(fields.at(9)));
    map.set(Empty, false);
    map.set(TicketType, fields.at(0).toString());
    map.set(UserId, toInt(fields.at(1)));
    map.set(DeviceUuid, fields.at(2).toString());
    map.set(IssueTimestamp, toInt(fields.at(3)));
    map.set(IssuedTicketId, toInt(fields.at(4)));
    map.set(FareProductId, toInt(fields.at(5)));
    map.set(PassengerTypeId, toInt(fields.at(6)));
    // The two tick fields are read as unsigned.
    map.set(TickInterval, toUInt(fields.at(10)));
    map.set(TickCount, toUInt(fields.at(11)));
}

} // namespace

DynamicQr::DynamicQr(const QString& text)
    : QrTicket("DynamicQr")
{
    FieldMapBuilder map(kKeys, FieldCount);
    parseText(text, map);
    m_fields = map.build();
}

bool DynamicQr::isEmpty() const
{
    return boolValue(m_fields, kEmpty);
}

int DynamicQr::id() const
{
    return intValue(m_fields, kIssuedTicketId);
}

int DynamicQr::issuedTicketId() const
{
    return id();
}

int DynamicQr::axisId() const
{
    // Dynamic tickets carry no axis; toJson likewise writes 0.
    return 0;
}

int DynamicQr::userId() const
{
    return intValue(m_fields, kUserId);
}

QString DynamicQr::deviceUuid() const
{
    return textValue(m_fields, kDeviceUuid);
}

int DynamicQr::issueTimestamp() const
{
    return intValue(m_fields, kIssueTimestamp);
}

QDateTime DynamicQr::issueDateTime() const
{
    // The issue field counts seconds since the epoch and is read in UTC here, while toJson passes
    // it through localDateTime.
    return QDateTime::fromSecsSinceEpoch(issueTimestamp(), Qt::UTC);
}

int DynamicQr::fareProductId() const
{
    return intValue(m_fields, kFareProductId);
}

QString DynamicQr::ticketType() const
{
    return textValue(m_fields, kTicketType);
}

int DynamicQr::passengerTypeId() const
{
    return intValue(m_fields, kPassengerTypeId);
}

bool DynamicQr::validityStartDateIsNull() const
{
    // True when the map's value for the validity start is null; parseText sets that field only for
    // a full twelve-field ticket whose start is not -1.
    return m_fields.value(kValidityStartDate).isNull();
}

QDateTime DynamicQr::validityStartDate() const
{
    if (validityStartDateIsNull())
        return QDateTime();
    // Converted with localDateTime, the same conversion toJson uses.
    return localDateTime(intValue(m_fields, kValidityStartDate));
}

int DynamicQr::lifeSpan() const
{
    return intValue(m_fields, kLifeSpan);
}

unsigned int DynamicQr::remainingSec() const
{
    if (validityStartDateIsNull())
        return 0;
    const int span = lifeSpan();
    if (span <= 0)
        return 0;
    // With a start at 10:00 local and a life span of 600 s the window ends at 10:10, so at 10:04
    // this returns 360.
    const QDateTime end = validityStartDate().addSecs(span);
    const qint64 left = QDateTime::currentDateTime().secsTo(end);
    if (left < 0)
        return 0;
    // A window reaching past 2106 would not fit: saturate rather than wrap.
    if (left > static_cast<qint64>(std::numeric_limits<unsigned int>::max()))
        return std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(left);
}

int DynamicQr::carrierId() const
{
    return intValue(m_fields, kCarrierId);
}

int DynamicQr::tickInterval() const
{
    return intValue(m_fields, kTickInterval);
}

quint16 DynamicQr::tickCount() const
{
    // Keeps the low 16 bits: a stored 70000 reads as 4464.
    return static_cast<quint16>(uintValue(m_fields, kTickCount) & 0xFFFFu);
}

QString DynamicQr::uid() const
{
    const QChar zero(QLatin1Char('0'));
    // Carrier 5, user 1234, device "7" and ticket 42 give "005-000-00001234-007-0000042";
    // rightJustified only pads, so longer values keep all their digits.
    return QString::number(carrierId()).rightJustified(3, zero) + QLatin1String("-000-")
        + QString::number(userId()).rightJustified(8, zero) + QLatin1Char('-')
        + deviceUuid().rightJustified(3, zero) + QLatin1Char('-')
        + QString::number(id()).rightJustified(7, zero);
}

QString DynamicQr::toString() const
{
    if (isEmpty())
        return QStringLiteral("Empty ticket.");
    const auto field = [this](const QString& name) { return textValue(m_fields, name); };
    // The dump starts with a newline and has room reserved for about 13 lines of 40 characters.
    QString text(QLatin1Char('\n'));
    text.reserve(13 * 40);
    appendLine(text, "Ticket type", field(kTicketType));
    appendLine(text, "User id", field(kUserId));
    appendLine(text, "Device id", field(kDeviceUuid));
    appendLine(text, "Issue date time", issueDateTime().toString(Qt::ISODate));
    appendLine(text, "Issued ticket id", field(kIssuedTicketId));
    appendLine(text, "Fare product id", field(kFareProductId));
    appendLine(text, "Passenger type id", field(kPassengerTypeId));
    appendLine(text, "Validity start date",
               validityStartDateIsNull() ? QString() : validityStartDate().toString(Qt::ISODate));
    appendLine(text, "Life span", field(kLifeSpan));
    appendLine(text, "Carrier id", field(kCarrierId));
    appendLine(text, "Tick interval sec", field(kTickInterval));
    appendLine(text, "Tick count", field(kTickCount));
    appendLine(text, "Ticket UUID", uid());
    return text;
}

QJsonObject DynamicQr::toJson() const
{
    QJsonObject json;
    // axisId and routeExecutionId are always 0 for this ticket kind.
    json.insert(QStringLiteral("axisId"), 0);
    json.insert(QStringLiteral("carrierId"), carrierId());
    json.insert(QStringLiteral("fareProductId"), fareProductId());
    json.insert(QStringLiteral("issueDateTime"), jsonDateTime(localDateTime(issueTimestamp())));
    json.insert(QStringLiteral("issuedTicketId"), issuedTicketId());
    json.insert(QStringLiteral("issuerDeviceId"), deviceUuid());
    json.insert(QStringLiteral("issuerId"), userId());
    json.insert(QStringLiteral("lifeSpan"), lifeSpan());
    json.insert(QStringLiteral("passengerTypeId"), passengerTypeId());
    json.insert(QStringLiteral("routeExecutionId"), 0);
    json.insert(QStringLiteral("template"), MyTemplate);
    // Writes the full unsigned tick count, not the 16-bit value that tickCount() returns.
    json.insert(QStringLiteral("tickCount"), static_cast<qint64>(uintValue(m_fields, kTickCount)));
    json.insert(QStringLiteral("tickInterval"), tickInterval());
    json.insert(QStringLiteral("type"), ticketType());
    // An unset validity start is written as JSON null instead of a date.
    json.insert(QStringLiteral("validityStartDate"),
                validityStartDateIsNull() ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue(jsonDateTime(validityStartDate())));
    return json;
}
