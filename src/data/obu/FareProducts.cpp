#include "data/obu/FareProducts.h"

#include <QJsonArray>

namespace tulvan {

FareProducts::FareProducts(const QJsonObject& json)
    : m_axisId(json.value(QLatin1String("axisId")).toInt())
{
    const QJsonArray products = json.value(QLatin1String("products")).toArray();
    for (const QJsonValue& element : products) {
        FareProduct product(element.toObject());
        const int id = product.getId();
        // std::multimap inserts after the products already held under the id.
        m_products.emplace(id, std::move(product));
    }
}

} // namespace tulvan
