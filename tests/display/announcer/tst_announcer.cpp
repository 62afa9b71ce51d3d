// The announcer over a real broker, wired to the real OBU link, audio client
// and I/O board client, with a fake OBU, a fake audio service and a fake I/O
// board as peers: stop announcements by doors and route progress, one
// playback at a time, passenger messages with activation, repeat and expiry,
// enabling and disabling, and message files kept inside their folder.
#include "display/Announcer.h"

#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/FerrixLpc.h"
#include "services/Inspector.h"
#include "services/ObuManager.h"
#include "support/FakeAudio.h"
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::FakeAudio;
using testsupport::FakeObu;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Every announcer log line the tests match starts with this prefix; lines() adds it to the search
// text, and launched() removes it again before reading the file path.
const QString Tag = QStringLiteral("[announcer] ");
// Default timeout in milliseconds for signal, log and broker waits. A few waits pass their own
// limit instead, such as 5000 in busySpeakersKeepItPending and 90000 in repeatTiming.
const int Wait = 10000;
// The stops of the fake OBU's route; public ids are ten times the id.
const QList<int> RouteStops{101, 102, 103, 201, 202, 203, 401, 402, 403};
// A stop the destination file leaves without announcements.
const int SilentStop = 103;

// True only when the file opens for writing, is truncated, and every byte is written. A failed
// open or a short write returns false, which every caller checks with QVERIFY.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// An array is written as an array document and any other value as an object, so a value that is
// neither becomes an empty object.
bool writeJson(const QString& path, const QJsonValue& value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return writeFile(path, document.toJson());
}

// The OBU's asset folder for the fake route (public route id 712): every
// stop has "tsa-<public id>.mp3" and "nsa-<public id>.mp3" but the silent one.
bool writeAssets(const QString& dir)
{
    // stops gets one entry per route stop for the destination file. absas maps each announcement
    // id to its audio descriptor for pa.json.
    QJsonArray stops;
    QJsonObject absas;
    // Builds one announcement with code "1" whose file under key "7" carries the system file name,
    // for example tsa-1020.mp3.
    const auto audio = [](const QString& name) {
        return QJsonObject{{QStringLiteral("announcements"),
                            QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("1")},
                                                   {QStringLiteral("files"),
                                                    QJsonObject{{QStringLiteral("7"),
                                                                 QJsonObject{{QStringLiteral("systemName"), name}}}}}}}}};
    };
    // Stop 102 gets public id 1020 and announcement ids 10202 (tsa) and 10203 (nsa), so its files
    // are tsa-1020.mp3 and nsa-1020.mp3.
    for (int stop : RouteStops) {
        const int publicId = stop * 10;
        QJsonObject entry{{QStringLiteral("stopCode"), QString::number(publicId)}};
        // Only the silent stop has no stopAnnouncements link. Its audio entries still go into
        // absas, so the missing link alone keeps it silent. Nine stops less this one give the
        // eight that startRoute expects in "Announcements parsed: 8".
        if (stop != SilentStop)
            entry.insert(QStringLiteral("stopAnnouncements"),
                         QJsonObject{{QStringLiteral("2"), publicId * 10 + 2},
                                     {QStringLiteral("3"), publicId * 10 + 3}});
        stops.append(entry);
        absas.insert(QString::number(publicId * 10 + 2), audio(QStringLiteral("tsa-%1.mp3").arg(publicId)));
        absas.insert(QString::number(publicId * 10 + 3), audio(QStringLiteral("nsa-%1.mp3").arg(publicId)));
    }
    // Destination id 5 matches the "5" key in route-index.json and the file name 5.json written
    // below.
    const QJsonObject destination{{QStringLiteral("routeCode"), QStringLiteral("712")},
                                  {QStringLiteral("id"), 5},
                                  {QStringLiteral("stops"), stops}};
    // The && chain stops at the first failed write and returns false, so later files are never
    // written over a broken folder.
    return writeJson(dir + QStringLiteral("/route-index.json"),
                     QJsonObject{{QStringLiteral("indexes"), QJsonObject{{QStringLiteral("5"), QJsonObject()}}}})
           && writeJson(dir + QStringLiteral("/5.json"), QJsonArray{destination})
           && writeJson(dir + QStringLiteral("/pa.json"), QJsonObject{{QStringLiteral("absas"), absas}});
}

// Returns an absolute epoch time in milliseconds. A negative argument gives a past moment, which
// the tests use for activateat and expiretime.
qint64 msFromNow(qint64 ms)
{
    return QDateTime::currentMSecsSinceEpoch() + ms;
}

} // namespace

// The broker, the temporary settings and the asset folder are set up once for the whole run. init
// builds fresh fake peers, a fresh messages folder and a fresh announcer for each test, and
// cleanup tears them down again.
class TestAnnouncer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void arrivalPlaysOnceWhenDoorsOpen();
    void otherPinIgnored();
    void leavingPlaysNextStop_data();
    void leavingPlaysNextStop();
    void oneFileAtATimeStopFirst();
    void busySpeakersKeepItPending();
    void nextStopReplacesPendingThisStop();
    void disabledThenEnabled();
    void notOnRoute();
    void messagePlaysOnceStoredAndReloaded();
    void sameAudioQueuedOnce();
    void messageActivationAndExpiry();
    void reloadDropsExpiredAndBadFiles();
    void messageOutsideFolderRefused_data();
    void messageOutsideFolderRefused();
    void intervalZeroClamped();
    void repeatTiming();

private:
    // A fresh announcer with its three clients; enabled when asked.
    void makeAnnouncer(bool enabled);
    // Resets the announcer first, because it holds the device client, the LPC client, the OBU
    // manager and the inspector, which are reset after it.
    void dropAnnouncer();
    void startRoute();
    // Sends a progress event from the fake OBU and returns only after ObuManager has emitted
    // routeProgress for it.
    void progress(int stopId, const QString& event);
    // The default pin 2 is the doors_gpio value that init configures. doorsPin selects which log
    // line the announcer is expected to write in answer.
    void doors(bool open, int pin = 2, bool doorsPin = true);
    void sendMessage(const QJsonObject& message);
    // Builds the passenger message JSON that the OBU would send. repeat defaults to 0.
    QJsonObject message(int id, const QString& audio, qint64 activateAt, qint64 expireAt, int repeat = 0) const;
    // Answers the n-th play request of the fake audio service as played to
    // its end, then waits until the announcer has launched the next file or
    // ended its cycle.
    void finishPlay(int n);
    // True once the log shows, at or after index from, one of the lines that end a playback step,
    // or false after Wait.
    bool waitForCycleStep(int from);
    // File paths from "Launching " log lines, in launch order, starting at log index from.
    QStringList launched(int from = 0) const;
    QString stopFile(const QString& kind, int stopId) const;
    // Counts the matching announcer lines logged at or after index from.
    int lines(const QString& text, int from = 0) const { return m_log->texts(Tag + text, from).size(); }

    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    QString m_assets;
    // Replaced in every init, so files stored by one test are gone before the next starts.
    std::unique_ptr<QTemporaryDir> m_messages;
    std::unique_ptr<MqttTestLog> m_log;
    std::unique_ptr<FakeObu> m_obuPeer;
    std::unique_ptr<FakePeer> m_audioPeer;
    std::unique_ptr<FakeAudio> m_audio;
    std::unique_ptr<FakePeer> m_board;
    std::unique_ptr<MqttClient> m_obuClient;
    std::unique_ptr<MqttClient> m_deviceClient;
    std::unique_ptr<ObuManager> m_obu;
    std::unique_ptr<Inspector> m_inspector;
    std::unique_ptr<FerrixLpc> m_lpc;
    std::unique_ptr<Announcer> m_announcer;
    // Incremented in init so each test's fake peers connect with new client ids, such as
    // fake-obu-1 and then fake-obu-2.
    int m_run = 0;
};

void TestAnnouncer::initTestCase()
{
    // One broker serves every test in the run.
    QVERIFY(m_broker.start());
    // Points the settings at m_dir, so the Configuration values set below and in the tests are
    // written there.
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    m_assets = m_dir.filePath(QStringLiteral("assets"));
    QVERIFY(QDir().mkpath(m_assets));
    QVERIFY(writeAssets(m_assets));

    // init does not reset these two values, so they hold for every test.
    Configuration config;
    config.set(QStringLiteral("obu/requireRouteProgress"), false);
    // Every play request is answered by the test, never timed out.
    config.set(QStringLiteral("inspector/timeout_ms"), 120000);
}

void TestAnnouncer::init()
{
    // Gives this test's fake peers client ids that differ from the previous test's.
    ++m_run;
    // A fresh, empty messages folder for this test.
    m_messages.reset(new QTemporaryDir);
    QVERIFY(m_messages->isValid());
    Configuration config;
    config.set(QStringLiteral("announcer/messages_dir"), m_messages->path());
    // Message checks tick every second. intervalZeroClamped and repeatTiming rely on this rate.
    config.set(QStringLiteral("announcer/messages_interval_sec"), 1);
    // Matches the default pin of doors(). otherPinIgnored changes it partway through.
    config.set(QStringLiteral("announcer/doors_gpio"), 2);
    // A new log for each test, so log indices such as from start over and earlier tests' lines can
    // never match.
    m_log.reset(new MqttTestLog);

    m_obuPeer.reset(new FakeObu(QStringLiteral("fake-obu-%1").arg(m_run)));
    QVERIFY(m_obuPeer->connectTo(m_broker));
    m_audioPeer.reset(new FakePeer(QStringLiteral("fake-audio-%1").arg(m_run)));
    QVERIFY(m_audioPeer->connectTo(m_broker));
    m_audio.reset(new FakeAudio(*m_audioPeer));
    QVERIFY(m_audio->listen());
    m_board.reset(new FakePeer(QStringLiteral("fake-board-%1").arg(m_run)));
    QVERIFY(m_board->connectTo(m_broker));
    // Built after all three fake peers have connected.
    makeAnnouncer(true);
}

void TestAnnouncer::cleanup()
{
    // Announcer and clients go before the peers they talk to; the messages folder is removed last.
    dropAnnouncer();
    m_board.reset();
    m_audio.reset();
    m_audioPeer.reset();
    m_obuPeer.reset();
    m_log.reset();
    m_messages.reset();
}

void TestAnnouncer::makeAnnouncer(bool enabled)
{
    // Static, so the count runs across the whole test run. It differs from m_run because
    // messagePlaysOnceStoredAndReloaded calls makeAnnouncer twice in one test, and each call needs
    // new client ids.
    static int clients = 0;
    ++clients;
    const QString obuId = QStringLiteral("validator-%1").arg(clients);
    const QString deviceId = QStringLiteral("vek-%1").arg(clients);
    m_obuClient.reset(new MqttClient);
    m_obuClient->setPort(m_broker.port());
    m_obuClient->setClientId(obuId);
    m_deviceClient.reset(new MqttClient);
    m_deviceClient->setPort(m_broker.port());
    m_deviceClient->setClientId(deviceId);
    // ObuManager has its own client. Inspector, FerrixLpc and Announcer share the device client.
    m_obu.reset(new ObuManager(m_obuClient.get()));
    m_inspector.reset(new Inspector(m_deviceClient.get()));
    m_lpc.reset(new FerrixLpc(m_deviceClient.get()));
    m_announcer.reset(new Announcer(m_deviceClient.get(), m_lpc.get(), m_obu.get(), m_inspector.get()));

    // The spies exist before connect() is called, so a connected signal emitted quickly is still
    // counted.
    QSignalSpy obuConnected(m_obuClient.get(), &MqttClient::connected);
    QSignalSpy deviceConnected(m_deviceClient.get(), &MqttClient::connected);
    m_obuClient->connect();
    m_deviceClient->connect();
    QVERIFY(obuConnected.wait(Wait));
    // The device client may already have connected while the OBU wait ran; count() covers that
    // case before waiting again.
    QVERIFY(deviceConnected.count() > 0 || deviceConnected.wait(Wait));
    // Waits until the broker reports these subscriptions, so publishes made right after setup are
    // routed to the new clients.
    QVERIFY(FakeObu::waitForSubscriptions(m_broker, obuId));
    QVERIFY(FakeObu::waitForSubscriptions(m_broker, deviceId, QStringLiteral("vorn/inspector/stats/disk")));
    QVERIFY(FakeObu::waitForSubscriptions(m_broker, deviceId, QStringLiteral("vorn/ferrix-lpc/#")));
    // When not enabled, the announcer is left as constructed; tests that pass false control
    // enabling themselves.
    if (enabled)
        m_announcer->setEnabled(true);
}

void TestAnnouncer::dropAnnouncer()
{
    m_announcer.reset();
    m_lpc.reset();
    m_inspector.reset();
    m_obu.reset();
    m_deviceClient.reset();
    m_obuClient.reset();
}

void TestAnnouncer::startRoute()
{
    // The spy is created before the master data is sent, so the assetdata signal cannot be missed.
    QSignalSpy assetdata(m_obu.get(), &ObuManager::assetdata);
    // The master data points the OBU link at the asset folder written in initTestCase.
    QVERIFY(m_obuPeer->sendMasterData(m_assets, QStringLiteral("3")));
    QVERIFY(assetdata.wait(Wait));
    // routeStarted is awaited only after route, fare and db status have all been sent.
    QSignalSpy started(m_obu.get(), &ObuManager::routeStarted);
    QVERIFY(m_obuPeer->sendRoute(FakeObu::route()));
    QVERIFY(m_obuPeer->sendFare(FakeObu::fare()));
    QVERIFY(m_obuPeer->sendDbStatus(FakeObu::dbStatus()));
    QVERIFY(started.wait(Wait));
    // last() is used because a restarted route in the same test logs another parse line.
    QCOMPARE(m_log->texts(Tag + QStringLiteral("Announcements parsed: ")).last(),
             Tag + QStringLiteral("Announcements parsed: 8"));
}

void TestAnnouncer::progress(int stopId, const QString& event)
{
    QSignalSpy spy(m_obu.get(), &ObuManager::routeProgress);
    QVERIFY(m_obuPeer->sendProgress(FakeObu::progress(7, stopId, event)));
    QVERIFY(spy.wait(Wait));
}

void TestAnnouncer::doors(bool open, int pin, bool doorsPin)
{
    // Log size before publishing, so the wait below can only match a line caused by this event.
    const int from = m_log->size();
    // The event data is "pin,state"; opening pin 2 gives "2,1".
    const QByteArray event = QStringLiteral(R"({"name":"InputChanged","data":"%1,%2"})")
                                 .arg(pin)
                                 .arg(open ? 1 : 0)
                                 .toUtf8();
    QVERIFY(m_board->publish(QStringLiteral("vorn/ferrix-lpc/event"), event));
    // The configured pin logs "Door is now "; any other pin logs "LPC Event GPIO(" instead.
    const QString expected = doorsPin ? QStringLiteral("Door is now ") : QStringLiteral("LPC Event GPIO(");
    QVERIFY(m_log->waitFor(Tag + expected, Wait, from) >= 0);
}

QJsonObject TestAnnouncer::message(int id, const QString& audio, qint64 activateAt, qint64 expireAt,
                                   int repeat) const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("activateat"), activateAt},
                       {QStringLiteral("expiretime"), expireAt},
                       {QStringLiteral("repeat"), repeat},
                       {QStringLiteral("passengeraudiolink"), audio},
                       {QStringLiteral("sender"), QStringLiteral("depot")},
                       {QStringLiteral("passengertext"), QJsonArray{QStringLiteral("Καλό ταξίδι")}}};
}

void TestAnnouncer::sendMessage(const QJsonObject& message)
{
    QSignalSpy spy(m_obu.get(), &ObuManager::messagePassenger);
    QVERIFY(m_obuPeer->sendAnnouncement(QStringLiteral("1"), message));
    QVERIFY(spy.wait(Wait));
}

bool TestAnnouncer::waitForCycleStep(int from)
{
    // The four outcomes a playback step can end in: the next file launched, an empty queue,
    // disabled, or busy speakers.
    const QStringList outcomes{QStringLiteral("Launching "), QStringLiteral("No pending messages"),
                               QStringLiteral("Is disabled"), QStringLiteral("Vehicle speakers are busy")};
    // Polls the log for any of these outcomes after from until one appears or Wait runs out.
    return QTest::qWaitFor(
        [&] {
            for (const QString& outcome : outcomes)
                if (m_log->find(Tag + outcome, from) >= 0)
                    return true;
            return false;
        },
        Wait);
}

void TestAnnouncer::finishPlay(int n)
{
    // n is zero-based, so n + 1 requests must have arrived before index n exists.
    QVERIFY(m_audioPeer->waitFor(FakeAudio::playRequests(), n + 1, Wait));
    // The last topic segment of the request is its id, which addresses both the response topic and
    // the ended topic.
    const QByteArray id = m_audioPeer->received(FakeAudio::playRequests()).at(n).lastSegment();
    // Taken before answering, so only steps caused by this answer are counted.
    const int from = m_log->size();
    // A completed response followed by an ended event stands for a file played to its end.
    QVERIFY(m_audioPeer->publish(FakeAudio::responseTopic(id), R"({"completed": true})"));
    QVERIFY(m_audioPeer->publish(FakeAudio::endedTopic(id), "{}"));
    QVERIFY(waitForCycleStep(from));
}

QStringList TestAnnouncer::launched(int from) const
{
    QStringList files;
    // Strips both prefixes from each line, leaving only the path.
    for (const QString& line : m_log->texts(Tag + QStringLiteral("Launching "), from))
        files << line.mid(Tag.size() + QStringLiteral("Launching ").size());
    return files;
}

QString TestAnnouncer::stopFile(const QString& kind, int stopId) const
{
    // ("tsa", 102) gives <assets>/pa/audio/tsa-1020.mp3, which matches the names that writeAssets
    // records.
    return m_assets + QStringLiteral("/pa/audio/%1-%2.mp3").arg(kind).arg(stopId * 10);
}

void TestAnnouncer::arrivalPlaysOnceWhenDoorsOpen()
{
    startRoute();
    // The silent stop is logged while the map is built.
    QVERIFY(m_log->containsText(Tag + " - Stop 103 [1030]: No announcements provided"));
    // The text holds two spaces after the colon and lists both files of the stop.
    QVERIFY(m_log->containsText(Tag + " - Stop 102 [1020]:  (tsa=tsa-1020.mp3, nsa=nsa-1020.mp3)"));

    progress(102, QStringLiteral("arrived"));
    // Arriving with the doors closed only arms the announcement.
    QVERIFY(launched().isEmpty());
    doors(true);
    // Opening the doors plays this stop's tsa file.
    QCOMPARE(launched(), QStringList{stopFile("tsa", 102)});
    QVERIFY(m_log->containsText(Tag + "Current Stop : (id=102, publicId=1020) Stop 102"));
    QVERIFY(m_log->containsText(Tag + "Next Stop    : (id=103, publicId=1030) Stop 103"));
    // The request reaches the audio service with the file.
    QVERIFY(m_audioPeer->waitFor(FakeAudio::playRequests(), 1, Wait));
    QCOMPARE(m_audioPeer->last(FakeAudio::playRequests()).json().value("filepath").toString(),
             stopFile("tsa", 102));
    finishPlay(0);

    // Closing and reopening at the same stop plays nothing more.
    doors(false);
    doors(true);
    // The stop's announcement was used up; reopening the doors does not arm it again.
    QCOMPARE(launched().size(), 1);

    // A second arrival re-arms: with the doors open it plays at once.
    progress(102, QStringLiteral("arrived"));
    // The doors are still open from the step above, so the new arrival plays at once.
    QCOMPARE(launched().size(), 2);
    finishPlay(1);

    // An approaching event arms nothing; a stop without announcement only logs.
    progress(103, QStringLiteral("approaching"));
    QCOMPARE(launched().size(), 2);
    const int from = m_log->size();
    progress(103, QStringLiteral("arrived"));
    // Exactly one line, for the arrival at the silent stop.
    QCOMPARE(m_log->texts(Tag + "No available announcement", from).size(), 1);
    QCOMPARE(launched().size(), 2);
}

void TestAnnouncer::otherPinIgnored()
{
    startRoute();
    progress(201, QStringLiteral("arrived"));
    // Pin 5 is not the configured pin, so doorsPin is false and the "LPC Event GPIO(" line is
    // expected.
    doors(true, 5, false);
    QVERIFY(m_log->containsText(Tag + "LPC Event GPIO(5) does not refer to door GPIO(2)"));
    QVERIFY(launched().isEmpty());
    // The configured pin is read at each event.
    Configuration().set(QStringLiteral("announcer/doors_gpio"), 5);
    doors(true, 5);
    QCOMPARE(launched(), QStringList{stopFile("tsa", 201)});
}

void TestAnnouncer::leavingPlaysNextStop_data()
{
    QTest::addColumn<int>("stop");
    QTest::addColumn<QString>("file");   // empty: nothing plays
    QTest::addColumn<QString>("logged");

    // Leaving stop 101 plays the nsa file of stop 102.
    QTest::newRow("next stop") << 101 << stopFile("nsa", 102) << "isLastStop   : false";
    // Leaving into the last stop still plays the last stop's nsa file.
    QTest::newRow("into the last stop") << 402 << stopFile("nsa", 403) << "isLastStop   : true";
    // There is no stop after the last one, so nothing plays.
    QTest::newRow("at the last stop") << 403 << QString() << "isLastStop   : true";
    // Stop 103 has no announcement, so leaving stop 102 plays nothing.
    QTest::newRow("next stop silent") << 102 << QString() << "No available announcement";
}

void TestAnnouncer::leavingPlaysNextStop()
{
    QFETCH(int, stop);
    QFETCH(QString, file);
    QFETCH(QString, logged);

    startRoute();
    // Doors closed: they play no part in leaving.
    progress(stop, QStringLiteral("leaving"));
    // An empty file column means no launch at all.
    QCOMPARE(launched(), file.isEmpty() ? QStringList() : QStringList{file});
    QVERIFY(m_log->containsText(Tag + "--- LEAVING VA ----------------------------------------------"));
    QVERIFY(m_log->containsText(Tag + logged));
    QVERIFY(m_log->containsText(Tag + QStringLiteral("Current Stop : (id=%1, publicId=%2) Stop %1").arg(stop).arg(stop * 10)));
}

void TestAnnouncer::oneFileAtATimeStopFirst()
{
    startRoute();
    const QString first = m_messages->filePath("first.mp3");
    const QString second = m_messages->filePath("second.mp3");
    // Both messages became active a second ago and expire in ten minutes. Their audio files are
    // never written.
    sendMessage(message(1, first, msFromNow(-1000), msFromNow(600000)));
    sendMessage(message(2, second, msFromNow(-1000), msFromNow(600000)));
    QVERIFY(m_log->waitFor(Tag + "Launching " + first, Wait) >= 0);
    QCOMPARE(launched(), QStringList{first});

    // Due while the first message plays: waits, then goes before the second.
    progress(201, QStringLiteral("arrived"));
    doors(true);
    // The stop announcement is held back while the first message plays.
    QVERIFY(m_log->containsText(Tag + "Already in playback cycle"));
    QCOMPARE(launched().size(), 1);
    finishPlay(0);
    // The stop announcement jumps ahead of the second message, which was sent earlier.
    QCOMPARE(launched(), (QStringList{first, stopFile("tsa", 201)}));

    // A refused playback counts as ended.
    QVERIFY(m_audioPeer->waitFor(FakeAudio::playRequests(), 2, Wait));
    const QByteArray id = m_audioPeer->received(FakeAudio::playRequests()).at(1).lastSegment();
    // Only a refusal is published, with no ended event.
    QVERIFY(m_audioPeer->publish(FakeAudio::responseTopic(id), R"({"completed": false})"));
    // The second message may have been queued by a later tick than the first.
    QVERIFY(m_log->waitFor(Tag + "Launching " + second, Wait) >= 0);
    QCOMPARE(launched(), (QStringList{first, stopFile("tsa", 201), second}));
    const int from = m_log->size();
    finishPlay(2);
    // Nothing is left queued after the second message ends.
    QVERIFY(m_log->find(Tag + "No pending messages", from) >= 0);
}

void TestAnnouncer::busySpeakersKeepItPending()
{
    startRoute();
    // Speakers report busy before the arrival.
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", true}, {"mic", true}}));
    // The inspector must see the busy state before the arrival, or the announcement would launch
    // at once.
    QVERIFY(QTest::qWaitFor([&] { return m_inspector->getVehicleBusy(); }, Wait));
    progress(202, QStringLiteral("arrived"));
    doors(true);
    QVERIFY(m_log->containsText(Tag + "Vehicle speakers are busy"));
    QVERIFY(launched().isEmpty());

    // Free again: the next timer tick plays it.
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", false}, {"mic", true}}));
    // Nothing new is sent; the armed announcement launches on a later tick once the speakers are
    // free.
    QVERIFY(m_log->waitFor(Tag + "Launching " + stopFile("tsa", 202), Wait) >= 0);
    finishPlay(0);

    // Busy again, and the microphone-free report drops what waits.
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", true}, {"mic", true}}));
    QVERIFY(QTest::qWaitFor([&] { return m_inspector->getVehicleBusy(); }, Wait));
    // Re-arms stop 202 while the speakers are busy; the doors are still open.
    progress(202, QStringLiteral("arrived"));
    QSignalSpy micFree(m_inspector.get(), &Inspector::microphoneDisabled);
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", false}, {"mic", false}}));
    QVERIFY(micFree.wait(Wait));
    const int from = m_log->size();
    // Allows five seconds for a check that ticks every second.
    QVERIFY(m_log->waitFor(Tag + "Checking for vehicle announcements", 5000, from) >= 0);
    QVERIFY(waitForCycleStep(from));
    // Still one launch: the armed announcement was dropped, not played.
    QCOMPARE(launched().size(), 1);
}

void TestAnnouncer::nextStopReplacesPendingThisStop()
{
    startRoute();
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", true}}));
    QVERIFY(QTest::qWaitFor([&] { return m_inspector->getVehicleBusy(); }, Wait));
    // Arrives and opens the doors while the speakers are busy, so tsa-201 stays pending.
    progress(201, QStringLiteral("arrived"));
    doors(true);
    progress(201, QStringLiteral("leaving"));
    QVERIFY(launched().isEmpty());
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", false}}));
    QVERIFY(m_log->waitFor(Tag + "Launching ", Wait) >= 0);
    finishPlay(0);
    // Only the next stop's nsa file played; the pending tsa-201 never launched.
    QCOMPARE(launched(), QStringList{stopFile("nsa", 202)});
}

void TestAnnouncer::disabledThenEnabled()
{
    m_announcer->setEnabled(false);
    QVERIFY(m_log->containsText(Tag + "Disabling automatic announcements"));
    startRoute();
    progress(101, QStringLiteral("arrived"));
    doors(true);
    // At least two refusals: one from the arrival and one from the doors.
    QVERIFY(m_log->texts(Tag + "Not announcing due to: disabled").size() >= 2);
    QVERIFY(launched().isEmpty());
    // No message checks while disabled.
    int from = m_log->size();
    // 1.5 seconds covers at least one 1-second tick, so an enabled announcer would have logged a
    // check.
    QTest::qWait(1500);
    QCOMPARE(lines("Checking for vehicle announcements", from), 0);

    // Enabling plays the armed announcement at once.
    const int enabling = m_log->size();
    m_announcer->setEnabled(true);
    QCOMPARE(launched(), QStringList{stopFile("tsa", 101)});
    // Enabling twice changes nothing.
    m_announcer->setEnabled(true);
    // Exactly one enabling line for two setEnabled(true) calls.
    QCOMPARE(lines("Enabling automatic announcements", enabling), 1);

    // Disabling does not cut the running file; its end finds it disabled.
    m_announcer->setEnabled(false);
    from = m_log->size();
    // Answers the tsa-101 file that was launched before disabling.
    finishPlay(0);
    QVERIFY(m_log->find(Tag + "Is disabled", from) >= 0);
    // Leaving while disabled arms nsa-102 without playing it.
    progress(101, QStringLiteral("leaving"));
    QCOMPARE(launched().size(), 1);
    m_announcer->setEnabled(true);
    // Re-enabling plays the armed nsa-102 file.
    QCOMPARE(launched(), (QStringList{stopFile("tsa", 101), stopFile("nsa", 102)}));
}

void TestAnnouncer::notOnRoute()
{
    // Progress before any route is dropped; asset data alone builds nothing.
    QSignalSpy assetdata(m_obu.get(), &ObuManager::assetdata);
    // Master data is sent without any route.
    QVERIFY(m_obuPeer->sendMasterData(m_assets, QStringLiteral("3")));
    QVERIFY(assetdata.wait(Wait));
    // The announcement map is not built without a route.
    QVERIFY(m_log->containsText(Tag + "No announcements due to: not on route"));
    doors(true);
    QVERIFY(m_log->containsText(Tag + "Not announcing due to: not on route"));

    startRoute();
    // Route ended, then started again: the map is rebuilt, the old progress stays.
    progress(102, QStringLiteral("arrived"));
    // The doors opened earlier are still open, so this arrival plays at once.
    QCOMPARE(launched().size(), 1);
    finishPlay(0);
    QSignalSpy ended(m_obu.get(), &ObuManager::routeEnded);
    // A route with status "end" ends the current route.
    QVERIFY(m_obuPeer->sendRoute(QJsonObject{{QStringLiteral("status"), QStringLiteral("end")}}));
    QVERIFY(ended.wait(Wait));
    // Parse lines so far, so the check below proves the map was parsed again.
    const int parsed = lines("Announcements parsed: ");
    QSignalSpy started(m_obu.get(), &ObuManager::routeStarted);
    QVERIFY(m_obuPeer->sendRoute(FakeObu::route()));
    QVERIFY(m_obuPeer->sendFare(FakeObu::fare()));
    QVERIFY(m_obuPeer->sendDbStatus(FakeObu::dbStatus()));
    QVERIFY(started.wait(Wait));
    // The restart logged at least one more parse line.
    QVERIFY(lines("Announcements parsed: ") > parsed);
}

void TestAnnouncer::messagePlaysOnceStoredAndReloaded()
{
    const QString audio = m_messages->filePath("msg-7.mp3");
    // The audio file is really written here, unlike in the tests that never create theirs.
    QVERIFY(writeFile(audio, "audio"));
    sendMessage(message(7, audio, msFromNow(-1000), msFromNow(600000)));
    QVERIFY(m_log->containsText(Tag + "Storing message: {"));
    // Stored beside its audio file, in the messages folder, as UTF-8.
    const QString stored = m_messages->filePath("msg-7.json");
    QVERIFY(QFile::exists(stored));

    // Active and unplayed, so the first check queues it.
    QVERIFY(m_log->waitFor(Tag + "Checking 7, queued up!", Wait) >= 0);
    QCOMPARE(launched(), QStringList{audio});
    finishPlay(0);
    int from = m_log->size();
    // Later ticks see it as played and skip it.
    QVERIFY(m_log->waitFor(Tag + "Checking 7, already played, skipping", Wait, from) >= 0);

    // Re-enabled: the played copy in memory stays played.
    m_announcer->setEnabled(false);
    m_announcer->setEnabled(true);
    from = m_log->size();
    // Disabling and enabling again keeps it marked as played.
    QVERIFY(m_log->waitFor(Tag + "Checking 7, already played, skipping", Wait, from) >= 0);
    QCOMPARE(launched().size(), 1);

    // After a restart the reloaded copy plays once more.
    dropAnnouncer();
    from = m_log->size();
    // The new announcer loads msg-7.json from the folder. Played state is not kept in the file, so
    // it plays again.
    makeAnnouncer(true);
    QVERIFY(m_log->containsText(Tag + "Loaded message: " + stored));
    QVERIFY(m_log->waitFor(Tag + "Launching " + audio, Wait, from) >= 0);
    QCOMPARE(launched().size(), 2);
    finishPlay(1);

    // The same id again from the OBU replaces the held copy and plays again.
    from = m_log->size();
    // A message with the same id sent again is treated as unplayed.
    sendMessage(message(7, audio, msFromNow(-1000), msFromNow(600000)));
    QVERIFY(m_log->waitFor(Tag + "Launching " + audio, Wait, from) >= 0);
}

void TestAnnouncer::sameAudioQueuedOnce()
{
    // Busy speakers keep both messages queued before anything can launch.
    QVERIFY(m_audio->publishAudioStatus({{"vehicle", true}}));
    QVERIFY(QTest::qWaitFor([&] { return m_inspector->getVehicleBusy(); }, Wait));
    const QString audio = m_messages->filePath("shared.mp3");
    sendMessage(message(1, audio, msFromNow(-1000), msFromNow(600000)));
    sendMessage(message(2, audio, msFromNow(-1000), msFromNow(600000)));
    // The second message is queued too, though it shares the first one's audio.
    QVERIFY(m_log->waitFor(Tag + "Checking 2, queued up!", Wait) >= 0);
    QVERIFY(m_log->containsText(Tag + "Vehicle speakers are busy"));

    QVERIFY(m_audio->publishAudioStatus({{"vehicle", false}}));
    QVERIFY(m_log->waitFor(Tag + "Launching " + audio, Wait) >= 0);
    finishPlay(0);
    // After the only launch the queue is empty, so the shared audio played once.
    QVERIFY(m_log->find(Tag + "No pending messages", m_log->find(Tag + "Launching ")) >= 0);
    QCOMPARE(launched(), QStringList{audio});
}

void TestAnnouncer::messageActivationAndExpiry()
{
    const QString audio = m_messages->filePath("late.mp3");
    QVERIFY(writeFile(audio, "audio"));
    // Activates in 2.5 seconds and expires in 5. The 1-second ticks first log "not yet activated"
    // and then launch it.
    sendMessage(message(3, audio, msFromNow(2500), msFromNow(5000)));
    QVERIFY(m_log->waitFor(Tag + "Checking 3, not yet activated, active at ", Wait) >= 0);
    QVERIFY(launched().isEmpty());
    QVERIFY(m_log->waitFor(Tag + "Launching " + audio, Wait) >= 0);
    finishPlay(0);

    // At expiry both files go, before any check for playback.
    const int removed = m_log->waitFor(Tag + "Removing expired message: 3", Wait);
    QVERIFY(removed >= 0);
    QVERIFY(!QFile::exists(audio));
    QVERIFY(!QFile::exists(m_messages->filePath("late.json")));
    // No check names message 3 once it has been removed.
    QCOMPARE(m_log->texts(Tag + "Checking 3", removed).size(), 0);
}

void TestAnnouncer::reloadDropsExpiredAndBadFiles()
{
    // Disabled while files are planted; enabling below loads the folder.
    m_announcer->setEnabled(false);
    const QDir dir(m_messages->path());
    const QString expiredAudio = dir.filePath("old.mp3");
    QVERIFY(writeFile(expiredAudio, "audio"));
    // No "expiretime": expired at the epoch.
    QVERIFY(writeJson(dir.filePath("old.json"),
                      QJsonObject{{"id", 4}, {"passengeraudiolink", expiredAudio}}));
    // Truncated JSON: it is reported as malformed, but the file is kept.
    QVERIFY(writeFile(dir.filePath("broken.json"), "{\"id\": 5,"));
    // A folder with a .json name fails to open as a file.
    QVERIFY(dir.mkdir("folder.json"));
    // Expired, but its audio link points outside the folder: that file stays.
    const QString outsideAudio = m_dir.filePath("keep.mp3");
    // This file lies in m_dir, outside the messages folder.
    QVERIFY(writeFile(outsideAudio, "audio"));
    QVERIFY(writeJson(dir.filePath("planted.json"),
                      message(10, outsideAudio, msFromNow(-5000), msFromNow(-1000))));
    // A file name outside ASCII comes back as written (the files are UTF-8).
    const QString liveAudio = dir.filePath(QStringLiteral("ανακοίνωση.mp3"));
    QVERIFY(writeJson(dir.filePath(QStringLiteral("ανακοίνωση.json")),
                      message(6, liveAudio, msFromNow(-1000), msFromNow(600000))));

    m_announcer->setEnabled(true);
    // The expired message and its audio file inside the folder are both deleted.
    QVERIFY(!QFile::exists(dir.filePath("old.json")));
    QVERIFY(!QFile::exists(expiredAudio));
    QVERIFY(m_log->containsText(Tag + "Malformed json: " + dir.filePath("broken.json")));
    QVERIFY(QFile::exists(dir.filePath("broken.json")));
    QVERIFY(m_log->containsText(Tag + "Could not open " + dir.filePath("folder.json")));
    QVERIFY(m_log->containsText(Tag + "Refusing message 10 with audio link '" + outsideAudio + "'"));
    QVERIFY(QFile::exists(outsideAudio));
    QVERIFY(m_log->waitFor(Tag + "Launching " + liveAudio, Wait) >= 0);
    // Only the valid message plays.
    QCOMPARE(launched(), QStringList{liveAudio});
}

void TestAnnouncer::messageOutsideFolderRefused_data()
{
    QTest::addColumn<QString>("link"); // "%1": the messages folder, "%2": a folder beside it

    // Audio in a different temporary folder.
    QTest::newRow("other folder") << "%2/msg.mp3";
    // A path that leaves the folder through "..".
    QTest::newRow("climbing out") << "%1/../outside/msg.mp3";
    // A subfolder of the messages folder is refused too.
    QTest::newRow("subfolder") << "%1/sub/msg.mp3";
    // A bare file name with no folder.
    QTest::newRow("no folder") << "msg.mp3";
    // "<messages>-x" starts with the same characters as the messages path, but it is a sibling
    // folder.
    QTest::newRow("sibling sharing the prefix") << "%1-x/msg.mp3";
}

void TestAnnouncer::messageOutsideFolderRefused()
{
    QFETCH(QString, link);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // The copy keeps the fetched value intact, because replace() changes the string in place.
    const QString audio = QString(link)
                              .replace(QLatin1String("%1"), m_messages->path())
                              .replace(QLatin1String("%2"), outside.path());

    // Neither stored (anywhere), nor kept, nor played.
    sendMessage(message(9, audio, msFromNow(-1000), msFromNow(600000)));
    QVERIFY(m_log->containsText(Tag + "Refusing message 9 with audio link '" + audio + "'"));
    // No JSON is stored next to the audio link either.
    QVERIFY(!QFile::exists(QFileInfo(audio).absolutePath() + "/msg.json"));
    QVERIFY(QDir(m_messages->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // Both folders stay empty, so nothing was stored in either.
    QVERIFY(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    const int from = m_log->size();
    QVERIFY(m_log->waitFor(Tag + "Checking for vehicle announcements", Wait, from) >= 0);
    QVERIFY(waitForCycleStep(from));
    // Ticks after the refusal never check message 9.
    QCOMPARE(m_log->texts(Tag + "Checking 9", from).size(), 0);
    QVERIFY(launched().isEmpty());
}

void TestAnnouncer::intervalZeroClamped()
{
    m_announcer->setEnabled(false);
    // Set while disabled, so enabling picks up the interval of zero.
    Configuration().set(QStringLiteral("announcer/messages_interval_sec"), 0);
    m_announcer->setEnabled(true);
    const int from = m_log->size();
    // With 2.5 seconds of waiting, one to four checks are accepted; the test only shows that zero
    // does not make the checks run without pause.
    QTest::qWait(2500);
    const int ticks = lines("Checking for vehicle announcements", from);
    QVERIFY2(ticks >= 1 && ticks <= 4, qPrintable(QString::number(ticks)));
}

void TestAnnouncer::repeatTiming()
{
    // Repeats every minute: queued at once, then counted down, then again
    // on the first tick at or after a minute from the first.
    const QString audio = m_messages->filePath("repeat.mp3");
    // repeat 1; the comment above describes this as every minute.
    sendMessage(message(8, audio, msFromNow(-1000), msFromNow(600000), 1));
    const int first = m_log->waitFor(Tag + "Checking 8, queued up!", Wait);
    QVERIFY(first >= 0);
    finishPlay(0);
    QVERIFY(m_log->waitFor(Tag + "Checking 8, next playback in ", Wait, first) >= 0);
    for (const QString& line : m_log->texts(Tag + "Checking 8, next playback in ", first)) {
        // The line's last word, such as "57s", gives 57 after chopping its final character.
        const int seconds = line.section(' ', -1).chopped(1).toInt();
        QVERIFY2(seconds >= 50 && seconds <= 60, qPrintable(line));
    }
    // Searches from the line after the first queue line, and allows 90 seconds because the repeat
    // is about a minute away.
    const int second = m_log->waitFor(Tag + "Checking 8, queued up!", 90000, first + 1);
    QVERIFY(second >= 0);
    // The log keeps a millisecond timestamp for each entry; the difference is how far apart the
    // two queue lines are.
    const qint64 apart = m_log->at(second).ms - m_log->at(first).ms;
    QVERIFY2(apart >= 58000 && apart <= 75000, qPrintable(QString::number(apart)));
    QCOMPARE(launched(), (QStringList{audio, audio}));
}

QTEST_GUILESS_MAIN(TestAnnouncer)
#include "tst_announcer.moc"
