// The audio and statistics client against a real broker and a fake audio
// service: playback tracking (response or start time-out, ended message or
// end timer from the file's duration in ffmpeg's report), busy flags, statistics,
// info and health, and the duration probe itself.
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/AudioDurationProbe.h"
#include "services/Inspector.h"
#include "support/FakeAudio.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using manager::MqttClient;
using testsupport::FakeAudio;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

namespace {

// Every inspector log line starts with Tag. LastSubscription is the inspector client's last
// subscription, and connectClient waits for it before a test sends anything.
const QString Tag = QStringLiteral("[inspector] ");
const QString Ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
const QString LastSubscription = QStringLiteral("vorn/inspector/stats/disk");

// A silent WAV file of the length, made by ffmpeg.
bool makeSilence(const QString& path, double seconds)
{
    // Generates silence from the lavfi anullsrc source, 8 kHz mono, cut to length with -t and
    // written as 8-bit PCM; -y overwrites an earlier file. The file counts as made only if ffmpeg
    // finishes within 60 s, exits with 0, and the file exists.
    QProcess ffmpeg;
    ffmpeg.start(Ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "anullsrc=r=8000:cl=mono", "-t", QString::number(seconds), "-c:a",
                          "pcm_u8", "-y", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 && QFile::exists(path);
}

// Runs ffmpeg on the file as the duration probe does, and keeps its report
// beside the file for the stand-in tool below.
bool recordReport(const QString& path)
{
    // With only -i, ffmpeg prints the input description, including the Duration line, to stderr
    // and then exits with an error because no output is named. That is why only a normal exit is
    // required here, not exit code 0. stdin is the null device, so ffmpeg never waits for input,
    // and the file is named by its absolute path.
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(path + QStringLiteral(".report"));
    ffmpeg.start(Ffmpeg, {QStringLiteral("-i"), QFileInfo(path).absoluteFilePath()});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit;
}

// The inspector's media tool in these tests: it replays the report ffmpeg
// wrote for the file beforehand. The probe gives its tool one second to
// report; ffmpeg itself can take longer than that on a loaded machine, and
// the tests are about what the inspector does with the report.
const QByteArray ReplayingTool = "#!/bin/sh\n[ \"$1\" = -i ] || exit 2\nexec cat -- \"$2.report\" >&2\n";

// Truncates the file, checks that every byte was written, then sets the permissions: owner read
// and write by default, with execute added for scripts.
bool writeFile(const QString& path, const QByteArray& content,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(content) == content.size() && file.setPermissions(permissions);
}

} // namespace

// Each test builds its own FakePeer, MqttClient and Inspector on the shared broker. m_tool is set
// as the duration probe program everywhere, so durations come from the recorded reports.
class TestInspector : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void playRequestAndResponse();
    void startTimeout();
    void refused_data();
    void refused();
    void endTimerFromDuration();
    void unreadableDuration_data();
    void unreadableDuration();
    void responseForUnknownRequest();

    void audioStatus();
    void statistics();
    void infoAndHealth_data();
    void infoAndHealth();
    void playInternal();
    void malformedPayload();

    void parseDuration_data();
    void parseDuration();
    void probeProgram_data();
    void probeProgram();

private:
    std::unique_ptr<MqttClient> makeClient(const QString& clientId);
    // Connects and waits until the broker has the client's last subscription.
    bool connectClient(MqttClient& client);

    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    QString m_long;  // 65 s
    QString m_short; // 0.5 s
    QString m_tool;  // replays ffmpeg's reports
};

void TestInspector::initTestCase()
{
    // ffmpeg makes the audio files and their reports, so without it the run stops before any test.
    QVERIFY2(QFile::exists(Ffmpeg), "ffmpeg is missing: run scripts/install-deps.sh");
    QVERIFY(m_broker.start());
    // Settings go to a file in the temporary directory, which also holds the audio files, their
    // reports and the tool.
    QVERIFY(testsupport::useTemporarySettings(m_dir));

    m_long = m_dir.filePath(QStringLiteral("stop-announcement.wav"));
    m_short = m_dir.filePath(QStringLiteral("chime.wav"));
    QVERIFY(makeSilence(m_long, 65));
    QVERIFY(makeSilence(m_short, 0.5));
    // The reports are recorded once, so each playback's probe only has to replay a file.
    QVERIFY(recordReport(m_long));
    QVERIFY(recordReport(m_short));
    m_tool = m_dir.filePath(QStringLiteral("media-tool"));
    QVERIFY(writeFile(m_tool, ReplayingTool,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// objectName repeats the client id because connectClient builds the expected broker log line from
// objectName.
std::unique_ptr<MqttClient> TestInspector::makeClient(const QString& clientId)
{
    std::unique_ptr<MqttClient> client(new MqttClient);
    client->setPort(m_broker.port());
    client->setClientId(clientId);
    client->setObjectName(clientId);
    return client;
}

bool TestInspector::connectClient(MqttClient& client)
{
    // The broker logs "<client id> <qos> <filter>" for every subscription.
    const QByteArray subscribed = (client.objectName() + " 0 " + LastSubscription).toUtf8();
    // Earlier occurrences are counted first. A client id that another data row reuses after a
    // reconnect then still waits for its own new subscription line.
    const int before = m_broker.log().count(subscribed);
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connect();
    return connected.wait(10000)
           && QTest::qWaitFor([&] { return m_broker.log().count(subscribed) > before; }, 10000);
}

void TestInspector::playRequestAndResponse()
{
    FakePeer peer(QStringLiteral("audio-accepts"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    audio.answerPlays(true, 50, 400);
    auto client = makeClient(QStringLiteral("inspector-accepts"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy started(&inspector, &Inspector::playVehicleStarted);
    QSignalSpy failed(&inspector, &Inspector::playVehicleFailed);
    QSignalSpy ended(&inspector, &Inspector::playVehicleEnded);

    // The 65 s file gives a 66000 ms ended timer, its duration plus 1000 ms. The service's ended
    // message arrives well before that, within the 5 s wait.
    inspector.playVehicle(m_long);
    QVERIFY(started.wait(5000));
    QVERIFY(ended.wait(5000));
    // The 200 ms start timer still fires, and only logs.
    QVERIFY(log.waitFor(Tag + "Vehicle play timeout: already got response, skipping", 5000) >= 0);
    QVERIFY(log.waitFor(Tag + "Starting internal vehicle ended timeout timer for 66000ms", 5000)
            >= 0);
    // Gives any second started, failed or ended signal time to show up before the counts are
    // checked.
    QTest::qWait(300);
    QCOMPARE(started.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(ended.count(), 1);

    // The request topic ends in the request id, 0 for the first play. The payload is indented JSON
    // naming the device and the file.
    const FakePeer::Message request = peer.last(FakeAudio::playRequests());
    QCOMPARE(request.topic, QByteArray("vorn/inspector/audio/play/request/0"));
    QCOMPARE(request.payload,
             QJsonDocument(QJsonObject{{"device", "vehicle"}, {"filepath", m_long}})
                 .toJson(QJsonDocument::Indented));
    QStringList expected{Tag + "Requesting vehicle play (id=0): " + m_long,
                         Tag + "Starting internal vehicle started timeout timer for 200ms",
                         Tag + "Started vehicle (id=0)",
                         Tag + "Starting internal vehicle ended timeout timer for 66000ms",
                         Tag + "Ended vehicle (id=0)",
                         Tag + "Vehicle play timeout: already got response, skipping"};
    QStringList lines = log.texts(Tag);
    // Drops the busy-flags line, which each audio status message logs and which is not part of the
    // playback sequence.
    lines.removeAll(Tag + "internal: false, headset: false, vehicle: false, mic: false");
    // The probe's answer and the ended message race; both orders are fine.
    std::sort(expected.begin() + 3, expected.end());
    // Sorting both lists from the fourth line on compares the last three lines as a set, while the
    // first three must keep this order.
    std::sort(lines.begin() + 3, lines.end());
    QCOMPARE(lines, expected);

    // Request ids go on from there.
    inspector.playVehicle(m_short);
    // A count of 2 covers both requests. The newest one carries id 1.
    QVERIFY(peer.waitFor(FakeAudio::playRequests(), 2, 5000));
    QCOMPARE(peer.last(FakeAudio::playRequests()).topic,
             QByteArray("vorn/inspector/audio/play/request/1"));
    QVERIFY(ended.wait(5000));
}

void TestInspector::startTimeout()
{
    // No answer is set up for the play request, so the 200 ms start timer reports the failure.
    FakePeer peer(QStringLiteral("audio-silent"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    auto client = makeClient(QStringLiteral("inspector-silent"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy started(&inspector, &Inspector::playVehicleStarted);
    QSignalSpy failed(&inspector, &Inspector::playVehicleFailed);

    QElapsedTimer clock;
    clock.start();
    inspector.playVehicle(m_short);
    QVERIFY(failed.wait(5000));
    QVERIFY(clock.elapsed() >= 180); // coarse timers may fire 5 % early
    QVERIFY(log.find(Tag + "Vehicle play timeout: emitting") >= 0);
    // The busy flags are asked for again, with an empty payload.
    QVERIFY(peer.waitFor(QStringLiteral("vorn/inspector/audio/get"), 1, 5000));
    QCOMPARE(peer.last(QStringLiteral("vorn/inspector/audio/get")).payload, QByteArray());

    // A response after the time-out changes nothing.
    QVERIFY(peer.publish(FakeAudio::responseTopic("0"), QByteArrayLiteral("{\"completed\":true}")));
    QVERIFY(log.waitFor(Tag + "Playback response event 0 already timed out, skipping", 5000) >= 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.count(), 1);
}

void TestInspector::refused_data()
{
    // Each row is a response that does not start playback: completed false, an empty payload, no
    // completed key, or the text "true" instead of a boolean. The last row's non-numeric id still
    // fails request 0.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("completed false") << QByteArray("{\"completed\":false}") << QByteArray("0");
    QTest::newRow("empty payload") << QByteArray() << QByteArray("0");
    QTest::newRow("completed absent") << QByteArray("{\"id\":3}") << QByteArray("0");
    QTest::newRow("completed text") << QByteArray("{\"completed\":\"true\"}") << QByteArray("0");
    QTest::newRow("id not a number") << QByteArray("{\"completed\":false}") << QByteArray("x");
}

void TestInspector::refused()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, id);
    FakePeer peer(QStringLiteral("audio-refuses"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    auto client = makeClient(QStringLiteral("inspector-refused"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy started(&inspector, &Inspector::playVehicleStarted);
    QSignalSpy failed(&inspector, &Inspector::playVehicleFailed);

    inspector.playVehicle(m_short);
    QVERIFY(peer.waitFor(FakeAudio::playRequests(), 1, 5000));
    // The response is sent only after the request has been seen, so the inspector is already
    // waiting for it.
    QVERIFY(peer.publish(FakeAudio::responseTopic(id), payload));
    QVERIFY(failed.wait(5000));
    QVERIFY(log.find(Tag + "Failed vehicle (id=0)") >= 0);
    // After a refusal the start timer still fires, and it only logs.
    QVERIFY(log.waitFor(Tag + "Vehicle play timeout: already got response, skipping", 5000) >= 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.count(), 1);
    // A refused play starts no ended timer. Unlike a start time-out, it does not ask for the busy
    // flags again.
    QCOMPARE(log.find(Tag + "Starting internal vehicle ended"), -1);
    QCOMPARE(peer.count(QStringLiteral("vorn/inspector/audio/get")), 0);
}

void TestInspector::endTimerFromDuration()
{
    // The service accepts the play but never sends an ended message, so only the timer can end the
    // playback.
    FakePeer peer(QStringLiteral("audio-never-ends"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    audio.answerPlays(true);
    auto client = makeClient(QStringLiteral("inspector-end-timer"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy ended(&inspector, &Inspector::playVehicleEnded);

    QElapsedTimer clock;
    clock.start();
    inspector.playVehicle(m_short);
    // The 0.5 s file gives 500 + 1000 = 1500 ms.
    QVERIFY(log.waitFor(Tag + "Starting internal vehicle ended timeout timer for 1500ms", 5000) >= 0);
    QVERIFY(ended.wait(10000));
    // 1400 ms leaves room for a timer that fires slightly early.
    QVERIFY(clock.elapsed() >= 1400);
    QVERIFY(log.find(Tag + "Vehicle play end timeout: emitting") >= 0);
    // As after a start time-out, the busy flags are asked for again.
    QVERIFY(peer.waitFor(QStringLiteral("vorn/inspector/audio/get"), 1, 5000));

    // The service's late ended message is not a second end.
    QVERIFY(peer.publish(FakeAudio::endedTopic("0"), QByteArray()));
    QVERIFY(log.waitFor(Tag + "Playback finished event 0 already timed out, skipping", 5000) >= 0);
    QCOMPARE(ended.count(), 1);
}

void TestInspector::unreadableDuration_data()
{
    // Null content means no file is written. QByteArray("") is empty but not null, so the empty
    // row still writes a zero-length file. The folder row has no name and probes the temporary
    // directory itself.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // none: no file
    QTest::newRow("not audio") << QStringLiteral("notes.wav") << QByteArray("just text\n");
    QTest::newRow("empty") << QStringLiteral("empty.mp3") << QByteArray("");
    QTest::newRow("missing") << QStringLiteral("missing.wav") << QByteArray();
    QTest::newRow("folder") << QString() << QByteArray();
}

void TestInspector::unreadableDuration()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    const QString path = file.isEmpty() ? m_dir.path() : m_dir.filePath(file);
    if (!content.isNull()) {
        QVERIFY(writeFile(path, content));
        // Only written files get a report. For the missing file and the folder, the tool's cat
        // finds no report and prints no Duration line.
        QVERIFY(recordReport(path));
    }
    FakePeer peer(QStringLiteral("audio-unreadable"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    audio.answerPlays(true);
    auto client = makeClient(QStringLiteral("inspector-unreadable"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy started(&inspector, &Inspector::playVehicleStarted);
    QSignalSpy ended(&inspector, &Inspector::playVehicleEnded);

    inspector.playVehicle(path);
    // The play starts even though its duration cannot be read.
    QVERIFY(started.wait(5000));
    const int critical = log.waitFor(Tag + "Could not read duration of audio file '" + path + "'", 10000);
    QVERIFY(critical >= 0);
    // The read failure is logged at critical level, and a parse failure line is logged as well.
    QCOMPARE(log.at(critical).type, QtCriticalMsg);
    QVERIFY(log.find(Tag + "Could not parse duration of '" + path + "'") >= 0);
    // The playback still has an end: the fallback timer, or the service.
    QVERIFY(log.find(Tag + "Starting internal vehicle ended timeout timer for "
                     + QString::number(InspectorPrivate::FallbackEndMs) + "ms", critical) > critical);
    // Here the service's ended message ends the playback, and it ends only once.
    QVERIFY(peer.publish(FakeAudio::endedTopic("0"), QByteArray("{}")));
    QVERIFY(ended.wait(5000));
    QCOMPARE(ended.count(), 1);
}

void TestInspector::responseForUnknownRequest()
{
    FakePeer peer(QStringLiteral("audio-unknown-id"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    auto client = makeClient(QStringLiteral("inspector-unknown-id"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy started(&inspector, &Inspector::playVehicleStarted);
    QSignalSpy ended(&inspector, &Inspector::playVehicleEnded);

    // The single flag accepts any id; the file of an unknown one is not
    // known, so only the fallback can end the playback.
    inspector.playVehicle(m_short);
    QVERIFY(peer.waitFor(FakeAudio::playRequests(), 1, 5000));
    // The response names id 41 while the pending request is 0, yet playback still starts.
    QVERIFY(peer.publish(FakeAudio::responseTopic("41"), "{\"completed\":true}"));
    QVERIFY(started.wait(5000));
    // The unmatched response is logged at critical level. The only ended timer uses the fallback
    // length, because no file, and so no duration, is known for id 41.
    const int line = log.find(Tag + "Could not find playback request");
    QVERIFY(line >= 0);
    QCOMPARE(log.at(line).type, QtCriticalMsg);
    QCOMPARE(log.texts(Tag + "Starting internal vehicle ended timeout timer for "),
             QStringList({Tag + "Starting internal vehicle ended timeout timer for "
                          + QString::number(InspectorPrivate::FallbackEndMs) + "ms"}));
    QVERIFY(peer.publish(FakeAudio::endedTopic("41"), QByteArray()));
    QVERIFY(ended.wait(5000));
    // The ended message for 41 ends the playback, and the log uses that id.
    QVERIFY(log.find(Tag + "Ended vehicle (id=41)") >= 0);
}

void TestInspector::audioStatus()
{
    FakePeer peer(QStringLiteral("audio-status"));
    QVERIFY(peer.connectTo(m_broker));
    // This FakeAudio only publishes status, so listen() is not called. The spy on the client's
    // received signal tells when each message has arrived.
    FakeAudio audio(peer);
    auto client = makeClient(QStringLiteral("inspector-audio-status"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy disabled(&inspector, &Inspector::microphoneDisabled);
    QSignalSpy received(client.get(), &MqttClient::received);

    const QList<QVariantMap> statuses{
        {{"mic", true}, {"vehicle", true}},
        {{"vehicle", false}, {"headset", true}}, // no "mic": nothing changes for it
        {{"mic", false}, {"internal", true}},    // busy to free: one signal
        {{"mic", false}},                        // free to free: none
        {{"internal", false}}};
    // The expected state after each message. A key missing from a message keeps its previous
    // value, as headset stays true from the second message on, and microphoneDisabled fires only
    // when mic goes from true to false.
    const QList<bool> vehicleBusy{true, false, false, false, false};
    const QList<int> disabledCounts{0, 0, 1, 1, 1};
    const QStringList lines{"internal: false, headset: false, vehicle: true, mic: true",
                            "internal: false, headset: true, vehicle: false, mic: true",
                            "internal: true, headset: true, vehicle: false, mic: false",
                            "internal: true, headset: true, vehicle: false, mic: false",
                            "internal: false, headset: true, vehicle: false, mic: false"};
    for (int i = 0; i < statuses.size(); ++i) {
        QVERIFY(audio.publishAudioStatus(statuses.at(i)));
        // Message i has been handled once i + 1 messages have been received.
        QVERIFY(QTest::qWaitFor([&] { return received.count() > i; }, 5000));
        QCOMPARE(inspector.getVehicleBusy(), vehicleBusy.at(i));
        QCOMPARE(disabled.count(), disabledCounts.at(i));
        // Each status logs one line with all four flags, and the i-th such line belongs to message
        // i.
        QCOMPARE(log.texts(Tag + "internal: ").value(i), Tag + lines.at(i));
    }
}

void TestInspector::statistics()
{
    FakePeer peer(QStringLiteral("audio-stats"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    audio.answerStats(41.5, 12.25, 63.0);
    auto client = makeClient(QStringLiteral("inspector-stats"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    QSignalSpy received(client.get(), &MqttClient::received);

    // Statistics start at zero. One request each for memory, CPU and disk, all with empty
    // payloads, fills the tuple in that order, as the later CPU reset shows.
    QCOMPARE(inspector.stats(), std::make_tuple(0.0, 0.0, 0.0));
    inspector.requestMemoryStats();
    inspector.requestCpuStats();
    inspector.requestDiskStats();
    QVERIFY(QTest::qWaitFor([&] { return received.count() >= 3; }, 5000));
    QCOMPARE(inspector.stats(), std::make_tuple(41.5, 12.25, 63.0));
    // The + wildcard matches the single level between stats and get, so all three requests are
    // collected in the order they were published.
    const QList<FakePeer::Message> requests = peer.received(QStringLiteral("vorn/inspector/stats/+/get"));
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).topic, QByteArray("vorn/inspector/stats/memory/get"));
    QCOMPARE(requests.at(1).topic, QByteArray("vorn/inspector/stats/cpu/get"));
    QCOMPARE(requests.at(2).topic, QByteArray("vorn/inspector/stats/disk/get"));
    for (const FakePeer::Message& request : requests)
        QCOMPARE(request.payload, QByteArray());

    // Disks without the root device leave the figure as it was.
    QVERIFY(peer.publish(QStringLiteral("vorn/inspector/stats/disk"),
                         "{\"disks\":[{\"name\":\"/dev/mmcblk0p1\",\"usage\":5},"
                         "{\"name\":\"/DEV/ROOT\",\"usage\":6}]}"));
    QVERIFY(peer.publish(QStringLiteral("vorn/inspector/stats/cpu"), "{}"));
    QVERIFY(QTest::qWaitFor([&] { return received.count() >= 5; }, 5000));
    QCOMPARE(inspector.stats(), std::make_tuple(41.5, 0.0, 63.0));
}

void TestInspector::infoAndHealth_data()
{
    // Only service true gives GOOD. false, a missing flag and an empty payload all give CRITICAL.
    // Before any status the health is an empty string.
    QTest::addColumn<QByteArray>("statusPayload");
    QTest::addColumn<QString>("health");
    QTest::newRow("running") << QByteArray("{\"service\":true}") << QStringLiteral("GOOD");
    QTest::newRow("stopped") << QByteArray("{\"service\":false}") << QStringLiteral("CRITICAL");
    QTest::newRow("no flag") << QByteArray("{}") << QStringLiteral("CRITICAL");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("CRITICAL");
}

void TestInspector::infoAndHealth()
{
    QFETCH(QByteArray, statusPayload);
    QFETCH(QString, health);
    FakePeer peer(QStringLiteral("audio-health"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    auto client = makeClient(QStringLiteral("inspector-health"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    QSignalSpy info(&inspector, &Inspector::info);
    QSignalSpy status(&inspector, &Inspector::status);

    QVERIFY(inspector.serviceStatus().isEmpty());
    QVERIFY(inspector.infoStruct().version.isEmpty());
    QVERIFY(peer.publish(QStringLiteral("vorn/inspector/status"), statusPayload));
    QVERIFY(status.wait(5000));
    QCOMPARE(inspector.serviceStatus(), health);

    QVERIFY(audio.publishInfo(QStringLiteral("audio"), QStringLiteral("3.1.0")));
    QVERIFY(info.wait(5000));
    QCOMPARE(inspector.infoStruct().type, QStringLiteral("audio"));
    QCOMPARE(inspector.infoStruct().version, QStringLiteral("3.1.0"));
    QCOMPARE(info.at(0).at(0).toMap().value("service").toMap().value("version").toString(),
             QStringLiteral("3.1.0"));
    // A service value that is not an object still emits info but leaves the version empty.
    QVERIFY(peer.publish(QStringLiteral("vorn/inspector/info"), "{\"service\":7}"));
    QVERIFY(info.wait(5000));
    QVERIFY(inspector.infoStruct().version.isEmpty());
}

void TestInspector::playInternal()
{
    FakePeer peer(QStringLiteral("audio-internal"));
    QVERIFY(peer.connectTo(m_broker));
    FakeAudio audio(peer);
    QVERIFY(audio.listen());
    auto client = makeClient(QStringLiteral("inspector-internal"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy failed(&inspector, &Inspector::playVehicleFailed);

    // Internal playback is published on the plain play topic without a request id, and it logs a
    // single line.
    inspector.playInternal(QStringLiteral("/opt/sounds/valid.wav"));
    QVERIFY(peer.waitFor(QStringLiteral("vorn/inspector/audio/play"), 1, 5000));
    QCOMPARE(peer.last(QStringLiteral("vorn/inspector/audio/play")).payload,
             QJsonDocument(QJsonObject{{"device", "internal"}, {"filepath", "/opt/sounds/valid.wav"}})
                 .toJson(QJsonDocument::Indented));
    QCOMPARE(log.texts(Tag),
             QStringList({Tag + "Requesting internal speaker play : /opt/sounds/valid.wav"}));
    // 400 ms is longer than the 200 ms start timer that a vehicle play would have.
    QTest::qWait(400); // nothing is tracked
    QCOMPARE(failed.count(), 0);
}

void TestInspector::malformedPayload()
{
    FakePeer peer(QStringLiteral("audio-malformed"));
    QVERIFY(peer.connectTo(m_broker));
    auto client = makeClient(QStringLiteral("inspector-malformed"));
    Inspector inspector(client.get());
    inspector.setDurationProbeProgram(m_tool);
    QVERIFY(connectClient(*client));
    MqttTestLog log;
    QSignalSpy status(&inspector, &Inspector::status);

    // Truncated JSON on the status topic is logged as a warning that names the topic. No status
    // signal follows, and the health stays empty.
    QVERIFY(peer.publish(QStringLiteral("vorn/inspector/status"), "{\"service\":tru"));
    const int line = log.waitFor(Tag + "Received malformed data on topic: vorn/inspector/status", 5000);
    QVERIFY(line >= 0);
    QCOMPARE(log.at(line).type, QtWarningMsg);
    QCOMPARE(status.count(), 0);
    QVERIFY(inspector.serviceStatus().isEmpty());
}

void TestInspector::parseDuration_data()
{
    // A duration is hours, minutes, seconds and one or two fraction digits followed by a comma, so
    // 01:02:03.5 gives 3600000 + 120000 + 3500 = 3723500 ms. Hour 24, minute 61, a missing comma
    // or fraction, four fraction digits, a sign, N/A and no Duration line all give 0. A Duration
    // inside a file name or a tag is skipped in favour of the real line.
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<qint64>("ms");

    const QByteArray input = "Input #0, mp3, from 'a.mp3':\n";
    QTest::newRow("seven pieces") << input + "  Duration: 00:01:05.00, start: 0.000000, bitrate: 128 kb/s\n"
                                  << qint64(65000);
    QTest::newRow("no start (wav)") << input + "  Duration: 00:01:05.00, bitrate: 64 kb/s\n"
                                    << qint64(65000);
    QTest::newRow("centiseconds") << input + "  Duration: 00:00:05.16, start: 0.138125, bitrate: 8 kb/s\n"
                                  << qint64(5160);
    QTest::newRow("one digit") << QByteArray("Duration: 01:02:03.5, x\n") << qint64(3723500);
    // A \r\n ending is accepted, and 23:59:59.99 gives 86399990 ms.
    QTest::newRow("hours") << QByteArray("  Duration: 23:59:59.99, start: 0\r\n") << qint64(86399990);
    QTest::newRow("N/A") << input + "  Duration: N/A, start: 0.000000, bitrate: N/A\n" << qint64(0);
    QTest::newRow("name holds Duration")
        << QByteArray("Input #0, wav, from '/media/Duration: 00:00:01.00, x.wav':\n"
                      "  Duration: 00:00:07.00, bitrate: 64 kb/s\n")
        << qint64(7000);
    QTest::newRow("tag holds Duration")
        << QByteArray("  Metadata:\n    title           : Duration: 99:00:00.00, long\n"
                      "  Duration: 00:00:02.50, start: 0.000000, bitrate: 1 kb/s\n")
        << qint64(2500);
    QTest::newRow("no line") << QByteArray("x.wav: Invalid data found when processing input\n")
                             << qint64(0);
    QTest::newRow("minute 61") << QByteArray("  Duration: 00:61:00.00, b\n") << qint64(0);
    QTest::newRow("hour 24") << QByteArray("  Duration: 24:00:00.00, b\n") << qint64(0);
    QTest::newRow("no comma") << QByteArray("  Duration: 00:00:05.00\n") << qint64(0);
    QTest::newRow("no fraction") << QByteArray("  Duration: 00:00:05, b\n") << qint64(0);
    QTest::newRow("long fraction") << QByteArray("  Duration: 00:00:05.1234, b\n") << qint64(0);
    QTest::newRow("sign") << QByteArray("  Duration: 00:00:05.-1, b\n") << qint64(0);
    QTest::newRow("word only") << QByteArray("  Duration:\n") << qint64(0);
    QTest::newRow("empty") << QByteArray() << qint64(0);
}

void TestInspector::parseDuration()
{
    QFETCH(QByteArray, report);
    QFETCH(qint64, ms);
    // parseDuration is static, so the report text is tested without running any program.
    QCOMPARE(AudioDurationProbe::parseDuration(report), ms);
}

void TestInspector::probeProgram_data()
{
    // The reporting script saves its arguments beside itself, prints one Duration line to stderr
    // and exits with 1, and its duration is still used. The other scripts hang, crash or do not
    // exist, and each must finish with 0 within 20 s.
    QTest::addColumn<QByteArray>("script"); // none: no program at all
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("atMostMs");

    QTest::newRow("reports") << QByteArray("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                                           "echo '  Duration: 00:00:07.25, start: 0, bitrate: 1 kb/s' >&2\n"
                                           "exit 1\n")
                             << qint64(7250) << 20000;
    QTest::newRow("hangs") << QByteArray("#!/bin/sh\nexec sleep 30\n") << qint64(0) << 20000;
    QTest::newRow("crashes") << QByteArray("#!/bin/sh\nkill -SEGV $$\n") << qint64(0) << 20000;
    QTest::newRow("missing") << QByteArray() << qint64(0) << 20000;
}

void TestInspector::probeProgram()
{
    QFETCH(QByteArray, script);
    QFETCH(qint64, ms);
    QFETCH(int, atMostMs);
    // Each row uses its own program file, named after the data tag.
    const QString program = m_dir.filePath(QStringLiteral("probe-%1").arg(QTest::currentDataTag()));
    if (!script.isNull())
        QVERIFY(writeFile(program, script,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    // A relative name that looks like an option reaches the tool as an
    // absolute path.
    const QString oddName = QStringLiteral("-version.wav");
    // QFile::copy does not overwrite, so a copy left by an earlier row counts as success.
    QVERIFY(QFile::copy(m_short, m_dir.filePath(oddName)) || QFile::exists(m_dir.filePath(oddName)));
    const QString cwd = QDir::currentPath();
    // The working directory is the temporary one only while start() runs, so the probe must turn
    // the name into an absolute path there.
    QVERIFY(QDir::setCurrent(m_dir.path()));

    AudioDurationProbe probe(nullptr, program);
    QSignalSpy finished(&probe, &AudioDurationProbe::finished);
    QElapsedTimer clock;
    clock.start();
    probe.start(oddName);
    QVERIFY(QDir::setCurrent(cwd));
    // finished is not emitted inside start() for any row, not even when the program is missing.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(atMostMs));
    QVERIFY(clock.elapsed() < atMostMs);
    QCOMPARE(finished.at(0).at(0).toLongLong(), ms);
    // The short pause checks that finished comes exactly once.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);

    // Only the reporting script writes the args file. It must hold -i and then the absolute path,
    // so the name's leading dash cannot be read as an option.
    if (ms != 0) {
        QFile args(program + ".args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), "-i\n" + QFileInfo(m_dir.filePath(oddName)).absoluteFilePath().toUtf8() + "\n");
    }
}

// Runs the tests without a GUI. The moc include is needed for the Q_OBJECT class defined in this
// file.
QTEST_GUILESS_MAIN(TestInspector)
#include "tst_inspector.moc"
