#pragma once

#include <QDebug>

// Log streams of the DESFire v3 validator: every line carries its tag.
#define V3Tag "[validator::VornDESv3] "
#define v3Info() qInfo().noquote().nospace() << V3Tag
#define v3Warning() qWarning().noquote().nospace() << V3Tag
#define v3Critical() qCritical().noquote().nospace() << V3Tag
