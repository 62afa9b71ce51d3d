#pragma once

#include "media/qr/QrTicket.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QVariantMap>

// A passenger or parcel ticket for a journey between two stop groups of an
// axis, made from ticket text (19 or 16 fields) or from a stored record.
class Ostrana_v1 : public QrTicket
{
public:
    static const QString MyTemplate; // "ostrana_v1"

    explicit Ostrana_v1(const QString& text);
    explicit Ostrana_v1(const QJsonObject& record);

    bool isEmpty() const override;
    int id() const override;
    int issuedTicketId() const;
    int axisId() const;
    int userId() const;
    QString deviceUuid() const;
    int fromStopGroupId() const;
    int toStopGroupId() const;
    int issueTimestamp() const;
    QDateTime issueDateTime() const; // UTC
    QDate expiryDate() const;        // local
    int fareProductId() const;
    bool openTicket() const;
    QString ticketType() const;
    int passengerTypeId() const;
    bool validityStartDateIsNull() const;
    QDateTime validityStartDate() const; // local; null when not set
    int lifeSpan() const;
    int carrierId() const;

    QString toString() const override;
    QJsonObject toJson() const;

private:
    QVariantMap m_fields;
};
