/*
 * Builds a DESFire v2 card from a card document and writes it back. fromJson reads the state
 * first, because its presence flags decide which period passes, stored journeys and balance are
 * mandatory. toJson writes the same parts, guided by those flags and by each product's status. The
 * expire methods set a product's status to Expired and clear its flag through updateStateFlags, so
 * periodPasses and storedJourneys stop listing it while toJson still writes it back. Usage entries
 * queued with addUsageLogEntry are the only usage log written; entries read from the card are kept
 * but not returned to it.
 */
#include "media/cards/desfire_v2/DesfireV2Card.h"

#include "media/cards/CardJson.h"

#include <QJsonArray>

#include <stdexcept>

namespace VornDes_v2 {

Card::Card(const QJsonObject& document)
{
    fromJson(document);
}

Card::~Card() = default;

void Card::fromJson(const QJsonObject& document)
{
    // The envelope yields the object the records are read from, and its fields back getTemplate,
    // getUid and getType.
    const QJsonObject data = m_envelope.read(document);

    const CardJson::MandatoryReader r(data, CardJson::TopLevel);
    m_state = State(r.toObject("state"));
    m_info = Info(r.toObject("info"));
    // State comes first, because its flags say which of the following keys must be present.
    const State::CardType flags = m_state.getCardType();

    if (flags.hasPeriodPass0 || flags.hasPeriodPass1) {
        const QJsonArray passes = r.value("periodPass").toArray();
        // Slot 1 needs an array of at least two even when slot 0 is absent; for example, flags
        // with only hasPeriodPass1 and the array [null, {...}] pass this check, and index 0 is
        // never read.
        if (flags.hasPeriodPass0 && passes.isEmpty())
            throw std::runtime_error("PeriodPass 0 missing");
        if (flags.hasPeriodPass1 && passes.size() < 2)
            throw std::runtime_error("PeriodPass 1 missing");
        if (flags.hasPeriodPass0) {
            m_periodPass0 = PeriodPass(passes.at(0).toObject());
            // The slot number is not in the JSON; setting it here lets setPeriodPassExpired clear
            // the right flag later.
            m_periodPass0.setPeriodPassNum(0);
        }
        if (flags.hasPeriodPass1) {
            m_periodPass1 = PeriodPass(passes.at(1).toObject());
            m_periodPass1.setPeriodPassNum(1);
        }
    }

    if (flags.hasStoredJourneys) {
        m_storedJourneys = StoredJourneys(r.toObject("storedJourneys"));
        m_remainingJourneys = r.toInt("remainingJourneys");
    }

    if (flags.hasEPurse)
        m_balance = r.toInt("balance");

    // Mandatory on every card, whatever the flags say.
    m_transactionCounter = r.toInt("transactionCounter");

    CardEnvelope::appendLog(data, "topupLog", m_topupLog);
    CardEnvelope::appendLog(data, "usageLog", m_usageLog);
}

QJsonObject Card::toJson() const
{
    const State::CardType flags = m_state.getCardType();

    QJsonArray usage;
    for (const UsageLogEntry& entry : m_newUsageLog)
        usage.append(entry.toJson());

    // A product expired after reading (flag cleared, status 12) must still
    // reach the card; a slot never used (flag clear, status 0) must not.
    QJsonArray passes;
    // A skipped slot 0 is written as null so that slot 1 keeps index 1; a skipped slot 1 is simply
    // left out.
    passes.append(flags.hasPeriodPass0 || m_periodPass0.getStatus() != 0
                      ? QJsonValue(m_periodPass0.toJson())
                      : QJsonValue());
    if (flags.hasPeriodPass1 || m_periodPass1.getStatus() != 0)
        passes.append(m_periodPass1.toJson());

    QJsonObject data{
        {QStringLiteral("transactionCounter"), m_transactionCounter},
        {QStringLiteral("info"), m_info.toJson()},
        {QStringLiteral("state"), m_state.toJson()},
        {QStringLiteral("usageLog"), usage},
        {QStringLiteral("topupLog"), QJsonValue()},
        {QStringLiteral("periodPass"), passes},
    };
    if (flags.hasEPurse)
        data.insert(QStringLiteral("balance"), m_balance);
    // The remaining count travels with the product, so both keys appear or neither does.
    if (flags.hasStoredJourneys || m_storedJourneys.getStatus() != 0) {
        data.insert(QStringLiteral("remainingJourneys"), m_remainingJourneys);
        data.insert(QStringLiteral("storedJourneys"), m_storedJourneys.toJson());
    }

    return m_envelope.wrap(data);
}

StoredJourneys* Card::storedJourneys()
{
    return m_state.getCardType().hasStoredJourneys ? &m_storedJourneys : nullptr;
}

QList<PeriodPass*> Card::periodPasses()
{
    QList<PeriodPass*> passes;
    const State::CardType flags = m_state.getCardType();
    if (flags.hasPeriodPass0)
        passes.append(&m_periodPass0);
    if (flags.hasPeriodPass1)
        passes.append(&m_periodPass1);
    return passes;
}

void Card::block(State::Status status, int deviceId, int deviceType, const QDateTime& time)
{
    m_state.setStatus(unsigned(status));
    m_state.setStatusTimestamp(time);
    m_state.setStatusDeviceId(deviceId);
    m_state.setStatusDeviceType(deviceType);
}

void Card::updateStateFlags(int slot, bool present)
{
    State::CardType flags = m_state.getCardType();
    // Any slot other than 0 or 1, such as the 2 passed by setStoredJourneysExpired, changes
    // hasStoredJourneys.
    if (slot == 0)
        flags.hasPeriodPass0 = present;
    else if (slot == 1)
        flags.hasPeriodPass1 = present;
    else
        flags.hasStoredJourneys = present;
    m_state.setCardType(flags);
}

bool Card::setPeriodPassExpired(PeriodPass* pass)
{
    if (!pass || pass->getStatus() == ProductStatus::Expired)
        return false;
    pass->setStatus(ProductStatus::Expired);
    // Example: a slot-1 pass with status 15 becomes 12 and hasPeriodPass1 turns false;
    // periodPasses no longer lists it, yet toJson still writes it because its status is not 0.
    updateStateFlags(pass->getPeriodPassNum(), false);
    return true;
}

bool Card::setStoredJourneysExpired(StoredJourneys* product)
{
    if (!product || product->getStatus() == ProductStatus::Expired)
        return false;
    product->setStatus(ProductStatus::Expired);
    // Slot 2 selects the stored-journeys flag in updateStateFlags.
    updateStateFlags(2, false);
    return true;
}

void Card::addUsageLogEntry(const UsageLogEntry& entry)
{
    m_newUsageLog.append(entry);
}

} // namespace VornDes_v2
