#pragma once

#include <QString>

class QrTicket;

// Makes the ticket object of a decrypted ticket text, telling the formats
// apart by their number of '|'-separated fields.
class QrTicketFactory
{
public:
    virtual ~QrTicketFactory();

    // A new DynamicQr (12 fields) or Ostrana_v1 (16 or 19 fields), owned by
    // the caller; null for any other count. The ticket may still be empty.
    QrTicket* create(const QString& text) const;
};
