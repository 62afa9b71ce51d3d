#pragma once

#include "media/ValidatorResult.h"
#include "runtime/InfoLine.h"

#include <QDateTime>
#include <QDebug>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringBuilder>

#include <algorithm>

class Configuration;

namespace tulvan {
class Route;
}

// What the card validators of the several card formats share: the code
// tables between card states, blacklist reasons, card log types and verdict
// types, the money and transfer-window arithmetic, the verdict figures by
// transaction type and the transaction summary that closes every validation.
namespace CardValidation {

// --- Code tables (each built once, with a fixed answer for unknown codes)

// Card state status -> deny reason. Active, monitored, auto-reload disabled
// and unblocked give 0 (the status itself does not refuse the card); any
// code outside the table is an invalid card (200).
int denyReasonForCardState(int status);

// Blacklist block reason -> card state status to block the card with; a
// reason outside the known ones blocks the card as stolen (2).
int cardStateForBlockReason(int blockReason);

// Card log transaction type -> verdict transaction type; unknown types read
// as a period-pass validation (8).
int verdictTypeForCardLogType(int cardLogType);

// Verdict transaction type of a ride -> card log type of its usage entry;
// any type that is not a stored-journeys, period-pass, transfer or capping
// ride is logged as an e-purse validation (23).
int usageLogTypeForVerdictType(int verdictType);

// --- Arithmetic

// A price in currency units as whole cents, rounded to the nearest cent
// (a price held as 0.29 or 1.0999999 is 29 or 110 cents); negative and
// out-of-range prices give 0.
int priceToCents(double price);

// Minutes left at `time` of a transfer window of `windowMinutes` that
// opened at `windowStart`: the window less the minutes elapsed (seconds
// / 60 rounded to the nearest minute), between 0 and the window. No window,
// or a start time that is unset or invalid, gives 0.
int remainingTransferMinutes(const QDateTime& windowStart, int windowMinutes, const QDateTime& time);

// The pass-back seconds of a device parameter's text: a decimal number;
// any other text gives 0 (no pass-back detected).
int passbackSeconds(const QString& parameterText);

// --- Verdict figures

// What the verdict reports of balances, journeys and a pass, by the
// transaction's type.
struct Figures
{
    bool hasProduct = false;
    int remainingJourneys = 0;  // the product's remaining value after the ride
    int amount = 0;             // journeys or cents this transaction took
    int balance = 0;            // e-purse balance after the transaction, cents
    int passMinutes = 0;        // period pass: minutes left
    int passInitialValue = 0;   // period pass: its initial value
};

// Stored journeys (5, 16), their transfer (12), e-purse rides (2, 14, 15)
// and period passes (8) set their figures; any other type sets none.
void setFiguresByType(ValidatorResult& result, int transactionType, const Figures& figures);

// Where the validation happened: the route's axis, running trip, current
// stop and zone.
ValidatorResult::RouteInfo routeInfoOf(const tulvan::Route& route);

// The verdict's outcome: the deny reason (0 accepts the card), the
// transaction's time and type, and the expiry text of the passenger screens.
void setOutcome(ValidatorResult& result, int denyReason, const QDateTime& time, int transactionType,
                const QString& expiry);

// The card a verdict is about: its uid, template, data, issue time and type.
template <typename Card>
void setTicket(ValidatorResult& result, Card& card, const QDateTime& issueTimestamp)
{
    result.setTicketUID(card.getUid());
    result.setTemplate(card.getTemplate());
    result.setTicketData(card.toJson());
    result.setIssueTimestamp(issueTimestamp);
    result.setCardType(card.getType());
}

// Whether the card must be written back: whether its data changed. A
// validation that meant otherwise is logged as an error, as it points to a
// change made or left out by mistake.
bool writeBackOf(const char* tag, bool intended, bool changed);

// --- Settings

// True when period passes counted in days end at 00:00 UTC of their last
// day ("vek/period_pass_hourly" false); a setting nobody registered reads as
// hourly.
bool endOfLastDay(const Configuration& configuration);

// --- Product order

// The products in the order they are tried: status ascending; between equal
// statuses a product with a running transfer window (minutesOf > 0) first,
// the one closing soonest before the others; otherwise the given order.
template <typename Product, typename MinutesOf>
QList<Product*> orderByStatusAndWindow(const QList<Product*>& products, MinutesOf minutesOf)
{
    QList<QPair<Product*, int>> entries;
    for (Product* product : products)
        entries.append({product, minutesOf(product)});
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.first->status != b.first->status)
            return a.first->status < b.first->status;
        const bool aRunning = a.second > 0;
        const bool bRunning = b.second > 0;
        if (aRunning != bRunning)
            return aRunning;
        return aRunning && a.second < b.second;
    });
    QList<Product*> ordered;
    for (const auto& entry : entries)
        ordered.append(entry.first);
    return ordered;
}

// --- Logs

// Whether lines of the level reach the log (the default logging category's
// filter, which the log level sets). A line that does not is not formatted
// either: its text, and any look-up made only for it, is skipped.
bool infoShown();
bool warningShown();
bool criticalShown();

// The texts of QDateTime::toString(Qt::ISODate) and QDate::toString(
// Qt::ISODate), made by hand for the usual values (Qt's general formatter
// costs more than the rest of a log line).
QString isoText(const QDateTime& time);
QString isoText(const QDate& date);

// One info line of a card validator, handed to the log in one piece (see
// manager::infoLine): a tap shows about a hundred lines.
template <typename Text>
void infoLine(const char* tag, const Text& text)
{
    manager::infoLine(tag, text);
}

// The frame lines of the summaries.
QString frameLine();
QString frameEndLine();

// The multi-line summary printed after "--- VALIDATION END ---".
struct TransactionSummary
{
    int denyReason = ValidatorResult::CardInvalid;
    QDateTime time;
    int transactionType = 0;
    int amount = 0;
    int transactionCounter = 0;
    // Formats without a transaction counter print the transfer minutes
    // left in its place.
    bool remainingTimeInsteadOfCounter = false;
    int remainingMinutes = 0;
    QString uid;
    QString cardTemplate;
    int passengerTypeId = 0;
    QString passengerTypeName;
    int fareProductId = 0;
    QString fareProductCode;
    int axisId = 0;
    QString axisName;
    int zoneId = 0;
    QString zoneName;
    int stopId = 0;
    QString stopName;
    bool endOfLastDay = false;
};

// Logs the summary, one info line per field, each line starting with tag.
void printTransactionSummary(const char* tag, const TransactionSummary& summary);

} // namespace CardValidation
