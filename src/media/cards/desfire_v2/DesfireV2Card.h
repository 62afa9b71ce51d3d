#pragma once

#include "media/cards/CardEnvelope.h"
#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"
#include "media/cards/desfire_v2/DesfireV2Records.h"

#include <QList>
#include <QVector>

namespace VornDes_v2 {

// A DESFire v2 card: info, state, two period-pass slots, a stored-journeys
// product, e-purse balance, remaining journeys, transaction counter and
// logs. The state's presence flags decide which products are read and
// written. Building from an incomplete document throws std::runtime_error.
class Card : public RfidCard, public FormatIdentity
{
public:
    explicit Card(const QJsonObject& document);
    ~Card() override;

    void fromJson(const QJsonObject& document);

    QString getTemplate() const override { return m_envelope.templateName; }
    QString getUid() const override { return m_envelope.uid; }
    int getType() const override { return m_envelope.type; }
    QJsonObject toJson() const override;

    Info getInfo() const { return m_info; }
    // The entries read from the card, in document order (newest first);
    // entries queued with addUsageLogEntry are not in it.
    QVector<UsageLogEntry> getUsageLog() const { return m_usageLog; }

    int getBalance() const { return m_balance; }
    int getRemainingJourneys() const { return m_remainingJourneys; }
    int getTransactionCounter() const { return m_transactionCounter; }
    void setRemainingJourneys(unsigned int journeys) { m_remainingJourneys = int(journeys); }
    void setTransactionCounter(unsigned int counter) { m_transactionCounter = int(counter); }

    // The card's own records, for reading and changing; never null.
    State* getState() { return &m_state; }
    const State* getState() const { return &m_state; }
    StoredJourneys* getStoredJourneys() { return &m_storedJourneys; }
    PeriodPass* getPeriodPass0() { return &m_periodPass0; }
    PeriodPass* getPeriodPass1() { return &m_periodPass1; }

    // The stored-journeys record when the card carries one, else null.
    StoredJourneys* storedJourneys();
    // The present passes: slot 0 first, then slot 1.
    QList<PeriodPass*> periodPasses();

    void block(State::Status status, int deviceId, int deviceType, const QDateTime& time);
    // Slot 0 and 1 are the passes; any other value the stored journeys.
    void updateStateFlags(int slot, bool present);
    // False when the product already was expired.
    bool setPeriodPassExpired(PeriodPass* pass);
    bool setStoredJourneysExpired(StoredJourneys* product);
    // Queues a copy of the entry for the write-back.
    void addUsageLogEntry(const UsageLogEntry& entry);

private:
    CardEnvelope m_envelope;
    Info m_info;
    State m_state;
    StoredJourneys m_storedJourneys;
    PeriodPass m_periodPass0;
    PeriodPass m_periodPass1;
    int m_balance = 0;
    int m_remainingJourneys = 0;
    int m_transactionCounter = 0;
    QVector<TopupLogEntry> m_topupLog;
    QVector<UsageLogEntry> m_usageLog;
    QVector<UsageLogEntry> m_newUsageLog;
};

} // namespace VornDes_v2
