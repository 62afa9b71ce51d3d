// The card-reader client against a real broker and the fake card reader:
// request numbering and payloads, dispatch by topic and response prefix, the
// enabled flag and health text from status documents, malformed and empty
// payloads, queued invocation by name, two clients on one connection.
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/RfidManager.h"
#include "support/FakeCardReader.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::FakeCardReader;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Every signal of one client, in the order they came.
class Recorder : public QObject
{
public:
    // One signal as it came: its name and the map it carried, which is empty for enabled and
    // disabled since they carry none.
    struct Emission {
        QString signal;
        QVariantMap map;
    };

    // Every signal is connected at construction, before any message arrives, so the list holds the
    // full order of emissions from then on.
    explicit Recorder(RfidManager* rfid)
    {
        // Takes a pointer to a signal with one map argument and, on each emission, appends the
        // given name with the received map.
        const auto mapSignal = [this, rfid](void (RfidManager::*signal)(const QVariantMap&),
                                            const QString& name) {
            connect(rfid, signal, this, [this, name](const QVariantMap& map) {
                emissions.append({name, map});
            });
        };
        mapSignal(&RfidManager::info, QStringLiteral("info"));
        mapSignal(&RfidManager::status, QStringLiteral("status"));
        mapSignal(&RfidManager::config, QStringLiteral("config"));
        mapSignal(&RfidManager::error, QStringLiteral("error"));
        mapSignal(&RfidManager::cardFound, QStringLiteral("cardFound"));
        mapSignal(&RfidManager::cardRemoved, QStringLiteral("cardRemoved"));
        mapSignal(&RfidManager::cardAutoread, QStringLiteral("cardAutoread"));
        mapSignal(&RfidManager::cardCreated, QStringLiteral("cardCreated"));
        mapSignal(&RfidManager::cardRead, QStringLiteral("cardRead"));
        mapSignal(&RfidManager::cardWritten, QStringLiteral("cardWritten"));
        connect(rfid, &RfidManager::enabled, this,
                [this] { emissions.append({QStringLiteral("enabled"), {}}); });
        connect(rfid, &RfidManager::disabled, this,
                [this] { emissions.append({QStringLiteral("disabled"), {}}); });
    }

    // Names in emission order; tests compare the list whole, so an extra or missing emission fails
    // them.
    QStringList names() const
    {
        QStringList result;
        for (const Emission& emission : emissions)
            result.append(emission.signal);
        return result;
    }
    // Counts over the whole history, so a wait for total n passes once n emissions of that name
    // exist, earlier ones included.
    int count(const QString& signal) const { return names().count(signal); }
    // Spins the event loop for up to ten seconds; false if the count never reaches total.
    bool waitFor(const QString& signal, int total = 1) const
    {
        return QTest::qWaitFor([&] { return count(signal) >= total; }, 10000);
    }
    // Scans from the end, so the newest emission of that name wins; an empty map when there is
    // none, which also equals a signal that carried an empty map.
    QVariantMap last(const QString& signal) const
    {
        for (int i = emissions.size() - 1; i >= 0; --i) {
            if (emissions.at(i).signal == signal)
                return emissions.at(i).map;
        }
        return {};
    }

    QList<Emission> emissions;
};

// Empty, malformed or array payloads all give an empty map here, because toMap of a null or list
// variant is empty.
QVariantMap mapOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

} // namespace

class TestRfidManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsAreNumberedPerObject();
    void unnumberedRequests_data();
    void unnumberedRequests();
    void statusGivesFlagAndHealth_data();
    void statusGivesFlagAndHealth();
    void enableAndDisableFollowTheState();
    void responses_data();
    void responses();
    void eventsCarryTheWholeDocument_data();
    void eventsCarryTheWholeDocument();
    void malformedPayloadIsDropped_data();
    void malformedPayloadIsDropped();
    void invokedByNameFromAnotherThread();
    void cardDocumentsAsReceived_data();
    void cardDocumentsAsReceived();
    void writeResponseNamesItsRequest_data();
    void writeResponseNamesItsRequest();
    void twoClientsOnOneConnection();
    void getRequestsAnsweredByTheService();
    void settingsAreReadAtUse();

private:
    // A connection to the test broker, up; optionally also subscribed to
    // `extraFilter`, as another component on the connection could be.
    std::unique_ptr<MqttClient> connectedClient(const QByteArray& extraFilter = QByteArray());
    // Returns once every subscription made so far on the client is active:
    // the broker handles one connection's packets in order, so a probe
    // subscribed and published last comes back only after all of them.
    bool settle(MqttClient* client);
    // The client of a test: a connection with one card-reader client on it.
    bool makeClient(const QByteArray& extraFilter = QByteArray());
    // Publishes an info document and waits for it: whatever the reader sent
    // before has been handled by then.
    bool sync(const Recorder& recorder);
    // Whether the client would send an enable (flag false: 0) or a disable
    // (flag true: 1) request now; leaves the flag as it was. -1 when neither
    // or both went out, or nothing arrived.
    int enabledFlag(RfidManager* rfid);

    // Started once in initTestCase and shared by every test function.
    MosquittoBroker m_broker;
    // Holds the empty settings file that Settings is pointed at, so it must live as long as the
    // test object.
    QTemporaryDir m_dir;
    // A fresh reader per test function, made in init, so request counts and answer modes start
    // over each time.
    std::unique_ptr<FakeCardReader> m_reader;
    std::unique_ptr<MqttClient> m_mqtt;
    std::unique_ptr<RfidManager> m_rfid;
    std::unique_ptr<Recorder> m_recorder;
    // Each info document that sync publishes carries the next value of this counter, so one sync's
    // info signal can be told from an earlier one.
    int m_syncs = 0;
};

// An empty settings file is set as the default location before anything reads settings, so each
// test sees the defaults plus what it sets itself.
void TestRfidManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    QVERIFY(m_broker.start());
}

// m_syncs restarts at zero, so the number in a sync's info document counts the syncs of this test
// function only.
void TestRfidManager::init()
{
    m_reader.reset(new FakeCardReader);
    QVERIFY(m_reader->start(m_broker));
    m_syncs = 0;
}

// The recorder goes first, as it is connected to the client's signals, then the client before the
// connection it was built on, and the reader last.
void TestRfidManager::cleanup()
{
    m_recorder.reset();
    m_rfid.reset();
    m_mqtt.reset();
    m_reader.reset();
}

// Returns null if the connected signal does not come within ten seconds, so callers must check the
// result before use.
std::unique_ptr<MqttClient> TestRfidManager::connectedClient(const QByteArray& extraFilter)
{
    std::unique_ptr<MqttClient> client(new MqttClient);
    client->setPort(m_broker.port());
    if (!extraFilter.isEmpty())
        client->subscribe(extraFilter, 0);
    // The spy exists before connect is called, so a connection completed during the call is not
    // missed.
    QSignalSpy connected(client.get(), &MqttClient::connected);
    client->connect();
    if (!connected.wait(10000))
        return nullptr;
    return client;
}

bool TestRfidManager::settle(MqttClient* client)
{
    // A topic unique to this call, so only this probe's own message can end the wait, never one
    // left over from an earlier settle.
    const QByteArray probe =
        "probe/" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QSignalSpy received(client, &MqttClient::received);
    client->subscribe(probe, 0);
    return QTest::qWaitFor(
        [&] {
            // Republished on every poll: a copy sent before the broker has the subscription is not
            // delivered, so the loop keeps sending until one comes back.
            client->publish("{}", probe);
            for (const QList<QVariant>& arguments : qAsConst(received)) {
                // The received signal's second argument is the topic.
                if (arguments.at(1).toByteArray() == probe)
                    return true;
            }
            // Lets the connection process packets between attempts; the ten-second limit allows
            // about 200 of them.
            QTest::qWait(50);
            return false;
        },
        10000);
}

// Order matters: the client subscribes when constructed, the recorder connects before anything can
// arrive, and settle then makes sure those subscriptions are active before the test publishes.
bool TestRfidManager::makeClient(const QByteArray& extraFilter)
{
    m_mqtt = connectedClient(extraFilter);
    if (!m_mqtt)
        return false;
    m_rfid.reset(new RfidManager(m_mqtt.get()));
    m_recorder.reset(new Recorder(m_rfid.get()));
    return settle(m_mqtt.get());
}

// The count taken before publishing makes the wait end on this sync's document, not on an older
// info emission.
bool TestRfidManager::sync(const Recorder& recorder)
{
    const int before = recorder.count(QStringLiteral("info"));
    m_reader->publishInfo(QJsonObject{{QStringLiteral("sync"), ++m_syncs}});
    return recorder.waitFor(QStringLiteral("info"), before + 1);
}

// Works with the reader's counts taken on entry, so earlier requests in the same test do not
// disturb the result.
int TestRfidManager::enabledFlag(RfidManager* rfid)
{
    const int enables = m_reader->count(FakeCardReader::Enable);
    const int disables = m_reader->count(FakeCardReader::Disable);
    const int writes = m_reader->count(FakeCardReader::Write);
    // With enable and disable silenced, their answers can't change the flag being measured.
    m_reader->silence(FakeCardReader::Enable);
    m_reader->silence(FakeCardReader::Disable);
    // Only one of these goes out: enable only while the flag is false, disable only while it is
    // true.
    rfid->enable();
    rfid->disable();
    // The write goes out last on the same connection, so it arrives last.
    rfid->writeCard({});
    // The write is published after the enable or disable on the same connection, so once one more
    // write than on entry has arrived, any probe request has arrived too.
    const bool arrived = m_reader->waitForRequests(FakeCardReader::Write, writes + 1);
    const bool sentEnable = m_reader->count(FakeCardReader::Enable) > enables;
    const bool sentDisable = m_reader->count(FakeCardReader::Disable) > disables;
    // Both kinds are set back to answering with success afterwards, whatever mode they had before
    // the call.
    m_reader->succeed(FakeCardReader::Enable);
    m_reader->succeed(FakeCardReader::Disable);
    if (!arrived || sentEnable == sentDisable)
        return -1;
    // Example: flag true, so enable is skipped and disable goes out; sentDisable is true,
    // sentEnable false, and 1 is returned.
    return sentDisable ? 1 : 0;
}

void TestRfidManager::requestsAreNumberedPerObject()
{
    QVERIFY(makeClient());
    // Before any status document the health text is empty.
    QCOMPARE(m_rfid->serviceStatus(), QString());
    MqttTestLog log;

    const QVariantMap card{
        {QStringLiteral("uid"), QStringLiteral("04A1B2C3")},
        {QStringLiteral("type"), 256},
        {QStringLiteral("template"), QStringLiteral("VornDESv4")},
        {QStringLiteral("data"),
         QVariantMap{{QStringLiteral("balance"), 150},
                     {QStringLiteral("log"), QVariantList{1, QStringLiteral("two")}}}}};
    // A write tells its number: its response comes on a topic ending with it.
    QCOMPARE(m_rfid->writeCard(card), 0);
    m_rfid->ledSet(QJsonObject{{QStringLiteral("red"), true}, {QStringLiteral("green"), false}});
    m_rfid->readCard(QVariantMap{{QStringLiteral("uid"), QStringLiteral("04A1B2C3")}});
    m_rfid->createCard(QVariantMap());
    m_rfid->enable(QVariantMap{{QStringLiteral("autoread"), true}});
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Enable));

    const QList<FakePeer::Message> sent = m_reader->peer().received();
    // Five messages, one per call: before any status the reader counts as disabled, so enable is
    // sent and not skipped.
    QCOMPARE(sent.size(), 5);
    // Numbers run 0 to 4 in call order across request kinds, so all numbered requests of one
    // client share a single counter; payload keys appear in sorted order.
    const QList<QPair<QByteArray, QByteArray>> expected{
        {"vorn/rfid/card/write/request/0",
         R"({"data":{"balance":150,"log":[1,"two"]},"template":"VornDESv4","type":256,"uid":"04A1B2C3"})"},
        {"vorn/rfid/led/set/request/1", R"({"green":false,"red":true})"},
        {"vorn/rfid/card/read/request/2", R"({"uid":"04A1B2C3"})"},
        {"vorn/rfid/card/create/request/3", "{}"},
        {"vorn/rfid/enable/request/4", R"({"autoread":true})"}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(sent.at(i).topic, expected.at(i).first);
        QCOMPARE(sent.at(i).payload, expected.at(i).second);
        // Every request goes out at QoS 0 and unretained.
        QCOMPARE(sent.at(i).qos, 0);
        QCOMPARE(sent.at(i).retained, false);
    }
    // The first five rfid lines name each request with its number in parentheses.
    QCOMPARE(log.texts(QStringLiteral("[rfid] ")).mid(0, 5),
             (QStringList{"[rfid] Write card request (0)", "[rfid] Set leds request (1)",
                          "[rfid] Read card request (2)", "[rfid] Create card request (3)",
                          "[rfid] Enable request (4)"}));
    // Request lines are logged at info level.
    QCOMPARE(log.at(log.find(QStringLiteral("[rfid] Write card request"))).type, QtInfoMsg);

    // A second client counts on its own, even on the same connection.
    RfidManager second(m_mqtt.get());
    second.writeCard(card);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 2));
    // The second client's first write is numbered 0 although m_rfid has already used 0 to 4.
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Write).topic,
             QByteArrayLiteral("vorn/rfid/card/write/request/0"));
    // m_rfid continues at 5, unaffected by the other client's request.
    m_rfid->writeCard(card);
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 3));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Write).topic,
             QByteArrayLiteral("vorn/rfid/card/write/request/5"));
}

// Rows give the slot to call by name, the request kind it should produce, the topic expected
// (empty when nothing is sent) and the first rfid log line.
void TestRfidManager::unnumberedRequests_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QString>("line");
    QTest::newRow("info") << "getInfo" << int(FakeCardReader::InfoGet)
                          << QByteArray("vorn/rfid/info/get") << "[rfid] Get info";
    QTest::newRow("status") << "getStatus" << int(FakeCardReader::StatusGet)
                            << QByteArray("vorn/rfid/status/get") << "[rfid] Get status";
    QTest::newRow("config") << "getConfig" << int(FakeCardReader::ConfigGet)
                            << QByteArray("vorn/rfid/config/get") << "[rfid] Get config";
    // setConfig only logs its line; the empty topic tells the test below to expect no request.
    QTest::newRow("set config sends nothing")
        << "setConfig" << int(FakeCardReader::ConfigSet) << QByteArray() << "[rfid] Set config (TBD)";
}

void TestRfidManager::unnumberedRequests()
{
    QFETCH(QString, slot);
    QFETCH(int, kind);
    QFETCH(QByteArray, topic);
    QFETCH(QString, line);
    QVERIFY(makeClient());
    MqttTestLog log;

    // Called by name, so each slot must be invokable with no arguments; invokeMethod returns false
    // if the name does not resolve.
    QVERIFY(QMetaObject::invokeMethod(m_rfid.get(), slot.toLatin1().constData()));
    // They take no number: the write after them is still request 0.
    m_rfid->writeCard({});
    // The write is published after the get request on the same connection, so once it is seen, a
    // get request that was sent has arrived as well.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Write).topic,
             QByteArrayLiteral("vorn/rfid/card/write/request/0"));

    const auto request = FakeCardReader::Request(kind);
    // For setConfig the count must stay 0 even though the later write has arrived.
    QCOMPARE(m_reader->count(request), topic.isEmpty() ? 0 : 1);
    if (!topic.isEmpty()) {
        QCOMPARE(m_reader->lastRequest(request).topic, topic);
        QCOMPARE(m_reader->lastRequest(request).payload, QByteArrayLiteral("{}"));
    }
    // Only the first rfid line is compared; the write's line follows it.
    QCOMPARE(log.texts(QStringLiteral("[rfid] ")).value(0), line);
}

// In these rows state 2 or 3 sets the flag, while state 1, no state or no object clears it. Health
// is WARNING when the device is not active. It is CRITICAL when the service is down, the module
// list is empty or not a list, a flag is not a boolean, or the payload is not an object. Otherwise
// it is GOOD.
void TestRfidManager::statusGivesFlagAndHealth_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("health");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no security module")
        << QByteArray(R"({"service":true,"device":{"state":3,"sams":[],"active":true}})")
        << "CRITICAL" << true;
    QTest::newRow("reader not active")
        << QByteArray(R"({"service":true,"device":{"state":2,"sams":[{}],"active":false}})")
        << "WARNING" << true;
    QTest::newRow("all well")
        << QByteArray(R"({"service":true,"device":{"state":2,"sams":[{}],"active":true}})")
        << "GOOD" << true;
    QTest::newRow("service down")
        << QByteArray(R"({"service":false,"device":{"state":2,"sams":[{}],"active":true}})")
        << "CRITICAL" << true;
    QTest::newRow("reader disabled")
        << QByteArray(R"({"service":true,"device":{"state":1,"sams":[1,2],"active":true}})")
        << "GOOD" << false;
    QTest::newRow("no state")
        << QByteArray(R"({"service":true,"device":{"sams":[1],"active":true}})") << "GOOD"
        << false;
    QTest::newRow("modules not a list")
        << QByteArray(R"({"service":true,"device":{"state":2,"sams":{"a":1},"active":true}})")
        << "CRITICAL" << true;
    QTest::newRow("flags not booleans")
        << QByteArray(R"({"service":"true","device":{"state":2,"sams":[1],"active":1}})")
        << "CRITICAL" << true;
    QTest::newRow("empty payload") << QByteArray() << "CRITICAL" << false;
    QTest::newRow("array") << QByteArray(R"([{"service":true}])") << "CRITICAL" << false;
}

void TestRfidManager::statusGivesFlagAndHealth()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, health);
    QFETCH(bool, enabled);
    QVERIFY(makeClient());
    MqttTestLog log;

    // The flag starts opposite to what the document must give.
    QVERIFY(m_reader->publishStatus(true, enabled ? 1 : 3));
    QVERIFY(m_recorder->waitFor(QStringLiteral("status")));
    // The flag must start opposite to the expected one, so a row passes only if the document
    // actually moves it.
    QCOMPARE(enabledFlag(m_rfid.get()), int(!enabled));

    // Sent raw, so empty and array payloads reach the client exactly as given.
    QVERIFY(m_reader->publishRaw(QStringLiteral("status"), payload));
    QVERIFY(m_recorder->waitFor(QStringLiteral("status"), 2));
    QCOMPARE(m_rfid->serviceStatus(), health);
    // The status signal carries the whole document in map form; for empty or array payloads that
    // is an empty map.
    QCOMPARE(m_recorder->last(QStringLiteral("status")), mapOf(payload));
    QCOMPARE(enabledFlag(m_rfid.get()), int(enabled));
    // One line per status document, and both were published after the log was opened.
    QCOMPARE(log.texts(QStringLiteral("[rfid] Status")).size(), 2);
    QCOMPARE(log.texts(QStringLiteral("[rfid] Status")).value(0),
             QStringLiteral("[rfid] Status received"));
}

void TestRfidManager::enableAndDisableFollowTheState()
{
    QVERIFY(makeClient());
    MqttTestLog log;

    // Before any status the reader counts as disabled: every enable is sent
    // until an answer or a status says otherwise.
    m_reader->silence(FakeCardReader::Enable);
    // Both enables are sent, as request 0 and 1; the one with no argument sends an empty object.
    m_rfid->enable();
    m_rfid->enable(QVariantMap{{QStringLiteral("autoread"), true}});
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Enable, 2));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Enable).topic,
             QByteArrayLiteral("vorn/rfid/enable/request/1"));
    QCOMPARE(m_reader->requests(FakeCardReader::Enable).first().payload, QByteArrayLiteral("{}"));
    // The skipped disable takes no number either, so the next enable is request 2.
    m_rfid->disable(); // not enabled: nothing

    // A successful answer enables, whichever request it answers.
    m_reader->succeed(FakeCardReader::Enable);
    m_rfid->enable();
    QVERIFY(m_recorder->waitFor(QStringLiteral("enabled")));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Enable).topic,
             QByteArrayLiteral("vorn/rfid/enable/request/2"));
    QCOMPARE(m_reader->count(FakeCardReader::Disable), 0);
    QVERIFY(log.find(QStringLiteral("[rfid] Enable request succeeded")) >= 0);

    // Enabled: enable is skipped and takes no number.
    m_rfid->enable();
    m_rfid->writeCard({});
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Write));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Write).topic,
             QByteArrayLiteral("vorn/rfid/card/write/request/3"));
    // Three enables in all: the skipped fourth never reached the reader.
    QCOMPARE(m_reader->count(FakeCardReader::Enable), 3);

    // A failed disable leaves the flag: the next disable is sent again.
    m_reader->fail(FakeCardReader::Disable, 301, QStringLiteral("busy"));
    m_rfid->disable();
    // The failure answer is awaited first, so the next disable goes out while the flag is still
    // true.
    QVERIFY(log.waitFor(QStringLiteral("[rfid] Disable request failed"), 10000) >= 0);
    QCOMPARE(m_recorder->count(QStringLiteral("disabled")), 0);
    m_reader->succeed(FakeCardReader::Disable);
    m_rfid->disable();
    QVERIFY(m_recorder->waitFor(QStringLiteral("disabled")));
    // Numbers so far: enables 0, 1 and 2, write 3, failed disable 4, so this disable is 5.
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Disable).topic,
             QByteArrayLiteral("vorn/rfid/disable/request/5"));

    // The last event wins: a status with state 2 enables again, one with
    // state 1 disables.
    QVERIFY(m_reader->publishStatus(true, 2));
    QVERIFY(m_recorder->waitFor(QStringLiteral("status")));
    // 1 means a disable would go out, so the flag is true.
    QCOMPARE(enabledFlag(m_rfid.get()), 1);
    QVERIFY(m_reader->publishStatus(true, 1));
    QVERIFY(m_recorder->waitFor(QStringLiteral("status"), 2));
    QCOMPARE(enabledFlag(m_rfid.get()), 0);
}

// Rows give a topic under the reader's base, a payload, the one signal expected (empty for none)
// and the rfid lines expected before the sync's info line.
void TestRfidManager::responses_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QStringList>("lines");
    // Rows whose topic no filter of the client covers also subscribe it
    // exactly, as another component on the connection could (a wider filter
    // would bring the covered topics twice).

    const QByteArray written =
        R"({"completed":true,"data":{"template":"VornDESv4","uid":"04A1","data":{"n":[1,2]}}})";
    // Dispatch goes by topic prefix: the number after response/ need not belong to a request that
    // was sent.
    QTest::newRow("write succeeded")
        << "card/write/response/0" << written << "cardWritten"
        << QStringList{"Card write response received", "Card write request succeeded"};
    // Without completed true the answer counts as failed, yet cardWritten still carries the
    // document.
    QTest::newRow("write without completed")
        << "card/write/response/3" << QByteArray(R"({"error":{"code":201,"what":"lost"}})")
        << "cardWritten"
        << QStringList{"Card write response received", "Card write request failed"};
    QTest::newRow("write refused for EMV")
        << "card/write/response/4"
        << QByteArray(R"({"completed":false,"error":{"code":200,"what":"ended"}})")
        << "cardWritten"
        << QStringList{"Card write response received", "Card write request failed"};
    // An empty payload is a failed answer but still emits, with an empty map.
    QTest::newRow("empty write response")
        << "card/write/response/5" << QByteArray() << "cardWritten"
        << QStringList{"Card write response received", "Card write request failed"};
    QTest::newRow("read succeeded")
        << "card/read/response/1"
        << QByteArray(R"({"completed":true,"data":{"uid":"04","type":64}})") << "cardRead"
        << QStringList{"Card read response received", "Card read request succeeded"};
    QTest::newRow("read failed")
        << "card/read/response/1" << QByteArray(R"({"completed":false})") << "cardRead"
        << QStringList{"Card read response received", "Card read request failed"};
    QTest::newRow("create")
        << "card/create/response/2" << QByteArray(R"({"completed":true})") << "cardCreated"
        << QStringList{"Card create response received", "Card create request succeeded"};
    // Even an enable answer to a number never requested sets the flag, as the flag check at the
    // end of the test shows.
    QTest::newRow("enable never asked for")
        << "enable/response/999" << QByteArray(R"({"completed":true})") << "enabled"
        << QStringList{"Enable response received", "Enable request succeeded"};
    // Extra segments after the number still count; the single-level filter misses this topic, so
    // it arrives through the exact subscription the test adds.
    QTest::newRow("enable, extra segments")
        << "enable/response/7/x" << QByteArray(R"({"completed":true})") << "enabled"
        << QStringList{"Enable response received", "Enable request succeeded"};
    // A failed enable logs both lines but emits nothing and leaves the flag false.
    QTest::newRow("enable failed")
        << "enable/response/1" << QByteArray(R"({"completed":false})") << ""
        << QStringList{"Enable response received", "Enable request failed"};
    // A successful disable answer emits disabled even though the flag is already false.
    QTest::newRow("disable while disabled")
        << "disable/response/4" << QByteArray(R"({"completed":true})") << "disabled"
        << QStringList{"Disable response received", "Disable request succeeded"};
    QTest::newRow("disable failed")
        << "disable/response/4" << QByteArray() << ""
        << QStringList{"Disable response received", "Disable request failed"};
    // Without a number segment no response filter matches; the exact subscription delivers it, yet
    // nothing is emitted or logged.
    QTest::newRow("enable without a number")
        << "enable/response" << QByteArray(R"({"completed":true})") << "" << QStringList();
    // "responses" is not "response": dispatch needs the exact word.
    QTest::newRow("other word")
        << "card/write/responses/1" << QByteArray(R"({"completed":true})") << ""
        << QStringList();
    // The request topic itself produces nothing on the client.
    QTest::newRow("request topic")
        << "card/write/request/1" << QByteArray(R"({"uid":"04"})") << "" << QStringList();
}

void TestRfidManager::responses()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, signal);
    QFETCH(QStringList, lines);
    const QByteArray full = "vorn/rfid/" + topic.toUtf8();
    bool covered = false;
    // covered is true when one of these response filters already matches the topic; otherwise
    // makeClient subscribes the exact topic so the message reaches the connection at all.
    for (const char* filter : {"enable/response/+", "disable/response/+", "card/create/response/+",
                               "card/read/response/+", "card/write/response/+"})
        covered = covered || FakePeer::topicMatches(QStringLiteral("vorn/rfid/") + filter, full);
    QVERIFY(makeClient(covered ? QByteArray() : full));
    // Only the rows' documents are answers here.
    for (const auto kind : {FakeCardReader::Create, FakeCardReader::Read, FakeCardReader::Write})
        m_reader->silence(kind);
    MqttTestLog log;

    QVERIFY(m_reader->publishRaw(topic, payload));
    // sync's info document is published after the row's message, so once its signal is seen, the
    // row has been handled.
    QVERIFY(sync(*m_recorder));
    // The reader listens on the write-request topics itself: its own
    // publication comes back to it as a write request, and must have come
    // before the enabled-flag probe below counts the writes.
    if (topic.startsWith(QLatin1String("card/write/request/")))
        QVERIFY(m_reader->waitForRequests(FakeCardReader::Write, 1));

    // Exactly the row's signal, if any, then info; a second copy, as an overlapping filter would
    // bring, fails here.
    QStringList expectedSignals;
    if (!signal.isEmpty())
        expectedSignals << signal;
    expectedSignals << QStringLiteral("info");
    QCOMPARE(m_recorder->names(), expectedSignals);
    // Only card signals carry the document; enabled and disabled carry nothing.
    if (signal.startsWith(QLatin1String("card")))
        QCOMPARE(m_recorder->last(signal), mapOf(payload));

    QStringList expectedLines;
    for (const QString& line : qAsConst(lines))
        expectedLines << QStringLiteral("[rfid] ") + line;
    expectedLines << QStringLiteral("[rfid] Info received");
    QCOMPARE(log.texts(QStringLiteral("[rfid] ")), expectedLines);
    // Every rfid line, failures included, is at info level.
    for (const MqttTestLog::Entry& entry : log.entries()) {
        if (entry.text.startsWith(QLatin1String("[rfid] ")))
            QCOMPARE(entry.type, QtInfoMsg);
    }
    // A successful enable answer sets the flag; a failed one leaves it.
    QCOMPARE(enabledFlag(m_rfid.get()), int(signal == QLatin1String("enabled")));
}

// Rows give an event topic, its payload, the signal that must carry it and the log line.
void TestRfidManager::eventsCarryTheWholeDocument_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("line");
    QTest::newRow("config") << "config" << QByteArray(R"({"antenna":{"power":7}})") << "config"
                            << "Config received";
    QTest::newRow("error") << "error"
                           << QByteArray(R"({"code":302,"command":"read","what":"timeout"})")
                           << "error" << "Error received";
    QTest::newRow("card found") << "card/found" << QByteArray(R"({"uid":"04A1","type":512})")
                                << "cardFound" << "Card found received";
    QTest::newRow("card removed") << "card/removed" << QByteArray(R"({"uid":"04A1"})")
                                  << "cardRemoved" << "Card removed received";
    QTest::newRow("autoread")
        << "card/autoread"
        << QByteArray(R"({"uid":"04A1","type":256,"template":"VornDESv4","data":{"x":[1,{"y":null}]},)"
                      R"("error":{"code":201,"command":"read","what":"lost"}})")
        << "cardAutoread" << "Card autoread received";
    // Empty and array payloads still emit, with an empty map; only a payload that fails to parse
    // is dropped, as the malformed test shows.
    QTest::newRow("empty card found") << "card/found" << QByteArray() << "cardFound"
                                      << "Card found received";
    QTest::newRow("array on card found") << "card/found" << QByteArray("[1,2]") << "cardFound"
                                         << "Card found received";
}

void TestRfidManager::eventsCarryTheWholeDocument()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, signal);
    QFETCH(QString, line);
    QVERIFY(makeClient());
    MqttTestLog log;

    QVERIFY(m_reader->publishRaw(topic, payload));
    QVERIFY(sync(*m_recorder));
    QCOMPARE(m_recorder->names(), (QStringList{signal, QStringLiteral("info")}));
    // The first emission is the row's event, before the sync's info.
    QCOMPARE(m_recorder->emissions.first().map, mapOf(payload));
    QCOMPARE(log.texts(QStringLiteral("[rfid] ")),
             (QStringList{QStringLiteral("[rfid] ") + line, "[rfid] Info received"}));
    // The info document of the sync reaches its signal whole as well.
    QCOMPARE(m_recorder->last(QStringLiteral("info")),
             (QVariantMap{{QStringLiteral("sync"), m_syncs}}));
}

// Rows with payloads that are not valid JSON, on an event, the status, an enable response and a
// write response.
void TestRfidManager::malformedPayloadIsDropped_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("card found") << "card/found" << QByteArray("not json");
    QTest::newRow("status") << "status" << QByteArray(R"({"service":true,"device":)");
    QTest::newRow("enable response") << "enable/response/3" << QByteArray("{\"completed\":tru}");
    // A single space does not parse, unlike the empty payload, which other tests treat as an empty
    // document.
    QTest::newRow("write response") << "card/write/response/0" << QByteArray(" ");
}

void TestRfidManager::malformedPayloadIsDropped()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QVERIFY(makeClient());
    // A known state first, WARNING health and a false flag, so the checks below show the malformed
    // message changed neither.
    QVERIFY(m_reader->publishStatus(true, 1, 1, false));
    QVERIFY(m_recorder->waitFor(QStringLiteral("status")));
    QCOMPARE(m_rfid->serviceStatus(), QStringLiteral("WARNING"));
    MqttTestLog log;

    QVERIFY(m_reader->publishRaw(topic, payload));
    QVERIFY(sync(*m_recorder));
    // Only the setup status and the sync's info: the malformed message emitted nothing.
    QCOMPARE(m_recorder->names(), (QStringList{"status", "info"}));
    const QString warning = QStringLiteral("[rfid] Received malformed data on topic: vorn/rfid/") + topic;
    const int at = log.find(warning);
    QVERIFY(at >= 0);
    QCOMPARE(log.at(at).text, warning);
    QCOMPARE(log.at(at).type, QtWarningMsg);
    // The warning and the info receipt are the only rfid lines, so no receipt line is logged for a
    // dropped message.
    QCOMPARE(log.texts(QStringLiteral("[rfid] ")),
             (QStringList{warning, "[rfid] Info received"}));
    QCOMPARE(m_rfid->serviceStatus(), QStringLiteral("WARNING"));
    QCOMPARE(enabledFlag(m_rfid.get()), 0);
}

void TestRfidManager::invokedByNameFromAnotherThread()
{
    QVERIFY(makeClient());
    const QVariantMap card{{QStringLiteral("template"), QStringLiteral("EMV")},
                           {QStringLiteral("data"), QVariantMap{{QStringLiteral("amount"), 120}}}};
    const QJsonObject leds{{QStringLiteral("green"), true}};

    // An object living in the worker thread gives the lambda a context there, so the calls by name
    // are made off the client's thread.
    QThread worker;
    QObject inWorker;
    inWorker.moveToThread(&worker);
    worker.start();
    bool wrote = false;
    bool lit = false;
    RfidManager* rfid = m_rfid.get();
    // BlockingQueuedConnection waits until the lambda has run in the worker; the two queued calls
    // it posts then run on the test thread's event loop, in the order posted.
    QMetaObject::invokeMethod(
        &inWorker,
        [&] {
            wrote = QMetaObject::invokeMethod(rfid, "writeCard", Qt::QueuedConnection,
                                              Q_ARG(QVariantMap, card));
            lit = QMetaObject::invokeMethod(rfid, "ledSet", Qt::QueuedConnection,
                                            Q_ARG(QJsonObject, leds));
        },
        Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(10000));
    // invokeMethod returned true, so both names resolved with these argument types.
    QVERIFY(wrote);
    QVERIFY(lit);

    // The LED request was posted second; waiting for it also covers the write.
    QVERIFY(m_reader->waitForRequests(FakeCardReader::Led));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Write).topic,
             QByteArrayLiteral("vorn/rfid/card/write/request/0"));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Write).payload,
             QByteArrayLiteral(R"({"data":{"amount":120},"template":"EMV"})"));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Led).topic,
             QByteArrayLiteral("vorn/rfid/led/set/request/1"));
    QCOMPARE(m_reader->lastRequest(FakeCardReader::Led).payload,
             QByteArrayLiteral(R"({"green":true})"));
    // The answer to the write comes back as the written card.
    QVERIFY(m_recorder->waitFor(QStringLiteral("cardWritten")));
    // The fake reader answers with completed true and the request payload as data, as the expected
    // map shows.
    QCOMPARE(m_recorder->last(QStringLiteral("cardWritten")),
             (QVariantMap{{QStringLiteral("completed"), true}, {QStringLiteral("data"), card}}));
}

// Rows choose the event, whether a map listener is connected as well, and whether the client's
// signals are blocked.
void TestRfidManager::cardDocumentsAsReceived_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("mapListener");
    QTest::addColumn<bool>("blocked");
    // A card with a large integer, a float, a null, non-ASCII text and an empty object, all of
    // which must come through unchanged.
    const QByteArray card(R"({"uid":"04A1","type":256,"template":"VornDESv4","big":1152921504606846976,)"
                          R"("data":{"x":[1,2.5,{"y":null}],"t":"Καλό"},"empty":{}})");
    const QByteArray written(R"({"completed":true,"data":{"uid":"04A1","template":"VornDESv4","n":[1,2]}})");
    QTest::newRow("autoread, document only") << "card/autoread" << card << false << false;
    QTest::newRow("autoread, map too") << "card/autoread" << card << true << false;
    QTest::newRow("autoread, blocked") << "card/autoread" << card << true << true;
    // An array payload gives the document signal an empty object.
    QTest::newRow("autoread, array") << "card/autoread" << QByteArray("[1]") << true << false;
    QTest::newRow("written, document only") << "card/write/response/3" << written << false << false;
    QTest::newRow("written, map too") << "card/write/response/3" << written << true << false;
    QTest::newRow("written, blocked") << "card/write/response/3" << written << true << true;
    QTest::newRow("written, empty") << "card/write/response/3" << QByteArray() << true << false;
}

// The card and the write answer reach the document signal as received, and
// the map signal (after it) as the same document in map form; a muted client
// emits neither.
void TestRfidManager::cardDocumentsAsReceived()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, mapListener);
    QFETCH(bool, blocked);
    QVERIFY(makeClient());
    // A client of its own, so its signals can be connected here; sync still goes through
    // m_recorder, which listens to m_rfid on the same connection.
    RfidManager rfid(m_mqtt.get());
    QStringList order;
    QList<QJsonObject> documents;
    QList<QVariantMap> maps;
    const bool autoread = topic == QLatin1String("card/autoread");
    const auto onDocument = [&](const QJsonObject& document) {
        order << QStringLiteral("document");
        documents << document;
    };
    const auto onMap = [&](const QVariantMap& map) {
        order << QStringLiteral("map");
        maps << map;
    };
    if (autoread)
        connect(&rfid, &RfidManager::cardAutoreadDocument, this, onDocument);
    else
        connect(&rfid, &RfidManager::cardWrittenDocument, this, onDocument);
    if (mapListener && autoread)
        connect(&rfid, &RfidManager::cardAutoread, this, onMap);
    else if (mapListener)
        connect(&rfid, &RfidManager::cardWritten, this, onMap);
    rfid.blockSignals(blocked);
    // The new client subscribes when constructed; settle makes sure that subscription is active
    // before the payload is published.
    QVERIFY(settle(m_mqtt.get()));

    QVERIFY(m_reader->publishRaw(topic, payload));
    QVERIFY(sync(*m_recorder));
    if (blocked) {
        QVERIFY(order.isEmpty());
        return;
    }
    // Empty or non-object payloads give an empty object here, which is what the document signal
    // must carry.
    const QJsonObject expected = QJsonDocument::fromJson(payload).object();
    // The document signal comes before the map signal.
    QCOMPARE(order, mapListener ? QStringList({"document", "map"}) : QStringList({"document"}));
    QCOMPARE(documents.first(), expected);
    // Also compares the serialized form, so a value that changed representation, such as an
    // integer becoming a double, is caught even where the objects compare equal.
    QCOMPARE(QJsonDocument(documents.first()).toJson(), QJsonDocument(expected).toJson());
    if (mapListener)
        QCOMPARE(maps.first(), mapOf(payload));
}

// The response topic's last segment must come out as the request number passed with the document
// signal.
void TestRfidManager::writeResponseNamesItsRequest_data()
{
    QTest::addColumn<QString>("number"); // the topic's last segment
    QTest::addColumn<int>("requestNumber");
    QTest::newRow("number") << "17" << 17;
    QTest::newRow("leading zeros") << "007" << 7;
    // The largest qint32 still parses.
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // No request has such a number.
    QTest::newRow("not a number") << "x7" << int(RfidManager::NoRequestNumber);
    QTest::newRow("negative") << "-3" << int(RfidManager::NoRequestNumber);
    // One past the qint32 maximum is not a request number.
    QTest::newRow("too large") << "2147483648" << int(RfidManager::NoRequestNumber);
    QTest::newRow("empty") << "" << int(RfidManager::NoRequestNumber);
}

void TestRfidManager::writeResponseNamesItsRequest()
{
    QFETCH(QString, number);
    QFETCH(int, requestNumber);
    QVERIFY(makeClient());
    // Only the number argument of the document signal is kept.
    QList<qint32> numbers;
    connect(m_rfid.get(), &RfidManager::cardWrittenDocument, this,
            [&](const QJsonObject&, qint32 n) { numbers << n; });
    QVERIFY(m_reader->publishRaw(QStringLiteral("card/write/response/") + number,
                                 R"({"completed":true})"));
    QVERIFY(sync(*m_recorder));
    // Exactly one emission, carrying the parsed number or NoRequestNumber.
    QCOMPARE(numbers, QList<qint32>{requestNumber});
}

void TestRfidManager::twoClientsOnOneConnection()
{
    // The validation's client and the inspection's, on the one device connection.
    QVERIFY(makeClient());
    RfidManager inspection(m_mqtt.get());
    Recorder inspectionRecorder(&inspection);
    QVERIFY(settle(m_mqtt.get()));

    // Each sees the answers to the other's requests.
    m_rfid->writeCard({{QStringLiteral("uid"), QStringLiteral("A")}});
    // Both writes are numbered 0, each by its own client.
    inspection.writeCard({{QStringLiteral("uid"), QStringLiteral("B")}});
    // Each recorder must see two write answers: responses are matched by topic, not by the client
    // that sent the request.
    QVERIFY(m_recorder->waitFor(QStringLiteral("cardWritten"), 2));
    QVERIFY(inspectionRecorder.waitFor(QStringLiteral("cardWritten"), 2));
    // The second write the reader saw, from inspection, also carries number 0.
    QCOMPARE(m_reader->requests(FakeCardReader::Write).at(1).topic,
             QByteArrayLiteral("vorn/rfid/card/write/request/0"));

    // A muted client still follows the service: only its signals stop.
    inspection.blockSignals(true);
    // Per the checks below, this document gives GOOD health and sets the flag.
    QVERIFY(m_reader->publishStatus(true, 2, 1, true));
    QVERIFY(m_recorder->waitFor(QStringLiteral("status")));
    // Both clients take messages from one connection, so the sync's info arriving means inspection
    // has handled the status too.
    QVERIFY(sync(*m_recorder));
    QCOMPARE(inspectionRecorder.count(QStringLiteral("status")), 0);
    QCOMPARE(inspection.serviceStatus(), QStringLiteral("GOOD"));
    // The blocked client still updated its flag: a disable would be sent.
    QCOMPARE(enabledFlag(&inspection), 1);
    inspection.blockSignals(false);
}

void TestRfidManager::getRequestsAnsweredByTheService()
{
    QVERIFY(makeClient());
    // The reader answers get requests with these documents.
    m_reader->setStatus(FakeCardReader::statusDocument(true, 3, 2, true));
    m_reader->setInfo(QJsonObject{{QStringLiteral("device"),
                                   QJsonObject{{QStringLiteral("model"), QStringLiteral("R-7")}}}});
    m_rfid->getStatus();
    QVERIFY(m_recorder->waitFor(QStringLiteral("status")));
    QCOMPARE(m_rfid->serviceStatus(), QStringLiteral("GOOD"));
    m_rfid->getInfo();
    QVERIFY(m_recorder->waitFor(QStringLiteral("info")));
    QCOMPARE(m_recorder->last(QStringLiteral("info")).value(QStringLiteral("device")).toMap(),
             (QVariantMap{{QStringLiteral("model"), QStringLiteral("R-7")}}));

    // A late answer is still taken as it comes; nothing waits for it.
    m_reader->answerRaw(FakeCardReader::Read, R"({"completed":true,"data":{"uid":"late"}})", 300);
    QElapsedTimer clock;
    clock.start();
    m_rfid->readCard({});
    QVERIFY(m_recorder->waitFor(QStringLiteral("cardRead")));
    // 250 rather than 300 leaves a margin below the delay.
    QVERIFY(clock.elapsed() >= 250);
    QCOMPARE(m_recorder->last(QStringLiteral("cardRead")).value(QStringLiteral("data")).toMap(),
             (QVariantMap{{QStringLiteral("uid"), QStringLiteral("late")}}));
}

void TestRfidManager::settingsAreReadAtUse()
{
    // Subscriptions are fixed at construction: another component's
    // subscription brings the moved topic in.
    QVERIFY(makeClient("vorn/rfid/card/seen"));
    Configuration settings;
    // Puts the three changed keys back to their defaults when the test ends, pass or fail, since
    // the settings file is shared by the whole test case.
    const auto restore = qScopeGuard([&settings] {
        for (const char* key : {"rfid/pub_card_write", "rfid/pub_qos", "rfid/sub_card_found"})
            settings.set(QLatin1String(key), RfidManager::Defaults.value(QLatin1String(key)));
    });
    // The placeholder expands to vorn/rfid, as the topic checked below shows; the request number
    // is appended after the trailing slash.
    settings.set(QStringLiteral("rfid/pub_card_write"), QStringLiteral("${rfid/base}/card/store/request/"));
    settings.set(QStringLiteral("rfid/pub_qos"), 1);
    settings.set(QStringLiteral("rfid/sub_card_found"), QStringLiteral("${rfid/base}/card/seen"));
    // The peer subscribes the moved request topic, so the write can be seen where it now goes.
    QVERIFY(m_reader->peer().subscribe(QStringLiteral("vorn/rfid/card/store/request/+"), 2));

    // Read at use: the write takes the new topic and QoS although the client was built before the
    // change.
    m_rfid->writeCard({});
    QVERIFY(m_reader->peer().waitFor(QStringLiteral("vorn/rfid/card/store/request/+")));
    const FakePeer::Message sent = m_reader->peer().last(QStringLiteral("vorn/rfid/card/store/request/+"));
    QCOMPARE(sent.topic, QByteArrayLiteral("vorn/rfid/card/store/request/0"));
    QCOMPARE(sent.qos, 1);

    // card/found is still subscribed from construction but no longer maps to cardFound; card/seen
    // arrives only through the extra subscription made at the start.
    QVERIFY(m_reader->publishRaw(QStringLiteral("card/found"), R"({"uid":"old"})"));
    QVERIFY(m_reader->publishRaw(QStringLiteral("card/seen"), R"({"uid":"new"})"));
    QVERIFY(sync(*m_recorder));
    // Only one cardFound, the one from the new topic.
    QCOMPARE(m_recorder->names(), (QStringList{"cardFound", "info"}));
    QCOMPARE(m_recorder->last(QStringLiteral("cardFound")).value(QStringLiteral("uid")),
             QVariant(QStringLiteral("new")));
}

QTEST_GUILESS_MAIN(TestRfidManager)
#include "tst_rfid_manager.moc"
