/*
 * Tests PrinterManager against a real broker and a fake peer publishing on the vorn/printman
 * topics. Status documents are built from healthyStatus, with single printer flags changed or
 * removed through withPrinterFlag. Because a status equal to the last one emits no signal,
 * publishStatus waits on the count of "Status received." log lines rather than on statusChanged.
 * The tests check the health text, the statusChanged count, the stored status, the rejection of
 * incomplete or malformed documents, the parsing of info, and the delivery of page responses.
 */
#include "runtime/MqttClient.h"
#include "services/PrinterManager.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePeer;

namespace {

const QString StatusTopic = QStringLiteral("vorn/printman/status");
const QString InfoTopic = QStringLiteral("vorn/printman/info");

// Builds the healthy document: printer.active true, each of the fourteen listed flags false, a
// device path, and service true.
QJsonObject healthyStatus()
{
    QJsonObject printer{{"active", true}};
    for (const char* flag :
         {"autocutter", "automaticRecovery", "drawerHigh", "feedBySwitch", "head",
          "markDetectionPaperJam", "motorMoving", "outOfPaper", "paperNearEnd", "paperOnMark",
          "platenOpen", "presenterFeed", "presenterHasPaper", "presenterPaperJam"})
        printer.insert(QLatin1String(flag), false);
    return QJsonObject{{"device", "/dev/usb/lp0"}, {"service", true}, {"printer", printer}};
}

// status is taken by value, so the caller's object is left unchanged; an undefined value removes
// the member, which the incomplete-status rows rely on.
QJsonObject withPrinterFlag(QJsonObject status, const QString& flag, const QJsonValue& value)
{
    QJsonObject printer = status.value("printer").toObject();
    if (value.isUndefined())
        printer.remove(flag);
    else
        printer.insert(flag, value);
    // toObject returned a copy, so the changed printer object must be written back or the change
    // is lost.
    status.insert("printer", printer);
    return status;
}

} // namespace

class TestPrinterManager : public QObject, private testsupport::ServiceTestBench<PrinterManager>
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beforeAnyStatus();
    void health_data();
    void health();
    void changeDetection();
    void incompleteStatusRejected_data();
    void incompleteStatusRejected();
    void malformedPayload();
    void info();
    void pageResponse();

private:
    bool publishStatus(const QJsonObject& status, int expectedTotal);
};

void TestPrinterManager::initTestCase()
{
    QVERIFY(startBroker());
}

void TestPrinterManager::init()
{
    QVERIFY(startService());
}

void TestPrinterManager::cleanup()
{
    stopService();
}

// Publishes a status and waits until the client has handled message number
// `expectedTotal` (each handled status logs "Status received.").
bool TestPrinterManager::publishStatus(const QJsonObject& status, int expectedTotal)
{
    if (!m_service->publishJson(StatusTopic, status))
        return false;
    // The count is cumulative within a test, so successive calls pass 1, 2, 3 and so on; qWaitFor
    // polls the log for up to 10 s.
    return QTest::qWaitFor(
        [&] { return m_log->texts(QStringLiteral("[printman] Status received.")).size()
                     >= expectedTotal; },
        10000);
}

void TestPrinterManager::beforeAnyStatus()
{
    // Before any status the health is CRITICAL and getStatus equals a default Status.
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("CRITICAL"));
    const auto status = m_manager->getStatus();
    QVERIFY(status.device.isEmpty());
    QVERIFY(status == PrinterManagerPrivate::Status());
}

// outOfPaper, platenOpen, presenterPaperJam or an inactive printer gives WARNING; paperNearEnd
// alone stays GOOD; service false gives CRITICAL even when a warning flag is set.
void TestPrinterManager::health_data()
{
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<QString>("health");
    const QJsonObject good = healthyStatus();
    QTest::newRow("healthy") << good << "GOOD";
    QTest::newRow("out of paper") << withPrinterFlag(good, "outOfPaper", true) << "WARNING";
    QTest::newRow("platen open") << withPrinterFlag(good, "platenOpen", true) << "WARNING";
    QTest::newRow("presenter jam") << withPrinterFlag(good, "presenterPaperJam", true) << "WARNING";
    QTest::newRow("inactive") << withPrinterFlag(good, "active", false) << "WARNING";
    QTest::newRow("paper near end only") << withPrinterFlag(good, "paperNearEnd", true) << "GOOD";
    QJsonObject down = withPrinterFlag(good, "outOfPaper", true);
    down.insert("service", false);
    QTest::newRow("service down") << down << "CRITICAL";
}

void TestPrinterManager::health()
{
    QFETCH(QJsonObject, status);
    QFETCH(QString, health);
    // Each row is the first status seen by a fresh manager, so the expected total is 1.
    QVERIFY(publishStatus(status, 1));
    QCOMPARE(m_manager->serviceStatus(), health);
}

void TestPrinterManager::changeDetection()
{
    QSignalSpy changed(m_manager.get(), &PrinterManager::statusChanged);
    QVERIFY(publishStatus(healthyStatus(), 1));
    QCOMPARE(changed.count(), 1); // differs from the empty record
    QCOMPARE(m_manager->getStatus().device, QStringLiteral("/dev/usb/lp0"));
    QVERIFY(m_manager->getStatus().active);

    // The identical status is handled (total 2) but emits nothing.
    QVERIFY(publishStatus(healthyStatus(), 2));
    QCOMPARE(changed.count(), 1);

    QVERIFY(publishStatus(withPrinterFlag(healthyStatus(), "active", false), 3));
    QCOMPARE(changed.count(), 2);
    // Against the previous status only presenterPaperJam differs, and that difference alone is
    // enough for a signal.
    QVERIFY(publishStatus(withPrinterFlag(withPrinterFlag(healthyStatus(), "active", false),
                                          "presenterPaperJam", true),
                          4));
    QCOMPARE(changed.count(), 3);
    QVERIFY(m_manager->getStatus().presenterPaperJam);
}

// Even a missing printer member is reported "in top level"; an empty payload expects the 'device'
// warning.
void TestPrinterManager::incompleteStatusRejected_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("warning");
    const QJsonObject good = healthyStatus();
    QTest::newRow("printer member")
        << QJsonDocument(withPrinterFlag(good, "paperOnMark", QJsonValue::Undefined)).toJson()
        << "[printman] status missing 'paperOnMark' field in top level";
    QJsonObject noService = good;
    noService.remove("service");
    QTest::newRow("top level") << QJsonDocument(noService).toJson()
                               << "[printman] status missing 'service' field in top level";
    QTest::newRow("empty payload") << QByteArray()
                                   << "[printman] status missing 'device' field in top level";
}

void TestPrinterManager::incompleteStatusRejected()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, warning);
    // A good status goes first, so the test can show that the rejected one leaves it untouched: no
    // signal, still GOOD, device kept.
    QVERIFY(publishStatus(healthyStatus(), 1));
    QSignalSpy changed(m_manager.get(), &PrinterManager::statusChanged);

    QVERIFY(m_service->publish(StatusTopic, payload));
    // The test counts a negative result from waitFor as not found.
    QVERIFY(m_log->waitFor(warning, 10000) >= 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_manager->serviceStatus(), QStringLiteral("GOOD"));
    QCOMPARE(m_manager->getStatus().device, QStringLiteral("/dev/usb/lp0"));
}

void TestPrinterManager::malformedPayload()
{
    // Invalid JSON gets its own warning and never counts as a received status.
    QVERIFY(m_service->publish(StatusTopic, "{not json"));
    QVERIFY(m_log->waitFor("[printman] Received malformed data on topic: vorn/printman/status",
                           10000)
            >= 0);
    QCOMPARE(m_log->texts("[printman] Status received.").size(), 0);
}

// Device texts are read from the device object and service texts from the service object.
void TestPrinterManager::info()
{
    const QJsonObject info{
        {"device", QJsonObject{{"firmware", "1.2"}, {"manufacturer", "Maker"}, {"model", "P80"},
                               {"path", "/dev/usb/lp0"}, {"type", "thermal"}, {"uid", "u-1"}}},
        {"service", QJsonObject{{"type", "printman"}, {"version", "3.1.4"}}}};
    QVERIFY(m_service->publishJson(InfoTopic, info));
    QVERIFY(m_log->waitFor("[printman] Info received.", 10000) >= 0);
    auto got = m_manager->infoStruct();
    QCOMPARE(got.deviceFirmware, QStringLiteral("1.2"));
    QCOMPARE(got.deviceManufacturer, QStringLiteral("Maker"));
    QCOMPARE(got.deviceModel, QStringLiteral("P80"));
    QCOMPARE(got.devicePath, QStringLiteral("/dev/usb/lp0"));
    QCOMPARE(got.deviceType, QStringLiteral("thermal"));
    QCOMPARE(got.deviceUid, QStringLiteral("u-1"));
    QCOMPARE(got.serviceType, QStringLiteral("printman"));
    QCOMPARE(got.serviceVersion, QStringLiteral("3.1.4"));

    // Without "device" the device texts empty, the service texts still read.
    QVERIFY(m_service->publishJson(InfoTopic, QJsonObject{{"service", info.value("service")}}));
    // The third argument starts the search after the first "Info received." line, so the test
    // waits for the second one.
    QVERIFY(m_log->waitFor("[printman] Info received.", 10000,
                           m_log->find("[printman] Info received.") + 1)
            >= 0);
    got = m_manager->infoStruct();
    QVERIFY(got.deviceFirmware.isEmpty() && got.deviceModel.isEmpty() && got.deviceUid.isEmpty());
    QCOMPARE(got.serviceVersion, QStringLiteral("3.1.4"));
}

void TestPrinterManager::pageResponse()
{
    // Page responses are not subscribed by this client: they arrive only
    // when another subscription on the shared connection covers them.
    m_client->subscribe(QByteArrayLiteral("vorn/printman/print/#"), 0);
    QTest::qWait(300);
    QSignalSpy responses(m_manager.get(), &PrinterManager::printPageResponse);
    // The manager passes the response document on as a map.
    QVERIFY(m_service->publish("vorn/printman/print/page/response/4", "{\"ok\":true}"));
    QVERIFY(responses.wait(10000));
    QCOMPARE(responses.at(0).at(0).toMap().value("ok").toBool(), true);
    QVERIFY(m_log->containsText("[printman] Print page response received."));
}

QTEST_GUILESS_MAIN(TestPrinterManager)
#include "tst_printer_manager.moc"
