#pragma once

#include "data/backoffice/db/Database.h"
#include "data/backoffice/records/KeyValue.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The device parameters the back office assigns to this device, kept in the
// table "DeviceParams" with an in-memory cache keyed by parameter key.
// Usable from any thread: every thread gets its own connection, and one
// mutex guards the cache together with the statements that keep it in step
// with the table. The signals are emitted with that mutex released, so a
// receiver may call back into the store.
class DeviceParamsDB : public QObject
{
    Q_OBJECT

public:
    // Creates the table when missing and loads it into the cache.
    explicit DeviceParamsDB(const QString& path, QObject* parent = nullptr);

    QString path() const { return m_database.path(); }

    // The calling thread's connection, made on first use.
    QSqlDatabase database();
    void create();
    // Runs a prepared query, timed and logged; true when it ran.
    bool execute(QSqlQuery& query);

    // Always asks the table; a parameter found enters the cache.
    tulvan::KeyValue::Ptr find(int id);
    // The cache first, the table for a key the cache does not hold yet. A
    // key the table lacked is remembered as absent until the store next
    // writes, removes or is sent a synchronisation answer, or until another
    // connection commits to the file; so a lookup the validators make on
    // every tap for a parameter the back office never set costs a version
    // check instead of a query.
    tulvan::KeyValue::Ptr find(const QString& key);
    // A copy of the cache; an empty cache is loaded from the table first.
    QMap<QString, tulvan::KeyValue::Ptr> findAll();
    // Every key remembered as absent is asked of the table again on its
    // next lookup (a synchronisation answer came).
    void forgetAbsentKeys();

public slots:
    // Writes a new or changed parameter; an unchanged one is skipped.
    void insert(tulvan::KeyValue::Ptr param);
    void insertList(QList<tulvan::KeyValue::Ptr> list);
    void remove(int id);
    void remove(QString key);

signals:
    // A parameter was written to the table.
    void changed(tulvan::KeyValue::Ptr param);
    // A parameter was deleted from the table; it carries the parameter as it was.
    void removed(tulvan::KeyValue::Ptr param);

private:
    bool execute(QSqlQuery& query, const QString& statement);
    // Each of these expects m_mutex to be held by the caller.
    // answered: whether the table was asked at all (false: the query failed).
    tulvan::KeyValue::Ptr selectOneLocked(const QString& where, const QVariant& value, bool* answered = nullptr);
    tulvan::KeyValue::Ptr findLocked(int id);
    tulvan::KeyValue::Ptr findLocked(const QString& key);
    bool insertLocked(const tulvan::KeyValue::Ptr& param);
    bool deleteLocked(const QString& where, const QVariant& value, const QString& cacheKey);
    // SQLite's data version of the file through the connection, -1 when it
    // cannot be read.
    qint64 fileVersionLocked(const QSqlDatabase& connection);

    tulvan::Database m_database;
    QMap<QString, tulvan::KeyValue::Ptr> m_cache;
    // Keys the table was asked for and lacked, since the last write of this
    // store, seen through the connection and at the file version below.
    QSet<QString> m_absent;
    QString m_absentConnection;
    qint64 m_absentVersion = -1;
    QMutex m_mutex;
};
