#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tulvan {

// The reading rules every back-office record applies to its JSON members:
// a value of the wrong JSON type reads as the type's default, never as a
// converted value, so a peer's malformed member cannot pass for a real one.
namespace JsonField {

// A JSON number with a whole value in the int range; anything else 0.
int wholeInt(const QJsonValue& value);

// A JSON string; anything else empty text.
QString text(const QJsonValue& value);

// A JSON boolean; anything else false.
bool flag(const QJsonValue& value);

// A JSON number; anything else 0.
double number(const QJsonValue& value);

// The same rules on a member of an object.
inline int wholeInt(const QJsonObject& object, const QString& key)
{
    return wholeInt(object.value(key));
}
inline QString text(const QJsonObject& object, const QString& key)
{
    return text(object.value(key));
}
inline bool flag(const QJsonObject& object, const QString& key)
{
    return flag(object.value(key));
}
inline double number(const QJsonObject& object, const QString& key)
{
    return number(object.value(key));
}

} // namespace JsonField
} // namespace tulvan
