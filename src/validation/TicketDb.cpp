/*
 * Keeps validated QR tickets in an SQL table through Qt's SQL module. TicketDbPrivate runs each
 * statement on its one connection and packs the outcome into a DbResult: a Code, the driver's
 * error text and, for find and clean, a value. TicketDb reads that result and picks the response:
 * a failure to connect or to create the tables ends the process through qFatal, while a failing
 * query is logged, announced through degraded() and answered with a neutral value. dbConnect must
 * come first, then dbCreate, then the queries, since every statement runs on the connection
 * dbConnect opened.
 */
#include "validation/TicketDb.h"

#include "validation/TicketDbPrivate.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariantList>

namespace {

const char* const TicketDbTag = "[ticketdb] ";

QString errorText(const QSqlQuery& query)
{
    return query.lastError().text();
}

} // namespace

// Code 0 is Success, so each method starts from a success result and overwrites code and text only
// on failure.
const TicketDbPrivate::DbResult TicketDbPrivate::EmptyResult{0, QString(), QVariant()};

// Kept exactly as earlier releases made them: stored files hold these texts.
const QString TicketDbPrivate::CreateTicketsTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS barcodetickets (ticketId         VARCHAR(64) PRIMARY KEY,validationTime   UNSIGNED BIG INT,deviceId         VARCHAR(32),vehicleId        VARCHAR(32),routeId          UNSIGNED BIG INT,routeExecutionId UNSIGNED BIG INT,stopId           UNSIGNED BIG INT);");

const QString TicketDbPrivate::CreateBlacklistTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS cardblackist (cardUid          VARCHAR(64) PRIMARY KEY,blockReason      UNSIGNED BIG INT);");

TicketDbPrivate::TicketDbPrivate() = default;

TicketDbPrivate::~TicketDbPrivate()
{
    if (m_database.isOpen())
        m_database.close();
    // The handle is emptied before removeDatabase so that no handle still refers to the named
    // connection when it is dropped from Qt's registry.
    const QString name = m_database.connectionName();
    m_database = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

TicketDbPrivate::DbResult TicketDbPrivate::dbConnect(const QString& name, const QString& driver)
{
    DbResult result = EmptyResult;
    // The driver is checked before addDatabase, so a missing driver registers no connection.
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        result.code = DriverMissing;
        result.text = QSqlDatabase().lastError().text();
        return result;
    }
    // No connection name is given, so this registers Qt's default connection, whose name the
    // destructor later removes.
    m_database = QSqlDatabase::addDatabase(driver);
    m_database.setDatabaseName(name);
    if (!m_database.open()) {
        result.code = OpenFailed;
        result.text = m_database.lastError().text();
    }
    return result;
}

TicketDbPrivate::DbResult TicketDbPrivate::dbCreate()
{
    DbResult result = EmptyResult;
    // The tickets table is made before the blacklist table; the first failing statement stops the
    // loop and its error is returned with CreateFailed. IF NOT EXISTS lets this run again on an
    // existing file.
    for (const QString* statement : {&CreateTicketsTable, &CreateBlacklistTable}) {
        QSqlQuery query(m_database);
        if (!query.exec(*statement)) {
            result.code = CreateFailed;
            result.text = errorText(query);
            return result;
        }
    }
    return result;
}

TicketDbPrivate::DbResult TicketDbPrivate::insert(const TicketDbRow& row)
{
    static const QString sql = QStringLiteral(
        "INSERT INTO barcodetickets (ticketId, validationTime, deviceId, vehicleId, routeId, "
        "routeExecutionId, stopId) VALUES (:ticketId, :validationTime, :deviceId, :vehicleId, "
        ":routeId, :routeExecutionId, :stopId)");
    DbResult result = EmptyResult;
    QSqlQuery query(m_database);
    query.prepare(sql);
    query.bindValue(QStringLiteral(":ticketId"), row.ticketId);
    query.bindValue(QStringLiteral(":validationTime"), row.validationTime);
    query.bindValue(QStringLiteral(":deviceId"), row.deviceId);
    query.bindValue(QStringLiteral(":vehicleId"), row.vehicleId);
    query.bindValue(QStringLiteral(":routeId"), row.routeId);
    query.bindValue(QStringLiteral(":routeExecutionId"), row.routeExecutionId);
    query.bindValue(QStringLiteral(":stopId"), row.stopId);
    // ticketId is the primary key, so storing the same ticket twice makes exec fail and gives
    // QueryFailed.
    if (!query.exec()) {
        result.code = QueryFailed;
        result.text = errorText(query);
    }
    return result;
}

TicketDbPrivate::DbResult TicketDbPrivate::find(const QString& ticketId)
{
    static const QString sql =
        QStringLiteral("SELECT * FROM barcodetickets WHERE ticketId = :ticketId");
    DbResult result = EmptyResult;
    QSqlQuery query(m_database);
    query.prepare(sql);
    query.bindValue(QStringLiteral(":ticketId"), ticketId);
    if (!query.exec()) {
        result.code = QueryFailed;
        result.text = errorText(query);
        return result;
    }
    // No row is NotFound with empty text, not a failure.
    if (!query.next()) {
        result.code = NotFound;
        return result;
    }
    // SELECT * yields the columns in the order the create statement declares them, and the list
    // keeps that order: ticketId, validationTime, deviceId, vehicleId, routeId, routeExecutionId,
    // stopId.
    result.value = QVariantList{query.value(0).toString(),
                                query.value(1).toULongLong(),
                                query.value(2).toString(),
                                query.value(3).toString(),
                                query.value(4).toULongLong(),
                                query.value(5).toULongLong(),
                                query.value(6).toULongLong()};
    return result;
}

TicketDbPrivate::DbResult TicketDbPrivate::clean(quint32 seconds)
{
    static const QString sql =
        QStringLiteral("DELETE FROM barcodetickets WHERE validationTime <= :datetime");
    DbResult result = EmptyResult;
    QSqlQuery query(m_database);
    query.prepare(sql);
    // Rows at or below the cut-off are deleted, so a row stored with exactly that second goes too.
    query.bindValue(QStringLiteral(":datetime"), seconds);
    if (!query.exec()) {
        result.code = QueryFailed;
        result.text = errorText(query);
        // A failed clean reports 0 rows removed.
        result.value = 0;
        return result;
    }
    result.value = query.numRowsAffected();
    return result;
}

// ---------------------------------------------------------------------------

TicketDb::TicketDb(QObject* parent)
    : QObject(parent)
    , d_ptr(new TicketDbPrivate)
{
}

TicketDb::~TicketDb()
{
    delete d_ptr;
}

void TicketDb::dbConnect(const QString& name, const QString& driver)
{
    Q_D(TicketDb);
    const TicketDbPrivate::DbResult result = d->dbConnect(name, driver);
    // qFatal ends the process, so a store that cannot be opened never reaches the queries.
    if (result.code == TicketDbPrivate::DriverMissing)
        qFatal("%sDatabase driver missing: %s", TicketDbTag, qPrintable(result.text));
    if (result.code == TicketDbPrivate::OpenFailed)
        qFatal("%sFailed to open '%s': %s", TicketDbTag, qPrintable(name), qPrintable(result.text));
}

void TicketDb::dbCreate()
{
    Q_D(TicketDb);
    const TicketDbPrivate::DbResult result = d->dbCreate();
    if (result.code != TicketDbPrivate::Success)
        qFatal("%sCould not create tables: %s", TicketDbTag, qPrintable(result.text));
}

bool TicketDb::exists(const QString& ticketId)
{
    Q_D(TicketDb);
    const TicketDbPrivate::DbResult result = d->find(ticketId);
    // A failing query answers false, as if the ticket were unseen. find gives only Success,
    // QueryFailed or NotFound, so the last line is true exactly when a row was found.
    if (result.code == TicketDbPrivate::QueryFailed) {
        qCritical().noquote().nospace() << TicketDbTag << "Could not execute 'find' query with id'"
                                        << ticketId << "': " << result.text;
        emit degraded();
        return false;
    }
    return result.code != TicketDbPrivate::NotFound;
}

void TicketDb::insert(const TicketDbRow& row)
{
    Q_D(TicketDb);
    const TicketDbPrivate::DbResult result = d->insert(row);
    // A failed insert, including a repeated ticketId, is only logged and signalled; the caller
    // gets no result.
    if (result.code != TicketDbPrivate::Success) {
        qCritical().noquote().nospace() << TicketDbTag << "Could not execute 'insert' query for id '"
                                        << row.ticketId << "': " << result.text;
        emit degraded();
    }
}

int TicketDb::clean(const QDateTime& olderThan)
{
    Q_D(TicketDb);
    // Whole seconds since the epoch; the column holds 32-bit seconds, so
    // a cut-off outside that range is held at its edge.
    const qint64 seconds = olderThan.toUTC().toMSecsSinceEpoch() / 1000;
    // Example: a cut-off one second after the epoch gives 1; one before the epoch gives a negative
    // value that qBound raises to 0, so only rows stored with time 0 are deleted.
    const auto bounded = quint32(qBound<qint64>(0, seconds, 0xffffffffLL));
    const TicketDbPrivate::DbResult result = d->clean(bounded);
    if (result.code != TicketDbPrivate::Success) {
        qCritical().noquote().nospace()
            << TicketDbTag << "Could not execute 'clean' query: " << result.text;
        emit degraded();
    }
    return result.value.toInt();
}
