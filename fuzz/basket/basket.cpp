// The touch-UI basket message ("tickets") and the database service's issue
// answer ("resp"), both read into one basket, printed and written back.

#include "common/FuzzSupport.h"

#include "data/obu/Basket.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject json;
    if (!vekfuzz::jsonObject(data, size, &json))
        return 0;
    Basket basket;
    basket.populateBasket(json);
    (void)basket.getValue();
    (void)basket.toString();
    basket.appendDBrespData(json);
    const Basket::Ptr copy = basket.clone();
    const QMap<int, Basket::ticket> tickets = copy->getPreviousTickets();
    for (const Basket::ticket& t : tickets)
        (void)QJsonDocument(t.toJson()).toJson(QJsonDocument::Compact);
    (void)copy->toString();
    copy->reset();
    return 0;
}
