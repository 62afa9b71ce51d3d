#pragma once

#include "data/backoffice/common/PerThread.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <map>
#include <memory>

namespace tulvan {

// The name under which one thread's connection is registered with the Qt
// SQL layer. Deleting it removes that connection from the SQL layer; its
// Database deletes it when the thread ends or when the Database goes.
class DatabaseConnection
{
public:
    DatabaseConnection(const QString& name, quint64 owner);
    ~DatabaseConnection();

    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    const QString& name() const { return m_name; }
    // Serial of the Database that made it.
    quint64 owner() const { return m_owner; }

    // The statement prepared on this connection once and kept; null when it
    // cannot be prepared. Kept statements go before the connection does.
    QSqlQuery* kept(const QSqlDatabase& connection, const QString& sql);
    void drop(const QString& sql) { m_kept.erase(sql); }

private:
    QString m_name;
    quint64 m_owner;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_kept;
};

// One SQLite file, with a connection of its own for every thread that uses
// it (a connection may only be used by the thread that made it). Statements
// are timed and logged; values always reach SQL as bound parameters.
class Database : public QObject
{
    Q_OBJECT

public:
    // A log tag of its own type, so that Database(path, nullptr) still
    // means a database without a parent.
    struct LogTag {
        explicit constexpr LogTag(const char* text)
            : text(text)
        {
        }
        const char* text;
    };

    explicit Database(const QString& path, QObject* parent = nullptr);
    // The same under another store's log tag (the executed-action store and
    // the customer store use "[db::customer] ").
    Database(const QString& path, LogTag logTag, QObject* parent = nullptr);
    ~Database() override;

    QString path() const { return m_path; }

    // The calling thread's connection, made and opened on first use.
    QSqlDatabase database();
    // A query on the calling thread's connection, prepared with the text.
    QSqlQuery query(const QString& sql);
    // Runs a prepared query with its bound values; true when it ran.
    bool execute(QSqlQuery& query);
    // The same; `sql` names the statement in the log when the query could
    // not even be prepared (no open connection).
    bool execute(QSqlQuery& query, const QString& sql);
    // query(sql) then execute; the query is returned ready for its rows.
    QSqlQuery execute(const QString& sql);
    // A statement run on every lookup, prepared once on the calling thread's
    // connection (as database() gave it) and kept with it; null when it
    // cannot be prepared or the connection is not the calling thread's own.
    // Only the calling thread may use it. A statement that failed is dropped
    // with dropKept(), to be prepared again at the next call.
    QSqlQuery* kept(const QSqlDatabase& connection, const QString& sql);
    void dropKept(const QString& sql);

    int userVersion();
    bool setUserVersion(int version);
    // Whether a user table of that name exists, in any letter case.
    bool tableExists(const QString& name);

    // Milliseconds a connection waits for a lock held by another one.
    static constexpr int BusyTimeoutMs = 5000;

private:
    const char* m_tag;
    QString m_path;
    quint64 m_serial;
    PerThread<DatabaseConnection> m_connections;
};

} // namespace tulvan
