/*
 * Declares the fare product. Its plain fields are listed once in plainFields(), which the Object
 * base uses both to split received JSON into fields and rest and to write them back in toJson().
 * Five link lists sit beside those fields and never enter the JSON. The derived rules (price,
 * validity, daily ticket, route match) are declared next to the raw field getters they read.
 */
#pragma once

#include "data/backoffice/records/BaseFare.h"
#include "data/backoffice/records/Object.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/backoffice/records/PaymentChannel.h"
#include "data/backoffice/records/PaymentMethod.h"
#include "data/backoffice/records/TicketMaterial.h"

#include <QDateTime>
#include <QMetaType>

namespace tulvan {

// A fare product of the back office, with the rules derived from its JSON
// and its linked base fares, passenger types, payment methods, payment
// channels and ticket materials.
class FareProduct2 : public MultiLangObject<FareProduct2>
{
public:
    explicit FareProduct2(const QJsonObject& json);

    QString code() const;
    // In the process's language, English when that has no text.
    QString name() const;
    // FROM_VALIDATION and FROM_DATE_OF_ISSUANCE are the values isDailyTicket() accepts.
    QString validFrom() const;
    // MONTHS, WEEKS and DAYS scale the duration in validityPeriodMin(); any other text counts as
    // minutes.
    QString validityUnit() const;
    int validityDuration() const;
    // -1 is the value isDailyTicket() requires.
    int numberOfTrips() const;
    int calculatedPrice() const; // cents; 0 means none
    double fareFixed() const;    // currency units; 0 means none
    double fareDiscount() const; // fraction of the base-fare sum
    bool isReturnFare() const;
    QString color() const;
    int position() const;
    QDateTime expirationDate() const; // UTC

    // Each getter returns the list as last set; each setter replaces the whole list.
    BaseFare::List baseFares() const;
    void setBaseFares(BaseFare::List list);
    PassengerType::List passengerTypes() const;
    void setPassengerTypes(PassengerType::List list);
    PaymentMethod::List paymentMethods() const;
    void setPaymentMethods(PaymentMethod::List list);
    PaymentChannel::List paymentChannels() const;
    void setPaymentChannels(PaymentChannel::List list);
    TicketMaterial::List ticketMaterials() const;
    void setTicketMaterials(TicketMaterial::List list);

    double price() const; // currency units
    // The duration in minutes, kept inside the int range.
    int validityPeriodMin() const;
    bool isPaperTicket() const;
    bool isDriver() const;
    bool isAxisFare() const;
    bool isDailyTicket() const;
    bool isValidIn(int axisId, int fromStopGroupId, int toStopGroupId) const;
    bool isExpired() const;

    // Each find returns the first non-null linked record with exactly that code, or null.
    TicketMaterial::Ptr findTicketMaterial(const QString& code) const;
    PaymentChannel::Ptr findPaymentChannel(const QString& code) const;
    PaymentMethod::Ptr findPaymentMethod(const QString& code) const;
    PassengerType::Ptr findPassengerType(int id) const;

    QString toString() const;

private:
    // Lets the base reach plainFields() and these private members from adoptPlainFields() and
    // writePlain().
    friend class Object<FareProduct2>;
    // Each visit pairs a JSON key with a member. The base numbers them from 2 in this order, one
    // bit each in its 16-bit mask of plain fields.
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("code", self.m_code);
        visit("validFrom", self.m_validFrom);
        visit("validityUnit", self.m_validityUnit);
        visit("validityDuration", self.m_validityDuration);
        visit("numberOfTrips", self.m_numberOfTrips);
        visit("calculatedPrice", self.m_calculatedPrice);
        visit("fareFixed", self.m_fareFixed);
        visit("fareDiscount", self.m_fareDiscount);
        visit("isReturnFare", self.m_isReturnFare);
        visit("color", self.m_color);
        visit("position", self.m_position);
        // Taken here only as a plain whole number; an expiration sent as text stays in the rest
        // for the constructor.
        visit("expirationDate", self.m_expirationMs);
    }

    QString m_code;
    QString m_validFrom;
    QString m_validityUnit;
    // Members that are missing or of the wrong JSON type keep these zero defaults.
    int m_validityDuration = 0;
    int m_numberOfTrips = 0;
    int m_calculatedPrice = 0;
    double m_fareFixed = 0;
    double m_fareDiscount = 0;
    bool m_isReturnFare = false;
    QString m_color;
    int m_position = 0;
    qint64 m_expirationMs = 0;
    // Outside the JSON: empty until a setter runs, and empty again in any copy.
    RecordLink<BaseFare::List> m_baseFares;
    RecordLink<PassengerType::List> m_passengerTypes;
    RecordLink<PaymentMethod::List> m_paymentMethods;
    RecordLink<PaymentChannel::List> m_paymentChannels;
    RecordLink<TicketMaterial::List> m_ticketMaterials;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::FareProduct2::Ptr)
