#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QMultiMap>
#include <QString>

#include <memory>

// The tickets a passenger or the driver put in the basket on the touch
// screen, their total value in cents, and the tickets as the database
// service last confirmed them. Plain value: no I/O, no lock; the main thread
// owns one basket and the validation thread works on clones.
class Basket
{
public:
    using Ptr = std::shared_ptr<Basket>;

    // Integer ticket fields hold this value for a JSON null of the database
    // service; toJson() writes it back as null.
    static constexpr int NullValue = -999;

    // One ticket. Answer-only fields (ticket id, commission, reservation
    // code, open-ticket flag, Z-report id) stay empty/0/false for tickets
    // built from the touch-UI message.
    struct ticket
    {
        int fareProductId = 0;
        int price = 0; // cents
        int passengerType = 0;
        QString fareProductName;
        int axisId = 0;
        int currentStopId = 0;
        int fromStopGroupId = 0;
        int fromStopId = 0;
        int materialId = 0;
        int paymentChannel = 0;
        int paymentMethodId = 0;
        int routeExecutionId = 0;
        int routeExecutionUuid = 0;
        int routeId = 0;
        int seatNumber = 0;
        int toStopGroupId = 0;
        int toStopId = 0;
        QString ticketId;
        int commisionPrice = 0;
        QString reservationCode;
        bool isOpenTicket = false;
        int zReportId = 0;
        QString departureDate;

        // All 23 keys; integer fields holding NullValue are written as null.
        QJsonObject toJson() const;
    };

    // Keyed by fare product id, ascending; among tickets of one id the one
    // added last comes first. Several tickets per id.
    using Tickets = QMultiMap<int, ticket>;

    Basket() = default;

    int getValue() const { return m_value; }
    QMap<int, ticket> getTickets() const { return m_tickets; }
    QMap<int, ticket> getPreviousTickets() const { return m_previousTickets; }
    int getTicketsInBasket() const { return m_tickets.size(); }

    // Adds the ticket under its fare product id; the value is left alone.
    void addTicket(const ticket& t);
    // Drops the current tickets and the value; the previous tickets stay.
    void reset();

    // Refills from the touch-UI basket message ("tickets").
    void populateBasket(const QJsonObject& json);
    // Refills from the database service's issue answer ("resp") and keeps
    // the result as the previous tickets.
    void appendDBrespData(const QJsonObject& json);

    Ptr clone() const;
    QString toString() const;

    static int getPrice(const ticket& t) { return t.price; }
    static int getFareProductId(const ticket& t) { return t.fareProductId; }
    static int getPassengerType(const ticket& t) { return t.passengerType; }
    static QString getFareProductName(const ticket& t) { return t.fareProductName; }
    static int getAxisId(const ticket& t) { return t.axisId; }
    static int getCurrentStopId(const ticket& t) { return t.currentStopId; }
    static int getFromStopGroupId(const ticket& t) { return t.fromStopGroupId; }
    static int getFromStopId(const ticket& t) { return t.fromStopId; }
    static int getMaterialId(const ticket& t) { return t.materialId; }
    static int getPaymentChannel(const ticket& t) { return t.paymentChannel; }
    static int getPaymentMethodId(const ticket& t) { return t.paymentMethodId; }
    static int getRouteExecutionId(const ticket& t) { return t.routeExecutionId; }
    static int getRouteExecutionUuid(const ticket& t) { return t.routeExecutionUuid; }
    static int getRouteId(const ticket& t) { return t.routeId; }
    static int getSeatNumber(const ticket& t) { return t.seatNumber; }
    static int getToStopGroupId(const ticket& t) { return t.toStopGroupId; }
    static int getToStopId(const ticket& t) { return t.toStopId; }
    static int getCommisionPrice(const ticket& t) { return t.commisionPrice; }
    static int getZreportId(const ticket& t) { return t.zReportId; }
    static QString getTicketId(const ticket& t) { return t.ticketId; }
    static QString getReservationCode(const ticket& t) { return t.reservationCode; }
    static bool getIsOpenTicket(const ticket& t) { return t.isOpenTicket; }
    static QString getDepartureDate(const ticket& t) { return t.departureDate; }

private:
    int m_value = 0;
    Tickets m_tickets;
    Tickets m_previousTickets;
};

Q_DECLARE_METATYPE(Basket::Ptr)
