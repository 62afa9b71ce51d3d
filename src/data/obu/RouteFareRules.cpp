// The rule that marks which fare products of the route are valid in the
// zone the bus is in.
#include "data/obu/Route.h"

#include <QDebug>

#include <climits>

namespace tulvan {

void Route::setFareProducts(const FareProducts& fareProducts)
{
    m_fareProducts = fareProducts.getFareProducts();
    // Names are never cleared: validators may still look up a passenger type
    // of an earlier fare message. The first description of an id wins.
    for (const auto& entry : m_fareProducts) {
        const QMap<int, QString> names = entry.second.getPassengerTypes();
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (!m_passengerTypeNames.contains(it.key()))
                m_passengerTypeNames.insert(it.key(), it.value());
        }
    }
}

bool Route::canAcceptRouteProgress(const RouteProgress& progress) const
{
    if (progress.getAxisId() != m_axisId) {
        qWarning().noquote().nospace()
            << "[tulvan.route] " << "RouteProgress.routeId(" << progress.getAxisId() << ") "
            << "does not refer to current routeId(" << m_axisId << ")";
        return false;
    }
    if (!containsStopId(progress.getStopId())) {
        qWarning().noquote().nospace()
            << "[tulvan.route] " << "RouteProgress.stopId(" << progress.getStopId() << ") "
            << "is not part of current Route";
        return false;
    }
    return true;
}

bool Route::acceptRouteProgress(const RouteProgress& progress)
{
    if (!canAcceptRouteProgress(progress))
        return false;

    // While leaving, the bus still belongs to the stop it leaves.
    if (progress.getEventType() != RouteProgress::Leaving)
        m_currentStopId = progress.getStopId();

    qInfo().noquote().nospace() << "[tulvan.route] " << "Start checking FareProduct validity...";
    static const StopGroup noZone;
    const StopGroup* current = findStopGroupOf(m_currentStopId);
    const StopGroup& zone = current ? *current : noZone;
    for (auto& entry : m_fareProducts)
        entry.second.setActive(isActiveInZone(entry.second, zone));
    qInfo().noquote().nospace() << "[tulvan.route] " << "Done checking FareProduct validity!";
    return true;
}

bool Route::isActiveInZone(const FareProduct& product, const StopGroup& current) const
{
    if (m_useAxisProducts)
        return product.isAxisFare() && product.getAxisId() == m_axisId;

    if (product.isCityZoneFare())
        return product.getValidStopGroupIds().contains(current.getId());

    // A product open on both sides (valid from anywhere to anywhere) also has
    // equal ids, both at the "absent" value; it belongs to the range rule.
    const bool openOnBothSides = product.getFromAnywhere() && product.getToAnywhere();
    if (!openOnBothSides && product.getFromStopGroupId() == product.getToStopGroupId())
        return current.getId() == product.getFromStopGroupId();

    return isInsideZoneRange(product, current);
}

// The product runs from its from zone to its to zone along the route; it is
// valid in the current zone when the current zone overlaps that stretch.
bool Route::isInsideZoneRange(const FareProduct& product, const StopGroup& current) const
{
    // A zone without stops has no position on the route.
    if (current.stops().empty())
        return false;
    const int currentFirst = current.stops().begin()->getOrdinal();
    const int currentLast = current.stops().rbegin()->getOrdinal();

    bool fromHolds = product.getFromAnywhere();
    if (!fromHolds) {
        const auto from = m_stopGroups.find(product.getFromStopGroupId());
        // A zone the route does not pass does not restrict the product.
        fromHolds = from == m_stopGroups.end() || from->second.stops().empty()
            || from->second.stops().begin()->getOrdinal() <= currentLast;
    }
    if (!fromHolds)
        return false;

    if (product.getToAnywhere())
        return true;
    const auto to = m_stopGroups.find(product.getToStopGroupId());
    return to == m_stopGroups.end() || to->second.stops().empty()
        || to->second.stops().rbegin()->getOrdinal() >= currentFirst;
}

QMap<int, FareProduct> Route::validFareProducts() const
{
    QMap<int, FareProduct> valid;
    for (const auto& entry : m_fareProducts) {
        if (entry.second.getActive())
            valid.insert(entry.first, entry.second);
    }
    return valid;
}

FareProduct Route::findFareProduct(int id) const
{
    // Same choice as validFareProducts(): the last active product of the id,
    // so name and validity period belong to the product judged valid.
    const auto range = m_fareProducts.equal_range(id);
    if (range.first == range.second)
        return FareProduct();
    auto chosen = range.first;
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.getActive())
            chosen = it;
    }
    return chosen->second;
}

RouteProgress Route::getFirstRouteProgress() const
{
    int lowestOrdinal = INT_MAX;
    int firstGroupId = 0;
    for (const auto& entry : m_stopGroups) {
        for (int ordinal : entry.second.ordinals()) {
            if (ordinal < lowestOrdinal) {
                lowestOrdinal = ordinal;
                firstGroupId = entry.first;
            }
        }
    }
    int stopId = 0;
    const auto group = m_stopGroups.find(firstGroupId);
    if (group != m_stopGroups.end() && !group->second.stops().empty())
        stopId = group->second.stops().begin()->getId();
    return RouteProgress(m_axisId, stopId);
}

QString Route::getPassengerTypeName(int passengerTypeId) const
{
    return m_passengerTypeNames.value(passengerTypeId);
}

} // namespace tulvan
