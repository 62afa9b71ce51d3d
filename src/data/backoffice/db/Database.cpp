#include "data/backoffice/db/Database.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlError>
#include <QStringList>
#include <QUuid>
#include <QVariant>

namespace tulvan {

namespace {

const char* const kDatabaseTag = "[db::customer] ";

quint64 nextSerial()
{
    static QAtomicInteger<quint64> serial(0);
    return ++serial;
}

bool openConnection(QSqlDatabase& db)
{
    if (!db.open())
        return false;
    // Readers never block the writer, and a commit is on disk when it
    // returns, even if the process is killed or the power cut right after:
    // an executed-action report must not be lost. Set, not assumed, as a
    // SQLite build may default to a weaker mode.
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    return true;
}

} // namespace

DatabaseConnection::DatabaseConnection(const QString& name, quint64 owner)
    : m_name(name)
    , m_owner(owner)
{
}

DatabaseConnection::~DatabaseConnection()
{
    // Its statements are finalised while the connection they belong to is
    // still there.
    m_kept.clear();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlQuery* DatabaseConnection::kept(const QSqlDatabase& connection, const QString& sql)
{
    const auto found = m_kept.find(sql);
    if (found != m_kept.end())
        return found->second.get();
    auto query = std::make_unique<QSqlQuery>(connection);
    query->setForwardOnly(true);
    if (!query->prepare(sql))
        return nullptr;
    return m_kept.emplace(sql, std::move(query)).first->second.get();
}

Database::Database(const QString& path, QObject* parent)
    : Database(path, LogTag(kDatabaseTag), parent)
{
}

Database::Database(const QString& path, LogTag logTag, QObject* parent)
    : QObject(parent)
    , m_tag(logTag.text)
    , m_path(path)
    , m_serial(nextSerial())
    , m_connections([](DatabaseConnection* holder) { delete holder; })
{
}

// The connections of every thread go with the object (m_connections).
Database::~Database() = default;

QSqlDatabase Database::database()
{
    DatabaseConnection* holder = m_connections.local();
    if (!holder) {
        qInfo().noquote().nospace() << m_tag << "Creating new Database connection for thread ";
        holder = new DatabaseConnection(QUuid::createUuid().toString(), m_serial);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder->name());
            db.setDatabaseName(m_path);
            // Writers on other threads wait for a lock instead of failing at
            // once, as they would with SQLite's shared cache.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
            if (!openConnection(db))
                qCritical().noquote().nospace() << m_tag << "ERROR: Database open failed : " << db.lastError().text();
        }
        m_connections.setLocal(holder);
    }
    // A connection that failed to open is tried again on every request; its
    // failure was logged once, and the statements on it log their own.
    QSqlDatabase db = QSqlDatabase::database(holder->name(), false);
    if (!db.isOpen())
        openConnection(db);
    return db;
}

QSqlQuery Database::query(const QString& sql)
{
    QSqlQuery query(database());
    query.prepare(sql);
    return query;
}

QSqlQuery* Database::kept(const QSqlDatabase& connection, const QString& sql)
{
    DatabaseConnection* holder = m_connections.local();
    if (!holder || holder->name() != connection.connectionName() || !connection.isOpen())
        return nullptr;
    return holder->kept(connection, sql);
}

void Database::dropKept(const QString& sql)
{
    if (DatabaseConnection* holder = m_connections.local())
        holder->drop(sql);
}

bool Database::execute(QSqlQuery& query)
{
    return execute(query, QString());
}

QSqlQuery Database::execute(const QString& sql)
{
    QSqlQuery prepared = query(sql);
    execute(prepared, sql);
    return prepared;
}

bool Database::execute(QSqlQuery& query, const QString& sql)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = query.exec();
    // A statement that never got prepared (no open connection) has no text
    // of its own; the caller's text stands in for it.
    QString text = query.executedQuery();
    if (text.isEmpty())
        text = query.lastQuery();
    if (text.isEmpty())
        text = sql;
    qDebug().noquote().nospace() << m_tag << "Executed query : " << text;
    if (ok) {
        qDebug().noquote().nospace() << m_tag << "Operation completed in : " << timer.elapsed() << " msec(s)";
    } else {
        qCritical().noquote().nospace() << m_tag << "ERROR: Could not execute query : " << text;
        qCritical().noquote().nospace() << m_tag << "ERROR: " << query.lastError().text();
    }
    return ok;
}

int Database::userVersion()
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA user_version;")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool Database::setUserVersion(int version)
{
    QSqlQuery query(database());
    // A pragma takes no bound parameter; the value is an int, never text.
    return query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool Database::tableExists(const QString& name)
{
    return database().tables(QSql::Tables).contains(name, Qt::CaseInsensitive);
}

} // namespace tulvan
