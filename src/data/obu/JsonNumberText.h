#pragma once

#include <QJsonValue>
#include <QString>

namespace tulvan {

// The OBU sends public ids as JSON strings holding a decimal integer. Anything
// else (a missing key, a JSON number, text that is not a number) reads as 0.
inline int intFromNumberText(const QJsonValue& value)
{
    if (!value.isString())
        return 0;
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : 0;
}

} // namespace tulvan
