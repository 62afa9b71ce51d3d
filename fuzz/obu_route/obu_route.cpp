// The OBU route message ("status" start/end with zones and stops), with the
// fare products of a known-good fare message, moved along every stop.

#include "common/FuzzSupport.h"
#include "common/ObuExercise.h"
#include "common/ObuSamples.h"

#include "data/obu/FareProducts.h"

#include <stdexcept>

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
    try {
        tulvan::Route route(json);
        route.setFareProducts(tulvan::FareProducts(vekfuzz::sampleFares()));
        vekfuzz::driveRoute(route);
    } catch (const std::runtime_error&) {
        // The documented refusal of a malformed route.
    }
    return 0;
}
