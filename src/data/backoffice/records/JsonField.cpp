/*
 * Implements the strict JSON readers: each checks the value's JSON type first and returns that
 * type's default rather than converting.
 */
#include "data/backoffice/records/JsonField.h"

#include <cmath>
#include <limits>

namespace tulvan {
namespace JsonField {

int wholeInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 1.5, NaN and infinities read 0 instead of being truncated; 3.0 reads 3.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return 0;
    // 3e9 is whole but above the int maximum, so it reads 0 before the cast could overflow.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

QString text(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

bool flag(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

double number(const QJsonValue& value)
{
    return value.isDouble() ? value.toDouble() : 0.0;
}

} // namespace JsonField
} // namespace tulvan
