// The OBU link over a real broker against a fake OBU and a fake
// database-service status: when routes start and end, what is passed on,
// what is published.
#include "services/ObuManager.h"
#include "services/ObuManagerPrivate.h"

#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeObu.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::FakeObu;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Every line the link logs starts with Tag, and a rejection that clears the stored route and fare
// ends with Clearing, so expected lines are built by joining these pieces.
const QString Tag = QStringLiteral("[obu] ");
const QString Clearing = QStringLiteral(". Clearing stored route/fare.");

// Every route signal of the link in arrival order, with what it carried.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Holds "started", "ended" or "progress <stopId>" in arrival order; tests compare slices of it
    // taken with mid().
    QStringList events;
    QList<tulvan::Route> routes;
    QList<tulvan::RouteProgress> progresses;
    QList<QVariantMap> tickets;
    QList<Message::Passenger> messages;

    // Each lambda uses the recorder as its context object, so Qt drops the connections when the
    // recorder is destroyed; cleanup therefore destroys it before the link.
    explicit Recorder(ObuManager* obu)
    {
        connect(obu, &ObuManager::routeStarted, this, [this](tulvan::Route route) {
            events << QStringLiteral("started");
            routes << route;
        });
        connect(obu, &ObuManager::routeEnded, this, [this] { events << QStringLiteral("ended"); });
        connect(obu, &ObuManager::routeProgress, this, [this](tulvan::RouteProgress progress) {
            events << QStringLiteral("progress %1").arg(progress.getStopId());
            progresses << progress;
        });
        connect(obu, &ObuManager::remotelyValidatedTicket, this,
                [this](QVariantMap ticket) { tickets << ticket; });
        connect(obu, &ObuManager::messagePassenger, this,
                [this](Message::Passenger message) { messages << message; });
    }
    // Matches whole entries only, so "progress 101" never counts as "started".
    int count(const QString& event) const { return events.count(event); }
};

// Reads through a fresh Configuration at call time, so it sees the settings file chosen in
// initTestCase; Qt Test calls data functions after initTestCase.
QString setting(const QString& key)
{
    return Configuration().get(key).toString();
}

} // namespace

// Each test function gets a new fake OBU, client, link and recorder from init, while the broker
// and the settings file live for the whole run.
class TestObuManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void piecesInAnyOrderStartOnce_data();
    void piecesInAnyOrderStartOnce();
    void requiredProgressWaits();
    void fareOfAnotherAxisEndsAndRestarts();
    void progressOfAnotherAxisIsDropped();
    void endRouteAndBadRoutesEnd_data();
    void endRouteAndBadRoutesEnd();
    void progressWhileStarted_data();
    void progressWhileStarted();
    void databaseIdsMustBeReal_data();
    void databaseIdsMustBeReal();
    void statusPublishedOnChangeOrRequest_data();
    void statusPublishedOnChangeOrRequest();
    void verdictsForwarded();
    void remoteValidationsByTopicShape();
    void topicPattern_data();
    void topicPattern();
    void obuStatusDriverAndIdentities();
    void announcementsAndMasterData();
    void malformedPayloadDropped();
    void urlWithoutPassword();
    void valueTypesRegistered();

private:
    // A fresh link on its own connection, subscribed at the broker.
    void makeLink();
    // Sends through the fake OBU and waits until the link logged the line
    // its handler starts with.
    void deliver(bool sent, const QString& line);
    void startSampleRoute();
    // The three families are joined family by family, not in time order, so last() gives the
    // newest "Route status" line if there is one, otherwise the newest axis mismatch, otherwise
    // the newest "Does not have" refusal.
    QStringList warnings() const { return m_log->texts(Tag + QStringLiteral("Does not")) +
                                          m_log->texts(Tag + QStringLiteral("Route.axisId")) +
                                          m_log->texts(Tag + QStringLiteral("Route status")); }

    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    std::unique_ptr<MqttTestLog> m_log;
    std::unique_ptr<FakeObu> m_obuPeer;
    std::unique_ptr<MqttClient> m_client;
    std::unique_ptr<ObuManager> m_obu;
    std::unique_ptr<Recorder> m_recorder;
    // Counts links made, so every client id differs from the previous test's.
    int m_links = 0;
};

// The settings location is pointed at an empty file in a temporary directory before any link
// exists, so values set through Configuration during the run land there.
void TestObuManager::initTestCase()
{
    QVERIFY(m_broker.start());
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
}

void TestObuManager::init()
{
    // Configuration values persist across tests through that shared file, and
    // requiredProgressWaits turns this on, so each test starts with it off.
    Configuration().set(QStringLiteral("obu/requireRouteProgress"), false);
    m_log.reset(new MqttTestLog);
    // The fake OBU's id uses the counter before makeLink raises it: the first test pairs
    // fake-obu-0 with validator-test-1.
    m_obuPeer.reset(new FakeObu(QStringLiteral("fake-obu-%1").arg(m_links)));
    QVERIFY(m_obuPeer->connectTo(m_broker));
    makeLink();
}

// Teardown runs in reverse of makeLink's construction, so the link never outlives the client it
// was given.
void TestObuManager::cleanup()
{
    m_recorder.reset();
    m_obu.reset();
    m_client.reset();
    m_obuPeer.reset();
    m_log.reset();
}

void TestObuManager::makeLink()
{
    const QString clientId = QStringLiteral("validator-test-%1").arg(++m_links);
    m_client.reset(new MqttClient);
    m_client->setPort(m_broker.port());
    m_client->setClientId(clientId);
    // The link is built and wired to the recorder before connecting, so no route message can
    // arrive before its handlers exist.
    m_obu.reset(new ObuManager(m_client.get()));
    m_recorder.reset(new Recorder(m_obu.get()));
    QSignalSpy connected(m_client.get(), &MqttClient::connected);
    m_client->connect();
    QVERIFY(connected.wait(10000));
    // Waiting until the broker reports the client's subscriptions keeps the fake OBU from
    // publishing into topics no one has subscribed to yet.
    QVERIFY(FakeObu::waitForSubscriptions(m_broker, clientId));
}

// A failing QVERIFY here returns only from deliver; the failure is still recorded, but the calling
// test runs on to its next check.
void TestObuManager::deliver(bool sent, const QString& line)
{
    QVERIFY(sent);
    // Only lines logged from this index on are searched, so an identical line from an earlier
    // delivery cannot satisfy the wait.
    const int from = m_log->size();
    QVERIFY2(m_log->waitFor(Tag + line, 10000, from) >= 0, qPrintable(line));
}

// Route, then fares, then database status: the third piece completes the set and must produce
// exactly one start.
void TestObuManager::startSampleRoute()
{
    deliver(m_obuPeer->sendRoute(FakeObu::route()), QStringLiteral("Route received"));
    deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
    deliver(m_obuPeer->sendDbStatus(FakeObu::dbStatus()),
            QStringLiteral("Database status received"));
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 1);
}

void TestObuManager::piecesInAnyOrderStartOnce_data()
{
    QTest::addColumn<QString>("order");
    // R is the route, F the fares and D the database status, in all six orders.
    for (const char* order : {"RFD", "RDF", "FRD", "FDR", "DRF", "DFR"})
        QTest::newRow(order) << QString::fromLatin1(order);
}

void TestObuManager::piecesInAnyOrderStartOnce()
{
    QFETCH(QString, order);
    bool route = false;
    bool fare = false;
    bool ids = false;
    for (int i = 0; i < order.size(); ++i) {
        const QChar piece = order.at(i);
        if (piece == QLatin1Char('R')) {
            deliver(m_obuPeer->sendRoute(FakeObu::route()), QStringLiteral("Route received"));
            route = true;
        } else if (piece == QLatin1Char('F')) {
            deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
            fare = true;
        } else {
            deliver(m_obuPeer->sendDbStatus(FakeObu::dbStatus()),
                    QStringLiteral("Database status received"));
            ids = true;
        }
        // For example, order "RFD" reports "fare products" after R and "VehicleId" after F, while
        // "FDR" reports "route" after both F and D, because a missing route is always named first.
        if (i + 1 < order.size()) {
            // The first missing piece, in the order the rules check them.
            const QString missing = !route ? QStringLiteral("route")
                                           : !fare ? QStringLiteral("fare products")
                                                   : QStringLiteral("VehicleId");
            // One "ended" and one refusal per incomplete piece, and nothing else.
            QCOMPARE(m_recorder->events.size(), i + 1);
            QCOMPARE(m_recorder->events.last(), QStringLiteral("ended"));
            QCOMPARE(warnings().last(), Tag + QStringLiteral("Does not have ") + missing + Clearing);
        }
    }
    QCOMPARE(ids, true);
    // Events 0 and 1 are the two "ended"s; the third piece starts the route and, with route
    // progress not required, sends a fake progress for stop 101.
    QCOMPARE(m_recorder->events.mid(2),
             (QStringList{QStringLiteral("started"), QStringLiteral("progress 101")}));
    // The started route merges all three sources: axis 7 from the route, vehicle "42", carrier 3
    // and device 9 from the default database status, and two fare products from the fares.
    const tulvan::Route& started = m_recorder->routes.first();
    QCOMPARE(started.getAxisId(), 7);
    QCOMPARE(started.getVehicleId(), QStringLiteral("42"));
    QCOMPARE(started.getCarrierId(), 3);
    QCOMPARE(started.getDeviceId(), 9);
    QCOMPARE(int(started.getFareProducts().size()), 2);
    QVERIFY(m_log->find(Tag + QStringLiteral("Starting route with fake RouteProgress")) >= 0);
}

void TestObuManager::requiredProgressWaits()
{
    // With progress required, every piece is refused for missing route progress, even before the
    // route itself is complete: three refusals, three "ended".
    Configuration().set(QStringLiteral("obu/requireRouteProgress"), true);
    deliver(m_obuPeer->sendRoute(FakeObu::route()), QStringLiteral("Route received"));
    deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
    deliver(m_obuPeer->sendDbStatus(FakeObu::dbStatus()),
            QStringLiteral("Database status received"));
    const QString waiting = Tag + QStringLiteral("Does not have route progress") + Clearing;
    QCOMPARE(m_recorder->events, (QStringList{QStringLiteral("ended"), QStringLiteral("ended"), QStringLiteral("ended")}));
    QCOMPARE(warnings(), (QStringList{waiting, waiting, waiting}));

    // A progress of another axis is no reason to start either.
    deliver(m_obuPeer->sendProgress(FakeObu::progress(8, 102)), QStringLiteral("Route progress: "));
    QCOMPARE(warnings().last(), Tag + QStringLiteral("Route.axisId(7) does not match "
                                                     "RouteProgress.axisId(8)") + Clearing);
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 0);

    // Events 0 to 3 are the three refusals plus the "ended" from the axis mismatch, so the
    // matching progress appends "started" and "progress 102" at index 4.
    deliver(m_obuPeer->sendProgress(FakeObu::progress(7, 102)), QStringLiteral("Route progress: "));
    QCOMPARE(m_recorder->events.mid(4),
             (QStringList{QStringLiteral("started"), QStringLiteral("progress 102")}));
    // The real progress is used, so the plain "Starting route" line appears but the fake-progress
    // variant never does.
    QVERIFY(m_log->find(Tag + QStringLiteral("Starting route"), 0) >= 0);
    QCOMPARE(m_log->find(Tag + QStringLiteral("Starting route with fake")), -1);
}

void TestObuManager::fareOfAnotherAxisEndsAndRestarts()
{
    startSampleRoute();
    // A fare for axis 8 while route 7 runs ends the route with a FareProducts mismatch; a fare for
    // axis 7 then starts it again without resending the route or database status, again with the
    // fake stop 101.
    deliver(m_obuPeer->sendFare(FakeObu::fare(8)), QStringLiteral("Route fares received"));
    QCOMPARE(m_recorder->events.last(), QStringLiteral("ended"));
    QCOMPARE(warnings().last(), Tag + QStringLiteral("Route.axisId(7) does not match "
                                                     "FareProducts.axisId(8)") + Clearing);
    deliver(m_obuPeer->sendFare(FakeObu::fare(7)), QStringLiteral("Route fares received"));
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 2);
    QCOMPARE(m_recorder->events.last(), QStringLiteral("progress 101"));
}

void TestObuManager::progressOfAnotherAxisIsDropped()
{
    // A progress that arrives before any route is only logged, once.
    deliver(m_obuPeer->sendProgress(FakeObu::progress(8, 102)), QStringLiteral("Route progress: "));
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Route progress: ")),
             QStringList{Tag + QStringLiteral("Route progress: Arrived102")});
    startSampleRoute();
    // When the route later starts, the stored progress of axis 8 is reported and ignored instead
    // of clearing anything, and the route starts with the fake progress.
    QVERIFY(m_log->find(Tag + QStringLiteral("Route.axisId(7) does not match "
                                             "RouteProgress.axisId(8). Ignoring..."))
            >= 0);
    QCOMPARE(m_recorder->events.last(), QStringLiteral("progress 101"));
}

// Each payload on the route topic ends a running route and names the line logged for it: status
// "end", an empty payload, an unknown status, or a start without stop groups.
void TestObuManager::endRouteAndBadRoutesEnd_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("logged");
    QTest::newRow("end route") << QByteArrayLiteral("{\"status\":\"end\"}")
                               << Tag + QStringLiteral("Route status is not 'started'") + Clearing;
    QTest::newRow("empty payload") << QByteArray()
                                   << Tag + QStringLiteral("Empty route received. Clearing...");
    QTest::newRow("unknown status") << QByteArrayLiteral("{\"status\":\"paused\"}")
                                    << Tag + QStringLiteral("Unknown route mStatus");
    QTest::newRow("no zones")
        << QByteArrayLiteral("{\"status\":\"start\",\"data\":{\"axis\":{\"routeId\":7}}}")
        << Tag + QStringLiteral("No StopGroup received");
}

void TestObuManager::endRouteAndBadRoutesEnd()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);
    startSampleRoute();
    // "Route received" is logged before the payload is judged, so it works as the wait target even
    // for an empty payload.
    deliver(m_obuPeer->send(QStringLiteral("vorn/obu/services/route"), payload),
            QStringLiteral("Route received"));
    QCOMPARE(m_recorder->events.last(), QStringLiteral("ended"));
    QVERIFY2(m_log->find(logged) >= 0, qPrintable(logged));

    // The rejected route is gone: fares alone cannot start it again.
    deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 1);
    QCOMPARE(m_recorder->events.last(), QStringLiteral("ended"));
}

void TestObuManager::progressWhileStarted_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("passedOn");
    // During a running route, a progress is passed on only if its axis matches 7 and its stop lies
    // on the sample route.
    QTest::newRow("stop on the route") << 7 << 202 << true;
    QTest::newRow("other axis") << 8 << 202 << false;
    QTest::newRow("stop not on the route") << 7 << 999 << false;
}

void TestObuManager::progressWhileStarted()
{
    QFETCH(int, axis);
    QFETCH(int, stop);
    QFETCH(bool, passedOn);
    startSampleRoute();
    // Everything recorded so far, up to and including the fake "progress 101", is excluded from
    // the comparison.
    const int before = m_recorder->events.size();
    deliver(m_obuPeer->sendProgress(FakeObu::progress(axis, stop)),
            QStringLiteral("Route progress: "));
    const QStringList expected =
        passedOn ? QStringList{QStringLiteral("progress %1").arg(stop)} : QStringList();
    QCOMPARE(m_recorder->events.mid(before), expected);

    // An empty progress is ignored and keeps the stored one.
    deliver(m_obuPeer->send(QStringLiteral("vorn/obu/services/route/progress"), QByteArray()),
            QStringLiteral("Empty route progress received. Ignoring..."));
    QCOMPARE(m_recorder->events.mid(before), expected);
}

void TestObuManager::databaseIdsMustBeReal_data()
{
    QTest::addColumn<QJsonObject>("status");
    // The first id reported missing: vehicle before carrier, so a status without any ids names
    // VehicleId, while carrier 0 counts as a real value.
    QTest::addColumn<QString>("missing"); // empty: the route starts
    QTest::newRow("real values") << FakeObu::dbStatus() << QString();
    QTest::newRow("carrier 0 is a value") << FakeObu::dbStatus(QStringLiteral("42"), 0) << QString();
    QTest::newRow("no device") << QJsonObject{{QStringLiteral("service"), true}}
                               << QStringLiteral("VehicleId");
    QTest::newRow("null vehicle") << FakeObu::dbStatus(QJsonValue::Null)
                                  << QStringLiteral("VehicleId");
    QTest::newRow("empty vehicle") << FakeObu::dbStatus(QString()) << QStringLiteral("VehicleId");
    QTest::newRow("null carrier") << FakeObu::dbStatus(QStringLiteral("42"), QJsonValue::Null)
                                  << QStringLiteral("CarrierId");
    QTest::newRow("missing carrier")
        << FakeObu::dbStatus(QStringLiteral("42"), QJsonValue::Undefined)
        << QStringLiteral("CarrierId");
}

void TestObuManager::databaseIdsMustBeReal()
{
    QFETCH(QJsonObject, status);
    QFETCH(QString, missing);
    deliver(m_obuPeer->sendRoute(FakeObu::route()), QStringLiteral("Route received"));
    deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
    deliver(m_obuPeer->sendDbStatus(status), QStringLiteral("Database status received"));
    // Rows with all real ids start the route on the spot, so there is nothing more to check.
    if (missing.isEmpty()) {
        QCOMPARE(m_recorder->count(QStringLiteral("started")), 1);
        return;
    }
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 0);
    QCOMPARE(warnings().last(), Tag + QStringLiteral("Does not have ") + missing + Clearing);

    // Real ids in a later status start the route; a later status without
    // them (the service restarted mid-route) neither ends it nor makes the
    // link forget them: the fares again start it again with the same ids.
    deliver(m_obuPeer->sendDbStatus(FakeObu::dbStatus()), QStringLiteral("Database status received"));
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 1);
    // Resending the incomplete status changes nothing: the last event is still the start's
    // progress 101, with no "ended".
    deliver(m_obuPeer->sendDbStatus(status), QStringLiteral("Database status received"));
    QCOMPARE(m_recorder->events.last(), QStringLiteral("progress 101"));
    const int refusals = warnings().size();
    const int ends = m_recorder->count(QStringLiteral("ended"));
    // The new fares restart the route with no "ended" and no refusal in between, still using the
    // ids from the earlier real status.
    deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 2);
    QCOMPARE(m_recorder->count(QStringLiteral("ended")), ends);
    QCOMPARE(warnings().size(), refusals);
    QCOMPARE(m_recorder->routes.last().getVehicleId(), QStringLiteral("42"));
    QCOMPARE(m_recorder->routes.last().getCarrierId(), 3);
    QCOMPARE(m_recorder->routes.last().getDeviceId(), 9);
    QCOMPARE(m_obu->vehicleUuid(), QStringLiteral("42"));

    // A status with other real values replaces them.
    deliver(m_obuPeer->sendDbStatus(FakeObu::dbStatus(QStringLiteral("43"), 5, 11)),
            QStringLiteral("Database status received"));
    deliver(m_obuPeer->sendFare(FakeObu::fare()), QStringLiteral("Route fares received"));
    QCOMPARE(m_recorder->count(QStringLiteral("started")), 3);
    QCOMPARE(m_recorder->routes.last().getVehicleId(), QStringLiteral("43"));
    QCOMPARE(m_recorder->routes.last().getCarrierId(), 5);
    QCOMPARE(m_recorder->routes.last().getDeviceId(), 11);
}

void TestObuManager::statusPublishedOnChangeOrRequest_data()
{
    QTest::addColumn<QString>("requestTopic");
    // Two broadcast request topics and this device's own, read from the obu/sub_status setting.
    QTest::newRow("all devices") << QStringLiteral("vorn/get");
    QTest::newRow("all validators") << QStringLiteral("vorn/validator/get");
    QTest::newRow("this device") << setting(QStringLiteral("obu/sub_status"));
}

void TestObuManager::statusPublishedOnChangeOrRequest()
{
    QFETCH(QString, requestTopic);
    const QString statusTopic = setting(QStringLiteral("obu/pub_status"));
    // The fake OBU subscribes to the status topic so it can count what the link publishes there.
    QVERIFY(m_obuPeer->peer().subscribe(statusTopic));
    QSignalSpy requested(m_obu.get(), &ObuManager::statusRequested);

    const QJsonObject status{{QStringLiteral("service"), true}, {QStringLiteral("state"), 1}};
    // The second identical status is suppressed; across the whole test, five publishStatus calls
    // yield three messages: one for the first pair, one after the request, one for the changed
    // pair.
    m_obu->publishStatus(status);
    m_obu->publishStatus(status);
    QVERIFY(m_obuPeer->peer().waitFor(statusTopic, 1, 10000));
    // The payload is the status object as indented JSON.
    QCOMPARE(m_obuPeer->peer().last(statusTopic).payload,
             QJsonDocument(status).toJson(QJsonDocument::Indented));

    // An empty payload on a request topic is enough to emit statusRequested, after which the same
    // unchanged status goes out again.
    QVERIFY(m_obuPeer->send(requestTopic, QByteArray()));
    QVERIFY(requested.wait(10000));
    m_obu->publishStatus(status);
    QVERIFY(m_obuPeer->peer().waitFor(statusTopic, 2, 10000));

    // A changed status goes out without a request; the same again does not.
    const QJsonObject changed{{QStringLiteral("service"), false}};
    m_obu->publishStatus(changed);
    m_obu->publishStatus(changed);
    QVERIFY(m_obuPeer->peer().waitFor(statusTopic, 3, 10000));
    // The pause gives a wrongly published duplicate time to arrive before the count is checked.
    QTest::qWait(300);
    QCOMPARE(m_obuPeer->peer().count(statusTopic), 3);
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Publishing status to OBU")).size(), 3);
}

void TestObuManager::verdictsForwarded()
{
    // Card verdicts go to the card topic and scanned tickets to the barcode topic, both under the
    // obu/base setting; the peer subscribes to both with one wildcard.
    const QString base = setting(QStringLiteral("obu/base"));
    const QString cardTopic = base + QStringLiteral("/services/validated/card");
    const QString barcodeTopic = base + QStringLiteral("/services/validated/barcode");
    QVERIFY(m_obuPeer->peer().subscribe(base + QStringLiteral("/services/validated/#")));

    ValidatorResult card;
    card.setResult(true);
    card.setTicketUID(QStringLiteral("04A1B2C3"));
    ValidatorResult ticket;
    ticket.setDenyReason(ValidatorResult::TicketExpired);
    m_obu->validatedCard(card);
    m_obu->scannedTicket(ticket);
    m_obu->scannedTicket(ticket); // every verdict, also a repeated one
    QVERIFY(m_obuPeer->peer().waitFor(barcodeTopic, 2, 10000));
    QVERIFY(m_obuPeer->peer().waitFor(cardTopic, 1, 10000));
    // Each payload is the verdict's toJson() as indented JSON.
    QCOMPARE(m_obuPeer->peer().last(cardTopic).payload,
             QJsonDocument(card.toJson()).toJson(QJsonDocument::Indented));
    QCOMPARE(m_obuPeer->peer().last(barcodeTopic).payload,
             QJsonDocument(ticket.toJson()).toJson(QJsonDocument::Indented));
}

void TestObuManager::remoteValidationsByTopicShape()
{
    // Another validator's verdict matches vorn/validator/+/services/validated/barcode, and its
    // object reaches remotelyValidatedTicket as a variant map, key for key.
    const QJsonObject ticket{{QStringLiteral("ticketId"), QStringLiteral("T-1")},
                             {QStringLiteral("routeId"), 7}};
    // Through the broker: another validator's verdict is passed on whole.
    QVERIFY(m_obuPeer->peer().publishJson(
        QStringLiteral("vorn/validator/other-7/services/validated/barcode"), ticket));
    // Broker delivery is asynchronous, so the count is polled rather than read once.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->tickets.size(), 1, 10000);
    QCOMPARE(m_recorder->tickets.first(), ticket.toVariantMap());

    // Shapes the pattern refuses, handed to the link as the client would.
    const QByteArray payload = QJsonDocument(ticket).toJson();
    // Emitting the client's signal directly bypasses the broker's own matching, so the link's
    // pattern alone rejects an empty level, two levels and a trailing level.
    emit m_client->received(payload, "vorn/validator//services/validated/barcode");
    emit m_client->received(payload, "vorn/validator/a/b/services/validated/barcode");
    emit m_client->received(payload, "vorn/validator/a/services/validated/barcode/x");
    QCOMPARE(m_recorder->tickets.size(), 1);
    emit m_client->received(payload, "vorn/validator/a/services/validated/barcode");
    QCOMPARE(m_recorder->tickets.size(), 2);
}

void TestObuManager::topicPattern_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<bool>("matches");
    // '+' matches one or more characters inside a single level, may sit inside a level, and never
    // crosses '/'; '#' is a plain character here.
    QTest::newRow("one level") << QByteArray("a/+/c") << QByteArray("a/xyz/c") << true;
    QTest::newRow("empty level") << QByteArray("a/+/c") << QByteArray("a//c") << false;
    QTest::newRow("two levels") << QByteArray("a/+/c") << QByteArray("a/x/y/c") << false;
    QTest::newRow("trailing plus") << QByteArray("a/+") << QByteArray("a/17") << true;
    QTest::newRow("trailing plus, nothing") << QByteArray("a/+") << QByteArray("a/") << false;
    QTest::newRow("plus inside a level") << QByteArray("a/x+y") << QByteArray("a/xzzy") << true;
    QTest::newRow("plus inside, too short") << QByteArray("a/x+y") << QByteArray("a/xy") << false;
    // "a/+b+c" against "a/bbbxbc" needs backtracking: if the first '+' took "bbbx", the 'b' would
    // match the last b and the second '+' would consume 'c', leaving nothing for the final 'c'; a
    // first '+' of "b" lets the second take "bxb" and end on 'c'.
    QTest::newRow("backtracking") << QByteArray("a/+b+c") << QByteArray("a/bbbxbc") << true;
    QTest::newRow("exact") << QByteArray("a/b") << QByteArray("a/b") << true;
    QTest::newRow("prefix only") << QByteArray("a/b") << QByteArray("a/b/c") << false;
    QTest::newRow("hash is literal") << QByteArray("a/#") << QByteArray("a/b") << false;
    QTest::newRow("pattern longer") << QByteArray("a/b/+") << QByteArray("a/b") << false;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("trailing slash") << QByteArray("a/+/") << QByteArray("a/x/") << true;
    QTest::newRow("trailing slash missing") << QByteArray("a/+/") << QByteArray("a/x") << false;
    QTest::newRow("leading slash") << QByteArray("/+") << QByteArray("/x") << true;
}

void TestObuManager::topicPattern()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, topic);
    QFETCH(bool, matches);
    // The static matcher is called directly, without a link or broker.
    QCOMPARE(ObuManagerPrivate::topicMatchesPattern(pattern, topic), matches);
}

void TestObuManager::obuStatusDriverAndIdentities()
{
    QSignalSpy driverChanged(m_obu.get(), &ObuManager::currentDriverChanged);
    QSignalSpy vehicleChanged(m_obu.get(), &ObuManager::vehicleUuidChanged);
    QSignalSpy deviceChanged(m_obu.get(), &ObuManager::deviceUuidChanged);
    QSignalSpy localeChanged(m_obu.get(), &ObuManager::localeChanged);
    QSignalSpy onlineChanged(m_obu.get(), &ObuManager::onlineChanged);
    const QString received = QStringLiteral("OBU status received");

    QJsonObject status{{QStringLiteral("vehicleUuid"), QStringLiteral("veh-1")},
                       {QStringLiteral("deviceUuid"), QStringLiteral("dev-1")},
                       {QStringLiteral("locale"), QStringLiteral("el")},
                       {QStringLiteral("service"), true},
                       {QStringLiteral("driver"),
                        QJsonObject{{QStringLiteral("id"), 55},
                                    {QStringLiteral("firstname"), QStringLiteral("Anna")},
                                    {QStringLiteral("lastname"), QStringLiteral("K")}}}};
    // The first status changes vehicle, device, locale and online once each, so the four spies sum
    // to 4.
    deliver(m_obuPeer->sendObuStatus(status), received);
    QCOMPARE(driverChanged.count(), 1);
    QCOMPARE(m_obu->driver()->id(), 55);
    QCOMPARE(m_obu->vehicleUuid(), QStringLiteral("veh-1"));
    QCOMPARE(m_obu->deviceUuid(), QStringLiteral("dev-1"));
    QCOMPARE(m_obu->online(), true);
    QCOMPARE(vehicleChanged.count() + deviceChanged.count() + localeChanged.count()
                 + onlineChanged.count(), 4);

    // The same driver id with other names: nothing changes.
    status.insert(QStringLiteral("driver"),
                  QJsonObject{{QStringLiteral("id"), 55},
                              {QStringLiteral("firstname"), QStringLiteral("Other")}});
    // Only the driver id decides whether the driver changed.
    deliver(m_obuPeer->sendObuStatus(status), received);
    QCOMPARE(driverChanged.count(), 1);
    QCOMPARE(vehicleChanged.count() + deviceChanged.count() + localeChanged.count()
                 + onlineChanged.count(), 4);

    // An empty driver logs the driver out; missing keys read as empty.
    deliver(m_obuPeer->sendObuStatus(QJsonObject{{QStringLiteral("driver"), QJsonObject()}}),
            received);
    // The empty driver clears the driver, and the keys missing from this status empty the vehicle
    // id and take the OBU offline, raising onlineChanged to 2.
    QCOMPARE(driverChanged.count(), 2);
    QVERIFY(!m_obu->driver());
    QVERIFY(m_log->find(Tag + QStringLiteral("Driver changed : None")) >= 0);
    QCOMPARE(m_obu->vehicleUuid(), QString());
    QCOMPARE(m_obu->online(), false);
    QCOMPARE(onlineChanged.count(), 2);
    // A second status with no driver while none is set emits nothing.
    deliver(m_obuPeer->sendObuStatus(QJsonObject()), received);
    QCOMPARE(driverChanged.count(), 2);

    // The database service's status also names this device.
    deliver(m_obuPeer->sendDbStatus(FakeObu::dbStatus()), QStringLiteral("Database status received"));
    // The device uuid from the database status differs from its numeric device id 9.
    QCOMPARE(m_obu->vehicleUuid(), QStringLiteral("42"));
    QCOMPARE(m_obu->deviceUuid(), QStringLiteral("dev-uuid-9"));

    // A lost broker connection takes the OBU offline.
    deliver(m_obuPeer->sendObuStatus(QJsonObject{{QStringLiteral("service"), true}}), received);
    QCOMPARE(m_obu->online(), true);
    // Stopping the broker drops the link's connection and makes the OBU read as offline; the
    // broker is started again so later tests can connect.
    m_broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_obu->online(), false, 15000);
    QVERIFY(m_log->find(Tag + QStringLiteral("WARN: Disconnected from OBU broker.")) >= 0);
    QVERIFY(m_broker.start());
}

void TestObuManager::announcementsAndMasterData()
{
    QSignalSpy assetdata(m_obu.get(), &ObuManager::assetdata);
    // assetdata carries the two values sent, in order, as its two arguments.
    QVERIFY(m_obuPeer->sendMasterData(QStringLiteral("/media/obu/assets"), QStringLiteral("12")));
    QVERIFY(assetdata.wait(10000));
    QCOMPARE(assetdata.first(),
             (QVariantList{QStringLiteral("/media/obu/assets"), QStringLiteral("12")}));

    const QJsonObject message{
        {QStringLiteral("id"), 17},
        {QStringLiteral("repeat"), 5},
        {QStringLiteral("activateat"), 1700000000000.0},
        {QStringLiteral("expiretime"), 1700003600000.0},
        {QStringLiteral("passengeraudiolink"), QStringLiteral("/media/pa/msg17.mp3")}};
    deliver(m_obuPeer->sendAnnouncement(QStringLiteral("key-17"), message),
            QStringLiteral("Got new message for passengers"));
    QCOMPARE(m_recorder->messages.size(), 1);
    QCOMPARE(m_recorder->messages.first().getId(), 17);
    // The name comes from the audio link's file name without its extension: "/media/pa/msg17.mp3"
    // gives "msg17".
    QCOMPARE(m_recorder->messages.first().getName(), QStringLiteral("msg17"));

    // Only one level after the announcements root.
    emit m_client->received(QJsonDocument(message).toJson(),
                            "vorn/obu/services/announcements/a/b");
    QCOMPARE(m_recorder->messages.size(), 1);
}

void TestObuManager::malformedPayloadDropped()
{
    // A payload that is not valid JSON is rejected before the route handler runs, so nothing is
    // recorded and "Route received" is never logged.
    deliver(m_obuPeer->send(QStringLiteral("vorn/obu/services/route"), QByteArrayLiteral("{nope")),
            QStringLiteral("Received malformed data on topic: vorn/obu/services/route"));
    QVERIFY(m_recorder->events.isEmpty());
    QCOMPARE(m_log->find(Tag + QStringLiteral("Route received")), -1);
}

void TestObuManager::urlWithoutPassword()
{
    Configuration configuration;
    configuration.set(QStringLiteral("vek/obu_host"), QStringLiteral("10.1.2.3"));
    configuration.set(QStringLiteral("vek/obu_port"), 1884);
    configuration.set(QStringLiteral("vek/obu_username"), QStringLiteral("validator"));
    configuration.set(QStringLiteral("vek/obu_password"), QStringLiteral("s3cret"));
    // The URL is built from host, port and user name, and the password is never part of it; with
    // an empty user name the user part is left out entirely.
    QCOMPARE(m_obu->url(), QUrl(QStringLiteral("mqtt://validator@10.1.2.3:1884")));
    QVERIFY(!m_obu->url().toString().contains(QStringLiteral("s3cret")));
    configuration.set(QStringLiteral("vek/obu_username"), QString());
    QCOMPARE(m_obu->url(), QUrl(QStringLiteral("mqtt://10.1.2.3:1884")));
}

void TestObuManager::valueTypesRegistered()
{
    // Each value type must be registered by name so it can travel in queued connections and be
    // held as QSignalSpy arguments.
    for (const char* name : {"tulvan::Route", "tulvan::RouteProgress", "Message::Passenger",
                             "GpsManager::Telemetry", "ValidatorResult", "Employee::Ptr"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    // A receiver in another thread gets the route by queued connection.
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    // The lambda runs in the receiver's thread while the main thread polls, so the axis is passed
    // through an atomic with release and acquire ordering.
    QAtomicInt axis(0);
    connect(m_obu.get(), &ObuManager::routeStarted, &receiver,
            [&axis](tulvan::Route route) { axis.storeRelease(route.getAxisId()); },
            Qt::QueuedConnection);
    thread.start();
    startSampleRoute();
    QTRY_COMPARE_WITH_TIMEOUT(axis.loadAcquire(), 7, 10000);
    // The thread is stopped and joined before its QThread goes out of scope, since destroying a
    // running QThread aborts the program.
    thread.quit();
    thread.wait();
}

QTEST_GUILESS_MAIN(TestObuManager)
#include "tst_obu_manager.moc"
