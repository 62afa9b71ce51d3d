#include "dbservice/DeviceParamsDB.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QVariant>

namespace {

const char* const kDeviceParamsDBTag = "[db::deviceParams] ";

const QString kDeviceParamsDBCreateTable = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS DeviceParams ("
        "id BIG INT, carrierId INT, key VARCHAR(64), value VARCHAR(256), description VARCHAR(256), "
        "PRIMARY KEY (id, key))");

const QString kVersionQuery = QStringLiteral("PRAGMA data_version");

} // namespace

DeviceParamsDB::DeviceParamsDB(const QString& path, QObject* parent)
    : QObject(parent)
    , m_database(path, tulvan::Database::LogTag(kDeviceParamsDBTag))
{
    create();
    findAll();
}

QSqlDatabase DeviceParamsDB::database()
{
    return m_database.database();
}

void DeviceParamsDB::create()
{
    qDebug().noquote().nospace() << kDeviceParamsDBTag << "Executing query : " << kDeviceParamsDBCreateTable;
    QSqlQuery query(database());
    if (!query.exec(kDeviceParamsDBCreateTable))
        qCritical().noquote().nospace() << kDeviceParamsDBTag << "ERROR: Could not create table : " << query.lastError().text();
}

bool DeviceParamsDB::execute(QSqlQuery& query)
{
    return execute(query, QString());
}

bool DeviceParamsDB::execute(QSqlQuery& query, const QString& statement)
{
    return m_database.execute(query, statement);
}

QMap<QString, tulvan::KeyValue::Ptr> DeviceParamsDB::findAll()
{
    QMutexLocker locker(&m_mutex);
    if (!m_cache.isEmpty())
        return m_cache;
    const QString statement = QStringLiteral("SELECT * FROM DeviceParams");
    QSqlQuery query(database());
    query.prepare(statement);
    if (execute(query, statement)) {
        // Two rows of one key (different ids): the one read last stays.
        while (query.next())
            m_cache.insert(query.value(2).toString(), tulvan::KeyValue::fromSql(query));
    }
    return m_cache;
}

tulvan::KeyValue::Ptr DeviceParamsDB::find(int id)
{
    QMutexLocker locker(&m_mutex);
    return findLocked(id);
}

tulvan::KeyValue::Ptr DeviceParamsDB::find(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    return findLocked(key);
}

tulvan::KeyValue::Ptr DeviceParamsDB::selectOneLocked(const QString& where, const QVariant& value, bool* answered)
{
    const QString statement = QStringLiteral("SELECT * FROM DeviceParams WHERE %1 = ?").arg(where);
    QSqlQuery query(database());
    query.prepare(statement);
    query.addBindValue(value);
    const bool ran = execute(query, statement);
    if (answered)
        *answered = ran;
    if (!ran || !query.next())
        return {};
    const tulvan::KeyValue::Ptr param = tulvan::KeyValue::fromSql(query);
    m_cache.insert(param->key(), param);
    m_absent.remove(param->key());
    return param;
}

tulvan::KeyValue::Ptr DeviceParamsDB::findLocked(int id)
{
    // By id the table is asked every time: the cache is keyed by key.
    const tulvan::KeyValue::Ptr param = selectOneLocked(QStringLiteral("id"), id);
    if (!param)
        qDebug().noquote().nospace() << kDeviceParamsDBTag << "Requested DeviceParam Id not found : " << id;
    return param;
}

tulvan::KeyValue::Ptr DeviceParamsDB::findLocked(const QString& key)
{
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd()) {
        qDebug().noquote().nospace() << kDeviceParamsDBTag << "Retrieving item from cache : " << key;
        return cached.value();
    }
    // The file's version is read before the table is asked: a commit of
    // another connection after it moves the version, so what is found
    // absent now is believed only while the version stays.
    const QSqlDatabase connection = database();
    const qint64 version = fileVersionLocked(connection);
    if (version < 0 || version != m_absentVersion || connection.connectionName() != m_absentConnection) {
        m_absent.clear();
        m_absentVersion = version;
        m_absentConnection = connection.connectionName();
    } else if (m_absent.contains(key)) {
        qDebug().noquote().nospace() << kDeviceParamsDBTag << "Requested DeviceParam key not found : " << key;
        return {};
    }
    bool answered = false;
    const tulvan::KeyValue::Ptr param = selectOneLocked(QStringLiteral("key"), key, &answered);
    if (!param) {
        // Only the table's own answer is remembered: a failed query is
        // asked again next time.
        if (answered && version >= 0)
            m_absent.insert(key);
        qDebug().noquote().nospace() << kDeviceParamsDBTag << "Requested DeviceParam key not found : " << key;
    }
    return param;
}

void DeviceParamsDB::insert(tulvan::KeyValue::Ptr param)
{
    if (!param)
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (!insertLocked(param))
            return;
    }
    emit changed(param);
}

bool DeviceParamsDB::insertLocked(const tulvan::KeyValue::Ptr& param)
{
    const QString key = param->key();
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd() && cached.value()->matches(param)) {
        qDebug().noquote().nospace() << kDeviceParamsDBTag << "Skipping insert. Item has not changed : " << key;
        return false;
    }
    const QString statement = QStringLiteral(
            "INSERT OR REPLACE INTO DeviceParams (id, carrierId, key, value, description) VALUES (?, ?, ?, ?, ?)");
    QSqlQuery query(database());
    query.prepare(statement);
    param->toSql(query);
    // A failed write leaves the cache as it was: it never holds what the
    // table lacks.
    if (!execute(query, statement))
        return false;
    m_cache.insert(key, param);
    m_absent.clear();
    return true;
}

void DeviceParamsDB::insertList(QList<tulvan::KeyValue::Ptr> list)
{
    // A synchronisation answer: whatever was found absent is asked again.
    forgetAbsentKeys();
    for (const tulvan::KeyValue::Ptr& param : qAsConst(list))
        insert(param);
}

void DeviceParamsDB::remove(int id)
{
    tulvan::KeyValue::Ptr param;
    {
        // Lookup, delete and cache update under one lock, so that no write
        // of another thread falls between them.
        QMutexLocker locker(&m_mutex);
        param = findLocked(id);
        if (!param) {
            qDebug().noquote().nospace() << kDeviceParamsDBTag << "Skipping item removal. Item does not exist : " << id;
            return;
        }
        if (!deleteLocked(QStringLiteral("id"), id, param->key()))
            return;
    }
    emit removed(param);
}

void DeviceParamsDB::remove(QString key)
{
    tulvan::KeyValue::Ptr param;
    {
        QMutexLocker locker(&m_mutex);
        param = findLocked(key);
        if (!param) {
            qDebug().noquote().nospace() << kDeviceParamsDBTag << "Skipping item removal. Item does not exist : " << key;
            return;
        }
        if (!deleteLocked(QStringLiteral("key"), key, key))
            return;
    }
    emit removed(param);
}

bool DeviceParamsDB::deleteLocked(const QString& where, const QVariant& value, const QString& cacheKey)
{
    const QString statement = QStringLiteral("DELETE FROM DeviceParams WHERE %1 = ?").arg(where);
    QSqlQuery query(database());
    query.prepare(statement);
    query.addBindValue(value);
    if (!execute(query, statement))
        return false;
    m_cache.remove(cacheKey);
    m_absent.clear();
    return true;
}

qint64 DeviceParamsDB::fileVersionLocked(const QSqlDatabase& connection)
{
    // SQLite's own count of the commits other connections made to the file
    // (other stores on it, other programs), as this connection sees them.
    const auto run = [](QSqlQuery& query) -> qint64 {
        qint64 version = -1;
        if (query.exec() && query.next())
            version = query.value(0).toLongLong();
        // Done with it: no read transaction stays open between lookups.
        query.finish();
        return version;
    };
    // Asked at every lookup of a missing key, from the validators' thread
    // as much as from the store's own: each thread keeps its statement.
    QSqlQuery* query = m_database.kept(connection, kVersionQuery);
    if (!query)
        return -1;
    const qint64 version = run(*query);
    if (version < 0)
        m_database.dropKept(kVersionQuery); // prepared again next time
    return version;
}

void DeviceParamsDB::forgetAbsentKeys()
{
    QMutexLocker locker(&m_mutex);
    m_absent.clear();
}
