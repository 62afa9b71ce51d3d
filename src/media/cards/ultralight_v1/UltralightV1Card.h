#pragma once

#include "media/cards/CardEnvelope.h"
#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"
#include "media/cards/ultralight_v1/UltralightV1Records.h"

namespace VornLUC {

// An Ultralight C v1 card: state, info, one period pass, one stored-journeys
// record, the last top-up and the last use. The state's flags decide which
// products are read; all six records are always written back. Building from
// an incomplete document throws std::runtime_error.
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
    UsageLogEntry getUsageLogEntry() const { return m_usageLog; }

    // The card's own records, for reading and changing; never null.
    PeriodPass* getPeriodPass() { return &m_periodPass; }
    StoredJourneys* getStoredJourneys() { return &m_storedJourneys; }

    // Replaces the last use; the next toJson() writes it.
    void addUsageLogEntry(const UsageLogEntry& entry);
    void block(State::Status status, int deviceId, int deviceType, const QDateTime& time);
    // 0 the period pass, anything else the stored journeys.
    void updateStateFlags(int product, bool value);
    // False and no change when the product already is expired; otherwise
    // expires it and clears its presence flag.
    bool setPeriodPassExpired(PeriodPass* pass);
    bool setStoredJourneysExpired(StoredJourneys* journeys);

private:
    CardEnvelope m_envelope;
    Info m_info;
    PeriodPass m_periodPass;
    State m_state;
    StoredJourneys m_storedJourneys;
    TopupLogEntry m_topupLog;
    UsageLogEntry m_usageLog;
};

} // namespace VornLUC
