#pragma once

#include "media/ValidatorResult.h"

#include <QDateTime>
#include <QString>

class Configuration;
class DBManager;

namespace tulvan {
class Route;
}

// What the validators of the first-generation card formats (DESFire v3 and
// v2, Ultralight C v1) share beyond the rule checks: the pass-back test with
// its logs, the blacklist lookup and the blocking of a listed card, the
// carrier test, the period-pass calendar and the verdict's route part. Log
// lines carry the calling validator's tag.
namespace FirstGeneration {

// True (with a warning) when the validation time lies within the pass-back
// seconds after the last tap and that tap was on the route's axis. A last
// tap that is "never" (or invalid) means the card was not used before.
bool passbackDetected(const char* tag, const QDateTime& lastTap, int lastRouteId, tulvan::Route& route,
                      const QDateTime& time, const Configuration& configuration, DBManager& dbManager);

// The deny reason of a card state other than active: 0 for the states that
// do not refuse the card (monitored, auto-reload disabled, unblocked; they
// go on to pay with their products, with a warning).
int denyReasonForState(const char* tag, int status);

// The outcome of the blacklist step.
struct Blacklisting
{
    bool listed = false;
    int blockReason = 0; // the entry's reason
    int newStatus = 0;   // the card state the card is blocked with
    int deviceId = 0;    // the device that blocks it (0 without a device record)
    int deviceType = 0;
};

// Asks the database service for the card's blacklist entry (blocking; no
// answer counts as not listed) and, when listed, logs the blocking.
Blacklisting checkBlacklist(const char* tag, DBManager& dbManager, const QString& uid);

// True when the card's carrier is the device's. Without a device record the
// card cannot be told from another operator's and fails.
bool carrierMatches(const char* tag, DBManager& dbManager, int cardCarrierId);

// A period pass of `days` days activated at `activation`: it ends `days` x
// 24 hours later (hourly), or at 00:00 UTC of that date; "never" while
// pending.
QDateTime periodPassExpiry(int status, int days, const QDateTime& activation, bool hourly);
// Days left: all of them while pending or not yet started; the midnights
// to the expiry while active; 0 otherwise.
int periodPassRemainingDays(int status, int days, const QDateTime& activation, const QDateTime& time,
                            bool hourly);

// The route information and, when the route's fare products name the
// passenger type, that type on the verdict.
void setRouteAndPassengerType(ValidatorResult& result, tulvan::Route* route, int passengerType);

// "yyyy/MM/dd", the expiry text of the passenger screens.
QString expiryText(const QDateTime& time);
QString expiryText(const QDate& date);

} // namespace FirstGeneration
