#pragma once

#include "data/backoffice/actions/Clock.h"
#include "data/backoffice/db/Database.h"
#include "data/backoffice/records/ActionRecord.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVariantList>

class QSqlDatabase;
class QSqlQuery;

namespace tulvan {

// The store of executed card actions: the table "ActionRecords" with each
// record's send state. Every operation but create and migrate holds the
// store's mutex while its statement runs and its rows are read.
class ActionRecordList
{
public:
    // Runs create(), then migrate().
    explicit ActionRecordList(QSharedPointer<Database> database, Clock clock = systemClock());

    ActionRecordList(const ActionRecordList&) = delete;
    ActionRecordList& operator=(const ActionRecordList&) = delete;

    void setClock(Clock clock);

    // Inserts a queued row and gives the record its row id; false when the
    // insert failed.
    bool add(const ActionRecord::Ptr& record);
    // Delivered: the record's row gets the status, the time and its attempts.
    bool markAsOk(const ActionRecord::Ptr& record, int status);
    // A failed send: the row gets the outcome and the time of the next send.
    bool markAsError(const ActionRecord::Ptr& record, int status, const QString& code, const QString& message,
                     const QDateTime& next);
    // Deletes delivered rows answered before the limit; the number deleted.
    int cleanup(const QDateTime& limit);
    int size();

    // Not delivered and due now, oldest stored first.
    QList<ActionRecord::Ptr> dueForSend();
    // Given up, latest action first.
    QList<ActionRecord::Ptr> failed();
    // Delivered, latest action first.
    QList<ActionRecord::Ptr> successfull();
    // Neither delivered nor given up, latest action first.
    QList<ActionRecord::Ptr> pending();

    void create();
    void migrate();
    bool migrate0to1(QSqlDatabase& connection);
    static ActionRecord::Ptr deserialize(const QSqlQuery& query);

    static constexpr const char* TableName = "ActionRecords";
    static constexpr int SchemaVersion = 1;
    // The send date of a record given up.
    static constexpr const char* GivenUpDate = "1970-01-01T00:00:00";
    // Form of every time in the table (local time).
    static constexpr const char* DateFormat = "yyyy-MM-ddThh:mm:ss";

private:
    QList<ActionRecord::Ptr> select(const QString& where, const QVariantList& values = QVariantList());

    QSharedPointer<Database> m_database;
    Clock m_clock;
    QMutex m_mutex;
};

} // namespace tulvan
