#pragma once

#include "data/obu/FareProduct.h"
#include "data/obu/FareProducts.h"
#include "data/obu/RouteProgress.h"
#include "data/obu/Stop.h"
#include "data/obu/StopGroup.h"

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace tulvan {

// The route the on-board unit says the bus is driving: its zones and stops,
// the current stop, and the fare products with the rule that marks those
// valid in the current zone. Plain value: every holder keeps its own copy and
// moves it with the progress events it receives.
class Route
{
public:
    enum Status { Started = 0, Ended = 1 };

    struct RouteExecution
    {
        int departure;        // seconds since the epoch
        int tripsExecutionId;
        int tripsRouteId;
    };

    using Ptr = std::shared_ptr<Route>;

    // Parses the OBU route message; an empty object gives an ended route.
    // Throws std::runtime_error with "Unknown route mStatus",
    // "No StopGroup received" or "No Stop received".
    explicit Route(const QJsonObject& json = QJsonObject());
    Route(const Route&) = default;
    Route(Route&&) = default;
    Route& operator=(const Route&) = default;
    Route& operator=(Route&&) = default;
    virtual ~Route() = default;

    int getAxisId() const { return m_axisId; }
    int getPublicId() const { return m_publicId; }
    const QString& getAxisName() const { return m_axisName; }
    RouteExecution getRouteExecution() const { return m_routeExecution; }
    int getStatus() const { return m_status; }
    bool useAxisProducts() const { return m_useAxisProducts; }

    const QString& getVehicleId() const { return m_vehicleId; }
    void setVehicleId(const QString& id) { m_vehicleId = id; }
    int getCarrierId() const { return m_carrierId; }
    void setCarrierId(int id) { m_carrierId = id; }
    int getDeviceId() const { return m_deviceId; }
    void setDeviceId(int id) { m_deviceId = id; }

    const FareProducts::Map& getFareProducts() const { return m_fareProducts; }

    std::vector<Stop> getStops() const { return m_stops; }
    // First stop of the stop list with that id; a default stop when none.
    Stop getStop(int stopId) const;
    // Id of the stop whose ordinal follows the given stop's; -1 when none.
    int getNextStopId(int stopId) const;
    bool containsStopId(int stopId) const;
    // First zone, in ascending id, holding the stop; a default one when none.
    StopGroup getStopGroupFromStop(int stopId) const;
    StopGroup getCurrentStopGroup() const;
    Stop getCurrentStop() const;

    // Replaces the fare products (all inactive until the next accepted
    // progress event) and adds their passenger type names.
    void setFareProducts(const FareProducts& fareProducts);
    // The event names this route's axis and one of its stops.
    bool canAcceptRouteProgress(const RouteProgress& progress) const;
    // Moves the current stop (except on "leaving") and marks the fare
    // products valid in the current zone; false leaves everything as it was.
    bool acceptRouteProgress(const RouteProgress& progress);
    // Active products by id; of several active ones under one id the last.
    QMap<int, FareProduct> validFareProducts() const;
    // The product under that id that validFareProducts() holds when one is
    // active, else the first under that id; a default product when none.
    FareProduct findFareProduct(int id) const;
    // An "approaching" event at the first stop of the lowest-ordinal zone.
    RouteProgress getFirstRouteProgress() const;
    QMap<int, QString> getPassengerTypes() const { return m_passengerTypeNames; }
    QString getPassengerTypeName(int passengerTypeId) const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    void parseStartedRoute(const QJsonObject& data);
    // The first zone, in ascending id, that holds the stop; null when none.
    const StopGroup* findStopGroupOf(int stopId) const;
    bool isActiveInZone(const FareProduct& product, const StopGroup& current) const;
    bool isInsideZoneRange(const FareProduct& product, const StopGroup& current) const;

    int m_axisId = 0;
    int m_publicId = 0;
    QString m_axisName;
    RouteExecution m_routeExecution{0, 0, 0};
    int m_status = 0;
    int m_currentStopId = 0;
    FareProducts::Map m_fareProducts;
    std::map<int, StopGroup> m_stopGroups;
    std::vector<Stop> m_stops;
    QMap<int, QString> m_passengerTypeNames;
    QString m_vehicleId;
    int m_carrierId = 0;
    int m_deviceId = 0;
    bool m_useAxisProducts = false;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::Route)
Q_DECLARE_METATYPE(std::shared_ptr<tulvan::Route>)
