#include "validation/RfidValidator.h"

RfidValidator::RfidValidator(DBManager& dbManager)
    : QObject(nullptr)
    , m_dbManager(dbManager)
{
}

QDateTime RfidValidator::standardiseTime(const QDateTime& time)
{
    const qint64 seconds = time.toMSecsSinceEpoch() / 1000;
    // Truncation toward zero: a time before 1970 has negative seconds, whose
    // oddness is judged the same way.
    return seconds % 2 != 0 ? time.addSecs(-1) : time;
}
