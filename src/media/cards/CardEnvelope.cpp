/*
 * Splits a card document into its uid, type and template fields plus the format's data object, and
 * wraps a data object back in those fields.
 */
#include "media/cards/CardEnvelope.h"

#include "media/cards/CardJson.h"

QJsonObject CardEnvelope::read(const QJsonObject& document)
{
    const CardJson::MandatoryReader top(document, CardJson::TopLevel);
    uid = top.toString("uid");
    // A non-integer or out-of-range type reads as 0, just like a present type of 0.
    type = top.toInt("type");
    templateName = top.toString("template");
    return top.toObject("data");
}

QJsonObject CardEnvelope::wrap(const QJsonObject& data) const
{
    return QJsonObject{
        {QStringLiteral("uid"), uid},
        {QStringLiteral("type"), type},
        {QStringLiteral("template"), templateName},
        {QStringLiteral("data"), data},
    };
}
