// One SQLite connection per thread: made on first use, removed when its
// thread ends, statements timed and logged, values bound as parameters, and
// concurrent writers that wait for each other instead of failing.
#include "data/backoffice/connector/Connector.h"
#include "data/backoffice/db/Database.h"

#include <QNetworkAccessManager>
#include <QPointer>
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

// A thread with an event loop that runs functions on itself, blocking.
class Worker
{
public:
    Worker()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~Worker()
    {
        m_thread.quit();
        m_thread.wait();
    }
    void run(const std::function<void()>& function)
    {
        QMetaObject::invokeMethod(&m_context, function, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
};

// Gives the test the calling thread's network manager.
class ExposedConnector : public Connector
{
public:
    using Connector::qnam;
};

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void oneConnectionPerThread();
    void parentOrLogTag();
    void connectionRemovedWhenThreadEnds();
    void missingFolder();
    void tableExistsIgnoresCase();
    void userVersion();
    void valuesAreBound();
    void concurrentWritersWait();
    void newObjectNeverReusesOldConnection();
    void perThreadObjectsOfOwnersNeverMix_data();
    void perThreadObjectsOfOwnersNeverMix();
    void ownerGoneReleasesOtherThreadsObjects();
    void keptStatementsStayWithTheirThread();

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

// Database(path, nullptr) is a database without a parent (it must compile
// as such: a tag taken for a plain text would make it ambiguous); a tag is
// given as its own type and heads the database's log lines.
void TestDatabase::parentOrLogTag()
{
    LogCapture log;
    QObject owner;
    Database orphan(m_dir->filePath(QStringLiteral("p1.db")), nullptr);
    const QSharedPointer<Database> shared = QSharedPointer<Database>::create(m_dir->filePath(QStringLiteral("p2.db")), nullptr);
    Database* owned = new Database(m_dir->filePath(QStringLiteral("p3.db")), &owner);
    Database tagged(m_dir->filePath(QStringLiteral("p4.db")), Database::LogTag("[db::test] "), &owner);
    QCOMPARE(orphan.parent(), nullptr);
    QCOMPARE(shared->parent(), nullptr);
    QCOMPARE(owned->parent(), &owner);
    QCOMPARE(tagged.parent(), &owner);

    const QString opened = QStringLiteral("Creating new Database connection for thread");
    orphan.database();
    QCOMPARE(LogCapture::count(QStringLiteral("[db::customer] ") + opened), 1);
    tagged.database();
    QCOMPARE(LogCapture::count(QStringLiteral("[db::test] ") + opened), 1);
    QCOMPARE(LogCapture::count(QStringLiteral("[db::customer] ") + opened), 1);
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

// A connector and a database each keep an object per thread. One owner
// gone while its worker lives on, the next owner made on that worker must
// get an object of its own, never what the first left behind.
void TestDatabase::perThreadObjectsOfOwnersNeverMix_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("connector, then database") << "connector" << "database";
    QTest::newRow("database, then connector") << "database" << "connector";
    QTest::newRow("database made again") << "database" << "database";
    QTest::newRow("connector made again") << "connector" << "connector";
}

void TestDatabase::perThreadObjectsOfOwnersNeverMix()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QString path = m_dir->filePath(QStringLiteral("mix.db"));
    Worker worker;
    auto use = [&](const QString& kind) {
        if (kind == QLatin1String("connector")) {
            ExposedConnector connector;
            QNetworkAccessManager* manager = nullptr;
            worker.run([&] {
                manager = connector.qnam();
                manager->objectName(); // a real manager, not someone else's object
            });
            QVERIFY(manager != nullptr);
            QVERIFY(qobject_cast<QNetworkAccessManager*>(manager) != nullptr);
        } else {
            Database db(path);
            QString name;
            worker.run([&] {
                name = db.database().connectionName();
                db.execute(QStringLiteral("SELECT 1"));
            });
            QVERIFY(!QUuid(name).isNull());
        }
    };
    use(first);
    use(second);
    use(first);
}

// The per-thread objects of an owner go with it, on every thread that is
// still running, and a worker's connection goes when the worker ends.
void TestDatabase::ownerGoneReleasesOtherThreadsObjects()
{
    Worker worker;
    QPointer<QNetworkAccessManager> manager;
    QString name;
    {
        ExposedConnector connector;
        Database db(m_dir->filePath(QStringLiteral("owner.db")));
        worker.run([&] {
            manager = connector.qnam();
            name = db.database().connectionName();
        });
        QVERIFY(manager);
        QVERIFY(QSqlDatabase::contains(name));
    }
    QVERIFY(!QSqlDatabase::contains(name));
    bool alive = true;
    QTRY_VERIFY_WITH_TIMEOUT((worker.run([&] { alive = !manager.isNull(); }), !alive), 5000);
}

// A statement run at every lookup is prepared once per thread's connection:
// the same one at each call on that thread, another on another thread, gone
// with the connection when its thread ends.
void TestDatabase::keptStatementsStayWithTheirThread()
{
    Database db(m_dir->filePath(QStringLiteral("kept.db")));
    const QString sql = QStringLiteral("PRAGMA data_version");
    const auto runs = [](QSqlQuery* query) {
        const bool ran = query && query->exec() && query->next();
        if (query)
            query->finish();
        return ran;
    };
    QSqlQuery* mine = db.kept(db.database(), sql);
    QVERIFY(runs(mine));
    QCOMPARE(db.kept(db.database(), sql), mine);
    QVERIFY(runs(db.kept(db.database(), sql)));

    Worker worker;
    QSqlQuery* theirs = nullptr;
    bool theirsRuns = false;
    bool theirsStays = false;
    QString name;
    worker.run([&] {
        theirs = db.kept(db.database(), sql);
        theirsRuns = runs(theirs) && runs(db.kept(db.database(), sql));
        theirsStays = db.kept(db.database(), sql) == theirs;
        name = db.database().connectionName();
    });
    QVERIFY(theirsRuns);
    QVERIFY(theirsStays);
    QVERIFY(theirs != mine);

    // Dropped after a failure: prepared again at the next call.
    db.dropKept(sql);
    QVERIFY(runs(db.kept(db.database(), sql)));
    // Another database's connection keeps nothing for this one.
    Database other(m_dir->filePath(QStringLiteral("other.db")));
    QVERIFY(!db.kept(other.database(), sql));
    // A statement that cannot be prepared is not kept.
    QVERIFY(!db.kept(db.database(), QStringLiteral("SELECT * FROM NoSuchTable")));
    QVERIFY(runs(db.kept(db.database(), sql)));

    QString gone;
    bool goneRan = false;
    runOnThread([&] {
        goneRan = runs(db.kept(db.database(), sql));
        gone = db.database().connectionName();
    });
    QVERIFY(goneRan);
    QVERIFY(!gone.isEmpty());
    QVERIFY(!QSqlDatabase::contains(gone));
    QVERIFY(QSqlDatabase::contains(name));
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
