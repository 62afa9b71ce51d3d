#pragma once

#include "validation/CardValidationLog.h"

// Log streams of the DESFire v3 validator: every line carries its tag.
#define V3Tag "[validator::VornDESv3] "
#define v3Info() CARD_VALIDATION_INFO(V3Tag)
#define v3Warning() CARD_VALIDATION_WARNING(V3Tag)
#define v3Critical() CARD_VALIDATION_CRITICAL(V3Tag)
