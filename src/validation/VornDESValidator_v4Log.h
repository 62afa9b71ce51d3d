#pragma once

#include "validation/CardValidationCommon.h"

#include <QDebug>

// Log streams of the DESFire v4 validator: every line carries its tag. A line
// whose level the log does not show is skipped whole, its arguments
// included, so nothing may be written into a line that must happen anyway.
// The tag goes in as a string made at compile time: no conversion per line.
#define VORNDES_V4_TAG "[validator::VornDESv4] "
#define v4Info()                                                                                  \
    for (bool v4Shown = CardValidation::infoShown(); v4Shown; v4Shown = false)                    \
    qInfo().noquote().nospace() << QStringLiteral(VORNDES_V4_TAG)
#define v4Warning()                                                                               \
    for (bool v4Shown = CardValidation::warningShown(); v4Shown; v4Shown = false)                 \
    qWarning().noquote().nospace() << QStringLiteral(VORNDES_V4_TAG)
#define v4Critical()                                                                              \
    for (bool v4Shown = CardValidation::criticalShown(); v4Shown; v4Shown = false)                \
    qCritical().noquote().nospace() << QStringLiteral(VORNDES_V4_TAG)
