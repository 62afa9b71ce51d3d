// The customer store: rows round-trip, one row per customer and card,
// inserts refresh the last access, lookups bind their values, and clean-up
// deletes old rows with their photos but never a file outside the photo
// folder.
#include "dbservice/CustomerDB.h"

#include "data/backoffice/BackofficeTestSupport.h"
#include "dbservice/stores/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using backofficetest::clearLog;
using backofficetest::logHas;
using backofficetest::logLines;
using storetest::RawFile;
using tulvan::Customer;

namespace {

// Builds a customer whose uuid is derived from the id (42 gives "uuid-42") and whose other fields
// are fixed, so a test only varies id, card, first name and photo path; the last access is left
// unset.
Customer::Ptr customer(int id, const QString& card, const QString& first = QStringLiteral("Anna"),
                       const QString& image = QString())
{
    auto c = Customer::Ptr::create();
    c->setId(id);
    c->setUuid(QStringLiteral("uuid-%1").arg(id));
    c->setSmartCardUuid(card);
    c->setType(QStringLiteral("PT_ADULT"));
    c->setFirstname(first);
    c->setLastname(QStringLiteral("Berg"));
    c->setEmail(QStringLiteral("anna@example.org"));
    c->setMobile(QStringLiteral("+30 600"));
    c->setImage(image);
    c->setAccountCreationDate(QDateTime(QDate(2023, 2, 1), QTime(8, 30, 15), Qt::UTC));
    return c;
}

// Creates or truncates the file and writes five bytes; true only when the open succeeds and all
// five bytes are written, so a failed setup stops the test at its QVERIFY.
bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("photo") == 5;
}

// Drops the milliseconds, matching a store that keeps whole seconds: 12 700 ms after the epoch
// gives 12.
qint64 seconds(const QDateTime& time)
{
    return time.toMSecsSinceEpoch() / 1000;
}

} // namespace

// Each test runs against a store file in its own temporary directory, so no rows, photos or log
// lines carry over from one test to the next.
class TestCustomerDB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowRoundTrips_data();
    void rowRoundTrips();
    void insertReplacesRowOfSameCustomerAndCard();
    void updateRefreshesEveryCardOfTheCustomer();
    void notFoundIsNull();
    void cleanDeletesOldRowsAndTheirPhotos();
    void cleanDeletesNothingBeforeEveryRow_data();
    void cleanDeletesNothingBeforeEveryRow();
    void unopenableFile();

private:
    // The photo folder is ".cache" beside this file, as cleanDeletesOldRowsAndTheirPhotos checks,
    // so photos made under the temporary directory sit inside it.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("customers.sqlite")); }
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestCustomerDB::initTestCase()
{
    // Installed once for the whole run so logHas and logLines can see what the store logs; init
    // empties the captured log before each test.
    qInstallMessageHandler(backofficetest::captureMessages);
}

void TestCustomerDB::init()
{
    // A fresh directory per test; resetting it in cleanup deletes the directory and the store file
    // with it.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    clearLog();
}

void TestCustomerDB::cleanup()
{
    m_dir.reset();
}

void TestCustomerDB::rowRoundTrips_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("byCard");
    QTest::newRow("by id") << "04A1B2C3" << false;
    QTest::newRow("by card") << "04A1B2C3" << true;
    // A quote in a card id is an ordinary value, never SQL.
    QTest::newRow("by card with quotes") << "04'A1\"; DROP TABLE customers; --" << true;
}

void TestCustomerDB::rowRoundTrips()
{
    QFETCH(QString, card);
    QFETCH(bool, byCard);
    CustomerDB store(dbPath());
    auto stored = customer(42, card, QStringLiteral("Anna"), m_dir->filePath(".cache/uuid-42.png"));
    // The record's own last access is not what the row keeps.
    stored->setLastAccessTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // Both bounds are in whole seconds, so a stored time truncated from, say, 12.7 s to 12 s still
    // falls between a before of 12 and an after of 12 or 13.
    const qint64 before = seconds(QDateTime::currentDateTime());
    store.insert(stored);
    const qint64 after = seconds(QDateTime::currentDateTime());

    const Customer::Ptr found = byCard ? store.find(card) : store.find(42);
    QVERIFY(found);
    QCOMPARE(found->id(), 42);
    QCOMPARE(found->uuid(), QStringLiteral("uuid-42"));
    QCOMPARE(found->smartCardUuid(), card);
    QCOMPARE(found->type(), QStringLiteral("PT_ADULT"));
    QCOMPARE(found->firstname(), QStringLiteral("Anna"));
    QCOMPARE(found->lastname(), QStringLiteral("Berg"));
    QCOMPARE(found->email(), QStringLiteral("anna@example.org"));
    QCOMPARE(found->mobile(), QStringLiteral("+30 600"));
    QCOMPARE(found->image(), m_dir->filePath(".cache/uuid-42.png"));
    QCOMPARE(found->accountCreationDate(), QDateTime(QDate(2023, 2, 1), QTime(8, 30, 15), Qt::UTC));
    QVERIFY(found->lastAccessTime().isValid());
    QVERIFY(seconds(found->lastAccessTime()) >= before);
    QVERIFY(seconds(found->lastAccessTime()) <= after);
    QCOMPARE(found->lastAccessTime().toMSecsSinceEpoch() % 1000, 0);
    // A second connection opened after the insert reads the file directly: it sees exactly one
    // row, and the creation date stored as epoch seconds, 1675240215 for 2023-02-01 08:30:15 UTC.
    RawFile raw(dbPath());
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM customers").toInt(), 1);
    QCOMPARE(raw.scalar("SELECT accountCreationDate FROM customers").toLongLong(),
             seconds(QDateTime(QDate(2023, 2, 1), QTime(8, 30, 15), Qt::UTC)));
}

void TestCustomerDB::insertReplacesRowOfSameCustomerAndCard()
{
    CustomerDB store(dbPath());
    store.insert(customer(7, "CARD-1", "Anna"));
    // Gives the row a known old access time so the next insert can be seen to replace it rather
    // than keep it.
    store.updateLastAccessTime(7, QDateTime(QDate(2020, 5, 5), QTime(10, 0), Qt::UTC));
    QCOMPARE(store.find(7)->lastAccessTime(), QDateTime(QDate(2020, 5, 5), QTime(10, 0), Qt::UTC));

    const qint64 before = seconds(QDateTime::currentDateTime());
    // Same id and card as before: the row is replaced, taking the new first name and a last access
    // no earlier than before.
    store.insert(customer(7, "CARD-1", "Anne"));
    const Customer::Ptr found = store.find(QStringLiteral("CARD-1"));
    QCOMPARE(found->firstname(), QStringLiteral("Anne"));
    QVERIFY(seconds(found->lastAccessTime()) >= before);

    // A customer without a card is one row too, however often it is stored,
    // and no empty card id finds it.
    store.insert(customer(8, QString(), "Nocard"));
    // Storing the cardless customer twice still leaves it as one row, so the count of 2 is
    // customer 7 plus customer 8.
    store.insert(customer(8, QString(), "Nocard"));
    RawFile raw(dbPath());
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM customers").toInt(), 2);
    QCOMPARE(store.find(8)->smartCardUuid(), QString());
    // An empty card id comes back as a JSON null, not as an empty string.
    QVERIFY(store.find(8)->toJson().value("smartCardUuid").isNull());
    QVERIFY(!store.find(QString()));
}

void TestCustomerDB::updateRefreshesEveryCardOfTheCustomer()
{
    CustomerDB store(dbPath());
    store.insert(customer(5, "CARD-A"));
    store.insert(customer(5, "CARD-B"));
    store.insert(customer(6, "CARD-C"));
    const QDateTime when(QDate(2024, 3, 1), QTime(12, 0, 30), Qt::UTC);
    // The extra 999 ms are dropped, so both rows of customer 5 read back as exactly when.
    store.updateLastAccessTime(5, when.addMSecs(999)); // whole seconds are kept

    QCOMPARE(store.find(QStringLiteral("CARD-A"))->lastAccessTime(), when);
    QCOMPARE(store.find(QStringLiteral("CARD-B"))->lastAccessTime(), when);
    // Customer 6 is not touched and keeps the access time of its insert, which is later than when.
    QVERIFY(store.find(QStringLiteral("CARD-C"))->lastAccessTime() > when);
    const Customer::Ptr first = store.find(5);
    QVERIFY(first);
    // With two rows for id 5, a lookup by id returns one of them, and the test accepts either,
    // since which one is not fixed.
    QVERIFY(first->smartCardUuid() == QLatin1String("CARD-A") || first->smartCardUuid() == QLatin1String("CARD-B"));
}

void TestCustomerDB::notFoundIsNull()
{
    CustomerDB store(dbPath());
    store.insert(customer(1, "CARD"));
    // Clears the insert's messages so only the two failed lookups are checked.
    clearLog();
    QVERIFY(!store.find(2));
    // Card ids are matched case-sensitively: "card" does not find the row stored as "CARD".
    QVERIFY(!store.find(QStringLiteral("card")));
    QVERIFY(logHas("D [db::customer] Requested customer ID not found : 2"));
    QVERIFY(logHas("D [db::customer] Requested customer not found for cardId : card"));
    // The logged query shows a placeholder, showing that the card id is bound as a value.
    QVERIFY(logHas("D [db::customer] Executing query : SELECT * FROM customers WHERE smartCardUuid = ?"));
}

void TestCustomerDB::cleanDeletesOldRowsAndTheirPhotos()
{
    CustomerDB store(dbPath());
    const QDir dir(m_dir->path());
    QCOMPARE(store.photoFolder(), dir.filePath(".cache"));
    QVERIFY(dir.mkpath(".cache"));
    const QString kept = dir.filePath(".cache/uuid-7.png");
    const QString old = dir.filePath(".cache/uuid-1.png");
    const QString outside = dir.filePath("outside.png");
    const QString linkTarget = dir.filePath("linked.png");
    const QString link = dir.filePath(".cache/uuid-6.png");
    QVERIFY(touch(kept) && touch(old) && touch(outside) && touch(linkTarget));
    // The link's own path lies inside the photo folder but its target does not, so a check on the
    // path alone would not protect linked.png.
    QVERIFY(QFile::link(linkTarget, link));

    const QList<QPair<int, QString>> oldRows{
            {1, old},                                  // deleted with its photo
            {2, QString()},                            // no photo
            {3, dir.filePath(".cache/missing.png")},   // photo already gone
            {4, outside},                              // not in the photo folder
            {5, dir.filePath(".cache/../outside.png")}, // leaves the folder by ".."
            {6, link}};                                // a link to a file outside
    // Each insert stamps the current time; only the six old rows are then moved back to
    // lastAccess, so customer 7 stays recent.
    for (const auto& row : oldRows)
        store.insert(customer(row.first, QStringLiteral("CARD-%1").arg(row.first), "Old", row.second));
    store.insert(customer(7, "CARD-7", "Recent", kept));
    const QDateTime lastAccess(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (const auto& row : oldRows)
        store.updateLastAccessTime(row.first, lastAccess);
    clearLog();

    // All six rows whose last access equals the cut-off are deleted, so a row exactly at the
    // cut-off counts as old; the count covers rows, not photos.
    QCOMPARE(store.clean(lastAccess), 6);

    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(kept));
    QVERIFY(QFile::exists(outside));
    QVERIFY(QFile::exists(linkTarget));
    QVERIFY(store.find(7));
    for (const auto& row : oldRows)
        QVERIFY(!store.find(row.first));
    QVERIFY(logHas(QStringLiteral("D [db::customer] Entry : id=1, lastAccessTime=%1, image=%2")
                           .arg(seconds(lastAccess))
                           .arg(old)));
    QVERIFY(logHas("D [db::customer] Deleting image : " + old));
    QVERIFY(logHas("W [db::customer] Image does not exist : " + dir.filePath(".cache/missing.png")));
    QVERIFY(logHas("W [db::customer] WARN: Image is not in the customer image folder. Not deleting : " + outside));
    QVERIFY(logHas("W [db::customer] WARN: Image is not in the customer image folder. Not deleting : " + link));
    // Counts the image messages: one deletion (row 1), one missing file (row 3) and three refusals
    // (rows 4, 5, 6); the Entry lines write "image=" and match neither pattern.
    int fileOperations = 0;
    for (const QString& line : logLines())
        fileOperations += line.contains("image : ") || line.contains("Image ") ? 1 : 0;
    QCOMPARE(fileOperations, 5); // none for the row without a photo
}

void TestCustomerDB::cleanDeletesNothingBeforeEveryRow_data()
{
    QTest::addColumn<QDateTime>("cutOff");
    // The oldest row was accessed at 2024-01-01 00:00:00 and the other at insert time, so a
    // cut-off one second earlier matches neither.
    QTest::newRow("a second before the oldest") << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC);
    // Seconds before 1970 would wrap round as an unsigned number.
    QTest::newRow("before 1970") << QDateTime(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC);
    // An invalid cut-off must delete nothing rather than being read as some default time.
    QTest::newRow("invalid") << QDateTime();
}

void TestCustomerDB::cleanDeletesNothingBeforeEveryRow()
{
    QFETCH(QDateTime, cutOff);
    CustomerDB store(dbPath());
    store.insert(customer(1, "A"));
    store.insert(customer(2, "B"));
    store.updateLastAccessTime(1, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(store.clean(cutOff), 0);
    RawFile raw(dbPath());
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM customers").toInt(), 2);
}

void TestCustomerDB::unopenableFile()
{
    // The "missing" directory does not exist, so the file cannot be opened; each call fails
    // without throwing: insert only logs, find returns null and clean returns 0.
    CustomerDB store(m_dir->filePath(QStringLiteral("missing/customers.sqlite")));
    store.insert(customer(1, "A"));
    QVERIFY(!store.find(1));
    QCOMPARE(store.clean(QDateTime::currentDateTime()), 0);
    // The failed insert is logged at critical level with the full statement, whose name and
    // surname columns hold the first and last name.
    QVERIFY(logHas(QStringLiteral("C [db::customer] ERROR: Could not execute query : INSERT OR REPLACE INTO customers "
                                  "(id, uuid, smartCardUuid, type, name, surname, email, mobile, image, "
                                  "accountCreationDate, lastAccessTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
}

QTEST_GUILESS_MAIN(TestCustomerDB)
#include "tst_customer_db.moc"
