/*
 * Keeps the device's route network tables and builds each new set of them from the file, from
 * connector answers or from deletions. linked() then wires the records together (stop groups to
 * stops, axes to their ordered axis stops and opposite axes), and index() fills the by-id hashes,
 * as the SyncedTables base calls for. connectSources() turns connector signals into received
 * changes, which the base applies when an answer ends. Every lookup takes one snapshot and passes
 * what it returns through hold() with that snapshot. Link warnings go through HeldLines, so work
 * done ahead logs them when its lines are replayed.
 */
#include "data/backoffice/cache/RouteManager.h"

#include "data/backoffice/cache/HeldLines.h"
#include "data/backoffice/cache/Utils.h"
#include "data/backoffice/connector/Connector.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tulvan {

namespace {

// Prefix on every line this cache logs, including the held ones.
const QString RouteManagerTag = QStringLiteral("[tulvan::RouteManager] ");

// The base takes from these the sync-date key, the file name inside the storage path and its log
// wording; syncingText takes the device id as %1 and the last sync date as %2.
SyncedCacheTexts routeManagerTexts()
{
    SyncedCacheTexts t;
    t.tag = RouteManagerTag;
    t.syncKey = QStringLiteral("routesLastSyncDate");
    t.fileName = QStringLiteral("routes.json");
    t.dataName = QStringLiteral("Route Data");
    t.syncingText = QStringLiteral("Syncing Route Data with Tulvan : deviceUuid=%1, lastSyncDate=%2");
    t.changedText = QStringLiteral("Route Data changed!");
    return t;
}

} // namespace

RouteManager::RouteManager(Connector& connector, const QString& deviceId,
                           const QString& storagePath, QObject* parent)
    : SyncedTables<RouteTables>(connector, deviceId, storagePath, routeManagerTexts(), parent)
{
    // Route data links to nothing outside it: linked ahead as well.
    readLinkedTablesAhead(&RouteManager::tablesFrom);
}

// This call must stay here and not only in ~SyncedCache: by the time the base destructor runs,
// linked() and savedTables() no longer reach this class's overrides.
RouteManager::~RouteManager()
{
    // The answer thread and the writer call into this object.
    leaveOtherThreads();
}

// Only the three record maps have hashes; the two link multimaps are looked up by key instead.
void RouteManager::index(Tables& next, const Tables& current) const
{
    Utils::reindex(next.axes, next.axisById, current.axes, current.axisById);
    Utils::reindex(next.stops, next.stopById, current.stops, current.stopById);
    Utils::reindex(next.stopGroups, next.stopGroupById, current.stopGroups, current.stopGroupById);
}

// ---------------------------------------------------------------------------
// Synchronisation

QList<QMetaObject::Connection> RouteManager::connectSources()
{
    using C = Connector;
    using T = Tables;
    // Each list signal becomes a received change: the log prefix, the list and the table member it
    // goes into, and for link tables also the Utils function that files entries under their key.
    // The base keeps these connections and stop() cuts them.
    return {connect(&connector(), &C::axisReceived, this,
                    [this](const Axis::List& l) {
                        receiveRecords<Axis>("Received Axis            : ", l, &T::axes);
                    }),
            connect(&connector(), &C::stopsReceived, this,
                    [this](const Stop2::List& l) {
                        receiveRecords<Stop2>("Received Stops           : ", l, &T::stops);
                    }),
            connect(&connector(), &C::stopGroupsReceived, this,
                    [this](const StopGroup2::List& l) {
                        receiveRecords<StopGroup2>("Received StopGroups      : ", l, &T::stopGroups);
                    }),
            connect(&connector(), &C::stopGroupStopsReceived, this,
                    [this](const StopGroupStops::List& l) {
                        receiveLinks<StopGroupStops>("Received StopGroup/Stops : ", l, &T::stopGroupStops,
                                                     &Utils::appendListToStopGroupStops<StopGroupStops>);
                    }),
            connect(&connector(), &C::axisStopsReceived, this,
                    [this](const AxisStop::List& l) {
                        receiveLinks<AxisStop>("Received Axis/Stops      : ", l, &T::axisStops,
                                               &Utils::appendListToAxisStops<AxisStop>);
                    }),
            connect(&connector(), &C::onRouteDataSyncEnd, this,
                    [this](const QDateTime& syncDate) { finishSync(syncDate); })};
}

// Any empty table, a link table too, makes syncWithTulvan drop the date and ask for everything.
// For example, a network with stops but no stop group links full-syncs every time.
bool RouteManager::anyTableEmpty()
{
    const Snapshot t = snapshot();
    return t->axes.isEmpty() || t->axisStops.isEmpty() || t->stops.isEmpty()
            || t->stopGroups.isEmpty() || t->stopGroupStops.isEmpty();
}

void RouteManager::requestData(const QDateTime& lastSyncDate)
{
    connector().requestRouteData(deviceId(), lastSyncDate);
}

// Names come from the connector's entityDeleted; an unknown name returns false, so deleteEntity
// logs no deletion.
bool RouteManager::removeEntity(const QString& tableName, int id)
{
    if (tableName == QLatin1String("AXIS"))
        return remove<Axis>(&Tables::axes, id);
    if (tableName == QLatin1String("STOPS"))
        return remove<Stop2>(&Tables::stops, id);
    if (tableName == QLatin1String("STOP_GROUPS"))
        return remove<StopGroup2>(&Tables::stopGroups, id);
    if (tableName == QLatin1String("AXIS_STOPS"))
        return remove<AxisStop>(&Tables::axisStops, id);
    if (tableName == QLatin1String("STOPS_GROUPS_STOPS"))
        return remove<StopGroupStops>(&Tables::stopGroupStops, id);
    return false;
}

// ---------------------------------------------------------------------------
// File

void RouteManager::readTables(const QJsonObject& root)
{
    // Reached only when loadFromFile parses the file itself, because no read-ahead matched the
    // file's stamp.
    replaceTables(tablesFrom(root));
}

// It touches no member, so the thread reading ahead can call it. A missing or non-array key yields
// an empty table, which the next sync then treats as a full sync.
RouteManager::Tables RouteManager::tablesFrom(const QJsonObject& root)
{
    auto array = [&root](const char* key) { return root.value(QLatin1String(key)).toArray(); };
    Tables next;
    next.axes = Utils::jsonToMap<Axis>(array("Axis"));
    next.stops = Utils::jsonToMap<Stop2>(array("Stops"));
    next.stopGroups = Utils::jsonToMap<StopGroup2>(array("StopGroups"));
    next.stopGroupStops = Utils::jsonToStopGroupStops(array("StopGroupStops"));
    next.axisStops = Utils::jsonToAxisStops(array("AxisStops"));
    return next;
}

// The keys match those tablesFrom reads, so a saved file loads back. One snapshot backs all five
// tables, so they agree with each other.
CacheFiles::JsonArrayMembers RouteManager::savedTables()
{
    const Snapshot t = snapshot();
    CacheFiles::JsonArrayMembers members;
    members.insert(QStringLiteral("Axis"), Utils::savedMember(t->axes));
    members.insert(QStringLiteral("AxisStops"), Utils::savedMember(t->axisStops));
    members.insert(QStringLiteral("Stops"), Utils::savedMember(t->stops));
    members.insert(QStringLiteral("StopGroups"), Utils::savedMember(t->stopGroups));
    members.insert(QStringLiteral("StopGroupStops"), Utils::savedMember(t->stopGroupStops));
    return members;
}

// ---------------------------------------------------------------------------
// Linking

Stop2::List RouteManager::stopsInStopGroup(const Tables& tables, int stopGroupId)
{
    Stop2::List result;
    // The entries of one key sit together starting at constFind, so the loop ends at the first
    // entry with another key.
    for (auto it = tables.stopGroupStops.constFind(stopGroupId);
         it != tables.stopGroupStops.constEnd() && it.key() == stopGroupId; ++it) {
        const int stopId = it.value()->stopId();
        const Stop2::Ptr stop = tables.stops.value(stopId);
        // A link to an unknown stop is skipped with a warning. While linking ahead, that warning
        // waits for replay().
        if (stop)
            result.append(stop);
        else
            HeldLines::log(QtWarningMsg, RouteManagerTag + QStringLiteral("WARNING: Could not find stopId : %1").arg(stopId));
    }
    return result;
}

AxisStop::List RouteManager::axisStopsInAxis(const Tables& tables, int axisId)
{
    AxisStop::List result;
    for (auto it = tables.axisStops.constFind(axisId); it != tables.axisStops.constEnd() && it.key() == axisId; ++it)
        result.append(it.value());
    // A stable sort keeps the multimap's order among equal ordinals: ordinals 2a, 1, 2b come out
    // as 1, 2a, 2b.
    std::stable_sort(result.begin(), result.end(),
                     [](const AxisStop::Ptr& a, const AxisStop::Ptr& b) {
                         return a->ordinal() < b->ordinal();
                     });
    return result;
}

void RouteManager::associate()
{
    // The base's relink runs linked() on the current tables.
    relink();
}

RouteTables RouteManager::linked(const Tables& current)
{
    QElapsedTimer timer;
    timer.start();
    HeldLines::log(QtInfoMsg, RouteManagerTag + QStringLiteral("Associating StopGroups with Stops"));

    // Links are set on records no other thread can hold yet: the ones just
    // received, or unlinked copies of published ones. The linked tables then
    // replace the current ones in one swap. A table whose records all stay
    // is shared, not rebuilt.
    Tables next;
    next.stops = relinkable(current.stops);
    next.stopGroups = relinkable(current.stopGroups);
    next.axes = relinkable(current.axes);
    // Its entries only ever give stopId() here and get no links set, so the table is shared
    // unchanged.
    next.stopGroupStops = current.stopGroupStops;
    // Each key keeps its newest-first order. A copied link keeps the stop
    // it had until a stop with its stopId is found.
    next.axisStops = relinkable(current.axisStops, [](const AxisStop::Ptr& copy, const AxisStop::Ptr& held) {
        copy->setStop(held->stop());
    });

    // Both directions are set. A stop listed in two groups ends up pointing at the later group in
    // next.stopGroups' order.
    for (const StopGroup2::Ptr& group : qAsConst(next.stopGroups)) {
        const Stop2::List stops = stopsInStopGroup(next, group->id());
        for (const Stop2::Ptr& stop : stops)
            stop->setStopGroup(group);
        group->setStops(stops);
    }

    HeldLines::log(QtInfoMsg, RouteManagerTag + QStringLiteral("Associating Axes with Stops"));
    for (const Axis::Ptr& axis : qAsConst(next.axes)) {
        const AxisStop::List axisStops = axisStopsInAxis(next, axis->id());
        for (const AxisStop::Ptr& link : axisStops) {
            const Stop2::Ptr stop = next.stops.value(link->stopId());
            if (stop)
                link->setStop(stop);
        }
        axis->setAxisStops(axisStops);
        // An unknown oppositeAxisId gives a null pointer, and the axis's opposite is left as it
        // was.
        const Axis::Ptr opposite = next.axes.value(axis->oppositeAxisId());
        if (opposite)
            axis->setOppositeAxis(opposite);
    }

    // This runs after every link is set: the writer reads published records while this thread goes
    // on.
    markPublished(next.stops);
    markPublished(next.stopGroups);
    markPublished(next.axes);
    markPublished(next.axisStops);
    HeldLines::log(QtInfoMsg, RouteManagerTag + QStringLiteral("Route data associated in : %1 msec(s)").arg(timer.elapsed()));
    return next;
}

// This logs at once rather than through HeldLines; start() and endWritten() call it on the cache's
// own thread.
void RouteManager::printSummary()
{
    const Snapshot t = snapshot();
    auto line = [](const char* text, int count) {
        qInfo().noquote().nospace() << RouteManagerTag << text << count;
    };
    qInfo().noquote().nospace() << RouteManagerTag << "--- ROUTE DATA SUMMARY ----------------------";
    line(" Axes           : ", t->axes.size());
    line(" AxisStops      : ", t->axisStops.size());
    line(" Stops          : ", t->stops.size());
    line(" StopGroups     : ", t->stopGroups.size());
    line(" StopGroupStops : ", t->stopGroupStops.size());
    qInfo().noquote().nospace() << RouteManagerTag << "---------------------------------------------";
}

// ---------------------------------------------------------------------------
// Lookups: each takes the current snapshot and reads only.

Axis::List RouteManager::findAllAxis() const
{
    const Snapshot t = snapshot();
    return hold(t, Utils::records(t->axes));
}

Axis::Ptr RouteManager::findAxis(int id) const
{
    const Snapshot t = snapshot();
    // An unknown id gives a null pointer from the hash.
    return hold(t, t->axisById.value(id));
}

Stop2::Ptr RouteManager::findStop(int id) const
{
    const Snapshot t = snapshot();
    return hold(t, t->stopById.value(id));
}

StopGroup2::Ptr RouteManager::findStopGroup(int id) const
{
    const Snapshot t = snapshot();
    return hold(t, t->stopGroupById.value(id));
}

StopGroup2::List RouteManager::findStopGroups(const QList<int>& ids) const
{
    const Snapshot t = snapshot();
    StopGroup2::List result;
    // Results follow the order of ids. Unknown ids are dropped, so the list can be shorter; a
    // repeated id appears twice.
    for (int id : ids) {
        const StopGroup2::Ptr group = t->stopGroupById.value(id);
        if (group)
            result.append(hold(t, group));
    }
    return result;
}

Stop2::List RouteManager::findStopsInStopGroup(int stopGroupId) const
{
    const Snapshot t = snapshot();
    // It can log a missing-stop warning, held only if a Scope is in force on the caller's thread.
    return hold(t, stopsInStopGroup(*t, stopGroupId));
}

AxisStop::List RouteManager::findAxisStopsInAxis(int axisId) const
{
    const Snapshot t = snapshot();
    return hold(t, axisStopsInAxis(*t, axisId));
}

} // namespace tulvan
