#pragma once

#include "media/cards/CardEnvelope.h"
#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"
#include "media/cards/desfire_v3/DesfireV3Records.h"

#include <QList>
#include <QVector>

namespace VornDes_v3 {

// A DESFire v3 card: info, state with six flags, three product slots,
// e-purse balance, transaction counter and logs. The presence flags decide
// which products (and the balance) are read. Building from an incomplete
// document throws std::runtime_error.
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
    State getState() const { return m_state; }
    // The entries read from the card, in document order (newest first);
    // entries queued with addUsageLogEntry are not in it.
    QVector<UsageLogEntry> getUsageLog() const { return m_usageLog; }

    int getBalance() const { return m_balance; }
    unsigned int getTransactionCounter() const { return m_transactionCounter; }
    void setTransactionCounter(unsigned int counter) { m_transactionCounter = counter; }

    // The card's own state, for changing in place; never null.
    State* state() { return &m_state; }

    // The slots whose presence flag is set, in slot order.
    QList<Product*> products();
    // Those of products() holding a period pass, resp. stored journeys.
    QList<Product*> periodPassProducts();
    QList<Product*> storedJourneysProducts();

    void block(State::Status status, int deviceId, int deviceType, const QDateTime& time);
    // Slots 0..2 set hasProduct0..2; any other number changes nothing.
    void updateStateFlags(int productNum, bool present);
    // False when the product already was expired.
    bool setProductExpired(Product* product);
    // Queues a copy of the entry for the write-back.
    void addUsageLogEntry(const UsageLogEntry& entry);

private:
    QList<Product*> productsOfType(unsigned int type);

    CardEnvelope m_envelope;
    Info m_info;
    State m_state;
    Product m_products[3];
    int m_balance = 0;
    unsigned int m_transactionCounter = 0;
    QVector<TopupLogEntry> m_topupLog;
    QVector<UsageLogEntry> m_usageLog;
    QVector<UsageLogEntry> m_newUsageLog;
};

} // namespace VornDes_v3
