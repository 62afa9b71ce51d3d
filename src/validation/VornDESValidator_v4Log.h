#pragma once

#include <QDebug>

// Log streams of the DESFire v4 validator: every line carries its tag.
#define v4Info() qInfo().noquote().nospace() << "[validator::VornDESv4] "
#define v4Warning() qWarning().noquote().nospace() << "[validator::VornDESv4] "
#define v4Critical() qCritical().noquote().nospace() << "[validator::VornDESv4] "
