#pragma once

#include "data/backoffice/cache/CacheFiles.h"
#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/StopGroupStops.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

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
            const typename T::Ptr record = T::Ptr::create(element.toObject());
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
        return deleteWalking<T>(map, id);
    }

    // Removes the first entry, in the table's order, whose record's own id
    // is id (the key is not compared). Only that one entry goes, also when
    // the same record is held twice under its key.
    template <typename T>
    static bool deleteItemFromMultiMap(typename T::MultiMap& map, int id)
    {
        return deleteWalking<T>(map, id);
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

    // Where the own ids of one table are held, for a run of deletions from
    // that table: one walk of the table serves them all, instead of one walk
    // per deletion. Must be cleared whenever the table changes other than
    // through deleteFromMap / deleteFromMultiMap with it.
    struct OwnIdIndex {
        bool built = false;
        QHash<int, int> keyOfId; // own id -> key of its only entry
        QHash<int, int> repeated; // own ids held by more than one entry
        void clear() { *this = OwnIdIndex(); }
    };

    // Removes exactly the entry deleteItemFromMap, or for a MultiMap
    // deleteItemFromMultiMap, would remove.
    template <typename T, typename Table>
    static bool deleteIndexed(Table& table, int id, OwnIdIndex& index)
    {
        int key = 0;
        switch (locate(table, id, index, key)) {
        case Location::Absent:
            return false;
        case Location::Repeated:
            return deleteWalking<T>(table, id);
        case Location::Unique:
            break;
        }
        removeAt<T>(table, key, id);
        return true;
    }

    // The records of a table, in its own order.
    template <typename Table>
    static QVector<typename Table::mapped_type> records(const Table& table)
    {
        QVector<typename Table::mapped_type> list;
        list.reserve(table.size());
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            list.append(it.value());
        return list;
    }

    // A table as a member of a saved file, its records in the table's own
    // order; the table is shared, not copied.
    template <typename Table>
    static CacheFiles::JsonArrayMember savedMember(const Table& table)
    {
        return [table](const CacheFiles::JsonElementSink& sink) {
            for (auto it = table.constBegin(); it != table.constEnd(); ++it)
                sink(it.value()->toJson());
        };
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
    enum class Location { Absent, Unique, Repeated };

    // Finds the one entry holding id without detaching the table. An id
    // held more than once is left to the walking deleters, which know which
    // of its entries goes first; the entries of other ids keep their keys.
    template <typename Table>
    static Location locate(const Table& table, int id, OwnIdIndex& index, int& key)
    {
        if (!index.built) {
            index.keyOfId.reserve(table.size());
            for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
                const int own = it.value()->id();
                if (index.keyOfId.contains(own))
                    ++index.repeated[own];
                else
                    index.keyOfId.insert(own, it.key());
            }
            index.built = true;
        }
        const auto held = index.keyOfId.constFind(id);
        if (held == index.keyOfId.constEnd())
            return Location::Absent;
        const auto again = index.repeated.find(id);
        if (again == index.repeated.end()) {
            key = held.value();
            index.keyOfId.erase(held);
            return Location::Unique;
        }
        // One entry of several goes; once one is left, its key is unknown
        // here, so the id stays with the walking deleters.
        if (--again.value() < 0)
            index.keyOfId.remove(id);
        return Location::Repeated;
    }

    // Walks the table in its order to the first entry whose own id is id.
    // Found without detaching; the entries of one key lie together, so the
    // first match under that key is the first match of the table.
    template <typename T, typename Table>
    static bool deleteWalking(Table& table, int id)
    {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (it.value()->id() == id) {
                const int key = it.key();
                removeAt<T>(table, key, id);
                return true;
            }
        }
        return false;
    }

    template <typename T>
    static void removeAt(typename T::Map& map, int key, int)
    {
        map.remove(key);
    }

    template <typename T>
    static void removeAt(typename T::MultiMap& map, int key, int id)
    {
        removeOwnId<T>(map, key, id);
    }

    template <typename T>
    static typename T::List constructAll(const QJsonArray& array)
    {
        typename T::List list;
        list.reserve(array.size());
        for (const QJsonValue& element : array)
            list.append(T::Ptr::create(element.toObject()));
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
