#pragma once

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/EMVticketResp.h"

#include <QJsonArray>
#include <QString>

#include <type_traits>
#include <utility>

// The database-service client's customer, payment-outcome and action-list
// calls as the card road makes them. The client grows these calls in a
// change of its own; until it has one, the call here does nothing and
// answers as the client does without data (no customer, no answer, no
// action list), so the road takes its documented "no answer" branch.
namespace validatordb {

template <typename Db, typename = void>
struct HasPrefetchCustomer : std::false_type {};
template <typename Db>
struct HasPrefetchCustomer<Db, std::void_t<decltype(std::declval<Db&>().prefetchCustomer(QString()))>>
    : std::true_type {};

template <typename Db, typename = void>
struct HasFindCustomer : std::false_type {};
template <typename Db>
struct HasFindCustomer<Db, std::void_t<decltype(std::declval<Db&>().findCustomer(0))>>
    : std::true_type {};

template <typename Db, typename = void>
struct HasStoreEmvResults : std::false_type {};
template <typename Db>
struct HasStoreEmvResults<Db, std::void_t<decltype(std::declval<Db&>().storeEMVResults(QJsonArray()))>>
    : std::true_type {};

template <typename Db, typename = void>
struct HasActionList : std::false_type {};
template <typename Db>
struct HasActionList<Db, std::void_t<decltype(std::declval<Db&>().actionList())>>
    : std::true_type {};

template <typename Db>
void prefetchCustomer(Db& db, const QString& uid)
{
    if constexpr (HasPrefetchCustomer<Db>::value) {
        db.prefetchCustomer(uid);
    } else {
        Q_UNUSED(db)
        Q_UNUSED(uid)
    }
}

template <typename Db>
tulvan::Customer::Ptr findCustomer(Db& db, int customerId)
{
    if constexpr (HasFindCustomer<Db>::value) {
        return db.findCustomer(customerId);
    } else {
        Q_UNUSED(db)
        Q_UNUSED(customerId)
        return tulvan::Customer::Ptr();
    }
}

template <typename Db>
EMVticketResp::Ptr storeEMVResults(Db& db, const QJsonArray& results)
{
    if constexpr (HasStoreEmvResults<Db>::value) {
        return db.storeEMVResults(results);
    } else {
        Q_UNUSED(db)
        Q_UNUSED(results)
        return EMVticketResp::Ptr();
    }
}

template <typename Db>
tulvan::ActionListManager* actionList(Db& db)
{
    if constexpr (HasActionList<Db>::value) {
        return db.actionList();
    } else {
        Q_UNUSED(db)
        return nullptr;
    }
}

} // namespace validatordb
