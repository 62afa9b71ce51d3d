#include "data/backoffice/cache/RouteManager.h"

#include "data/backoffice/cache/CacheFiles.h"
#include "data/backoffice/cache/Utils.h"
#include "data/backoffice/connector/Connector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <mutex>

namespace tulvan {

namespace {

const QString Tag = QStringLiteral("[tulvan::RouteManager] ");
const QString SyncKey = QStringLiteral("routesLastSyncDate");

template <typename T>
typename T::List values(const typename T::Map& map)
{
    return map.values();
}

template <typename T>
typename T::List values(const typename T::MultiMap& map)
{
    typename T::List list;
    list.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        list.append(it.value());
    return list;
}

template <typename T>
typename T::Ptr copyOf(const typename T::Ptr& record)
{
    return typename T::Ptr(new T(record->toJson()));
}

} // namespace

RouteManager::RouteManager(Connector& connector, const QString& deviceId,
                           const QString& storagePath, QObject* parent)
    : QObject(parent)
    , m_connector(connector)
    , m_storagePath(storagePath)
    , m_deviceId(deviceId)
    , m_tables(new Tables)
{
    m_timer.setSingleShot(false);
}

RouteManager::~RouteManager() = default;

QString RouteManager::filePath() const
{
    return QDir(m_storagePath).filePath(QStringLiteral("routes.json"));
}

RouteManager::Snapshot RouteManager::snapshot() const
{
    std::shared_lock<std::shared_mutex> lock(m_guard);
    return m_tables;
}

void RouteManager::publish(Tables&& tables)
{
    // Only this thread changes the tables: the current ones cannot move now.
    const Snapshot current = snapshot();
    Utils::reindex(tables.axes, tables.axisById, current->axes, current->axisById);
    Utils::reindex(tables.stops, tables.stopById, current->stops, current->stopById);
    Utils::reindex(tables.stopGroups, tables.stopGroupById, current->stopGroups, current->stopGroupById);
    Snapshot next(new Tables(std::move(tables)));
    Snapshot retired;
    {
        std::unique_lock<std::shared_mutex> lock(m_guard);
        retired = m_previous;
        m_previous = m_tables;
        m_tables = next;
    }
    // retired records are released here, outside the guard
}

// ---------------------------------------------------------------------------
// Start, stop, synchronisation

void RouteManager::start(int minutes)
{
    if (m_stopped)
        return;
    loadFromFile();
    associate();
    printSummary();
    connectSignals();
    if (minutes >= 1) {
        syncWithTulvan();
        m_timer.start(CacheFiles::periodMs(minutes));
    }
}

void RouteManager::stop()
{
    m_stopped = true;
    m_timer.stop();
    for (const QMetaObject::Connection& c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    qInfo().noquote().nospace() << Tag << "Stopped: no further synchronisation.";
}

bool RouteManager::isStopped() const
{
    return m_stopped;
}

void RouteManager::connectSignals()
{
    if (!m_connections.isEmpty())
        return;
    m_connections
            << connect(&m_timer, &QTimer::timeout, this, &RouteManager::syncWithTulvan)
            << connect(&m_connector, &Connector::entityDeleted, this, &RouteManager::onEntityDeleted)
            << connect(&m_connector, &Connector::axisReceived, this, &RouteManager::onAxisReceived)
            << connect(&m_connector, &Connector::stopsReceived, this, &RouteManager::onStopsReceived)
            << connect(&m_connector, &Connector::stopGroupsReceived, this,
                       &RouteManager::onStopGroupsReceived)
            << connect(&m_connector, &Connector::stopGroupStopsReceived, this,
                       &RouteManager::onStopGroupStopsReceived)
            << connect(&m_connector, &Connector::axisStopsReceived, this,
                       &RouteManager::onAxisStopsReceived)
            << connect(&m_connector, &Connector::onRouteDataSyncEnd, this,
                       &RouteManager::onRouteDataSyncEnd);
}

QDateTime RouteManager::lastSyncDate() const
{
    return CacheFiles::readSyncDate(m_storagePath, SyncKey, Tag);
}

void RouteManager::setLastSyncDate(const QDateTime& date)
{
    CacheFiles::writeSyncDate(m_storagePath, SyncKey, date, Tag);
}

void RouteManager::syncWithTulvan()
{
    if (m_stopped) {
        qWarning().noquote().nospace() << Tag << "WARNING: Syncing refused, the cache was stopped.";
        return;
    }
    QDateTime date = lastSyncDate();
    qInfo().noquote().nospace()
            << Tag << QStringLiteral("Syncing Route Data with Tulvan : deviceUuid=%1, lastSyncDate=%2")
                      .arg(m_deviceId, date.toString(CacheFiles::dateFormat()));
    if (!m_updateMutex.tryLock()) {
        qWarning().noquote().nospace() << Tag << "WARNING: Syncing not allowed while db is updating.";
        return;
    }
    const Snapshot t = snapshot();
    if (t->axes.isEmpty() || t->axisStops.isEmpty() || t->stops.isEmpty()
        || t->stopGroups.isEmpty() || t->stopGroupStops.isEmpty()) {
        qWarning().noquote().nospace() << Tag << "WARNING: Some data are empty. Performing full sync.";
        date = QDateTime();
    }
    m_connector.requestRouteData(m_deviceId, date);
    m_updateMutex.unlock();
    emit syncStarted();
}

void RouteManager::onRouteDataSyncEnd(const QDateTime& syncDate)
{
    if (m_stopped)
        return;
    if (m_changed) {
        qWarning().noquote().nospace() << Tag << "Route Data changed!";
        // The date moves on only with the data on disk; otherwise the next
        // incremental sync asks for the same changes again.
        const bool saved = saveToFile();
        if (saved)
            setLastSyncDate(syncDate);
        associate();
        printSummary();
        m_changed = !saved;
        emit dataChanged();
    } else {
        setLastSyncDate(syncDate);
    }
    emit syncEnded();
}

// ---------------------------------------------------------------------------
// Received records and deletions

void RouteManager::onAxisReceived(const Axis::List& list)
{
    qInfo().noquote().nospace() << Tag << "Received Axis            : " << list.size();
    Tables next = *snapshot();
    for (const Axis::Ptr& record : list)
        next.axes.insert(record->id(), record);
    publish(std::move(next));
    m_changed = true;
}

void RouteManager::onStopsReceived(const Stop2::List& list)
{
    qInfo().noquote().nospace() << Tag << "Received Stops           : " << list.size();
    Tables next = *snapshot();
    for (const Stop2::Ptr& record : list)
        next.stops.insert(record->id(), record);
    publish(std::move(next));
    m_changed = true;
}

void RouteManager::onStopGroupsReceived(const StopGroup2::List& list)
{
    qInfo().noquote().nospace() << Tag << "Received StopGroups      : " << list.size();
    Tables next = *snapshot();
    for (const StopGroup2::Ptr& record : list)
        next.stopGroups.insert(record->id(), record);
    publish(std::move(next));
    m_changed = true;
}

void RouteManager::onStopGroupStopsReceived(const StopGroupStops::List& list)
{
    qInfo().noquote().nospace() << Tag << "Received StopGroup/Stops : " << list.size();
    Tables next = *snapshot();
    Utils::appendListToStopGroupStops<StopGroupStops>(next.stopGroupStops, list);
    publish(std::move(next));
    m_changed = true;
}

void RouteManager::onAxisStopsReceived(const AxisStop::List& list)
{
    qInfo().noquote().nospace() << Tag << "Received Axis/Stops      : " << list.size();
    Tables next = *snapshot();
    Utils::appendListToAxisStops<AxisStop>(next.axisStops, list);
    publish(std::move(next));
    m_changed = true;
}

void RouteManager::onEntityDeleted(const QString& tableName, int id)
{
    if (m_stopped)
        return;
    Tables next = *snapshot();
    bool removed = false;
    if (tableName == QLatin1String("AXIS"))
        removed = Utils::deleteItemFromMap<Axis>(next.axes, id);
    else if (tableName == QLatin1String("STOPS"))
        removed = Utils::deleteItemFromMap<Stop2>(next.stops, id);
    else if (tableName == QLatin1String("STOP_GROUPS"))
        removed = Utils::deleteItemFromMap<StopGroup2>(next.stopGroups, id);
    else if (tableName == QLatin1String("AXIS_STOPS"))
        removed = Utils::deleteItemFromMultiMap<AxisStop>(next.axisStops, id);
    else if (tableName == QLatin1String("STOPS_GROUPS_STOPS"))
        removed = Utils::deleteItemFromMultiMap<StopGroupStops>(next.stopGroupStops, id);
    else
        return;
    if (!removed)
        return;
    publish(std::move(next));
    qWarning().noquote().nospace()
            << Tag << QStringLiteral("WARN: Deleted entity from '%1' with id : %2").arg(tableName).arg(id);
    m_changed = true;
}

// ---------------------------------------------------------------------------
// File

void RouteManager::loadFromFile()
{
    const QString path = filePath();
    qInfo().noquote().nospace() << Tag << "Loading Route Data from file : " << path;
    QElapsedTimer timer;
    timer.start();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote().nospace() << Tag << "WARN: Could not open file : " << path;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote().nospace() << Tag << "ERROR: JSON syntax error : " << error.errorString();
        return;
    }
    const QJsonObject root = document.object();
    {
        QMutexLocker lock(&m_updateMutex);
        Tables next;
        next.axes = Utils::jsonToMap<Axis>(root.value(QStringLiteral("Axis")).toArray());
        next.stops = Utils::jsonToMap<Stop2>(root.value(QStringLiteral("Stops")).toArray());
        next.stopGroups = Utils::jsonToMap<StopGroup2>(root.value(QStringLiteral("StopGroups")).toArray());
        next.stopGroupStops =
                Utils::jsonToStopGroupStops(root.value(QStringLiteral("StopGroupStops")).toArray());
        next.axisStops = Utils::jsonToAxisStops(root.value(QStringLiteral("AxisStops")).toArray());
        publish(std::move(next));
    }
    qInfo().noquote().nospace() << Tag << "Loading completed in : " << timer.elapsed() << " msec(s)";
}

bool RouteManager::saveToFile()
{
    const QString path = filePath();
    qInfo().noquote().nospace() << Tag << "Saving Route Data to file : " << path;
    QElapsedTimer timer;
    timer.start();

    QMutexLocker lock(&m_updateMutex);
    const Snapshot t = snapshot();
    QJsonObject root;
    root.insert(QStringLiteral("Axis"), Utils::listToJson<Axis>(values<Axis>(t->axes)));
    root.insert(QStringLiteral("AxisStops"), Utils::listToJson<AxisStop>(values<AxisStop>(t->axisStops)));
    root.insert(QStringLiteral("Stops"), Utils::listToJson<Stop2>(values<Stop2>(t->stops)));
    root.insert(QStringLiteral("StopGroups"),
                Utils::listToJson<StopGroup2>(values<StopGroup2>(t->stopGroups)));
    root.insert(QStringLiteral("StopGroupStops"),
                Utils::listToJson<StopGroupStops>(values<StopGroupStops>(t->stopGroupStops)));
    if (!CacheFiles::writeJsonAtomically(path, root, Tag))
        return false;
    qInfo().noquote().nospace() << Tag << "Saving completed in : " << timer.elapsed() << " msec(s)";
    return true;
}

// ---------------------------------------------------------------------------
// Linking

Stop2::List RouteManager::stopsInStopGroup(const Tables& tables, int stopGroupId)
{
    Stop2::List result;
    for (auto it = tables.stopGroupStops.constFind(stopGroupId);
         it != tables.stopGroupStops.constEnd() && it.key() == stopGroupId; ++it) {
        const int stopId = it.value()->stopId();
        const Stop2::Ptr stop = tables.stops.value(stopId);
        if (stop)
            result.append(stop);
        else
            qWarning().noquote().nospace() << Tag << "WARNING: Could not find stopId : " << stopId;
    }
    return result;
}

AxisStop::List RouteManager::axisStopsInAxis(const Tables& tables, int axisId)
{
    AxisStop::List result = tables.axisStops.values(axisId);
    std::stable_sort(result.begin(), result.end(),
                     [](const AxisStop::Ptr& a, const AxisStop::Ptr& b) {
                         return a->ordinal() < b->ordinal();
                     });
    return result;
}

void RouteManager::associate()
{
    QElapsedTimer timer;
    timer.start();
    qInfo().noquote().nospace() << Tag << "Associating StopGroups with Stops";

    // Links are set on fresh copies that no other thread can hold yet; the
    // linked tables then replace the current ones in one swap.
    const Snapshot current = snapshot();
    Tables next;
    for (auto it = current->stops.constBegin(); it != current->stops.constEnd(); ++it)
        next.stops.insert(it.key(), copyOf<Stop2>(it.value()));
    for (auto it = current->stopGroups.constBegin(); it != current->stopGroups.constEnd(); ++it)
        next.stopGroups.insert(it.key(), copyOf<StopGroup2>(it.value()));
    for (auto it = current->axes.constBegin(); it != current->axes.constEnd(); ++it)
        next.axes.insert(it.key(), copyOf<Axis>(it.value()));
    next.stopGroupStops = current->stopGroupStops;
    // Re-inserting in reverse keeps each key's newest-first order. A link
    // keeps the stop it had until a stop with its stopId is found.
    const AxisStop::List links = values<AxisStop>(current->axisStops);
    for (auto it = links.crbegin(); it != links.crend(); ++it) {
        const AxisStop::Ptr link = copyOf<AxisStop>(*it);
        link->setStop((*it)->stop());
        next.axisStops.insert((*it)->axisId(), link);
    }

    for (const StopGroup2::Ptr& group : qAsConst(next.stopGroups)) {
        const Stop2::List stops = stopsInStopGroup(next, group->id());
        for (const Stop2::Ptr& stop : stops)
            stop->setStopGroup(group);
        group->setStops(stops);
    }

    qInfo().noquote().nospace() << Tag << "Associating Axes with Stops";
    for (const Axis::Ptr& axis : qAsConst(next.axes)) {
        const AxisStop::List axisStops = axisStopsInAxis(next, axis->id());
        for (const AxisStop::Ptr& link : axisStops) {
            const Stop2::Ptr stop = next.stops.value(link->stopId());
            if (stop)
                link->setStop(stop);
        }
        axis->setAxisStops(axisStops);
        const Axis::Ptr opposite = next.axes.value(axis->oppositeAxisId());
        if (opposite)
            axis->setOppositeAxis(opposite);
    }

    publish(std::move(next));
    qInfo().noquote().nospace() << Tag << "Route data associated in : " << timer.elapsed()
                                << " msec(s)";
}

void RouteManager::printSummary()
{
    const Snapshot t = snapshot();
    auto line = [](const char* text, int count) {
        qInfo().noquote().nospace() << Tag << text << count;
    };
    qInfo().noquote().nospace() << Tag << "--- ROUTE DATA SUMMARY ----------------------";
    line(" Axes           : ", t->axes.size());
    line(" AxisStops      : ", t->axisStops.size());
    line(" Stops          : ", t->stops.size());
    line(" StopGroups     : ", t->stopGroups.size());
    line(" StopGroupStops : ", t->stopGroupStops.size());
    qInfo().noquote().nospace() << Tag << "---------------------------------------------";
}

// ---------------------------------------------------------------------------
// Lookups: each takes the current snapshot and reads only.

Axis::List RouteManager::findAllAxis() const
{
    return snapshot()->axes.values();
}

Axis::Ptr RouteManager::findAxis(int id) const
{
    return snapshot()->axisById.value(id);
}

Stop2::Ptr RouteManager::findStop(int id) const
{
    return snapshot()->stopById.value(id);
}

StopGroup2::Ptr RouteManager::findStopGroup(int id) const
{
    return snapshot()->stopGroupById.value(id);
}

StopGroup2::List RouteManager::findStopGroups(const QList<int>& ids) const
{
    const Snapshot t = snapshot();
    StopGroup2::List result;
    for (int id : ids) {
        const StopGroup2::Ptr group = t->stopGroupById.value(id);
        if (group)
            result.append(group);
    }
    return result;
}

Stop2::List RouteManager::findStopsInStopGroup(int stopGroupId) const
{
    return stopsInStopGroup(*snapshot(), stopGroupId);
}

AxisStop::List RouteManager::findAxisStopsInAxis(int axisId) const
{
    return axisStopsInAxis(*snapshot(), axisId);
}

} // namespace tulvan
