/*
 * Gives the action-list tests four helpers that work independently of each other. LogCollector
 * installs a message handler that appends each message text to one process-wide list, lets tests
 * count the lines that contain a given text, and puts the earlier handler back when it is
 * destroyed. RecordFile opens its own SQLite connection on the record file, so a test can read or
 * alter the ActionRecords table alongside the code under test. makeRecord builds a filled-in
 * ActionRecord from a few values, and waitUntil keeps the event loop running while it polls a
 * condition.
 */
#pragma once

// Small helpers shared by the action-list tests: a log collector, a view of
// the record file through a connection of the test's own, and records.

#include "data/backoffice/records/ActionRecord.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <functional>

namespace actiontest {

// Keeps every message while it lives and passes warnings and worse on.
class LogCollector
{
public:
    // Clearing here means counts only cover messages logged since this collector was made; the
    // list is static, so it is shared with any other collector alive at the same time.
    LogCollector()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&LogCollector::handler);
    }
    // Restores whatever handler was installed before the most recent constructor ran.
    ~LogCollector() { qInstallMessageHandler(previous()); }

    // Counts matching lines, not occurrences: a line that contains the text twice still adds 1.
    static int count(const QString& text)
    {
        QMutexLocker locker(&mutex());
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    static bool has(const QString& text) { return count(text) > 0; }

private:
    // Level and context are dropped, so tests match on the raw message text alone.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker locker(&mutex());
        lines() << message;
    }
    // Function-local statics are created on first use and are shared by every collector and every
    // thread that logs.
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }
};

// A plain connection of the test's own on the record file.
class RecordFile
{
public:
    // Deriving the name from the object's address gives each live RecordFile a connection name of
    // its own. The 5000 ms busy timeout lets a query wait while another connection holds the
    // file's lock. If open fails, exec returns false and rows returns an empty list.
    explicit RecordFile(const QString& path)
        : m_name(QStringLiteral("record-file-%1").arg(reinterpret_cast<quintptr>(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
    }
    ~RecordFile()
    {
        // database() returns a temporary that dies at the end of this statement, so no handle to
        // the connection is left when it is removed.
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql);
    }
    // The named columns of every row, oldest first.
    QList<QVariantList> rows(const QString& columns)
    {
        QList<QVariantList> result;
        QSqlQuery query(QSqlDatabase::database(m_name));
        // The columns text is pasted into the SQL as given. ORDER BY id yields insertion order,
        // and a failing query gives an empty list.
        if (!query.exec(QStringLiteral("SELECT %1 FROM ActionRecords ORDER BY id").arg(columns)))
            return result;
        while (query.next()) {
            QVariantList row;
            // Each row holds one value per selected column, e.g. six values indexed 0 to 5 for the
            // delivery tests' column list.
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            result << row;
        }
        return result;
    }

private:
    QString m_name;
};

// The counter equals actionId and the snapshot is "snapshot-<id>", so tests can tell records apart
// by either, e.g. id 57 gives counter 57 and "snapshot-57".
inline tulvan::ActionRecord::Ptr makeRecord(int actionId, const QString& token, const QString& uid,
                                            const QDateTime& date)
{
    auto action = tulvan::Action::fromJson(QJsonObject{{"id", actionId},
                                                       {"accountToken", token},
                                                       {"smartCardUuid", uid},
                                                       {"counter", actionId},
                                                       {"status", "UNASSIGNED"},
                                                       {"transactionType", "STORED_JOURNEYS_TOP_UP"}});
    auto record = tulvan::ActionRecord::Ptr::create(action);
    record->setActionDate(date);
    record->setDeviceUuid(QStringLiteral("dev-1"));
    record->setSnapshot(QStringLiteral("snapshot-%1").arg(actionId));
    record->setCode(QStringLiteral("FP_10"));
    return record;
}

// Processes events until the condition holds; false on time-out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    // The condition is tested before the deadline, so a condition that is already true returns
    // true even with a zero timeout. Each pass handles events for up to 10 ms and then sleeps 2
    // ms.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace actiontest
