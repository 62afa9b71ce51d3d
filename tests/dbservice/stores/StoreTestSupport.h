#pragma once

// Helpers of the local-store tests: a connection of the test's own to a
// store's file (as another process would have), and KeyValue records.

#include "data/backoffice/records/KeyValue.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QtTest>

namespace storetest {

// A connection to the file that is none of the store's own.
class RawFile
{
public:
    explicit RawFile(const QString& path)
        : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
    }
    ~RawFile() { QSqlDatabase::removeDatabase(m_name); }

    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Runs a statement with bound values; false (with a warning) on failure.
    bool exec(const QString& sql, const QVariantList& values = QVariantList())
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            qWarning() << "test statement failed:" << sql << query.lastError().text();
            return false;
        }
        return true;
    }

    // The first column of the first row, invalid when there is none.
    QVariant scalar(const QString& sql, const QVariantList& values = QVariantList())
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec() || !query.next())
            return QVariant();
        return query.value(0);
    }

private:
    QString m_name;
};

inline tulvan::KeyValue::Ptr param(qint64 id, const QString& key, const QString& value,
                                   const QString& description = QString(), int carrier = 7)
{
    QJsonObject json{{"id", id}, {"carriersId", carrier}, {"key", key}, {"value", value}};
    json.insert("keyDescription", description.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(description));
    return tulvan::KeyValue::Ptr::create(json);
}

} // namespace storetest
