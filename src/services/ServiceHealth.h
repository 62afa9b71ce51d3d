#pragma once

#include <QString>

namespace services {

// The health text every service client reports: the service's own flag
// first, then the condition of the device it drives.
inline QString calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    if (!serviceOk)
        return QStringLiteral("CRITICAL");
    return deviceOk ? QStringLiteral("GOOD") : QStringLiteral("WARNING");
}

} // namespace services
