/*
 * Gives one route the progress events of a whole trip and reads its state after each stop. The
 * stops are copied into a local vector before the loop, so accepted events can change the route
 * but not the list being walked. The route first takes its own first progress, then each stop gets
 * its messages in event order.
 */
#pragma once

// Drives a parsed route the way the validation code does: every stop's
// progress events, the valid products after each, and the printable forms.

#include "data/obu/Route.h"

#include <QJsonDocument>

namespace vekfuzz {

inline void driveRoute(tulvan::Route& route)
{
    (void)route.toJson();
    (void)route.toString();
    (void)route.getCurrentStop();
    (void)route.getCurrentStopGroup();
    route.acceptRouteProgress(route.getFirstRouteProgress());

    const std::vector<tulvan::Stop> stops = route.getStops();
    for (const tulvan::Stop& stop : stops) {
        // Event values run from Approaching to Leaving. Arrived and Leaving get their own names,
        // and every other value in that range is sent as approaching.
        for (int event = tulvan::RouteProgress::Approaching;
             event <= tulvan::RouteProgress::Leaving; ++event) {
            QJsonObject message;
            message.insert(QStringLiteral("event"),
                           event == tulvan::RouteProgress::Arrived   ? QStringLiteral("arrived")
                           : event == tulvan::RouteProgress::Leaving ? QStringLiteral("leaving")
                                                                     : QStringLiteral("approaching"));
            // The route's own axis id and the stop's id, so every message addresses this route.
            message.insert(QStringLiteral("routeId"), route.getAxisId());
            message.insert(QStringLiteral("stopId"), stop.getId());
            route.acceptRouteProgress(tulvan::RouteProgress(message));
        }
        (void)route.getNextStopId(stop.getId());
        (void)route.getStopGroupFromStop(stop.getId()).toString();
        // Read once a stop's events have all been accepted, so each result follows that stop's
        // leaving event.
        const QMap<int, tulvan::FareProduct> valid = route.validFareProducts();
        for (auto it = valid.cbegin(); it != valid.cend(); ++it) {
            (void)route.findFareProduct(it.key()).toString();
            (void)it.value().type();
        }
    }
    const QMap<int, QString> types = route.getPassengerTypes();
    for (auto it = types.cbegin(); it != types.cend(); ++it)
        (void)route.getPassengerTypeName(it.key());
    (void)QJsonDocument(route.toJson()).toJson();
}

} // namespace vekfuzz
