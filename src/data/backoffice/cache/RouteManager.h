#pragma once

#include "data/backoffice/records/Axis.h"
#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/Stop2.h"
#include "data/backoffice/records/StopGroup2.h"
#include "data/backoffice/records/StopGroupStops.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <shared_mutex>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

namespace tulvan {

class Connector;

// The device's copy of the back office's route network (axes, stops, stop
// groups and their links), kept in "routes.json" and synchronised through
// the connector.
//
// Tables are published as one immutable snapshot: changes and linking build
// a new snapshot (new record copies where links are set) and swap it in under
// the exclusive guard, so a lookup on another thread holds the guard only to
// take the snapshot and never sees a table or a relation list change.
class RouteManager : public QObject
{
    Q_OBJECT

public:
    struct Tables {
        Axis::Map axes;
        AxisStop::MultiMap axisStops;          // by axisId()
        Stop2::Map stops;
        StopGroup2::Map stopGroups;
        StopGroupStops::MultiMap stopGroupStops; // by stopGroupId()
        // Hash indexes of the maps above, for lookups by id.
        QHash<int, Axis::Ptr> axisById;
        QHash<int, Stop2::Ptr> stopById;
        QHash<int, StopGroup2::Ptr> stopGroupById;
    };
    using Snapshot = QSharedPointer<const Tables>;

    RouteManager(Connector& connector, const QString& deviceId, const QString& storagePath,
                  QObject* parent = nullptr);
    ~RouteManager() override;

    void start(int minutes);
    // Stops the timer and cuts the connector off: no later synchronisation
    // request or answer changes this cache. Lookups keep working.
    void stop();
    bool isStopped() const;

    QDateTime lastSyncDate() const;
    void setLastSyncDate(const QDateTime& date);

    Axis::List findAllAxis() const;
    Axis::Ptr findAxis(int id) const;
    Stop2::Ptr findStop(int id) const;
    StopGroup2::Ptr findStopGroup(int id) const;
    StopGroup2::List findStopGroups(const QList<int>& ids) const;
    Stop2::List findStopsInStopGroup(int stopGroupId) const;
    AxisStop::List findAxisStopsInAxis(int axisId) const;

    // The current tables, for summaries and tests.
    Snapshot snapshot() const;

public slots:
    void syncWithTulvan();
    void loadFromFile();
    // False when the file could not be written.
    bool saveToFile();
    void associate();
    void printSummary();
    void onEntityDeleted(const QString& tableName, int id);

signals:
    void syncStarted();
    void dataChanged();
    void syncEnded();

private:
    void connectSignals();
    void onAxisReceived(const Axis::List& list);
    void onStopsReceived(const Stop2::List& list);
    void onStopGroupsReceived(const StopGroup2::List& list);
    void onStopGroupStopsReceived(const StopGroupStops::List& list);
    void onAxisStopsReceived(const AxisStop::List& list);
    void onRouteDataSyncEnd(const QDateTime& syncDate);

    void publish(Tables&& tables);
    QString filePath() const;

    static Stop2::List stopsInStopGroup(const Tables& tables, int stopGroupId);
    static AxisStop::List axisStopsInAxis(const Tables& tables, int axisId);

    Connector& m_connector;
    QTimer m_timer;
    QMutex m_updateMutex;
    QString m_storagePath;
    QString m_deviceId;
    bool m_changed = false;
    bool m_stopped = false;

    mutable std::shared_mutex m_guard;
    Snapshot m_tables;
    // The snapshot before the current one stays alive a while, so that
    // records a reader took just before a swap keep their weak links.
    Snapshot m_previous;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace tulvan
