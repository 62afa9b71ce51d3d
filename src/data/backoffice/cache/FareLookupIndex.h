#pragma once

#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/FareProduct2.h"
#include "data/backoffice/records/PassengerType.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>

#include <algorithm>
#include <memory>

namespace tulvan {

struct FareTables;

// What the card validation asks of the fare tables on every tap, worked out
// once per published set of tables: passenger types and fare products by
// code, the age-based passenger types, the e-purse products and the active
// capping rules with the values their filters read. Built from linked
// tables; the answers are those of a walk over the tables in their order.
class FareLookupIndex
{
public:
    static std::shared_ptr<const FareLookupIndex> build(const FareTables& tables);

    // The first record of the code, by ascending id; null when none.
    PassengerType::Ptr passengerType(const QString& code) const;
    FareProduct2::Ptr fareProduct(const QString& code) const;
    // The first active default type, else the type coded "PT_ADULT".
    PassengerType::Ptr defaultPassengerType() const;
    // The first active age-based type whose range holds the age, else the
    // default type.
    PassengerType::Ptr ageBasedPassengerType(int age) const;

    // The e-purse products (validity in minutes, paid with carrier-card
    // money) for the passenger type that are valid on the axis in the zone
    // (and are axis fares, when only those are allowed): shortest validity
    // first, lower id first among equals.
    FareProduct2::List ePurseProducts(int axisId, int zoneId, int passengerTypeId, bool axisFaresOnly) const;

    // The active capping rules of the product type ("" or "*": of any type)
    // linked to the stop group: lowest threshold first, lower id first among
    // equals.
    CappingRule::List cappingRules(int stopGroupId, const QString& productType) const;

private:
    // A few values, sorted and without repeats: a set that costs one small
    // block (a hash set costs several, for thousands of products).
    template <typename T>
    class SmallSet
    {
    public:
        void insert(const T& value) { m_values.append(value); }
        // Once every value is in.
        void seal()
        {
            std::sort(m_values.begin(), m_values.end());
            m_values.erase(std::unique(m_values.begin(), m_values.end()), m_values.end());
            m_values.squeeze();
        }
        bool contains(const T& value) const { return std::binary_search(m_values.begin(), m_values.end(), value); }

    private:
        QVector<T> m_values;
    };

    // An e-purse product with what its filters read.
    struct EpurseProduct
    {
        FareProduct2::Ptr product;
        bool axisFare = false;
        SmallSet<int> axisIds;              // of its axis base fares
        SmallSet<int> cityZoneStopGroupIds; // of its city-zone base fares
        SmallSet<QPair<int, int>> zones;    // from/to of its zone base fares

        bool validIn(int axisId, int fromStopGroupId, int toStopGroupId) const;
    };
    struct Rule
    {
        CappingRule::Ptr rule;
        QString productType;
        SmallSet<int> stopGroupIds;
    };

    QHash<QString, PassengerType::Ptr> m_passengerTypeByCode;
    QHash<QString, FareProduct2::Ptr> m_fareProductByCode;
    PassengerType::Ptr m_defaultPassengerType;
    QVector<QPair<QPair<int, int>, PassengerType::Ptr>> m_ageBased; // (from, to), type
    QVector<EpurseProduct> m_ePurse;                                // in answer order
    QHash<int, QVector<int>> m_ePurseByPassengerType;               // indexes into m_ePurse
    QVector<Rule> m_rules;                                          // in answer order
};

} // namespace tulvan
