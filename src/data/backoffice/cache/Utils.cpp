/*
 * Builds the link tables (MultiMaps) of axis stops, stop-group stops and capping-rule stop groups
 * from JSON arrays. Each array becomes a list in array order, then addLinks files each record
 * under its parent's id, replacing any held entry with the same non-zero own id.
 */
#include "data/backoffice/cache/Utils.h"

namespace tulvan {

AxisStop::MultiMap Utils::jsonToAxisStops(const QJsonArray& array)
{
    AxisStop::MultiMap map;
    appendListToAxisStops<AxisStop>(map, constructAll<AxisStop>(array));
    return map;
}

StopGroupStops::MultiMap Utils::jsonToStopGroupStops(const QJsonArray& array)
{
    StopGroupStops::MultiMap map;
    appendListToStopGroupStops<StopGroupStops>(map, constructAll<StopGroupStops>(array));
    return map;
}

CappingRuleStopGroup::MultiMap Utils::jsonToCappingRuleStopGroups(const QJsonArray& array)
{
    // Records come from CappingRuleStopGroup::fromJson rather than constructAll.
    CappingRuleStopGroup::List list;
    list.reserve(array.size());
    for (const QJsonValue& element : array)
        list.append(CappingRuleStopGroup::fromJson(element.toObject()));
    CappingRuleStopGroup::MultiMap map;
    appendListToCappingRuleStopGroups(map, list);
    return map;
}

void Utils::appendListToCappingRuleStopGroups(CappingRuleStopGroup::MultiMap& map,
                                              const CappingRuleStopGroup::List& list)
{
    // If two records in one list share own id 7, the second replaces the first, even under another
    // ruleId.
    addLinks<CappingRuleStopGroup>(map, list,
                                   [](const CappingRuleStopGroup::Ptr& r) { return r->ruleId(); });
}

} // namespace tulvan
