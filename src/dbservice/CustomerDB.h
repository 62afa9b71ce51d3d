#pragma once

#include "data/backoffice/db/Database.h"
#include "data/backoffice/records/Customer.h"

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class QSqlQuery;

// The local copy of the back office's customer records, one row per
// customer and card UUID in the table "customers", so that a card holder is
// known without waiting for the network. Usable from any thread without a
// lock of its own: every thread gets its own connection, and SQLite makes
// concurrent writers wait for each other.
class CustomerDB : public QObject
{
    Q_OBJECT

public:
    // Name of the folder, beside the database file, in which the back-office
    // connector stores the customer photos.
    static constexpr const char* PhotoFolderName = ".cache";

    // Creates the table when missing.
    explicit CustomerDB(const QString& path, QObject* parent = nullptr);

    QString path() const { return m_database.path(); }
    // The only folder from which clean() deletes photo files.
    QString photoFolder() const { return m_photoFolder; }

    // The calling thread's connection, made on first use.
    QSqlDatabase database();
    void create();

public slots:
    // Adds the customer or replaces its row for the same id and card UUID;
    // the row's last access becomes the time of the insert.
    void insert(tulvan::Customer::Ptr customer);
    // The first row of the customer id, null when none or on error.
    tulvan::Customer::Ptr find(int customerId);
    // The row of the card UUID, null when none or on error.
    tulvan::Customer::Ptr find(QString cardId);
    // Sets the last access of every row of the customer.
    void updateLastAccessTime(int customerId, QDateTime timestamp);
    // Deletes the rows last accessed at or before the time, with their
    // photos; the number of rows deleted.
    int clean(QDateTime timestamp);

private:
    tulvan::Customer::Ptr findOne(const QString& column, const QVariant& value);
    // Runs an insert or update and logs it; a failure is only logged.
    void write(QSqlQuery& query, const QString& statement);
    void deletePhoto(const QString& path);

    tulvan::Database m_database;
    QString m_photoFolder;
};
