// One SQLite connection per thread: made on first use, removed when its
// thread ends, statements timed and logged, values bound as parameters, and
// concurrent writers that wait for each other instead of failing.
#include "data/backoffice/db/Database.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <functional>

using namespace tulvan;

namespace {

// Collects the log lines of one test.
class LogCapture
{
public:
    LogCapture() { s_lines.clear(); s_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }
    static int count(const QString& text)
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker locker(&s_mutex);
        const char* level = type == QtCriticalMsg ? "C " : type == QtWarningMsg ? "W " : type == QtDebugMsg ? "D " : "I ";
        s_lines << QString::fromLatin1(level) + message;
    }
    static QMutex s_mutex;
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
QMutex LogCapture::s_mutex;
QStringList LogCapture::s_lines;
QtMessageHandler LogCapture::s_previous = nullptr;

// Runs a function on a new thread and waits for the thread to end.
void runOnThread(const std::function<void()>& function)
{
    QThread* thread = QThread::create(function);
    thread->start();
    thread->wait();
    delete thread;
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void oneConnectionPerThread();
    void connectionRemovedWhenThreadEnds();
    void missingFolder();
    void tableExistsIgnoresCase();
    void userVersion();
    void valuesAreBound();
    void concurrentWritersWait();
    void newObjectNeverReusesOldConnection();

private:
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestDatabase::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestDatabase::oneConnectionPerThread()
{
    LogCapture log;
    Database db(m_dir->filePath(QStringLiteral("a.db")));
    const QString first = db.database().connectionName();
    QCOMPARE(db.database().connectionName(), first);
    QVERIFY(QUuid(first).isNull() == false);
    QCOMPARE(first, QUuid(first).toString());
    QString second;
    runOnThread([&] {
        second = db.database().connectionName();
        db.execute(QStringLiteral("SELECT 1"));
    });
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(LogCapture::count(QStringLiteral("[db::customer] Creating new Database connection for thread ")), 2);
}

void TestDatabase::connectionRemovedWhenThreadEnds()
{
    Database db(m_dir->filePath(QStringLiteral("b.db")));
    QString name;
    bool registeredWhileRunning = false;
    runOnThread([&] {
        name = db.database().connectionName();
        registeredWhileRunning = QSqlDatabase::contains(name);
    });
    QVERIFY(!name.isEmpty());
    QVERIFY(registeredWhileRunning);
    QVERIFY(!QSqlDatabase::contains(name));
}

void TestDatabase::missingFolder()
{
    LogCapture log;
    Database db(m_dir->filePath(QStringLiteral("missing/folder/c.db")));
    db.database();
    db.database();
    QCOMPARE(LogCapture::count(QStringLiteral("C [db::customer] ERROR: Database open failed : ")), 1);
    QSqlQuery query = db.execute(QStringLiteral("CREATE TABLE t (v INTEGER)"));
    QVERIFY(!query.isActive());
    QCOMPARE(LogCapture::count(QStringLiteral("C [db::customer] ERROR: Could not execute query : CREATE TABLE t (v INTEGER)")), 1);
    QCOMPARE(LogCapture::count(QStringLiteral("C [db::customer] ERROR: ")), 3);
    QCOMPARE(db.userVersion(), 0);
    QVERIFY(!db.setUserVersion(3));
    QVERIFY(!db.tableExists(QStringLiteral("t")));
}

void TestDatabase::tableExistsIgnoresCase()
{
    Database db(m_dir->filePath(QStringLiteral("d.db")));
    QVERIFY(db.execute(QStringLiteral("CREATE TABLE ActionRecords (id INTEGER PRIMARY KEY)")).isActive());
    QVERIFY(db.execute(QStringLiteral("CREATE VIEW SomeView AS SELECT id FROM ActionRecords")).isActive());
    QVERIFY(db.tableExists(QStringLiteral("actionrecords")));
    QVERIFY(db.tableExists(QStringLiteral("ActionRecords")));
    QVERIFY(!db.tableExists(QStringLiteral("SomeView")));
    QVERIFY(!db.tableExists(QStringLiteral("sqlite_master")));
    QVERIFY(!db.tableExists(QStringLiteral("Other")));
}

void TestDatabase::userVersion()
{
    Database db(m_dir->filePath(QStringLiteral("e.db")));
    QCOMPARE(db.userVersion(), 0);
    QVERIFY(db.setUserVersion(7));
    QCOMPARE(db.userVersion(), 7);
    int seenOnThread = -1;
    runOnThread([&] { seenOnThread = db.userVersion(); });
    QCOMPARE(seenOnThread, 7);
}

void TestDatabase::valuesAreBound()
{
    LogCapture log;
    Database db(m_dir->filePath(QStringLiteral("f.db")));
    QVERIFY(db.execute(QStringLiteral("CREATE TABLE t (v TEXT)")).isActive());
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    QSqlQuery insert = db.query(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
    insert.addBindValue(hostile);
    QVERIFY(db.execute(insert));
    QSqlQuery select = db.execute(QStringLiteral("SELECT v FROM t"));
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), hostile);
    // The logged statement is the prepared text, not the value.
    QCOMPARE(LogCapture::count(QStringLiteral("D [db::customer] Executed query : INSERT INTO t (v) VALUES (?)")), 1);
    QVERIFY(LogCapture::count(QStringLiteral("D [db::customer] Operation completed in : ")) >= 3);
    QCOMPARE(LogCapture::count(hostile), 0);
}

void TestDatabase::concurrentWritersWait()
{
    Database db(m_dir->filePath(QStringLiteral("g.db")));
    QVERIFY(db.execute(QStringLiteral("CREATE TABLE t (v INTEGER)")).isActive());
    QAtomicInt failures;
    auto writer = [&] {
        for (int i = 0; i < 100; ++i) {
            QSqlDatabase connection = db.database();
            connection.transaction();
            QSqlQuery insert = db.query(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
            insert.addBindValue(i);
            if (!insert.exec() || !connection.commit()) {
                failures.ref();
                connection.rollback();
            }
        }
    };
    QThread* a = QThread::create(writer);
    QThread* b = QThread::create(writer);
    a->start();
    b->start();
    a->wait();
    b->wait();
    delete a;
    delete b;
    QCOMPARE(failures.loadRelaxed(), 0);
    QSqlQuery count = db.execute(QStringLiteral("SELECT COUNT(*) FROM t"));
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), 200);
}

void TestDatabase::newObjectNeverReusesOldConnection()
{
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("h%1.db").arg(i);
        Database db(m_dir->filePath(name));
        QCOMPARE(db.database().databaseName(), m_dir->filePath(name));
    }
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
