/*
 * Runs QMqttClient against a local broker that MosquittoBroker starts once in initTestCase, and
 * against a ScriptedTcpServer that sends fixed bytes or stays silent. These check the errors,
 * states and signals for refused, unanswered and closed connections. Further tests cover raising
 * short keep-alives, refusing bad topic names and filters before sending, the lifetime and states
 * of subscriptions, and delivery only while listeners are attached. They also cover disconnecting
 * from inside a message slot, reading away libmosquitto's wake-up bytes, and signals reaching the
 * owner's thread in arrival order. Each client except the one in deliveryFollowsListeners is set
 * up with setOwnNetworkThread(testsupport::ownNetworkThread).
 */
#include "runtime/mqtt/QMqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/NetworkModes.h"
#include "support/ScriptedTcpServer.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

using testsupport::MosquittoBroker;
using testsupport::ScriptedTcpServer;

// Lets ClientError be held in a QVariant, so QFETCH and the spies' recorded arguments can carry
// it.
Q_DECLARE_METATYPE(QMqttClient::ClientError)

namespace {

// Bytes waiting to be read on the process's unnamed local stream sockets
// (socket pairs): only libmosquitto makes those here.
int pendingUnixSocketBytes()
{
    int total = 0;
    // Each entry of /proc/self/fd names one open descriptor of this process by its number.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) {
        const int fd = name.toInt();
        int domain = 0;
        int type = 0;
        // The length is reset before each getsockopt, because the call writes back the size it
        // used.
        socklen_t length = sizeof(int);
        // Descriptors that are not sockets fail getsockopt and are skipped, as are sockets of any
        // other domain.
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
            continue;
        length = sizeof(int);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_un address{};
        socklen_t addressLength = sizeof(address);
        // A peer without a path fills in no more than the address family, so a longer address
        // means a named peer.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0
            || addressLength > socklen_t(sizeof(sa_family_t)))
            continue; // a named peer: not a socket pair
        int waiting = 0;
        // FIONREAD reports the bytes queued for reading without consuming them.
        if (ioctl(fd, FIONREAD, &waiting) == 0)
            total += waiting;
    }
    return total;
}

} // namespace

// Each slot makes its own clients; only m_broker is shared across tests.
class TestMqttAdapter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void brokerAnswers_data();
    void brokerAnswers();
    void refusedConnection();
    void hostNameLookedUp();
    void shortKeepAliveRaised_data();
    void shortKeepAliveRaised();
    void disconnectIsClean();
    void closeTransportFailsAttempt();
    void subscriptionsEndWithConnection();
    void deliveryFollowsListeners_data();
    void deliveryFollowsListeners();
    void refusedWhenNotConnected();
    void invalidNamesRefused_data();
    void invalidNamesRefused();
    void disconnectInsideDelivery_data();
    void disconnectInsideDelivery();
    void refusedSubscriptionReported();
    void wakeupBytesDrained();
    void signalsInOwnersThread();

private:
    // One broker for the whole run; a test that needs other broker rules starts its own.
    MosquittoBroker m_broker;
};

void TestMqttAdapter::initTestCase()
{
    // Registered so that signal arguments of these types can be queued and stored by QSignalSpy.
    qRegisterMetaType<QMqttClient::ClientState>("QMqttClient::ClientState");
    qRegisterMetaType<QMqttClient::ClientError>("QMqttClient::ClientError");
    // Most tests connect to this broker, so a failed start here stops the run before any of them.
    QVERIFY(m_broker.start());
}

// Fixed bytes from a stand-in broker after the client's CONNECT.
void TestMqttAdapter::brokerAnswers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QMqttClient::ClientError>("error");
    QTest::newRow("refused 1") << QByteArray::fromHex("20020001") << QMqttClient::InvalidProtocolVersion;
    QTest::newRow("refused 2") << QByteArray::fromHex("20020002") << QMqttClient::IdRejected;
    QTest::newRow("refused 3") << QByteArray::fromHex("20020003") << QMqttClient::ServerUnavailable;
    QTest::newRow("refused 4") << QByteArray::fromHex("20020004") << QMqttClient::BadUsernameOrPassword;
    QTest::newRow("refused 5") << QByteArray::fromHex("20020005") << QMqttClient::NotAuthorized;
    QTest::newRow("unknown return code") << QByteArray::fromHex("20020006") << QMqttClient::ProtocolViolation;
    QTest::newRow("reserved packet type") << QByteArray::fromHex("0000") << QMqttClient::ProtocolViolation;
}

void TestMqttAdapter::brokerAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(QMqttClient::ClientError, error);
    ScriptedTcpServer server(reply);
    QVERIFY(server.start());
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(server.serverPort());
    QSignalSpy states(&client, &QMqttClient::stateChanged);
    QSignalSpy errors(&client, &QMqttClient::errorChanged);
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    // errorChanged is the point waited for; the state and the other spies are read only after it.
    QVERIFY(errors.wait(5000));
    QCOMPARE(errors.at(0).at(0).value<QMqttClient::ClientError>(), error);
    QCOMPARE(client.error(), error);
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    QCOMPARE(states.count(), 2); // Connecting, then Disconnected right after the error
    QCOMPARE(states.at(1).at(0).value<QMqttClient::ClientState>(), QMqttClient::Disconnected);
    // A refused or unreadable answer never passes through Connected.
    QCOMPARE(connected.count(), 0);
}

void TestMqttAdapter::refusedConnection()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    // A port with no listener, so the TCP connection itself is refused.
    client.setPort(MosquittoBroker::freePort());
    QSignalSpy errors(&client, &QMqttClient::errorChanged);
    QSignalSpy disconnected(&client, &QMqttClient::disconnected);
    client.connectToHost();
    // Reported from the event loop, never from inside connectToHost().
    QCOMPARE(client.state(), QMqttClient::Connecting);
    // disconnected is not emitted before control returns to the event loop either.
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(errors.wait(5000));
    QCOMPARE(errors.at(0).at(0).value<QMqttClient::ClientError>(), QMqttClient::TransportInvalid);
    // The refusal is reported as TransportInvalid, together with one disconnected signal.
    QCOMPARE(disconnected.count(), 1);

    // A new attempt starts afresh and fails the same way.
    client.connectToHost();
    QVERIFY(errors.wait(5000));
    // The count is 2 because the first error stays in the spy; the new attempt added exactly one.
    QCOMPARE(errors.count(), 2);
}

void TestMqttAdapter::hostNameLookedUp()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    // A host name rather than an address, which must be looked up before the broker is reached.
    client.setHostname(QStringLiteral("localhost"));
    client.setPort(m_broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QCOMPARE(client.state(), QMqttClient::Connecting);
    QVERIFY(connected.wait(5000));
}

void TestMqttAdapter::shortKeepAliveRaised_data()
{
    QTest::addColumn<int>("configured");
    QTest::addColumn<int>("used");
    QTest::newRow("off") << 0 << 0;
    // Rows trace the rule: 0 means off and stays 0, 1 to 4 are raised to 5, and 5 or more pass
    // unchanged.
    QTest::newRow("1") << 1 << 5;
    QTest::newRow("4") << 4 << 5;
    QTest::newRow("5") << 5 << 5;
    QTest::newRow("60") << 60 << 60;
}

void TestMqttAdapter::shortKeepAliveRaised()
{
    QFETCH(int, configured);
    QFETCH(int, used);
    // The static computation is checked first, then the value the broker sees from a real
    // connection.
    QCOMPARE(int(QMqttClient::effectiveKeepAlive(quint16(configured))), used);
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    // A client id carrying the configured value lets this row's broker log line be found.
    client.setClientId(QStringLiteral("ka-") + QString::number(configured));
    client.setKeepAlive(quint16(configured));
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    // The broker logs the keep-alive each client asked for.
    QTRY_VERIFY(m_broker.log().contains("as ka-" + QByteArray::number(configured) + " (p2, c1, k"
                                        + QByteArray::number(used) + ")"));
}

void TestMqttAdapter::disconnectIsClean()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    client.setClientId(QStringLiteral("leaves-cleanly"));
    QSignalSpy connected(&client, &QMqttClient::connected);
    QSignalSpy disconnected(&client, &QMqttClient::disconnected);
    QSignalSpy errors(&client, &QMqttClient::errorChanged);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    // disconnectFromHost completes within the call: disconnected is counted and the state is
    // Disconnected without waiting.
    client.disconnectFromHost();
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    // A requested disconnect sets no error.
    QCOMPARE(errors.count(), 0);
    QTRY_VERIFY(m_broker.log().contains("Client leaves-cleanly disconnected."));
}

void TestMqttAdapter::closeTransportFailsAttempt()
{
    ScriptedTcpServer silent; // accepts, never answers
    QVERIFY(silent.start());
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(silent.serverPort());
    QSignalSpy errors(&client, &QMqttClient::errorChanged);
    client.connectToHost();
    // Waits until the TCP connection is accepted, then a little longer, so the client is connected
    // at the socket level but has no answer.
    QTRY_COMPARE(silent.acceptedCount(), 1);
    QTest::qWait(50);
    QCOMPARE(client.state(), QMqttClient::Connecting);
    // Closing the transport during the attempt fails it within the call, with one TransportInvalid
    // error.
    client.closeTransport();
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<QMqttClient::ClientError>(), QMqttClient::TransportInvalid);
    client.closeTransport(); // closing a closed transport changes nothing
    QCOMPARE(errors.count(), 1);
}

void TestMqttAdapter::subscriptionsEndWithConnection()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    // A QPointer, because the client deletes the subscription object after the disconnect.
    QPointer<QMqttSubscription> subscription = client.subscribe(QStringLiteral("end/+"), 1);
    QVERIFY(subscription);
    QCOMPARE(client.subscribe(QStringLiteral("end/+"), 1), subscription.data()); // already active
    QSignalSpy messages(subscription.data(), &QMqttSubscription::messageReceived);
    // Gives the broker time to register the subscription before publishing.
    QTest::qWait(100);
    // The QoS 1 publish must return a positive id, the QoS 0 one below exactly 0.
    QVERIFY(client.publish(QStringLiteral("end/a"), "one", 1) > 0);
    // "other" does not match end/+, so the subscription must see only one message.
    QVERIFY(client.publish(QStringLiteral("other"), "two", 0) == 0);
    QTRY_COMPARE(messages.count(), 1);
    const QMqttMessage message = messages.at(0).at(0).value<QMqttMessage>();
    QCOMPARE(message.topic().name(), QStringLiteral("end/a"));
    QCOMPARE(message.payload(), QByteArray("one"));
    QCOMPARE(int(message.qos()), 1);

    client.disconnectFromHost();
    QVERIFY(subscription); // deleted on the next pass of the event loop, not at once
    QTRY_VERIFY(!subscription);
}

// A subscription hands messages on only while something listens to it; the
// listeners it had may go in any of the ways Qt allows, and the one that
// stays, or comes after, still hears every message.
void TestMqttAdapter::deliveryFollowsListeners_data()
{
    QTest::addColumn<QString>("firstGoes");
    QTest::addColumn<bool>("secondBefore"); // the second listener came before the first went
    for (const bool before : {true, false}) {
        const char* when = before ? "; second before" : "; second after";
        // The first listener goes by its connections, by its receiver, by every connection of the
        // subscription, or by deleting the receiver.
        for (const char* how : {"connection", "receiver", "every signal", "destroyed"})
            QTest::newRow(qPrintable(QLatin1String(how) + QLatin1String(when))) << QString::fromLatin1(how) << before;
    }
}

void TestMqttAdapter::deliveryFollowsListeners()
{
    QFETCH(QString, firstGoes);
    QFETCH(bool, secondBefore);
    QMqttClient client;
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    QPointer<QMqttSubscription> subscription = client.subscribe(QStringLiteral("listen/x"), 1);
    QVERIFY(subscription);
    // The subscription must be Subscribed before the first publish is relied on.
    QTRY_COMPARE(subscription->state(), QMqttSubscription::Subscribed);

    // The first listener: two connections of one receiver.
    int firstHeard = 0;
    auto* first = new QObject(this);
    // Two connections from one receiver, so one publish counts firstHeard up to 2; only one
    // connection is kept as a handle.
    const QMetaObject::Connection one =
        connect(subscription, &QMqttSubscription::messageReceived, first, [&firstHeard] { ++firstHeard; });
    connect(subscription, &QMqttSubscription::messageReceived, first, [&firstHeard] { ++firstHeard; });
    QVERIFY(client.publish(QStringLiteral("listen/x"), "heard", 1) > 0);
    QTRY_COMPARE(firstHeard, 2);

    int secondHeard = 0;
    QObject second;
    const auto listenSecond = [&] {
        connect(subscription, &QMqttSubscription::messageReceived, &second, [&secondHeard] { ++secondHeard; });
    };
    if (secondBefore)
        listenSecond();
    if (firstGoes == QLatin1String("connection")) {
        // One connection goes by its handle and the other by signal and receiver, and both
        // disconnects must succeed.
        QVERIFY(disconnect(one));
        QVERIFY(disconnect(subscription, &QMqttSubscription::messageReceived, first, nullptr));
    } else if (firstGoes == QLatin1String("receiver")) {
        QVERIFY(disconnect(subscription, nullptr, first, nullptr));
    } else if (firstGoes == QLatin1String("every signal")) {
        // Drops every connection from the subscription, the second listener's too when it was
        // added before.
        QVERIFY(subscription->disconnect());
    } else {
        delete first;
        first = nullptr;
    }
    if (firstGoes == QLatin1String("every signal") || !secondBefore)
        listenSecond(); // every signal took the second one too
    // Reset, so any delivery that still reaches the first listener shows up as non-zero.
    firstHeard = 0;
    QVERIFY(client.publish(QStringLiteral("listen/x"), "again", 1) > 0);
    QTRY_COMPARE(secondHeard, 1);
    // Checked after the second listener heard its message from the same publish, so a delivery to
    // the first would already have counted.
    QCOMPARE(firstHeard, 0);
    // first is null here when it was already deleted, and deleting null does nothing.
    delete first;
}

void TestMqttAdapter::refusedWhenNotConnected()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    // Before any connection, publish returns -1 and subscribe returns null.
    QCOMPARE(client.publish(QStringLiteral("a"), "x"), -1);
    QCOMPARE(client.subscribe(QStringLiteral("a")), nullptr);

    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    // A wildcard in a name, QoS 3 and a # that is not last are refused locally, and the client
    // stays Connected.
    QCOMPARE(client.publish(QStringLiteral("bad/+"), "x"), -1);
    QCOMPARE(client.publish(QStringLiteral("a"), "x", 3), -1);
    QCOMPARE(client.subscribe(QStringLiteral("bad/#/x")), nullptr);
    QCOMPARE(client.state(), QMqttClient::Connected);
}

// Names and filters the broker would answer by closing the connection (an
// empty one), or that would reach it cut short (a zero character), are
// refused here, and the connection stays up.
void TestMqttAdapter::invalidNamesRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("validFilter");
    QTest::addColumn<bool>("validName");
    QTest::newRow("empty") << QString() << false << false;
    // The explicit length keeps the zero character and the text after it in the string.
    QTest::newRow("zero character") << QString::fromUtf8("a/b\0c", 5) << false << false;
    QTest::newRow("wildcards") << QStringLiteral("a/+/#") << true << false;
    QTest::newRow("misplaced #") << QStringLiteral("a/#/b") << false << false;
    // 65536 characters, one more than the longest row that is accepted.
    QTest::newRow("too long") << QString(65536, QLatin1Char('t')) << false << false;
    QTest::newRow("longest") << QString(65535, QLatin1Char('t')) << true << true;
    // A lone slash is accepted both as a name and as a filter.
    QTest::newRow("one slash") << QStringLiteral("/") << true << true;
}

void TestMqttAdapter::invalidNamesRefused()
{
    QFETCH(QString, text);
    QFETCH(bool, validFilter);
    QFETCH(bool, validName);
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    QSignalSpy disconnected(&client, &QMqttClient::disconnected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    // subscribe must return an object only for a valid filter, and publish a non-negative result
    // only for a valid name.
    QCOMPARE(client.subscribe(text) != nullptr, validFilter);
    QCOMPARE(client.publish(text, "x") >= 0, validName);
    // Still connected once the broker has read both.
    QPointer<QMqttSubscription> probe = client.subscribe(QStringLiteral("probe/x"));
    QVERIFY(probe);
    QSignalSpy heard(probe.data(), &QMqttSubscription::messageReceived);
    // A round trip on another topic shows that the broker has read both earlier packets without
    // closing the connection.
    QVERIFY(client.publish(QStringLiteral("probe/x"), "p") >= 0);
    QVERIFY(heard.wait(5000));
    // No disconnect happened along the way.
    QCOMPARE(disconnected.count(), 0);
}

// Messages that arrived in one read are delivered one by one; a disconnect
// (or a closed transport) asked for from the slot of one of them ends the
// connection at once, and none of the rest is delivered.
void TestMqttAdapter::disconnectInsideDelivery_data()
{
    QTest::addColumn<bool>("closeTransport");
    QTest::newRow("disconnectFromHost") << false;
    QTest::newRow("closeTransport") << true;
}

void TestMqttAdapter::disconnectInsideDelivery()
{
    QFETCH(bool, closeTransport);
    QMqttClient sender;
    sender.setOwnNetworkThread(testsupport::ownNetworkThread);
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    // Both clients connect in turn to the shared broker before anything is subscribed.
    for (QMqttClient* each : {&sender, &client}) {
        each->setHostname(QStringLiteral("127.0.0.1"));
        each->setPort(m_broker.port());
        QSignalSpy connected(each, &QMqttClient::connected);
        each->connectToHost();
        QVERIFY(connected.wait(5000));
    }
    QVERIFY(client.subscribe(QStringLiteral("batch/#"), 0));
    QTest::qWait(200); // the SUBACK

    int delivered = 0;
    QMqttClient::ClientState stateAfter = QMqttClient::Connected;
    // The slot runs with client as its context object; only the first delivery disconnects.
    QObject::connect(&client, &QMqttClient::messageReceived, &client, [&] {
        if (++delivered == 1) {
            if (closeTransport)
                client.closeTransport();
            else
                client.disconnectFromHost();
            // The state read right after the call, still inside the slot, must already be
            // Disconnected.
            stateAfter = client.state();
        }
    });
    // Twenty messages, so many of them are waiting in one read when the first is delivered.
    for (int i = 0; i < 20; ++i)
        QVERIFY(sender.publish(QStringLiteral("batch/x"), "b" + QByteArray::number(i)) >= 0);
    // All of them reach the client's socket before it reads any.
    QThread::msleep(300);
    QTRY_VERIFY(delivered > 0);
    // Extra time in which any further delivery would show up.
    QTest::qWait(300);
    // Exactly one delivery shows that the rest of the batch was dropped once the client
    // disconnected.
    QCOMPARE(delivered, 1);
    QCOMPARE(stateAfter, QMqttClient::Disconnected);
    QCOMPARE(client.state(), QMqttClient::Disconnected);
}

// A subscription the broker refuses in its SUBACK (0x80) ends in the Error
// state; an accepted one is Subscribed.
void TestMqttAdapter::refusedSubscriptionReported()
{
    MosquittoBroker broker;
    // Set before start, so the broker refuses denied/# from the first subscribe.
    QVERIFY(broker.refuseSubscriptions(QStringLiteral("denied/#")));
    QVERIFY(broker.start());
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    QPointer<QMqttSubscription> refused = client.subscribe(QStringLiteral("denied/x"), 1);
    QPointer<QMqttSubscription> accepted = client.subscribe(QStringLiteral("open/x"), 1);
    QVERIFY(refused && accepted);
    // Right after subscribe the state is pending; only the broker's answer moves it on.
    QCOMPARE(refused->state(), QMqttSubscription::SubscriptionPending);
    QTRY_COMPARE(refused->state(), QMqttSubscription::Error);
    QTRY_COMPARE(accepted->state(), QMqttSubscription::Subscribed);
    // A refused subscription does not end the connection.
    QCOMPARE(client.state(), QMqttClient::Connected);
}

// libmosquitto writes a byte into an internal socket pair for every packet
// it queues, meant to wake a thread of its own that this client does not
// run. Those bytes are read away: none pile up after a QoS 1 burst.
void TestMqttAdapter::wakeupBytesDrained()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    QSignalSpy connected(&client, &QMqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(5000));
    QVERIFY(client.subscribe(QStringLiteral("burst/x"), 1));
    QTest::qWait(200);
    int received = 0;
    QObject::connect(&client, &QMqttClient::messageReceived, &client, [&received] { ++received; });
    // 3000 QoS 1 publishes to the client's own subscription, so thousands of packets are queued in
    // both directions.
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        QVERIFY(client.publish(QStringLiteral("burst/x"), "p", 1) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(received, count, 30000);
    // Leaves time for the client to read away what is left before the count is taken.
    QTest::qWait(1500);
    // A threshold of 128 allows a few bytes still in flight, while undrained bytes from the burst
    // would number in the thousands.
    QVERIFY2(pendingUnixSocketBytes() < 128, qPrintable(QString::number(pendingUnixSocketBytes())));
}

// Whichever thread reads the socket, the owner hears everything in its own
// thread and in the order it arrived, an oversize message included; a
// message behind an oversize one still comes.
void TestMqttAdapter::signalsInOwnersThread()
{
    QMqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(m_broker.port());
    // Payloads over 1024 bytes are reported with their size through messageTooLarge, not through
    // messageReceived.
    client.setMaximumPayloadSize(1024);
    QStringList heard;
    QList<QThread*> threads;
    // Each slot records the thread it ran in, and every one is compared with the test's thread at
    // the end.
    QObject::connect(&client, &QMqttClient::connected, &client, [&] {
        heard << QStringLiteral("connected");
        threads << QThread::currentThread();
    });
    QObject::connect(&client, &QMqttClient::messageReceived, &client,
                     [&](const QByteArray& message, const QMqttTopicName&) {
                         heard << QString::fromUtf8(message);
                         threads << QThread::currentThread();
                     });
    QObject::connect(&client, &QMqttClient::messageTooLarge, &client,
                     [&](const QMqttTopicName&, qint64 size) {
                         heard << QStringLiteral("too large %1").arg(size);
                         threads << QThread::currentThread();
                     });
    client.connectToHost();
    // The first entry is the connected signal.
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, 5000);
    QPointer<QMqttSubscription> subscription = client.subscribe(QStringLiteral("order/x"), 1);
    QVERIFY(subscription);
    QTRY_COMPARE_WITH_TIMEOUT(subscription->state(), QMqttSubscription::Subscribed, 5000);
    QVERIFY(client.publish(QStringLiteral("order/x"), "first", 1) > 0);
    // 4096 bytes exceed the 1024 limit, so this message is heard as "too large 4096".
    QVERIFY(client.publish(QStringLiteral("order/x"), QByteArray(4096, 'x'), 1) > 0);
    QVERIFY(client.publish(QStringLiteral("order/x"), "last", 1) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 4, 5000);
    // The order must follow the order of publishing, with the oversize message in its own place.
    QCOMPARE(heard, (QStringList{QStringLiteral("connected"), QStringLiteral("first"),
                                 QStringLiteral("too large 4096"), QStringLiteral("last")}));
    for (QThread* thread : qAsConst(threads))
        QCOMPARE(thread, QThread::currentThread());
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttAdapter)
#include "tst_mqtt_adapter.moc"
