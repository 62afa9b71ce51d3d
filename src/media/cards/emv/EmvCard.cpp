/*
 * Builds a bank card from the reader's document and writes back its trip record. The constructor
 * reads the envelope, then the token, PAN and brand as mandatory keys, and reads an error code
 * only when "error" is present. The setters fill the trip data that toJson writes under
 * "data"/"tripData" with the envelope's template name.
 */
#include "media/cards/emv/EmvCard.h"

#include "media/cards/CardJson.h"

#include <QJsonArray>

namespace VornEMV {

QJsonObject EMVticketEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("d"), m_description},
        {QStringLiteral("t"), m_ticketId},
        {QStringLiteral("a"), qint64(m_amount)},
    };
}

Card::Card(const QJsonObject& document)
{
    // Every key, also inside "data" and "error", fails with the top-level
    // text: that is the text the reader's callers log.
    const QJsonObject data = m_envelope.read(document);

    const CardJson::MandatoryReader r(data, CardJson::TopLevel);
    m_token = r.toString("EMVtoken");
    m_pan = r.toString("PAN");
    m_brand = r.toString("cardBrand");

    const auto error = document.constFind(QLatin1String("error"));
    if (error != document.constEnd()) {
        const QJsonObject errorObject = error.value().toObject();
        // An "error" object without "code" throws. With no "error" at all, the code stays
        // NoErrorCode.
        m_error = CardJson::MandatoryReader(errorObject, CardJson::TopLevel).toInt("code");
    }
}

Card::~Card() = default;

QString Card::tokenOf(const QJsonObject& document)
{
    // A missing "data" or "EMVtoken" yields an empty string rather than an exception.
    return document.value(QLatin1String("data")).toObject().value(QLatin1String("EMVtoken")).toString();
}

QJsonObject Card::toJson() const
{
    QJsonArray tickets;
    for (const EMVticketEntry& line : m_tickets)
        tickets.append(line.toJson());

    // The format carries no zone, and an invalid time is written as an empty string.
    const QString timestamp = m_ticketTimestamp.isValid()
        ? m_ticketTimestamp.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
        : QString();

    const QJsonObject tripData{
        {QStringLiteral("SN"), m_terminalSN},
        {QStringLiteral("dt"), timestamp},
        {QStringLiteral("am"), qint64(m_ticketsAmount)},
        {QStringLiteral("tk"), tickets},
    };
    return QJsonObject{
        {QStringLiteral("template"), m_envelope.templateName},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("tripData"), tripData}}},
    };
}

} // namespace VornEMV
