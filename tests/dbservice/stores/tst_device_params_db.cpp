// The device-parameter store: unchanged parameters are not written again,
// every write and removal is announced, lookups come from the cache and fall
// back to the table, a key the table lacked is not asked again until the
// file or the store changes, a failed write leaves the cache alone, and
// receivers of the signals may call back into the store.
#include "dbservice/DeviceParamsDB.h"

#include "data/backoffice/BackofficeTestSupport.h"
#include "data/backoffice/records/RecordMetaTypes.h"
#include "dbservice/stores/StoreTestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using backofficetest::clearLog;
using backofficetest::logHas;
using backofficetest::logLines;
using storetest::param;
using storetest::RawFile;
using tulvan::KeyValue;

namespace {

// Counts the captured log lines that contain the text since the last clearLog; a line with the
// text twice still counts once.
int countLines(const QString& text)
{
    int n = 0;
    for (const QString& line : logLines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

// The store logs this once for each executed insert-or-replace, so counting these lines counts the
// rows actually written.
const QString kInsertLine = QStringLiteral("Executed query : INSERT OR REPLACE INTO DeviceParams");

} // namespace

// Each test starts on a new temporary directory and an empty log, so no database file or log line
// is carried over from one test to the next.
class TestDeviceParamsDB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void syncAnswerWritesOnlyWhatChanged();
    void changedValueReplacesRowAndCache();
    void removeAnnouncesTheParameterAsItWas_data();
    void removeAnnouncesTheParameterAsItWas();
    void removeOfUnknownParameterIsSkipped();
    void lookupsUseCacheThenTable();
    void emptyTableIsAskedAgain();
    void absentKeyIsAskedAgainAfterWrites_data();
    void absentKeyIsAskedAgainAfterWrites();
    void failedLookupIsNotTakenForAbsence();
    void absentKeyAcrossThreads();
    void failedWriteLeavesCacheAlone();
    void receiversMayCallBackIntoTheStore();
    void valuesAreBound();
    void unopenableFileAnswersNull();

private:
    // The store creates this file and its table when it is constructed;
    // failedLookupIsNotTakenForAbsence drops that table right after construction.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("deviceParams.sqlite")); }
    // Replaced in init and released in cleanup, which deletes the directory together with the
    // database file.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestDeviceParamsDB::initTestCase()
{
    // Lets the signal spies hold record pointers and lets value<KeyValue::Ptr>() read them back
    // from the recorded arguments.
    tulvan::registerRecordMetaTypes();
    // Sends every Qt message to the capture buffer that logHas, logLines and countLines read. It
    // is installed once for the whole run.
    qInstallMessageHandler(backofficetest::captureMessages);
}

void TestDeviceParamsDB::init()
{
    // A fresh directory for each test, so every store opens a file that no earlier test wrote.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Keeps lines from the previous test out of this test's counts.
    clearLog();
}

void TestDeviceParamsDB::cleanup()
{
    // Runs after the test's local stores are already destroyed, so the file is closed before the
    // directory goes.
    m_dir.reset();
}

void TestDeviceParamsDB::syncAnswerWritesOnlyWhatChanged()
{
    // The fourth argument of param is the description, as the description check in
    // changedValueReplacesRowAndCache shows.
    const QList<KeyValue::Ptr> answer{param(1, "PASSBACK_TIME", "60"), param(2, "PIS_MEDIA_CONFIG", "{}", "media"),
                                      param(3, "CARD_VALIDATION_HIDE_NAME", "0")};
    {
        // Scoped so this store is destroyed before the second one opens the same file.
        DeviceParamsDB store(dbPath());
        QSignalSpy changed(&store, &DeviceParamsDB::changed);
        store.insertList(answer);
        // All three parameters are new, so each one is announced once and written once.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(countLines(kInsertLine), 3);
    }
    // A new store loads the table; the same answer again writes nothing.
    clearLog();
    // A fresh store has nothing in memory. Finding three rows proves that the first store's writes
    // reached the file.
    DeviceParamsDB store(dbPath());
    QCOMPARE(store.findAll().size(), 3);
    QSignalSpy changed(&store, &DeviceParamsDB::changed);
    store.insertList(answer);
    // The comparison is made against rows loaded from the table. Nothing is kept from the earlier
    // store.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(countLines(kInsertLine), 0);
    // Only two of the three skip lines are checked. The zero insert count also covers the third
    // parameter.
    QVERIFY(logHas("D [db::deviceParams] Skipping insert. Item has not changed : PASSBACK_TIME"));
    QVERIFY(logHas("D [db::deviceParams] Skipping insert. Item has not changed : PIS_MEDIA_CONFIG"));
}

void TestDeviceParamsDB::changedValueReplacesRowAndCache()
{
    DeviceParamsDB store(dbPath());
    store.insertList({param(1, "PASSBACK_TIME", "60"), param(2, "OTHER", "x")});
    QSignalSpy changed(&store, &DeviceParamsDB::changed);
    clearLog();

    // Only PASSBACK_TIME differs from what is stored, so exactly one change is announced, and it
    // carries the new value.
    store.insertList({param(1, "PASSBACK_TIME", "90"), param(2, "OTHER", "x")});
    QCOMPARE(changed.count(), 1);
    const auto announced = changed.at(0).at(0).value<KeyValue::Ptr>();
    QCOMPARE(announced->value(), QStringLiteral("90"));
    QCOMPARE(store.find(QStringLiteral("PASSBACK_TIME"))->value(), QStringLiteral("90"));
    // The lookup is answered from the cache with 90, so the cache entry was replaced along with
    // the row.
    QVERIFY(logHas("D [db::deviceParams] Retrieving item from cache : PASSBACK_TIME"));

    RawFile raw(dbPath());
    // Still two rows: the replace overwrote row 1 and did not add a third.
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM DeviceParams").toInt(), 2);
    QCOMPARE(raw.scalar("SELECT value FROM DeviceParams WHERE id = 1").toString(), QStringLiteral("90"));
    // A change of the description alone is a change too.
    store.insert(param(2, "OTHER", "x", "described"));
    // Same id, key and value but a new description counts as a second change.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(raw.scalar("SELECT description FROM DeviceParams WHERE id = 2").toString(), QStringLiteral("described"));
}

void TestDeviceParamsDB::removeAnnouncesTheParameterAsItWas_data()
{
    // Runs the removal once through remove(int) and once through remove(QString).
    QTest::addColumn<bool>("byId");
    QTest::newRow("by id") << true;
    QTest::newRow("by key") << false;
}

void TestDeviceParamsDB::removeAnnouncesTheParameterAsItWas()
{
    QFETCH(bool, byId);
    DeviceParamsDB store(dbPath());
    store.insertList({param(4, "PIS_MEDIA_CONFIG", "{\"a\":1}"), param(5, "KEEP", "k")});
    QSignalSpy removed(&store, &DeviceParamsDB::removed);
    QSignalSpy changed(&store, &DeviceParamsDB::changed);

    if (byId)
        store.remove(4);
    else
        store.remove(QStringLiteral("PIS_MEDIA_CONFIG"));

    QCOMPARE(removed.count(), 1);
    // A removal emits only removed, never changed.
    QCOMPARE(changed.count(), 0);
    const auto gone = removed.at(0).at(0).value<KeyValue::Ptr>();
    // The announced parameter is the one held before removal, with its id and its old value
    // intact.
    QCOMPARE(gone->id(), 4);
    QCOMPARE(gone->value(), QStringLiteral("{\"a\":1}"));
    clearLog();
    // The cache entry is gone too, so the lookup ends in the not-found log.
    QVERIFY(!store.find(QStringLiteral("PIS_MEDIA_CONFIG")));
    QVERIFY(logHas("D [db::deviceParams] Requested DeviceParam key not found : PIS_MEDIA_CONFIG"));
    QCOMPARE(store.findAll().keys(), QStringList{"KEEP"});
    RawFile raw(dbPath());
    // The row is deleted from the file and the other row stays.
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM DeviceParams").toInt(), 1);
}

void TestDeviceParamsDB::removeOfUnknownParameterIsSkipped()
{
    DeviceParamsDB store(dbPath());
    store.insert(param(1, "A", "1"));
    QSignalSpy removed(&store, &DeviceParamsDB::removed);
    clearLog();
    // An unknown id and an unknown key each log a skip line. Neither emits removed nor runs a
    // DELETE.
    store.remove(99);
    store.remove(QStringLiteral("B"));
    QCOMPARE(removed.count(), 0);
    QVERIFY(logHas("D [db::deviceParams] Skipping item removal. Item does not exist : 99"));
    QVERIFY(logHas("D [db::deviceParams] Skipping item removal. Item does not exist : B"));
    QCOMPARE(countLines("DELETE FROM DeviceParams"), 0);
    // The existing parameter is untouched by the skipped removals.
    QVERIFY(store.find(QStringLiteral("A")));
}

void TestDeviceParamsDB::lookupsUseCacheThenTable()
{
    DeviceParamsDB store(dbPath());
    store.insert(param(1, "PASSBACK_TIME", "60"));
    clearLog();

    // From the cache, without a query.
    QCOMPARE(store.find(QStringLiteral("PASSBACK_TIME"))->value(), QStringLiteral("60"));
    QVERIFY(logHas("D [db::deviceParams] Retrieving item from cache : PASSBACK_TIME"));
    // No query line at all: a cache hit never touches the database.
    QCOMPARE(countLines("Executed query"), 0);

    // Written by another process after the cache was loaded: found in the
    // table, then kept in the cache.
    RawFile raw(dbPath());
    // RawFile is a second connection, so the store's cache does not know about this row. The
    // description is bound as a null string.
    QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value, description) VALUES (?, ?, ?, ?, ?)",
                     {8, 3, "LATE", "late value", QVariant(QVariant::String)}));
    // A cache miss by key falls back to one query on the table.
    const auto late = store.find(QStringLiteral("LATE"));
    QVERIFY(late);
    QCOMPARE(late->value(), QStringLiteral("late value"));
    QCOMPARE(late->carrierId(), 3);
    // A NULL description comes back as a null keyDescription, not as an empty string.
    QVERIFY(late->toJson().value("keyDescription").isNull());
    QCOMPARE(countLines("Executed query : SELECT * FROM DeviceParams WHERE key = LATE"), 0); // values stay bound
    // Exactly one keyed query is made, with a placeholder in its text.
    QCOMPARE(countLines("Executed query : SELECT * FROM DeviceParams WHERE key = ?"), 1);
    // The row found in the table is added to the cache, so findAll lists it.
    QVERIFY(store.findAll().contains("LATE"));
    clearLog();
    QVERIFY(store.find(QStringLiteral("LATE")));
    // The second lookup of LATE is served from the cache with no query.
    QCOMPARE(countLines("Executed query"), 0);

    // By id the table is always asked.
    QVERIFY(raw.exec("UPDATE DeviceParams SET value = 'new' WHERE id = 1"));
    QCOMPARE(store.find(1)->value(), QStringLiteral("new"));
    // The key lookup now answers "new" rather than the 60 loaded earlier. The by-id read is
    // reflected in later key lookups.
    QCOMPARE(store.find(QStringLiteral("PASSBACK_TIME"))->value(), QStringLiteral("new"));
    // An unknown id gives null and its own not-found line, distinct from the key one.
    QVERIFY(!store.find(77));
    QVERIFY(logHas("D [db::deviceParams] Requested DeviceParam Id not found : 77"));
}

void TestDeviceParamsDB::emptyTableIsAskedAgain()
{
    DeviceParamsDB store(dbPath());
    clearLog();
    // An empty result is not kept as loaded: each findAll on an empty table queries again, two
    // calls giving two queries.
    QVERIFY(store.findAll().isEmpty());
    QVERIFY(store.findAll().isEmpty());
    QCOMPARE(countLines("Executed query : SELECT * FROM DeviceParams"), 2);
    RawFile raw(dbPath());
    QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value) VALUES (1, 1, 'K', 'v')"));
    // The row written by the other connection shows up on the next query.
    QCOMPARE(store.findAll().size(), 1);
    clearLog();
    // Once the table has rows, findAll is served from the cache with no query.
    QCOMPARE(store.findAll().size(), 1);
    QCOMPARE(countLines("Executed query"), 0);
}

void TestDeviceParamsDB::absentKeyIsAskedAgainAfterWrites_data()
{
    // What happens after "LATE" was looked up and found absent; in every
    // row but the store's own insert, the row comes from another connection
    // (as another program would write it).
    QTest::addColumn<QString>("event");
    // found is what the last lookup of LATE should answer after the event.
    QTest::addColumn<bool>("found");
    // Only this row expects the remembered absence to hold.
    QTest::newRow("nothing: still absent, without a query") << "none" << false;
    QTest::newRow("written through another connection") << "raw" << true;
    QTest::newRow("written by the store") << "insert" << true;
    QTest::newRow("another key written by the store") << "insert other" << true;
    QTest::newRow("synchronisation answer without changes") << "sync unchanged" << true;
    QTest::newRow("another key removed by the store") << "remove other" << true;
    QTest::newRow("absent keys forgotten") << "forget" << true;
}

void TestDeviceParamsDB::absentKeyIsAskedAgainAfterWrites()
{
    QFETCH(QString, event);
    QFETCH(bool, found);
    DeviceParamsDB store(dbPath());
    // Two rows, so there is another key for the store to write or remove.
    store.insertList({param(1, "A", "1"), param(2, "B", "2")});
    // The first miss queries the table and remembers that LATE is absent.
    QVERIFY(!store.find(QStringLiteral("LATE")));
    clearLog();
    // The second miss is answered from that memory, with no query.
    QVERIFY(!store.find(QStringLiteral("LATE")));
    QCOMPARE(countLines("Executed query"), 0);
    QVERIFY(logHas("D [db::deviceParams] Requested DeviceParam key not found : LATE"));

    RawFile raw(dbPath());
    // Writes LATE through the other connection, without the store's knowledge.
    const auto writeRaw = [&] {
        QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value) VALUES (8, 1, 'LATE', 'late')"));
    };
    if (event == QLatin1String("raw")) {
        // The file alone changed, yet the next lookup finds LATE, so the remembered absence does
        // not outlive a change to the file.
        writeRaw();
    } else if (event == QLatin1String("insert")) {
        store.insert(param(8, "LATE", "late"));
    } else if (event == QLatin1String("insert other")) {
        writeRaw();
        store.insert(param(3, "C", "3"));
    } else if (event == QLatin1String("sync unchanged")) {
        writeRaw();
        // This answer writes nothing, since row A is unchanged, yet the data table expects LATE to
        // be found afterwards.
        store.insertList({param(1, "A", "1")});
    } else if (event == QLatin1String("remove other")) {
        writeRaw();
        store.remove(QStringLiteral("B"));
    } else if (event == QLatin1String("forget")) {
        writeRaw();
        // Drops the remembered absences explicitly.
        store.forgetAbsentKeys();
    }
    const KeyValue::Ptr late = store.find(QStringLiteral("LATE"));
    QCOMPARE(bool(late), found);
    if (found)
        QCOMPARE(late->value(), QStringLiteral("late"));

    // Once found it is a parameter like any other: removed or replaced by
    // the store, that is what the next lookup answers.
    if (found) {
        store.insert(param(8, "LATE", "later"));
        QCOMPARE(store.find(QStringLiteral("LATE"))->value(), QStringLiteral("later"));
        // A key found this way is forgotten on removal like any other key.
        store.remove(QStringLiteral("LATE"));
        QVERIFY(!store.find(QStringLiteral("LATE")));
        store.insert(param(8, "LATE", "back"));
        QCOMPARE(store.find(QStringLiteral("LATE"))->value(), QStringLiteral("back"));
    }
}

void TestDeviceParamsDB::failedLookupIsNotTakenForAbsence()
{
    DeviceParamsDB store(dbPath());
    RawFile raw(dbPath());
    // Dropping the table under the store makes the key query fail instead of returning no row.
    QVERIFY(raw.exec("DROP TABLE DeviceParams"));
    clearLog();
    // A failed query answers null and logs one critical error.
    QVERIFY(!store.find(QStringLiteral("LATE")));
    QCOMPARE(countLines("C [db::deviceParams] ERROR: Could not execute query : SELECT * FROM DeviceParams WHERE key"), 1);

    // The table is back (restored by another connection): the failed
    // lookup was no answer, so the key is asked again and found.
    QVERIFY(raw.exec("CREATE TABLE DeviceParams (id BIG INT, carrierId INT, key VARCHAR(64), value VARCHAR(256), "
                     "description VARCHAR(256), PRIMARY KEY (id, key))"));
    QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value) VALUES (8, 1, 'LATE', 'late')"));
    // The failure was not remembered as absence, so the table is queried again and the new row is
    // found.
    const KeyValue::Ptr late = store.find(QStringLiteral("LATE"));
    QVERIFY(late);
    QCOMPARE(late->value(), QStringLiteral("late"));
}

void TestDeviceParamsDB::absentKeyAcrossThreads()
{
    // A worker thread has a connection of its own: what it found absent is
    // not taken for the store's thread, and a row written meanwhile by
    // another connection is found from both.
    DeviceParamsDB store(dbPath());
    RawFile raw(dbPath());
    // Runs one lookup on a new thread and blocks until the thread ends. found starts true, so a
    // lookup that never ran fails the negative checks.
    const auto onWorker = [&store](const char* key) {
        bool found = true;
        // wait() orders the thread's write to found before the caller reads it.
        QScopedPointer<QThread> worker(QThread::create([&] { found = bool(store.find(QString::fromLatin1(key))); }));
        worker->start();
        worker->wait();
        return found;
    };
    // The store's thread remembers LATE as absent. The worker's own miss does not change that.
    QVERIFY(!store.find(QStringLiteral("LATE")));
    QVERIFY(!onWorker("LATE"));
    QVERIFY(!store.find(QStringLiteral("LATE")));
    QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value) VALUES (8, 1, 'LATE', 'late')"));
    // OTHER does not exist yet, so the worker's lookup misses.
    QVERIFY(!onWorker("OTHER"));
    QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value) VALUES (9, 1, 'OTHER', 'other')"));
    // Once another connection writes OTHER, the worker finds it on its next lookup.
    QVERIFY(onWorker("OTHER"));
    // The store's thread finds LATE despite its earlier miss, because the file changed in between.
    const KeyValue::Ptr late = store.find(QStringLiteral("LATE"));
    QVERIFY(late);
    QCOMPARE(late->value(), QStringLiteral("late"));

    // A thread that lives on, as the validators' does: between its lookups
    // its statements keep no read open, so a row written meanwhile by
    // another connection is found at its next lookup.
    QThread validator;
    validator.start();
    QObject context;
    // Lambdas invoked on context now run on the validator thread.
    context.moveToThread(&validator);
    const auto onValidator = [&](const char* key) {
        bool found = true;
        // The blocking connection returns only after the lambda has run, so found is set. It must
        // not be called from the validator thread itself, or it would wait on itself.
        QMetaObject::invokeMethod(
                &context, [&] { found = bool(store.find(QString::fromLatin1(key))); },
                Qt::BlockingQueuedConnection);
        return found;
    };
    QVERIFY(!onValidator("LATER"));
    // Two misses in a row on the same long-lived thread.
    QVERIFY(!onValidator("LATER"));
    QVERIFY(raw.exec("INSERT INTO DeviceParams (id, carrierId, key, value) VALUES (10, 1, 'LATER', 'later')"));
    // The row written between lookups is found, so nothing from the earlier misses stays open or
    // remembered.
    QVERIFY(onValidator("LATER"));
    // The thread is stopped and joined before the QThread object goes out of scope while still
    // running.
    validator.quit();
    validator.wait();
}

void TestDeviceParamsDB::failedWriteLeavesCacheAlone()
{
    DeviceParamsDB store(dbPath());
    store.insert(param(1, "PASSBACK_TIME", "60"));
    QSignalSpy changed(&store, &DeviceParamsDB::changed);
    QSignalSpy removed(&store, &DeviceParamsDB::removed);
    RawFile raw(dbPath());
    // With the table gone, every later write fails.
    QVERIFY(raw.exec("DROP TABLE DeviceParams"));
    clearLog();

    // The failed replace emits nothing, logs one critical line and leaves the cached value at 60.
    store.insert(param(1, "PASSBACK_TIME", "90"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(countLines("C [db::deviceParams] ERROR: Could not execute query : INSERT OR REPLACE"), 1);
    QCOMPARE(store.find(QStringLiteral("PASSBACK_TIME"))->value(), QStringLiteral("60"));
    // A failed removal emits nothing and keeps the cached entry findable.
    store.remove(QStringLiteral("PASSBACK_TIME"));
    QCOMPARE(removed.count(), 0);
    QVERIFY(store.find(QStringLiteral("PASSBACK_TIME")));
}

void TestDeviceParamsDB::receiversMayCallBackIntoTheStore()
{
    DeviceParamsDB store(dbPath());
    QStringList seen;
    // Direct connections: the receivers run inside insert and remove. With
    // the store's lock still held they would dead-lock here.
    connect(&store, &DeviceParamsDB::changed, this,
            [&](KeyValue::Ptr p) {
                // Calls find from inside the changed receiver. The new value is already in the
                // cache when the signal fires.
                seen << QStringLiteral("changed %1=%2").arg(p->key(), store.find(p->key())->value());
                // A nested insert from the receiver emits changed again, before the outer insert
                // returns.
                if (p->key() == QLatin1String("A"))
                    store.insert(param(2, "B", "from receiver"));
            },
            Qt::DirectConnection);
    // Calls findAll from inside the removed receiver.
    connect(&store, &DeviceParamsDB::removed, this,
            [&](KeyValue::Ptr p) { seen << QStringLiteral("removed %1 left %2").arg(p->key()).arg(store.findAll().size()); },
            Qt::DirectConnection);

    store.insert(param(1, "A", "1"));
    store.remove(1);
    // The expected order: A is announced, then the nested B, then the removal of A with only B
    // left, which shows the cache is updated before removed is emitted.
    QCOMPARE(seen, (QStringList{"changed A=1", "changed B=from receiver", "removed A left 1"}));
}

void TestDeviceParamsDB::valuesAreBound()
{
    DeviceParamsDB store(dbPath());
    // A key holding a quote, a statement separator and a comment marker.
    const QString key = QStringLiteral("K'); DROP TABLE DeviceParams; --");
    store.insert(param(1, key, "it's \"quoted\""));
    // A second store reloads the file and finds one row with the exact key and value, so both were
    // stored as data.
    DeviceParamsDB reloaded(dbPath());
    QCOMPARE(reloaded.findAll().size(), 1);
    QCOMPARE(reloaded.find(key)->value(), QStringLiteral("it's \"quoted\""));
    // Removal by the same key matches it exactly and empties the table.
    reloaded.remove(key);
    QVERIFY(reloaded.findAll().isEmpty());
}

void TestDeviceParamsDB::unopenableFileAnswersNull()
{
    // The folder does not exist, so the file cannot be opened.
    DeviceParamsDB store(m_dir->filePath(QStringLiteral("missing/folder/deviceParams.sqlite")));
    QSignalSpy changed(&store, &DeviceParamsDB::changed);
    // With no open database, reads answer null or empty.
    QVERIFY(!store.find(QStringLiteral("A")));
    QVERIFY(store.findAll().isEmpty());
    // The insert emits nothing, and nothing becomes findable afterwards.
    store.insert(param(1, "A", "1"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!store.find(QStringLiteral("A")));
    // The open failure may be logged more than once, for example once per attempt.
    QVERIFY(countLines("ERROR: Database open failed") >= 1);
    // The key lookup still runs and is logged as a failed query.
    QVERIFY(logHas("C [db::deviceParams] ERROR: Could not execute query : SELECT * FROM DeviceParams WHERE key = ?"));
}

QTEST_GUILESS_MAIN(TestDeviceParamsDB)
#include "tst_device_params_db.moc"
