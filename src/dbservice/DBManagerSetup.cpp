// The back-office half of the database-service client: the connector, the
// three synchronisation managers, the local stores, their timers and the
// set-up again when the service announces another back office.

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/BackOfficeFolder.h"
#include "dbservice/CustomerDB.h"
#include "dbservice/DBManagerPrivate.h"
#include "dbservice/DeviceParamsDB.h"
#include "dbservice/LocalStores.h"
#include "runtime/LogExcerpt.h"
#include "runtime/SerialNumber.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

namespace {

const char* const DBManagerSetupTag = "[DBManager] ";

// Deletes a main-thread object from whichever thread lets go of it last: at
// once in its own thread, otherwise through its own thread's event loop, so
// that no timer or watcher of it is touched from another thread.
template <typename T>
QSharedPointer<T> sharedInOwnThread(T* object)
{
    return QSharedPointer<T>(object, [](T* doomed) {
        if (doomed->thread() == QThread::currentThread())
            delete doomed;
        else
            doomed->deleteLater();
    });
}

QString deviceId()
{
    return QString::fromStdString(getSerialNumber());
}

// A back office signed by the operator's own authority: its certificate is
// trusted beside the system's store when the file named by SSL_CERT_FILE
// (the variable OpenSSL's own tools read) holds it. Qt reads only the
// system's folders, so the file is added to the default configuration that
// every request of the connector starts from. Without the variable nothing
// changes. Done once per process.
void trustCertificateFile()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString path = qEnvironmentVariable("SSL_CERT_FILE");
    if (path.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    if (extra.isEmpty()) {
        qWarning().noquote().nospace() << DBManagerSetupTag << "WARN: No certificate in SSL_CERT_FILE : " << path;
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Naming certificates switches Qt's on-demand loading of the system's
    // store off, so the system's certificates are named too, beside any
    // the configuration already names; each once.
    QList<QSslCertificate> trusted = configuration.caCertificates();
    for (const QSslCertificate& certificate : QSslConfiguration::systemCaCertificates() + extra) {
        if (!trusted.contains(certificate))
            trusted.append(certificate);
    }
    configuration.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qInfo().noquote().nospace() << DBManagerSetupTag << "Trusting " << extra.size() << " certificate(s) of : " << path;
}

} // namespace

void DBManagerPrivate::initialize()
{
    if (!m_configuration.get(QStringLiteral("tulvan/enabled")).toBool())
        return;
    initDatabase();
    initAfcConnection();
    syncDatabase();
}

QString DBManagerPrivate::storagePath(const QUrl& url)
{
    const QString root = m_configuration.get(QStringLiteral("tulvan/storagePath")).toString();
    const QString folder = BackOfficeFolder::folderFor(root, url);
    if (folder.isEmpty()) {
        qCritical().noquote().nospace()
                << DBManagerSetupTag << "ERROR: Tulvan URL does not name a storage folder under " << root << " : "
                << url.toString(QUrl::RemoveUserInfo);
        return QString();
    }
    if (!QDir(folder).exists()) {
        qWarning().noquote().nospace() << DBManagerSetupTag << "WARN: Storage path does not exist. Creating : " << folder;
        QDir().mkpath(folder);
    }
    return folder;
}

QString DBManagerPrivate::configuredUrl() const
{
    return m_configuration.get(QStringLiteral("tulvan/url")).toString();
}

bool DBManagerPrivate::backOffice(QUrl* url, QString* folder)
{
    *url = QUrl(configuredUrl(), QUrl::TolerantMode);
    if (url->isEmpty())
        return false;
    *folder = storagePath(*url);
    return !folder->isEmpty();
}

void DBManagerPrivate::initDatabase()
{
    QUrl url;
    QString folder;
    if (!backOffice(&url, &folder))
        return;

    const auto params = sharedInOwnThread(new DeviceParamsDB(QDir(folder).filePath(QStringLiteral("deviceParams.sqlite"))));
    connect(params.data(), &DeviceParamsDB::changed, this, &DBManagerPrivate::onDeviceParamChanged);
    connect(params.data(), &DeviceParamsDB::removed, this, &DBManagerPrivate::onDeviceParamRemoved);
    const auto customers = sharedInOwnThread(new CustomerDB(QDir(folder).filePath(QStringLiteral("customers.sqlite"))));

    QSharedPointer<DeviceParamsDB> oldParams;
    QSharedPointer<CustomerDB> oldCustomers;
    {
        QMutexLocker locker(&m_backOfficeMutex);
        oldParams = std::exchange(m_deviceParamsDb, params);
        oldCustomers = std::exchange(m_customerDb, customers);
    }
    // A replaced store that nobody holds any more closes outside the lock.
    if (oldParams)
        oldParams->disconnect(this);
    oldParams.reset();
    oldCustomers.reset();

    startTimer(m_deviceParamSyncTimer, "tulvan/deviceParamSyncMin");
    startTimer(m_cleanupTimer, "tulvan/dbCleanupMins");
    cleanupDatabase();
}

void DBManagerPrivate::startTimer(QTimer& timer, const char* minutesKey)
{
    // A period of 0 or less would fire without pause: such a timer stays off.
    const int minutes = m_configuration.get(QLatin1String(minutesKey)).toInt();
    if (minutes <= 0) {
        timer.stop();
        return;
    }
    timer.start(minutes * 60000);
}

void DBManagerPrivate::initAfcConnection()
{
    QUrl url;
    QString folder;
    if (!backOffice(&url, &folder))
        return;

    trustCertificateFile();
    m_connector.setUrl(url);
    m_connector.setStoragePath(folder);
    m_connector.setTimeout(m_configuration.get(QStringLiteral("tulvan/reqTimeoutMsec")).toInt());
    m_connector.setApiKey(m_configuration.get(QStringLiteral("tulvan/apiKey")).toString());
    m_connector.setMaxAnswerBytes(m_configuration.get(QStringLiteral("tulvan/maxAnswerBytes")).toLongLong());
    m_connector.setIgnoreSslErrors(m_configuration.get(QStringLiteral("tulvan/ignoreSslErrors")).toBool());
    wireConnector();

    const QString id = deviceId();
    stopManagers();

    // A manager works on the connector of this object; the fare manager also
    // reads the route manager, which it keeps alive while it lives itself.
    const auto routes = sharedInOwnThread(new tulvan::RouteManager(m_connector, id, folder));
    auto* fareManager = new tulvan::FareManager(m_connector, *routes, id, folder);
    connect(fareManager, &QObject::destroyed, [routes] {});
    const auto fares = sharedInOwnThread(fareManager);
    const auto actions = sharedInOwnThread(new tulvan::ActionListManager(m_connector, id, folder));

    QSharedPointer<tulvan::RouteManager> oldRoutes;
    QSharedPointer<tulvan::FareManager> oldFares;
    QSharedPointer<tulvan::ActionListManager> oldActions;
    {
        QMutexLocker locker(&m_backOfficeMutex);
        oldRoutes = std::exchange(m_routeManager, routes);
        oldFares = std::exchange(m_fareManager, fares);
        oldActions = std::exchange(m_actionListManager, actions);
    }
    oldActions.reset();
    oldFares.reset();
    oldRoutes.reset();

    ++m_setupGeneration;
    const QWeakPointer<tulvan::RouteManager> weakRoutes = routes;
    const QWeakPointer<tulvan::FareManager> weakFares = fares;
    const QWeakPointer<tulvan::ActionListManager> weakActions = actions;
    startLater(1000, [this, weakRoutes] {
        if (const auto manager = weakRoutes.toStrongRef())
            manager->start(m_configuration.get(QStringLiteral("tulvan/routeDataSyncMin")).toInt());
    });
    startLater(2000, [this, weakFares] {
        if (const auto manager = weakFares.toStrongRef())
            manager->start(m_configuration.get(QStringLiteral("tulvan/fareDataSyncMin")).toInt());
    });
    startLater(3000, [this, weakActions] {
        if (const auto manager = weakActions.toStrongRef())
            manager->start(m_configuration.get(QStringLiteral("tulvan/actionListSyncMin")).toInt());
    });
}

void DBManagerPrivate::startLater(int delayMs, std::function<void()> start)
{
    const quint64 generation = m_setupGeneration;
    // Precise: a coarse timer of seconds may fire a few per cent early.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, generation, start = std::move(start)] {
        // A newer set-up replaced the manager meanwhile: it is never started.
        if (generation == m_setupGeneration)
            start();
    });
}

void DBManagerPrivate::stopManagers()
{
    QSharedPointer<tulvan::RouteManager> routes;
    QSharedPointer<tulvan::FareManager> fares;
    QSharedPointer<tulvan::ActionListManager> actions;
    {
        QMutexLocker locker(&m_backOfficeMutex);
        routes = m_routeManager;
        fares = m_fareManager;
        actions = m_actionListManager;
    }
    if (actions)
        actions->stop();
    if (fares)
        fares->stop();
    if (routes)
        routes->stop();
}

void DBManagerPrivate::wireConnector()
{
    // The managers of an earlier set-up lose their answers here too.
    m_connector.disconnect();

    connect(&m_connector, &tulvan::Connector::customerInfoReceived, &m_connector,
            [this](tulvan::Customer::Ptr customer) {
                const QSharedPointer<CustomerDB> customers = customerDb();
                if (!customers || !customer)
                    return;
                qInfo().noquote().nospace() << DBManagerSetupTag << "Customer info received, updating database :\n"
                                            << customer->toString();
                QElapsedTimer timer;
                timer.start();
                customers->insert(customer);
                qInfo().noquote().nospace() << DBManagerSetupTag << "Operation completed in " << timer.elapsed() << " msec(s)";
            },
            Qt::DirectConnection);
    connect(&m_connector, &tulvan::Connector::deviceParamDeleted, &m_connector,
            [this](int id, int carrierId) {
                const QSharedPointer<DeviceParamsDB> params = deviceParamsDb();
                if (!params)
                    return;
                qInfo().noquote().nospace()
                        << DBManagerSetupTag << QStringLiteral("Received Device Parameter deletion (carrierId=%1) : %2").arg(carrierId).arg(id);
                params->remove(id);
            },
            Qt::DirectConnection);
    connect(&m_connector, &tulvan::Connector::deviceParamsReceived, &m_connector,
            [this](QList<tulvan::KeyValue::Ptr> list) {
                const QSharedPointer<DeviceParamsDB> params = deviceParamsDb();
                if (!params)
                    return;
                qInfo().noquote().nospace()
                        << DBManagerSetupTag << "Received Device Parameters from Tulvan : " << list.size() << " item(s)";
                params->insertList(list);
            },
            Qt::DirectConnection);
}

void DBManagerPrivate::syncDatabase()
{
    const QSharedPointer<DeviceParamsDB> params = deviceParamsDb();
    if (!params)
        return;
    const QString id = deviceId();
    if (id.isEmpty()) {
        qCritical().noquote().nospace()
                << DBManagerSetupTag << "ERROR: Cannot sync database : No device serial number (/etc/serialnumber)";
        return;
    }
    // The store forgets the parameters it found absent when the answer
    // comes (insertList()): the request itself changes nothing in the table.
    bool incremental = true;
    if (params->findAll().isEmpty()) {
        qWarning().noquote().nospace()
                << DBManagerSetupTag << "WARN: Device Parameter Database is empty. Performing full sync with Tulvan.";
        incremental = false;
    }
    qInfo().noquote().nospace() << DBManagerSetupTag << "Syncing device parameters with Tulvan.";
    m_connector.requestDeviceParams(id, incremental);
}

void DBManagerPrivate::cleanupDatabase()
{
    const QSharedPointer<CustomerDB> customers = customerDb();
    if (!customers)
        return;
    const int days = m_configuration.get(QStringLiteral("tulvan/dbKeepDays")).toInt();
    const QDateTime cutOff = QDateTime::currentDateTime().addDays(-days);
    qInfo().noquote().nospace() << DBManagerSetupTag << "Cleaning database customer entries older than " << days << " day(s) : "
                                << cutOff.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    const int deleted = customers->clean(cutOff);
    qInfo().noquote().nospace() << DBManagerSetupTag << "Deleted " << deleted << " entry(s)";
}

void DBManagerPrivate::handleConfigMessage(const QJsonDocument& doc)
{
    const QString url = BackOfficeFolder::configuredUrl(doc);
    if (!m_configuration.get(QStringLiteral("tulvan/enabled")).toBool())
        return;
    // A message without a URL says nothing about the back office: the one in
    // use stays, now and at the next start.
    if (url.isEmpty())
        return;
    const QString current = configuredUrl();
    if (url == current)
        return;
    // The connector hands the API key to this address, and its folder is
    // where the program writes.
    if (!BackOfficeFolder::isAcceptableAnnouncedUrl(url)) {
        qCritical().noquote().nospace() << DBManagerSetupTag << "ERROR: Refusing Tulvan URL that is not https : "
                                        << manager::logExcerpt(QUrl(url).toString(QUrl::RemoveUserInfo));
        return;
    }
    const QString root = m_configuration.get(QStringLiteral("tulvan/storagePath")).toString();
    if (BackOfficeFolder::folderFor(root, QUrl(url, QUrl::TolerantMode)).isEmpty()) {
        qCritical().noquote().nospace()
                << DBManagerSetupTag << "ERROR: Tulvan URL does not name a storage folder under " << root << " : "
                << manager::logExcerpt(QUrl(url).toString(QUrl::RemoveUserInfo));
        return;
    }

    if (current.isEmpty()) {
        qWarning().noquote().nospace()
                << DBManagerSetupTag << "WARN : Configured Tulvan URL is empty. Extracting from DBManager : "
                << manager::logExcerpt(url);
    } else {
        qWarning().noquote().nospace()
                << DBManagerSetupTag << "WARN : Mismatched configured Tulvan URL. Updating from DBManager : "
                << manager::logExcerpt(url);
    }
    // In the file and synced before anything is set up for it: a crash or
    // a power loss during the set-up starts the next run with this URL, and
    // every other view reads it from now on.
    m_configuration.set(QStringLiteral("tulvan/url"), url);
    initAfcConnection();
    initDatabase();
}

void DBManagerPrivate::sendDeviceManagementInfo(const QJsonObject& report)
{
    m_connector.requestObuMgmtSave(report);
}

QSharedPointer<tulvan::RouteManager> DBManagerPrivate::routeData() const
{
    QMutexLocker locker(&m_backOfficeMutex);
    return m_routeManager;
}

QSharedPointer<tulvan::FareManager> DBManagerPrivate::fareData() const
{
    QMutexLocker locker(&m_backOfficeMutex);
    return m_fareManager;
}

QSharedPointer<tulvan::ActionListManager> DBManagerPrivate::actionList() const
{
    QMutexLocker locker(&m_backOfficeMutex);
    return m_actionListManager;
}

QSharedPointer<CustomerDB> DBManagerPrivate::customerDb() const
{
    QMutexLocker locker(&m_backOfficeMutex);
    return m_customerDb;
}

QSharedPointer<DeviceParamsDB> DBManagerPrivate::deviceParamsDb() const
{
    QMutexLocker locker(&m_backOfficeMutex);
    return m_deviceParamsDb;
}

tulvan::KeyValue::Ptr DBManagerPrivate::findDeviceParam(const QString& key)
{
    return LocalStores::findDeviceParam(deviceParamsDb(), key);
}

tulvan::Customer::Ptr DBManagerPrivate::findCustomer(int id)
{
    return LocalStores::findCustomer(customerDb(), deviceParamsDb(), id);
}

void DBManagerPrivate::prefetchCustomer(int id)
{
    LocalStores::prefetchCustomer(customerDb(), m_connector, id);
}

void DBManagerPrivate::prefetchCustomer(const QString& cardId)
{
    LocalStores::prefetchCustomer(customerDb(), m_connector, cardId);
}
