// Driver login through the whole program: with nobody logged in the reader
// stays on for employee cards; an employee card is not validated but logs
// its holder in at the database service and the outcome is published; the
// device counts a user from the database service's next device record.
#include "../ScenarioSteps.h"

using namespace scenario;

namespace {

const QString EmployeeUid = QStringLiteral("04E0E0E0112233");

const QJsonObject Driver{{"id", 12}, {"firstname", "Eleni"}, {"lastname", "Papadaki"}, {"currZ", 3}};

// The database service's status once the driver is on the device (or not).
QJsonObject dbStatusWithUser(const QJsonValue& userId)
{
    QJsonObject status = FakeObu::dbStatus();
    QJsonObject device = status.value(QStringLiteral("device")).toObject();
    device.insert(QStringLiteral("userId"), userId);
    status.insert(QStringLiteral("device"), device);
    return status;
}

bool hasUser(const Fixture& f)
{
    return f.lastState().value(QStringLiteral("hasUser")).toBool();
}

} // namespace

class TestScenarioLogin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void employeeCardLogsIn_data();
    void employeeCardLogsIn();

private:
    std::unique_ptr<Fixture> f;
};

void TestScenarioLogin::init()
{
    f.reset(new Fixture);
    QVERIFY(f->setUp());
    f->vek.set(QStringLiteral("vek/card_login_enabled"), true);
}

void TestScenarioLogin::cleanup()
{
    f->dumpOnFailure();
    f.reset();
}

void TestScenarioLogin::employeeCardLogsIn_data()
{
    QTest::addColumn<int>("answer"); // 0: the driver's record, >0: that error id, -1: silent
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("known employee") << 0 << true;
    QTest::newRow("unknown card") << 300 << false;
    QTest::newRow("database service silent") << -1 << false;
}

void TestScenarioLogin::employeeCardLogsIn()
{
    QFETCH(int, answer);
    QFETCH(bool, loggedIn);

    if (answer == 0)
        f->dbService->answer(QStringLiteral("loginCard"), QJsonArray{Driver});
    else if (answer > 0)
        f->dbService->answer(QStringLiteral("loginCard"), QJsonArray(), answer, QStringLiteral("not found"));
    else
        f->vek.set(QStringLiteral("db/timeout_ms"), ShortLookupTimeoutMs);
    QVERIFY(f->startVek());
    // Nobody logged in: the reader is on for employee cards.
    QVERIFY(f->bringOnline());
    QVERIFY(!hasUser(*f));
    QVERIFY(f->vek.logged(QStringLiteral("No logged-in user. Enabling RFID to allow scanning of Employee cards"),
                          Patience));

    QVERIFY(f->tap(employeeCard(EmployeeUid)));
    // The holder is looked up by the card's uid, not by its employee number.
    QTRY_COMPARE_WITH_TIMEOUT(f->dbService->requests(QStringLiteral("loginCard")).size(), 1, Patience);
    QCOMPARE(f->dbService->requests(QStringLiteral("loginCard")).first().value(QStringLiteral("params")).toArray(),
             (QJsonArray{QJsonObject{{"name", "card_id"}, {"value", EmployeeUid}}}));

    QVERIFY(f->observer->waitFor(LoginEvent, 1, Patience));
    const QJsonObject event = f->observer->received(LoginEvent).first().json();
    if (loggedIn) {
        QCOMPARE(event.value(QStringLiteral("user")).toObject(), Driver);
        QCOMPARE(event.value(QStringLiteral("error")), QJsonValue(QJsonValue::Null));
    } else {
        QCOMPARE(event.value(QStringLiteral("user")), QJsonValue(QJsonValue::Null));
        QCOMPARE(event.value(QStringLiteral("error")).toObject(),
                 (QJsonObject{{"id", 400}, {"error", "User not Found"}}));
    }
    // An employee card is neither validated nor written.
    QTest::qWait(500);
    QCOMPARE(f->reader->count(FakeCardReader::Write), 0);
    QCOMPARE(f->reader->count(FakeCardReader::Led), 0);
    QVERIFY(f->observer->received(RfidScanned).isEmpty());
    QVERIFY(f->obuWatcher->received(ObuValidatedCard).isEmpty());
    QCOMPARE(f->observer->count(LoginEvent), 1);
    // The login alone does not count as a user on the device.
    QVERIFY(!hasUser(*f));

    // The database service reports the driver on the device (or still
    // nobody): the published state follows it.
    QVERIFY(f->reader->publishCardRemoved(EmployeeUid));
    QVERIFY(f->obu->sendDbStatus(dbStatusWithUser(loggedIn ? QJsonValue(12) : QJsonValue(QJsonValue::Null))));
    if (loggedIn)
        QTRY_VERIFY_WITH_TIMEOUT(hasUser(*f), Patience);
    else
        QVERIFY(!hasUser(*f));
    QVERIFY(f->waitForState(QStringLiteral("online")));

    // Passengers' cards are validated as before.
    QVERIFY(f->tap(desfireCard()));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1, Patience));
    QVERIFY(f->observer->waitFor(RfidScanned, 1, Patience));
    QVERIFY(f->obuWatcher->waitFor(ObuValidatedCard, 1, Patience));
    QCOMPARE(f->observer->count(LoginEvent), 1);
}

QTEST_GUILESS_MAIN(TestScenarioLogin)
#include "tst_scenario_login.moc"
