#pragma once

#include "inspection/InspectorResult.h"
#include "runtime/Configuration.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DBManager;
class PeriodPassRecord;
class RfidCard;

// Base of the per-format card inspectors: one inspector turns a card object
// into an InspectorResult without ever changing or writing the card. Each
// inspector keeps the verdict of its last card. Main thread only.
class RfidInspector : public QObject
{
    Q_OBJECT
public:
    explicit RfidInspector(DBManager& db);

    // Inspects one card (not owned, not kept) and fills the verdict; returns
    // whether every check passed and the product of the last ride was found.
    virtual bool inspectCard(RfidCard* card) = 0;
    // A copy of the verdict of the last inspectCard.
    virtual InspectorResult getResult();

    // Card times have a resolution of two seconds: an odd second is cut down
    // to the even one before it (the milliseconds stay).
    static QDateTime standardiseTime(const QDateTime& time);

signals:
    void foundEmployeeCard(const QString& Uid, uint employeeId);

protected:
    // Names of the back-office records of the card's last ride, in Greek.
    struct BackOfficeNames
    {
        QString fareProduct;
        QString axis;
        QString stop;
        QString zone;
    };

    // Starts an inspection: clears the last verdict and gives the card as
    // its format's object. A card of another format logs wrongFormatLine and
    // leaves "card invalid" as the verdict (nullptr).
    template <typename FormatCard>
    FormatCard* startInspection(RfidCard* card, const QString& tag,
                                const QString& wrongFormatLine = QStringLiteral("Card object creation failed"))
    {
        m_result.reset();
        auto* formatCard = dynamic_cast<FormatCard*>(card);
        if (!formatCard)
            refuseWrongFormat(tag, wrongFormatLine);
        return formatCard;
    }
    // The banners around the inspection of a card of the right format.
    static void logInspectionStart(const QString& tag);
    static void logInspectionEnd(const QString& tag);

    // The product of the last ride among the candidates `matches` accepts:
    // an active one first, then any other that has not expired, and an
    // expired one only when nothing else is; nullptr when none matches.
    template <typename Product, typename Matches, typename StatusOf>
    static Product* preferredProduct(const QList<Product*>& candidates, Matches matches, StatusOf statusOf)
    {
        Product* notExpired = nullptr;
        Product* expired = nullptr;
        for (Product* product : candidates) {
            if (!matches(product))
                continue;
            const auto status = statusOf(product);
            if (status == Product::Active)
                return product;
            if (status == Product::Expired) {
                if (!expired)
                    expired = product;
            } else if (!notExpired) {
                notExpired = product;
            }
        }
        return notExpired ? notExpired : expired;
    }

    // The inspection time: the card formats' clock, cut to an even second.
    static QDateTime inspectionNow();
    // Issue, blocked state, issuer and version checks, then the back-office
    // caches: the checks of the formats that refuse any failure alike.
    bool commonCardChecksPass(const QString& tag, RfidCard* card, int cardStatus, int issuerId) const;
    // "vek/period_pass_hourly" (true when not configured).
    bool periodPassHourly() const;

    // Card state to deny reason: 0, 6, 7 and 8 give 0; unknown codes 200.
    static int mapCardStatusToDenyReason(int status);
    // Whether a card state lets the card travel (active, monitored, reload
    // disabled or unblocked); logs the refusal of any other state.
    static bool cardStateAllowsTravel(const QString& tag, int status);

    // True when the device record and the back-office caches the verdict
    // needs are there; otherwise logs why the card cannot be inspected.
    bool backOfficeReady(const QString& tag) const;
    // True when the card's carrier is the device's; false (with a line)
    // also when the device record has not arrived yet. A different carrier
    // logs invalidLine at the given level (warning or critical).
    bool carrierMatchesDevice(const QString& tag, int cardCarrierId, const QString& invalidLine,
                              QtMsgType level) const;

    // Greek names of single back-office records for log lines; "" for a
    // missing record or cache.
    QString fareProductName(int id) const;
    QString passengerTypeName(int id) const;
    QString axisName(int id) const;
    QString stopName(int id) const;
    // The fare zone (stop group) of the stop; id 0 when unknown.
    QString zoneName(int stopId) const;
    int zoneId(int stopId) const;

    // Looks the names up ("" for a missing record or cache; a negative
    // product id looks no product up) and logs them as one block.
    BackOfficeNames lookUpNames(const QString& tag, int fareProductId, int axisId, int stopId) const;
    // The route of the last ride for the verdict, with the looked-up names.
    static InspectorResult::RouteInfo routeOfLastRide(int routeId, int routeExecutionId, int boardingStopId,
                                                      const BackOfficeNames& names);

    // End of a period pass of `days` days: the never moment for a pending
    // pass, else the activation plus the days, cut to 00:00 UTC of that day
    // unless passes run to the hour.
    static QDateTime passExpiry(int status, const QDateTime& activation, int days, bool hourly);
    // The same under the configured hour or day rule.
    QDateTime configuredPassExpiry(int status, const QDateTime& activation, int days) const;
    QDateTime configuredPassExpiry(const PeriodPassRecord& pass) const;
    // Days a pass has left at the inspection time: all its days while
    // pending, none in any state but active; 0 without a pass.
    int remainingPassDays(const PeriodPassRecord* pass) const;
    // Whether the pass of the last ride had run out by the inspection time
    // (logged); a pass never or not yet activated has not.
    bool passOfLastRideExpired(const QString& tag, const PeriodPassRecord& pass) const;
    // Whether the product of the last ride has expired by `now` (logged):
    // in the expired state, or a period pass active since then whose end
    // (asked only then) has passed.
    static bool productOfLastRideExpired(const QString& tag, qint64 productId, bool expiredState,
                                         bool activePeriodPass, const QDateTime& activation,
                                         const std::function<QDateTime()>& expiry, const QDateTime& now);
    // The journeys a card held before a ride: those left plus those used,
    // held at the largest int for a card claiming more than that.
    static int journeysBefore(qint64 after, int used);
    // Whole calendar days (UTC) from now to the expiry, never negative.
    static int daysUntil(const QDateTime& now, const QDateTime& expiry);

    DBManager& m_db;
    Configuration m_configuration;
    // The verdict of the last card.
    InspectorResult m_result;
    // When the card is inspected (set by the inspector at its start).
    QDateTime m_inspectionTime;

private:
    void refuseWrongFormat(const QString& tag, const QString& line);
};
