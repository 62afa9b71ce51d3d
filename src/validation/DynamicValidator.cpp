/*
 * Validates a dynamic QR ticket against the current route. validate() first stamps the validation
 * time and presets a failed UnknownError verdict. It then fills in the ticket's details and runs
 * decide(), whose checks stop at the first failure and leave that check's deny reason in place.
 * Only a ticket that passes every check turns the verdict into Valid, and validated() is emitted
 * in every case. withinValidity() and remainingSeconds() both read m_validationTime, so they rely
 * on validate() setting it first.
 */
#include "validation/DynamicValidator.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/qr/DynamicQr.h"
#include "runtime/LogExcerpt.h"
#include "validation/QrValidationSteps.h"

#include <QDebug>

namespace {

// Prefix of every log line written here.
const char* const Tag = "[DynamicQr] ";

} // namespace

DynamicValidator::DynamicValidator(QObject* parent, DBManager& db)
    : QrValidator(parent)
    , m_db(db)
{
}

void DynamicValidator::validate(std::shared_ptr<tulvan::Route> route,
                                std::shared_ptr<QrTicket> ticket)
{
    // The time is taken once, so every check and the transfer duration refer to the same instant.
    m_validationTime = CardTime::nowUtc();
    const auto dynamic = std::dynamic_pointer_cast<DynamicQr>(ticket);
    // The preset failure is what a precondition breach reports, and it stays unless a check in
    // decide() replaces it.
    m_result.reset();
    m_result.setResult(false);
    m_result.setDenyReason(ValidatorResult::UnknownError);
    m_result.setTimeStamp(m_validationTime);
    m_result.setTemplate(DynamicQr::MyTemplate);
    m_result.setTransactionType(ValidatorResult::Barcode);

    // The callers hold both preconditions; a breach ends as "unknown"
    // rather than as a crash.
    if (route && dynamic) {
        const QString uid = dynamic->uid();
        m_result.setTicketData(dynamic->toJson());
        m_result.setTicketUID(uid);
        m_result.setFareProductId(dynamic->fareProductId());
        m_result.setFareProductName(fareProductName(route, dynamic->fareProductId()));
        // Whole minutes, truncated: 179 seconds left gives 2. This is computed before decide(), so
        // a refused ticket still carries it.
        m_result.setTransferDuration(int(remainingSeconds(*dynamic) / 60));
        m_result.setRouteInfo(QrValidationSteps::routeInfo(*route));
        // Each refusing check has already set its own deny reason; only full success overwrites
        // the result here.
        if (decide(*route, *dynamic, uid)) {
            m_result.setResult(true);
            m_result.setDenyReason(ValidatorResult::Valid);
        }
    } else {
        qCritical().noquote().nospace() << Tag << "No route or no dynamic ticket to validate";
    }
    emit validated();
}

bool DynamicValidator::decide(const tulvan::Route& route, const DynamicQr& ticket,
                              const QString& uid)
{
    qInfo().noquote().nospace() << Tag << "Dynamic Qr ticket scanned: "
                                << manager::logExcerpt(ticket.toString());

    // The checks run in a fixed order and the first failure decides the reported reason; for
    // example, a reused ticket is reported as already validated even if it has also expired.
    if (ticket.isEmpty()) {
        qWarning().noquote().nospace() << Tag << "Ticket is empty";
        m_result.setDenyReason(ValidatorResult::TicketInvalidFormat);
        return false;
    }

    const int fareProductId = ticket.fareProductId();
    if (!QrValidationSteps::carrierAgrees(Tag, route, fareProductId, ticket.carrierId())) {
        m_result.setDenyReason(ValidatorResult::TicketInvalidFormat);
        return false;
    }

    // These details are set before the remaining checks, so a verdict refused later still shows
    // the passenger type and issue time.
    QrValidationSteps::setPassengerTypeName(route, ticket.passengerTypeId(), m_result);
    m_result.setIssueTimestamp(ticket.issueDateTime());

    const std::vector<tulvan::FareProduct> products =
        QrValidationSteps::productsWithId(route, fareProductId);
    if (products.empty()) {
        qWarning().noquote().nospace() << Tag << "FareProduct(" << fareProductId
                                       << ") is not a part of this route." << " Route("
                                       << route.getAxisId() << ")";
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }

    if (!QrValidationSteps::everyProductHasPassengerType(Tag, products, fareProductId,
                                                         ticket.passengerTypeId())) {
        m_result.setDenyReason(ValidatorResult::TicketInvalidPassengerType);
        return false;
    }

    // This check consults the database, so only tickets that passed the format, carrier, route and
    // passenger-type checks reach it.
    if (QrValidationSteps::validatedBefore(Tag, m_configuration, m_db, uid)) {
        m_result.setDenyReason(ValidatorResult::TicketAlreadyValidated);
        return false;
    }

    if (!withinValidity(ticket))
        return false; // the deny reason is set by the test

    if (!QrValidationSteps::axisAgrees(Tag, route, ticket.axisId())) {
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }

    if (!QrValidationSteps::anyProductEnabled(Tag, products, fareProductId)) {
        m_result.setDenyReason(ValidatorResult::TicketNotAllowedInRoute);
        return false;
    }

    // The ticket type is compared last, as an exact, case-sensitive text.
    if (ticket.ticketType() != QLatin1String("DYNAMIC")) {
        qWarning().noquote().nospace() << Tag << "TicketType(" << ticket.ticketType()
                                       << ") is not allowed";
        m_result.setDenyReason(ValidatorResult::TicketInvalidFormat);
        return false;
    }
    return true;
}

bool DynamicValidator::withinValidity(const DynamicQr& ticket)
{
    // A ticket without a start date skips the tick and life-span checks entirely and is accepted
    // here.
    if (ticket.validityStartDateIsNull()) {
        qInfo().noquote().nospace() << Tag << "Ticket does not have validity start date ";
        return true;
    }
    const QDateTime start = ticket.validityStartDate();
    // A start date after the validation time refuses the ticket.
    if (m_validationTime < start) {
        qWarning().noquote().nospace() << Tag << "Ticket not valid yet." << " Valid start date "
                                       << start.toString(Qt::ISODate);
        m_result.setDenyReason(ValidatorResult::TicketNotYetActive);
        return false;
    }
    qInfo().noquote().nospace() << Tag << "Ticket validity start date "
                                << start.toString(Qt::ISODate);

    // Ticks cannot be counted without an interval: such a code proves nothing.
    const int interval = ticket.tickInterval();
    if (interval <= 0) {
        qWarning().noquote().nospace() << Tag << "Ticket has an invalid tick interval : "
                                       << interval;
        m_result.setDenyReason(ValidatorResult::TicketInvalidTickCount);
        return false;
    }
    // Here the start is not after the validation time, so elapsed is zero or positive and the
    // division truncates. Example: interval 30 s and elapsed 95 s give computed 3. A ticket count
    // of 2, 3 or 4 passes; 1 or 5 fails.
    const qint64 elapsed = start.secsTo(m_validationTime);
    const qint64 computed = elapsed / interval;
    // Without wrap-around: a count far beyond the 16 bits of the ticket's
    // never comes within one tick of it.
    const qint64 difference = computed - qint64(ticket.tickCount());
    qInfo().noquote().nospace() << Tag << "Ticket was scanned " << elapsed
                                << " sec(s) after the validity start date.";
    qInfo().noquote().nospace() << Tag << "Ticket tickCount difference is : " << difference;
    if (difference > 1 || difference < -1) {
        qWarning().noquote().nospace() << Tag << "Tick Count calculated : " << computed
                                       << " , does not match" << " Qr tick count : "
                                       << ticket.tickCount();
        m_result.setDenyReason(ValidatorResult::TicketInvalidTickCount);
        return false;
    }

    // withinLifeSpan receives m_result as well. If it fails, the deny reason is then set to
    // TicketExpired.
    if (!QrValidationSteps::withinLifeSpan(Tag, start, ticket.lifeSpan(), m_validationTime,
                                           m_result)) {
        m_result.setDenyReason(ValidatorResult::TicketExpired);
        return false;
    }
    return true;
}

qint64 DynamicValidator::remainingSeconds(const DynamicQr& ticket) const
{
    // Without a start date or a positive life span there is no end to count down to, so the result
    // is 0.
    if (ticket.validityStartDateIsNull() || ticket.lifeSpan() <= 0)
        return 0;
    // Example: a start at 10:00 with a life span of 3600 s ends at 11:00, so 2400 s remain at
    // 10:20. After 11:00 the result is clamped to 0.
    const QDateTime end = ticket.validityStartDate().addSecs(ticket.lifeSpan());
    return qMax<qint64>(0, m_validationTime.secsTo(end));
}

QString DynamicValidator::fareProductName(std::shared_ptr<tulvan::Route> route,
                                          int fareProductId) const
{
    if (route) {
        const tulvan::FareProduct product = route->findFareProduct(fareProductId);
        // An id of 0 means the route has no such product, and the lookup falls back to the fare
        // data.
        if (product.getId() != 0)
            return product.getName();
    }
    if (const QSharedPointer<tulvan::FareManager> fares = m_db.fareData()) {
        if (const auto product = fares->findFareProduct(fareProductId))
            return product->name();
    }
    // Neither the route nor the fare data knows the product, so its name is left empty.
    return QString();
}

ValidatorResult DynamicValidator::getResult()
{
    // Returns a copy of the verdict of the last validate() call.
    return m_result;
}
