// The OBU fare message, set on a known-good route and moved along every stop.

#include "common/FuzzSupport.h"
#include "common/ObuExercise.h"
#include "common/ObuSamples.h"

#include "data/obu/FareProducts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject json;
    // Inputs that are not a JSON object end here.
    if (!vekfuzz::jsonObject(data, size, &json))
        return 0;
    // Built once, on the first input.
    static const tulvan::Route sample(vekfuzz::sampleRoute());
    const tulvan::FareProducts fares(json);
    (void)fares.isCorrupted();
    const tulvan::FareProducts::Map products = fares.getFareProducts();
    for (const auto& entry : products) {
        (void)entry.second.toString();
        (void)entry.second.getPassengerTypes();
    }
    // Each input sets its fares on a route made from `sample` and drives that route, not `sample`
    // itself.
    tulvan::Route route(sample);
    route.setFareProducts(fares);
    // Moves the route, with these fares, along its stops.
    vekfuzz::driveRoute(route);
    return 0;
}
