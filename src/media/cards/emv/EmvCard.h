#pragma once

#include "media/cards/CardEnvelope.h"
#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace VornEMV {

// One ticket line of the trip record written back to a bank card.
class EMVticketEntry
{
public:
    EMVticketEntry() = default;
    virtual ~EMVticketEntry() = default;
    EMVticketEntry(const EMVticketEntry&) = default;
    EMVticketEntry& operator=(const EMVticketEntry&) = default;

    void setDescription(const QString& text) { m_description = text; }
    void setTicketId(const QString& id) { m_ticketId = id; }
    void setAmount(unsigned int amount) { m_amount = amount; }

    // {"d": description, "t": ticket id, "a": amount in cents}
    QJsonObject toJson() const;

private:
    QString m_description;
    QString m_ticketId;
    unsigned int m_amount = 0;
};

// A contactless bank card presented to pay for the basket: what the reader
// extracted (token, masked PAN, brand, its error code) and the trip record
// that the EMV validation fills and writes back. Building from a document
// that lacks a mandatory key throws std::runtime_error.
class Card : public RfidCard, public FormatIdentity
{
public:
    // Reader outcome assumed when the document carries no "error".
    static constexpr int NoErrorCode = 400;

    explicit Card(const QJsonObject& document);
    ~Card() override;

    QString getTemplate() const override { return m_envelope.templateName; }
    QString getUid() const override { return m_envelope.uid; }
    int getType() const override { return m_envelope.type; }
    // The trip record: {"template", "data": {"tripData": {...}}}.
    QJsonObject toJson() const override;

    QString getEMVcardToken() const { return m_token; }
    // A bank-card document's token as the card object reads it, without
    // making one: what a card presented again is recognised by.
    static QString tokenOf(const QJsonObject& document);
    QString getEMVcardPAN() const { return m_pan; }
    QString getEMVcardBrand() const { return m_brand; }
    int getEMVerror() const { return m_error; }

    void setTicketTimestamp(const QDateTime& time) { m_ticketTimestamp = time; }
    void setTicketsAmount(unsigned int amount) { m_ticketsAmount = amount; }
    void setTerminalSN(const QString& serial) { m_terminalSN = serial; }
    void addEMVTicketEntry(const EMVticketEntry& line) { m_tickets.append(line); }
    void clearEMVTickets() { m_tickets.clear(); }

private:
    CardEnvelope m_envelope;
    QDateTime m_ticketTimestamp;
    unsigned int m_ticketsAmount = 0;
    QString m_terminalSN;
    QString m_token;
    QString m_pan;
    QString m_brand;
    int m_error = NoErrorCode;
    QList<EMVticketEntry> m_tickets;
};

} // namespace VornEMV
