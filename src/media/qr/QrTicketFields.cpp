/*
 * Splits a decrypted ticket text into references to its '|'-separated fields and parses them as
 * 32-bit numbers without copying each field. It also reads typed values back from a stored field
 * map, builds that map in sorted key order, and formats log lines and date-times. The ticket
 * formats call split() first and then toInt() or toUInt() on the references, which stay valid only
 * while the original text lives and is unchanged. FieldMapBuilder collects values by index through
 * set(), and build() turns them into the map at the end.
 */
#include "media/qr/QrTicketFields.h"

#include <QDateTime>

namespace QrTicketFields {

QVector<QStringRef> split(const QString& text)
{
    // Shortening the length, instead of the text, lets a trailing '|' simply end the last field.
    // For "a|b|", length becomes 3: the '|' at 1 ends "a", the '|' at 3 is at or past length, so
    // "b" ends at 3 and the loop stops with two fields. Empty text gives one empty field.
    int length = text.size();
    if (length > 0 && text.at(length - 1) == QLatin1Char('|'))
        --length;
    QVector<QStringRef> fields;
    fields.reserve(20);
    int start = 0;
    for (;;) {
        int end = text.indexOf(QLatin1Char('|'), start);
        // A '|' at or past the shortened length can only be the ignored trailing one.
        if (end < 0 || end >= length)
            end = length;
        fields.append(text.midRef(start, end - start));
        if (end == length)
            break;
        start = end + 1;
    }
    return fields;
}

namespace {

bool isBlank(QChar c)
{
    const ushort u = c.unicode();
    // Blank means space, or tab through carriage return: tab, line feed, vertical tab, form feed,
    // carriage return.
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// Reads [blanks][sign]digits[blanks] into magnitude and sign; false when the
// text is not such a number or the magnitude exceeds limit. Parsing here
// rather than through QString's conversion avoids a temporary copy of every
// field, which is most of a ticket's construction time.
bool parseDecimal(const QStringRef& field, bool allowMinus, quint64 limitPositive,
                  quint64 limitNegative, quint64& magnitude, bool& negative)
{
    const QChar* it = field.unicode();
    const QChar* end = it + field.size();
    while (it != end && isBlank(*it))
        ++it;
    while (end != it && isBlank(*(end - 1)))
        --end;
    negative = false;
    if (it != end && (*it == QLatin1Char('+') || *it == QLatin1Char('-'))) {
        negative = *it == QLatin1Char('-');
        if (negative && !allowMinus)
            return false;
        ++it;
    }
    if (it == end)
        return false;
    // Minus gets its own limit so that the lowest int, -2147483648, still parses. The check after
    // every digit keeps magnitude at most about 4.3e9 before the next multiply, so the 64-bit
    // value never overflows.
    const quint64 limit = negative ? limitNegative : limitPositive;
    magnitude = 0;
    for (; it != end; ++it) {
        const ushort u = it->unicode();
        if (u < '0' || u > '9')
            return false;
        magnitude = magnitude * 10 + (u - '0');
        if (magnitude > limit)
            return false;
    }
    return true;
}

} // namespace

int toInt(const QStringRef& field)
{
    quint64 magnitude = 0;
    bool negative = false;
    if (!parseDecimal(field, true, 2147483647ull, 2147483648ull, magnitude, negative))
        return 0;
    // The negation goes through qint64, so a magnitude of 2147483648 becomes exactly INT_MIN.
    return negative ? static_cast<int>(-static_cast<qint64>(magnitude))
                    : static_cast<int>(magnitude);
}

uint toUInt(const QStringRef& field)
{
    quint64 magnitude = 0;
    bool negative = false;
    // A minus sign is rejected outright, so "-0" reads as 0 through failure; the negative limit is
    // never consulted.
    if (!parseDecimal(field, false, 4294967295ull, 0, magnitude, negative))
        return 0;
    return static_cast<uint>(magnitude);
}

namespace {

// A stored record keeps its JSON numbers as 64-bit integers or doubles. One
// outside the 32-bit range would wrap round, or for a huge double make the
// conversion undefined; it reads as 0 like an out-of-range number in ticket
// text.
bool numberOutside(const QVariant& value, double low, double high)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        // NaN fails both comparisons and so counts as outside. Types other than these three, such
        // as a string, are not range-checked and go straight to the conversion.
        const double number = value.toDouble();
        return !(number >= low && number <= high);
    }
    default:
        return false;
    }
}

} // namespace

int intValue(const QVariantMap& fields, const QString& name)
{
    const QVariant value = fields.value(name);
    if (numberOutside(value, -2147483648.0, 2147483647.0))
        return 0;
    return value.toInt();
}

uint uintValue(const QVariantMap& fields, const QString& name)
{
    const QVariant value = fields.value(name);
    if (numberOutside(value, 0.0, 4294967295.0))
        return 0;
    return value.toUInt();
}

QString textValue(const QVariantMap& fields, const QString& name)
{
    return fields.value(name).toString();
}

bool boolValue(const QVariantMap& fields, const QString& name)
{
    return fields.value(name).toBool();
}

FieldMapBuilder::FieldMapBuilder(const QString* keys, int count)
    : m_keys(keys)
    , m_count(count)
    , m_values(count)
    , m_present(count)
{
    for (int i = 0; i < count; ++i) {
        Q_ASSERT(i == 0 || keys[i - 1] < keys[i]);
        // Every presence flag starts false, so build() emits only the indices given to set().
        // index must lie in [0, count); a second set() on the same index overwrites the first.
        m_present[i] = false;
    }
}

void FieldMapBuilder::set(int index, const QVariant& value)
{
    m_values[index] = value;
    m_present[index] = true;
}

QVariantMap FieldMapBuilder::build() const
{
    QVariantMap map;
    for (int i = 0; i < m_count; ++i) {
        if (m_present[i])
            map.insert(map.cend(), m_keys[i], m_values[i]);
    }
    return map;
}

void appendLine(QString& text, const char* label, const QString& value)
{
    const QLatin1String name(label);
    text += name;
    // Labels of 20 characters or more get no padding; "Valid" (5) gets 15 spaces before ": ".
    if (name.size() < 20)
        text += QString(20 - name.size(), QLatin1Char(' '));
    text += QLatin1String(": ");
    text += value;
    text += QLatin1Char('\n');
}

QDateTime localDateTime(int seconds)
{
    // Going through quint32 turns negative values into times after 2038: -1 becomes 4294967295
    // seconds.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(static_cast<quint32>(seconds)),
                                         Qt::LocalTime);
}

QString jsonDateTime(const QDateTime& dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
}

} // namespace QrTicketFields
