#pragma once

#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/StopGroupStops.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

namespace tulvan {

// Conversions between the back office's JSON arrays and the caches' tables.
// A Map holds stand-alone records by their own id (ascending walk); a
// MultiMap holds link records under their parent's id, the newest entry of a
// key first.
//
// A link record is identified by its own id: adding one whose own id is
// already held replaces the held entry (also when its parent changed), so
// that a full synchronisation, which sends every link again, leaves the
// tables as they were. Links without an id (0) cannot be told apart and are
// all kept.
class Utils
{
public:
    template <typename T>
    static typename T::Map jsonToMap(const QJsonArray& array)
    {
        typename T::Map map;
        for (const QJsonValue& element : array) {
            typename T::Ptr record(new T(element.toObject()));
            map.insert(record->id(), record);
        }
        return map;
    }

    template <typename T>
    static typename T::MultiMap jsonToFPMultiMap(const QJsonArray& array)
    {
        typename T::MultiMap map;
        addLinks<T>(map, constructAll<T>(array), [](const typename T::Ptr& r) { return r->fareProductId(); });
        return map;
    }

    static AxisStop::MultiMap jsonToAxisStops(const QJsonArray& array);
    static StopGroupStops::MultiMap jsonToStopGroupStops(const QJsonArray& array);
    static CappingRuleStopGroup::MultiMap jsonToCappingRuleStopGroups(const QJsonArray& array);

    template <typename T>
    static QJsonArray listToJson(const typename T::List& list)
    {
        QJsonArray array;
        for (const typename T::Ptr& record : list)
            array.append(record->toJson());
        return array;
    }

    // Removes the first record, by ascending key, whose own id is id. The
    // walk starts at the smallest key: a record held under a smaller key
    // than its id goes before the one held under its id.
    template <typename T>
    static bool deleteItemFromMap(typename T::Map& map, int id)
    {
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it.value()->id() == id) {
                const int key = it.key();
                map.remove(key);
                return true;
            }
        }
        return false;
    }

    // Removes the first entry, in the table's order, whose record's own id
    // is id (the key is not compared). Only that one entry goes, also when
    // the same record is held twice under its key.
    template <typename T>
    static bool deleteItemFromMultiMap(typename T::MultiMap& map, int id)
    {
        // Found without detaching; the entries of one key lie together, so
        // the first match under that key is the first match of the table.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it.value()->id() == id) {
                const int key = it.key();
                removeOwnId<T>(map, key, id);
                return true;
            }
        }
        return false;
    }

    template <typename T>
    static void appendListToAxisStops(typename T::MultiMap& map, const typename T::List& list)
    {
        addLinks<T>(map, list, [](const typename T::Ptr& r) { return r->axisId(); });
    }

    template <typename T>
    static void appendListToStopGroupStops(typename T::MultiMap& map, const typename T::List& list)
    {
        addLinks<T>(map, list, [](const typename T::Ptr& r) { return r->stopGroupId(); });
    }

    template <typename T>
    static void appendListToFareProductLinks(typename T::MultiMap& map, const typename T::List& list)
    {
        addLinks<T>(map, list, [](const typename T::Ptr& r) { return r->fareProductId(); });
    }

    static void appendListToCappingRuleStopGroups(CappingRuleStopGroup::MultiMap& map,
                                                  const CappingRuleStopGroup::List& list);

    // Adds each record of the list, in list order, under key(record), ahead
    // of the entries already under that key; a held entry with the same own
    // id (not 0) goes first.
    template <typename T, typename KeyOf>
    static void addLinks(typename T::MultiMap& map, const typename T::List& list, KeyOf keyOf)
    {
        if (list.isEmpty())
            return;
        // Where each own id is held now: one walk of the table, not one per record.
        QHash<int, int> keyOfId;
        keyOfId.reserve(map.size() + list.size());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            const int id = it.value()->id();
            if (id != 0)
                keyOfId.insert(id, it.key());
        }
        for (const typename T::Ptr& record : list) {
            const int id = record->id();
            const int key = keyOf(record);
            if (id != 0) {
                const auto held = keyOfId.constFind(id);
                if (held != keyOfId.constEnd())
                    removeOwnId<T>(map, held.value(), id);
                keyOfId.insert(id, key);
            }
            map.insert(key, record);
        }
    }

    // Keeps a hash from id to record beside a Map, so a lookup by id does
    // not walk a tree: reused while the map is still the one it was built
    // from, built again otherwise.
    template <typename Map, typename Index>
    static void reindex(const Map& map, Index& index, const Map& previousMap,
                        const Index& previousIndex)
    {
        if (map.isSharedWith(previousMap)) {
            index = previousIndex;
            return;
        }
        index.clear();
        index.reserve(map.size());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            index.insert(it.key(), it.value());
    }

private:
    template <typename T>
    static typename T::List constructAll(const QJsonArray& array)
    {
        typename T::List list;
        list.reserve(array.size());
        for (const QJsonValue& element : array)
            list.append(typename T::Ptr(new T(element.toObject())));
        return list;
    }

    template <typename T>
    static void removeOwnId(typename T::MultiMap& map, int key, int id)
    {
        for (auto it = map.find(key); it != map.end() && it.key() == key; ++it) {
            if (it.value()->id() == id) {
                map.erase(it);
                return;
            }
        }
    }
};

} // namespace tulvan
