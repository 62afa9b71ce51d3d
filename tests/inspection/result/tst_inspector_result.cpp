// The inspection verdict record and its document, the inspectors' time
// rounding and the inspector factory's table of template names.
#include "dbservice/DBManager.h"
#include "inspection/InspectorResult.h"
#include "inspection/RfidInspector.h"
#include "inspection/RfidInspectorFactory.h"
#include "inspection/VornDesInspector_v2.h"
#include "inspection/VornDesInspector_v3.h"
#include "inspection/VornLUCInspector_v2.h"
#include "inspection/VornLucInspector.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QDateTime utc(const char* text)
{
    // Parses an ISO 8601 text with optional milliseconds and converts it to UTC, so expected and
    // actual QDateTime values are compared in the same time spec.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// A record with every field set.
InspectorResult filled(InspectorResult::TransactionType type)
{
    // Sets each field through its setter. The values feed the expected JSON in productForms:
    // journeys before 5, after 4 and the initial timestamp 07:40 become storedJourneys, 20
    // remaining days becomes periodPass, and the 08:00 timestamp becomes transTimestamp.
    InspectorResult result;
    InspectorResult::RouteInfo route;
    route.routeExecutionId = 5001;
    route.routeId = 12;
    route.boardingStopId = 44;
    route.axisName = QStringLiteral("Γραμμή 12");
    route.stopName = QStringLiteral("Πλατεία");
    route.zoneName = QStringLiteral("Ζώνη Α");
    result.setRouteInfo(route);
    result.setResult(true);
    result.setTransactionType(type);
    result.setFareProductId(302);
    result.setFareProductName(QStringLiteral("Δεκάδα"));
    result.setVehicleId(77);
    result.setDenyReason(InspectorResult::Valid);
    result.setDeviceType(InspectorResult::Validator);
    result.setTimeStamp(utc("2024-03-07T08:00:00Z"));
    result.setInitialTimestamp(utc("2024-03-07T07:40:00Z"));
    result.setJourneysBefore(5);
    result.setJourneysAfter(4);
    result.setRemainingPassDays(20);
    result.setShouldWriteBack(true);
    return result;
}

// Compact JSON of a default-constructed record, with keys in the alphabetical order QJsonDocument
// writes. Both newRecord and resetForgetsEverything compare against it byte for byte, so any new
// field or changed default must be reflected here. Both product sections are null, and
// transTimestamp is an empty string.
const char* const NewRecord = R"({"denyReason":{"description":"Valid","id":0},"deviceType":"Unknown",)"
                              R"("fareProductId":0,"fareProductName":"","periodPass":null,"result":false,)"
                              R"("route":{"axisName":"","boardingStopId":0,"routeExecutionId":0,"routeId":0,)"
                              R"("stopName":"","zoneName":""},"storedJourneys":null,"transTimestamp":"",)"
                              R"("transType":0,"vehicleId":0})";

} // namespace

// Each private slot is one test, and each _data slot supplies rows for the slot of the same name
// without the suffix, which then runs once per row.
class TestInspectorResult : public QObject
{
    Q_OBJECT

private slots:
    void newRecord();
    void productForms_data();
    void productForms();
    void resetForgetsEverything();
    void texts_data();
    void texts();
    void travelsThroughQueuedSignals();
    void standardiseTime_data();
    void standardiseTime();
    void factory_data();
    void factory();
};

void TestInspectorResult::newRecord()
{
    QCOMPARE(QJsonDocument(InspectorResult().toJson()).toJson(QJsonDocument::Compact), QByteArray(NewRecord));
    // A new record has result false, yet its deny reason is Valid with id 0. The two defaults are
    // independent of each other.
    QVERIFY(!InspectorResult().getResult());
    QCOMPARE(InspectorResult().getDenyReasonName(), QStringLiteral("Valid"));
}

void TestInspectorResult::productForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("storedJourneys");
    QTest::addColumn<QString>("periodPass");

    // The before and after counts and the boardingTime match what filled sets for journeys and the
    // initial timestamp.
    const QString journeys = R"({"after":4,"before":5,"boardingTime":"2024-03-07T07:40:00Z"})";
    QTest::newRow("stored journeys") << 5 << journeys << "null";
    QTest::newRow("transfer") << 12 << journeys << "null";
    // Only type 8 fills periodPass, and types 5 and 12 both fill storedJourneys. Type 0 leaves
    // both null, even though filled sets journey counts and remaining days.
    QTest::newRow("period pass") << 8 << "null" << R"({"remainingDays":20})";
    QTest::newRow("unsupported") << 0 << "null" << "null";
}

void TestInspectorResult::productForms()
{
    QFETCH(int, type);
    QFETCH(QString, storedJourneys);
    QFETCH(QString, periodPass);

    // The two-argument arg fills %1 and %2 in one pass, so the JSON inserted there is not scanned
    // again for markers. The following arg(type) then fills the lowest remaining marker, %3.
    // deviceType is VALIDATOR because filled sets Validator.
    const QString expected =
            QStringLiteral(R"({"denyReason":{"description":"Valid","id":0},"deviceType":"VALIDATOR",)"
                           R"("fareProductId":302,"fareProductName":"Δεκάδα","periodPass":%1,"result":true,)"
                           R"("route":{"axisName":"Γραμμή 12","boardingStopId":44,"routeExecutionId":5001,)"
                           R"("routeId":12,"stopName":"Πλατεία","zoneName":"Ζώνη Α"},"storedJourneys":%2,)"
                           R"("transTimestamp":"2024-03-07T08:00:00Z","transType":%3,"vehicleId":77})")
                    .arg(periodPass, storedJourneys)
                    .arg(type);
    // The row's int is cast straight to TransactionType, so the rows must use the enum's numeric
    // values.
    const InspectorResult result = filled(InspectorResult::TransactionType(type));
    QCOMPARE(QString::fromUtf8(QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact)), expected);
}

void TestInspectorResult::resetForgetsEverything()
{
    // Starting from a fully filled record with a non-default deny reason lets the comparison catch
    // any field that reset leaves untouched.
    InspectorResult result = filled(InspectorResult::Transfer);
    result.setDenyReason(InspectorResult::CardBlockedLost);
    result.reset();
    QCOMPARE(QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact), QByteArray(NewRecord));
    // These two values are checked separately because after reset the type is 0 and storedJourneys
    // is null, so neither appears in the JSON.
    QVERIFY(!result.getShouldWriteBack());
    QVERIFY(result.getInitialTimestamp().isNull());
}

void TestInspectorResult::texts_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("deny 101 is short") << "deny" << 101 << "Expired";
    QTest::newRow("deny 104") << "deny" << 104 << "Not Active";
    QTest::newRow("deny 200") << "deny" << 200 << "Invalid";
    QTest::newRow("deny 206") << "deny" << 206 << "Card Invalid Transaction Counter";
    QTest::newRow("deny 208") << "deny" << 208 << "Card not active yet";
    QTest::newRow("deny 250") << "deny" << 250 << "Card Blocked (Lost)";
    QTest::newRow("deny 253") << "deny" << 253 << "Card Blocked Misuse";
    QTest::newRow("deny 301") << "deny" << 301 << "Card Product Not Active";
    QTest::newRow("deny 400") << "deny" << 400 << "Internal Error";
    // Codes missing from a table map to "Unknown", for example deny 209 between 208 and 250, type
    // 7, and device 4.
    QTest::newRow("deny 209 unknown") << "deny" << 209 << "Unknown";
    QTest::newRow("type 5") << "type" << 5 << "STORED JOURNEYS VALIDATION";
    QTest::newRow("type 8") << "type" << 8 << "PERIOD PASS VALIDATION";
    QTest::newRow("type 12") << "type" << 12 << "TRANSFER";
    QTest::newRow("type 0") << "type" << 0 << "UNSUPPORTED";
    QTest::newRow("type 7 unknown") << "type" << 7 << "Unknown";
    QTest::newRow("device 1") << "device" << 1 << "REGISTRATION TERMINAL";
    QTest::newRow("device 2") << "device" << 2 << "TICKET VENDING MACHINE";
    QTest::newRow("device 3") << "device" << 3 << "INSPECTION TERMINAL";
    QTest::newRow("device 9") << "device" << 9 << "LOADING TERMINAL";
    QTest::newRow("device 4 unknown") << "device" << 4 << "Unknown";
}

void TestInspectorResult::texts()
{
    QFETCH(QString, table);
    QFETCH(int, code);
    QFETCH(QString, text);

    InspectorResult result;
    if (table == QLatin1String("deny")) {
        // A deny reason's text must match both from the static function and inside the JSON
        // denyReason object, whose id is the raw code.
        QCOMPARE(InspectorResult::denyReasonToString(InspectorResult::DenyReason(code)), text);
        result.setDenyReason(InspectorResult::DenyReason(code));
        QCOMPARE(result.toJson().value("denyReason").toObject().value("description").toString(), text);
        QCOMPARE(result.toJson().value("denyReason").toObject().value("id").toInt(), code);
    } else if (table == QLatin1String("type")) {
        // Transaction types are checked only through the static function, not through the JSON.
        QCOMPARE(InspectorResult::transactionTypeToString(InspectorResult::TransactionType(code)), text);
    } else {
        QCOMPARE(InspectorResult::deviceTypeToString(InspectorResult::DeviceType(code)), text);
        // setDeviceType receives a plain int here, and the JSON deviceType must equal
        // deviceTypeToString for the same code.
        result.setDeviceType(code);
        QCOMPARE(result.toJson().value("deviceType").toString(), text);
    }
}

// A sender on one thread, a receiver on another: the record crosses by value.
class Sender : public QObject
{
    Q_OBJECT
signals:
    void sent(InspectorResult result);
};

void TestInspectorResult::travelsThroughQueuedSignals()
{
    // A queued connection needs its argument type registered with the meta-type system. Checking
    // first gives a clear failure instead of a slot that never runs.
    QVERIFY(QMetaType::type("InspectorResult") != QMetaType::UnknownType);
    Sender sender;
    QJsonObject received;
    QObject receiver;
    // Qt::QueuedConnection forces delivery through the event loop even though sender and receiver
    // share this thread, so the argument is copied into the posted event.
    connect(&sender, &Sender::sent, &receiver, [&received](InspectorResult result) { received = result.toJson(); },
            Qt::QueuedConnection);
    const InspectorResult result = filled(InspectorResult::PeriodPassValidation);
    emit sender.sent(result);
    // QTRY_COMPARE keeps processing events until the lambda has stored the JSON or the timeout
    // expires.
    QTRY_COMPARE(received, result.toJson());
}

void TestInspectorResult::standardiseTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QDateTime>("expected");
    // Odd seconds move back one second and keep their milliseconds: 12:00:01.500 becomes
    // 12:00:00.500, while 12:00:02 stays unchanged. For a time before 1970, 23:59:59 becomes
    // 23:59:58, so the result is again the earlier even second.
    QTest::newRow("odd second") << utc("2024-03-07T12:00:01.500Z") << utc("2024-03-07T12:00:00.500Z");
    QTest::newRow("even second") << utc("2024-03-07T12:00:02Z") << utc("2024-03-07T12:00:02Z");
    QTest::newRow("odd, before 1970") << utc("1969-12-31T23:59:59Z") << utc("1969-12-31T23:59:58Z");
}

void TestInspectorResult::standardiseTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QDateTime, expected);
    QCOMPARE(RfidInspector::standardiseTime(time), expected);
}

void TestInspectorResult::factory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // Lookup is exact. Only the four listed names yield an inspector, identified by its
    // meta-object class name. An unknown version, another letter case, surrounding blanks or an
    // empty name yields none.
    QTest::newRow("DESFire v3") << "VornDESv3" << VornDesInspector_v3::staticMetaObject.className();
    QTest::newRow("DESFire v2") << "VornDESv2" << VornDesInspector_v2::staticMetaObject.className();
    QTest::newRow("Ultralight C v1") << "VornLUC" << VornLucInspector::staticMetaObject.className();
    QTest::newRow("Ultralight C v2") << "VornLUCv2" << VornLUCInspector_v2::staticMetaObject.className();
    QTest::newRow("DESFire v4") << "VornDESv4" << QString();
    QTest::newRow("EMV") << "EMV" << QString();
    QTest::newRow("leading blank") << " VornDESv3" << QString();
    QTest::newRow("trailing blank") << "VornLUC " << QString();
    QTest::newRow("other letter case") << "vorndesv3" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestInspectorResult::factory()
{
    QFETCH(QString, name);
    QFETCH(QString, className);

    // Pointing the Settings singleton's default location at a file in a fresh temporary directory
    // makes the test work against its own file. The directory is removed when dir goes out of
    // scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    manager::Settings::instance()->setDefaultLocation(QFileInfo(dir.filePath(QStringLiteral("vek.conf"))));
    manager::MqttClient client;
    // The client and the database are declared before inspector, so they are destroyed after it.
    // The factory receives db by reference, which requires db to outlive what it creates.
    DBManager db(&client);
    RfidInspectorFactory factory;
    // create receives nullptr as parent, so the unique_ptr alone owns the inspector. The parent
    // check below confirms that no QObject parent would also delete it.
    std::unique_ptr<RfidInspector> inspector(factory.create(name, db, nullptr));
    if (className.isEmpty()) {
        QVERIFY(!inspector);
        return;
    }
    QVERIFY(inspector);
    QCOMPARE(QString::fromLatin1(inspector->metaObject()->className()), className);
    QVERIFY(!inspector->parent());
    // A new inspector reports the verdict of a new record.
    QCOMPARE(inspector->getResult().toJson(), InspectorResult().toJson());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop the queued-signal test relies
// on, without needing a GUI.
QTEST_GUILESS_MAIN(TestInspectorResult)
#include "tst_inspector_result.moc"
