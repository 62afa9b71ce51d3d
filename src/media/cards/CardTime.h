#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// Dates and time stamps of card documents, and the one "never" value.
//
// The date 1990-01-01 and the moment 1990-01-01 00:00:00 mean "never" or
// "not set" on every card format and in every rule check. The moment is held
// in UTC, so a record's default and a document's "1990-01-01T00:00:00Z" are
// the same instant whatever the device's time zone; written with the card
// pattern it is still the text "1990-01-01T00:00:00Z".
namespace CardTime {

// 1990-01-01 00:00:00 UTC.
QDateTime never();
// 1990-01-01.
QDate neverDate();
// True when the time stamp is the instant of never() (whatever its time zone form).
bool isNever(const QDateTime& stamp);
bool isNever(const QDate& date);

// The fixed card patterns: "yyyy-MM-ddThh:mm:ssZ" (T and Z literal) and
// "yyyy-MM-dd". A stamp's digits are taken as UTC without shifting; a text
// that does not match gives an invalid value. Writing formats the value's own
// date and time with no conversion; an invalid value writes "".
QDateTime parseStamp(const QString& text);
QString formatStamp(const QDateTime& stamp);
QDate parseDate(const QString& text);
QString formatDate(const QDate& date);

// ISO 8601 texts: "yyyy-MM-ddThh:mm:ss" with an optional zone suffix; "Z"
// reads as UTC, an offset as that offset, no suffix as local time. Writing
// adds "Z" for UTC, the offset for an offset value and nothing for local
// time; an invalid value writes "".
QDateTime parseIsoStamp(const QString& text);
QString formatIsoStamp(const QDateTime& stamp);
QDate parseIsoDate(const QString& text);
QString formatIsoDate(const QDate& date);

// The card formats' clock: the current UTC time, and the device's local
// date of it (the day that daily card counters belong to). Tests replace the
// clock with a fixed one; nullptr restores the system clock.
using Clock = QDateTime (*)();
QDateTime nowUtc();
QDate today();
void setClock(Clock clock);

} // namespace CardTime
