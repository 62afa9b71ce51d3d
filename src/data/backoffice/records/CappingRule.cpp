/*
 * Reads capping rules and their stop-group placements from the held JSON on every call, so each
 * getter reflects the object as received. A rule's stop groups do not come from its JSON. They are
 * linked by setStopGroups(), and validIn() and toString() look only at that linked list.
 */
#include "data/backoffice/records/CappingRule.h"

#include "data/backoffice/records/JsonField.h"

#include <QStringList>

namespace tulvan {

CappingRule::CappingRule(const QJsonObject& json)
    : m_json(json)
{
}

CappingRule::Ptr CappingRule::fromJson(const QJsonObject& json)
{
    return Ptr::create(json);
}

QJsonObject CappingRule::toJson() const
{
    return m_json;
}

int CappingRule::id() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("id"));
}

bool CappingRule::active() const
{
    // Only a missing member counts as active; an explicit null is present and goes through
    // JsonField::flag.
    const QJsonValue value = m_json.value(QStringLiteral("active"));
    if (value.isUndefined())
        return true;
    return JsonField::flag(value);
}

QString CappingRule::type() const
{
    return JsonField::text(m_json, QStringLiteral("type"));
}

QString CappingRule::productType() const
{
    return JsonField::text(m_json, QStringLiteral("productType"));
}

int CappingRule::thresholdAmount() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("thresholdAmount"));
}

StopGroup2::List CappingRule::stopGroups() const
{
    return m_stopGroups;
}

void CappingRule::setStopGroups(const StopGroup2::List& groups)
{
    m_stopGroups = groups;
    // Kept as long as the record: without the room a growing list leaves.
    m_stopGroups.squeeze();
}

bool CappingRule::validIn(int stopGroupId) const
{
    // A linear scan over the linked groups that skips null entries; with no groups linked every id
    // is rejected.
    for (const StopGroup2::Ptr& group : m_stopGroups) {
        if (group && group->id() == stopGroupId)
            return true;
    }
    return false;
}

QString CappingRule::toString() const
{
    QStringList zones;
    zones.reserve(m_stopGroups.size());
    for (const StopGroup2::Ptr& group : m_stopGroups) {
        // Each zone is shown by its English multi-language text, and null groups are left out.
        if (group)
            zones << group->multiLang(QStringLiteral("en"));
    }
    // For example, a rule with id 4, type X, product type Y, amount 500 and zones P and Q reads
    // (4) X/Y (amount=500, zones=P,Q).
    return QStringLiteral("(%1) %2/%3 (amount=%4, zones=%5)")
        .arg(QString::number(id()), type(), productType(), QString::number(thresholdAmount()),
             zones.join(QLatin1Char(',')));
}

CappingRuleStopGroup::CappingRuleStopGroup(const QJsonObject& json)
    : m_json(json)
{
}

CappingRuleStopGroup::Ptr CappingRuleStopGroup::fromJson(const QJsonObject& json)
{
    return Ptr::create(json);
}

QJsonObject CappingRuleStopGroup::toJson() const
{
    return m_json;
}

int CappingRuleStopGroup::id() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("id"));
}

int CappingRuleStopGroup::ruleId() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("ruleId"));
}

int CappingRuleStopGroup::stopGroupId() const
{
    return JsonField::wholeInt(m_json, QStringLiteral("stopGroupId"));
}

} // namespace tulvan
