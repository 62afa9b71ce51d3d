/*
 * Reads an Ultralight v1 card document into its records and changes those records during
 * validation. fromJson reads the envelope, then state and info as mandatory objects. The state's
 * card-type flags decide whether the period-pass and stored-journeys objects are required, and the
 * two logs are read only when present. Expiring a product also clears its flag in the state, so
 * the state that toJson writes no longer marks the product as held.
 */
#include "media/cards/ultralight_v1/UltralightV1Card.h"

#include "media/cards/CardJson.h"

#include <QtDebug>

namespace VornLUC {

Card::Card(const QJsonObject& document)
{
    fromJson(document);
}

Card::~Card() = default;

void Card::fromJson(const QJsonObject& document)
{
    // read fills m_envelope, whose uid is logged below, and returns the object the records are
    // read from.
    const QJsonObject data = m_envelope.read(document);

    qInfo().noquote().nospace() << "[vornluc::card] " << "uid '" << m_envelope.uid << "'";

    const CardJson::MandatoryReader r(data, CardJson::TopLevel);
    m_state = State(r.toObject("state"));
    m_info = Info(r.toObject("info"));

    // On a repeated call, a product record whose flag is off keeps its earlier values.
    const State::CardType flags = m_state.getCardType();
    if (flags.hasPeriodPass)
        m_periodPass = PeriodPass(r.toObject("periodPass"));
    if (flags.hasStoredJourneys)
        m_storedJourneys = StoredJourneys(r.toObject("storedJourneys"));

    const auto topup = data.constFind(QLatin1String("topupLog"));
    // A log key whose value is not an object is read from an empty object.
    if (topup != data.constEnd())
        m_topupLog = TopupLogEntry(topup.value().toObject());
    const auto usage = data.constFind(QLatin1String("usageLog"));
    if (usage != data.constEnd())
        m_usageLog = UsageLogEntry(usage.value().toObject());
}

QJsonObject Card::toJson() const
{
    const QJsonObject data{
        {QStringLiteral("state"), m_state.toJson()},
        {QStringLiteral("info"), m_info.toJson()},
        {QStringLiteral("periodPass"), m_periodPass.toJson()},
        {QStringLiteral("storedJourneys"), m_storedJourneys.toJson()},
        {QStringLiteral("topupLog"), m_topupLog.toJson()},
        {QStringLiteral("usageLog"), m_usageLog.toJson()},
    };
    return m_envelope.wrap(data);
}

void Card::addUsageLogEntry(const UsageLogEntry& entry)
{
    // Only one use is held, so a new entry replaces the last.
    m_usageLog = entry;
}

void Card::block(State::Status status, int deviceId, int deviceType, const QDateTime& time)
{
    // The enum is stored as its unsigned code.
    m_state.setStatus(unsigned(status));
    m_state.setStatusTimestamp(time);
    m_state.setStatusDeviceId(deviceId);
    m_state.setStatusDeviceType(deviceType);
}

void Card::updateStateFlags(int product, bool value)
{
    // The other product's flag keeps its value.
    State::CardType flags = m_state.getCardType();
    if (product == 0)
        flags.hasPeriodPass = value;
    else
        flags.hasStoredJourneys = value;
    m_state.setCardType(flags);
}

bool Card::setPeriodPassExpired(PeriodPass* pass)
{
    if (!pass || pass->getStatus() == ProductStatus::Expired)
        return false;
    pass->setStatus(ProductStatus::Expired);
    updateStateFlags(0, false);
    return true;
}

bool Card::setStoredJourneysExpired(StoredJourneys* journeys)
{
    if (!journeys || journeys->getStatus() == ProductStatus::Expired)
        return false;
    journeys->setStatus(ProductStatus::Expired);
    updateStateFlags(1, false);
    return true;
}

} // namespace VornLUC
