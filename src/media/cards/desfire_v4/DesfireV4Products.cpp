/*
 * Works out a product slot's time rules from its type, status, activation stamp, initial value and
 * unit, which is "days" or "minutes": when a period pass ends, whether a product has run out, and
 * how much time it has left. expiryTimestamp underlies expired and remainingMinutes. remainingDays
 * rounds remainingMinutes to whole days, and remainingTime picks one of the two by unit. The
 * helpers floor-divide and clamp so that 64-bit arithmetic lands safely in int.
 */
#include "media/cards/desfire_v4/DesfireV4Card.h"

#include "media/cards/CardTime.h"

#include <limits>

// Time rules of a product slot.

namespace VornDESv4 {

namespace {

const QString kDays = QStringLiteral("days");
const QString kMinutes = QStringLiteral("minutes");

constexpr int kMinutesPerDay = 1440;

// Rounds toward minus infinity where C++ division truncates toward zero, so floorDiv(-7, 2) is -4,
// not -3.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int clampToInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

// Seconds to whole minutes, halves rounded up.
qint64 desfireV4ProductsRoundedMinutes(qint64 seconds)
{
    // Adding 30 before flooring rounds to the nearest minute: 89 s gives 1, 90 s gives 2 and -31 s
    // gives -1.
    return floorDiv(seconds + 30, 60);
}

} // namespace

QDateTime Card::ProductStruct::expiryTimestamp(bool dayEnd) const
{
    if (productType != PeriodPass)
        return CardTime::never();
    if (status == Pending && CardTime::isNever(activationTimestamp))
        return CardTime::never();
    if (valueUnit == kDays) {
        // With dayEnd the pass ends at midnight UTC, that many days after the activation date.
        // Without it the pass keeps the activation's time of day: activated at 14:20 with 2 days,
        // it ends two days later at 14:20.
        if (dayEnd)
            return QDateTime(activationTimestamp.date().addDays(initialValue), QTime(0, 0), Qt::UTC);
        return activationTimestamp.addDays(initialValue);
    }
    if (valueUnit == kMinutes)
        return activationTimestamp.addSecs(qint64(initialValue) * 60);
    return CardTime::never();
}

bool Card::ProductStruct::expired(const QDateTime& now, bool dayEnd) const
{
    if (status == Expired)
        return true;
    if (status != Active)
        return false;
    if (productType == PeriodPass) {
        // An expiry that cannot be worked out (unreadable activation time)
        // cannot keep a pass running.
        const QDateTime expiry = expiryTimestamp(dayEnd);
        return !expiry.isValid() || expiry < now;
    }
    if (productType == StoredJourneys)
        return remainingValue <= 0;
    return false;
}

int Card::ProductStruct::initialMinutes() const
{
    if (valueUnit == kDays)
        return clampToInt(qint64(initialValue) * kMinutesPerDay);
    return initialValue;
}

int Card::ProductStruct::remainingMinutes(const QDateTime& now, bool dayEnd) const
{
    if (productType != PeriodPass)
        return 0;
    if (status == Pending)
        return initialMinutes();
    if (status != Active)
        return 0;
    // An activation at or after now leaves the full time.
    if (!(activationTimestamp < now))
        return initialMinutes();
    const qint64 minutes = desfireV4ProductsRoundedMinutes(now.secsTo(expiryTimestamp(dayEnd)));
    // A pass past its expiry has 0 left, not a negative count.
    return minutes < 0 ? 0 : clampToInt(minutes);
}

int Card::ProductStruct::remainingDays(const QDateTime& now, bool dayEnd) const
{
    // Rounds to the nearest whole day, halves up: 2160 minutes (1.5 days) give 2, and 2159 give 1.
    return clampToInt(floorDiv(qint64(remainingMinutes(now, dayEnd)) + kMinutesPerDay / 2, kMinutesPerDay));
}

QString Card::ProductStruct::initialTime() const
{
    return QStringLiteral("%1 %2").arg(initialValue).arg(valueUnit);
}

QString Card::ProductStruct::remainingTime(const QDateTime& now, bool dayEnd) const
{
    if (valueUnit == kMinutes)
        return QStringLiteral("%1 minute(s)").arg(remainingMinutes(now, dayEnd));
    return QStringLiteral("%1 day(s)").arg(remainingDays(now, dayEnd));
}

bool Card::ProductStruct::eligibleForActivation(const QDateTime& now) const
{
    if (status != Active && status != Pending && status != Preallocated)
        return false;
    // A product is ready once its activation time has arrived, including exactly now.
    return !(now < activationTimestamp);
}

} // namespace VornDESv4
