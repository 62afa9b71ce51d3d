// The OBU route-progress message, applied to a known-good route with fares.

#include "common/FuzzSupport.h"
#include "common/ObuSamples.h"

#include "data/obu/FareProducts.h"
#include "data/obu/Route.h"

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
    // The sample route and its fares are built once, on the first input.
    static const tulvan::Route sample = [] {
        tulvan::Route route(vekfuzz::sampleRoute());
        route.setFareProducts(tulvan::FareProducts(vekfuzz::sampleFares()));
        return route;
    }();
    const tulvan::RouteProgress progress(json);
    (void)progress.getEventTypeStr();
    (void)progress.getProgress();
    tulvan::Route route(sample);
    // The progress is applied only when the route says it can accept it. Otherwise the route stays
    // as it was built from the sample.
    if (route.canAcceptRouteProgress(progress))
        route.acceptRouteProgress(progress);
    // Each key listed as valid is looked up again through `findFareProduct`.
    const QMap<int, tulvan::FareProduct> valid = route.validFareProducts();
    for (auto it = valid.cbegin(); it != valid.cend(); ++it)
        (void)route.findFareProduct(it.key()).toString();
    (void)route.toJson();
    (void)route.getNextStopId(progress.getStopId());
    return 0;
}
