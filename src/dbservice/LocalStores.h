#pragma once

#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/KeyValue.h"
#include "dbservice/CustomerDB.h"
#include "dbservice/DeviceParamsDB.h"

#include <QSharedPointer>
#include <QString>

namespace tulvan {
class Connector;
}

// The lookups the database-service client offers over its local stores.
// Each takes the stores as shared references held for the whole call, so a
// new set-up may replace the client's stores meanwhile; a null store (not
// set up) answers null and does nothing.
class LocalStores
{
public:
    // Key of the device parameter that hides card holders' names.
    static const QString HideNameKey;

    static tulvan::KeyValue::Ptr findDeviceParam(QSharedPointer<DeviceParamsDB> params, const QString& key);

    // The stored customer, its names masked when the device parameters say
    // so. Its last access is refreshed by a task on the global thread pool,
    // which keeps the store alive until it ends.
    static tulvan::Customer::Ptr findCustomer(QSharedPointer<CustomerDB> customers,
                                              QSharedPointer<DeviceParamsDB> params, int id);

    // Asks the back office for a customer whose row or photo is missing;
    // returns at once (the answer is inserted by the connector's handler).
    static void prefetchCustomer(QSharedPointer<CustomerDB> customers, tulvan::Connector& connector, int id);
    static void prefetchCustomer(QSharedPointer<CustomerDB> customers, tulvan::Connector& connector,
                                 const QString& cardId);

    // Whether a parameter value switches a feature on: anything but an
    // empty text, "0" or "false" in any letter case.
    static bool readsAsTrue(const QString& value);
    // As many asterisks as the name has UTF-16 code units.
    static QString masked(const QString& name);

private:
    // Whether the found customer (null: not found) lacks its row or photo.
    static bool needsFetch(const tulvan::Customer::Ptr& customer);
};
