/*
 * Static helpers that look up device parameters and customers in local stores handed in by shared
 * pointer, log each lookup, and decide whether a customer must be asked of the back office.
 * findCustomer reads the customer row, hands the last-access write to the global thread pool, then
 * reads the hide-name parameter through findDeviceParam and masks the returned record's names when
 * readsAsTrue accepts its value. prefetchCustomer looks the customer up by id or card id and calls
 * the connector only when needsFetch reports a missing row, an empty image path or an image file
 * absent from disk. Nothing is kept between calls.
 */
#include "dbservice/LocalStores.h"

#include "data/backoffice/connector/Connector.h"
#include "runtime/InfoLine.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>

namespace {

const char* const kLocalStoresTag = "[DBManager] ";

} // namespace

const QString LocalStores::HideNameKey = QStringLiteral("CARD_VALIDATION_HIDE_NAME");

// A null store or a key the store lacks gives null; the elapsed time is logged only for a hit,
// because the miss path returns before that line.
tulvan::KeyValue::Ptr LocalStores::findDeviceParam(QSharedPointer<DeviceParamsDB> params, const QString& key)
{
    if (!params)
        return {};
    manager::infoLine(kLocalStoresTag, QLatin1String("Looking up device parameter with key : ") % key);
    QElapsedTimer timer;
    timer.start();
    const tulvan::KeyValue::Ptr param = params->find(key);
    if (!param) {
        manager::infoLine(kLocalStoresTag, QLatin1String("Result : not found"));
        return {};
    }
    qInfo().noquote().nospace() << kLocalStoresTag << "Result : " << param->toString();
    qInfo().noquote().nospace() << kLocalStoresTag << "Operation completed in " << timer.elapsed() << " msec(s)";
    return param;
}

tulvan::Customer::Ptr LocalStores::findCustomer(QSharedPointer<CustomerDB> customers,
                                                QSharedPointer<DeviceParamsDB> params, int id)
{
    if (!customers)
        return {};
    qInfo().noquote().nospace() << kLocalStoresTag << "Looking up customer with id : " << id;
    QElapsedTimer timer;
    timer.start();
    const tulvan::Customer::Ptr customer = customers->find(id);
    if (!customer) {
        qInfo().noquote().nospace() << kLocalStoresTag << "Result : not found";
        return {};
    }
    qInfo().noquote().nospace() << kLocalStoresTag << "Result : "
                                << QStringLiteral("%1 / %2 / %3")
                                           .arg(QString::number(customer->id()), customer->uuid(), customer->type());
    qInfo().noquote().nospace() << kLocalStoresTag << "Operation completed in " << timer.elapsed() << " msec(s)";

    // The lookup is on the validation path: the write is left to the pool.
    QThreadPool::globalInstance()->start([customers, id]() {
        const QDateTime now = QDateTime::currentDateTime();
        qInfo().noquote().nospace() << kLocalStoresTag << "Updating last access time to : " << now.toString(Qt::TextDate);
        QElapsedTimer updateTimer;
        updateTimer.start();
        customers->updateLastAccessTime(id, now);
        qInfo().noquote().nospace() << kLocalStoresTag << "Update completed in " << updateTimer.elapsed() << " msec(s)";
    });

    // The parameter is read only after a customer was found; a missing parameter, or a value such
    // as "0" or "False", leaves the names as stored.
    const tulvan::KeyValue::Ptr hide = findDeviceParam(params, HideNameKey);
    if (hide && readsAsTrue(hide->value())) {
        qInfo().noquote().nospace() << kLocalStoresTag << "Hiding customer name due to Tulvan configuration";
        // The record is a fresh copy of the row; the stored names stay.
        customer->setFirstname(masked(customer->firstname()));
        customer->setLastname(masked(customer->lastname()));
    }
    return customer;
}

bool LocalStores::needsFetch(const tulvan::Customer::Ptr& customer)
{
    if (!customer) {
        qInfo().noquote().nospace() << kLocalStoresTag << "Customer not found in database. Fetching online.";
        return true;
    }
    if (customer->image().isEmpty()) {
        qInfo().noquote().nospace() << kLocalStoresTag << "Customer image is empty. Fetching online.";
        return true;
    }
    // Checked after the empty test, so the file lookup never runs on an empty path; a path set to
    // a file deleted from disk still triggers a fetch.
    if (!QFileInfo::exists(customer->image())) {
        qInfo().noquote().nospace() << kLocalStoresTag << "Customer image does not exist locally. Fetching online.";
        return true;
    }
    return false;
}

void LocalStores::prefetchCustomer(QSharedPointer<CustomerDB> customers, tulvan::Connector& connector, int id)
{
    if (!customers)
        return;
    qInfo().noquote().nospace() << kLocalStoresTag << "Prefetching customer with id : " << id;
    if (needsFetch(customers->find(id)))
        connector.requestCustomerInfo(id);
}

void LocalStores::prefetchCustomer(QSharedPointer<CustomerDB> customers, tulvan::Connector& connector,
                                   const QString& cardId)
{
    // An empty card id returns before any lookup or request, while the id overload has no such
    // guard.
    if (!customers || cardId.isEmpty())
        return;
    qInfo().noquote().nospace() << kLocalStoresTag << "Prefetching customer assigned to cardId : " << cardId;
    if (needsFetch(customers->find(cardId)))
        connector.requestCustomerInfo(cardId);
}

bool LocalStores::readsAsTrue(const QString& value)
{
    // The comparisons are exact apart from letter case: "False" reads false, but " 0", "no" or
    // "false " read true.
    return !(value.isEmpty() || value == QLatin1String("0")
             || value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

QString LocalStores::masked(const QString& name)
{
    return QString(name.size(), QLatin1Char('*'));
}
