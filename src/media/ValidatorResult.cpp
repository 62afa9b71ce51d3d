#include "media/ValidatorResult.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QLocale>
#include <QSharedData>
#include <QtDebug>

#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/obu/Basket.h"
#include "media/cards/CardTime.h"
#include "runtime/SerialNumber.h"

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
    QJsonValue remainingPassMinutes{QJsonValue::Null};
    int initialValue = 0;
    bool shouldWriteBack = false;
    int emvTicketsAmount = 0;
    int emvTicketsNr = 0;
    QString emvCardToken;
    QString emvCardPAN;
    QString emvCardBrand;
    int userId = 0;
    QList<Basket::ticket> tickets;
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
    return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
}

} // namespace

ValidatorResult::ValidatorResult()
    : d(new ValidatorResultData)
{
    // The new data already holds what reset() gives.
}

ValidatorResult::ValidatorResult(const ValidatorResult& other) = default;
ValidatorResult& ValidatorResult::operator=(const ValidatorResult& other) = default;
ValidatorResult::~ValidatorResult() = default;

void ValidatorResult::reset()
{
    // A record reused for the next card must carry nothing of the previous
    // one, so every field goes back to its new value.
    d = new ValidatorResultData;
}

void ValidatorResult::setRouteInfo(const RouteInfo& info) { d->routeInfo = info; }

void ValidatorResult::setResult(bool result) { d->result = result; }
bool ValidatorResult::getResult() const { return d->result; }

void ValidatorResult::setDenyReason(int reason) { d->denyReason = static_cast<DenyReason>(reason); }
ValidatorResult::DenyReason ValidatorResult::getDenyReason() const { return d->denyReason; }
QString ValidatorResult::getDenyReasonName() const { return denyReasonToString(d->denyReason); }

void ValidatorResult::setTimeStamp(const QDateTime& timeStamp) { d->timeStamp = timeStamp; }
QDateTime ValidatorResult::getTimeStamp() const { return d->timeStamp; }

void ValidatorResult::setTransactionType(int type) { d->transactionType = static_cast<TransactionType>(type); }
ValidatorResult::TransactionType ValidatorResult::getTransactionType() const { return d->transactionType; }

void ValidatorResult::setFareProductId(int id) { d->fareProductId = id; }
void ValidatorResult::setFareProductName(const QString& name) { d->fareProductName = name; }

void ValidatorResult::setTransferDuration(int minutes) { d->transferDuration = minutes; }
int ValidatorResult::getTransferDuration() const { return d->transferDuration; }

void ValidatorResult::setPassengerId(int id) { d->passengerId = id; }
int ValidatorResult::passengerId() const { return d->passengerId; }

void ValidatorResult::setPassengerType(const std::pair<int, QString>& type) { d->passengerType = type; }

void ValidatorResult::setExpiry(const QString& expiry) { d->expiry = expiry; }
QString ValidatorResult::getExpiry() const { return d->expiry; }

void ValidatorResult::setTicketUID(const QString& uid) { d->ticketUID = uid; }
QString ValidatorResult::getTicketUID() const { return d->ticketUID; }

void ValidatorResult::setTemplate(const QString& templateName) { d->templateName = templateName; }

void ValidatorResult::setFromStopGroupName(const QString& name) { d->fromStopGroupName = name; }
void ValidatorResult::setToStopGroupName(const QString& name) { d->toStopGroupName = name; }

void ValidatorResult::setTicketData(const QJsonObject& data) { d->ticketData = data; }
void ValidatorResult::setIssueTimestamp(const QDateTime& timestamp) { d->issueTimestamp = timestamp; }
void ValidatorResult::setFpActivationTimestamp(const QDateTime& timestamp) { d->fpActivationTimestamp = timestamp; }

void ValidatorResult::setPassenger(QSharedPointer<tulvan::Customer> passenger) { d->passenger = std::move(passenger); }
QSharedPointer<tulvan::Customer> ValidatorResult::passenger() const { return d->passenger; }

void ValidatorResult::setActionRecord(QSharedPointer<tulvan::ActionRecord> record) { d->actionRecord = std::move(record); }
QSharedPointer<tulvan::ActionRecord> ValidatorResult::actionRecord() const { return d->actionRecord; }

void ValidatorResult::setActionRecords(const QList<QSharedPointer<tulvan::ActionRecord>>& records)
{
    d->actionRecords = records;
}

QList<QSharedPointer<tulvan::ActionRecord>> ValidatorResult::actionRecords() const
{
    return d->actionRecords;
}

void ValidatorResult::setBlockReason(SCBlacklistEntry::BlockReason reason) { d->blockReason = reason; }
SCBlacklistEntry::BlockReason ValidatorResult::getBlockReason() const { return d->blockReason; }

void ValidatorResult::setPrevPassengerType(QSharedPointer<tulvan::PassengerType> type) { d->prevPassengerType = std::move(type); }

void ValidatorResult::setCardType(int type) { d->cardType = type; }

void ValidatorResult::setBalanceBefore(int cents) { d->balanceBefore = cents; }
void ValidatorResult::setBalanceAfter(int cents) { d->balanceAfter = cents; }
int ValidatorResult::getRemaingBalance() const { return d->balanceAfter; }

void ValidatorResult::setJourneysBefore(int journeys) { d->journeysBefore = journeys; }
void ValidatorResult::setJourneysAfter(int journeys) { d->journeysAfter = journeys; }
int ValidatorResult::getRemainingJourneys() const { return d->journeysAfter; }

void ValidatorResult::setRemainingPassDays(int days) { d->remainingPassDays = days; }
int ValidatorResult::getRemainingPassDays() const { return d->remainingPassDays; }

void ValidatorResult::setRemainingPassMinutes(int minutes) { d->remainingPassMinutes = QJsonValue(minutes); }

void ValidatorResult::setInitialValue(int value) { d->initialValue = value; }

void ValidatorResult::setShouldWriteBack(bool writeBack) { d->shouldWriteBack = writeBack; }
bool ValidatorResult::getShouldWriteBack() const { return d->shouldWriteBack; }

void ValidatorResult::setEMVticketsAmount(int cents) { d->emvTicketsAmount = cents; }
void ValidatorResult::setEMVticketsNr(int count) { d->emvTicketsNr = count; }
void ValidatorResult::setEMVcardToken(const QString& token) { d->emvCardToken = token; }
void ValidatorResult::setEMVcardPAN(const QString& pan) { d->emvCardPAN = pan; }
void ValidatorResult::setEMVcardBrand(const QString& brand) { d->emvCardBrand = brand; }
void ValidatorResult::setUserId(int id) { d->userId = id; }

void ValidatorResult::appendTicketsData(std::shared_ptr<Basket> basket)
{
    if (!basket)
        return;
    const auto tickets = basket->getTickets();
    for (auto it = tickets.cbegin(); it != tickets.cend(); ++it) {
        d->tickets.append(it.value());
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
    return texts.value(type, QStringLiteral("Unknown"));
}

QJsonObject ValidatorResult::toJson() const
{
    const QJsonObject device{
        {QStringLiteral("uuid"), deviceUuid()},
        {QStringLiteral("type"), kDeviceTypeValidator},
    };

    const RouteInfo& r = d->routeInfo;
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
    if (d->prevPassengerType) {
        transaction.insert(QStringLiteral("prevPassengerTypeId"), d->prevPassengerType->id());
        transaction.insert(QStringLiteral("prevPassengerTypeName"),
                           d->prevPassengerType->multiLang(QLocale().bcp47Name()));
    } else {
        transaction.insert(QStringLiteral("prevPassengerTypeId"), QJsonValue::Null);
        transaction.insert(QStringLiteral("prevPassengerTypeName"), QJsonValue::Null);
    }

    const int type = d->transactionType;

    QJsonObject barcode;
    if (type == Barcode) {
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
    const bool storedJourneys = type == StoredJourneysValidation || type == TransferStoredJourneys
        || type == StoredJourneysCapping;
    const bool periodPass = type == PeriodPassValidation;
    const bool ePurse = type == EpurseDebit || type == TransferEpurse || type == EpurseCapping;
    if (storedJourneys || periodPass || ePurse) {
        QJsonValue action(QJsonValue::Null);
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
            periodPassValue = QJsonObject{
                {QStringLiteral("remainingDays"), d->remainingPassDays},
                {QStringLiteral("remainingMinutes"), d->remainingPassMinutes},
                {QStringLiteral("activationTimestamp"), utcText(activation)},
                {QStringLiteral("expirationTimestamp"),
                 activation.isValid() ? utcText(activation.addDays(d->initialValue)) : QString()},
            };
        } else {
            ePurseValue = QJsonObject{
                {QStringLiteral("before"), d->balanceBefore},
                {QStringLiteral("after"), d->balanceAfter},
                // Wide enough for any two balances a card may report.
                {QStringLiteral("amount"), qint64(d->balanceAfter) - d->balanceBefore},
                {QStringLiteral("transferRemainingMin"), d->transferDuration},
            };
        }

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
