#include "media/qr/QrTicketFactory.h"

#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"

QrTicketFactory::~QrTicketFactory() = default;

QrTicket* QrTicketFactory::create(const QString& text) const
{
    // Counting separators gives the same count as splitting, without copies;
    // one trailing '|' does not open a field.
    int fields = text.count(QLatin1Char('|')) + 1;
    if (text.endsWith(QLatin1Char('|')))
        --fields;
    switch (fields) {
    case 12:
        return new DynamicQr(text);
    case 16:
    case 19:
        return new Ostrana_v1(text);
    default:
        return nullptr;
    }
}
