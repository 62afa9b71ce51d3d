#pragma once

#include "data/backoffice/cache/SyncedCache.h"
#include "data/backoffice/records/Axis.h"
#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/Stop2.h"
#include "data/backoffice/records/StopGroup2.h"
#include "data/backoffice/records/StopGroupStops.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tulvan {

class Connector;

// The route cache's tables; RouteManager::Tables.
struct RouteTables {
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

// The device's copy of the back office's route network (axes, stops, stop
// groups and their links), kept in "routes.json" and synchronised through
// the connector. Its tables are one immutable snapshot (see SyncedTables).
class RouteManager final : public SyncedTables<RouteTables>
{
    Q_OBJECT

public:
    RouteManager(Connector& connector, const QString& deviceId, const QString& storagePath,
                  QObject* parent = nullptr);
    ~RouteManager() override;

    Axis::List findAllAxis() const;
    Axis::Ptr findAxis(int id) const;
    Stop2::Ptr findStop(int id) const;
    StopGroup2::Ptr findStopGroup(int id) const;
    StopGroup2::List findStopGroups(const QList<int>& ids) const;
    Stop2::List findStopsInStopGroup(int stopGroupId) const;
    AxisStop::List findAxisStopsInAxis(int axisId) const;

public slots:
    void associate() override;
    void printSummary() override;

protected:
    QList<QMetaObject::Connection> connectSources() override;
    bool anyTableEmpty() override;
    void requestData(const QDateTime& lastSyncDate) override;
    void readTables(const QJsonObject& root) override;
    // The tables of the file's object; any thread.
    static Tables tablesFrom(const QJsonObject& root);
    CacheFiles::JsonArrayMembers savedTables() override;
    bool removeEntity(const QString& tableName, int id) override;
    void index(Tables& next, const Tables& current) const override;
    Tables linked(const Tables& current) override;

private:
    static Stop2::List stopsInStopGroup(const Tables& tables, int stopGroupId);
    static AxisStop::List axisStopsInAxis(const Tables& tables, int axisId);
};

} // namespace tulvan
