/*
 * Checks a ticket store on real SQLite files and pins its behaviour: the exact table text the
 * sqlite3 tool reads back, lookups, duplicate ids, clean-up by instant with the cut-off included,
 * reopening, and ids that contain quotes. A message handler installed once keeps every critical
 * log line, so a test can require none, or exactly one with a given prefix. A signal spy counts
 * the store's degraded signals. Each slot gets a fresh file in one temporary folder. The fatal
 * open runs this same program again as a child with a variable set; main then only opens the store
 * and returns 0, so any other ending comes from the open itself.
 */
#include "validation/TicketDb.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Critical messages captured since the last init, in order; tests check its size and its first
// entry.
QStringList g_critical;
QtMessageHandler g_previous = nullptr;
// Records critical messages and still passes every message to the handler installed before it, so
// the test output keeps its log lines.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg)
        g_critical << text;
    if (g_previous)
        g_previous(type, context, text);
}

// Only the id and the time vary between rows; the other columns are fixed so a test changes one
// thing at a time.
TicketDbRow row(const QString& id, quint32 time)
{
    TicketDbRow r;
    r.ticketId = id;
    r.deviceId = QStringLiteral("dev-1");
    r.vehicleId = QStringLiteral("bus-7");
    r.routeId = 66;
    r.routeExecutionId = 5551;
    r.stopId = 101;
    r.validationTime = time;
    return r;
}

// Child mode: open the store named by the variable and stop; the parent
// reads how the child ended.
const char* const ChildVariable = "VEK_TICKETDB_OPEN";

} // namespace

class TestTicketDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void schemaIsVerbatim();
    void emptyStore();
    void insertAndFind();
    void duplicateKeepsRow();
    void cleanIncludesCutOff();
    void rowsSurviveReopening();
    void valuesAreBound();
    void unopenableFileIsFatal();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    // The pre-increment makes the first file tickets1.sqlite, and numbers never repeat within a
    // run, so no slot sees rows from another.
    QString nextFile() { return m_dir.filePath(QStringLiteral("tickets%1.sqlite").arg(++m_files)); }
};

void TestTicketDb::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Installed once for the whole run; the previous handler is kept so capture can chain to it.
    g_previous = qInstallMessageHandler(capture);
}

void TestTicketDb::init()
{
    // Clears what the previous slot captured, since every slot checks only its own critical lines.
    g_critical.clear();
}

void TestTicketDb::schemaIsVerbatim()
{
    const QString file = nextFile();
    {
        // The store lives only in this scope, so it is gone before the sqlite3 tool opens the
        // file.
        TicketDb store;
        store.dbConnect(file, QStringLiteral("QSQLITE"));
        store.dbCreate();
    }
    QProcess sqlite;
    // Needs the sqlite3 command on the path; .schema prints the CREATE statements as stored, so
    // the expected text keeps the column padding exactly.
    sqlite.start(QStringLiteral("sqlite3"), {file, QStringLiteral(".schema")});
    QVERIFY(sqlite.waitForFinished(10000));
    const QString schema = QString::fromUtf8(sqlite.readAllStandardOutput());
    QVERIFY2(schema.contains(QStringLiteral(
                 "CREATE TABLE barcodetickets (ticketId         VARCHAR(64) PRIMARY "
                 "KEY,validationTime   UNSIGNED BIG INT,deviceId         VARCHAR(32),vehicleId        "
                 "VARCHAR(32),routeId          UNSIGNED BIG INT,routeExecutionId UNSIGNED BIG "
                 "INT,stopId           UNSIGNED BIG INT);")),
             qPrintable(schema));
    QVERIFY2(schema.contains(QStringLiteral("CREATE TABLE cardblackist (cardUid          VARCHAR(64) "
                                            "PRIMARY KEY,blockReason      UNSIGNED BIG INT);")),
             qPrintable(schema));
}

void TestTicketDb::emptyStore()
{
    TicketDb store;
    store.dbConnect(nextFile(), QStringLiteral("QSQLITE"));
    store.dbCreate();
    // The spy is made after dbCreate, so only signals from the lookup and the clean below count.
    QSignalSpy degraded(&store, &TicketDb::degraded);
    QVERIFY(!store.exists(QStringLiteral("T-1")));
    // A clean on an empty table removes nothing, reports 0 and logs no critical line.
    QCOMPARE(store.clean(QDateTime::currentDateTimeUtc()), 0);
    QVERIFY(g_critical.isEmpty());
    QCOMPARE(degraded.count(), 0);
}

void TestTicketDb::insertAndFind()
{
    TicketDb store;
    store.dbConnect(nextFile(), QStringLiteral("QSQLITE"));
    store.dbCreate();
    store.insert(row(QStringLiteral("T-1"), 1700000000));
    QVERIFY(store.exists(QStringLiteral("T-1")));
    QVERIFY(!store.exists(QStringLiteral("T-2")));
    QVERIFY(g_critical.isEmpty());
}

void TestTicketDb::duplicateKeepsRow()
{
    const QString file = nextFile();
    TicketDb store;
    store.dbConnect(file, QStringLiteral("QSQLITE"));
    store.dbCreate();
    store.insert(row(QStringLiteral("T-1"), 1700000000));
    // The spy is made after the first insert, so the one expected signal comes from the duplicate
    // id.
    QSignalSpy degraded(&store, &TicketDb::degraded);
    store.insert(row(QStringLiteral("T-1"), 1800000000));
    QCOMPARE(degraded.count(), 1);
    QCOMPARE(g_critical.size(), 1);
    QVERIFY2(g_critical.first().startsWith(
                 QStringLiteral("[ticketdb] Could not execute 'insert' query for id 'T-1': ")),
             qPrintable(g_critical.first()));
    // The first row is kept as it was: a clean before the second time
    // removes it, so its time is still the first one.
    QCOMPARE(store.clean(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)), 1);
    QVERIFY(!store.exists(QStringLiteral("T-1")));
}

void TestTicketDb::cleanIncludesCutOff()
{
    TicketDb store;
    store.dbConnect(nextFile(), QStringLiteral("QSQLITE"));
    store.dbCreate();
    store.insert(row(QStringLiteral("before"), 999));
    store.insert(row(QStringLiteral("at"), 1000));
    store.insert(row(QStringLiteral("after"), 1001));
    // The cut-off in another zone is the same instant.
    const QDateTime cutOff = QDateTime::fromSecsSinceEpoch(1000, Qt::OffsetFromUTC, 7200);
    // Times 999, 1000 and 1001 against epoch second 1000 given at UTC+2 (7200 s): 999 and 1000 go,
    // so the bound is inclusive and only the instant counts, not the zone's wall-clock reading.
    QCOMPARE(store.clean(cutOff), 2);
    QVERIFY(!store.exists(QStringLiteral("before")));
    QVERIFY(!store.exists(QStringLiteral("at")));
    QVERIFY(store.exists(QStringLiteral("after")));
}

void TestTicketDb::rowsSurviveReopening()
{
    const QString file = nextFile();
    {
        TicketDb store;
        store.dbConnect(file, QStringLiteral("QSQLITE"));
        store.dbCreate();
        store.insert(row(QStringLiteral("kept"), 1000));
    }
    // A second store on the same file runs dbCreate again; the row written before must still be
    // found, so creating on an existing file keeps its rows.
    TicketDb again;
    again.dbConnect(file, QStringLiteral("QSQLITE"));
    again.dbCreate();
    QVERIFY(again.exists(QStringLiteral("kept")));
}

void TestTicketDb::valuesAreBound()
{
    TicketDb store;
    store.dbConnect(nextFile(), QStringLiteral("QSQLITE"));
    store.dbCreate();
    const QString hostile = QStringLiteral("x'); DROP TABLE barcodetickets; --");
    // The id holds a quote and SQL text; it must be stored and found verbatim, which holds only if
    // the text is not spliced into the statement.
    store.insert(row(hostile, 1000));
    QVERIFY(store.exists(hostile));
    // A string that would match every row if placed inside the statement text must find nothing.
    QVERIFY(!store.exists(QStringLiteral("' OR '1'='1")));
    QVERIFY(g_critical.isEmpty());
}

void TestTicketDb::unopenableFileIsFatal()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The folder does not exist, so SQLite cannot create the file there.
    const QString path = m_dir.filePath(QStringLiteral("missing-folder/tickets.sqlite"));
    environment.insert(QLatin1String(ChildVariable), path);
    child.setProcessEnvironment(environment);
    // Runs this same test binary; main sees the variable and takes the child branch instead of the
    // tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // A normal return from main's child branch gives code 0, so a crash or a nonzero code shows
    // that dbConnect itself ended the process.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    const QString output = QString::fromUtf8(child.readAllStandardError());
    // The child's standard error must carry the open failure with the full path.
    QVERIFY2(output.contains(QStringLiteral("[ticketdb] Failed to open '") + path + "': "),
             qPrintable(output));
}

int main(int argc, char** argv)
{
    // Created first, so both the child branch and the tests run with an application object.
    QCoreApplication application(argc, argv);
    const QString childPath = qEnvironmentVariable(ChildVariable);
    // An unset or empty variable means a normal test run.
    if (!childPath.isEmpty()) {
        TicketDb store;
        store.dbConnect(childPath, QStringLiteral("QSQLITE"));
        // Reached only if dbConnect returns; the parent slot counts this exit as a failure.
        return 0;
    }
    TestTicketDb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ticket_db.moc"
