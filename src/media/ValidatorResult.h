#pragma once

#include <QDateTime>
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <utility>

#include "data/backoffice/records/SCBlacklistEntry.h"

class Basket;

namespace tulvan {
class Customer;
class ActionRecord;
class PassengerType;
}

class ValidatorResultData;

// The verdict of one validation (card tap, EMV payment of the basket, QR
// ticket). Validators fill it on the validation thread and hand it on by
// value through queued signals; the data is implicitly shared, so those
// copies are cheap and a receiver that changes its copy detaches from the
// others. The attached customer, action and passenger-type records are
// shared pointers and stay shared between copies.
class ValidatorResult
{
public:
    // Underlying type fixed so that any code read from elsewhere is a valid
    // value of the enumeration (and maps to "Unknown").
    enum DenyReason : int {
        Valid = 0,

        TicketInvalidFormat = 100,
        TicketExpired = 101,
        TicketNotAllowedInRoute = 102,
        TicketAlreadyValidated = 103,
        TicketNotYetActive = 104,
        TryAgain = 105,
        TicketInvalidCarrierId = 106,
        TicketInvalidPassengerType = 107,
        TicketNotAllowedInAxis = 108,
        TicketNotAllowedInZone = 109,
        TicketInvalidTickCount = 110,

        CardInvalid = 200,
        CardExpired = 201,
        CardNotAllowed = 202,
        CardAlreadyValidated = 203,
        CardInsufficientJourneys = 204,
        CardInsufficientBalance = 205,
        CardInvalidTransactionCounter = 206,
        CardPassback = 207,
        CardNotActiveYet = 208,
        CardInvalidCarrierId = 209,

        CardBlockedLost = 250,
        CardBlockedStolen = 251,
        CardBlockedRefunded = 252,
        CardBlockedMisuse = 253,
        CardBlockedDamaged = 254,
        CardBlockedOverlimit = 255,

        CardProductBlocked = 300,
        CardProductNotActive = 301,

        InternalError = 400,
        UnknownError = 500,
        // Nothing to show or write (employee card).
        NoVerdict = 600,

        EmvInternalError = 700,
        EmvReadFailed = 701,
        EmvCardRejected = 702,
        EmvSeePhone = 703,
        EmvTapOneCard = 704,
        NoTicketsSelected = 705,
        TooManyTickets = 706,
        EmvNotAllowed = 707,
        ReaderCommunicationError = 708,
        EmvCardOnDenylist = 709,
        EmvCardExpired = 710,
        EmvCardFormatError = 711,
        EmvCardNotValidYet = 712,
        EmvAmountTooLow = 713,
        EmvAmountTooHigh = 714,
        EmvCardAlreadyUsed = 715,
        EmvUnsupportedCard = 716,
        EmvDenylistTooOld = 717,
        SelectLessTickets = 718,

        PrinterCoverOpen = 719,
        PrinterPaperJam = 720,
        PrinterAutocutterError = 721,
        PrinterHeadVoltageError = 722,
        PrinterAutoRecoveryError = 723,
        PrinterOutOfPaper = 724
    };

    // 11 and 13 are deliberately unused.
    enum TransactionType : int {
        Barcode = 0,
        EpurseCredit = 1,
        EpurseDebit = 2,
        EpurseCancel = 3,
        StoredJourneysTopup = 4,
        StoredJourneysValidation = 5,
        StoredJourneysCancellation = 6,
        PeriodPassTopup = 7,
        PeriodPassValidation = 8,
        PeriodPassCancellation = 9,
        EmvValidation = 10,
        TransferStoredJourneys = 12,
        TransferEpurse = 14,
        EpurseCapping = 15,
        StoredJourneysCapping = 16
    };

    // Where the validation happened.
    struct RouteInfo
    {
        int axisId = 0;
        int routeExecutionId = 0;
        int routeId = 0;
        int stopId = 0;
        int stopPublicId = 0;
        int stopGroupId = 0;
    };

    ValidatorResult();
    ValidatorResult(const ValidatorResult& other);
    ValidatorResult& operator=(const ValidatorResult& other);
    virtual ~ValidatorResult();

    // Puts every field back to its value in a new record.
    void reset();

    void setRouteInfo(const RouteInfo& info);

    void setResult(bool result);
    bool getResult() const;

    // Any code is kept; codes outside the table read "Unknown".
    void setDenyReason(int reason);
    DenyReason getDenyReason() const;
    QString getDenyReasonName() const;

    void setTimeStamp(const QDateTime& timeStamp);
    QDateTime getTimeStamp() const;

    void setTransactionType(int type);
    TransactionType getTransactionType() const;

    void setFareProductId(int id);
    void setFareProductName(const QString& name);

    // Remaining transfer time in minutes.
    void setTransferDuration(int minutes);
    int getTransferDuration() const;

    void setPassengerId(int id);
    int passengerId() const;

    // Passenger type id with its display name.
    void setPassengerType(const std::pair<int, QString>& type);

    // Expiry text for the passenger screen.
    void setExpiry(const QString& expiry);
    QString getExpiry() const;

    // Id of the ticket or card.
    void setTicketUID(const QString& uid);
    QString getTicketUID() const;

    // Card template or QR ticket type; "EMV" selects the EMV JSON form.
    void setTemplate(const QString& templateName);

    void setFromStopGroupName(const QString& name);
    void setToStopGroupName(const QString& name);

    void setTicketData(const QJsonObject& data);
    void setIssueTimestamp(const QDateTime& timestamp);
    void setFpActivationTimestamp(const QDateTime& timestamp);

    void setPassenger(QSharedPointer<tulvan::Customer> passenger);
    QSharedPointer<tulvan::Customer> passenger() const;

    void setActionRecord(QSharedPointer<tulvan::ActionRecord> record);
    QSharedPointer<tulvan::ActionRecord> actionRecord() const;
    // Every remote action applied to the card in this transaction, in the
    // order applied; each is marked complete once the card write succeeded.
    // actionRecord() is the last of them.
    void setActionRecords(const QList<QSharedPointer<tulvan::ActionRecord>>& records);
    QList<QSharedPointer<tulvan::ActionRecord>> actionRecords() const;

    void setBlockReason(SCBlacklistEntry::BlockReason reason);
    SCBlacklistEntry::BlockReason getBlockReason() const;

    void setPrevPassengerType(QSharedPointer<tulvan::PassengerType> type);

    void setCardType(int type);

    // Money in cents.
    void setBalanceBefore(int cents);
    void setBalanceAfter(int cents);
    int getRemaingBalance() const;

    void setJourneysBefore(int journeys);
    void setJourneysAfter(int journeys);
    int getRemainingJourneys() const;

    void setRemainingPassDays(int days);
    int getRemainingPassDays() const;

    // JSON null until set.
    void setRemainingPassMinutes(int minutes);

    // Product's initial value; for a period pass its length in days.
    void setInitialValue(int value);

    void setShouldWriteBack(bool writeBack);
    bool getShouldWriteBack() const;

    void setEMVticketsAmount(int cents);
    void setEMVticketsNr(int count);
    void setEMVcardToken(const QString& token);
    void setEMVcardPAN(const QString& pan);
    void setEMVcardBrand(const QString& brand);
    void setUserId(int id);

    // Appends the basket's current tickets (ascending fare product id).
    void appendTicketsData(std::shared_ptr<Basket> basket);

    // Texts of the codes; "Unknown" for a code outside the tables. They
    // take plain codes too, as read from logs and other records.
    static QString denyReasonToString(int reason);
    static QString transactionTypeToString(int type);

    QJsonObject toJson() const;

    // The JSON form with its compact and indented texts, as QJsonDocument
    // writes them.
    struct JsonTexts
    {
        QJsonObject json;
        QByteArray compact;
        QByteArray indented;
    };
    // Writes the texts ahead for the copies of this record to carry: on the
    // validation thread, while the card is being written, so that the
    // verdict is published without being written then. To be called before
    // any copy of the record is handed to another thread; any change to the
    // record drops them. A verdict that holds records which may still
    // change (a passenger, an action, a previous passenger type) is left to
    // be written when asked for.
    void prepareJsonTexts() const;
    // The texts written ahead, or written now.
    JsonTexts jsonTexts() const;
    // Writes the ticket data's texts ahead (indented, and the compact text
    // made of it), for the record's texts and for the card write request
    // that sends the same document (see manager::JsonTextMemo): before the
    // write is asked for, and, as
    // prepareJsonTexts(), before a copy goes to another thread.
    void prepareTicketText() const;

private:
    JsonTexts writtenTexts() const;
    // The data to change, detached from the other copies, without texts.
    ValidatorResultData* edit();

    QSharedDataPointer<ValidatorResultData> d;
};

Q_DECLARE_METATYPE(ValidatorResult)
