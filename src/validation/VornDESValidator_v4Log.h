#pragma once

#include "validation/CardValidationLog.h"

// Log streams of the DESFire v4 validator: every line carries its tag.
#define VORNDES_V4_TAG "[validator::VornDESv4] "
#define v4Info() CARD_VALIDATION_INFO(VORNDES_V4_TAG)
#define v4Warning() CARD_VALIDATION_WARNING(VORNDES_V4_TAG)
#define v4Critical() CARD_VALIDATION_CRITICAL(VORNDES_V4_TAG)
