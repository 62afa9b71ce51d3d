#pragma once

#include "data/backoffice/records/StopGroup2.h"

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QMultiHash>
#include <QSharedPointer>
#include <QVector>

namespace tulvan {

// A cap on what a card may use of a product type in given stop groups in
// one day. A plain record: same JSON holding and typedefs as the templated
// records, without their virtual interface.
class CappingRule
{
public:
    typedef QSharedPointer<CappingRule> Ptr;
    typedef QVector<Ptr> List;
    typedef QMap<int, Ptr> Map;

    explicit CappingRule(const QJsonObject& json);
    static Ptr fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    int id() const;
    bool active() const; // true when absent
    QString type() const;
    QString productType() const;
    int thresholdAmount() const;

    StopGroup2::List stopGroups() const;
    void setStopGroups(const StopGroup2::List& groups);

    // Whether a linked stop group has the id; the "active" member is not
    // looked at here.
    bool validIn(int stopGroupId) const;

    QString toString() const;

private:
    StopGroup2::List m_stopGroups;
    QJsonObject m_json;
};

// Places a capping rule in a stop group.
class CappingRuleStopGroup
{
public:
    typedef QSharedPointer<CappingRuleStopGroup> Ptr;
    typedef QVector<Ptr> List;
    typedef QMultiHash<int, Ptr> MultiMap;

    explicit CappingRuleStopGroup(const QJsonObject& json);
    static Ptr fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    int id() const;
    int ruleId() const;
    int stopGroupId() const;

private:
    QJsonObject m_json;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::CappingRule::Ptr)
Q_DECLARE_METATYPE(tulvan::CappingRuleStopGroup::Ptr)
