#pragma once

// Helpers shared by the QR ticket formats: splitting a ticket text into its
// fields, reading numbers from them, and reading back the field map.

#include <QDateTime>
#include <QString>
#include <QStringRef>
#include <QVariant>
#include <QVariantMap>
#include <QVarLengthArray>
#include <QVector>

namespace QrTicketFields {

// The '|'-separated fields of a ticket text, one trailing '|' ignored and
// empty fields kept. The references point into text.
QVector<QStringRef> split(const QString& text);

// A signed (unsigned) 32-bit decimal number; 0 when the field is not one.
int toInt(const QStringRef& field);
uint toUInt(const QStringRef& field);

// A field's entry read as int, unsigned int, text or flag; a missing entry
// gives 0, the empty text or false.
int intValue(const QVariantMap& fields, const QString& name);
uint uintValue(const QVariantMap& fields, const QString& name);
QString textValue(const QVariantMap& fields, const QString& name);
bool boolValue(const QVariantMap& fields, const QString& name);

// Gathers a ticket's entries by index and fills the map in key order at the
// end, so that every insertion goes straight to the end of the map instead
// of searching it. keys must be sorted and outlive the builder.
class FieldMapBuilder
{
public:
    FieldMapBuilder(const QString* keys, int count);

    void set(int index, const QVariant& value);
    QVariantMap build() const;

private:
    const QString* m_keys;
    int m_count;
    QVarLengthArray<QVariant, 24> m_values;
    QVarLengthArray<bool, 24> m_present;
};

// Appends one line of a ticket's log text: label padded to 20, ": ", value.
void appendLine(QString& text, const char* label, const QString& value);

// Seconds since 1970 read as unsigned, as a local date-time.
QDateTime localDateTime(int seconds);

// The format of the date-times in a ticket's JSON.
QString jsonDateTime(const QDateTime& dateTime);

} // namespace QrTicketFields
