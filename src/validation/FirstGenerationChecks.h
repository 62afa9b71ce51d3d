#pragma once

#include "media/ValidatorResult.h"

#include <QDateTime>
#include <QString>

#include <QMap>

class Configuration;
class DBManager;
class PeriodPassRecord;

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

// True when the fare product may be used on the route (its own products or
// its axis's); otherwise logs that the product is set aside.
bool productValidHere(const char* tag, int productId, tulvan::Route* route);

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

// The blacklist step with its consequence: a listed card is blocked at
// `time` with the entry's card state and device.
template <typename Card>
Blacklisting blockIfBlacklisted(const char* tag, DBManager& dbManager, Card& card, const QDateTime& time)
{
    const Blacklisting listing = checkBlacklist(tag, dbManager, card.getUid());
    if (listing.listed)
        card.block(listing.newStatus, listing.deviceId, listing.deviceType, time);
    return listing;
}

// True (with its logs) when the card's passenger type has expired: the
// caller then sets the card's passenger type to adult (1).
bool passengerTypeExpired(const char* tag, const QDate& passengerTypeExpiry);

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

// The verdict's product part of the formats with separate pass and
// stored-journeys records: the product used (the stored journeys when both
// are set), its activation and a pass's days.
template <typename PeriodPass, typename StoredJourneys>
void setProduct(ValidatorResult& result, const PeriodPass* periodPass, const StoredJourneys* storedJourneys)
{
    if (periodPass) {
        result.setFareProductId(periodPass->getProductId());
        result.setFpActivationTimestamp(periodPass->getActivationTimestamp());
        result.setInitialValue(periodPass->getDays());
    }
    if (storedJourneys) {
        result.setFareProductId(storedJourneys->getProductId());
        result.setFpActivationTimestamp(storedJourneys->getActivationTimestamp());
    }
}

// What the product rules of the formats with separate pass and
// stored-journeys records (DESFire v2, Ultralight C v1) decide about one
// record: usable (deny reason 0), expired (the caller marks it so), or
// refused without a change.
struct Judgement
{
    int denyReason = 0;
    bool expired = false;
    QString expiry; // "yyyy/MM/dd" of an expired pass
};

// Expired (status 12, or active past its end: 201 with its end date), not
// eligible for activation (301), or not for the passenger type (202).
Judgement judgePeriodPass(const char* tag, const PeriodPassRecord& pass, int passengerType, tulvan::Route* route,
                          const QDateTime& time, bool hourly);

// Expired (status 12: 201; active without journeys: 204), not eligible for
// activation (301), not for the passenger type (202), or without a journey
// to take (204, unchanged: a pending record that holds none).
Judgement judgeStoredJourneys(const char* tag, int productId, int status, int remainingJourneys,
                              const QDateTime& activation, const QMap<QString, int>& statusMap,
                              int passengerType, tulvan::Route* route, const QDateTime& time);

// The route information and, when the route's fare products name the
// passenger type, that type on the verdict.
void setRouteAndPassengerType(ValidatorResult& result, tulvan::Route* route, int passengerType);

// What the summary after "--- VALIDATION END ---" reports of a tap.
struct Summary
{
    const ValidatorResult* result = nullptr;
    int amount = 0;
    bool hasCounter = false; // the format counts its transactions
    int transactionCounter = 0;
    QString uid;
    QString cardTemplate;
    int passengerTypeId = 0;
    int fareProductId = 0;
    tulvan::Route* route = nullptr;
};
void printSummary(const char* tag, const Summary& summary, bool hourly);

// "yyyy/MM/dd", the expiry text of the passenger screens.
QString expiryText(const QDateTime& time);
QString expiryText(const QDate& date);

} // namespace FirstGeneration
