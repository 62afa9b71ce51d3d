// The orchestrator in this process, on a real broker with a fake touch UI:
// the init timer running out, a route progress with no route held, and what
// a UI status does to the screen the state holds.
#include "app/VEKPrivate.h"
#include "runtime/Settings.h"
#include "support/FakePeer.h"
#include "support/FakeUi.h"
#include "support/GuiTestMain.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace testsupport;

class TestVekOrchestrator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void initTimerRunsOut();
    void progressWithoutRoute();
    void uiStatusOnScreen_data();
    void uiStatusOnScreen();

private:
    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    std::unique_ptr<FakePeer> m_uiPeer;
    std::unique_ptr<FakeUi> m_ui;
    std::unique_ptr<VEKPrivate> m_vek;
};

void TestVekOrchestrator::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_broker.start());
    const QString settings = m_dir.filePath(QStringLiteral("vek.conf"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray port = QByteArray::number(m_broker.port());
    file.write("[vek]\ndevice_port=" + port + "\nobu_port=" + port
               + "\ncard_login_enabled=false\nvoice_announcements=false\n[ui]\nemulated=false\n");
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));

    m_uiPeer.reset(new FakePeer(QStringLiteral("fake-ui")));
    QVERIFY(m_uiPeer->connectTo(m_broker));
    m_ui.reset(new FakeUi(*m_uiPeer));
    QVERIFY(m_ui->listen());

    m_vek.reset(new VEKPrivate);
    m_vek->makeConnections();
    m_vek->connectToBroker();
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->state().hasLocal, 20000);
    // Connected is not yet subscribed: the UI's status is not retained, so
    // it is sent until the program has heard one, and the extra copies are
    // let through before the first row.
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->publishStatus(2) && m_vek->state().hasUi, 20000);
    QTest::qWait(500);
}

void TestVekOrchestrator::cleanupTestCase()
{
    m_vek.reset();
    m_ui.reset();
    m_uiPeer.reset();
}

// The timer's 90 s are not waited for: its handler is run as the timer
// would run it.
void TestVekOrchestrator::initTimerRunsOut()
{
    MqttTestLog log;
    const QString expired = QStringLiteral("[vek] WARN: Init timer expired. State is : ");
    // No reader, scanner or clock has reported: still starting.
    QVERIFY(m_vek->state().init);
    QCOMPARE(m_vek->state().verdict(), QStringLiteral("init"));

    QVERIFY(QMetaObject::invokeMethod(m_vek.get(), "onInitTimeout"));
    QVERIFY(!m_vek->state().init);
    QCOMPARE(m_vek->state().verdict(), QStringLiteral("offline"));
    QCOMPARE(log.texts(expired), QStringList{expired + QStringLiteral("offline")});

    // Once start-up is over, the timer changes and logs nothing.
    const VEKPrivate::State after = m_vek->state();
    QVERIFY(QMetaObject::invokeMethod(m_vek.get(), "onInitTimeout"));
    QVERIFY(m_vek->state() == after);
    QCOMPARE(log.texts(expired).size(), 1);
}

void TestVekOrchestrator::progressWithoutRoute()
{
    MqttTestLog log;
    QVERIFY(!m_vek->state().hasRoute);
    QVERIFY(QMetaObject::invokeMethod(m_vek.get(), "onRouteProgress",
                                      Q_ARG(tulvan::RouteProgress, tulvan::RouteProgress(7, 101))));
    QCOMPARE(log.texts(QStringLiteral("[vek] ")), QStringList{QStringLiteral("[vek] Not on route")});
    QVERIFY(!m_vek->state().progress);
}

void TestVekOrchestrator::uiStatusOnScreen_data()
{
    QTest::addColumn<int>("heldScreen");
    QTest::addColumn<int>("expectedScreen");
    // Inspection and printing are this program's screens: the UI does not
    // end them; any other screen follows the UI.
    QTest::newRow("inspection kept") << 11 << 11;
    QTest::newRow("printing kept") << 12 << 12;
    QTest::newRow("advertisements follow the UI") << 9 << 2;
    QTest::newRow("idle follows the UI") << 1 << 2;
}

void TestVekOrchestrator::uiStatusOnScreen()
{
    QFETCH(int, heldScreen);
    QFETCH(int, expectedScreen);

    // The UI is gone first, so that its next status is news.
    VEKPrivate::State held = m_vek->state();
    held.hasUi = false;
    held.screenId = heldScreen;
    emit m_vek->stateChanged(held);
    QCOMPARE(m_vek->state().screenId, heldScreen);

    QVERIFY(m_ui->publishStatus(2));
    QTRY_VERIFY_WITH_TIMEOUT(m_vek->state().hasUi, 20000);
    QCOMPARE(m_vek->state().screenId, expectedScreen);
}

VEK_GUI_TEST_MAIN(TestVekOrchestrator)
#include "tst_vek_orchestrator.moc"
