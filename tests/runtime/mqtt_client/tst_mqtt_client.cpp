/*
 * Tests MqttClient against a real Mosquitto broker: the shared m_broker, started once, or a
 * private one where a test must stop it, refuse subscriptions or demand a password. combinePath
 * and the onError log lines are checked from data rows with no connection at all. The other tests
 * connect and observe the client through QSignalSpy on connected, disconnected, error and
 * received, through MqttTestLog, which captures the client's tagged log lines, and through the
 * broker's own log. Many checks compare log text word for word, so any change to the client's
 * wording must be made here too.
 */
#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/NetworkModes.h"
#include "support/MqttTestLog.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Prefix that every client log line carries; each expected text below is built as Tag plus the
// message.
const QString Tag = QStringLiteral("[MqttClient] ");

// A receiver for the typed subscription: keeps every message it is handed.
class MessageSink : public QObject
{
    Q_OBJECT
public:
    // Messages are appended in arrival order, and tests read the count and the first entry.
    QList<QMqttMessage> messages;
public slots:
    // The message arrives by value, so the stored copy does not depend on the caller's object.
    void onMessage(QMqttMessage message) { messages.append(message); }
};

// Returns a client that has already emitted connected, or null if it did not within 5 s; each
// caller must QVERIFY the result before using it. An empty clientId is passed to setClientId
// unchanged.
std::unique_ptr<MqttClient> connectedClient(const MosquittoBroker& broker,
                                            const QString& clientId = QString())
{
    std::unique_ptr<MqttClient> client(new MqttClient);
    // Set before connect() so the client runs in the network mode that
    // testsupport::ownNetworkThread holds for this run.
    client->setOwnNetworkThread(testsupport::ownNetworkThread);
    client->setPort(broker.port());
    client->setClientId(clientId);
    // The spy exists before connect(), so a connected signal that comes quickly is still counted.
    QSignalSpy connected(client.get(), &MqttClient::connected);
    client->connect();
    if (!connected.wait(5000))
        return nullptr;
    return client;
}

} // namespace

class TestMqttClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void combinePath_data();
    void combinePath();
    void errorLines_data();
    void errorLines();

    void publishBeforeConnect();
    void subscriptionsBeforeConnect();
    void configurationLines();
    void keepAliveZero();
    void publishWhileDown();
    void typedSubscribeNeedsConnection();
    void refusedSubscribeAndPublish_data();
    void refusedSubscribeAndPublish();
    void refusedByBroker();
    void credentials_data();
    void credentials();
    void qosReachesSecondClient_data();
    void qosReachesSecondClient();
    void retainedMessage();
    void willOnUncleanDrop();

private:
    // Started in initTestCase and shared by most tests; a failure to start fails initTestCase, and
    // QtTest then skips the other slots.
    MosquittoBroker m_broker;
};

void TestMqttClient::initTestCase()
{
    QVERIFY(m_broker.start());
}

void TestMqttClient::combinePath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "vorn/ui" << "info" << "vorn/ui/info";
    // At most one slash is dropped on each side of the joint, so "vorn/ui/" plus "/info" gives one
    // separator.
    QTest::newRow("both slashes") << "vorn/ui/" << "/info" << "vorn/ui/info";
    QTest::newRow("base slash") << "vorn/ui/" << "info" << "vorn/ui/info";
    QTest::newRow("sub slash") << "vorn/ui" << "/info" << "vorn/ui/info";
    // An empty sub still gets the separator, which leaves a trailing slash.
    QTest::newRow("empty sub") << "vorn/ui" << "" << "vorn/ui/";
    // With an empty base no separator is added, and the single leading slash of sub is removed.
    QTest::newRow("empty base") << "" << "/info" << "info";
    // Trace: one slash of "//b" is dropped to give "/b", then "a" + "/" + "/b" gives "a//b".
    QTest::newRow("only one slash dropped") << "a" << "//b" << "a//b";
}

void TestMqttClient::combinePath()
{
    QFETCH(QString, base);
    QFETCH(QString, sub);
    QFETCH(QString, expected);
    QCOMPARE(MqttClient::combinePath(base, sub), expected);
}

void TestMqttClient::errorLines_data()
{
    // Raw QMqttClient::ClientError value; errorLines casts it before the call.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    // Codes 1 to 5 are connect refusals; their lines embed the protocol version, client id,
    // hostname or port that errorLines sets.
    QTest::newRow("1") << 1
        << "Invalid protocol version: 4. Broker does not accept a connection using the specified "
           "protocol version.";
    QTest::newRow("2") << 2
        << "Id rejected: dev-7. The client ID is malformed. This might be related to its length.";
    QTest::newRow("3") << 3
        << "Server unavailable: 10.0.0.9:1884. The network connection has been established, but "
           "the service is unavailable on the broker side.";
    QTest::newRow("4") << 4
        << "Bad username or password. The data in the username or password is malformed.";
    QTest::newRow("5") << 5 << "Not authorized: dev-7. The client is not authorized to connect.";
    QTest::newRow("256") << 256
        << "Transport invalid: The underlying transport caused an error. For example, the "
           "connection might have been interrupted unexpectedly.";
    QTest::newRow("257") << 257
        << "Protocol violation:The client encountered a protocol violation, and therefore closed "
           "the connection.";
    // 258 has no text of its own and shares the fallback with any unlisted code, such as 6.
    QTest::newRow("258") << 258 << "Unknown error.";
    QTest::newRow("unlisted") << 6 << "Unknown error.";
    // An empty line marks the case where neither a log line nor an error signal may appear.
    QTest::newRow("no error") << 0 << "";
}

void TestMqttClient::errorLines()
{
    QFETCH(int, code);
    QFETCH(QString, line);
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setClientId(QStringLiteral("dev-7"));
    client.setHostname(QStringLiteral("10.0.0.9"));
    client.setPort(1884);
    QSignalSpy errors(&client, &MqttClient::error);
    MqttTestLog log;
    // The slot is called by name with a direct connection, so no broker is involved; invokeMethod
    // returns false, failing the test, if the slot cannot be found under that signature.
    QVERIFY(QMetaObject::invokeMethod(&client, "onError", Qt::DirectConnection,
                                      Q_ARG(QMqttClient::ClientError,
                                            QMqttClient::ClientError(code))));
    if (line.isEmpty()) {
        QCOMPARE(log.size(), 0);
        QCOMPARE(errors.count(), 0);
        return;
    }
    QCOMPARE(log.size(), 1);
    // One warning per call, never a critical line; the detail is only in the log, while the signal
    // carries the generic text.
    QCOMPARE(log.at(0).type, QtWarningMsg);
    QCOMPARE(log.at(0).text, Tag + line);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Mqtt client error."));
}

void TestMqttClient::publishBeforeConnect()
{
    auto listener = connectedClient(m_broker);
    QVERIFY(listener);
    listener->subscribe("early/topic");
    // Waiting for the broker to log the subscription keeps the later publish from overtaking it.
    QTRY_VERIFY(m_broker.log().contains("early/topic"));
    QSignalSpy heard(listener.get(), &MqttClient::received);

    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(m_broker.port());
    QSignalSpy errors(&client, &MqttClient::error);
    // With no connection yet, publish returns true and emits no error; the first message the
    // listener hears is "later", not "lost".
    QVERIFY(client.publish("lost", "early/topic", 1, true)); // callers rely on true
    QCOMPARE(errors.count(), 0);

    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    QVERIFY(connected.wait(5000));
    QVERIFY(client.publish("later", "early/topic", 1));
    QTRY_COMPARE(heard.count(), 1);
    QCOMPARE(heard.at(0).at(0).toByteArray(), QByteArray("later"));
}

void TestMqttClient::subscriptionsBeforeConnect()
{
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(m_broker.port());
    client.setClientId(QStringLiteral("ordered"));
    client.subscribe("order/one");
    // The array holds 16 bytes with a zero in the middle; the expected log line shows the filter
    // cut at it to "order/two/#".
    client.subscribe(QByteArray("order/two/#\0tail", 16), 1); // the text ends at the zero byte
    // A repeated filter is kept as a separate entry and is renewed again, in the order the calls
    // were made.
    client.subscribe("order/one");
    QSignalSpy received(&client, &MqttClient::received);

    MqttTestLog log;
    int connectedAt = -1;
    // The log size at the moment connected fires bounds the check below to lines written before
    // that signal.
    QObject::connect(&client, &MqttClient::connected, &client, [&] { connectedAt = log.size(); });
    client.connect();
    QTRY_VERIFY(connectedAt >= 0);

    QCOMPARE(log.texts(Tag + "Subscribing to ", 0, connectedAt),
             QStringList({Tag + "Subscribing to 'order/one' with QoS = 0",
                          Tag + "Subscribing to 'order/two/#' with QoS = 1",
                          Tag + "Subscribing to 'order/one' with QoS = 0"}));
    // Subscriptions are sent only after the line that reports the broker connection.
    QVERIFY(log.find(Tag + "Connected to broker 127.0.0.1") < log.find(Tag + "Subscribing to "));

    // The broker has them in that order, and they deliver.
    QTRY_VERIFY(m_broker.log().contains("ordered 1 order/two/#"));
    const QByteArray brokerLog = m_broker.log();
    // The broker log names client id, QoS and filter; the first subscription must come before the
    // second.
    QVERIFY(brokerLog.indexOf("ordered 0 order/one") < brokerLog.indexOf("ordered 1 order/two/#"));
    // The deeper topic matches only through the '#' wildcard of the second filter, and the client
    // hears its own publish.
    QVERIFY(client.publish("x", "order/two/deep", 1));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("x"));
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("order/two/deep"));
}

void TestMqttClient::configurationLines()
{
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(m_broker.port());
    client.setUsername(QStringLiteral("anyone"));
    client.setPassword(QStringLiteral("s3cr3t-pw"));
    client.setClientId(QStringLiteral("cfg"));
    client.setWillTopic(QStringLiteral("cfg/will"));
    client.setWillMessage("bye");
    MqttTestLog log;
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    QVERIFY(connected.wait(5000));

    // The configuration block is found by its Hostname line; the heading sits just before it and
    // ten lines follow it.
    const int first = log.find(Tag + "Hostname: ");
    QVERIFY(first > 0);
    QStringList lines;
    for (int i = first - 1; i < first + 10; ++i)
        lines << log.at(i).text;
    // The unset fields show the defaults: clean session true, keepalive 60, will QoS 2 and will
    // retain true.
    QCOMPARE(lines, QStringList({Tag + "Applying client configuration:",
                                 Tag + "Hostname: 127.0.0.1",
                                 Tag + "Port    : " + QString::number(m_broker.port()),
                                 Tag + "Username: anyone",
                                 Tag + "CleanSession: true",
                                 Tag + "Client Id   : cfg",
                                 Tag + "Keepalive   : 60",
                                 Tag + "Will Message: bye",
                                 Tag + "Will QoS    : 2",
                                 Tag + "Will Retain : true",
                                 Tag + "Will Topic  : cfg/will"}));
    QCOMPARE(log.at(0).text, Tag + "Connecting...");
    QVERIFY(log.find(Tag + "Retry interval millis: 3000") >= 0);
    // The ping timer is keepalive plus one second: 60 s gives 61000 ms, both when initialized and
    // when started.
    QVERIFY(log.find(Tag + "Initializing keep alive ping timer : 61000 msec(s)") >= 0);
    QVERIFY(log.find(Tag + "Starting keep alive ping timer : 61000 msec(s)") >= 0);
    // The password must appear in no log line, although the username does.
    QVERIFY(!log.containsText(QStringLiteral("s3cr3t-pw")));
}

void TestMqttClient::keepAliveZero()
{
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(m_broker.port());
    client.setKeepAlive(0);
    MqttTestLog log;
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    QVERIFY(connected.wait(5000));
    // With keepalive 0 the timer is still initialized at 0 + 1000 ms but is never started.
    QVERIFY(log.find(Tag + "Initializing keep alive ping timer : 1000 msec(s)") >= 0);
    QCOMPARE(log.find(Tag + "Starting keep alive ping timer"), -1);
}

void TestMqttClient::publishWhileDown()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(broker.port());
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    client.connect();
    QVERIFY(connected.wait(5000));

    // Stopping the broker must lead to disconnected within 5 s.
    broker.stop();
    QVERIFY(disconnected.wait(5000));
    // Created after the drop, so only the publish below is counted.
    QSignalSpy errors(&client, &MqttClient::error);
    // While disconnected, publish returns false and emits one error that names the topic.
    QVERIFY(!client.publish("lost", "down/topic", 1, true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Publish to down/topic failed."));

    // Nothing is sent once the connection is back: the retained flag would
    // have kept it for a later subscriber.
    QVERIFY(broker.start());
    // The client reconnects by itself once the broker is back, within 8 s.
    QVERIFY(connected.wait(8000));
    auto late = connectedClient(broker);
    QVERIFY(late);
    QSignalSpy heard(late.get(), &MqttClient::received);
    // Had the retained "lost" been queued and sent on reconnect, the broker would hand it to this
    // subscriber before the marker.
    late->subscribe("down/topic", 1);
    QVERIFY(late->publish("marker", "down/topic", 1));
    QTRY_COMPARE(heard.count(), 1);
    QCOMPARE(heard.at(0).at(0).toByteArray(), QByteArray("marker"));
}

void TestMqttClient::typedSubscribeNeedsConnection()
{
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    MessageSink sink;
    MqttTestLog log;
    // A typed subscribe on a client that never connected logs exactly one critical line and
    // nothing more.
    client.subscribe(QStringLiteral("typed/x"), &sink, &MessageSink::onMessage, 0);
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).type, QtCriticalMsg);
    QCOMPARE(log.at(0).text, Tag + "ERROR: Could not subscribe to topic : typed/x");
}

void TestMqttClient::refusedSubscribeAndPublish_data()
{
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<QByteArray>("topic");
    // Text the error message shows for the filter, which can differ from the raw bytes.
    QTest::addColumn<QString>("filterText");
    // '#' is allowed only as the last level of a filter, and '+' is not allowed in a publish
    // topic.
    QTest::newRow("wildcards misplaced") << QByteArray("bad/#/filter") << QByteArray("bad/+")
                                         << "bad/#/filter";
    // An empty filter would make the broker close every connection it is
    // renewed on.
    QTest::newRow("empty") << QByteArray() << QByteArray() << "";
    // Bytes after the zero byte are ignored, so this row must behave like the empty one.
    QTest::newRow("empty before a zero byte") << QByteArray("\0tail", 5)
                                              << QByteArray("\0tail", 5) << "";
}

void TestMqttClient::refusedSubscribeAndPublish()
{
    QFETCH(QByteArray, filter);
    QFETCH(QByteArray, topic);
    QFETCH(QString, filterText);
    auto client = connectedClient(m_broker);
    QVERIFY(client);
    QSignalSpy errors(client.get(), &MqttClient::error);
    QSignalSpy disconnected(client.get(), &MqttClient::disconnected);
    client->subscribe(filter);
    // Both calls are refused: publish returns false, and each call emits exactly one error,
    // subscription first.
    QVERIFY(!client->publish("x", topic));
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), "Subscription to " + filterText + " failed.");
    QCOMPARE(errors.at(1).at(0).toString(),
             "Publish to " + QString::fromUtf8(topic) + " failed.");
    // A short wait lets any disconnect the calls might cause arrive; none may.
    QTest::qWait(200);
    QCOMPARE(disconnected.count(), 0);
}

// The broker refuses a subscription in its SUBACK: reported like any other
// refused subscription, at every connect, and the connection stays up.
void TestMqttClient::refusedByBroker()
{
    MosquittoBroker broker;
    // Configured before start, so the broker refuses every filter under denied/# from the first
    // connection.
    QVERIFY(broker.refuseSubscriptions(QStringLiteral("denied/#")));
    QVERIFY(broker.start());
    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(broker.port());
    // Both are made before connect and sent at connect; only the denied one yields an error.
    client.subscribe("denied/x", 1);
    client.subscribe("open/x", 1);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    QSignalSpy errors(&client, &MqttClient::error);
    QSignalSpy received(&client, &MqttClient::received);
    client.connect();
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Subscription to denied/x failed."));

    // Made after the connect, too.
    client.subscribe("denied/y");
    QTRY_COMPARE(errors.count(), 2);
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("Subscription to denied/y failed."));

    // The accepted subscription still delivers on the same connection, which shows the refusal did
    // not drop it.
    QVERIFY(client.publish("still", "open/x", 1));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(disconnected.count(), 0);
}

void TestMqttClient::credentials_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << "Right-Pw.1" << true;
    QTest::newRow("wrong") << "wrong-pw-42" << false;
}

void TestMqttClient::credentials()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    MosquittoBroker broker;
    // The broker accepts only this user with the first row's password.
    QVERIFY(broker.requirePassword(QStringLiteral("vek"), QStringLiteral("Right-Pw.1")));
    QVERIFY(broker.start());

    MqttClient client;
    client.setOwnNetworkThread(testsupport::ownNetworkThread);
    client.setPort(broker.port());
    client.setClientId(QStringLiteral("cred"));
    client.setUsername(QStringLiteral("vek"));
    client.setPassword(password);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy errors(&client, &MqttClient::error);
    MqttTestLog log;
    client.connect();
    if (accepted) {
        QVERIFY(connected.wait(5000));
        QCOMPARE(errors.count(), 0);
    } else {
        // A refused login gives one generic error, no connected signal, and exactly one of the two
        // refusal lines, whichever code the broker returns.
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Mqtt client error."));
        const QStringList warnings =
            log.texts(Tag + "Bad username or password.") + log.texts(Tag + "Not authorized: cred.");
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(connected.count(), 0);
    }
    // Neither the right nor the wrong password may be logged.
    QVERIFY(!log.containsText(password));
}

void TestMqttClient::qosReachesSecondClient_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("2") << 2;
}

void TestMqttClient::qosReachesSecondClient()
{
    QFETCH(int, qos);
    auto sender = connectedClient(m_broker);
    auto listener = connectedClient(m_broker);
    QVERIFY(sender && listener);
    MessageSink sink;
    QSignalSpy heard(listener.get(), &MqttClient::received);
    listener->subscribe(QStringLiteral("qos/#"), &sink, &MessageSink::onMessage, 2);
    // The filter showing up in the broker log means the subscription arrived; the pause adds a
    // short margin before publishing.
    QTRY_VERIFY(m_broker.log().count("qos/#") >= 1);
    QTest::qWait(50);

    // The payload holds a zero byte in the middle, so the check shows it is carried as bytes and
    // not cut there.
    const QByteArray payload = "payload-" + QByteArray::number(qos) + QByteArray(1, '\0') + "end";
    QVERIFY(sender->publish(payload, "qos/level", uchar(qos)));
    QTRY_COMPARE(sink.messages.size(), 1);
    QCOMPARE(sink.messages.at(0).payload(), payload);
    QCOMPARE(sink.messages.at(0).topic().name(), QStringLiteral("qos/level"));
    // Delivered QoS is the lower of publish and subscription QoS; with a subscription at 2 it
    // equals the published level.
    QCOMPARE(int(sink.messages.at(0).qos()), qos);
    QCOMPARE(sink.messages.at(0).retain(), false);
    // Messages of typed subscriptions reach received() too.
    QCOMPARE(heard.count(), 1);
    QCOMPARE(heard.at(0).at(0).toByteArray(), payload);
}

void TestMqttClient::retainedMessage()
{
    auto sender = connectedClient(m_broker);
    QVERIFY(sender);
    QVERIFY(sender->publish("kept", "retained/x", 1, true));
    // The wait gives the broker time to store the retained message before the late client
    // subscribes.
    QTest::qWait(100);

    auto late = connectedClient(m_broker);
    QVERIFY(late);
    MessageSink sink;
    late->subscribe(QStringLiteral("retained/x"), &sink, &MessageSink::onMessage, 1);
    QTRY_COMPARE(sink.messages.size(), 1);
    QCOMPARE(sink.messages.at(0).payload(), QByteArray("kept"));
    QCOMPARE(sink.messages.at(0).retain(), true);
    // An empty retained payload removes the stored message from the shared broker, so later tests
    // do not receive it.
    QVERIFY(sender->publish(QByteArray(), "retained/x", 1, true)); // clear it
}

void TestMqttClient::willOnUncleanDrop()
{
    auto listener = connectedClient(m_broker);
    QVERIFY(listener);
    MessageSink sink;
    listener->subscribe(QStringLiteral("will/#"), &sink, &MessageSink::onMessage, 2);

    // Held by pointer so it can be destroyed while the test is still running.
    std::unique_ptr<MqttClient> leaving(new MqttClient);
    leaving->setOwnNetworkThread(testsupport::ownNetworkThread);
    leaving->setPort(m_broker.port());
    leaving->setWillTopic(QStringLiteral("will/device"));
    leaving->setWillMessage("offline");
    QSignalSpy connected(leaving.get(), &MqttClient::connected);
    leaving->connect();
    QVERIFY(connected.wait(5000));
    QTest::qWait(50);
    // No will may be published while the client is connected.
    QCOMPARE(sink.messages.size(), 0);

    leaving.reset(); // closes the socket without a DISCONNECT
    QTRY_COMPARE(sink.messages.size(), 1);
    QCOMPARE(sink.messages.at(0).payload(), QByteArray("offline"));
    // The will is sent at QoS 2, the default the configuration block shows, and the subscription
    // allows 2.
    QCOMPARE(int(sink.messages.at(0).qos()), 2);
    QCOMPARE(sink.messages.at(0).topic().name(), QStringLiteral("will/device"));

    // The will is retained: a later subscriber sees it too.
    auto late = connectedClient(m_broker);
    QVERIFY(late);
    MessageSink lateSink;
    late->subscribe(QStringLiteral("will/device"), &lateSink, &MessageSink::onMessage, 0);
    QTRY_COMPARE(lateSink.messages.size(), 1);
    // The will goes out with the retain flag, matching the default will retain of true.
    QVERIFY(lateSink.messages.at(0).retain());
}

VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestMqttClient)
#include "tst_mqtt_client.moc"
