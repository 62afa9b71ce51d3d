#include "validation/ValidatorSharedState.h"

#include <QMutexLocker>

namespace {

std::shared_ptr<const Basket> snapshotOf(const Basket::Ptr& basket)
{
    // A missing basket counts as an empty one: a transaction always has one.
    if (!basket)
        return std::make_shared<const Basket>();
    return basket->clone();
}

} // namespace

ValidatorSharedState::ValidatorSharedState(const Basket::Ptr& basket)
    : m_basket(snapshotOf(basket))
{
}

std::shared_ptr<tulvan::Route> ValidatorSharedState::route() const
{
    QMutexLocker lock(&m_mutex);
    return m_route;
}

void ValidatorSharedState::startRoute(const tulvan::Route& route)
{
    auto copy = std::make_shared<tulvan::Route>(route);
    QMutexLocker lock(&m_mutex);
    m_route.swap(copy);
    // The previous snapshot is released after the lock, by its last holder.
}

std::shared_ptr<tulvan::Route> ValidatorSharedState::endRoute()
{
    std::shared_ptr<tulvan::Route> previous;
    QMutexLocker lock(&m_mutex);
    previous.swap(m_route);
    return previous;
}

std::shared_ptr<tulvan::Route> ValidatorSharedState::advanceRoute(
    const tulvan::RouteProgress& progress)
{
    const std::shared_ptr<tulvan::Route> current = route();
    if (!current)
        return current;
    // Copied outside the lock: every writer runs in the main thread, so the
    // snapshot cannot be replaced meanwhile.
    auto moved = std::make_shared<tulvan::Route>(*current);
    moved->acceptRouteProgress(progress);
    QMutexLocker lock(&m_mutex);
    m_route = moved;
    return moved;
}

Basket::Ptr ValidatorSharedState::cloneBasket() const
{
    std::shared_ptr<const Basket> snapshot;
    {
        QMutexLocker lock(&m_mutex);
        snapshot = m_basket;
    }
    return snapshot->clone();
}

void ValidatorSharedState::setBasket(const Basket::Ptr& basket)
{
    std::shared_ptr<const Basket> snapshot = snapshotOf(basket);
    QMutexLocker lock(&m_mutex);
    m_basket.swap(snapshot);
}
