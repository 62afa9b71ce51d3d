#pragma once

#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVector>

#include <array>

namespace VornDESv4 {

// A DESFire v4 card. Every key is read with a default, so building never
// throws; the whole source document is kept to answer getUid/getType/
// getTemplate and to tell whether the card changed. The code tables here
// (card states, product states and types, log transaction types, device
// types) are the numbering every card format shares.
class Card : public RfidCard, public FormatIdentity
{
public:
    // Card log transaction types ("transType" of log entries).
    enum TransactionType : int {
        Invalid = 0,
        LoadPeriodPass = 1,
        LoadStoredJourneys = 2,
        LoadEpurse = 3,
        ValidationTransfer = 20,
        ValidationPeriodPass = 21,
        ValidationStoredJourneys = 22,
        ValidationEpurse = 23,
    };

    struct Info
    {
        qint32 version = 0;
        qint32 carrierId = 0;
        qint32 issuerId = 0;
        qint32 passengerId = 0;
        QDate passengerBirthDate;
        QDateTime issueTimestamp;
    };

    struct State
    {
        enum Status : int {
            Active = 0,
            NotIssued = 1,
            BlockedStolen = 2,
            BlockedLost = 3,
            BlockedRefunded = 4,
            BlockedOverlimit = 5,
            Monitored = 6,
            AutoRealoadDisabled = 7,
            Unblocked = 8,
            BlockedMisuse = 9,
            BlockedDamaged = 13,
        };

        Status status = Active;
        bool employee = false;
        bool personalized = false;
        bool hasEPurse = false;
        bool hasAbt = false;
        bool hasProduct0 = false;
        bool hasProduct1 = false;
        bool hasProduct2 = false;
        qint32 passengerType = 0;
        qint32 statusDeviceId = 0;
        qint32 statusDeviceType = 0;
        QDateTime statusTimestamp;
        QDate passengerTypeExpiryDate;

        // "Active", "NotIssued", ...; "Unknown" for any other code.
        static QString statusToString(int status);
    };

    struct ProductStruct
    {
        enum Type : int { Unknown = 0, PeriodPass = 1, StoredJourneys = 2 };
        // Product status codes; Unallocated marks an empty slot.
        enum StatusCode : int { Unallocated = 0, Expired = 12, Active = 15, Preallocated = 16, Blocked = 19, Pending = 33 };

        qint32 slot = 0;
        qint32 productId = 0;
        qint32 status = Unallocated;
        Type productType = Unknown;
        // Period pass: its length in valueUnit units.
        qint32 initialValue = 0;
        // Stored journeys: the journeys left.
        qint32 remainingValue = 0;
        // "days" or "minutes" for a period pass.
        QString valueUnit;
        QDateTime activationTimestamp;
        QDateTime issueTimestamp;

        // When a period pass runs out; the "never" moment for anything else
        // and for a pending pass never activated. dayEnd: a pass counted in
        // days ends at 00:00 UTC of its last date instead of N whole days on.
        QDateTime expiryTimestamp(bool dayEnd) const;
        bool expired(const QDateTime& now, bool dayEnd) const;
        int initialMinutes() const;
        int remainingMinutes(const QDateTime& now, bool dayEnd) const;
        int remainingDays(const QDateTime& now, bool dayEnd) const;
        // "30 days": initialValue and valueUnit.
        QString initialTime() const;
        // "15 minute(s)" or "3 day(s)".
        QString remainingTime(const QDateTime& now, bool dayEnd) const;
        bool eligibleForActivation(const QDateTime& now) const;

        // "UNALLOCATED", "EXPIRED", ...; "UNKNOWN" for any other code.
        static QString statusToString(int status);
        // "Unknown", "PeriodPass", "StoredJourneys"; "Unknown" otherwise.
        static QString typeToString(int type);
    };

    struct TopupLog
    {
        qint32 deviceId = 0;
        qint32 deviceType = 0;
        qint32 productId = 0;
        qint32 transType = 0;
        qint32 transAmount = 0; // cents
        qint32 transCounter = 0;
        qint32 actionId = 0;    // back-office action behind the top-up
        QDateTime transTimestamp;
    };

    struct UsageLog
    {
        qint32 deviceId = 0;
        qint32 deviceType = 0;
        qint32 productId = 0;
        qint32 transType = 0;
        qint32 transAmount = 0; // cents
        qint32 transCounter = 0;
        qint32 vehicleId = 0;
        qint32 routeId = 0;
        qint32 routeExecutionId = 0;
        qint32 boardingStopId = 0;
        qint32 alightingStopId = 0;
        QDateTime transTimestamp;
        // Start of the transfer window.
        QDateTime initialTimestamp;
    };

    struct CappingEntry
    {
        qint32 id = 0;    // fare zone; 0 or less marks a free entry
        qint32 count = 0; // journeys or cents counted today in the zone
    };

    // Daily counters of one kind: always five entries.
    struct Capping
    {
        QDate date;
        QVector<CappingEntry> entries;
    };

    explicit Card(const QJsonObject& document);
    ~Card() override;

    QString getTemplate() const override;
    QString getUid() const override;
    int getType() const override;
    QJsonObject toJson() const override;

    const Info& info() const { return m_contents.info; }
    const State& state() const { return m_contents.state; }
    quint32 balance() const { return m_contents.balance; }
    qint32 transactionCounter() const { return m_contents.transactionCounter; }
    quint32 actionCounter() const { return m_contents.actionCounter; }
    QString accountToken() const { return m_contents.accountToken; }
    const Capping& tripsCapping() const { return m_contents.tripsCapping; }
    const Capping& epurseCapping() const { return m_contents.epurseCapping; }

    // Last entries of the logs as read; null when that log was empty.
    const UsageLog* lastUsage() const;
    const TopupLog* lastTopup() const;

    // Pointers into the card's own slots, valid while the card lives.
    QList<ProductStruct*> products();
    QList<ProductStruct*> periodPassProducts();
    QList<ProductStruct*> storedJourneysProducts();
    // First slot that is EXPIRED or UNALLOCATED; null when none.
    ProductStruct* findFreeSlot();
    // First ACTIVE slot with that product id (and type); null when none.
    ProductStruct* findProduct(int productId);
    ProductStruct* findProduct(int productId, ProductStruct::Type type);

    int tripsToday(int zone) const;
    int epurseToday(int zone) const;
    // Minutes left of a transfer window that began with the last usage read
    // from the card, when that usage was of productId; 0 otherwise.
    int remainingTransferMin(int productId, int windowMinutes);
    // Clears the counters when their day is not today, then counts amount
    // in the zone's entry (or the first free one).
    void updateCappingCounters(Capping& capping, int amount, int zone);

    // --- changes made while validating
    void setProductActive(ProductStruct* product, const QDateTime& time);
    void setProductExpired(ProductStruct* product);
    void decrementTransactionCounter();
    void block(State::Status status, int deviceId, int deviceType, const QDateTime& time);
    // A lower counter is refused (logged); an equal one is accepted.
    void setActionCounter(unsigned int counter);
    void changePassengerType(int passengerType, const QDate& expiryDate);
    void decrementJourneys(ProductStruct* product, int journeys, int zone);
    // An amount above the balance is refused (logged).
    void debitBalance(int amount, int zone);
    void addUsageLog(const UsageLog& entry);
    void addTopupLog(const TopupLog& entry);

    // Base64 of the indented JSON text of toJson().
    QString snapshot() const;
    // Whether writing toJson() would change what the card holds.
    bool hasChanged() const;

    static QString transTypeToString(int type);
    static QString deviceTypeToString(int type);

private:
    void read(const QJsonObject& data);
    void updateCappingCounters(Capping& capping, int amount, int zone, const QDate& today);
    QJsonObject buildJson() const;

    // What the written document is made of: everything a validation may
    // change on the card.
    struct Contents
    {
        Info info;
        State state;
        std::array<ProductStruct, 3> products;
        QVector<TopupLog> newTopups;
        QVector<UsageLog> newUsages;
        Capping tripsCapping;
        Capping epurseCapping;
        quint32 balance = 0;
        qint32 transactionCounter = 0;
        quint32 actionCounter = 0;
        QString accountToken;
    };
    // Whether both would be written as the same document.
    static bool sameContents(const Contents& a, const Contents& b);

    // The document toJson() built last and the card contents it was built
    // from. A validation asks for the document several times (to compare,
    // for the verdict, to write it back); while the contents are the same
    // the document is not built again. Any change to the card, made through
    // its methods or through a product pointer, shows as other contents.
    struct Written
    {
        Contents contents;
        QJsonObject document;
        // hasChanged() of that document: -1 not asked yet, else 0 or 1.
        int changed = -1;
    };
    bool writtenIsCurrent() const;
    // Whether writing newData over oldData would change what the card holds.
    static bool differs(const QJsonObject& oldData, const QJsonObject& newData);

    QJsonObject m_source;
    QString m_uid;
    QString m_template;
    int m_type = 0;
    mutable Written m_written;
    mutable bool m_hasWritten = false;
    Contents m_contents;
    // The logs as read.
    QVector<TopupLog> m_topupLog;
    QVector<UsageLog> m_usageLog;
};

} // namespace VornDESv4
