#pragma once

#include "support/FakePeer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

// The selling side of the touch-UI program: the basket it sends to vek on
// the device broker, and the ticket-issue requests it makes itself at the
// database service on the OBU broker (those that print paper tickets), with
// the documents the database service answers them with.
class FakeUiSales
{
public:
    static QString basketTopic() { return QStringLiteral("vorn/ui/basket/changed"); }
    static QString dbRequestTopic() { return QStringLiteral("vorn/db/request"); }

    // One ticket as the UI puts it into a basket message.
    static QJsonObject basketTicket(int fareProductId, int price, const QString& name)
    {
        return QJsonObject{{QStringLiteral("fareProductId"), fareProductId},
                           {QStringLiteral("price"), price},
                           {QStringLiteral("fareProductName"), name},
                           {QStringLiteral("passengerType"), 1},
                           {QStringLiteral("axisId"), 7},
                           {QStringLiteral("currentStopId"), 101},
                           {QStringLiteral("fromStopGroupId"), 10},
                           {QStringLiteral("fromStopId"), 101},
                           {QStringLiteral("materialId"), 4},
                           {QStringLiteral("paymentChannel"), 2},
                           {QStringLiteral("paymentMethodId"), 3},
                           {QStringLiteral("routeExecutionId"), 5001},
                           {QStringLiteral("routeExecutionUuid"), 77},
                           {QStringLiteral("routeId"), 12},
                           {QStringLiteral("seatNumber"), 0},
                           {QStringLiteral("toStopGroupId"), 40},
                           {QStringLiteral("toStopId"), 401},
                           {QStringLiteral("departureDate"), QStringLiteral("2026-12-14")}};
    }

    static QJsonObject basket(const QList<QJsonObject>& tickets)
    {
        QJsonArray array;
        for (const QJsonObject& ticket : tickets)
            array.append(ticket);
        return QJsonObject{{QStringLiteral("tickets"), array}};
    }

    // The database service's record of a ticket it issued for a basket:
    // the basket's fields plus the ones only the service gives.
    static QJsonObject issuedTicket(QJsonObject ticket, const QString& ticketId, int zReportId = 55)
    {
        ticket.insert(QStringLiteral("ticketId"), ticketId);
        ticket.insert(QStringLiteral("zReportId"), zReportId);
        ticket.insert(QStringLiteral("commisionPrice"), 5);
        ticket.insert(QStringLiteral("reservationCode"), QStringLiteral("R-") + ticketId);
        ticket.insert(QStringLiteral("isOpenTicket"), false);
        ticket.insert(QStringLiteral("seatNumber"), QJsonValue::Null);
        return ticket;
    }

    // A ticket-issue request of the UI ("issueSingleTicket" or
    // "issueMultipleTickets") in the database service's request envelope.
    static QJsonObject issueRequest(const QString& method, const QString& id)
    {
        return QJsonObject{
            {QStringLiteral("src"), QStringLiteral("ui")},
            {QStringLiteral("method"), method},
            {QStringLiteral("id"), id},
            {QStringLiteral("params"), QJsonArray()},
            {QStringLiteral("timestamp"),
             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"))},
            {QStringLiteral("userId"), 12}};
    }
};

} // namespace testsupport
