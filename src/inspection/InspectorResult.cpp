/*
 * Turns an inspection verdict into its JSON document and maps its numeric codes to display texts.
 * The meta-type is registered when the program loads, so InspectorResult can cross queued signal
 * connections. toJson writes every key on every call. Only the journey and pass blocks switch
 * between an object and null, depending on the transaction type. The three text functions share
 * one lookup that falls back to Unknown.
 */
#include "inspection/InspectorResult.h"

#include "media/cards/CardTime.h"

#include <QHash>
#include <QJsonValue>

namespace {

// Runs during static initialisation, before main, so the type name is known to queued connections
// without an explicit call.
const int registration = qRegisterMetaType<InspectorResult>("InspectorResult");

// The time pattern of the inspection document; a null time gives "".
QString stamp(const QDateTime& time)
{
    return CardTime::formatStamp(time);
}

QString lookup(const QHash<int, QString>& table, int code)
{
    // Any code missing from the table gives Unknown, including a value cast in from a plain int.
    return table.value(code, QStringLiteral("Unknown"));
}

} // namespace

// Assigning a default-constructed record returns every field to its in-class initialiser, so a
// newly added field needs no change here.
void InspectorResult::reset()
{
    *this = InspectorResult();
}

QJsonObject InspectorResult::toJson() const
{
    // Only refers to the registration constant; it adds nothing to the document.
    Q_UNUSED(registration)
    QJsonObject json;
    // Enums are written as their numbers, for example a transfer as 12.
    json.insert(QStringLiteral("transType"), int(m_transactionType));
    json.insert(QStringLiteral("fareProductId"), m_fareProductId);
    json.insert(QStringLiteral("fareProductName"), m_fareProductName);
    json.insert(QStringLiteral("vehicleId"), m_vehicleId);
    // The stored int is cast to DeviceType only to get the text. The default 0 has no entry and
    // writes Unknown, as does any code a card format records outside the enum.
    json.insert(QStringLiteral("deviceType"), deviceTypeToString(DeviceType(m_deviceType)));
    json.insert(QStringLiteral("transTimestamp"), stamp(m_timeStamp));
    json.insert(QStringLiteral("result"), m_result);
    // The deny reason goes out both as its number and as its text. The id matters because, for
    // example, TicketInvalid and CardInvalid share the text Invalid.
    json.insert(QStringLiteral("denyReason"),
                QJsonObject{{QStringLiteral("id"), int(m_denyReason)},
                            {QStringLiteral("description"), denyReasonToString(m_denyReason)}});

    // Example: a period pass validation (8) writes storedJourneys as null and periodPass as an
    // object; a transfer (12) does the opposite.
    const bool journeys = m_transactionType == StoredJourneysValidation || m_transactionType == Transfer;
    json.insert(QStringLiteral("storedJourneys"),
                journeys ? QJsonValue(QJsonObject{{QStringLiteral("before"), m_journeysBefore},
                                                  {QStringLiteral("after"), m_journeysAfter},
                                                  {QStringLiteral("boardingTime"), stamp(m_initialTimestamp)}})
                         : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("periodPass"),
                m_transactionType == PeriodPassValidation
                    ? QJsonValue(QJsonObject{{QStringLiteral("remainingDays"), m_remainingPassDays}})
                    : QJsonValue(QJsonValue::Null));
    // The route block is always an object; with no route set, its ids are 0 and its names are
    // empty.
    json.insert(QStringLiteral("route"),
                QJsonObject{{QStringLiteral("boardingStopId"), m_routeInfo.boardingStopId},
                            {QStringLiteral("routeId"), m_routeInfo.routeId},
                            {QStringLiteral("routeExecutionId"), m_routeInfo.routeExecutionId},
                            {QStringLiteral("axisName"), m_routeInfo.axisName},
                            {QStringLiteral("stopName"), m_routeInfo.stopName},
                            {QStringLiteral("zoneName"), m_routeInfo.zoneName}});
    return json;
}

QString InspectorResult::denyReasonToString(DenyReason reason)
{
    static const QHash<int, QString> texts{
        {Valid, QStringLiteral("Valid")},
        {TicketInvalid, QStringLiteral("Invalid")},
        {TicketExpired, QStringLiteral("Expired")},
        {TicketNotAllowed, QStringLiteral("Not Allowed")},
        {TicketAlreadyValidated, QStringLiteral("Already Validated")},
        {TicketNotActive, QStringLiteral("Not Active")},
        {CardInvalid, QStringLiteral("Invalid")},
        {CardExpired, QStringLiteral("Expired")},
        {CardNotAllowed, QStringLiteral("Not Allowed")},
        {CardAlreadyValidated, QStringLiteral("Already Validated")},
        {CardInsufficientJourneys, QStringLiteral("Insufficient Journeys")},
        {CardInsufficientBalance, QStringLiteral("Insufficient Balance")},
        {CardInvalidTransactionCounter, QStringLiteral("Card Invalid Transaction Counter")},
        {CardPassback, QStringLiteral("Card Passback")},
        {CardNotActiveYet, QStringLiteral("Card not active yet")},
        {CardBlockedLost, QStringLiteral("Card Blocked (Lost)")},
        {CardBlockedStolen, QStringLiteral("Card Blocked (Stolen)")},
        {CardBlockedRefunded, QStringLiteral("Card Blocked (Refunded)")},
        {CardBlockedMisuse, QStringLiteral("Card Blocked Misuse")},
        {CardBlockedDamaged, QStringLiteral("Card Blocked Damaged")},
        {CardBlockedOverlimit, QStringLiteral("Card Blocked Overlimit")},
        {CardProductBlocked, QStringLiteral("Card Product Blocked")},
        {CardProductNotActive, QStringLiteral("Card Product Not Active")},
        {InternalError, QStringLiteral("Internal Error")}};
    // Each table is static and built on the first call; the tables are keyed by int, so the enum
    // converts implicitly.
    return lookup(texts, reason);
}

QString InspectorResult::transactionTypeToString(TransactionType type)
{
    static const QHash<int, QString> texts{
        {Unsupported, QStringLiteral("UNSUPPORTED")},
        {StoredJourneysValidation, QStringLiteral("STORED JOURNEYS VALIDATION")},
        {PeriodPassValidation, QStringLiteral("PERIOD PASS VALIDATION")},
        {Transfer, QStringLiteral("TRANSFER")}};
    return lookup(texts, type);
}

QString InspectorResult::deviceTypeToString(DeviceType type)
{
    static const QHash<int, QString> texts{
        {RegistrationTerminal, QStringLiteral("REGISTRATION TERMINAL")},
        {TicketVendingMachine, QStringLiteral("TICKET VENDING MACHINE")},
        {InspectionTerminal, QStringLiteral("INSPECTION TERMINAL")},
        {Validator, QStringLiteral("VALIDATOR")},
        {LoadingTerminal, QStringLiteral("LOADING TERMINAL")}};
    return lookup(texts, type);
}
