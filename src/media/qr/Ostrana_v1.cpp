/*
 * Builds an Ostrana_v1 ticket either from separated ticket text or from a stored JSON record,
 * holding every value in a QVariantMap keyed by the strings of kKeys. The text path runs through
 * parseText and a FieldMapBuilder, which writes fields by their enum index. The record path
 * inserts only the members it finds. Every accessor reads the map through intValue, textValue or
 * boolValue. toString and toJson are built only from those accessors and the map.
 */
#include "media/qr/Ostrana_v1.h"

#include "media/qr/QrTicketFields.h"

#include <QJsonValue>
#include <QtDebug>

using namespace QrTicketFields;

const QString Ostrana_v1::MyTemplate = QStringLiteral("ostrana_v1");

namespace {

// Field names of the map, in sorted order (see FieldMapBuilder).
enum Field {
    AxisId,
    CarrierId,
    DeviceUuid,
    Empty,
    ExpiryDate,
    FareProductId,
    FromStopGroupId,
    IssueTimestamp,
    IssuedTicketId,
    LifeSpan,
    OpenTicket,
    ParcelId,
    PassengerTypeId,
    ReservationCode,
    RouteExecutionId,
    SeatNumber,
    TicketType,
    ToStopGroupId,
    UserId,
    ValidityStartDate,
    FieldCount
};

const QString kKeys[FieldCount] = {
    QStringLiteral("axisId"),
    QStringLiteral("carrierId"),
    QStringLiteral("deviceUuid"),
    QStringLiteral("empty"),
    QStringLiteral("expiryDate"),
    QStringLiteral("fareProductId"),
    QStringLiteral("fromStopGroupId"),
    QStringLiteral("issueTimestamp"),
    QStringLiteral("issuedTicketId"),
    QStringLiteral("lifeSpan"),
    QStringLiteral("openTicket"),
    QStringLiteral("parcelId"),
    QStringLiteral("passengerTypeId"),
    QStringLiteral("reservationCode"),
    QStringLiteral("routeExecutionId"),
    QStringLiteral("seatNumber"),
    QStringLiteral("ticketType"),
    QStringLiteral("toStopGroupId"),
    QStringLiteral("userId"),
    QStringLiteral("validityStartDate"),
};

// Named aliases of kKeys entries, so the constructors and accessors look up the very strings the
// builder wrote.
const QString& kEmpty = kKeys[Empty];
const QString& kAxisId = kKeys[AxisId];
const QString& kUserId = kKeys[UserId];
const QString& kDeviceUuid = kKeys[DeviceUuid];
const QString& kReservationCode = kKeys[ReservationCode];
const QString& kFromStopGroupId = kKeys[FromStopGroupId];
const QString& kToStopGroupId = kKeys[ToStopGroupId];
const QString& kIssueTimestamp = kKeys[IssueTimestamp];
const QString& kIssuedTicketId = kKeys[IssuedTicketId];
const QString& kRouteExecutionId = kKeys[RouteExecutionId];
const QString& kSeatNumber = kKeys[SeatNumber];
const QString& kOpenTicket = kKeys[OpenTicket];
const QString& kTicketType = kKeys[TicketType];
const QString& kParcelId = kKeys[ParcelId];
const QString& kFareProductId = kKeys[FareProductId];
const QString& kPassengerTypeId = kKeys[PassengerTypeId];
const QString& kExpiryDate = kKeys[ExpiryDate];
const QString& kValidityStartDate = kKeys[ValidityStartDate];
const QString& kLifeSpan = kKeys[LifeSpan];
const QString& kCarrierId = kKeys[CarrierId];

// The short form is the full form without its last three fields: validity start, life span and
// carrier.
constexpr int kFullFieldCount = 19;
constexpr int kShortFieldCount = 16;

// Every path through this function sets Empty, so isEmpty() always has a stored value after
// construction from text.
void parseText(const QString& text, FieldMapBuilder& map)
{
    if (text.isEmpty()) {
        map.set(Empty, true);
        return;
    }
    // Field positions 0 to 18 follow the same order in which the binary layouts write ticket text.
    const QVector<QStringRef> fields = split(text);
    const int count = fields.size();
    // A text with, say, 17 fields is logged and marked empty; no other field is set.
    if (count != kFullFieldCount && count != kShortFieldCount) {
        qWarning().noquote().nospace() << "[qr/Ostrana_v1] " << "Ticket does not have "
                                       << kFullFieldCount << " or " << kShortFieldCount
                                       << " fields";
        map.set(Empty, true);
        return;
    }

    map.set(AxisId, toInt(fields.at(0)));
    map.set(UserId, toInt(fields.at(1)));
    map.set(DeviceUuid, fields.at(2).toString());
    map.set(ReservationCode, fields.at(3).toString());
    map.set(FromStopGroupId, toInt(fields.at(4)));
    map.set(ToStopGroupId, toInt(fields.at(5)));
    map.set(IssueTimestamp, toInt(fields.at(6)));
    map.set(IssuedTicketId, toInt(fields.at(7)));
    map.set(RouteExecutionId, toInt(fields.at(8)));
    map.set(SeatNumber, toInt(fields.at(9)));
    // Only the exact text "true" gives an open ticket; "TRUE" or "1" give false.
    map.set(OpenTicket, fields.at(10) == QLatin1String("true"));
    map.set(TicketType, fields.at(11).toString());
    map.set(ParcelId, toInt(fields.at(12)));
    map.set(FareProductId, toInt(fields.at(13)));
    map.set(PassengerTypeId, toInt(fields.at(14)));
    // Expiry is stored as an integer of seconds; the binary layouts always write 0 here.
    map.set(ExpiryDate, toInt(fields.at(15)));

    if (count == kShortFieldCount) {
        // The short form carries no validity window.
        map.set(Empty, false);
        // A null QVariant makes validityStartDateIsNull() true, and -1 marks carrier and life span
        // as absent.
        map.set(ValidityStartDate, QVariant());
        map.set(CarrierId, -1);
        map.set(LifeSpan, -1);
        return;
    }
    // For example, "...|-1|3600|7" marks the ticket empty, and the validity start, life span and
    // carrier are left out of the map.
    const int validityStart = toInt(fields.at(16));
    if (validityStart == -1) {
        // -1 is how the issuer marks a ticket that must not be honoured.
        map.set(Empty, true);
        return;
    }
    map.set(Empty, false);
    // Field 17 is the life span and field 18 the carrier, in the same order the binary layouts
    // write them.
    map.set(ValidityStartDate, validityStart);
    map.set(CarrierId, toInt(fields.at(18)));
    map.set(LifeSpan, toInt(fields.at(17)));
}

} // namespace

Ostrana_v1::Ostrana_v1(const QString& text)
    : QrTicket("Ostrana_v1")
{
    // The builder is sized by FieldCount and keyed by kKeys, which matches the Field enum.
    FieldMapBuilder map(kKeys, FieldCount);
    parseText(text, map);
    m_fields = map.build();
}

// Empty is true only for a record with no members. A record carries only six fields, and three of
// them use other member names: routeId for the axis, driverId for the user and ticketId for the
// issued ticket.
Ostrana_v1::Ostrana_v1(const QJsonObject& record)
    : QrTicket("Ostrana_v1")
{
    m_fields.insert(kEmpty, record.isEmpty());
    // A member that is absent leaves its field out of the map, so its accessor returns whatever
    // the helper gives for a missing key.
    const auto take = [&](const QString& field, const QString& member) {
        const auto it = record.constFind(member);
        if (it != record.constEnd())
            m_fields.insert(field, it.value().toVariant());
    };
    take(kAxisId, QStringLiteral("routeId"));
    take(kUserId, QStringLiteral("driverId"));
    take(kDeviceUuid, QStringLiteral("deviceUuid"));
    take(kIssuedTicketId, QStringLiteral("ticketId"));
    take(kLifeSpan, QStringLiteral("lifeSpan"));
    take(kCarrierId, QStringLiteral("carrierId"));
}

bool Ostrana_v1::isEmpty() const
{
    return boolValue(m_fields, kEmpty);
}

// The ticket's id is its issued ticket id; issuedTicketId() returns the same value.
int Ostrana_v1::id() const
{
    return intValue(m_fields, kIssuedTicketId);
}

int Ostrana_v1::issuedTicketId() const
{
    return id();
}

int Ostrana_v1::axisId() const
{
    return intValue(m_fields, kAxisId);
}

int Ostrana_v1::userId() const
{
    return intValue(m_fields, kUserId);
}

QString Ostrana_v1::deviceUuid() const
{
    return textValue(m_fields, kDeviceUuid);
}

int Ostrana_v1::fromStopGroupId() const
{
    return intValue(m_fields, kFromStopGroupId);
}

int Ostrana_v1::toStopGroupId() const
{
    return intValue(m_fields, kToStopGroupId);
}

int Ostrana_v1::issueTimestamp() const
{
    return intValue(m_fields, kIssueTimestamp);
}

QDateTime Ostrana_v1::issueDateTime() const
{
    // The timestamp is read as seconds since the epoch in UTC.
    return QDateTime::fromSecsSinceEpoch(issueTimestamp(), Qt::UTC);
}

QDate Ostrana_v1::expiryDate() const
{
    // The date part of localDateTime for the stored seconds; with the binary layouts' 0 this is
    // the local date of the epoch.
    return localDateTime(intValue(m_fields, kExpiryDate)).date();
}

int Ostrana_v1::fareProductId() const
{
    return intValue(m_fields, kFareProductId);
}

bool Ostrana_v1::openTicket() const
{
    return boolValue(m_fields, kOpenTicket);
}

QString Ostrana_v1::ticketType() const
{
    return textValue(m_fields, kTicketType);
}

int Ostrana_v1::passengerTypeId() const
{
    return intValue(m_fields, kPassengerTypeId);
}

bool Ostrana_v1::validityStartDateIsNull() const
{
    // True after the short form, after the -1 marker and for any record, because a missing key
    // also yields a null QVariant.
    return m_fields.value(kValidityStartDate).isNull();
}

QDateTime Ostrana_v1::validityStartDate() const
{
    // Returns an invalid QDateTime instead of converting 0 seconds.
    if (validityStartDateIsNull())
        return QDateTime();
    return localDateTime(intValue(m_fields, kValidityStartDate));
}

int Ostrana_v1::lifeSpan() const
{
    return intValue(m_fields, kLifeSpan);
}

int Ostrana_v1::carrierId() const
{
    return intValue(m_fields, kCarrierId);
}

QString Ostrana_v1::toString() const
{
    // An empty ticket prints a fixed sentence instead of its partly filled fields.
    if (isEmpty())
        return QStringLiteral("Empty ticket.");
    const auto field = [this](const QString& name) { return textValue(m_fields, name); };
    // The text starts with a newline, and appendLine adds one line per field, 19 lines in all; the
    // reserve assumes about 40 characters each.
    QString text(QLatin1Char('\n'));
    text.reserve(19 * 40);
    appendLine(text, "Axis id", field(kAxisId));
    appendLine(text, "User id", field(kUserId));
    appendLine(text, "Device id", field(kDeviceUuid));
    appendLine(text, "Reservation code", field(kReservationCode));
    appendLine(text, "From stop group id", field(kFromStopGroupId));
    appendLine(text, "To stop group id", field(kToStopGroupId));
    appendLine(text, "Issue date time", issueDateTime().toString(Qt::ISODate));
    appendLine(text, "Issued ticket id", field(kIssuedTicketId));
    appendLine(text, "Route execution id", field(kRouteExecutionId));
    appendLine(text, "Selected seat", field(kSeatNumber));
    // The open flag is printed from boolValue rather than through textValue.
    appendLine(text, "Open ticket", openTicket() ? QStringLiteral("true") : QStringLiteral("false"));
    appendLine(text, "Ticket type", field(kTicketType));
    appendLine(text, "Parcel", field(kParcelId));
    appendLine(text, "Fare product id", field(kFareProductId));
    appendLine(text, "Passenger type id", field(kPassengerTypeId));
    appendLine(text, "Expiry date", expiryDate().toString(Qt::ISODate));
    appendLine(text, "Validity start date",
               validityStartDateIsNull() ? QString() : validityStartDate().toString(Qt::ISODate));
    appendLine(text, "Life span", field(kLifeSpan));
    appendLine(text, "Carrier id", field(kCarrierId));
    return text;
}

QJsonObject Ostrana_v1::toJson() const
{
    QJsonObject json;
    // Several JSON names differ from the map keys: isOpenTicket, issuerDeviceId, issuerId and
    // type.
    json.insert(QStringLiteral("axisId"), axisId());
    json.insert(QStringLiteral("carrierId"), carrierId());
    json.insert(QStringLiteral("expiryDate"), localDateTime(intValue(m_fields, kExpiryDate))
                                                  .toString(QStringLiteral("yyyy/MM/dd")));
    json.insert(QStringLiteral("fareProductId"), fareProductId());
    json.insert(QStringLiteral("fromStopGroupId"), fromStopGroupId());
    json.insert(QStringLiteral("isOpenTicket"), openTicket());
    // Here the issue time goes through localDateTime, while issueDateTime() gives UTC.
    json.insert(QStringLiteral("issueDateTime"), jsonDateTime(localDateTime(issueTimestamp())));
    json.insert(QStringLiteral("issuedTicketId"), issuedTicketId());
    json.insert(QStringLiteral("issuerDeviceId"), deviceUuid());
    json.insert(QStringLiteral("issuerId"), userId());
    json.insert(QStringLiteral("lifeSpan"), lifeSpan());
    json.insert(QStringLiteral("parcelId"), intValue(m_fields, kParcelId));
    json.insert(QStringLiteral("passengerTypeId"), passengerTypeId());
    json.insert(QStringLiteral("reservationCode"), textValue(m_fields, kReservationCode));
    json.insert(QStringLiteral("routeExecutionId"), intValue(m_fields, kRouteExecutionId));
    json.insert(QStringLiteral("seatNumber"), intValue(m_fields, kSeatNumber));
    // The template tag tells a reader of the JSON which ticket format produced it.
    json.insert(QStringLiteral("template"), MyTemplate);
    json.insert(QStringLiteral("toStopGroupId"), toStopGroupId());
    json.insert(QStringLiteral("type"), ticketType());
    json.insert(QStringLiteral("validityStartDate"),
                validityStartDateIsNull() ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue(jsonDateTime(validityStartDate())));
    return json;
}
