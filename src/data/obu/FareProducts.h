#pragma once

#include "data/obu/FareProduct.h"

#include <QJsonObject>

#include <map>

namespace tulvan {

// The on-board unit's fare message: the route's axis id and its products.
class FareProducts
{
public:
    // Fare product id -> product; products sharing an id keep message order.
    using Map = std::multimap<int, FareProduct>;

    FareProducts() = default;
    explicit FareProducts(const QJsonObject& json);
    FareProducts(const FareProducts&) = default;
    FareProducts(FareProducts&&) = default;
    FareProducts& operator=(const FareProducts&) = default;
    FareProducts& operator=(FareProducts&&) = default;
    virtual ~FareProducts() = default;

    int getAxisId() const { return m_axisId; }
    Map getFareProducts() const { return m_products; }
    // A message without products is treated as missing fares.
    bool isCorrupted() const { return m_products.empty(); }

private:
    Map m_products;
    int m_axisId = 0;
};

} // namespace tulvan
