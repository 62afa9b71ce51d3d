/*
 * Works out once, from a set of fare tables, the answers to the lookups made on each card tap, so
 * each query is a hash lookup or a scan of a short prepared list. build walks the tables a single
 * time. It maps codes to records and picks the default and age-based passenger types. It also
 * turns e-purse products and active capping rules into entries whose ids sit in sealed SmallSets,
 * stored already in answer order. The index is handed out as a const shared object, and its query
 * methods only read it.
 */
#include "data/backoffice/cache/FareLookupIndex.h"

#include "data/backoffice/cache/FareManager.h"

#include <QSet>

#include <algorithm>

namespace tulvan {

namespace {

// A product counts as e-purse only if it accepts this payment method.
const QString kCarrierCardMoney = QStringLiteral("PM_CARRIER_CARD_MONEY");
// The code of the passenger type used as the default when no active type is flagged default.
const QString kAdult = QStringLiteral("PT_ADULT");

template <typename Map, typename Hash>
void indexByCode(const Map& records, Hash& byCode)
{
    byCode.reserve(records.size());
    for (const auto& record : records) {
        // Null records are skipped.
        if (!record)
            continue;
        // The first of a code by ascending id answers, as a walk would.
        const QString code = record->code();
        if (!byCode.contains(code))
            byCode.insert(code, record);
    }
}

} // namespace

bool FareLookupIndex::EpurseProduct::validIn(int axisId, int fromStopGroupId, int toStopGroupId) const
{
    // One match is enough: the axis, the from stop group as a city zone, or the exact from/to
    // pair. ePurseProducts passes 0 as the to-id, so zoneId 5 matches a zone pair (5, 0) but not
    // (5, 7).
    return axisIds.contains(axisId) || cityZoneStopGroupIds.contains(fromStopGroupId)
        || zones.contains(qMakePair(fromStopGroupId, toStopGroupId));
}

std::shared_ptr<const FareLookupIndex> FareLookupIndex::build(const FareTables& t)
{
    auto index = std::make_shared<FareLookupIndex>();

    indexByCode(t.passengerTypes, index->m_passengerTypeByCode);
    indexByCode(t.fareProducts, index->m_fareProductByCode);

    for (const PassengerType::Ptr& type : t.passengerTypes) {
        if (type && type->isActive() && type->isDefault()) {
            index->m_defaultPassengerType = type;
            break;
        }
    }
    // value() gives a null pointer when no type is coded PT_ADULT, so the default can be null.
    if (!index->m_defaultPassengerType)
        index->m_defaultPassengerType = index->m_passengerTypeByCode.value(kAdult);
    for (const PassengerType::Ptr& type : t.passengerTypes) {
        if (type && type->isActive() && type->isAgeBased())
            index->m_ageBased.append(qMakePair(qMakePair(type->ageFrom(), type->ageTo()), type));
    }

    // E-purse products: what does not depend on the question is read here.
    QVector<QPair<int, EpurseProduct>> ePurse; // validity duration, product
    for (const FareProduct2::Ptr& product : t.fareProducts) {
        // The unit test ignores case, so "Minutes" also passes.
        if (!product || product->validityUnit().toLower() != QLatin1String("minutes")
            || !product->findPaymentMethod(kCarrierCardMoney))
            continue;
        EpurseProduct entry;
        entry.product = product;
        for (const BaseFare::Ptr& fare : product->baseFares()) {
            if (!fare)
                continue;
            if (fare->isAxisFare()) {
                entry.axisFare = true;
                entry.axisIds.insert(fare->axisId());
            }
            if (fare->isCityZoneFare()) {
                for (int id : fare->cityZoneFareStopGroupIds())
                    entry.cityZoneStopGroupIds.insert(id);
            }
            if (fare->isZoneFare())
                entry.zones.insert(qMakePair(fare->stopGroupFromId(), fare->stopGroupToId()));
        }
        // Sealing sorts and removes repeats, so contains can use a binary search.
        entry.axisIds.seal();
        entry.cityZoneStopGroupIds.seal();
        entry.zones.seal();
        ePurse.append(qMakePair(product->validityDuration(), entry));
    }
    // Ascending id already; a stable sort keeps the lower id first among equals.
    std::stable_sort(ePurse.begin(), ePurse.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    index->m_ePurse.reserve(ePurse.size());
    for (const auto& entry : qAsConst(ePurse)) {
        const int position = index->m_ePurse.size();
        index->m_ePurse.append(entry.second);
        QSet<int> types;
        for (const PassengerType::Ptr& type : entry.second.product->passengerTypes()) {
            // Positions are appended in sorted order, so each type's list keeps answer order; a
            // type listed twice on one product is indexed only once.
            if (type && !types.contains(type->id())) {
                types.insert(type->id());
                index->m_ePurseByPassengerType[type->id()].append(position);
            }
        }
    }

    QVector<QPair<int, Rule>> rules; // threshold, rule
    for (const CappingRule::Ptr& rule : t.cappingRules) {
        // Null and inactive rules are left out here, once, instead of on every query.
        if (!rule || !rule->active())
            continue;
        Rule entry;
        entry.rule = rule;
        entry.productType = rule->productType();
        for (const StopGroup2::Ptr& group : rule->stopGroups()) {
            if (group)
                entry.stopGroupIds.insert(group->id());
        }
        entry.stopGroupIds.seal();
        rules.append(qMakePair(rule->thresholdAmount(), entry));
    }
    // The sort is stable on threshold, so rules with equal thresholds keep their table order.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    index->m_rules.reserve(rules.size());
    for (const auto& entry : qAsConst(rules))
        index->m_rules.append(entry.second);
    return index;
}

PassengerType::Ptr FareLookupIndex::passengerType(const QString& code) const
{
    return m_passengerTypeByCode.value(code);
}

FareProduct2::Ptr FareLookupIndex::fareProduct(const QString& code) const
{
    return m_fareProductByCode.value(code);
}

PassengerType::Ptr FareLookupIndex::defaultPassengerType() const
{
    return m_defaultPassengerType;
}

PassengerType::Ptr FareLookupIndex::ageBasedPassengerType(int age) const
{
    for (const auto& entry : m_ageBased) {
        if (entry.first.first <= age && age <= entry.first.second)
            return entry.second;
    }
    // No match, including an empty age list, falls back to the default, which may itself be null.
    return m_defaultPassengerType;
}

FareProduct2::List FareLookupIndex::ePurseProducts(int axisId, int zoneId, int passengerTypeId,
                                                   bool axisFaresOnly) const
{
    FareProduct2::List kept;
    const auto found = m_ePurseByPassengerType.constFind(passengerTypeId);
    // A passenger type with no e-purse product gets an empty list.
    if (found == m_ePurseByPassengerType.constEnd())
        return kept;
    for (int position : found.value()) {
        const EpurseProduct& entry = m_ePurse.at(position);
        if (axisFaresOnly && !entry.axisFare)
            continue;
        if (entry.validIn(axisId, zoneId, 0))
            kept.append(entry.product);
    }
    return kept;
}

CappingRule::List FareLookupIndex::cappingRules(int stopGroupId, const QString& productType) const
{
    // An empty or "*" product type skips the type test, but the stop group must still match.
    const bool anyType = productType.isEmpty() || productType == QLatin1String("*");
    CappingRule::List kept;
    // Rules are already in threshold order, so the kept list needs no sorting.
    for (const Rule& entry : m_rules) {
        if ((anyType || entry.productType == productType) && entry.stopGroupIds.contains(stopGroupId))
            kept.append(entry.rule);
    }
    return kept;
}

} // namespace tulvan
