/*
 * Parses two fixed JSON texts into objects: a route on axis 7 and the fare products for that same
 * axis, so a target can keep one of them valid and fuzz the other. Each call parses its text anew.
 */
#pragma once

// A known-good route and fare message for targets that fuzz one OBU message
// against an otherwise valid state: three zones A, B, D of three stops each.

#include "common/FuzzSupport.h"

namespace vekfuzz {

// There is no error check here, so a text that failed to parse would give an empty object.
inline QJsonObject sampleObject(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

inline QJsonObject sampleRoute()
{
    // Stop ordinals run from 1 to 9 across the three groups, and only the Zone A stops carry a
    // public stop id.
    return sampleObject(R"({"status":"start","data":{
        "axis":{"routeId":7,"name":"Harbour - Old Town","publicRouteId":"712","useAxisProducts":false},
        "routeExecution":{"departureDate":"2024-05-01T10:00:00Z","tripsExecutionId":5551,"tripsRouteId":66},
        "stopGroups":[
          {"id":10,"name":"Zone A","publicStopGroupId":"1","ordinal":1,"stops":[
            {"id":101,"name":"Harbour","publicStopId":"1001","ordinal":1},
            {"id":102,"name":"Customs","publicStopId":"1002","ordinal":2},
            {"id":103,"name":"Ferry Gate","publicStopId":"1003","ordinal":3}]},
          {"id":20,"name":"Zone B","publicStopGroupId":"2","ordinal":2,"stops":[
            {"id":201,"name":"Market","ordinal":4},{"id":202,"name":"Library","ordinal":5},
            {"id":203,"name":"Stadium","ordinal":6}]},
          {"id":40,"name":"Zone D","publicStopGroupId":"4","ordinal":3,"stops":[
            {"id":401,"name":"Hospital","ordinal":7},{"id":402,"name":"University","ordinal":8},
            {"id":403,"name":"Old Town","ordinal":9}]}]}})");
}

inline QJsonObject sampleFares()
{
    // The products cover a full from-to pair, a missing from, neither end, a product tied to group
    // 20 by validStopGroups, and an axis fare naming axis 7. There are also two D-to-D products,
    // one of them with validityPeriodMin 90.
    return sampleObject(R"({"axisId":7,"products":[
        {"fareProductId":1,"fareProductName":"A to D","fromStopGroupId":10,"toStopGroupId":40,"isZoneFare":true,
         "passengerTypes":[{"id":1,"description":"Adult"},{"id":2,"description":"Student"}]},
        {"fareProductId":2,"fareProductName":"B to D","fromStopGroupId":20,"toStopGroupId":40},
        {"fareProductId":5,"fareProductName":"anywhere to B","toStopGroupId":20},
        {"fareProductId":9,"fareProductName":"anywhere to anywhere"},
        {"fareProductId":10,"fareProductName":"City B","isCityZoneFare":true,"validStopGroups":[20]},
        {"fareProductId":12,"fareProductName":"Axis 7 in D","isAxisFare":true,"axisId":7,
         "fromStopGroupId":40,"toStopGroupId":40},
        {"fareProductId":14,"fareProductName":"Fourteen in D","fromStopGroupId":40,"toStopGroupId":40,
         "validityPeriodMin":90}]})");
}

} // namespace vekfuzz
