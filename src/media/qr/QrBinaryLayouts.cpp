// The compact binary ticket layouts and their conversion to ticket text.
#include "media/qr/QrCrypto_v1.h"

#include <QtDebug>

namespace {

// Joins the fields of one ticket text with '|'. The text is built in a
// fixed buffer and made a QString once: the longest layout gives 19 fields
// of at most 10 digits, far below the buffer's size.
class TicketTextBuilder
{
public:
    void add(const QString& field)
    {
        separate();
        for (const QChar c : field)
            put(c.toLatin1());
    }
    void add(const char* field)
    {
        separate();
        while (*field)
            put(*field++);
    }
    void add(quint32 value)
    {
        separate();
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            put(digits[--count]);
    }

    QString text() const { return QString::fromLatin1(m_buffer, m_size); }

private:
    void separate()
    {
        if (m_first)
            m_first = false;
        else
            put('|');
    }
    void put(char c)
    {
        if (m_size < static_cast<int>(sizeof m_buffer))
            m_buffer[m_size++] = c;
    }

    char m_buffer[320];
    int m_size = 0;
    bool m_first = true;
};

// The open-ticket byte: any non-zero value marks an open ticket, and the
// ticket parser only recognises the text "true".
const char* openTicketText(unsigned char flag)
{
    return flag != 0 ? "true" : "false";
}

const char* ostranaTicketType(unsigned char code)
{
    switch (code) {
    case 0:
        return "PASSENGER";
    case 1:
        return "PARCEL";
    default:
        return "";
    }
}

const char* dynamicTicketType(unsigned char code)
{
    switch (code) {
    case 0:
        return "PASSENGER";
    case 1:
        return "PASSENGER/OPEN/RETURN";
    case 2:
        return "PARCEL";
    case 3:
        return "DYNAMIC";
    default:
        return "";
    }
}

// Offsets of the fields in which the v2 and v2.1 layouts differ.
struct OstranaLayout
{
    int ticketIdWidth;
    int routeExecution;
    int seat;
    int openFlag;
    int ticketType;
    int parcel;
    int productWidth; // parcel id and fare-product id
    int fareProduct;
    int passengerType;
    int validityStart;
    int lifeSpan;
    int carrier;
};

constexpr OstranaLayout kV2{2, 26, 30, 31, 32, 33, 2, 35, 37, 38, 42, 46};
constexpr OstranaLayout kV21{4, 28, 32, 33, 34, 35, 4, 39, 43, 44, 48, 52};

QString ostranaText(const QVector<unsigned char>& bytes, const OstranaLayout& layout)
{
    TicketTextBuilder text;
    text.add(readInteger(bytes, 0, 2));                         // axisId
    text.add(readInteger(bytes, 2, 2));                         // userId
    text.add(readInteger(bytes, 4, 2));                         // deviceUuid
    text.add(readString(bytes, 6, 10));                         // reservationCode
    text.add(readInteger(bytes, 16, 2));                        // fromStopGroupId
    text.add(readInteger(bytes, 18, 2));                        // toStopGroupId
    text.add(readInteger(bytes, 20, 4));                        // issueTimestamp
    text.add(readInteger(bytes, 24, layout.ticketIdWidth));     // issuedTicketId
    text.add(readInteger(bytes, layout.routeExecution, 4));     // routeExecutionId
    text.add(readInteger(bytes, layout.seat, 1));               // seatNumber
    text.add(openTicketText(bytes.at(layout.openFlag)));        // openTicket
    text.add(ostranaTicketType(bytes.at(layout.ticketType)));   // ticketType
    text.add(readInteger(bytes, layout.parcel, layout.productWidth));      // parcelId
    text.add(readInteger(bytes, layout.fareProduct, layout.productWidth)); // fareProductId
    text.add(readInteger(bytes, layout.passengerType, 1));      // passengerTypeId
    text.add("0");                                              // expiryDate, not carried
    text.add(readInteger(bytes, layout.validityStart, 4));      // validityStartDate
    text.add(readInteger(bytes, layout.lifeSpan, 4));           // lifeSpan
    text.add(readInteger(bytes, layout.carrier, 2));            // carrierId
    return text.text();
}

} // namespace

quint32 readInteger(const QVector<unsigned char>& bytes, int offset, int length)
{
    quint32 value = 0;
    const int used = length < 4 ? length : 4;
    for (int i = used - 1; i >= 0; --i)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

QString readString(const QVector<unsigned char>& bytes, int offset, int length)
{
    QString text;
    if (length <= 0)
        return text;
    text.reserve(length);
    for (int i = offset; i < offset + length; ++i) {
        const unsigned char c = bytes.at(i);
        if (c >= 0x20 && c <= 0x7E)
            text += QLatin1Char(static_cast<char>(c));
    }
    return text;
}

QString QrCrypto_v1::v2BinaryToAsciiQr(const QVector<unsigned char>& bytes)
{
    qInfo().noquote().nospace() << "[qr] " << "Converting v2 Binary Qr.";
    return ostranaText(bytes, kV2);
}

QString QrCrypto_v1::v21BinaryToAsciiQr(const QVector<unsigned char>& bytes)
{
    qInfo().noquote().nospace() << "[qr] " << "Converting v2.1 Binary Qr.";
    return ostranaText(bytes, kV21);
}

QString QrCrypto_v1::v4BinaryToAsciiQr(const QVector<unsigned char>& bytes)
{
    qInfo().noquote().nospace() << "[qr] " << "Converting v4 Binary Qr.";
    TicketTextBuilder text;
    text.add(dynamicTicketType(bytes.at(0))); // ticketType
    text.add(readInteger(bytes, 1, 4));       // userId
    text.add(readInteger(bytes, 5, 2));       // deviceUuid
    text.add(readInteger(bytes, 7, 4));       // issueTimestamp
    text.add(readInteger(bytes, 11, 4));      // issuedTicketId
    text.add(readInteger(bytes, 15, 4));      // fareProductId
    text.add(readInteger(bytes, 19, 1));      // passengerTypeId
    text.add(readInteger(bytes, 20, 4));      // validityStartDate
    text.add(readInteger(bytes, 24, 4));      // lifeSpan
    text.add(readInteger(bytes, 28, 2));      // carrierId
    text.add(readInteger(bytes, 30, 1));      // tickInterval
    text.add(readInteger(bytes, 31, 2));      // tickCount
    return text.text();
}
