#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

// Base of the QR ticket formats. A bare QrTicket is an empty ticket.
class QrTicket
{
public:
    explicit QrTicket(const char* typeName);
    virtual ~QrTicket();

    virtual bool isEmpty() const;
    // A text for the log.
    virtual QString toString() const;
    // The issued-ticket id.
    virtual int id() const;

    // "Ostrana_v1" or "DynamicQr": the validators are chosen by it.
    QString getQrType() const;

private:
    QString m_typeName;
};

// Tickets travel between threads as shared pointers, registered under the
// meta-type name "qrticket_ptr" when the library is loaded.
using qrticket_ptr = std::shared_ptr<QrTicket>;
Q_DECLARE_METATYPE(std::shared_ptr<QrTicket>)
