/*
 * Keeps one process-wide list of ranked Defaults tables behind a mutex and builds their union
 * lazily: add() only appends a pointer and marks the union stale, and united() rebuilds it only
 * when stale, then returns a copy of the kept union.
 */
#include "runtime/DefaultsRegistry.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <algorithm>

namespace manager {

namespace {

struct Entry {
    int rank;
    const QVariantMap* table;
};

struct Registry {
    QMutex mutex;
    QVector<Entry> entries;
    QVariantMap united;
    bool stale = true;
};

// Function-local so that it exists before the first component registers,
// whatever order the libraries' static data is initialised in.
Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void DefaultsRegistry::add(int rank, const QVariantMap* table)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    r.entries.append({rank, table});
    r.stale = true;
}

QVariantMap DefaultsRegistry::united()
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    if (r.stale) {
        // The stable sort keeps registration order among equal ranks: two tables of rank 1 with
        // the same key give the value of the one added second.
        QVector<Entry> ordered = r.entries;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
        QVariantMap result;
        for (const Entry& entry : ordered) {
            for (auto it = entry.table->cbegin(); it != entry.table->cend(); ++it)
                result.insert(it.key(), it.value());
        }
        // Kept until the next add(), so later calls skip the merge.
        r.united = result;
        r.stale = false;
    }
    return r.united;
}

} // namespace manager
