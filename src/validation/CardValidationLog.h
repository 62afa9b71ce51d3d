#pragma once

#include "validation/CardValidationCommon.h"

#include <QDebug>

// Log streams of the card validators, each line starting with the
// validator's tag. A line whose level the log does not show is skipped
// whole, its arguments included, so nothing may be written into a line that
// must happen anyway.
#define CARD_VALIDATION_INFO(tag)                                                                 \
    for (bool cvShown = CardValidation::infoShown(); cvShown; cvShown = false)                    \
    qInfo().noquote().nospace() << tag
#define CARD_VALIDATION_WARNING(tag)                                                              \
    for (bool cvShown = CardValidation::warningShown(); cvShown; cvShown = false)                 \
    qWarning().noquote().nospace() << tag
#define CARD_VALIDATION_CRITICAL(tag)                                                             \
    for (bool cvShown = CardValidation::criticalShown(); cvShown; cvShown = false)                \
    qCritical().noquote().nospace() << tag
