// The store of executed card actions: its table and schema version, the
// migration from version 0, the send states its queries select, and the
// marking of exactly the row that was sent.
#include "data/backoffice/actions/ActionRecordList.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvan;

namespace {

// The text form in which the store keeps its dates; tests compare columns against dates formatted
// with it.
const QString kFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss");

// Collects every Qt log message while alive and restores the earlier handler afterwards; has()
// needs an exact whole-message match.
class LogCapture
{
public:
    // Cleared first so each capture starts empty; the storage is static because a message handler
    // is a plain function.
    LogCapture() { s_lines.clear(); s_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    static bool has(const QString& text) { return s_lines.contains(text); }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { s_lines << message; }
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
QStringList LogCapture::s_lines;
QtMessageHandler LogCapture::s_previous = nullptr;

// A plain connection of the test's own, to look at the file from outside.
class Inspector
{
public:
    // Each inspector gets its own connection name from a running count, so several can be open at
    // once beside the store's own connection.
    explicit Inspector(const QString& path)
        : m_name(QStringLiteral("inspect-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    // Closes and removes the named connection, so the file is no longer held once the inspector's
    // scope ends.
    ~Inspector()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlQuery run(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        // A failing statement is only logged, and the returned query then has no rows.
        if (!query.exec(sql))
            qWarning("inspector: %s", qPrintable(sql));
        return query;
    }
    QVariant value(const QString& sql)
    {
        QSqlQuery query = run(sql);
        // First column of the first row, or a null QVariant when there is no row.
        return query.next() ? query.value(0) : QVariant();
    }
    QStringList columns()
    {
        QStringList names;
        // Field names of the ActionRecords table in column order, which the schema tests compare.
        const QSqlRecord record = QSqlDatabase::database(m_name).record(QStringLiteral("ActionRecords"));
        for (int i = 0; i < record.count(); ++i)
            names << record.fieldName(i);
        return names;
    }

private:
    QString m_name;
    static int s_count;
};
int Inspector::s_count = 0;

// Each record's counter equals its id; snapshot, device and code are fixed, and balances and
// journeys stay unset unless a test sets them.
ActionRecord::Ptr makeRecord(const QString& token, const QString& uid, const QDateTime& date, int id = 1)
{
    auto action = Action::fromJson(QJsonObject{{"id", id}, {"accountToken", token}, {"smartCardUuid", uid}, {"counter", id}});
    auto record = ActionRecord::Ptr::create(action);
    record->setActionDate(date);
    record->setDeviceUuid(QStringLiteral("dev"));
    record->setSnapshot(QStringLiteral("snap"));
    record->setCode(QStringLiteral("FP_10"));
    return record;
}

} // namespace

class TestActionRecordList : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void newFileGetsVersionOneTable();
    void versionZeroMigrates();
    void higherVersionIsLeftAlone();
    void addQueuesARow();
    void deliveredAndFailedStates();
    void dueRespectsSchedule();
    void answersMarkExactlyTheSentRow();
    void cleanupDeletesOldDeliveredRowsOnly();
    void nullCountsComeBackAsEmptyText();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("actionRecordList.db")); }
    QScopedPointer<QTemporaryDir> m_dir;
    // The current time seen by the store under test; tests move it by assigning it.
    QDateTime m_now;
    Clock clock()
    {
        // The clock reads m_now at each call, so a later change to m_now is seen by a list that
        // already holds this clock.
        return [this] { return m_now; };
    }
};

void TestActionRecordList::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // A fixed local noon, so every date the tests compute from it is known.
    m_now = QDateTime(QDate(2024, 6, 10), QTime(12, 0), Qt::LocalTime);
}

void TestActionRecordList::newFileGetsVersionOneTable()
{
    LogCapture log;
    // For a new file the store creates its table at version 1 and reports that no migration is
    // needed.
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    Inspector file(path());
    QCOMPARE(file.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    // Nineteen columns in this order, with sendAttempts and sendSchedDate last.
    QCOMPARE(file.columns(), (QStringList{"id", "accountToken", "smartCardUid", "counter", "actionDate", "deviceUuid",
                                          "balanceAfter", "balanceBefore", "journeysAfter", "journeysBefore", "snapshot",
                                          "action", "code", "sendDate", "sendStatus", "sendCode", "sendMessage",
                                          "sendAttempts", "sendSchedDate"}));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Current Schema version : v1")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Target  Schema version : v1")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Migration not required")));
    QCOMPARE(list.size(), 0);
}

void TestActionRecordList::versionZeroMigrates()
{
    {
        Inspector file(path());
        // A version 0 table: the same columns without the last two, with user_version left at
        // SQLite's default of 0.
        file.run(QStringLiteral(
            "CREATE TABLE ActionRecords (id INTEGER PRIMARY KEY, accountToken TEXT, smartCardUid TEXT, counter INTEGER, "
            "actionDate TEXT, deviceUuid TEXT, balanceAfter INTEGER, balanceBefore INTEGER, journeysAfter INTEGER, "
            "journeysBefore INTEGER, snapshot TEXT, action TEXT, code TEXT, sendDate TEXT, sendStatus INTEGER, "
            "sendCode TEXT, sendMessage TEXT)"));
        // Dates are in day/month/year text; this first row is queued and unsent, the second is
        // delivered with status 200.
        file.run(QStringLiteral("INSERT INTO ActionRecords (accountToken, smartCardUid, counter, actionDate, sendDate, "
                                "sendStatus, sendCode) VALUES ('t', 'u', 1, '24/08/2017 10:05:00', NULL, 0, 'QUEUED')"));
        file.run(QStringLiteral("INSERT INTO ActionRecords (accountToken, smartCardUid, counter, actionDate, sendDate, "
                                "sendStatus) VALUES ('t', 'u', 2, '01/09/2017 23:59:58', '02/09/2017 00:00:01', 200)"));
    }
    LogCapture log;
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    Inspector file(path());
    QCOMPARE(file.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    // Migration appends the two new columns at positions 17 and 18.
    QCOMPARE(file.columns().mid(17), (QStringList{"sendAttempts", "sendSchedDate"}));
    QSqlQuery rows = file.run(QStringLiteral("SELECT actionDate, sendDate FROM ActionRecords ORDER BY id"));
    QVERIFY(rows.next());
    // 24/08/2017 10:05:00 becomes 2017-08-24T10:05:00, and the NULL send date stays NULL.
    QCOMPARE(rows.value(0).toString(), QStringLiteral("2017-08-24T10:05:00"));
    QVERIFY(rows.value(1).isNull());
    QVERIFY(rows.next());
    QCOMPARE(rows.value(0).toString(), QStringLiteral("2017-09-01T23:59:58"));
    QCOMPARE(rows.value(1).toString(), QStringLiteral("2017-09-02T00:00:01"));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Current Schema version : v0")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Migrating database from v0 to v1")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Setting schema version : v1")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Commiting changes")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] |    DATABASE MIGRATED SUCCESSFULLY    |")));
    // The migrated row is due and reads back with its date.
    const QList<ActionRecord::Ptr> due = list.dueForSend();
    // Only the queued row is due, not the delivered one, and its attempts read as 0.
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.first()->actionDate(), QDateTime(QDate(2017, 8, 24), QTime(10, 5), Qt::LocalTime));
    QCOMPARE(due.first()->sendAttempts(), 0);
}

void TestActionRecordList::higherVersionIsLeftAlone()
{
    QStringList before;
    {
        Inspector file(path());
        // A table of a layout the store does not know, with user_version set to 2.
        file.run(QStringLiteral("CREATE TABLE ActionRecords (id INTEGER PRIMARY KEY, futureColumn TEXT)"));
        file.run(QStringLiteral("INSERT INTO ActionRecords (futureColumn) VALUES ('kept')"));
        file.run(QStringLiteral("PRAGMA user_version = 2"));
        before = file.columns();
    }
    LogCapture log;
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    Inspector file(path());
    // Version 2 is above the target 1, so no column is added or removed and the row keeps its
    // value, though the log still reports setting v2.
    QCOMPARE(file.value(QStringLiteral("PRAGMA user_version")).toInt(), 2);
    QCOMPARE(file.columns(), before);
    QCOMPARE(file.value(QStringLiteral("SELECT futureColumn FROM ActionRecords")).toString(), QStringLiteral("kept"));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] Setting schema version : v2")));
    QVERIFY(LogCapture::has(QStringLiteral("[tulvan::ActionRecordList] |    DATABASE MIGRATED SUCCESSFULLY    |")));
}

void TestActionRecordList::addQueuesARow()
{
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    // Action date five seconds before the test's now; id and counter are 57.
    const ActionRecord::Ptr record = makeRecord(QStringLiteral("tok"), QStringLiteral("04AA"), m_now.addSecs(-5), 57);
    record->setJourneysBefore(3);
    record->setJourneysAfter(13);
    QVERIFY(list.add(record));
    // add assigns the row id that later marks rely on.
    QVERIFY(record->rowId() > 0);
    Inspector file(path());
    // SELECT * returns columns in the order checked in newFileGetsVersionOneTable, so the indexes
    // below follow it.
    QSqlQuery row = file.run(QStringLiteral("SELECT * FROM ActionRecords"));
    QVERIFY(row.next());
    QCOMPARE(row.value(1).toString(), QStringLiteral("tok"));
    QCOMPARE(row.value(2).toString(), QStringLiteral("04AA"));
    QCOMPARE(row.value(3).toInt(), 57);
    QCOMPARE(row.value(4).toString(), m_now.addSecs(-5).toString(kFormat));
    QCOMPARE(row.value(5).toString(), QStringLiteral("dev"));
    // Balances were never set and are stored as NULL.
    QVERIFY(row.value(6).isNull());
    QVERIFY(row.value(7).isNull());
    // Column 8 is journeysAfter (13) and column 9 is journeysBefore (3), the reverse of the setter
    // calls above.
    QCOMPARE(row.value(8).toInt(), 13);
    QCOMPARE(row.value(9).toInt(), 3);
    QCOMPARE(row.value(10).toString(), QStringLiteral("snap"));
    // The action column holds a text form of the action that fromSnapshot reads back.
    QCOMPARE(Action::fromSnapshot(row.value(11).toString())->id(), 57);
    QCOMPARE(row.value(12).toString(), QStringLiteral("FP_10"));
    // From here on the send columns: a new row has no send date, sendStatus 0, sendCode QUEUED,
    // and NULL message, attempts and schedule.
    QVERIFY(row.value(13).isNull());
    QCOMPARE(row.value(14).toInt(), 0);
    QCOMPARE(row.value(15).toString(), QStringLiteral("QUEUED"));
    QVERIFY(row.value(16).isNull());
    QVERIFY(row.value(17).isNull());
    QVERIFY(row.value(18).isNull());

    const QList<ActionRecord::Ptr> due = list.dueForSend();
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.first()->action()->id(), 57);
    QCOMPARE(due.first()->journeysAfter().toInt(), 13);
    // Rows read back keep the row id given by add.
    QCOMPARE(due.first()->rowId(), record->rowId());
    QCOMPARE(list.pending().size(), 1);
    QCOMPARE(list.size(), 1);
}

void TestActionRecordList::deliveredAndFailedStates()
{
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    const auto older = makeRecord(QStringLiteral("a"), QStringLiteral("1"), m_now.addDays(-2));
    const auto newer = makeRecord(QStringLiteral("b"), QStringLiteral("2"), m_now.addDays(-1));
    const auto third = makeRecord(QStringLiteral("c"), QStringLiteral("3"), m_now.addDays(-3));
    QVERIFY(list.add(older));
    QVERIFY(list.add(newer));
    QVERIFY(list.add(third));
    // Attempts are set on the record before marking, and markAsOk stores them.
    newer->setSendAttempts(1);
    QVERIFY(list.markAsOk(newer, 200));
    older->setSendAttempts(16);
    QVERIFY(list.markAsError(older, 500, QStringLiteral("E1"), QStringLiteral("boom"),
                             QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime)));
    // With status 500, 16 attempts and a schedule long past, the older row shows only among failed
    // rows, and dueForSend returns the third row alone.
    QCOMPARE(list.successfull().size(), 1);
    QCOMPARE(list.successfull().first()->accountToken(), QStringLiteral("b"));
    QCOMPARE(list.failed().size(), 1);
    QCOMPARE(list.failed().first()->sendAttempts(), 16);
    QCOMPARE(list.pending().size(), 1);
    QCOMPARE(list.pending().first()->accountToken(), QStringLiteral("c"));
    QCOMPARE(list.dueForSend().size(), 1);
    QCOMPARE(list.size(), 3);

    Inspector file(path());
    QSqlQuery row = file.run(QStringLiteral("SELECT sendDate, sendStatus, sendCode, sendMessage, sendAttempts, "
                                            "sendSchedDate FROM ActionRecords WHERE accountToken = 'b'"));
    QVERIFY(row.next());
    // markAsOk stamps the clock's now as the send date and leaves code, message and schedule NULL.
    QCOMPARE(row.value(0).toString(), m_now.toString(kFormat));
    QCOMPARE(row.value(1).toInt(), 200);
    QVERIFY(row.value(2).isNull());
    QVERIFY(row.value(3).isNull());
    QCOMPARE(row.value(4).toInt(), 1);
    QVERIFY(row.value(5).isNull());
    row = file.run(QStringLiteral("SELECT sendStatus, sendCode, sendMessage, sendSchedDate FROM ActionRecords "
                                  "WHERE accountToken = 'a'"));
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), 500);
    QCOMPARE(row.value(1).toString(), QStringLiteral("E1"));
    QCOMPARE(row.value(2).toString(), QStringLiteral("boom"));
    // The error's code, message and schedule are stored as given, the date in kFormat.
    QCOMPARE(row.value(3).toString(), QStringLiteral("1970-01-01T00:00:00"));
}

void TestActionRecordList::dueRespectsSchedule()
{
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    const auto record = makeRecord(QStringLiteral("a"), QStringLiteral("1"), m_now);
    QVERIFY(list.add(record));
    record->setSendAttempts(1);
    // Status 0 with a TIMEOUT code, rescheduled 60 s ahead.
    QVERIFY(list.markAsError(record, 0, QStringLiteral("TIMEOUT"), QStringLiteral("No response received"),
                             m_now.addSecs(60)));
    QCOMPARE(list.dueForSend().size(), 0);
    // At 59 s the row is still held back; at exactly 60 s it is due, so the scheduled time itself
    // counts as reached.
    m_now = m_now.addSecs(59);
    QCOMPARE(list.dueForSend().size(), 0);
    m_now = m_now.addSecs(1);
    QCOMPARE(list.dueForSend().size(), 1);
    QCOMPARE(list.dueForSend().first()->sendAttempts(), 1);
}

void TestActionRecordList::answersMarkExactlyTheSentRow()
{
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    // Two actions of one card and account carried out in the same second.
    const auto first = makeRecord(QStringLiteral("tok"), QStringLiteral("04AA"), m_now, 1);
    const auto second = makeRecord(QStringLiteral("tok"), QStringLiteral("04AA"), m_now, 2);
    QVERIFY(list.add(first));
    QVERIFY(list.add(second));
    // Both rows are due, and the last one is the action with id 2.
    const QList<ActionRecord::Ptr> due = list.dueForSend();
    QCOMPARE(due.size(), 2);
    due.last()->setSendAttempts(1);
    // Token, card and date match for both rows, so marking must go by row id: only action 2 is
    // delivered and action 1 stays due.
    QVERIFY(list.markAsOk(due.last(), 200));
    const QList<ActionRecord::Ptr> still = list.dueForSend();
    QCOMPARE(still.size(), 1);
    QCOMPARE(still.first()->action()->id(), 1);
    QCOMPARE(list.successfull().first()->action()->id(), 2);
}

void TestActionRecordList::cleanupDeletesOldDeliveredRowsOnly()
{
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    // All three actions date from eight months ago, so only their send dates tell them apart.
    const auto oldDelivered = makeRecord(QStringLiteral("a"), QStringLiteral("1"), m_now.addMonths(-8));
    const auto recentDelivered = makeRecord(QStringLiteral("b"), QStringLiteral("2"), m_now.addMonths(-8));
    const auto oldFailed = makeRecord(QStringLiteral("c"), QStringLiteral("3"), m_now.addMonths(-8));
    QVERIFY(list.add(oldDelivered));
    QVERIFY(list.add(recentDelivered));
    QVERIFY(list.add(oldFailed));
    const QDateTime later = m_now;
    // Sending happens at -7 months for the old delivered row and the failed row, and at -5 months
    // for the other delivered one.
    m_now = later.addMonths(-7);
    QVERIFY(list.markAsOk(oldDelivered, 200));
    QVERIFY(list.markAsError(oldFailed, 500, QString(), QString(), m_now.addSecs(60)));
    m_now = later.addMonths(-5);
    QVERIFY(list.markAsOk(recentDelivered, 200));
    m_now = later;
    // With the cut-off at -6 months, the row delivered at -7 goes, the one delivered at -5 stays,
    // and the failed row stays too, so exactly one row is deleted.
    QCOMPARE(list.cleanup(later.addMonths(-6)), 1);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.successfull().first()->accountToken(), QStringLiteral("b"));
    // A second run finds nothing more to delete.
    QCOMPARE(list.cleanup(later.addMonths(-6)), 0);
}

void TestActionRecordList::nullCountsComeBackAsEmptyText()
{
    ActionRecordList list(QSharedPointer<Database>::create(path()), clock());
    const auto periodPass = makeRecord(QStringLiteral("a"), QStringLiteral("1"), m_now);
    QVERIFY(list.add(periodPass));
    // Balances and journeys were never set; toJson sends each of them as an empty string rather
    // than null or 0.
    const QJsonObject body = list.dueForSend().first()->toJson();
    for (const char* key : {"balanceAfter", "balanceBefore", "journeysAfter", "journeysBefore"}) {
        QVERIFY2(body.value(QLatin1String(key)).isString(), key);
        QCOMPARE(body.value(QLatin1String(key)).toString(), QString());
    }
}

QTEST_GUILESS_MAIN(TestActionRecordList)
#include "tst_action_record_list.moc"
