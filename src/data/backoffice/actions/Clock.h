#pragma once

#include <QDateTime>

#include <functional>

namespace tulvan {

// Source of the current local date and time; replaceable so that schedules
// spanning hours can be checked without waiting for them.
using Clock = std::function<QDateTime()>;

inline Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

} // namespace tulvan
