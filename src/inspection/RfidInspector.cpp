/*
 * Shared machinery that the per-format inspectors call while filling m_result: card-state and
 * card-header checks, back-office name lookups, and the period pass and journey arithmetic.
 * Back-office data is read through the database manager's shared cache pointers, taken afresh on
 * each lookup, so a cache swapped during an inspection affects only later lookups. The pass checks
 * compare against m_inspectionTime, which a derived inspector must set before calling
 * remainingPassDays or passOfLastRideExpired. Failures only set a deny reason or return false with
 * a log line.
 */
#include "inspection/RfidInspector.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/cards/PeriodPassRecord.h"
#include "validation/ValidatorLogic.h"

#include <QDebug>
#include <QHash>

#include <limits>

namespace {

// Product status codes the card formats share.
const int PendingStatus = 33;
const int ActiveStatus = 15;

} // namespace

RfidInspector::RfidInspector(DBManager& db)
    : QObject(nullptr)
    , m_db(db)
{
}

InspectorResult RfidInspector::getResult()
{
    // Returned by value, so the caller keeps a snapshot that the next inspection does not change.
    return m_result;
}

void RfidInspector::refuseWrongFormat(const QString& tag, const QString& line)
{
    qWarning().noquote().nospace() << tag << line;
    // Only the reason is set; startInspection reset m_result just before, so the result stays
    // false.
    m_result.setDenyReason(InspectorResult::CardInvalid);
}

void RfidInspector::logInspectionStart(const QString& tag)
{
    qInfo().noquote().nospace() << tag << "--- INSPECTION START ------------------------------------------";
}

void RfidInspector::logInspectionEnd(const QString& tag)
{
    qInfo().noquote().nospace() << tag << "--- INSPECTION END --------------------------------------------";
}

QDateTime RfidInspector::standardiseTime(const QDateTime& time)
{
    // Example: 12:00:05.300 becomes 12:00:04.300, while 12:00:04 stays. A pre-epoch odd second
    // also moves back one, since its remainder is -1.
    if (time.toSecsSinceEpoch() % 2 != 0)
        return time.addSecs(-1);
    return time;
}

QDateTime RfidInspector::inspectionNow()
{
    return standardiseTime(CardTime::nowUtc());
}

bool RfidInspector::periodPassHourly() const
{
    const QVariant value = m_configuration.get(QStringLiteral("vek/period_pass_hourly"));
    // An unset key counts as hourly. A set key converts by QVariant rules, so the string false
    // reads as false.
    return value.isValid() ? value.toBool() : true;
}

int RfidInspector::mapCardStatusToDenyReason(int status)
{
    static const QHash<int, int> reasons{
        {0, InspectorResult::Valid},
        {1, InspectorResult::CardInvalid},
        {2, InspectorResult::CardBlockedStolen},
        {3, InspectorResult::CardBlockedLost},
        {4, InspectorResult::CardBlockedRefunded},
        {5, InspectorResult::CardBlockedOverlimit},
        {6, InspectorResult::Valid},
        {7, InspectorResult::Valid},
        {8, InspectorResult::Valid},
        {9, InspectorResult::CardBlockedMisuse},
        {13, InspectorResult::CardBlockedDamaged}};
    // Codes missing from the table, such as 10 or 42, fall back to CardInvalid.
    return reasons.value(status, InspectorResult::CardInvalid);
}

bool RfidInspector::cardStateAllowsTravel(const QString& tag, int status)
{
    // States 6, 7 and 8 map to Valid and pass with a log line, and state 0 passes silently below.
    // Every other state, known or not, blocks: state 2, for example, maps to CardBlockedStolen and
    // returns false.
    if (status != 0 && mapCardStatusToDenyReason(status) == InspectorResult::Valid) {
        qInfo().noquote().nospace() << tag << "Card state " << status
                                    << " does not block the card ===> Inspecting its product";
        return true;
    }
    if (status == 0)
        return true;
    qCritical().noquote().nospace() << tag << "Card is blocked, state : " << status;
    return false;
}

bool RfidInspector::commonCardChecksPass(const QString& tag, RfidCard* card, int cardStatus, int issuerId) const
{
    if (!ValidatorLogic::checkCardIsIssued(card))
        return false;
    // cardStateAllowsTravel is asked only when checkCardBlocked returns true; if it allows travel,
    // the card goes on to the remaining checks.
    if (ValidatorLogic::checkCardBlocked(card) && !cardStateAllowsTravel(tag, cardStatus))
        return false;
    if (!ValidatorLogic::checkCardIssuer(issuerId) || !ValidatorLogic::checkCardVersion(card))
        return false;
    // Checks stop at the first failure, so the back-office log line appears only for cards that
    // passed every card-level check.
    return backOfficeReady(tag);
}

bool RfidInspector::backOfficeReady(const QString& tag) const
{
    // Only the route and fare caches are tested here.
    if (!m_db.routeData() || !m_db.fareData()) {
        qCritical().noquote().nospace()
                << tag << "Back-office route or fare data not available ===> Card can not be inspected";
        return false;
    }
    return true;
}

bool RfidInspector::carrierMatchesDevice(const QString& tag, int cardCarrierId, const QString& invalidLine,
                                         QtMsgType level) const
{
    // A missing device record refuses the card rather than skipping the carrier check.
    const Device::Ptr device = m_db.device();
    if (!device) {
        qCritical().noquote().nospace()
                << tag << "No device record from the database service ===> Card carrier can not be checked";
        return false;
    }
    if (cardCarrierId != device->carrierId()) {
        if (level == QtCriticalMsg)
            qCritical().noquote().nospace() << tag << invalidLine;
        else
            qWarning().noquote().nospace() << tag << invalidLine;
        return false;
    }
    qInfo().noquote().nospace() << tag << "Carrier ID is valid          : " << cardCarrierId;
    return true;
}

namespace {

const QString Greek = QStringLiteral("el");

} // namespace

QString RfidInspector::fareProductName(int id) const
{
    // Held while read: a new back-office set-up may replace the caches.
    const QSharedPointer<tulvan::FareManager> fares = m_db.fareData();
    // A missing cache and a missing record both give an empty name, so callers cannot tell the two
    // apart.
    const auto product = fares ? fares->findFareProduct(id) : tulvan::FareProduct2::Ptr();
    return product ? product->multiLang(Greek) : QString();
}

QString RfidInspector::passengerTypeName(int id) const
{
    const QSharedPointer<tulvan::FareManager> fares = m_db.fareData();
    const auto type = fares ? fares->findPassengerType(id) : tulvan::PassengerType::Ptr();
    return type ? type->multiLang(Greek) : QString();
}

QString RfidInspector::axisName(int id) const
{
    const QSharedPointer<tulvan::RouteManager> routes = m_db.routeData();
    const auto axis = routes ? routes->findAxis(id) : tulvan::Axis::Ptr();
    return axis ? axis->multiLang(Greek) : QString();
}

QString RfidInspector::stopName(int id) const
{
    const QSharedPointer<tulvan::RouteManager> routes = m_db.routeData();
    const auto stop = routes ? routes->findStop(id) : tulvan::Stop2::Ptr();
    return stop ? stop->multiLang(Greek) : QString();
}

QString RfidInspector::zoneName(int stopId) const
{
    const QSharedPointer<tulvan::RouteManager> routes = m_db.routeData();
    const auto stop = routes ? routes->findStop(stopId) : tulvan::Stop2::Ptr();
    // The zone is the stop's group: no cache, no stop or no group all give an empty name.
    const auto group = stop ? stop->stopGroup() : tulvan::StopGroup2::Ptr();
    return group ? group->multiLang(Greek) : QString();
}

int RfidInspector::zoneId(int stopId) const
{
    const QSharedPointer<tulvan::RouteManager> routes = m_db.routeData();
    const auto stop = routes ? routes->findStop(stopId) : tulvan::Stop2::Ptr();
    const auto group = stop ? stop->stopGroup() : tulvan::StopGroup2::Ptr();
    return group ? group->id() : 0;
}

RfidInspector::BackOfficeNames RfidInspector::lookUpNames(const QString& tag, int fareProductId, int axisId,
                                                         int stopId) const
{
    BackOfficeNames names;
    // A negative id leaves the product name empty; axis, stop and zone are always looked up, and
    // stop and zone both use the same stop id.
    if (fareProductId >= 0)
        names.fareProduct = fareProductName(fareProductId);
    names.axis = axisName(axisId);
    names.stop = stopName(stopId);
    names.zone = zoneName(stopId);
    qInfo().noquote().nospace() << tag << "--- Retrieved From Tulvan ---------------------------------------";
    qInfo().noquote().nospace() << tag << " FP name   : " << names.fareProduct;
    qInfo().noquote().nospace() << tag << " Axis name : " << names.axis;
    qInfo().noquote().nospace() << tag << " Zone name : " << names.zone;
    qInfo().noquote().nospace() << tag << " Stop name : " << names.stop;
    qInfo().noquote().nospace() << tag << QString(66, QLatin1Char('-'));
    return names;
}

InspectorResult::RouteInfo RfidInspector::routeOfLastRide(int routeId, int routeExecutionId, int boardingStopId,
                                                          const BackOfficeNames& names)
{
    InspectorResult::RouteInfo route;
    route.routeId = routeId;
    route.routeExecutionId = routeExecutionId;
    route.boardingStopId = boardingStopId;
    route.axisName = names.axis;
    route.stopName = names.stop;
    route.zoneName = names.zone;
    return route;
}

QDateTime RfidInspector::passExpiry(int status, const QDateTime& activation, int days, bool hourly)
{
    // A pending pass gets the never moment whatever its day count or activation.
    if (status == PendingStatus)
        return CardTime::never();
    const QDateTime end = activation.toUTC().addDays(days);
    if (hourly)
        return end;
    // Example: activation at 14:30 on day D with 30 days gives 14:30 on D+30 when hourly, and
    // 00:00 UTC on D+30 otherwise, so the daily rule ends the pass earlier on its last day.
    return QDateTime(end.date(), QTime(0, 0), Qt::UTC);
}

QDateTime RfidInspector::configuredPassExpiry(int status, const QDateTime& activation, int days) const
{
    return passExpiry(status, activation, days, periodPassHourly());
}

QDateTime RfidInspector::configuredPassExpiry(const PeriodPassRecord& pass) const
{
    return configuredPassExpiry(pass.getStatus(), pass.getActivationTimestamp(), pass.getDays());
}

int RfidInspector::remainingPassDays(const PeriodPassRecord* pass) const
{
    if (!pass)
        return 0;
    // Example: a pending 30-day pass reports 30, an active one expiring three calendar days after
    // the inspection reports 3, and any other status reports 0.
    if (pass->getStatus() == PendingStatus)
        return pass->getDays();
    if (pass->getStatus() != ActiveStatus)
        return 0;
    return daysUntil(m_inspectionTime, configuredPassExpiry(*pass));
}

bool RfidInspector::passOfLastRideExpired(const QString& tag, const PeriodPassRecord& pass) const
{
    if (CardTime::isNever(pass.getActivationTimestamp()) || pass.getActivationTimestamp() > m_inspectionTime)
        return false;
    // An expiry equal to the inspection time counts as expired, because only a strictly later
    // expiry returns false.
    if (configuredPassExpiry(pass) > m_inspectionTime)
        return false;
    qCritical().noquote().nospace() << tag << "Period pass " << pass.getProductId()
                                    << " of the last ride has expired ===> Return CardExpired";
    return true;
}

bool RfidInspector::productOfLastRideExpired(const QString& tag, qint64 productId, bool expiredState,
                                             bool activePeriodPass, const QDateTime& activation,
                                             const std::function<QDateTime()>& expiry, const QDateTime& now)
{
    bool expired = expiredState;
    // expiry() is called only for an active period pass activated at or before now, and an expired
    // state skips it; an expiry equal to now counts as expired.
    if (!expired && activePeriodPass && !CardTime::isNever(activation) && activation <= now)
        expired = expiry() <= now;
    if (expired)
        qCritical().noquote().nospace() << tag << "Product " << productId
                                        << " of the last ride has expired ===> Return CardExpired";
    return expired;
}

int RfidInspector::journeysBefore(qint64 after, int used)
{
    // The sum is taken in 64 bits before clamping: after 5 with used 1 gives 6, while after at the
    // int maximum with used 3 gives the int maximum instead of wrapping.
    return int(qMin<qint64>(after + used, std::numeric_limits<int>::max()));
}

int RfidInspector::daysUntil(const QDateTime& now, const QDateTime& expiry)
{
    // daysTo counts midnights crossed, not 24-hour spans: 23:00 to 01:00 the next day gives 1, and
    // a same-day or past expiry gives 0.
    const qint64 days = now.toUTC().daysTo(expiry.toUTC());
    return days > 0 ? int(days) : 0;
}
