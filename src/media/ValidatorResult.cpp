/*
 * Holds one validation or inspection verdict as implicitly shared data and writes it out as the
 * JSON the device records. Every setter goes through edit(), which gives the record its own data
 * and drops the cached JSON texts, so a copy passed elsewhere keeps the values and texts it had.
 * prepareTicketText and then prepareJsonTexts write those texts ahead of time. jsonTexts returns
 * them when present and otherwise writes them on each call. toJson builds the object behind the
 * texts (device, route, ticket and transaction), with a separate shape for the EMV template.
 */
#include "media/ValidatorResult.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonArray>
#include <QList>
#include <QLocale>
#include <QSharedData>
#include <QtDebug>

#include <atomic>
#include <memory>

#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/obu/Basket.h"
#include "media/cards/CardTime.h"
#include "runtime/JsonText.h"
#include "runtime/SerialNumber.h"

// The shared data of ValidatorResult. Its initial field values are what a fresh or reset record
// reports, such as a Barcode type, a passenger type 0 named "Invalid" and no remaining pass
// minutes.
class ValidatorResultData : public QSharedData
{
public:
    ValidatorResult::RouteInfo routeInfo;
    bool result = false;
    ValidatorResult::DenyReason denyReason = ValidatorResult::Valid;
    QDateTime timeStamp;
    ValidatorResult::TransactionType transactionType = ValidatorResult::Barcode;
    int fareProductId = 0;
    QString fareProductName;
    int transferDuration = 0;
    int passengerId = 0;
    std::pair<int, QString> passengerType{0, QStringLiteral("Invalid")};
    QString expiry;
    QString ticketUID;
    QString templateName;
    QString fromStopGroupName;
    QString toStopGroupName;
    QJsonObject ticketData;
    QDateTime issueTimestamp;
    QDateTime fpActivationTimestamp;
    QSharedPointer<tulvan::Customer> passenger;
    QSharedPointer<tulvan::ActionRecord> actionRecord;
    QList<QSharedPointer<tulvan::ActionRecord>> actionRecords;
    SCBlacklistEntry::BlockReason blockReason = SCBlacklistEntry::BlockReason(0);
    QSharedPointer<tulvan::PassengerType> prevPassengerType;
    int cardType = 0;
    int balanceBefore = 0;
    int balanceAfter = 0;
    int journeysBefore = 0;
    int journeysAfter = 0;
    int remainingPassDays = 0;
    // Stays JSON null until setRemainingPassMinutes is called, and is written as is in the period
    // pass object.
    QJsonValue remainingPassMinutes{QJsonValue::Null};
    int initialValue = 0;
    bool shouldWriteBack = false;
    int emvTicketsAmount = 0;
    int emvTicketsNr = 0;
    QString emvCardToken;
    QString emvCardPAN;
    QString emvCardBrand;
    int userId = 0;
    // Filled only by appendTicketsData and written out only under the EMV template.
    QList<Basket::ticket> tickets;
    // The JSON form's texts, made ahead (prepareJsonTexts); read and set
    // atomically, as copies on another thread may read them.
    mutable std::shared_ptr<const ValidatorResult::JsonTexts> texts;
    // The ticket data's texts, written ahead (prepareTicketText).
    struct TicketTexts {
        QByteArray compact;
        QByteArray indented;
    };
    mutable std::shared_ptr<const TicketTexts> ticketTexts;
};

namespace {

// Validators and inspectors on the card roads share this device type for
// "the validator" in the records they write.
constexpr int kDeviceTypeValidator = 6;

const QString& deviceUuid()
{
    // Read once and kept for the life of the process.
    static const QString uuid = QString::fromStdString(getSerialNumber());
    return uuid;
}

// Every time in the verdict carries a "Z", so it is written in UTC whatever
// zone the value was made in; a null or invalid time gives "".
QString utcText(const QDateTime& time)
{
    // The card stamp writer gives Qt's text of this pattern for any year,
    // and writes four-digit years itself: Qt's general formatter costs more
    // than the rest of the verdict's times together.
    return time.isValid() ? CardTime::formatStamp(time.toUTC()) : QString();
}

QJsonValue objectOrNull(const QJsonObject& object)
{
    // Lets an empty barcode or card object be written as JSON null rather than as {}.
    return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
}

} // namespace

ValidatorResult::ValidatorResult()
    : d(new ValidatorResultData)
{
    // The new data already holds what reset() gives.
}

// Copies share the data, cached texts included, until one of them is edited.
ValidatorResult::ValidatorResult(const ValidatorResult& other) = default;
ValidatorResult& ValidatorResult::operator=(const ValidatorResult& other) = default;
ValidatorResult::~ValidatorResult() = default;

ValidatorResultData* ValidatorResult::edit()
{
    // Detached first: the copies that share the data keep their texts.
    ValidatorResultData* data = d.data();
    // Texts written from the old values would no longer match, so both caches are cleared here, on
    // data this record now holds alone.
    std::atomic_store(&data->texts, std::shared_ptr<const JsonTexts>());
    std::atomic_store(&data->ticketTexts, std::shared_ptr<const ValidatorResultData::TicketTexts>());
    return data;
}

void ValidatorResult::prepareTicketText() const
{
    // An empty ticket object has nothing to write, and a text already stored is kept. Two callers
    // racing past this check write the same text, and the last store wins.
    if (d->ticketData.isEmpty() || std::atomic_load(&d->ticketTexts))
        return;
    // Written once, indented as the verdict's indented text holds it; the
    // compact text, for the card write request and the verdict, made of it.
    auto texts = std::make_shared<ValidatorResultData::TicketTexts>();
    texts->indented = QJsonDocument(d->ticketData).toJson(QJsonDocument::Indented);
    texts->compact = manager::compactOfIndented(texts->indented);
    manager::JsonTextMemo::keep(d->ticketData, texts->compact);
    std::atomic_store(&d->ticketTexts, std::shared_ptr<const ValidatorResultData::TicketTexts>(std::move(texts)));
}

void ValidatorResult::prepareJsonTexts() const
{
    // A passenger, an action or a previous passenger type are records of
    // their own that may still change (an action is marked done once the
    // card is written) or be shown in another language: their verdicts
    // are written when asked for.
    if (d->passenger || d->actionRecord || !d->actionRecords.isEmpty() || d->prevPassengerType
        || std::atomic_load(&d->texts))
        return;
    // Calling prepareTicketText first lets writtenTexts put in the ticket's ready text instead of
    // serialising the ticket again.
    auto texts = std::make_shared<JsonTexts>(writtenTexts());
    std::atomic_store(&d->texts, std::shared_ptr<const JsonTexts>(std::move(texts)));
}

ValidatorResult::JsonTexts ValidatorResult::writtenTexts() const
{
    JsonTexts texts;
    texts.json = toJson();
    const std::shared_ptr<const ValidatorResultData::TicketTexts> ticket = std::atomic_load(&d->ticketTexts);
    const QLatin1String ticketKey("ticket");
    // The EMV shape has no ticket member, so it is written whole even when a ticket text exists.
    if (ticket && texts.json.contains(ticketKey)) {
        QJsonObject rest = texts.json;
        rest.remove(ticketKey);
        // The object without its ticket is serialised, and the ticket's prewritten indented text
        // is placed as that member's value; the ticket object is passed along with its text.
        texts.indented = manager::jsonWithMemberTexts(
            rest, {manager::JsonMemberText{ticketKey, d->ticketData, ticket->indented}}, QJsonDocument::Indented);
    } else {
        texts.indented = QJsonDocument(texts.json).toJson(QJsonDocument::Indented);
    }
    // The compact text is derived from the indented one rather than serialised again, so the two
    // agree member for member.
    texts.compact = manager::compactOfIndented(texts.indented);
    return texts;
}

ValidatorResult::JsonTexts ValidatorResult::jsonTexts() const
{
    // Returns a copy of the cached texts if any. Otherwise the texts are written afresh and not
    // stored, so a record holding a passenger or an action is rewritten on every call.
    if (const std::shared_ptr<const JsonTexts> prepared = std::atomic_load(&d->texts))
        return *prepared;
    return writtenTexts();
}

// Copies made before the reset keep the old data unchanged.
void ValidatorResult::reset()
{
    // A record reused for the next card must carry nothing of the previous
    // one, so every field goes back to its new value.
    d = new ValidatorResultData;
}

void ValidatorResult::setRouteInfo(const RouteInfo& info) { edit()->routeInfo = info; }

void ValidatorResult::setResult(bool result) { edit()->result = result; }
bool ValidatorResult::getResult() const { return d->result; }

// The int is cast with no range check. An id with no text is still stored, and getDenyReasonName
// reads it as "Unknown".
void ValidatorResult::setDenyReason(int reason) { edit()->denyReason = static_cast<DenyReason>(reason); }
ValidatorResult::DenyReason ValidatorResult::getDenyReason() const { return d->denyReason; }
QString ValidatorResult::getDenyReasonName() const { return denyReasonToString(d->denyReason); }

void ValidatorResult::setTimeStamp(const QDateTime& timeStamp) { edit()->timeStamp = timeStamp; }
QDateTime ValidatorResult::getTimeStamp() const { return d->timeStamp; }

void ValidatorResult::setTransactionType(int type) { edit()->transactionType = static_cast<TransactionType>(type); }
ValidatorResult::TransactionType ValidatorResult::getTransactionType() const { return d->transactionType; }

void ValidatorResult::setFareProductId(int id) { edit()->fareProductId = id; }
void ValidatorResult::setFareProductName(const QString& name) { edit()->fareProductName = name; }

void ValidatorResult::setTransferDuration(int minutes) { edit()->transferDuration = minutes; }
int ValidatorResult::getTransferDuration() const { return d->transferDuration; }

void ValidatorResult::setPassengerId(int id) { edit()->passengerId = id; }
int ValidatorResult::passengerId() const { return d->passengerId; }

void ValidatorResult::setPassengerType(const std::pair<int, QString>& type) { edit()->passengerType = type; }

void ValidatorResult::setExpiry(const QString& expiry) { edit()->expiry = expiry; }
QString ValidatorResult::getExpiry() const { return d->expiry; }

void ValidatorResult::setTicketUID(const QString& uid) { edit()->ticketUID = uid; }
QString ValidatorResult::getTicketUID() const { return d->ticketUID; }

void ValidatorResult::setTemplate(const QString& templateName) { edit()->templateName = templateName; }

void ValidatorResult::setFromStopGroupName(const QString& name) { edit()->fromStopGroupName = name; }
void ValidatorResult::setToStopGroupName(const QString& name) { edit()->toStopGroupName = name; }

void ValidatorResult::setTicketData(const QJsonObject& data) { edit()->ticketData = data; }
void ValidatorResult::setIssueTimestamp(const QDateTime& timestamp) { edit()->issueTimestamp = timestamp; }
void ValidatorResult::setFpActivationTimestamp(const QDateTime& timestamp) { edit()->fpActivationTimestamp = timestamp; }

void ValidatorResult::setPassenger(QSharedPointer<tulvan::Customer> passenger) { edit()->passenger = std::move(passenger); }
QSharedPointer<tulvan::Customer> ValidatorResult::passenger() const { return d->passenger; }

void ValidatorResult::setActionRecord(QSharedPointer<tulvan::ActionRecord> record) { edit()->actionRecord = std::move(record); }
QSharedPointer<tulvan::ActionRecord> ValidatorResult::actionRecord() const { return d->actionRecord; }

void ValidatorResult::setActionRecords(const QList<QSharedPointer<tulvan::ActionRecord>>& records)
{
    edit()->actionRecords = records;
}

QList<QSharedPointer<tulvan::ActionRecord>> ValidatorResult::actionRecords() const
{
    return d->actionRecords;
}

void ValidatorResult::setBlockReason(SCBlacklistEntry::BlockReason reason) { edit()->blockReason = reason; }
SCBlacklistEntry::BlockReason ValidatorResult::getBlockReason() const { return d->blockReason; }

void ValidatorResult::setPrevPassengerType(QSharedPointer<tulvan::PassengerType> type) { edit()->prevPassengerType = std::move(type); }

void ValidatorResult::setCardType(int type) { edit()->cardType = type; }

void ValidatorResult::setBalanceBefore(int cents) { edit()->balanceBefore = cents; }
void ValidatorResult::setBalanceAfter(int cents) { edit()->balanceAfter = cents; }
int ValidatorResult::getRemaingBalance() const { return d->balanceAfter; }

void ValidatorResult::setJourneysBefore(int journeys) { edit()->journeysBefore = journeys; }
void ValidatorResult::setJourneysAfter(int journeys) { edit()->journeysAfter = journeys; }
int ValidatorResult::getRemainingJourneys() const { return d->journeysAfter; }

void ValidatorResult::setRemainingPassDays(int days) { edit()->remainingPassDays = days; }
int ValidatorResult::getRemainingPassDays() const { return d->remainingPassDays; }

// Turns the JSON null of a fresh record into a number; only reset() brings the null back.
void ValidatorResult::setRemainingPassMinutes(int minutes) { edit()->remainingPassMinutes = QJsonValue(minutes); }

void ValidatorResult::setInitialValue(int value) { edit()->initialValue = value; }

void ValidatorResult::setShouldWriteBack(bool writeBack) { edit()->shouldWriteBack = writeBack; }
bool ValidatorResult::getShouldWriteBack() const { return d->shouldWriteBack; }

void ValidatorResult::setEMVticketsAmount(int cents) { edit()->emvTicketsAmount = cents; }
void ValidatorResult::setEMVticketsNr(int count) { edit()->emvTicketsNr = count; }
void ValidatorResult::setEMVcardToken(const QString& token) { edit()->emvCardToken = token; }
void ValidatorResult::setEMVcardPAN(const QString& pan) { edit()->emvCardPAN = pan; }
void ValidatorResult::setEMVcardBrand(const QString& brand) { edit()->emvCardBrand = brand; }
void ValidatorResult::setUserId(int id) { edit()->userId = id; }

// Appends to any tickets already held rather than replacing them, and a null basket leaves the
// record untouched. Each ticket goes through edit(), so the cached texts are cleared.
void ValidatorResult::appendTicketsData(std::shared_ptr<Basket> basket)
{
    if (!basket)
        return;
    const auto tickets = basket->getTickets();
    for (auto it = tickets.cbegin(); it != tickets.cend(); ++it) {
        edit()->tickets.append(it.value());
        qInfo().noquote().nospace() << "[validator.result] " << "Appending ticket id: "
                                    << basket->getTicketId(it.value());
    }
}

QString ValidatorResult::denyReasonToString(int reason)
{
    // Built once, read-only afterwards; both the validation thread and the
    // main thread read it.
    static const QHash<int, QString> texts = {
        {Valid, QStringLiteral("Valid")},
        {TicketInvalidFormat, QStringLiteral("Ticket has invalid format")},
        {TicketExpired, QStringLiteral("Ticket has expired")},
        {TicketNotAllowedInRoute, QStringLiteral("Ticket is not allowed in current route")},
        {TicketAlreadyValidated, QStringLiteral("Ticket has already been validated")},
        {TicketNotYetActive, QStringLiteral("Ticket is not yet active")},
        {TryAgain, QStringLiteral("Try Again")},
        {TicketInvalidCarrierId, QStringLiteral("Ticket has invalid Carrier ID")},
        {TicketInvalidPassengerType, QStringLiteral("Ticket has invalid Passenger Type")},
        {TicketNotAllowedInAxis, QStringLiteral("Ticket is not allowed in current axis")},
        {TicketNotAllowedInZone, QStringLiteral("Ticket is not allowed in current zone")},
        {TicketInvalidTickCount, QStringLiteral("Ticket has invalid tick count")},
        {CardInvalid, QStringLiteral("Invalid")},
        {CardExpired, QStringLiteral("Expired")},
        {CardNotAllowed, QStringLiteral("Not Allowed")},
        {CardAlreadyValidated, QStringLiteral("Already Validated")},
        {CardInsufficientJourneys, QStringLiteral("Insufficient Journeys")},
        {CardInsufficientBalance, QStringLiteral("Insufficient Balance")},
        {CardInvalidTransactionCounter, QStringLiteral("Card Invalid Transaction Counter")},
        {CardPassback, QStringLiteral("Card Passback")},
        {CardNotActiveYet, QStringLiteral("Card not active yet")},
        {CardInvalidCarrierId, QStringLiteral("Card has invalid Carrier ID")},
        {CardBlockedLost, QStringLiteral("Card Blocked (Lost)")},
        {CardBlockedStolen, QStringLiteral("Card Blocked (Stolen)")},
        {CardBlockedRefunded, QStringLiteral("Card Blocked (Refunded)")},
        {CardBlockedMisuse, QStringLiteral("Card Blocked Misuse")},
        {CardBlockedDamaged, QStringLiteral("Card Blocked Damaged")},
        {CardBlockedOverlimit, QStringLiteral("Card Blocked Overlimit")},
        {CardProductBlocked, QStringLiteral("Card Product Blocked")},
        {CardProductNotActive, QStringLiteral("Card Product Not Active")},
        {InternalError, QStringLiteral("Internal Error")},
        {UnknownError, QStringLiteral("Unknown")},
        // NoVerdict has no text of its own.
        {EmvInternalError, QStringLiteral("Internal Error")},
        {EmvReadFailed, QStringLiteral("Card Read Failed - Try Again")},
        {EmvCardRejected, QStringLiteral("Card Rejected")},
        {EmvSeePhone, QStringLiteral("See Phone For Instructions")},
        {EmvTapOneCard, QStringLiteral("Tap Only One Card")},
        {NoTicketsSelected, QStringLiteral("No Tickets Selected")},
        {TooManyTickets, QStringLiteral("Too Many Tickets")},
        {EmvNotAllowed, QStringLiteral("Not Allowed")},
        {ReaderCommunicationError, QStringLiteral("Card Reader Communication Error")},
        {EmvCardOnDenylist, QStringLiteral("Card On Denylist")},
        {EmvCardExpired, QStringLiteral("Card Expired")},
        {EmvCardFormatError, QStringLiteral("Card Format Error")},
        {EmvCardNotValidYet, QStringLiteral("Card Not Valid Yet")},
        {EmvAmountTooLow, QStringLiteral("Amount Too Low")},
        {EmvAmountTooHigh, QStringLiteral("Amount Too High")},
        {EmvCardAlreadyUsed, QStringLiteral("Card Already Used")},
        {EmvUnsupportedCard, QStringLiteral("Unsupported Card")},
        {EmvDenylistTooOld, QStringLiteral("Denylist Too Old")},
        {SelectLessTickets, QStringLiteral("Select less tickets")},
        {PrinterCoverOpen, QStringLiteral("Printer Cover Open")},
        {PrinterPaperJam, QStringLiteral("Printer Paper Jam")},
        {PrinterAutocutterError, QStringLiteral("Printer Autocutter Error")},
        {PrinterHeadVoltageError, QStringLiteral("Printer Head Voltage Error")},
        {PrinterAutoRecoveryError, QStringLiteral("Printer Auto-recovery Error")},
        {PrinterOutOfPaper, QStringLiteral("Printer Out of Paper")},
    };
    // An id missing from the table, NoVerdict included, gives "Unknown", the same text as
    // UnknownError.
    return texts.value(reason, QStringLiteral("Unknown"));
}

QString ValidatorResult::transactionTypeToString(int type)
{
    static const QHash<int, QString> texts = {
        {Barcode, QStringLiteral("BARCODE")},
        {EpurseCredit, QStringLiteral("E-PURSE CREDIT")},
        {EpurseDebit, QStringLiteral("E-PURSE DEBIT")},
        {EpurseCancel, QStringLiteral("E-PURSE CANCEL")},
        {StoredJourneysTopup, QStringLiteral("STORED JOURNEYS TOPUP")},
        {StoredJourneysValidation, QStringLiteral("STORED JOURNEYS VALIDATION")},
        {StoredJourneysCancellation, QStringLiteral("STORED JOURNEYS CANCELLATION")},
        {PeriodPassTopup, QStringLiteral("PERIOD PASS TOPUP")},
        {PeriodPassValidation, QStringLiteral("PERIOD PASS VALIDATION")},
        {PeriodPassCancellation, QStringLiteral("PERIOD PASS CANCELLATION")},
        {EmvValidation, QStringLiteral("EMV_VALIDATION")},
        {TransferStoredJourneys, QStringLiteral("TRANSFER (STORED JOURNEYS)")},
        {TransferEpurse, QStringLiteral("TRANSFER (E-PURSE)")},
        {EpurseCapping, QStringLiteral("E-PURSE (CAPPING)")},
        {StoredJourneysCapping, QStringLiteral("STORED JOURNEYS (CAPPING)")},
    };
    // Any id not in the table gives "Unknown".
    return texts.value(type, QStringLiteral("Unknown"));
}

QJsonObject ValidatorResult::toJson() const
{
    // Every verdict names this device by the uuid read from its serial number, with the device
    // type shared by validators and inspectors.
    const QJsonObject device{
        {QStringLiteral("uuid"), deviceUuid()},
        {QStringLiteral("type"), kDeviceTypeValidator},
    };

    const RouteInfo& r = d->routeInfo;
    // stopUuid carries the route info's stopPublicId; the other members keep their names.
    const QJsonObject route{
        {QStringLiteral("axisId"), r.axisId},
        {QStringLiteral("routeExecutionId"), r.routeExecutionId},
        {QStringLiteral("routeId"), r.routeId},
        {QStringLiteral("stopId"), r.stopId},
        {QStringLiteral("stopUuid"), r.stopPublicId},
        {QStringLiteral("stopGroupId"), r.stopGroupId},
    };

    QJsonObject transaction{
        {QStringLiteral("type"), int(d->transactionType)},
        {QStringLiteral("result"), d->result},
        {QStringLiteral("timestamp"), utcText(d->timeStamp)},
        {QStringLiteral("denyReason"),
         QJsonObject{{QStringLiteral("id"), int(d->denyReason)},
                     {QStringLiteral("description"), getDenyReasonName()}}},
    };

    // The EMV template returns its own shape: device, route, the basket's tickets, and the payment
    // fields inside the transaction. It has no ticket, barcode, card or passenger members.
    if (d->templateName == QLatin1String("EMV")) {
        transaction.insert(QStringLiteral("totalAmount"), d->emvTicketsAmount);
        transaction.insert(QStringLiteral("numberOfTickets"), d->emvTicketsNr);
        transaction.insert(QStringLiteral("emvToken"), d->emvCardToken);
        transaction.insert(QStringLiteral("PAN"), d->emvCardPAN);
        transaction.insert(QStringLiteral("cardBrand"), d->emvCardBrand);
        transaction.insert(QStringLiteral("userId"), d->userId);

        QJsonArray tickets;
        for (const Basket::ticket& ticket : d->tickets)
            tickets.append(ticket.toJson());

        return QJsonObject{
            {QStringLiteral("device"), device},
            {QStringLiteral("route"), route},
            {QStringLiteral("tickets"), tickets},
            {QStringLiteral("transaction"), transaction},
        };
    }

    transaction.insert(QStringLiteral("ticketId"), d->ticketUID);
    transaction.insert(QStringLiteral("fareProductId"), d->fareProductId);
    transaction.insert(QStringLiteral("fareProductName"), d->fareProductName);
    transaction.insert(QStringLiteral("passengerTypeId"), d->passengerType.first);
    transaction.insert(QStringLiteral("passengerTypeName"), d->passengerType.second);
    transaction.insert(QStringLiteral("issueTimestamp"), utcText(d->issueTimestamp));
    // The name is taken in the language of the current QLocale when the text is written. Without a
    // previous type, both members are still present, as null.
    if (d->prevPassengerType) {
        transaction.insert(QStringLiteral("prevPassengerTypeId"), d->prevPassengerType->id());
        transaction.insert(QStringLiteral("prevPassengerTypeName"),
                           d->prevPassengerType->multiLang(QLocale().bcp47Name()));
    } else {
        transaction.insert(QStringLiteral("prevPassengerTypeId"), QJsonValue::Null);
        transaction.insert(QStringLiteral("prevPassengerTypeName"), QJsonValue::Null);
    }

    const int type = d->transactionType;

    // Filled only for barcode verdicts; for other types it stays empty and is written as null.
    QJsonObject barcode;
    if (type == Barcode) {
        // The stop group ids are copied from the ticket data only when present. The names and
        // transfer minutes are always written for a barcode.
        for (const auto& key : {QStringLiteral("fromStopGroupId"), QStringLiteral("toStopGroupId")}) {
            const auto it = d->ticketData.constFind(key);
            if (it != d->ticketData.constEnd())
                barcode.insert(key, it.value());
        }
        barcode.insert(QStringLiteral("fromStopGroupName"), d->fromStopGroupName);
        barcode.insert(QStringLiteral("toStopGroupName"), d->toStopGroupName);
        barcode.insert(QStringLiteral("transferRemainingMin"), d->transferDuration);
    }

    QJsonObject card;
    // The transaction type picks at most one of the three product objects, and the other two are
    // null. For a type outside these lists, no card member is filled, and card is written as null.
    const bool storedJourneys = type == StoredJourneysValidation || type == TransferStoredJourneys
        || type == StoredJourneysCapping;
    const bool periodPass = type == PeriodPassValidation;
    const bool ePurse = type == EpurseDebit || type == TransferEpurse || type == EpurseCapping;
    if (storedJourneys || periodPass || ePurse) {
        QJsonValue action(QJsonValue::Null);
        // Action stays null unless the record holds an action record whose action() is set.
        if (d->actionRecord && d->actionRecord->action())
            action = d->actionRecord->action()->toJson();

        QJsonValue storedJourneysValue(QJsonValue::Null);
        QJsonValue periodPassValue(QJsonValue::Null);
        QJsonValue ePurseValue(QJsonValue::Null);
        if (storedJourneys) {
            storedJourneysValue = QJsonObject{
                {QStringLiteral("before"), d->journeysBefore},
                {QStringLiteral("after"), d->journeysAfter},
                {QStringLiteral("transferRemainingMin"), d->transferDuration},
                {QStringLiteral("activationTimestamp"), utcText(d->fpActivationTimestamp)},
            };
        } else if (periodPass) {
            const QDateTime& activation = d->fpActivationTimestamp;
            // The expiry is the activation plus initialValue days, so an initial value of 30 gives
            // 30 days after activation. Without a valid activation, both timestamps are "".
            periodPassValue = QJsonObject{
                {QStringLiteral("remainingDays"), d->remainingPassDays},
                {QStringLiteral("remainingMinutes"), d->remainingPassMinutes},
                {QStringLiteral("activationTimestamp"), utcText(activation)},
                {QStringLiteral("expirationTimestamp"),
                 activation.isValid() ? utcText(activation.addDays(d->initialValue)) : QString()},
            };
        } else {
            // amount is after minus before, so a debit from 500 to 350 gives -150.
            ePurseValue = QJsonObject{
                {QStringLiteral("before"), d->balanceBefore},
                {QStringLiteral("after"), d->balanceAfter},
                // Wide enough for any two balances a card may report.
                {QStringLiteral("amount"), qint64(d->balanceAfter) - d->balanceBefore},
                {QStringLiteral("transferRemainingMin"), d->transferDuration},
            };
        }

        // cardType and both balances are written for all three product kinds, next to whichever
        // product object is set.
        card.insert(QStringLiteral("cardType"), d->cardType);
        card.insert(QStringLiteral("balanceBefore"), d->balanceBefore);
        card.insert(QStringLiteral("balanceAfter"), d->balanceAfter);
        card.insert(QStringLiteral("action"), action);
        card.insert(QStringLiteral("storedJourneys"), storedJourneysValue);
        card.insert(QStringLiteral("periodPass"), periodPassValue);
        card.insert(QStringLiteral("ePurse"), ePurseValue);
    }

    transaction.insert(QStringLiteral("barcode"), objectOrNull(barcode));
    transaction.insert(QStringLiteral("card"), objectOrNull(card));
    transaction.insert(QStringLiteral("passenger"),
                       d->passenger ? QJsonValue(d->passenger->toJson()) : QJsonValue(QJsonValue::Null));

    // The ticket member is the ticket data as set, or {} when none was set. It is the member
    // writtenTexts replaces with the ready ticket text.
    return QJsonObject{
        {QStringLiteral("device"), device},
        {QStringLiteral("route"), route},
        {QStringLiteral("ticket"), d->ticketData},
        {QStringLiteral("transaction"), transaction},
    };
}

namespace {
// Registered when the library loads, so a queued signal can carry the
// record even before the entry point registers it again.
const int kValidatorResultMetaType = qRegisterMetaType<ValidatorResult>("ValidatorResult");
}
