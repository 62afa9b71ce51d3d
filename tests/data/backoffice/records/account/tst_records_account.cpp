// The customer and device-parameter records: the customer's fields and its
// local-time creation date (run under UTC and two hours east), and the
// device parameter's row form through a real SQLite table.
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/KeyValue.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvan;

namespace {

// Text that is not a JSON object gives an empty object, so a broken literal shows up as missing
// fields rather than as a crash.
QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Offset of the local zone from UTC, in seconds, at the given UTC instant.
int localOffset(const QDateTime& utc)
{
    // The offset is taken at the given instant, so any daylight saving in force on that date
    // counts. Under UTC this is 0; under Etc/GMT-2 it is 7200.
    return utc.toLocalTime().offsetFromUtc();
}

} // namespace

// All tests share one SQLite connection named by m_connection. It is opened in initTestCase and
// removed in cleanupTestCase, so every row written by the key-value tests lands in the same params
// table. Because id is the primary key, each inserted id must be unique across all rows and tests:
// here 1, 2, 3, 8589934597 and 77.
class TestRecordsAccount : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void customerFields();
    void customerNullableTexts();
    void customerTypeKeepsOnlyCode();
    void customerCreationDateIsUtc();
    void customerCreationDateRoundTrip();
    void customerToString();
    void keyValueToString();
    void keyValueId_data();
    void keyValueId();
    void keyValueRoundTrip_data();
    void keyValueRoundTrip();
    void keyValueBindsNullForEmptyTexts();
    void keyValueMatches_data();
    void keyValueMatches();

private:
    // The temporary folder lives as long as the test object, so the SQLite file outlasts every
    // test function.
    QTemporaryDir m_dir;
    // A named connection keeps these tests off Qt's default connection.
    QString m_connection = QStringLiteral("records-account");
};

void TestRecordsAccount::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_dir.filePath(QStringLiteral("params.sqlite")));
    QVERIFY(db.open());
    QSqlQuery create(db);
    // The column order here is the order of the five placeholders in the INSERT statements below,
    // so toSql must bind id, carriersId, key, value and keyDescription in that sequence.
    QVERIFY(create.exec(QStringLiteral(
        "CREATE TABLE params (id INTEGER PRIMARY KEY, carriersId INTEGER, key TEXT, value TEXT, keyDescription TEXT)")));
}

void TestRecordsAccount::cleanupTestCase()
{
    // The handle returned here is a temporary that is gone by the next line, so no copy is still
    // alive when the connection is removed.
    QSqlDatabase::database(m_connection).close();
    QSqlDatabase::removeDatabase(m_connection);
}

void TestRecordsAccount::customerFields()
{
    // The extra member is not one of the known fields; it is read back from toJson, so unknown
    // members are kept rather than dropped.
    const Customer customer(parse(R"({"id": 42, "uuid": "u-1", "smartCardUuid": "04AABB", "name": "Maria",
        "surname": "Papa", "email": "m@example.org", "mobile": "6900000000", "image": "/tmp/u-1.png",
        "passengerType": {"code": "PT_STUDENT", "id": 3}, "extra": 1})"));
    QCOMPARE(customer.id(), 42);
    QCOMPARE(customer.uuid(), QStringLiteral("u-1"));
    QCOMPARE(customer.smartCardUuid(), QStringLiteral("04AABB"));
    QCOMPARE(customer.firstname(), QStringLiteral("Maria"));
    QCOMPARE(customer.lastname(), QStringLiteral("Papa"));
    QCOMPARE(customer.email(), QStringLiteral("m@example.org"));
    QCOMPARE(customer.mobile(), QStringLiteral("6900000000"));
    QCOMPARE(customer.image(), QStringLiteral("/tmp/u-1.png"));
    QCOMPARE(customer.type(), QStringLiteral("PT_STUDENT"));
    // A last access time absent from the JSON reads as a null date time.
    QVERIFY(customer.lastAccessTime().isNull());
    QCOMPARE(customer.toJson().value(QStringLiteral("extra")).toInt(), 1);

    // A default-constructed customer has id 0, no type, an invalid creation date and an empty JSON
    // object.
    const Customer empty;
    QCOMPARE(empty.id(), 0);
    QCOMPARE(empty.type(), QString());
    QVERIFY(!empty.accountCreationDate().isValid());
    QVERIFY(empty.toJson().isEmpty());
}

void TestRecordsAccount::customerNullableTexts()
{
    Customer customer;
    // An empty text is stored as JSON null, not as an empty string, and is read back as an empty
    // QString.
    customer.setImage(QString());
    customer.setSmartCardUuid(QString());
    QVERIFY(customer.toJson().value(QStringLiteral("image")).isNull());
    QVERIFY(customer.toJson().value(QStringLiteral("smartCardUuid")).isNull());
    QCOMPARE(customer.image(), QString());
    customer.setImage(QStringLiteral("/cache/a.png"));
    QCOMPARE(customer.toJson().value(QStringLiteral("image")).toString(), QStringLiteral("/cache/a.png"));
    customer.setFirstname(QStringLiteral("Nikos"));
    customer.setLastname(QStringLiteral("K"));
    customer.setEmail(QStringLiteral("n@k"));
    customer.setMobile(QStringLiteral("1"));
    customer.setUuid(QStringLiteral("u"));
    customer.setId(7);
    QCOMPARE(customer.firstname(), QStringLiteral("Nikos"));
    QCOMPARE(customer.toJson().value(QStringLiteral("surname")).toString(), QStringLiteral("K"));
    QCOMPARE(customer.id(), 7);
}

void TestRecordsAccount::customerTypeKeepsOnlyCode()
{
    Customer customer(parse(R"({"passengerType": {"code": "PT_CHILD", "id": 2, "name": "Child"}})"));
    customer.setType(QStringLiteral("PT_ADULT"));
    // setType replaces the whole passengerType object with one holding only the code, so the id
    // and name read from the JSON are lost.
    QCOMPARE(customer.toJson().value(QStringLiteral("passengerType")).toObject(), parse(R"({"code": "PT_ADULT"})"));
    QCOMPARE(customer.type(), QStringLiteral("PT_ADULT"));
}

void TestRecordsAccount::customerCreationDateIsUtc()
{
    // The date text uses the dd/MM/yyyy hh:mm:ss form and is read as local clock time, then turned
    // into UTC.
    const Customer customer(parse(R"({"accountCreationDate": "01/02/2023 08:30:00"})"));
    const QDateTime created = customer.accountCreationDate();
    QCOMPARE(created.timeSpec(), Qt::UTC);
    // 08:30 on the local clock, whatever zone the test runs in.
    const QDateTime expected = QDateTime(QDate(2023, 2, 1), QTime(8, 30), Qt::UTC).addSecs(-localOffset(created));
    QCOMPARE(created, expected);
    if (qgetenv("TZ") == "Etc/GMT-2")
        QCOMPARE(created, QDateTime(QDate(2023, 2, 1), QTime(6, 30), Qt::UTC));

    // Text in another layout and a number both leave the date invalid instead of being guessed at.
    QVERIFY(!Customer(parse(R"({"accountCreationDate": "2023-02-01 08:30"})")).accountCreationDate().isValid());
    QVERIFY(!Customer(parse(R"({"accountCreationDate": 5})")).accountCreationDate().isValid());
}

void TestRecordsAccount::customerCreationDateRoundTrip()
{
    // 23:45 UTC is chosen so that a zone east of UTC moves the local date into the next day; under
    // +2 it becomes 01:45:10 on 16 July.
    const QDateTime instant(QDate(2024, 7, 15), QTime(23, 45, 10), Qt::UTC);
    Customer customer;
    customer.setAccountCreationDate(instant);
    QCOMPARE(customer.accountCreationDate(), instant);
    const QString stored = customer.toJson().value(QStringLiteral("accountCreationDate")).toString();
    // The JSON keeps the date as local clock text, so this string depends on the zone the test
    // runs in.
    QCOMPARE(stored, instant.toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
    if (qgetenv("TZ") == "Etc/GMT-2")
        QCOMPARE(stored, QStringLiteral("16/07/2024 01:45:10"));
    // A local time given in is the same instant read back.
    customer.setAccountCreationDate(instant.toLocalTime());
    // QDateTime equality compares instants, so this holds only if a local input is stored as the
    // same moment.
    QCOMPARE(customer.accountCreationDate(), instant);
}

void TestRecordsAccount::customerToString()
{
    Customer customer(parse(R"({"id": 4, "uuid": "u-4", "smartCardUuid": "04FF", "image": "/c/u-4.jpeg",
        "passengerType": {"code": "PT_ADULT"}})"));
    // One date is set in UTC and one in local time. Both must print in ISO form with a Z suffix,
    // which shows that toString renders them in UTC whatever spec they were given in.
    customer.setAccountCreationDate(QDateTime(QDate(2023, 2, 1), QTime(6, 30), Qt::UTC));
    customer.setLastAccessTime(QDateTime(QDate(2024, 3, 2), QTime(10, 0, 5), Qt::UTC).toLocalTime());
    const QString expected = QStringLiteral(
        "--- CUSTOMER INFO ------------------------------------\n"
        "ID / UUID   : 4 / u-4\n"
        "Card UUID   : 04FF\n"
        "Type        : PT_ADULT\n"
        "Image       : /c/u-4.jpeg\n"
        "Created     : 2023-02-01T06:30:00Z\n"
        "Last Access : 2024-03-02T10:00:05Z\n"
        "------------------------------------------------------");
    QCOMPARE(customer.toString(), expected);
}

void TestRecordsAccount::keyValueToString()
{
    const KeyValue param(parse(R"({"id": 3, "key": "PASSBACK_TIME", "value": "120"})"));
    // The layout is "(id) key = value".
    QCOMPARE(param.toString(), QStringLiteral("(3) PASSBACK_TIME = 120"));
}

void TestRecordsAccount::keyValueId_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("whole") << R"({"id": 3})" << qint64(3);
    // 8589934597 is 2^33 + 5, past the 32-bit range, so this row checks that the id is kept as 64
    // bits.
    QTest::newRow("beyond 32 bits") << R"({"id": 8589934597})" << qint64(8589934597);
    QTest::newRow("negative") << R"({"id": -2})" << qint64(-2);
    // Only whole JSON numbers inside the qint64 range become the id. Fractions, out-of-range
    // values, text and a missing id all give 0.
    QTest::newRow("fractional") << R"({"id": 7.5})" << qint64(0);
    QTest::newRow("beyond 64 bits") << R"({"id": 1e30})" << qint64(0);
    QTest::newRow("below 64 bits") << R"({"id": -1e30})" << qint64(0);
    QTest::newRow("text") << R"({"id": "3"})" << qint64(0);
    QTest::newRow("missing") << R"({})" << qint64(0);
}

void TestRecordsAccount::keyValueId()
{
    QFETCH(QString, json);
    QFETCH(qint64, expected);
    QCOMPARE(KeyValue(parse(json)).id(), expected);
}

void TestRecordsAccount::keyValueRoundTrip_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full") << R"({"id": 1, "carriersId": 2, "key": "PASSBACK_TIME", "value": "120", "keyDescription": "seconds"})"
                          << R"({"id": 1, "carriersId": 2, "key": "PASSBACK_TIME", "value": "120", "keyDescription": "seconds"})";
    QTest::newRow("empty description") << R"({"id": 2, "carriersId": 2, "key": "K", "value": "V", "keyDescription": ""})"
                                       << R"({"id": 2, "carriersId": 2, "key": "K", "value": "V", "keyDescription": null})";
    QTest::newRow("missing texts") << R"({"id": 3, "carriersId": 0})"
                                   << R"({"id": 3, "carriersId": 0, "key": null, "value": null, "keyDescription": null})";
    QTest::newRow("64-bit id") << R"({"id": 8589934597, "carriersId": 1, "key": "PIS_MEDIA_CONFIG", "value": "{\"a\":1}", "keyDescription": "d"})"
                               << R"({"id": 8589934597, "carriersId": 1, "key": "PIS_MEDIA_CONFIG", "value": "{\"a\":1}", "keyDescription": "d"})";
}

void TestRecordsAccount::keyValueRoundTrip()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    const KeyValue param(parse(json));

    QSqlQuery insert(db);
    QVERIFY(insert.prepare(QStringLiteral("INSERT INTO params VALUES (?, ?, ?, ?, ?)")));
    // toSql binds its five values by position onto the prepared INSERT.
    param.toSql(insert);
    QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));

    QSqlQuery select(db);
    QVERIFY(select.prepare(QStringLiteral("SELECT id, carriersId, key, value, keyDescription FROM params WHERE id = ?")));
    // The id is bound as qint64 so the row with the 64-bit id is found.
    select.addBindValue(param.id());
    QVERIFY(select.exec());
    QVERIFY(select.next());
    const KeyValue::Ptr read = KeyValue::fromSql(select);
    QCOMPARE(read->toJson(), parse(expected));
    QCOMPARE(read->id(), param.id());
    // The comparison is against a record built from the expected JSON, so null-for-empty
    // normalisation must agree on both sides.
    QVERIFY(read->matches(KeyValue::Ptr::create(parse(expected))));
    // QString equality treats null and empty as equal, so this also holds for the
    // empty-description row.
    QCOMPARE(read->description(), param.description());
}

void TestRecordsAccount::keyValueBindsNullForEmptyTexts()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // An empty value and an empty description must be bound as SQL NULL, while a non-empty key is
    // bound as text.
    const KeyValue param(parse(R"({"id": 77, "carriersId": 1, "key": "K", "value": "", "keyDescription": ""})"));
    QSqlQuery insert(db);
    QVERIFY(insert.prepare(QStringLiteral("INSERT INTO params VALUES (?, ?, ?, ?, ?)")));
    param.toSql(insert);
    QVERIFY(insert.exec());
    QSqlQuery select(db);
    // Each IS NULL yields 1 or 0 per column.
    QVERIFY(select.exec(QStringLiteral("SELECT value IS NULL, keyDescription IS NULL, key IS NULL FROM params WHERE id = 77")));
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toInt(), 1);
    QCOMPARE(select.value(1).toInt(), 1);
    QCOMPARE(select.value(2).toInt(), 0);
}

void TestRecordsAccount::keyValueMatches_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("expected");
    // The base record carries a changed member that matches ignores, as the next row shows.
    const char* base = R"({"id": 1, "carriersId": 2, "key": "K", "value": "V", "keyDescription": "D", "changed": "a"})";
    QTest::newRow("same") << base << base << true;
    QTest::newRow("other member differs") << base
                                          << R"({"id": 1, "carriersId": 2, "key": "K", "value": "V", "keyDescription": "D", "changed": "b"})"
                                          << true;
    QTest::newRow("description differs") << base
                                         << R"({"id": 1, "carriersId": 2, "key": "K", "value": "V", "keyDescription": "E"})"
                                         << false;
    QTest::newRow("value differs") << base << R"({"id": 1, "carriersId": 2, "key": "K", "value": "W", "keyDescription": "D"})"
                                   << false;
    // An absent description counts the same as an explicit null.
    QTest::newRow("missing equals null") << R"({"id": 1, "carriersId": 2, "key": "K", "value": "V"})"
                                         << R"({"id": 1, "carriersId": 2, "key": "K", "value": "V", "keyDescription": null})"
                                         << true;
    // At the JSON level an empty value and a null value differ here, even though toSql binds an
    // empty value as NULL.
    QTest::newRow("null is not empty") << R"({"id": 1, "key": "K", "value": ""})" << R"({"id": 1, "key": "K", "value": null})"
                                       << false;
}

void TestRecordsAccount::keyValueMatches()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, expected);
    const auto a = KeyValue::Ptr::create(parse(left));
    const auto b = KeyValue::Ptr::create(parse(right));
    QCOMPARE(a->matches(b), expected);
    // Both directions are checked, so matches must be symmetric.
    QCOMPARE(b->matches(a), expected);
    QCOMPARE(a->toJson(), parse(left)); // neither record changes
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRecordsAccount)
#include "tst_records_account.moc"
