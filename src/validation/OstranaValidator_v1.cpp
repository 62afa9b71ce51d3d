/*
 * Judges one operator QR ticket against the route being driven and keeps the verdict in m_result,
 * which getResult hands out after the validated signal. validate stamps the time, presets a
 * refusal marked as unknown error, fills in the ticket data, uid and route info, then lets decide
 * run the checks in a fixed order. Each refusal sets its own deny reason and ends the run, and
 * only a run through every check turns the verdict to valid. The shared checks come from
 * QrValidationSteps, while the expiry and validity-window checks are members because they read
 * m_validationTime and write into m_result.
 */
#include "validation/OstranaValidator_v1.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/qr/Ostrana_v1.h"
#include "runtime/LogExcerpt.h"
#include "validation/QrValidationSteps.h"

#include <QDebug>

namespace {

// Prefixes every log line of this validator, and the shared steps receive it as their tag.
const char* const OstranaValidatorv1Tag = "[Ostranav1] ";

// The language of the stop-group names when the setting is not known.
const QString DefaultLanguage = QStringLiteral("el");

} // namespace

OstranaValidator_v1::OstranaValidator_v1(QObject* parent, DBManager& db)
    : QrValidator(parent)
    , m_db(db)
{
}

QString OstranaValidator_v1::ticketUid(const tulvan::Route& route, const Ostrana_v1& ticket)
{
    // Joins the four fields with dashes: carrier 5, user 12, device abc and ticket 900 give
    // 5-12-abc-900. The same string is the key for the earlier-validation lookup, so two tickets
    // that agree in all four fields share a uid.
    return QStringLiteral("%1-%2-%3-%4")
        .arg(route.getCarrierId())
        .arg(ticket.userId())
        .arg(ticket.deviceUuid())
        .arg(ticket.id());
}

void OstranaValidator_v1::validate(std::shared_ptr<tulvan::Route> route,
                                   std::shared_ptr<QrTicket> ticket)
{
    // Taken once, so every time check in this run compares against the same instant.
    m_validationTime = CardTime::nowUtc();
    // Null when the ticket is not an Ostrana_v1, which takes the else branch below.
    const auto ostrana = std::dynamic_pointer_cast<Ostrana_v1>(ticket);
    // Every run starts from a fresh result preset to a refusal with UnknownError, so an early
    // return, or a missing route or ticket, is reported as a refusal.
    m_result.reset();
    m_result.setResult(false);
    m_result.setDenyReason(ValidatorResult::UnknownError);
    m_result.setTimeStamp(m_validationTime);
    m_result.setTemplate(Ostrana_v1::MyTemplate);

    // The callers hold both preconditions; a breach ends as "unknown"
    // rather than as a crash.
    if (route && ostrana) {
        const QString uid = ticketUid(*route, *ostrana);
        m_result.setTicketData(ostrana->toJson());
        m_result.setTicketUID(uid);
        m_result.setRouteInfo(QrValidationSteps::routeInfo(*route));
        // The result turns to valid only here, and each refusal in decide leaves its own deny
        // reason in place.
        if (decide(*route, ostrana, uid)) {
            m_result.setResult(true);
            m_result.setDenyReason(ValidatorResult::Valid);
        }
    } else {
        qCritical().noquote().nospace() << OstranaValidatorv1Tag << "No route or no operator ticket to validate";
    }
    // Emitted on both branches, so a listener always has a result to read through getResult.
    emit validated();
}

bool OstranaValidator_v1::decide(const tulvan::Route& route,
                                 const std::shared_ptr<Ostrana_v1>& ticket, const QString& uid)
{
    qInfo().noquote().nospace() << OstranaValidatorv1Tag << "Barcode ticket scanned: "
                                << manager::logExcerpt(ticket->toString());
    // The names are set before any check, so even a refused ticket reports its origin and
    // destination.
    setStopGroupNames(ticket);

    // An empty ticket is refused with the deny reason still UnknownError.
    if (ticket->isEmpty()) {
        qWarning().noquote().nospace() << OstranaValidatorv1Tag << "Ticket is empty";
        return false;
    }

    const int fareProductId = ticket->fareProductId();
    if (!QrValidationSteps::carrierAgrees(OstranaValidatorv1Tag, route, fareProductId, ticket->carrierId())) {
        m_result.setDenyReason(ValidatorResult::TicketInvalidFormat);
        return false;
    }

    // Passenger type and issue time are recorded before the product checks, so they also appear in
    // any refusal that follows.
    QrValidationSteps::setPassengerTypeName(route, ticket->passengerTypeId(), m_result);
    m_result.setIssueTimestamp(ticket->issueDateTime());

    const std::vector<tulvan::FareProduct> products =
        QrValidationSteps::productsWithId(route, fareProductId);
    if (products.empty()) {
        qWarning().noquote().nospace() << OstranaValidatorv1Tag << "FareProduct(" << fareProductId
                                       << ") is not a part of " << "Route(" << route.getAxisId()
                                       << ")";
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }
    qInfo().noquote().nospace() << OstranaValidatorv1Tag << "FareProduct(" << fareProductId
                                << ") was found in the available list";

    if (!QrValidationSteps::everyProductHasPassengerType(OstranaValidatorv1Tag, products, fareProductId,
                                                         ticket->passengerTypeId())) {
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }

    // Runs after the route checks but before the time checks, so a ticket seen before is refused
    // as already validated even if it has also expired.
    if (QrValidationSteps::validatedBefore(OstranaValidatorv1Tag, m_configuration, m_db, uid)) {
        m_result.setDenyReason(ValidatorResult::TicketAlreadyValidated);
        return false;
    }

    if (expiryDateReached(*ticket)) {
        m_result.setDenyReason(ValidatorResult::TicketExpired);
        return false;
    }

    if (!withinValidity(*ticket))
        return false; // the deny reason is set by the test

    if (!QrValidationSteps::axisAgrees(OstranaValidatorv1Tag, route, ticket->axisId())) {
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }

    if (!QrValidationSteps::anyProductEnabled(OstranaValidatorv1Tag, products, fareProductId)) {
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }
    // These are set once the product checks pass, and the ticket-type check below can still refuse
    // after them.
    m_result.setTransactionType(ValidatorResult::Barcode);
    m_result.setFareProductId(fareProductId);

    // Only the exact, case-sensitive string PASSENGER passes.
    if (ticket->ticketType() != QLatin1String("PASSENGER")) {
        qWarning().noquote().nospace() << OstranaValidatorv1Tag << "TicketType(" << ticket->ticketType()
                                       << ") is not allowed";
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }
    return true;
}

bool OstranaValidator_v1::expiryDateReached(const Ostrana_v1& ticket)
{
    const QDate expiry = ticket.expiryDate();
    // A ticket without an expiry date carries 0 seconds, which reads as the
    // epoch's date in the device's time zone.
    if (expiry == QDate(1970, 1, 1) || expiry == QDateTime::fromSecsSinceEpoch(0).date())
        return false;
    qInfo().noquote().nospace() << OstranaValidatorv1Tag << "ExpiryDate: " << QrValidationSteps::expiryText(expiry);
    // Compared by day in UTC: the ticket is accepted throughout its expiry date and refused from
    // the next day.
    if (expiry < m_validationTime.toUTC().date()) {
        qWarning().noquote().nospace() << OstranaValidatorv1Tag << "Ticket expired";
        m_result.setExpiry(QrValidationSteps::expiryText(expiry));
        return true;
    }
    return false;
}

bool OstranaValidator_v1::withinValidity(const Ostrana_v1& ticket)
{
    // Without a start date there is no window, so the life span is not checked either.
    if (ticket.validityStartDateIsNull()) {
        qInfo().noquote().nospace() << OstranaValidatorv1Tag << "Ticket does not have validity start date ";
        return true;
    }
    const QDateTime start = ticket.validityStartDate();
    // Before the start the deny reason is TicketNotYetActive, not TicketExpired.
    if (m_validationTime < start) {
        qWarning().noquote().nospace() << OstranaValidatorv1Tag << "Ticket not valid yet." << " Valid start date "
                                       << start.toString(Qt::ISODate);
        m_result.setDenyReason(ValidatorResult::TicketNotYetActive);
        return false;
    }
    qInfo().noquote().nospace() << OstranaValidatorv1Tag << "Ticket validity start date "
                                << start.toString(Qt::ISODate);
    // The window ends at start plus life span, and a breach also stores the end's date as the
    // expiry text.
    if (!QrValidationSteps::withinLifeSpan(OstranaValidatorv1Tag, start, ticket.lifeSpan(), m_validationTime,
                                           m_result)) {
        m_result.setDenyReason(ValidatorResult::TicketExpired);
        return false;
    }
    return true;
}

void OstranaValidator_v1::setStopGroupNames(std::shared_ptr<Ostrana_v1> ticket)
{
    // A missing ticket or a route cache that is not set up leaves both names empty.
    const QSharedPointer<tulvan::RouteManager> routes = m_db.routeData();
    if (!ticket || !routes)
        return;
    const QVariant setting = m_configuration.get(QStringLiteral("vek/lcd_language"));
    // When the setting is unset, DefaultLanguage is used.
    const QString language = setting.isValid() ? setting.toString() : DefaultLanguage;
    // Each end is looked up on its own, so an unknown stop-group id leaves only that name unset.
    if (const auto from = routes->findStopGroup(ticket->fromStopGroupId()))
        m_result.setFromStopGroupName(from->multiLang(language));
    if (const auto to = routes->findStopGroup(ticket->toStopGroupId()))
        m_result.setToStopGroupName(to->multiLang(language));
}

ValidatorResult OstranaValidator_v1::getResult()
{
    // Returns a copy of the last verdict, which stays the same until validate runs again.
    return m_result;
}
