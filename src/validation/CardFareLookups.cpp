/*
 * Answers fare questions for a card validation. Each lookup tries the route first and falls back
 * to the back-office cache from DBManager::fareData(), which can be null. Every log line starts
 * with the tag given at construction. The last passenger-type answer is memoised for repeated
 * calls.
 */
#include "validation/CardFareLookups.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "validation/CardValidationCommon.h"

#include <QDebug>
#include <QLocale>

CardFareLookups::CardFareLookups(DBManager& dbManager, const char* tag)
    : m_dbManager(dbManager)
    , m_tag(tag)
{
}

// A null cache gives a null pointer, which callers test as "not found".
tulvan::FareProduct2::Ptr CardFareLookups::findFareProduct(int fareProductId) const
{
    const auto fares = m_dbManager.fareData();
    return fares ? fares->findFareProduct(fareProductId) : tulvan::FareProduct2::Ptr();
}

int CardFareLookups::validityPeriodMin(tulvan::Route* route, int fareProductId) const
{
    if (route) {
        const tulvan::FareProduct own = route->findFareProduct(fareProductId);
        // A route product with id 0 means the route does not know this id, so the search moves on
        // to the back office.
        if (own.getId() != 0)
            return own.getValidityPeriodMin();
    }
    if (const tulvan::FareProduct2::Ptr product = findFareProduct(fareProductId))
        return product->validityPeriodMin();
    qWarning().noquote().nospace() << m_tag << "WARN: Fare Product validity period not found. Setting to 0";
    return 0;
}

QString CardFareLookups::fareProductName(tulvan::Route* route, int fareProductId) const
{
    if (route) {
        const tulvan::FareProduct own = route->findFareProduct(fareProductId);
        if (own.getId() != 0)
            return own.getName();
    }
    if (const tulvan::FareProduct2::Ptr product = findFareProduct(fareProductId))
        return product->name();
    return QString();
}

QString CardFareLookups::passengerTypeName(tulvan::Route* route, int passengerTypeId) const
{
    // Both the route pointer and the id must match. The id >= 0 test keeps the initial entry (id
    // -1) from ever answering, so negative ids are always looked up afresh.
    if (m_lastPassengerType.id == passengerTypeId && m_lastPassengerType.route == route && passengerTypeId >= 0)
        return m_lastPassengerType.text;
    QString name;
    if (route)
        name = route->getPassengerTypeName(passengerTypeId);
    if (name.isEmpty()) {
        if (const auto fares = m_dbManager.fareData()) {
            // The name is taken in the language of the default QLocale, for example "el" under a
            // Greek locale.
            if (const tulvan::PassengerType::Ptr type = fares->findPassengerType(passengerTypeId))
                name = type->multiLang(QLocale().bcp47Name());
        }
    }
    // An empty result is cached too, so an unknown type is not looked up again for the same route.
    m_lastPassengerType = {route, passengerTypeId, name};
    return name;
}

tulvan::CappingRule::Ptr CardFareLookups::findCappingRule(tulvan::Route* route,
                                                          const QString& productType) const
{
    // Unlike the other lookups, this one dereferences route unconditionally, so the caller must
    // pass a real route.
    const tulvan::StopGroup zone = route->getCurrentStopGroup();
    // Read once, so every info line of one lookup obeys the same setting.
    const bool infoShown = CardValidation::infoShown();
    if (infoShown) {
        CardValidation::infoLine(m_tag, QLatin1String("Looking for '") % productType
                                                 % QLatin1String("' capping rules in zone : (")
                                                 % QString::number(zone.getId()) % QLatin1String(") ")
                                                 % zone.getName());
    }
    // The zone line above is written before this check, so it also appears on routes that skip
    // capping.
    if (route->useAxisProducts()) {
        qWarning().noquote().nospace()
                << m_tag << "WARN: Only Axis products allowed in current route. Skipping capping rule check";
        return {};
    }
    const auto fares = m_dbManager.fareData();
    if (!fares)
        return {};
    // The first rule is used in the order findCappingRules returns them.
    const tulvan::CappingRule::List rules = fares->findCappingRules(zone.getId(), productType);
    // The first rule's text is shown twice: it is made once (a rule's text
    // looks up the names of all its zones).
    QString firstText;
    if (infoShown) {
        CardValidation::infoLine(m_tag, QLatin1String("Found ") % QString::number(rules.size())
                                                 % QLatin1String(" capping rule(s)"));
        // For example, with three rules this logs "Found 3", then three indented lines, and keeps
        // the first text for the "Applying" line.
        for (int i = 0; i < rules.size(); ++i) {
            const QString text = rules.at(i)->toString();
            if (i == 0)
                firstText = text;
            CardValidation::infoLine(m_tag, QLatin1String("  ") % text);
        }
    }
    if (rules.isEmpty())
        return {};
    if (infoShown)
        CardValidation::infoLine(m_tag, QLatin1String("Applying capping rule : ") % firstText);
    return rules.first();
}

int CardFareLookups::passbackSeconds(int configuredSeconds) const
{
    // When the parameter exists, its converted value replaces the configured seconds completely.
    if (const tulvan::KeyValue::Ptr param = m_dbManager.findDeviceParam(QStringLiteral("PASSBACK_TIME"))) {
        const int seconds = CardValidation::passbackSeconds(param->value());
        qInfo().noquote().nospace() << m_tag << "Passback interval set from Tulvan : " << seconds << "sec(s)";
        return seconds;
    }
    return configuredSeconds;
}
