/*
 * Keeps card action records in the SQLite table ActionRecords and tracks whether each one has been
 * delivered. add inserts a queued row, and dueForSend picks the rows whose retry time has come.
 * markAsOk and markAsError store each send's outcome, attempt count and next retry time. failed,
 * successfull and pending list rows for display, and cleanup drops old delivered rows. Every time
 * is stored as DateFormat text, which sorts the same way as time, so SQL compares and orders dates
 * as plain strings.
 */
#include "data/backoffice/actions/ActionRecordList.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace tulvan {

namespace {

const char* const kActionRecordListTag = "[tulvan::ActionRecordList] ";

// Columns in the order rows are read by position.
const QString kColumns = QStringLiteral(
    "id, accountToken, smartCardUid, counter, actionDate, deviceUuid, balanceAfter, balanceBefore, "
    "journeysAfter, journeysBefore, snapshot, action, code, sendDate, sendStatus, sendCode, sendMessage, "
    "sendAttempts, sendSchedDate");

QString dateText(const QDateTime& date)
{
    // Gives local time with no zone and fixed-width fields, year first, so text order matches time
    // order; an invalid date gives empty text.
    return date.toString(QLatin1String(ActionRecordList::DateFormat));
}

// Rewrites a "dd/MM/yyyy hh:mm:ss" column into "yyyy-MM-ddThh:mm:ss"; a NULL
// stays NULL.
QString rewriteDateColumn(const QString& column)
{
    // SQLite substr counts from 1, so in "dd/MM/yyyy hh:mm:ss" the day starts at 1, the month at
    // 4, the 4-character year at 7 and the 8-character time at 12; they are reassembled year
    // first.
    return QStringLiteral("UPDATE ActionRecords SET %1 = substr(%1, 7, 4) || '-' || substr(%1, 4, 2) || '-' || "
                          "substr(%1, 1, 2) || 'T' || substr(%1, 12, 8)")
        .arg(column);
}

} // namespace

ActionRecordList::ActionRecordList(QSharedPointer<Database> database, Clock clock)
    : m_database(std::move(database))
    , m_clock(std::move(clock))
{
    // create runs first: on a fresh file it also stores SchemaVersion, so migrate then finds
    // nothing to do, while an existing table keeps its stored version for migrate to act on.
    create();
    migrate();
}

void ActionRecordList::setClock(Clock clock)
{
    // The mutex guards m_clock because markAsOk, markAsError and dueForSend read it under the same
    // lock.
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
}

void ActionRecordList::create()
{
    if (m_database->tableExists(QLatin1String(TableName)))
        return;
    m_database->execute(QStringLiteral(
        "CREATE TABLE ActionRecords ("
        "id INTEGER PRIMARY KEY, accountToken TEXT, smartCardUid TEXT, counter INTEGER, actionDate TEXT, "
        "deviceUuid TEXT, balanceAfter INTEGER, balanceBefore INTEGER, journeysAfter INTEGER, "
        "journeysBefore INTEGER, snapshot TEXT, action TEXT, code TEXT, sendDate TEXT, sendStatus INTEGER, "
        "sendCode TEXT, sendMessage TEXT, sendAttempts INTEGER, sendSchedDate TEXT)"));
    m_database->setUserVersion(SchemaVersion);
}

void ActionRecordList::migrate()
{
    int version = m_database->userVersion();
    qInfo().noquote().nospace() << kActionRecordListTag << "Current Schema version : v" << version;
    qInfo().noquote().nospace() << kActionRecordListTag << "Target  Schema version : v" << SchemaVersion;
    if (version == SchemaVersion) {
        qInfo().noquote().nospace() << kActionRecordListTag << "Migration not required";
        return;
    }
    // The steps and the version change run in one transaction, so a failed step is rolled back as
    // a whole.
    QSqlDatabase connection = m_database->database();
    if (!connection.transaction()) {
        qCritical().noquote().nospace() << kActionRecordListTag << "ERROR: Failed to start transaction";
        return;
    }
    // Version 0 is a table without sendAttempts and sendSchedDate whose dates are in the day-first
    // form that migrate0to1 rewrites.
    if (version == 0) {
        if (!migrate0to1(connection)) {
            qCritical().noquote().nospace() << kActionRecordListTag << "ERROR: Failed to migrate database";
            connection.rollback();
            return;
        }
        version = 1;
    }
    // A version above this program's, or a negative one, has no step here;
    // the file is kept as it is.
    qInfo().noquote().nospace() << kActionRecordListTag << "Setting schema version : v" << version;
    m_database->setUserVersion(version);
    qInfo().noquote().nospace() << kActionRecordListTag << "Commiting changes";
    if (connection.commit()) {
        qInfo().noquote().nospace() << kActionRecordListTag << "+--------------------------------------+";
        qInfo().noquote().nospace() << kActionRecordListTag << "|    DATABASE MIGRATED SUCCESSFULLY    |";
        qInfo().noquote().nospace() << kActionRecordListTag << "+--------------------------------------+";
    } else {
        qCritical().noquote().nospace() << kActionRecordListTag << "ERROR: Failed to commit database changes";
        connection.rollback();
    }
}

bool ActionRecordList::migrate0to1(QSqlDatabase& connection)
{
    qInfo().noquote().nospace() << kActionRecordListTag << "Migrating database from v0 to v1";
    QSqlQuery query(connection);
    // && stops at the first failing statement, and the caller then rolls back everything done
    // before it.
    return query.exec(QStringLiteral("ALTER TABLE ActionRecords ADD COLUMN sendAttempts INT"))
        && query.exec(QStringLiteral("ALTER TABLE ActionRecords ADD COLUMN sendSchedDate TEXT"))
        && query.exec(rewriteDateColumn(QStringLiteral("actionDate")))
        && query.exec(rewriteDateColumn(QStringLiteral("sendDate")));
}

bool ActionRecordList::add(const ActionRecord::Ptr& record)
{
    QMutexLocker locker(&m_mutex);
    // A new row starts queued, with status 0, code 'QUEUED' and no retry time, so dueForSend
    // returns it at once.
    QSqlQuery query = m_database->query(QStringLiteral(
        "INSERT INTO ActionRecords (accountToken, smartCardUid, counter, actionDate, deviceUuid, balanceAfter, "
        "balanceBefore, journeysAfter, journeysBefore, snapshot, action, code, sendDate, sendStatus, sendCode, "
        "sendMessage, sendAttempts, sendSchedDate) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 0, 'QUEUED', NULL, NULL, NULL)"));
    query.addBindValue(record->accountToken());
    query.addBindValue(record->smartCardUid());
    query.addBindValue(record->counter());
    query.addBindValue(dateText(record->actionDate()));
    query.addBindValue(record->deviceUuid());
    query.addBindValue(record->balanceAfter());
    query.addBindValue(record->balanceBefore());
    query.addBindValue(record->journeysAfter());
    query.addBindValue(record->journeysBefore());
    query.addBindValue(record->snapshot());
    // A record without an action stores a default Action's snapshot, so the action column always
    // gets a value.
    query.addBindValue(record->action() ? record->action()->snapshot() : Action().snapshot());
    query.addBindValue(record->code());
    if (!m_database->execute(query))
        return false;
    // lastInsertId is the INTEGER PRIMARY KEY just assigned; markAsOk and markAsError find the row
    // by it.
    record->setRowId(query.lastInsertId().toLongLong());
    return true;
}

bool ActionRecordList::markAsOk(const ActionRecord::Ptr& record, int status)
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery query = m_database->query(QStringLiteral(
        "UPDATE ActionRecords SET sendDate = ?, sendStatus = ?, sendCode = NULL, sendMessage = NULL, "
        "sendSchedDate = NULL, sendAttempts = ? WHERE id = ?"));
    // The send time comes from m_clock, so a replaced clock decides it; sendAttempts is copied
    // from the record as it stands, so callers count the attempt before marking.
    query.addBindValue(dateText(m_clock()));
    query.addBindValue(status);
    query.addBindValue(record->sendAttempts());
    query.addBindValue(record->rowId());
    // Returns false both when the statement fails and when no row has the record's id, for example
    // a record that was never added or was already cleaned up.
    return m_database->execute(query) && query.numRowsAffected() > 0;
}

bool ActionRecordList::markAsError(const ActionRecord::Ptr& record, int status, const QString& code,
                                   const QString& message, const QDateTime& next)
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery query = m_database->query(QStringLiteral(
        "UPDATE ActionRecords SET sendDate = ?, sendStatus = ?, sendCode = ?, sendMessage = ?, "
        "sendSchedDate = ?, sendAttempts = ? WHERE id = ?"));
    query.addBindValue(dateText(m_clock()));
    query.addBindValue(status);
    query.addBindValue(code);
    query.addBindValue(message);
    // next sets when dueForSend offers the row again; a next whose text equals GivenUpDate marks
    // the row given up, so dueForSend skips it and failed lists it.
    query.addBindValue(dateText(next));
    query.addBindValue(record->sendAttempts());
    query.addBindValue(record->rowId());
    return m_database->execute(query) && query.numRowsAffected() > 0;
}

int ActionRecordList::cleanup(const QDateTime& limit)
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery query = m_database->query(
        QStringLiteral("DELETE FROM ActionRecords WHERE sendDate < ? AND sendStatus = 200"));
    query.addBindValue(dateText(limit));
    // 0 covers both a failed statement and nothing to delete.
    if (!m_database->execute(query))
        return 0;
    return query.numRowsAffected();
}

int ActionRecordList::size()
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery query = m_database->execute(QStringLiteral("SELECT COUNT(*) FROM ActionRecords"));
    // Returns 0 when the count cannot be read.
    return query.next() ? query.value(0).toInt() : 0;
}

QList<ActionRecord::Ptr> ActionRecordList::dueForSend()
{
    QString now;
    {
        // The clock is read under the lock, and the lock is released before select, which takes
        // the same mutex itself.
        QMutexLocker locker(&m_mutex);
        now = dateText(m_clock());
    }
    // A NULL sendSchedDate marks a new row; any other row must have reached its time. GivenUpDate
    // is excluded because, lying before any real time, it would always look due. Ordering by id
    // sends rows in insertion order.
    return select(QStringLiteral("sendStatus <> 200 AND (sendSchedDate IS NULL OR (sendSchedDate <= ? AND "
                                 "sendSchedDate <> ?)) ORDER BY id"),
                  {now, QLatin1String(GivenUpDate)});
}

QList<ActionRecord::Ptr> ActionRecordList::failed()
{
    // actionDate text sorts as time does, so DESC puts the latest action first.
    return select(QStringLiteral("sendStatus <> 200 AND sendSchedDate = ? ORDER BY actionDate DESC"),
                  {QLatin1String(GivenUpDate)});
}

QList<ActionRecord::Ptr> ActionRecordList::successfull()
{
    return select(QStringLiteral("sendStatus = 200 ORDER BY actionDate DESC"));
}

QList<ActionRecord::Ptr> ActionRecordList::pending()
{
    // Matches the same rows as dueForSend whatever their retry time, so rows waiting for a later
    // retry are included too.
    return select(QStringLiteral("sendStatus <> 200 AND (sendSchedDate IS NULL OR sendSchedDate <> ?) "
                                 "ORDER BY actionDate DESC"),
                  {QLatin1String(GivenUpDate)});
}

QList<ActionRecord::Ptr> ActionRecordList::select(const QString& where, const QVariantList& values)
{
    QMutexLocker locker(&m_mutex);
    // where is pasted into the statement, so its '?' marks must match values in number and order;
    // the values themselves are bound.
    QSqlQuery query = m_database->query(QStringLiteral("SELECT %1 FROM ActionRecords WHERE %2").arg(kColumns, where));
    for (const QVariant& value : values)
        query.addBindValue(value);
    QList<ActionRecord::Ptr> records;
    // A failed statement gives an empty list, the same result as no matching rows.
    if (!m_database->execute(query))
        return records;
    while (query.next())
        records.append(deserialize(query));
    return records;
}

ActionRecord::Ptr ActionRecordList::deserialize(const QSqlQuery& query)
{
    // Columns are read by position in kColumns order: 0 is id, 11 action, 12 code and 17
    // sendAttempts.
    auto record = ActionRecord::Ptr::create();
    record->setRowId(query.value(0).toLongLong());
    record->setAccountToken(query.value(1).toString());
    record->setSmartCardUid(query.value(2).toString());
    record->setCounter(query.value(3).toInt());
    // Text that is not in DateFormat gives an invalid QDateTime.
    record->setActionDate(QDateTime::fromString(query.value(4).toString(), QLatin1String(DateFormat)));
    record->setDeviceUuid(query.value(5).toString());
    record->setBalanceAfter(query.value(6));
    record->setBalanceBefore(query.value(7));
    record->setJourneysAfter(query.value(8));
    record->setJourneysBefore(query.value(9));
    record->setSnapshot(query.value(10).toString());
    record->setAction(Action::fromSnapshot(query.value(11).toString()));
    record->setCode(query.value(12).toString());
    record->setSendAttempts(query.value(17).toInt());
    return record;
}

} // namespace tulvan
