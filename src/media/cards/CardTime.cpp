#include "media/cards/CardTime.h"

#include <atomic>
#include <ctime>

// Card documents carry thousands of these texts per second on a small board,
// so the usual shapes are read and written by hand; anything unusual goes
// through Qt's own ISO parser so that its rules still apply.

namespace {

const QDate kNeverDate(1990, 1, 1);

std::atomic<CardTime::Clock> g_clock{nullptr};

inline int digit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') ? int(u - '0') : -1;
}

// Reads n decimal digits at pos; -1 when any is not a digit.
int number(const QString& text, int pos, int n)
{
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const int d = digit(text.at(pos + i));
        if (d < 0)
            return -1;
        value = value * 10 + d;
    }
    return value;
}

// "yyyy-MM-dd" at the start of text (text holds at least 10 characters).
QDate dateAt(const QString& text)
{
    if (text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return QDate();
    const int y = number(text, 0, 4);
    const int m = number(text, 5, 2);
    const int d = number(text, 8, 2);
    if (y < 0 || m < 0 || d < 0)
        return QDate();
    return QDate(y, m, d); // invalid for impossible days
}

// "hh:mm:ss" at pos.
QTime timeAt(const QString& text, int pos)
{
    if (text.at(pos + 2) != QLatin1Char(':') || text.at(pos + 5) != QLatin1Char(':'))
        return QTime();
    const int h = number(text, pos, 2);
    const int mi = number(text, pos + 3, 2);
    const int s = number(text, pos + 6, 2);
    if (h < 0 || mi < 0 || s < 0 || !QTime::isValid(h, mi, s))
        return QTime();
    return QTime(h, mi, s);
}

inline void put(QChar*& out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    out += width;
}

// "yyyy-MM-ddThh:mm:ss" of a date in years 0..9999; suffix appended.
QString formatPlain(const QDate& date, const QTime& time, char suffix)
{
    QString result(suffix ? 20 : 19, Qt::Uninitialized);
    QChar* out = result.data();
    put(out, date.year(), 4);
    *out++ = QLatin1Char('-');
    put(out, date.month(), 2);
    *out++ = QLatin1Char('-');
    put(out, date.day(), 2);
    *out++ = QLatin1Char('T');
    put(out, time.hour(), 2);
    *out++ = QLatin1Char(':');
    put(out, time.minute(), 2);
    *out++ = QLatin1Char(':');
    put(out, time.second(), 2);
    if (suffix)
        *out = QLatin1Char(suffix);
    return result;
}

inline bool plainYear(const QDate& date)
{
    return date.year() >= 0 && date.year() <= 9999;
}

} // namespace

namespace CardTime {

QDateTime never()
{
    static const QDateTime moment(kNeverDate, QTime(0, 0), Qt::UTC);
    return moment;
}

QDate neverDate()
{
    return kNeverDate;
}

bool isNever(const QDateTime& stamp)
{
    static const qint64 msecs = never().toMSecsSinceEpoch();
    return stamp.isValid() && stamp.toMSecsSinceEpoch() == msecs;
}

bool isNever(const QDate& date)
{
    return date == kNeverDate;
}

QDateTime parseStamp(const QString& text)
{
    if (text.size() != 20 || text.at(10) != QLatin1Char('T') || text.at(19) != QLatin1Char('Z'))
        return QDateTime();
    const QDate date = dateAt(text);
    const QTime time = timeAt(text, 11);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QString formatStamp(const QDateTime& stamp)
{
    if (!stamp.isValid())
        return QString();
    const QDate date = stamp.date();
    if (!plainYear(date))
        return stamp.toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
    return formatPlain(date, stamp.time(), 'Z');
}

QDate parseDate(const QString& text)
{
    if (text.size() != 10)
        return QDate();
    return dateAt(text);
}

QString formatDate(const QDate& date)
{
    if (!date.isValid())
        return QString();
    if (!plainYear(date))
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    QString result(10, Qt::Uninitialized);
    QChar* out = result.data();
    put(out, date.year(), 4);
    *out++ = QLatin1Char('-');
    put(out, date.month(), 2);
    *out++ = QLatin1Char('-');
    put(out, date.day(), 2);
    return result;
}

QDateTime parseIsoStamp(const QString& text)
{
    const int size = text.size();
    if ((size == 19 || (size == 20 && text.at(19) == QLatin1Char('Z')))
        && text.at(10) == QLatin1Char('T')) {
        const QDate date = dateAt(text);
        const QTime time = timeAt(text, 11);
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, size == 20 ? Qt::UTC : Qt::LocalTime);
    }
    return QDateTime::fromString(text, Qt::ISODate);
}

QString formatIsoStamp(const QDateTime& stamp)
{
    if (!stamp.isValid())
        return QString();
    const Qt::TimeSpec timeSpec = stamp.timeSpec();
    const QTime time = stamp.time();
    if (plainYear(stamp.date()) && (timeSpec == Qt::UTC || timeSpec == Qt::LocalTime))
        return formatPlain(stamp.date(), time, timeSpec == Qt::UTC ? 'Z' : 0);
    return stamp.toString(Qt::ISODate);
}

QDate parseIsoDate(const QString& text)
{
    if (text.size() == 10) {
        const QDate date = dateAt(text);
        if (date.isValid())
            return date;
    }
    return QDate::fromString(text, Qt::ISODate);
}

QString formatIsoDate(const QDate& date)
{
    return formatDate(date);
}

QDateTime nowUtc()
{
    const Clock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

QDate today()
{
    const QDateTime now = nowUtc();
    // Qt's own conversion reads the zone rules three times (two of them
    // for the local moment it builds around the date). The date alone needs
    // one reading: tzset() looks at the zone file and TZ again (so a changed
    // zone is seen at the next call), localtime_r() then applies the rules,
    // daylight saving included, as Qt does for moments from 1970 to 2037.
    // Outside those years Qt's rules differ: it answers there.
    constexpr qint64 lastLocalMSecs = qint64(2145916799) * 1000; // 2037-12-31T23:59:59Z
    const qint64 msecs = now.toMSecsSinceEpoch();
    if (now.isValid() && msecs >= 0 && msecs <= lastLocalMSecs) {
        const time_t seconds = time_t(msecs / 1000);
        struct tm local;
        tzset();
        if (localtime_r(&seconds, &local))
            return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
    return now.toLocalTime().date();
}

void setClock(Clock clock)
{
    g_clock.store(clock, std::memory_order_release);
}

} // namespace CardTime
