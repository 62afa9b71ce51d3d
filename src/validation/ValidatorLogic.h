#pragma once

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

class RfidCard;

namespace tulvan {
class Route;
}

// Rule checks shared by the card validators and the card inspectors. Each
// answers and writes one log line; what a failed check leads to is the
// caller's decision. The date 1990-01-01 (00:00 UTC for a time) means "not
// set" in every check. "Today" is the card formats' clock (CardTime).
class ValidatorLogic
{
public:
    // "never", "0 sec", or the time since the last tap in its largest units
    // (a month counts 30 days).
    static QString lastTapInterval(const QDateTime& lastTap, const QDateTime& now);
    // True when the last tap on this axis is less than `seconds` ago.
    static bool checkPassback(const QDateTime& lastTap, int lastAxisId, tulvan::Route* route,
                              const QDateTime& now, int seconds);
    static bool checkCardTransactionCounter(int counter);
    static bool checkCardIssuer(int issuer);
    // True when the expiry date is before the reference date.
    static bool checkCardExpired(const QDate& expiry, const QDate& reference);
    // True when the date is before today.
    static bool checkPassengerTypeExpiry(const QDate& expiry);
    static int calculateAge(const QDate& birth);
    // True when a fare product of that id on the route admits the type.
    static bool checkPassengerType(int fareProductId, int passengerTypeId, tulvan::Route* route);
    static bool checkProductEligibleForActivation(const QDateTime& activation, int status,
                                                  QMap<QString, int> statusMap,
                                                  const QDateTime& now);
    // The state checks read the first-generation formats only ("VornDESv2",
    // "VornDESv3", "VornLUC"); any other card is "Unknown Card Template."
    // and answers false.
    static bool checkCardIsIssued(RfidCard* card);
    static bool checkCardBlocked(RfidCard* card);
    static bool checkCardVersion(RfidCard* card);
    // True when the product is valid at the bus's current position.
    static bool checkProductValidInRouteOrAxis(int fareProductId, tulvan::Route* route);
};
