#pragma once

#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/FareProduct2.h"

#include <QString>

class DBManager;

namespace tulvan {
class Route;
}

// The fare lookups of a card validation: the route the bus drives first,
// then the back office's caches, which are absent until the back-office
// connection is set up (every lookup answers "nothing" then). Log lines
// carry the validator's tag.
class CardFareLookups
{
public:
    CardFareLookups(DBManager& dbManager, const char* tag);

    // Validity in minutes of the route's own product, else of the back
    // office's; 0 (with a warning) when neither knows the id.
    int validityPeriodMin(tulvan::Route* route, int fareProductId) const;
    // The route's product name, else the back office's; empty when unknown.
    QString fareProductName(tulvan::Route* route, int fareProductId) const;
    // The route's passenger-type text, else the back office's name in the
    // default locale's language; empty when unknown.
    QString passengerTypeName(tulvan::Route* route, int passengerTypeId) const;
    tulvan::FareProduct2::Ptr findFareProduct(int fareProductId) const;
    // The capping rule of the product type ("STORED_JOURNEYS", "E_PURSE")
    // in the route's current zone: the one with the lowest threshold; none
    // on a route that admits only its axis's own products. The type is one
    // of those fixed names, never outside text.
    tulvan::CappingRule::Ptr findCappingRule(tulvan::Route* route, const QString& productType) const;
    // The pass-back seconds: the setting, unless the device parameter
    // "PASSBACK_TIME" holds them (a text that is not a number gives 0).
    int passbackSeconds(int configuredSeconds) const;

private:
    DBManager& m_dbManager;
    const char* m_tag;
    // The passenger-type text asked for last, kept for the validator's
    // lifetime (one tap): a validation asks for its card's several times
    // (check, verdict, summary), and the back office's name is read from the
    // record's stored text at every asking.
    struct PassengerTypeText
    {
        tulvan::Route* route = nullptr;
        int id = -1;
        QString text;
    };
    mutable PassengerTypeText m_lastPassengerType;
};
