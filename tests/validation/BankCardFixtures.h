#pragma once

// A bank card and a basket it pays for, as the card road tests present them.
#include "data/obu/Basket.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace validatortest {

// A basket of tickets 1 to n as the database service issued them: ticket ids
// "T1", "T2", ...
inline Basket::Ptr issuedBasket(int tickets)
{
    QJsonArray resp;
    for (int n = 1; n <= tickets; ++n) {
        resp.append(QJsonObject{{"fareProductId", n},
                                {"price", 100 + n},
                                {"passengerType", 1},
                                {"axisId", 7},
                                {"ticketId", QStringLiteral("T%1").arg(n)},
                                {"fareProductName", QStringLiteral("Single %1").arg(n)}});
    }
    auto basket = std::make_shared<Basket>();
    basket->appendDBrespData(QJsonObject{{"resp", resp}});
    return basket;
}

inline QJsonObject bankCard()
{
    return QJsonObject{{"uid", "08123456"},
                       {"type", 512},
                       {"template", "EMV"},
                       {"data", QJsonObject{{"EMVtoken", "7F2C9A01D4"},
                                            {"PAN", "411111******1111"},
                                            {"cardBrand", "VISA"}}}};
}

} // namespace validatortest
