/*
 * Reads and writes a period pass's product, status, days and two moments, and maps status codes
 * through the shared product-status table. fromJson fills the fields in key order and stops at the
 * first absent key.
 */
#include "media/cards/PeriodPassRecord.h"

#include "media/cards/CardCodes.h"
#include "media/cards/CardJson.h"
#include "media/cards/CardTime.h"

PeriodPassRecord::PeriodPassRecord()
    : m_issueTimestamp(CardTime::never())
    , m_activationTimestamp(CardTime::never())
{
}

void PeriodPassRecord::fromJson(const QJsonObject& json)
{
    // For example, a missing "days" throws "card missing'days' field in periodpass", with no blank
    // before the quote.
    const CardJson::MandatoryReader r(json, CardJson::InPeriodPass);
    m_productId = r.toInt("productId");
    m_status = r.toInt("status");
    m_days = r.toInt("days");
    // If issueTimestamp is absent, productId, status and days keep their new values when the error
    // is thrown.
    m_issueTimestamp = r.toStamp("issueTimestamp");
    m_activationTimestamp = r.toStamp("activationTimestamp");
}

QJsonObject PeriodPassRecord::toJson() const
{
    return QJsonObject{
        {QStringLiteral("productId"), m_productId},
        {QStringLiteral("status"), m_status},
        {QStringLiteral("days"), m_days},
        {QStringLiteral("issueTimestamp"), CardTime::formatStamp(m_issueTimestamp)},
        {QStringLiteral("activationTimestamp"), CardTime::formatStamp(m_activationTimestamp)},
    };
}

QMap<QString, int> PeriodPassRecord::getStatusAsMap() const
{
    return CardCodes::productStatusCodes();
}

QString PeriodPassRecord::statusToString(int status)
{
    return CardCodes::productStatusName(status);
}
