#pragma once

#include "media/qr/QrTicket.h"

#include <QDateTime>
#include <QJsonObject>
#include <QVariantMap>

// A ticket with a validity window and a tick count that the issuer's app
// advances every tick interval; made from ticket text of 12 fields.
class DynamicQr : public QrTicket
{
public:
    static const QString MyTemplate; // "dynamicqr"

    explicit DynamicQr(const QString& text);

    bool isEmpty() const override;
    int id() const override;
    int issuedTicketId() const;
    int axisId() const; // the format has no axis: always 0
    int userId() const;
    QString deviceUuid() const;
    int issueTimestamp() const;
    QDateTime issueDateTime() const; // UTC
    int fareProductId() const;
    QString ticketType() const;
    int passengerTypeId() const;
    bool validityStartDateIsNull() const;
    QDateTime validityStartDate() const; // local; null when not set
    int lifeSpan() const;
    // Seconds left of the validity window at the current time; 0 once over.
    unsigned int remainingSec() const;
    int carrierId() const;
    int tickInterval() const;
    quint16 tickCount() const; // the low 16 bits of the tick count
    // carrier-000-user-device-ticket, each part zero-padded.
    QString uid() const;

    QString toString() const override;
    QJsonObject toJson() const;

private:
    QVariantMap m_fields;
};
