// Owners may delete the bus object, or its inner client, from any of their
// signals. Nothing of a deleted object may be touched afterwards: the
// sanitizer build reports any such read, and in the plain build freed memory
// is scribbled over so that a stale read goes wrong visibly.

#include "runtime/MqttClient.h"
#include "runtime/mqtt/QMqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/NetworkModes.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using manager::MqttClient;
using testsupport::MosquittoBroker;

// Declared here and registered in initTestCase so that the state and error enums can be carried as
// arguments of queued signals.
Q_DECLARE_METATYPE(QMqttClient::ClientState)
Q_DECLARE_METATYPE(QMqttClient::ClientError)

namespace {

// A receiver whose slot deletes the client handed to it.
class Deleter : public QObject
{
    Q_OBJECT
public:
    // The object deleteVictim destroys. Each test sets it to the heap client it created, and it is
    // cleared once that client is deleted.
    QObject* victim = nullptr;
public slots:
    // Deletes the victim from inside the emission that delivered the message; the message itself
    // is unused.
    void onMessage(QMqttMessage) { deleteVictim(); }

public:
    void deleteVictim()
    {
        // Clearing the pointer makes a second call harmless, since deleting a null pointer does
        // nothing.
        delete victim;
        victim = nullptr;
    }
};

} // namespace

class TestMqttLifetime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void adapterDeletedFromItsSignal_data();
    void adapterDeletedFromItsSignal();
    void wrapperDeletedFromItsSignal_data();
    void wrapperDeletedFromItsSignal();
};

void TestMqttLifetime::initTestCase()
{
    qRegisterMetaType<QMqttClient::ClientState>("QMqttClient::ClientState");
    qRegisterMetaType<QMqttClient::ClientError>("QMqttClient::ClientError");
#ifdef __GLIBC__
    // glibc fills freed blocks with a pattern byte, so a read through a deleted client sees
    // garbage rather than its last values.
    mallopt(M_PERTURB, 0x5a);
#endif
}

// Each row: the signal whose slot deletes the client, and what sets it off.
void TestMqttLifetime::adapterDeletedFromItsSignal_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("trigger");
    QTest::newRow("stateChanged to Connecting") << "connecting" << "connect";
    QTest::newRow("stateChanged to Disconnected") << "stateDisconnected" << "broker stops";
    QTest::newRow("disconnected inside disconnectFromHost") << "disconnected" << "disconnect";
    QTest::newRow("errorChanged from the keep-alive check") << "errorChanged" << "broker freezes";
    QTest::newRow("subscription message") << "subscription" << "message";
}

void TestMqttLifetime::adapterDeletedFromItsSignal()
{
    QFETCH(QString, signal);
    QFETCH(QString, trigger);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // Created on the heap because a slot deletes it; the QPointer turns null at that moment, and
    // each row waits on it.
    auto* client = new QMqttClient;
    client->setOwnNetworkThread(testsupport::ownNetworkThread);
    QPointer<QMqttClient> watched(client);
    client->setHostname(QStringLiteral("127.0.0.1"));
    client->setPort(broker.port());
    client->setKeepAlive(5);
    Deleter deleter;
    deleter.victim = client;

    // The client is destroyed during connectToHost itself, so watched is already null when the
    // call returns and nothing below may touch client.
    if (signal == QLatin1String("connecting")) {
        QObject::connect(client, &QMqttClient::stateChanged, &deleter,
                         [&](QMqttClient::ClientState state) {
                             if (state == QMqttClient::Connecting)
                                 deleter.deleteVictim();
                         });
        client->connectToHost();
        QVERIFY(!watched);
        return;
    }

    // From here the client is connected; each branch below wires one signal to the deletion before
    // the trigger sets it off.
    QSignalSpy connected(client, &QMqttClient::connected);
    client->connectToHost();
    QVERIFY(connected.wait(5000));

    if (signal == QLatin1String("stateDisconnected")) {
        QObject::connect(client, &QMqttClient::stateChanged, &deleter,
                         [&](QMqttClient::ClientState state) {
                             if (state == QMqttClient::Disconnected)
                                 deleter.deleteVictim();
                         });
    } else if (signal == QLatin1String("disconnected")) {
        QObject::connect(client, &QMqttClient::disconnected, &deleter,
                         [&] { deleter.deleteVictim(); });
    } else if (signal == QLatin1String("errorChanged")) {
        QObject::connect(client, &QMqttClient::errorChanged, &deleter,
                         [&] { deleter.deleteVictim(); });
    } else if (signal == QLatin1String("subscription")) {
        QMqttSubscription* subscription = client->subscribe(QStringLiteral("life/+"), 1);
        QVERIFY(subscription);
        // A direct connection makes the delete happen inside the messageReceived emission rather
        // than later from the event loop.
        QObject::connect(subscription, &QMqttSubscription::messageReceived, &deleter,
                         &Deleter::onMessage, Qt::DirectConnection);
        // Waits for the subscription to take effect so that the client's own publish below comes
        // back to it.
        QTest::qWait(200); // the SUBACK
    }

    if (trigger == QLatin1String("broker stops")) {
        broker.stop();
    } else if (trigger == QLatin1String("disconnect")) {
        client->disconnectFromHost();
    } else if (trigger == QLatin1String("broker freezes")) {
        // libmosquitto gives up one keep-alive after its unanswered ping,
        // from inside its keep-alive check.
        broker.freeze();
    } else if (trigger == QLatin1String("message")) {
        QVERIFY(client->publish(QStringLiteral("life/one"), "x", 1) > 0);
    }
    // Up to 20 s leaves room for the frozen-broker row, where the ping goes out after up to one 5
    // s keep-alive and the client gives up one keep-alive after that.
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 20000);
    // Events queued for the client before its deletion are processed here, where a stale access
    // would be reported or would read scribbled memory.
    QTest::qWait(100); // anything left over runs now
    broker.thaw();
}

void TestMqttLifetime::wrapperDeletedFromItsSignal_data()
{
    QTest::addColumn<QString>("signal");
    QTest::newRow("disconnected()") << "disconnected";
    QTest::newRow("error()") << "error";
}

void TestMqttLifetime::wrapperDeletedFromItsSignal()
{
    QFETCH(QString, signal);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // The wrapper this time, with a remembered subscription, so its own reconnect logic is live
    // when the broker goes away.
    auto* client = new MqttClient;
    client->setOwnNetworkThread(testsupport::ownNetworkThread);
    QPointer<MqttClient> watched(client);
    client->setPort(broker.port());
    client->subscribe("life/#");
    Deleter deleter;
    deleter.victim = client;
    QSignalSpy connected(client, &MqttClient::connected);
    client->connect();
    QVERIFY(connected.wait(5000));

    if (signal == QLatin1String("disconnected"))
        QObject::connect(client, &MqttClient::disconnected, &deleter,
                         [&] { deleter.deleteVictim(); });
    else
        QObject::connect(client, &MqttClient::error, &deleter, [&] { deleter.deleteVictim(); });
    // Stopping the broker makes the wrapper emit the signal chosen by the row, whose slot deletes
    // it.
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 10000);
    // Longer than the wrapper's reconnect delay of about 3 s, so any retry timer left behind by
    // the deleted object would have fired by now.
    QTest::qWait(3500); // no reconnect timer of the deleted client may fire
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttLifetime)
#include "tst_mqtt_lifetime.moc"
