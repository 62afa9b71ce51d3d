#pragma once

#include "validation/CardValidationLog.h"

// Log streams of the DESFire v4 validator: every line carries its tag. The
// tag goes in as a string made at compile time: no conversion per line.
#define VORNDES_V4_TAG "[validator::VornDESv4] "
#define v4Info() CARD_VALIDATION_INFO(QStringLiteral(VORNDES_V4_TAG))
#define v4Warning() CARD_VALIDATION_WARNING(QStringLiteral(VORNDES_V4_TAG))
#define v4Critical() CARD_VALIDATION_CRITICAL(QStringLiteral(VORNDES_V4_TAG))
