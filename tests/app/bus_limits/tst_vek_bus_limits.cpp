// Message sizes on the two buses, vek running as a process: a message over
// its connection's limit is dropped before anything reads it, one at or
// under the limit goes on, and vek keeps answering while a 64 MB message
// comes in. (How long its answers wait meanwhile is measured by
// bench/huge-message.)
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/VekProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace testsupport;

// AddressSanitizer holds freed memory back for a while: vek's resident size
// says nothing then.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ASAN_HOLDS_FREED_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_ASAN_HOLDS_FREED_MEMORY 1
#endif

namespace {

const int Patience = 30000;
// The device broker keeps the default limit; the OBU broker gets its own.
const int DeviceLimit = 1024 * 1024;
const int ObuLimit = 256 * 1024;
// Topics vek takes whatever their payload: the configuration request on
// the device broker, the discovery request on the OBU broker.
const QString DeviceTopic = QStringLiteral("vorn/vek/config/get");
const QString ObuTopic = QStringLiteral("vorn/get");
const QString InfoTopic = QStringLiteral("vorn/vek/info");

QString droppedLine(qint64 size, const QString& topic, int limit)
{
    return QStringLiteral("[MqttClient] WARN: Dropping message of %1 bytes on topic '%2': larger than %3 bytes")
        .arg(size)
        .arg(topic)
        .arg(limit);
}

} // namespace

class TestVekBusLimits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void payloadSizes_data();
    void payloadSizes();
    void echoedPayloadCut();
    void hugeMessageDroppedWhileAnswering();
    void limitSettings_data();
    void limitSettings();

private:
    MosquittoBroker m_device;
    MosquittoBroker m_obu;
    std::unique_ptr<VekProcess> m_vek;
    std::unique_ptr<FakePeer> m_observer;
    std::unique_ptr<FakePeer> m_obuPeer;
    int m_extraVeks = 0;
};

void TestVekBusLimits::initTestCase()
{
    QVERIFY(m_device.start());
    QVERIFY(m_obu.start());
    m_vek.reset(new VekProcess(QStringLiteral(VEK_BINARY_PATH)));
    m_vek->set(QStringLiteral("vek/obu_max_payload_bytes"), ObuLimit);
    QVERIFY(m_vek->start(m_device, m_obu));
    const QString serial = m_vek->serial();
    QVERIFY(FakeObu::waitForSubscriptions(m_obu, QStringLiteral("validator-") + serial,
                                          QStringLiteral("vorn/validator/get"), Patience));
    QVERIFY(FakeObu::waitForSubscriptions(m_device, QStringLiteral("vek-") + serial,
                                          QStringLiteral("vorn/device/clock"), Patience));
    m_observer.reset(new FakePeer(QStringLiteral("observer")));
    QVERIFY(m_observer->connectTo(m_device) && m_observer->subscribe(InfoTopic));
    m_obuPeer.reset(new FakePeer(QStringLiteral("obu")));
    QVERIFY(m_obuPeer->connectTo(m_obu));
}

// After each test function: in cleanupTestCase() the failure of the last
// function is no longer known, and the logs that explain it would be lost.
void TestVekBusLimits::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    qWarning().noquote() << m_vek->log().right(8000);
    qWarning().noquote() << "OBU broker:" << QString::fromUtf8(m_obu.log().right(4000));
}

void TestVekBusLimits::payloadSizes_data()
{
    QTest::addColumn<bool>("obuBroker");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("device, just under") << false << DeviceLimit - 1 << true;
    QTest::newRow("device, at the limit") << false << DeviceLimit << true;
    QTest::newRow("device, just above") << false << DeviceLimit + 1 << false;
    QTest::newRow("OBU, just under") << true << ObuLimit - 1 << true;
    QTest::newRow("OBU, at the limit") << true << ObuLimit << true;
    QTest::newRow("OBU, just above") << true << ObuLimit + 1 << false;
    QTest::newRow("OBU, above its limit but under the device's") << true << ObuLimit * 2 << false;
}

void TestVekBusLimits::payloadSizes()
{
    QFETCH(bool, obuBroker);
    QFETCH(int, size);
    QFETCH(bool, delivered);
    const QString topic = obuBroker ? ObuTopic : DeviceTopic;
    const QString receivedLine = QStringLiteral("[MqttClient] Received on topic: ") + topic;
    const QString dropped = droppedLine(size, topic, obuBroker ? ObuLimit : DeviceLimit);
    const int receivedBefore = m_vek->log().count(receivedLine);
    const int droppedBefore = m_vek->log().count(dropped);

    FakePeer& sender = obuBroker ? *m_obuPeer : *m_observer;
    QVERIFY(sender.publish(topic, QByteArray(size, 'x')));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QString log = m_vek->log();
            return log.count(receivedLine) > receivedBefore || log.count(dropped) > droppedBefore;
        },
        Patience));
    QCOMPARE(m_vek->log().count(receivedLine) - receivedBefore, delivered ? 1 : 0);
    QCOMPARE(m_vek->log().count(dropped) - droppedBefore, delivered ? 0 : 1);
}

void TestVekBusLimits::echoedPayloadCut()
{
    // The configuration change is logged with its payload: a long one is
    // shown up to a fixed length, with its whole size.
    const QJsonObject change{{QStringLiteral("note"), QString(60000, QLatin1Char('n'))},
                             {QStringLiteral("validator"), QJsonObject{{QStringLiteral("passbackTime"), 5}}}};
    const QByteArray shown = QJsonDocument(change).toJson(QJsonDocument::Compact);
    QVERIFY(m_observer->publishJson(QStringLiteral("vorn/vek/config/set"), change));
    const QString line = QStringLiteral("[vek] Received new configuration settings : ")
                         + QString::fromUtf8(shown.left(4096))
                         + QStringLiteral(" ... [cut, %1 characters]").arg(shown.size());
    QVERIFY(m_vek->logged(line + QLatin1Char('\n'), Patience));
    QVERIFY(!m_vek->log().contains(QString(4097, QLatin1Char('n'))));
}

void TestVekBusLimits::hugeMessageDroppedWhileAnswering()
{
    // A JSON document that takes seconds to parse and hundreds of
    // megabytes to hold, on a topic the OBU link parses.
    const int size = 64 * 1024 * 1024;
    QByteArray huge = QByteArrayLiteral("[") + QByteArrayLiteral("1,").repeated(size / 2 - 2) + "10]";
    QCOMPARE(huge.size(), size);
    const QString topic = QStringLiteral("vorn/obu/services/route");
    const QString dropped = droppedLine(size, topic, ObuLimit);
    const qint64 residentBefore = m_vek->residentKb();
    QVERIFY(m_obuPeer->publish(topic, huge));
    huge.clear();

    // The info is asked for again and again while the message comes in,
    // and once more after it was dropped.
    int answeredWhileArriving = 0;
    qint64 slowestNs = 0;
    QElapsedTimer clock;
    clock.start();
    for (bool arrived = false, done = false; !done;) {
        done = arrived;
        arrived = m_vek->log().contains(dropped);
        QVERIFY2(arrived || clock.elapsed() < 4 * Patience, "the message was never dropped");
        const qint64 answerNs =
            m_observer->timeToAnswer(QStringLiteral("vorn/vek/info/get"), QByteArray(), InfoTopic, Patience);
        QVERIFY(answerNs >= 0);
        slowestNs = std::max(slowestNs, answerNs);
        answeredWhileArriving += arrived ? 0 : 1;
    }
    qInfo("%d requests answered while the message came in, the slowest in %lld ms",
          answeredWhileArriving, slowestNs / 1000000);
    QVERIFY(answeredWhileArriving > 0);
    QCOMPARE(m_vek->log().count(dropped), 1);
    // Nothing read it, and it is not held anywhere.
    QVERIFY(!m_vek->log().contains(QStringLiteral("[obu] Route received")));
    QVERIFY(!m_vek->log().contains(QStringLiteral("Received malformed data on topic: ") + topic));
#ifndef VEK_ASAN_HOLDS_FREED_MEMORY
    // libmosquitto frees the payload on the network thread after vek has
    // been told of the drop, so the log line can come a moment before.
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_vek->residentKb() < residentBefore + 32 * 1024,
        qPrintable(QStringLiteral("%1 kB resident, %2 kB before").arg(m_vek->residentKb()).arg(residentBefore)),
        Patience);
#else
    Q_UNUSED(residentBefore)
#endif
}

void TestVekBusLimits::limitSettings_data()
{
    QTest::addColumn<bool>("obuBroker");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("refused");
    // Whether a message one byte over the default limit goes through.
    QTest::addColumn<bool>("delivered");
    QTest::newRow("device, 0: no limit") << false << QVariant(0) << false << true;
    QTest::newRow("device, negative") << false << QVariant(-1) << true << false;
    QTest::newRow("OBU, text") << true << QVariant(QStringLiteral("lots")) << true << false;
}

void TestVekBusLimits::limitSettings()
{
    QFETCH(bool, obuBroker);
    QFETCH(QVariant, value);
    QFETCH(bool, refused);
    QFETCH(bool, delivered);
    const QString key = obuBroker ? QStringLiteral("vek/obu_max_payload_bytes")
                                  : QStringLiteral("vek/device_max_payload_bytes");
    // A vek of its own beside the first, on the same brokers, under a serial
    // number the brokers have not seen yet.
    const QString serial = QStringLiteral("SN%1").arg(50 + ++m_extraVeks);
    VekProcess vek(QStringLiteral(VEK_BINARY_PATH), serial);
    const auto showLogOnFailure = qScopeGuard([&vek] {
        if (QTest::currentTestFailed())
            qWarning().noquote() << vek.log().right(8000);
    });
    vek.set(key, value);
    QVERIFY(vek.start(m_device, m_obu));
    QVERIFY(FakeObu::waitForSubscriptions(m_obu, QStringLiteral("validator-") + serial,
                                          QStringLiteral("vorn/validator/get"), Patience));
    QVERIFY(FakeObu::waitForSubscriptions(m_device, QStringLiteral("vek-") + serial,
                                          QStringLiteral("vorn/device/clock"), Patience));
    const int size = DeviceLimit + 1;
    const QString topic = obuBroker ? ObuTopic : DeviceTopic;
    const QString receivedLine = QStringLiteral("[MqttClient] Received on topic: ") + topic;
    const QString dropped = droppedLine(size, topic, DeviceLimit);
    FakePeer& sender = obuBroker ? *m_obuPeer : *m_observer;
    QVERIFY(sender.publish(topic, QByteArray(size, 'x')));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QString log = vek.log();
            return log.contains(receivedLine) || log.contains(dropped);
        },
        Patience));
    QCOMPARE(vek.log().count(receivedLine), delivered ? 1 : 0);
    QCOMPARE(vek.log().count(dropped), delivered ? 0 : 1);
    // Said once, at the start (long before the message was taken or dropped).
    const QString warning = QStringLiteral("[vek] Setting \"") + key + QStringLiteral("\" refused: \"")
        + value.toString() + QStringLiteral("\" is no size in bytes (0 for no limit); 1048576 used instead");
    QCOMPARE(vek.log().count(warning), refused ? 1 : 0);
    QCOMPARE(vek.log().count(QStringLiteral("[vek] Setting \"")), refused ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestVekBusLimits)
#include "tst_vek_bus_limits.moc"
