/*
 * Holds the basket's tickets keyed by fare product id, along with their running total in cents.
 * populateBasket fills it from a JSON "tickets" array, and appendDBrespData fills it from a
 * database-service "resp" array. Both loaders reset the basket first, so each call replaces its
 * contents rather than adding to them. The database path maps JSON null to Basket::NullValue and
 * toJson maps it back to null; the other path turns null or missing keys into 0. Totals are added
 * with clamping instead of wrapping.
 */
#include "data/obu/Basket.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <limits>

namespace {

// The database service sends null for unset integer fields.
int intOrNull(const QJsonObject& json, const char* key)
{
    // Only an explicit null becomes NullValue. A missing key is undefined rather than null, and it
    // reads 0, as does a value that is not a number.
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isNull() ? Basket::NullValue : value.toInt();
}

QJsonValue numberOrNull(int value)
{
    // NullValue goes out as JSON null, and any other int goes out as a number.
    return value == Basket::NullValue ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// Prices come from outside; a sum past the int range stops at its bound
// instead of wrapping round to a nonsense total.
int addCents(int total, int cents)
{
    // The sum is widened to 64 bits first so it cannot overflow. Example: a total of 2147483600
    // plus 100 gives 2147483700, which stops at 2147483647.
    const qint64 sum = qint64(total) + cents;
    if (sum > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(sum);
}

QString currency(int cents)
{
    // Example: 1250 gives "12.50" and -5 gives "-0.05".
    return QString::number(cents / 100.0, 'f', 2);
}

void logAdding(const Basket::ticket& t)
{
    qInfo().noquote().nospace() << "Adding ticket " << t.fareProductName << " with Id ("
                                << t.fareProductId << ") and Price (" << t.price << ")";
}

void logTicketIds(const QMultiMap<int, Basket::ticket>& tickets)
{
    // The tickets come out in ascending fare product id order; within one id, the newest comes
    // first.
    for (const Basket::ticket& t : tickets) {
        qInfo().noquote().nospace()
            << "Ticket Id: " << t.ticketId << " - Fare Product Id: " << t.fareProductId;
    }
}

} // namespace

QJsonObject Basket::ticket::toJson() const
{
    QJsonObject json;
    // Integer fields go through numberOrNull. ticketId, fareProductName, reservationCode,
    // isOpenTicket and departureDate are written as they are.
    json.insert(QStringLiteral("fareProductId"), numberOrNull(fareProductId));
    json.insert(QStringLiteral("price"), numberOrNull(price));
    json.insert(QStringLiteral("passengerType"), numberOrNull(passengerType));
    json.insert(QStringLiteral("fareProductName"), fareProductName);
    json.insert(QStringLiteral("axisId"), numberOrNull(axisId));
    json.insert(QStringLiteral("currentStopId"), numberOrNull(currentStopId));
    json.insert(QStringLiteral("fromStopGroupId"), numberOrNull(fromStopGroupId));
    json.insert(QStringLiteral("fromStopId"), numberOrNull(fromStopId));
    json.insert(QStringLiteral("materialId"), numberOrNull(materialId));
    json.insert(QStringLiteral("paymentChannel"), numberOrNull(paymentChannel));
    json.insert(QStringLiteral("paymentMethodId"), numberOrNull(paymentMethodId));
    json.insert(QStringLiteral("routeExecutionId"), numberOrNull(routeExecutionId));
    json.insert(QStringLiteral("routeExecutionUuid"), numberOrNull(routeExecutionUuid));
    json.insert(QStringLiteral("routeId"), numberOrNull(routeId));
    json.insert(QStringLiteral("seatNumber"), numberOrNull(seatNumber));
    json.insert(QStringLiteral("toStopGroupId"), numberOrNull(toStopGroupId));
    json.insert(QStringLiteral("toStopId"), numberOrNull(toStopId));
    json.insert(QStringLiteral("ticketId"), ticketId);
    // This key spelling matches the one appendDBrespData reads.
    json.insert(QStringLiteral("commisionPrice"), numberOrNull(commisionPrice));
    json.insert(QStringLiteral("reservationCode"), reservationCode);
    json.insert(QStringLiteral("isOpenTicket"), isOpenTicket);
    json.insert(QStringLiteral("zReportId"), numberOrNull(zReportId));
    json.insert(QStringLiteral("departureDate"), departureDate);
    return json;
}

// Tickets that share a fare product id are all kept, never replaced.
void Basket::addTicket(const ticket& t)
{
    // QMultiMap puts the newest ticket of an id first.
    m_tickets.insert(t.fareProductId, t);
}

void Basket::reset()
{
    // Clears the tickets and the total but leaves m_previousTickets alone; only appendDBrespData
    // sets that.
    m_value = 0;
    m_tickets.clear();
}

void Basket::populateBasket(const QJsonObject& json)
{
    // reset runs whatever the array holds, so a missing or non-array "tickets" still leaves an
    // empty basket with a total of 0.
    const QJsonArray tickets = json.value(QLatin1String("tickets")).toArray();
    reset();
    for (const QJsonValue& element : tickets) {
        const QJsonObject o = element.toObject();
        ticket t;
        // Plain toInt is used here, so a null or missing key becomes 0, not NullValue. ticketId,
        // reservationCode, commisionPrice, zReportId and isOpenTicket are not read and keep the
        // ticket's initial values.
        t.fareProductId = o.value(QLatin1String("fareProductId")).toInt();
        t.price = o.value(QLatin1String("price")).toInt();
        t.passengerType = o.value(QLatin1String("passengerType")).toInt();
        t.fareProductName = o.value(QLatin1String("fareProductName")).toString();
        t.axisId = o.value(QLatin1String("axisId")).toInt();
        t.currentStopId = o.value(QLatin1String("currentStopId")).toInt();
        t.fromStopGroupId = o.value(QLatin1String("fromStopGroupId")).toInt();
        t.fromStopId = o.value(QLatin1String("fromStopId")).toInt();
        t.materialId = o.value(QLatin1String("materialId")).toInt();
        t.paymentChannel = o.value(QLatin1String("paymentChannel")).toInt();
        t.paymentMethodId = o.value(QLatin1String("paymentMethodId")).toInt();
        t.routeExecutionId = o.value(QLatin1String("routeExecutionId")).toInt();
        t.routeExecutionUuid = o.value(QLatin1String("routeExecutionUuid")).toInt();
        t.routeId = o.value(QLatin1String("routeId")).toInt();
        t.seatNumber = o.value(QLatin1String("seatNumber")).toInt();
        t.toStopGroupId = o.value(QLatin1String("toStopGroupId")).toInt();
        t.toStopId = o.value(QLatin1String("toStopId")).toInt();
        t.departureDate = o.value(QLatin1String("departureDate")).toString();
        logAdding(t);
        addTicket(t);
        // Example: prices of 250 and 120 leave m_value at 370.
        m_value = addCents(m_value, t.price);
    }
}

void Basket::appendDBrespData(const QJsonObject& json)
{
    qInfo().noquote().nospace() << "Updating tickets in basket from DB response...";
    qInfo().noquote().nospace() << "Tickets in basket before: ";
    // Logs the ids held before the reset, so the log shows the old content next to the new.
    logTicketIds(m_tickets);

    // Everything already in the basket is dropped, including tickets added through addTicket, and
    // the "resp" array becomes the whole content.
    reset();
    const QJsonArray tickets = json.value(QLatin1String("resp")).toArray();
    for (const QJsonValue& element : tickets) {
        const QJsonObject o = element.toObject();
        ticket t;
        t.axisId = intOrNull(o, "axisId");
        t.currentStopId = intOrNull(o, "currentStopId");
        t.fromStopId = intOrNull(o, "fromStopId");
        t.fromStopGroupId = intOrNull(o, "fromStopGroupId");
        t.materialId = intOrNull(o, "materialId");
        t.passengerType = intOrNull(o, "passengerType");
        t.paymentChannel = intOrNull(o, "paymentChannel");
        t.paymentMethodId = intOrNull(o, "paymentMethodId");
        t.price = intOrNull(o, "price");
        t.routeExecutionId = intOrNull(o, "routeExecutionId");
        t.routeExecutionUuid = intOrNull(o, "routeExecutionUuid");
        t.routeId = intOrNull(o, "routeId");
        t.seatNumber = intOrNull(o, "seatNumber");
        t.toStopGroupId = intOrNull(o, "toStopGroupId");
        t.toStopId = intOrNull(o, "toStopId");
        t.fareProductId = intOrNull(o, "fareProductId");
        t.commisionPrice = intOrNull(o, "commisionPrice");
        t.zReportId = intOrNull(o, "zReportId");
        // The text and flag fields read empty or false when missing or null.
        t.ticketId = o.value(QLatin1String("ticketId")).toString();
        t.fareProductName = o.value(QLatin1String("fareProductName")).toString();
        t.reservationCode = o.value(QLatin1String("reservationCode")).toString();
        t.departureDate = o.value(QLatin1String("departureDate")).toString();
        t.isOpenTicket = o.value(QLatin1String("isOpenTicket")).toBool();
        logAdding(t);
        addTicket(t);
        // A ticket without a price costs nothing; the null marker is no amount.
        if (t.price != NullValue)
            m_value = addCents(m_value, t.price);
    }

    qInfo().noquote().nospace() << "Tickets in basket after: ";
    logTicketIds(m_tickets);
    // A snapshot of the tickets as the answer left them. Later addTicket calls change only
    // m_tickets, because the Qt map detaches on write.
    m_previousTickets = m_tickets;
}

Basket::Ptr Basket::clone() const
{
    // The clone is a separate Basket copied from this one. Its Qt maps share data with the
    // original until either side changes them.
    return std::make_shared<Basket>(*this);
}

QString Basket::toString() const
{
    const QString rule(39, QLatin1Char('-'));
    QStringList lines;
    lines << rule << QStringLiteral(" BASKET") << rule;
    for (const ticket& t : m_tickets)
        lines << QStringLiteral(" %1 (%2)").arg(t.ticketId, currency(t.price));
    lines << rule << QStringLiteral(" Total : ") + currency(m_value) << rule;
    return lines.join(QLatin1Char('\n'));
}
