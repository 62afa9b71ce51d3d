// The database-service records (driver, device, blacklist entry, EMV
// answer), and record pointers travelling through queued signals from a
// worker thread.
#include "data/backoffice/records/Records.h"
#include "data/backoffice/records/RecordMetaTypes.h"

#include <QJsonDocument>
#include <QThread>
#include <QtTest>

using namespace tulvan;

namespace {

// Invalid text yields an empty object, so a malformed fixture surfaces as failed comparisons.
QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// Emits records from whatever thread it is moved to.
class Emitter : public QObject
{
    Q_OBJECT
public slots:
    // Builds one record of each kind and emits it on the emitter's own thread. The first four are
    // made with std::make_shared and the other two with their Ptr::create, so both pointer styles
    // cross the thread.
    void emitAll()
    {
        emit employee(std::make_shared<Employee>(QJsonObject{{"id", 5}}));
        emit device(std::make_shared<Device>(QJsonObject{{"id", 6}}));
        emit blacklisted(std::make_shared<SCBlacklistEntry>(QJsonObject{{"id", 7}}), SCBlacklistEntry::Lost);
        emit emv(std::make_shared<EMVticketResp>(QJsonObject{{"method", "issue"}}));
        // The record wraps an action built from an object holding only an id, which the receiver
        // reads back through record->action().
        auto record = ActionRecord::Ptr::create(Action::fromJson(QJsonObject{{"id", 8}}));
        emit actionRecord(record);
        emit customer(Customer::Ptr::create(QJsonObject{{"id", 9}}));
    }
signals:
    void employee(Employee::Ptr employee);
    void device(Device::Ptr device);
    void blacklisted(SCBlacklistEntry::Ptr entry, SCBlacklistEntry::BlockReason reason);
    void emv(EMVticketResp::Ptr response);
    void actionRecord(tulvan::ActionRecord::Ptr record);
    void customer(tulvan::Customer::Ptr customer);
};

class TestRecordsDbService : public QObject
{
    Q_OBJECT
signals:
    void customerSeen(tulvan::Customer::Ptr customer);
public slots:
    // A real slot, so the SIGNAL/SLOT connection has a named target. It re-emits as customerSeen
    // so a lambda can store the pointer.
    void onCustomer(tulvan::Customer::Ptr customer) { emit customerSeen(customer); }
private slots:
    void employeeZNumber_data();
    void employeeZNumber();
    void employeeToString();
    void deviceNullables_data();
    void deviceNullables();
    void blacklistEntry();
    void blacklistEntryWithZoneSuffix();
    void emvAnswerKeptUnchanged();
    void metaTypesRegisteredByName();
    void queuedFromWorkerThread();
};

void TestRecordsDbService::employeeZNumber_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("expected");
    // currZ wins when present, and curr_z is read only when currZ is absent. A null currZ
    // therefore gives 0 instead of falling back to 9.
    QTest::newRow("both") << R"({"currZ": 7, "curr_z": 9})" << 7;
    QTest::newRow("only curr_z") << R"({"curr_z": 9})" << 9;
    QTest::newRow("neither") << R"({})" << 0;
    QTest::newRow("currZ null hides curr_z") << R"({"currZ": null, "curr_z": 9})" << 0;
}

void TestRecordsDbService::employeeZNumber()
{
    QFETCH(QString, json);
    QFETCH(int, expected);
    QCOMPARE(Employee(parse(json)).zId(), expected);
}

void TestRecordsDbService::employeeToString()
{
    // With no type member the employee reports "driver", and toJson returns the object exactly as
    // received.
    const Employee employee(parse(R"({"id": 12, "firstname": "Kostas", "lastname": "P", "currZ": 3})"));
    QCOMPARE(employee.type(), QStringLiteral("driver"));
    QCOMPARE(employee.toJson(), parse(R"({"id": 12, "firstname": "Kostas", "lastname": "P", "currZ": 3})"));
    const QString expected = QStringLiteral(
        "+--- EMPLOYEE DETAILS --------------------\n"
        "| ID         : 12\n"
        "| Type       : driver\n"
        "| First Name : Kostas\n"
        "| Last Name  : P\n"
        "| Current Z  : 3\n"
        "+-----------------------------------------");
    QCOMPARE(employee.toString(), expected);
}

void TestRecordsDbService::deviceNullables_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("carrier");
    QTest::addColumn<int>("vehicle");
    QTest::addColumn<int>("user");
    // A JSON null reads as -1 and an absent member as 0, which keeps the two cases apart. The
    // vehicle number comes only from a text of digits ("0142" gives 142), while the number 142 and
    // "BUS-1" both read 0.
    QTest::newRow("nulls") << R"({"carrierId": null, "vehicleUuid": null, "userId": null})" << -1 << -1 << -1;
    QTest::newRow("missing") << R"({})" << 0 << 0 << 0;
    QTest::newRow("values") << R"({"carrierId": 3, "vehicleUuid": "0142", "userId": 17})" << 3 << 142 << 17;
    QTest::newRow("vehicle as number") << R"({"vehicleUuid": 142})" << 0 << 0 << 0;
    QTest::newRow("vehicle not a number") << R"({"vehicleUuid": "BUS-1"})" << 0 << 0 << 0;
}

void TestRecordsDbService::deviceNullables()
{
    QFETCH(QString, json);
    QFETCH(int, carrier);
    QFETCH(int, vehicle);
    QFETCH(int, user);
    const Device device(parse(json));
    QCOMPARE(device.carrierId(), carrier);
    QCOMPARE(device.vehicleId(), vehicle);
    QCOMPARE(device.userId(), user);
}

void TestRecordsDbService::blacklistEntry()
{
    // logDate in ISO form without a zone is read as local time, and reason 13 maps to Damaged.
    const SCBlacklistEntry entry(parse(R"({"id": 3, "smartCardBlacklistUid": "04A1B2", "logDate": "2024-05-01T09:15:00",
        "deviceId": 77, "status": 2, "reason": 13, "userId": 5})"));
    QCOMPARE(entry.timestamp(), QDateTime(QDate(2024, 5, 1), QTime(9, 15), Qt::LocalTime));
    QCOMPARE(entry.blockReason(), SCBlacklistEntry::Damaged);
    // Status and reason print as raw numbers, and the date prints as yyyy-MM-dd HH:mm:ss.
    const QString expected = QStringLiteral(
        "+--- BLACKLIST ENTRY --------------------\n"
        "| Entry ID     : 3\n"
        "| Card UID     : 04A1B2\n"
        "| Card Status  : 2\n"
        "| Block Reason : 13\n"
        "| Block Date   : 2024-05-01 09:15:00\n"
        "| Block Device : 77\n"
        "| Block User   : 5\n"
        "+-----------------------------------------");
    QCOMPARE(entry.toString(), expected);
}

void TestRecordsDbService::blacklistEntryWithZoneSuffix()
{
    // A trailing Z leaves the date unreadable, giving an invalid timestamp and an empty date line.
    // A reason outside the named values still comes through as its number, 99.
    const SCBlacklistEntry entry(parse(R"({"logDate": "2024-05-01T09:15:00Z", "reason": 99})"));
    QVERIFY(!entry.timestamp().isValid());
    QVERIFY(entry.toString().contains(QStringLiteral("\n| Block Date   : \n")));
    QCOMPARE(static_cast<int>(entry.blockReason()), 99);
    QCOMPARE(entry.id(), 0);
    QCOMPARE(entry.uid(), QString());
}

void TestRecordsDbService::emvAnswerKeptUnchanged()
{
    // The answer, including its empty error text and nested member, must come back unchanged.
    const QJsonObject answer = parse(R"({"method": "issue", "error": "", "resp": {"tickets": [1, 2]}, "timestamp": 5})");
    QCOMPARE(EMVticketResp(answer).toJson(), answer);
}

void TestRecordsDbService::metaTypesRegisteredByName()
{
    registerRecordMetaTypes();
    // Every name used in the signal signatures above must be known to the meta-type system after
    // registration.
    for (const char* name : {"Employee::Ptr", "Device::Ptr", "SCBlacklistEntry::Ptr", "SCBlacklistEntry::BlockReason",
                             "EMVticketResp::Ptr", "tulvan::ActionRecord::Ptr", "tulvan::Action::List",
                             "tulvan::Customer::Ptr", "tulvan::KeyValue::Ptr", "tulvan::FareProduct2::List"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    // Looking up the name gives the same id as the type itself, so each name is an alias of that
    // one type, not a separate registration.
    QCOMPARE(QMetaType::type("Employee::Ptr"), qMetaTypeId<Employee::Ptr>());
    QCOMPARE(QMetaType::type("tulvan::ActionRecord::Ptr"), qMetaTypeId<QSharedPointer<tulvan::ActionRecord>>());
}

void TestRecordsDbService::queuedFromWorkerThread()
{
    QThread worker;
    Emitter emitter;
    emitter.moveToThread(&worker);
    worker.start();

    Employee::Ptr employee;
    Device::Ptr device;
    SCBlacklistEntry::Ptr entry;
    SCBlacklistEntry::BlockReason reason = SCBlacklistEntry::Stolen;
    EMVticketResp::Ptr emv;
    ActionRecord::Ptr record;
    Customer::Ptr customer;
    Qt::HANDLE receivedOn = nullptr;
    // Each lambda takes this as its context, so the worker's emissions are queued to the test
    // thread, as receivedOn confirms.
    connect(&emitter, &Emitter::employee, this, [&](Employee::Ptr e) {
        employee = e;
        receivedOn = QThread::currentThreadId();
    });
    connect(&emitter, &Emitter::device, this, [&](Device::Ptr d) { device = d; });
    connect(&emitter, &Emitter::blacklisted, this, [&](SCBlacklistEntry::Ptr e, SCBlacklistEntry::BlockReason r) {
        entry = e;
        reason = r;
    });
    connect(&emitter, &Emitter::emv, this, [&](EMVticketResp::Ptr r) { emv = r; });
    connect(&emitter, &Emitter::actionRecord, this, [&](ActionRecord::Ptr r) { record = r; });
    // A string-based connection resolves the argument type by its name.
    QVERIFY(connect(&emitter, SIGNAL(customer(tulvan::Customer::Ptr)), this, SLOT(onCustomer(tulvan::Customer::Ptr))));
    connect(this, &TestRecordsDbService::customerSeen, this, [&](Customer::Ptr c) { customer = c; });

    QMetaObject::invokeMethod(&emitter, "emitAll", Qt::QueuedConnection);
    // QTRY_VERIFY spins the event loop until the customer arrives. It is emitted last, and events
    // posted to one thread are delivered in posting order, so every earlier pointer is set by
    // then.
    QTRY_VERIFY(customer);
    QCOMPARE(receivedOn, QThread::currentThreadId());
    QCOMPARE(employee->id(), 5);
    QCOMPARE(device->id(), 6);
    QCOMPARE(entry->id(), 7);
    QCOMPARE(reason, SCBlacklistEntry::Lost);
    QCOMPARE(emv->toJson().value(QStringLiteral("method")).toString(), QStringLiteral("issue"));
    QCOMPARE(record->action()->id(), 8);
    QCOMPARE(customer->id(), 9);

    // The thread is stopped and joined before the QThread leaves scope, because destroying a
    // running QThread aborts.
    worker.quit();
    worker.wait();
}

// QTEST_GUILESS_MAIN creates a core application, which the queued connections and QTRY_VERIFY's
// event loop need.
QTEST_GUILESS_MAIN(TestRecordsDbService)
#include "tst_records_dbservice.moc"
