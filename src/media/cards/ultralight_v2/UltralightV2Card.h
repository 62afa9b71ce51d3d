#pragma once

#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace VornLUCv2 {

// An Ultralight C v2 card: info, state, two product slots, the last top-up
// and the last use with its two daily zone trip counters. It keeps the
// document it was read from, never fails to read (missing keys read as 0, an
// empty text or an invalid time stamp) and writes every record back.
class Card : public RfidCard, public FormatIdentity
{
public:
    // Card log transaction types (0: no transaction).
    enum TransactionType : int {
        Invalid = 0,
        LoadPeriodPass = 1,
        LoadStoredJourneys = 2,
        LoadEpurse = 3,
        ValidationTransfer = 20,
        ValidationPeriodPass = 21,
        ValidationStoredJourneys = 22,
        ValidationEpurse = 23
    };

    struct Info
    {
        int version = 0;
        int carrierId = 0;
        int issuerId = 0;
        QDateTime issueTimestamp;
    };

    struct State
    {
        // Card-state codes shared by all card formats.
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
            BlockedDamaged = 13
        };

        int status = 0;
        int passengerType = 0;
        int statusDeviceId = 0;
        int statusDeviceType = 0;
        QDateTime statusTimestamp;

        static QString statusToString(int status);
    };

    // One product slot. For a period pass (productType 1) initialValue
    // counts days; dayEnd chooses whether a pass of N days ends at the
    // activation time of day N or at 00:00 UTC of that day.
    struct Product
    {
        enum Type : int { EPurse = 0, PeriodPass = 1, StoredJourneys = 2 };
        enum Status : int {
            Unallocated = 0,
            Expired = 12,
            Active = 15,
            Preallocated = 16,
            Blocked = 19,
            Pending = 33
        };

        int productNum = 0; // slot 0 or 1; never in the document
        int productId = 0;
        int status = 0;
        int productType = 0;
        int initialValue = 0;
        int remainingValue = 0;
        QDateTime activationTimestamp;

        QDateTime expiryTimestamp(bool dayEnd) const;
        bool expired(const QDateTime& now, bool dayEnd) const;
        int initialMinutes() const;
        int remainingMinutes(const QDateTime& now, bool dayEnd) const;
        int remainingDays(const QDateTime& now, bool dayEnd) const;
        QString initialTime() const;
        QString remainingTime(const QDateTime& now, bool dayEnd) const;
        bool eligibleForActivation(const QDateTime& now) const;

        static QString typeToString(int type);
        static QString statusToString(int status);
    };

    struct TopupLog
    {
        int deviceId = 0;
        int deviceType = 0;
        int productId = 0;
        int transactionType = 0;
        int transactionAmount = 0;
        QDateTime transactionTimestamp;
    };

    // One daily zone trip counter; zoneId 0 marks a free entry.
    struct CappingEntry
    {
        int zoneId = 0;
        int count = 0;
    };

    // The last use. The zone list is implicitly shared: a copy changed by
    // the validation detaches and never changes the card's record.
    struct UsageLog
    {
        int deviceId = 0;
        int deviceType = 0;
        int productId = 0;
        int transactionType = 0;
        int transactionAmount = 0; // held in memory only, never on the card
        int vehicleId = 0;
        int routeId = 0;
        int routeExecutionId = 0;
        int fromStopId = 0;
        QList<CappingEntry> zones; // zone 0, zone 1
        QDateTime transactionTimestamp;
        QDateTime initialTimestamp; // first boarding of the journey
    };

    explicit Card(const QJsonObject& document);
    // As above, with the moment taken as "now" for the daily counter reset.
    Card(const QJsonObject& document, const QDateTime& now);
    ~Card() override;

    void fromJson(const QJsonObject& document);

    QString getTemplate() const override;
    QString getUid() const override;
    int getType() const override;
    QJsonObject toJson() const override;

    const Info& info() const { return m_info; }
    const State& state() const { return m_state; }
    const UsageLog& usageLog() const { return m_usageLog; }
    const TopupLog& topupLog() const { return m_topupLog; }
    // The usage record when it holds a transaction; null otherwise.
    const UsageLog* lastUsage() const;

    // Trips counted today in the zone; 0 when no entry is for it.
    int tripsToday(int zoneId) const;
    // Minutes left of the transfer window opened by the last use of the
    // product; 0 when there is none.
    int remainingTransferMin(int productId, int windowMinutes) const;
    int remainingTransferMin(int productId, int windowMinutes, const QDateTime& now) const;

    // The first active slot with that product id; null when none.
    Product* findProduct(int productId);
    QList<Product*> products();
    QList<Product*> periodPassProducts();
    QList<Product*> storedJourneysProducts();

    // False and no change when already active; else active since time.
    bool setProductActive(Product* product, const QDateTime& time);
    // False and no change when already expired.
    bool setProductExpired(Product* product);
    // Only stored journeys with enough journeys left are changed.
    void decrementJourneys(Product* product, int journeys);
    void block(State::Status status, int deviceId, int deviceType, const QDateTime& time);
    void setUsageLog(const UsageLog& log);

    // True when the document toJson() writes differs from the one read.
    bool hasChanged() const;

    static QString transTypeToString(int type);
    static QString deviceTypeToString(int type);

private:
    void read(const QJsonObject& document, const QDateTime& now);
    void resetDailyCounters(const QDateTime& now);

    QJsonObject m_source;
    Info m_info;
    State m_state;
    Product m_product0;
    Product m_product1;
    TopupLog m_topupLog;
    UsageLog m_usageLog;
};

} // namespace VornLUCv2
