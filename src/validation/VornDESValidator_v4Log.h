#pragma once

#include <QDebug>

// Log streams of the DESFire v4 validator: every line carries its tag.
#define VORNDES_V4_TAG "[validator::VornDESv4] "
#define v4Info() qInfo().noquote().nospace() << VORNDES_V4_TAG
#define v4Warning() qWarning().noquote().nospace() << VORNDES_V4_TAG
#define v4Critical() qCritical().noquote().nospace() << VORNDES_V4_TAG
