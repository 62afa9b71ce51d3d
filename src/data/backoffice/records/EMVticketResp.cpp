/*
 * Keeps the answer's JSON object and hands it back unchanged from toJson().
 */
#include "data/backoffice/records/EMVticketResp.h"

EMVticketResp::EMVticketResp(const QJsonObject& json)
    : m_json(json)
{
}

QJsonObject EMVticketResp::toJson() const
{
    return m_json;
}
