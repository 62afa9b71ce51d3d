#pragma once

#include <QString>

#include <memory>

class Basket;
class DBManager;
class RfidInspector;

// Makes the inspector of a card template name. Stateless.
class RfidInspectorFactory
{
public:
    RfidInspectorFactory() = default;
    virtual ~RfidInspectorFactory() = default;

    // A new inspector owned by the caller, built on db; null for a template
    // without one. Names are compared exactly. The basket is not used.
    RfidInspector* create(const QString& name, DBManager& db, std::shared_ptr<Basket> basket);
};
