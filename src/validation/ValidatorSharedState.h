#pragma once

#include "data/obu/Basket.h"
#include "data/obu/Route.h"

#include <QMutex>

#include <memory>

// The route and the basket that the main thread changes and the validation
// thread reads.
//
// Both are held as immutable snapshots behind one lock: a writer builds a
// new object (a copy of the route moved on by a progress event, a clone of
// the basket it was handed) and swaps the pointer under the lock; a reader
// takes the pointer under the lock and keeps its snapshot for as long as its
// step needs it. A published route or basket is never changed again, so a
// validation that waits in a nested event loop never sees one half-changed.
// The basket handed to setBasket() is cloned: later edits of the caller's
// object are not seen until it is handed over again.
class ValidatorSharedState
{
public:
    explicit ValidatorSharedState(const Basket::Ptr& basket);

    ValidatorSharedState(const ValidatorSharedState&) = delete;
    ValidatorSharedState& operator=(const ValidatorSharedState&) = delete;

    // The held route, empty when none is held.
    std::shared_ptr<tulvan::Route> route() const;
    // Holds a copy of the route; the previous snapshot is released.
    void startRoute(const tulvan::Route& route);
    // Releases the held route and returns it (empty when none was held).
    std::shared_ptr<tulvan::Route> endRoute();
    // A copy of the held route after it accepted the progress becomes the
    // held route and is returned; empty (and nothing changed) without one.
    std::shared_ptr<tulvan::Route> advanceRoute(const tulvan::RouteProgress& progress);

    // A fresh clone of the basket, the caller's to change.
    Basket::Ptr cloneBasket() const;
    void setBasket(const Basket::Ptr& basket);

private:
    mutable QMutex m_mutex;
    std::shared_ptr<tulvan::Route> m_route;
    std::shared_ptr<const Basket> m_basket;
};
