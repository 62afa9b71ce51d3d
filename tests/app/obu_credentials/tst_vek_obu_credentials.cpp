// The OBU broker's address changed over the device broker while vek runs as
// a process: the stored user name and password reach only the broker they
// were set for. Every OBU broker here asks for the same user name and
// password, so a broker that lets vek in has been sent them.
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/VekProcess.h"

#include <QJsonObject>
#include <QSettings>
#include <QtTest>

using namespace testsupport;

namespace {

// Every OBU broker here requires these same credentials, so being admitted shows they were sent.
const QString User = QStringLiteral("obu-user");
const QString Password = QStringLiteral("obu-pass-7731");
const QString ClientId = QStringLiteral("validator-SN40"); // VekProcess's serial number
// A broker logs each subscription as "<client> 0 <topic>". Seeing this topic for ClientId is taken
// as vek being connected and subscribed.
const QString LastSubscription = QStringLiteral("vorn/validator/get");
const int Patience = 30000;

enum Target { SameBroker, OtherPort, OtherHost };

// The search starts at byte offset from, so lines left by earlier rows or earlier connections are
// not counted.
bool waitForLog(const MosquittoBroker& broker, const QByteArray& text, int from)
{
    return QTest::qWaitFor([&] { return broker.log().indexOf(text, from) >= 0; }, Patience);
}

} // namespace

class TestVekObuCredentials : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void addressChanged_data();
    void addressChanged();

private:
    MosquittoBroker& broker(Target target);

    MosquittoBroker m_device;
    MosquittoBroker m_obu;       // 127.0.0.1, where vek starts
    MosquittoBroker m_otherPort; // 127.0.0.1, another port
    MosquittoBroker m_otherHost; // 127.0.0.2, the same port as m_obu
};

// SameBroker, and any value not listed, maps to m_obu.
MosquittoBroker& TestVekObuCredentials::broker(Target target)
{
    switch (target) {
    case OtherPort:
        return m_otherPort;
    case OtherHost:
        return m_otherHost;
    default:
        return m_obu;
    }
}

void TestVekObuCredentials::initTestCase()
{
    QVERIFY(m_device.start());
    // Only the OBU brokers require a password; the device broker is started without one.
    for (MosquittoBroker* obu : {&m_obu, &m_otherPort})
        QVERIFY(obu->requirePassword(User, Password) && obu->start());
    // m_otherHost uses m_obu's port on another loopback address, so only the host differs between
    // the two.
    m_otherHost.listenOn(QStringLiteral("127.0.0.2"), m_obu.port());
    QVERIFY(m_otherHost.requirePassword(User, Password) && m_otherHost.start());
}

void TestVekObuCredentials::addressChanged_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("credentialsGiven"); // in the same message
    QTest::newRow("other port") << int(OtherPort) << false;
    QTest::newRow("other host") << int(OtherHost) << false;
    QTest::newRow("other port with its credentials") << int(OtherPort) << true;
    QTest::newRow("same host and port") << int(SameBroker) << false;
}

void TestVekObuCredentials::addressChanged()
{
    QFETCH(int, target);
    QFETCH(bool, credentialsGiven);
    MosquittoBroker& next = broker(Target(target));
    const bool moved = target != SameBroker;

    VekProcess vek(QStringLiteral(VEK_BINARY_PATH));
    vek.set(QStringLiteral("vek/obu_host"), m_obu.host());
    vek.set(QStringLiteral("vek/obu_username"), User);
    vek.set(QStringLiteral("vek/obu_password"), Password);
    // The log sizes are taken before start, so later waits skip lines from earlier rows.
    const int obuFrom = m_obu.log().size();
    const int deviceFrom = m_device.log().size();
    QVERIFY(vek.start(m_device, m_obu));
    QVERIFY(waitForLog(m_obu, (ClientId + QStringLiteral(" 0 ") + LastSubscription).toUtf8(), obuFrom));
    // The change goes out once vek listens for it.
    QVERIFY(waitForLog(m_device, "vek-SN40 0 vorn/device/clock", deviceFrom));

    QJsonObject address{{QStringLiteral("obu_host"), next.host()}, {QStringLiteral("obu_port"), next.port()}};
    if (credentialsGiven) {
        address.insert(QStringLiteral("obu_username"), User);
        address.insert(QStringLiteral("obu_password"), Password);
    }
    FakePeer peer(QStringLiteral("configurator"));
    QVERIFY(peer.connectTo(m_device));
    const int nextFrom = next.log().size();
    QVERIFY(peer.publishJson(QStringLiteral("vorn/vek/config/set"),
                             QJsonObject{{QStringLiteral("vek"), address},
                                         {QStringLiteral("validator"),
                                          QJsonObject{{QStringLiteral("passbackTime"), 9}}}}));
    QVERIFY(vek.logged(QStringLiteral("[vek] Configuration settings changed successfully"), Patience));

    const QString warning = QStringLiteral("[vek] WARN: OBU broker moved to %1:%2 without a user name and "
                                           "password in the same message: connecting without the stored "
                                           "credentials")
                                .arg(next.host())
                                .arg(next.port());
    // For example, in "other port" the broker moves without credentials: dropped is true, the
    // warning appears once, and both stored values are empty. With its credentials, dropped is
    // false and User and Password stay stored.
    const bool dropped = moved && !credentialsGiven;
    QCOMPARE(vek.log().count(warning), dropped ? 1 : 0);
    // The connection restarts only when host or port changes.
    QCOMPARE(vek.log().contains(QStringLiteral("Restarting MQTT connection.")), moved);
    const QSettings stored(vek.settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("vek/obu_username")).toString(), dropped ? QString() : User);
    QCOMPARE(stored.value(QStringLiteral("vek/obu_password")).toString(), dropped ? QString() : Password);

    // The text a broker logs when it accepts the connection of ClientId.
    const QByteArray admitted = (QStringLiteral("as ") + ClientId).toUtf8();
    if (dropped) {
        // It came without credentials and was turned away (again every retry).
        QVERIFY(waitForLog(next, "disconnected, not authorised.", nextFrom));
        QCOMPARE(next.log().indexOf(admitted, nextFrom), -1);
        // Neither the warning nor anything else in vek's log shows the password.
        QVERIFY(!vek.log().contains(Password));
        return;
    }
    if (moved) {
        QVERIFY(waitForLog(next, (ClientId + QStringLiteral(" 0 ") + LastSubscription).toUtf8(), nextFrom));
        return;
    }
    // Unchanged: the stored credentials still open the broker after a loss.
    QVERIFY(m_obu.restart());
    QVERIFY(waitForLog(m_obu, (ClientId + QStringLiteral(" 0 ") + LastSubscription).toUtf8(), nextFrom));
}

QTEST_GUILESS_MAIN(TestVekObuCredentials)
#include "tst_vek_obu_credentials.moc"
