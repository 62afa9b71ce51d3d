/*
 * Builds a DESFire v3 card from a card document and writes it back, with three numbered product
 * slots stored under product0 to product2. The state is read first: its hasProduct flags decide
 * which slots are mandatory, and hasEPurse decides whether the balance is. products and the type
 * filters hand out pointers into the card's own slots, valid while the card lives.
 * setProductExpired clears the slot's flag through updateStateFlags, while toJson still writes the
 * expired product back.
 */
#include "media/cards/desfire_v3/DesfireV3Card.h"

#include "media/cards/CardJson.h"

#include <QJsonArray>

namespace VornDes_v3 {

namespace {

// Maps a slot index to its document key, so slot 0 is "product0" and so on.
const char* const kProductKeys[3] = {"product0", "product1", "product2"};

bool hasProduct(const State::Flags& flags, int slot)
{
    // Adds the slot to HasProduct0 to pick the flag; every caller passes 0 to 2 only.
    return flags[State::Flags::HasProduct0 + slot];
}

} // namespace

Card::Card(const QJsonObject& document)
{
    fromJson(document);
}

Card::~Card() = default;

void Card::fromJson(const QJsonObject& document)
{
    const QJsonObject data = m_envelope.read(document);

    const CardJson::MandatoryReader r(data, CardJson::TopLevel);
    m_state = State(r.toObject("state"));
    m_info = Info(r.toObject("info"));
    const State::Flags& flags = m_state.getFlags();

    for (int slot = 0; slot < 3; ++slot) {
        if (!hasProduct(flags, slot))
            continue;
        m_products[slot] = Product(r.toObject(kProductKeys[slot]));
        // The slot number is not in the JSON; it lets setProductExpired clear this slot's flag
        // later.
        m_products[slot].setProductNum(unsigned(slot));
    }

    if (flags.hasEPurse)
        m_balance = r.toInt("balance");

    // Read as a JSON integer and kept unsigned; toJson casts it back to int, so the value
    // round-trips unchanged.
    m_transactionCounter = unsigned(r.toInt("transactionCounter"));

    CardEnvelope::appendLog(data, "topupLog", m_topupLog);
    CardEnvelope::appendLog(data, "usageLog", m_usageLog);
}

QJsonObject Card::toJson() const
{
    const State::Flags& flags = m_state.getFlags();

    QJsonArray usage;
    for (const UsageLogEntry& entry : m_newUsageLog)
        usage.append(entry.toJson());

    QJsonObject data{
        {QStringLiteral("transactionCounter"), int(m_transactionCounter)},
        {QStringLiteral("info"), m_info.toJson()},
        {QStringLiteral("state"), m_state.toJson()},
        {QStringLiteral("usageLog"), usage},
        {QStringLiteral("topupLog"), QJsonValue()},
    };
    // A product expired after reading (flag cleared, status 12) must still
    // reach the card; a slot never used (flag clear, status 0) must not.
    for (int slot = 0; slot < 3; ++slot) {
        const Product& product = m_products[slot];
        // Every product key is written, as null for a slot neither flagged nor used; for example,
        // a slot 2 expired after reading has hasProduct2 false and status 12, so product2 is still
        // written.
        data.insert(QLatin1String(kProductKeys[slot]),
                    hasProduct(flags, slot) || product.getStatus() != 0
                        ? QJsonValue(product.toJson())
                        : QJsonValue());
    }
    if (flags.hasEPurse)
        data.insert(QStringLiteral("balance"), m_balance);

    return m_envelope.wrap(data);
}

QList<Product*> Card::products()
{
    QList<Product*> present;
    const State::Flags& flags = m_state.getFlags();
    for (int slot = 0; slot < 3; ++slot) {
        if (hasProduct(flags, slot))
            present.append(&m_products[slot]);
    }
    return present;
}

QList<Product*> Card::productsOfType(unsigned int type)
{
    QList<Product*> result;
    // Only flagged slots are filtered, so an expired product whose flag was cleared is not
    // returned.
    const QList<Product*> present = products();
    for (Product* product : present) {
        if (product->getProductType() == type)
            result.append(product);
    }
    return result;
}

QList<Product*> Card::periodPassProducts()
{
    return productsOfType(Product::PeriodPass);
}

QList<Product*> Card::storedJourneysProducts()
{
    return productsOfType(Product::StoredJourneys);
}

void Card::block(State::Status status, int deviceId, int deviceType, const QDateTime& time)
{
    m_state.setStatus(unsigned(status));
    m_state.setStatusTimestamp(time);
    m_state.setStatusDeviceId(deviceId);
    m_state.setStatusDeviceType(deviceType);
}

void Card::updateStateFlags(int productNum, bool present)
{
    // Keeps the index inside the flags that State::Flags asserts on.
    if (productNum < 0 || productNum > 2)
        return;
    m_state.getFlags()[State::Flags::HasProduct0 + productNum] = present;
}

bool Card::setProductExpired(Product* product)
{
    if (!product || product->getStatus() == Product::Expired)
        return false;
    product->setStatus(Product::Expired);
    updateStateFlags(int(product->getProductNum()), false);
    return true;
}

void Card::addUsageLogEntry(const UsageLogEntry& entry)
{
    m_newUsageLog.append(entry);
}

} // namespace VornDes_v3
