/*
 * Implements the shared card-validation helpers: fixed code tables built on first use, clamped
 * money and window arithmetic, verdict filling by transaction type, and the log-level checks and
 * text that the summary and the CARD_VALIDATION_* macros depend on. The tables answer an unknown
 * code with a fixed default instead of failing. The arithmetic clamps instead of overflowing.
 * printTransactionSummary asks infoShown() before building anything, so a hidden summary costs no
 * formatting.
 */
#include "validation/CardValidationCommon.h"

#include "data/obu/Route.h"
#include "media/cards/CardTime.h"
#include "runtime/Configuration.h"

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QStringBuilder>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace CardValidation {

namespace {

using Pairs = std::initializer_list<std::pair<int, int>>;

// Builds a lookup table from literal pairs; QHash::insert replaces an earlier value, so if a key
// were listed twice, its last pair would win.
QHash<int, int> tableOf(Pairs pairs)
{
    QHash<int, int> table;
    for (const auto& pair : pairs)
        table.insert(pair.first, pair.second);
    return table;
}

} // namespace

int denyReasonForCardState(int status)
{
    // A function-local static, so the table is built once on the first call and then shared by
    // every later call; C++ makes that first build safe when several threads call at once.
    static const QHash<int, int> table = tableOf({
            {0, ValidatorResult::Valid},
            {1, ValidatorResult::CardInvalid},
            {2, ValidatorResult::CardBlockedStolen},
            {3, ValidatorResult::CardBlockedLost},
            {4, ValidatorResult::CardBlockedRefunded},
            {5, ValidatorResult::CardBlockedOverlimit},
            {6, ValidatorResult::Valid},
            {7, ValidatorResult::Valid},
            {8, ValidatorResult::Valid},
            {9, ValidatorResult::CardBlockedMisuse},
            {13, ValidatorResult::CardBlockedDamaged},
    });
    // Codes with no entry, such as 10 to 12 or any negative value, fall to CardInvalid.
    return table.value(status, ValidatorResult::CardInvalid);
}

int cardStateForBlockReason(int blockReason)
{
    static const QHash<int, int> table = tableOf({
            {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {8, 8}, {9, 9}, {13, 13},
    });
    // Only the listed reasons keep their own value, unchanged; any other reason, 1 and 7 included,
    // gives 2.
    return table.value(blockReason, 2);
}

int verdictTypeForCardLogType(int cardLogType)
{
    static const QHash<int, int> table = tableOf({
            {1, ValidatorResult::PeriodPassTopup},
            {2, ValidatorResult::StoredJourneysTopup},
            {3, ValidatorResult::EpurseCredit},
            {4, 13}, // a passenger-type update: a type without name or text
            {20, ValidatorResult::TransferStoredJourneys},
            {21, ValidatorResult::PeriodPassValidation},
            {22, ValidatorResult::StoredJourneysValidation},
            {23, ValidatorResult::EpurseDebit},
            {24, ValidatorResult::TransferEpurse},
            {25, ValidatorResult::StoredJourneysCapping},
            {26, ValidatorResult::EpurseCapping},
    });
    // A card log type with no entry, for example 0, reads as PeriodPassValidation.
    return table.value(cardLogType, ValidatorResult::PeriodPassValidation);
}

int usageLogTypeForVerdictType(int verdictType)
{
    static const QHash<int, int> table = tableOf({
            {ValidatorResult::StoredJourneysValidation, 22},
            {ValidatorResult::PeriodPassValidation, 21},
            {ValidatorResult::TransferStoredJourneys, 20},
            {ValidatorResult::TransferEpurse, 24},
            {ValidatorResult::StoredJourneysCapping, 25},
            {ValidatorResult::EpurseCapping, 26},
    });
    // Verdict types with no entry, the top-up and credit types among them, give 23.
    return table.value(verdictType, 23);
}

int priceToCents(double price)
{
    // Rounds half away from zero after scaling. 1.0999999 * 100 = 109.99999 rounds to 110, and
    // 0.29 * 100 rounds to 29 even if the product is stored slightly below 29.
    const double cents = std::round(price * 100.0);
    // NaN fails both comparisons and ends here too.
    if (!(cents >= 0.0 && cents <= double(std::numeric_limits<int>::max())))
        return 0;
    return int(cents);
}

int remainingTransferMinutes(const QDateTime& windowStart, int windowMinutes, const QDateTime& time)
{
    // An unset start (CardTime::isNever) or a window of zero or fewer minutes ends here, before
    // any time difference is taken.
    if (windowMinutes <= 0 || !windowStart.isValid() || CardTime::isNever(windowStart))
        return 0;
    // Example: a 30-minute window opened at 10:00:00. At 10:10:29, seconds = 629 and elapsed =
    // (629 + 30) / 60 = 10, so 20 minutes remain. At 10:10:30, elapsed = 11, so 19 remain. With
    // the start 90 s ahead, elapsed = -2, and 32 is clamped to 30.
    const qint64 seconds = windowStart.secsTo(time);
    // Whole minutes, halves rounded away from zero.
    const qint64 elapsed = seconds >= 0 ? (seconds + 30) / 60 : -((-seconds + 30) / 60);
    // A start ahead of this device's clock must not stretch the window.
    return int(qBound<qint64>(0, qint64(windowMinutes) - elapsed, windowMinutes));
}

int passbackSeconds(const QString& parameterText)
{
    bool ok = false;
    // The text is trimmed first, so " 120 " gives 120. A sign is accepted, so "-5" gives -5; "12s"
    // or an empty text fails to parse and gives 0.
    const int seconds = parameterText.trimmed().toInt(&ok, 10);
    return ok ? seconds : 0;
}

namespace {

// Figures come from the card: their sum must not overflow.
int sum(int a, int b)
{
    // The sum is done in 64 bits and then clamped to the int range, so INT_MAX + 1 gives INT_MAX
    // instead of wrapping to a negative figure.
    return int(qBound<qint64>(std::numeric_limits<int>::min(), qint64(a) + b, std::numeric_limits<int>::max()));
}

} // namespace

void setFiguresByType(ValidatorResult& result, int transactionType, const Figures& f)
{
    // The figures are read after the ride, so "before" values are rebuilt by adding the amount
    // back. Example: 4 journeys left after taking 1 gives 5 before. An e-purse balance of 250
    // cents after a 120-cent debit gives 370 before.
    switch (transactionType) {
    case ValidatorResult::StoredJourneysValidation:
    case ValidatorResult::StoredJourneysCapping:
        // Without a product there is no journey count to rebuild, so the journeys before are
        // reported as 0 and not as the amount.
        result.setJourneysBefore(f.hasProduct ? sum(f.remainingJourneys, f.amount) : 0);
        result.setJourneysAfter(f.remainingJourneys);
        result.setBalanceBefore(f.balance);
        result.setBalanceAfter(f.balance);
        break;
    case ValidatorResult::TransferStoredJourneys:
        result.setJourneysBefore(f.hasProduct ? sum(f.remainingJourneys, f.amount) : 0);
        result.setJourneysAfter(f.remainingJourneys);
        // For this type the amount is added back to both the journeys and the balance.
        result.setBalanceBefore(sum(f.balance, f.amount));
        result.setBalanceAfter(f.balance);
        break;
    case ValidatorResult::EpurseDebit:
    case ValidatorResult::TransferEpurse:
    case ValidatorResult::EpurseCapping:
        result.setBalanceBefore(sum(f.balance, f.amount));
        result.setBalanceAfter(f.balance);
        break;
    // A period pass leaves the balance untouched, so the before and after balances are equal.
    case ValidatorResult::PeriodPassValidation:
        result.setBalanceBefore(f.balance);
        result.setBalanceAfter(f.balance);
        result.setRemainingPassMinutes(f.passMinutes);
        result.setInitialValue(f.passInitialValue);
        break;
    default:
        break;
    }
}

ValidatorResult::RouteInfo routeInfoOf(const tulvan::Route& route)
{
    const tulvan::Stop stop = route.getCurrentStop();
    ValidatorResult::RouteInfo info;
    info.axisId = route.getAxisId();
    // The trip execution and route ids both come from the route's current execution.
    info.routeExecutionId = route.getRouteExecution().tripsExecutionId;
    info.routeId = route.getRouteExecution().tripsRouteId;
    info.stopId = stop.getId();
    info.stopPublicId = stop.getPublicId();
    info.stopGroupId = route.getCurrentStopGroup().getId();
    return info;
}

void setOutcome(ValidatorResult& result, int denyReason, const QDateTime& time, int transactionType,
                const QString& expiry)
{
    result.setDenyReason(denyReason);
    result.setTimeStamp(time);
    // The accept flag is derived from the deny reason, so the two can never disagree in a verdict.
    result.setResult(denyReason == ValidatorResult::Valid);
    result.setTransactionType(transactionType);
    result.setExpiry(expiry);
}

bool writeBackOf(const char* tag, bool intended, bool changed)
{
    // The returned value is always the observed change: a mismatch is only logged and never
    // overrides what the data shows.
    if (intended != changed)
        qCritical().noquote().nospace() << tag << "############### SOMETHING IS WRONG ###############";
    return changed;
}

bool endOfLastDay(const Configuration& configuration)
{
    const QVariant hourly = configuration.get(QStringLiteral("vek/period_pass_hourly"));
    // An unregistered setting gives an invalid QVariant, which reads as hourly (false). Otherwise
    // the value is inverted, so a setting of false gives true.
    return hourly.isValid() ? !hourly.toBool() : false;
}

bool infoShown()
{
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    // Without a default category the line counts as shown, so lines are kept rather than dropped.
    return !category || category->isInfoEnabled();
}

bool warningShown()
{
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    return !category || category->isWarningEnabled();
}

bool criticalShown()
{
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    return !category || category->isCriticalEnabled();
}

QString isoText(const QDateTime& time)
{
    // The card stamp writer gives Qt's ISO text for every value.
    return CardTime::formatIsoStamp(time);
}

QString isoText(const QDate& date)
{
    // Only years 0 to 9999 take the hand-made path; every other date, invalid ones included, goes
    // through Qt's own ISO text.
    if (date.isValid() && date.year() >= 0 && date.year() <= 9999)
        return CardTime::formatDate(date);
    return date.toString(Qt::ISODate);
}

QString frameLine()
{
    return QStringLiteral("-----------------------------------------------------------");
}

QString frameEndLine()
{
    return QStringLiteral("------------------------------------------------------------");
}

void printTransactionSummary(const char* tag, const TransactionSummary& s)
{
    // Returning here skips every string concatenation below when info lines are filtered out.
    if (!infoShown())
        return;
    const auto line = [tag](const auto& text) { infoLine(tag, text); };
    const auto number = [](qint64 value) { return QString::number(value); };
    using L = QLatin1String;
    // Each line as its "%1" pattern gave it: a name comes last, so what it
    // holds cannot be taken for a placeholder.
    const auto pair = [&](const char* label, int id, const QString& name) {
        line(L(label) % L("(") % number(id) % L(") ") % name);
    };
    line(frameLine());
    // Only deny reason 0 prints VALID; any other code prints INVALID.
    line(L(" RESULT : ") % (s.denyReason == 0 ? L("VALID") : L("INVALID")));
    line(L(" Deny Reason        : ") % ValidatorResult::denyReasonToString(s.denyReason));
    line(L(" Transaction Time   : ") % isoText(s.time));
    line(L(" Transaction Type   : ") % ValidatorResult::transactionTypeToString(s.transactionType));
    line(L(" Transaction Amount : ") % number(s.amount));
    // Exactly one of the remaining-time line and the counter line is printed, so the summary has
    // the same number of lines in either case.
    if (s.remainingTimeInsteadOfCounter)
        line(L(" Remaining Time     : ") % number(s.remainingMinutes) % L(" min(s)"));
    else
        line(L(" Transaction Cntr   : ") % number(s.transactionCounter));
    line(L(" Card               : (") % s.uid % L(") ") % s.cardTemplate);
    pair(" Passenger Type     : ", s.passengerTypeId, s.passengerTypeName);
    pair(" Product            : ", s.fareProductId, s.fareProductCode);
    pair(" Route              : ", s.axisId, s.axisName);
    pair(" Zone               : ", s.zoneId, s.zoneName);
    pair(" Stop               : ", s.stopId, s.stopName);
    line(L(" End of Last Day    : ") % (s.endOfLastDay ? L("TRUE") : L("FALSE")));
    line(frameEndLine());
}

} // namespace CardValidation
