/*
 * Talks to the audio and statistics service over the shared MQTT client. It subscribes at
 * construction, parses each received message and routes it by topic to handlers that store busy
 * flags, usage figures, version and health, or that advance vehicle playback. A vehicle play gets
 * a rising request id, a pending entry for its file, a published request and a started start
 * timer; the play response and that timer race for m_awaitingResponse. After a start, an
 * AudioDurationProbe reads the file's length to arm the end timer, and the ended message and that
 * timer race for m_awaitingEnd. Either timeout also asks for a fresh audio status.
 */
#include "services/InspectorPrivate.h"

#include "runtime/JsonPayload.h"
#include "runtime/MqttClient.h"
#include "services/AudioDurationProbe.h"
#include "services/ServiceHealth.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace {

const char InspectorPrivateTag[] = "[inspector] ";

// Fixed topics of the vehicle playback and the audio status.
const QByteArray AudioTopic = QByteArrayLiteral("vorn/inspector/audio");
// A vehicle request is published to this prefix plus its id. The answers come back on the response
// and ended prefixes with the same id as the last segment, and are subscribed below through the
// '+' wildcard.
const QByteArray PlayRequestTopic = QByteArrayLiteral("vorn/inspector/audio/play/request/");
const QByteArray PlayResponseTopic = QByteArrayLiteral("vorn/inspector/audio/play/response/");
const QByteArray PlayEndedTopic = QByteArrayLiteral("vorn/inspector/audio/play/ended/");

// Margin after the file's own length before its end is assumed.
const qint64 EndMarginMs = 1000;

// Requests whose response never came are forgotten beyond this many.
const int MaxPending = 64;

// The request id of a response or ended topic; 0 when it is not a number.
quint32 lastSegmentId(const QByteArray& topic)
{
    bool ok = false;
    // For example, ".../play/response/17" is cut after its last '/' to "17", which gives 17. For
    // ".../response/abc", ok stays false and the result is 0. A topic with no '/' gives index -1 +
    // 1 = 0, so the whole topic is parsed.
    const quint32 id = topic.mid(topic.lastIndexOf('/') + 1).toUInt(&ok, 10);
    return ok ? id : 0;
}

// Tests and clears one tracking flag: true for the one contender that wins.
bool takeFlag(std::atomic<bool>& flag)
{
    bool expected = true;
    // The exchange succeeds only while the flag is true, and it clears the flag in the same step.
    // The later of a response and its timer then finds false and does nothing, so only one of them
    // ever emits.
    return flag.compare_exchange_strong(expected, false, std::memory_order_seq_cst);
}

const char* text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

InspectorPrivate::InspectorPrivate(manager::MqttClient* client)
    : m_startTimer(new QTimer(this)), m_endTimer(new QTimer(this)), m_client(client),
      m_probeProgram(AudioDurationProbe::DefaultProgram)
{
    // The timers are children of this object and die with it; the client is only used and is not
    // owned.
    connect(m_client, &manager::MqttClient::received, this, &InspectorPrivate::onReceived);

    // Single shot, so each start() arms one timeout. Calling start() on a running timer restarts
    // it, so a new request replaces the old deadline.
    m_startTimer->setSingleShot(true);
    m_endTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, &InspectorPrivate::onStartTimeout);
    connect(m_endTimer, &QTimer::timeout, this, &InspectorPrivate::onEndTimeout);

    // The QoS is read once, here, and applies to every subscription below.
    const auto qos = static_cast<uchar>(m_config.get(QStringLiteral("inspector/sub_qos")).toInt());
    const auto setting = [this](const char* key) {
        return m_config.get(QLatin1String(key)).toByteArray();
    };
    m_client->subscribe(setting("inspector/sub_info"), qos);
    m_client->subscribe(setting("inspector/sub_status"), qos);
    m_client->subscribe(AudioTopic, qos);
    // The '+' wildcard matches exactly one topic level, which is the request id, so one
    // subscription covers every request.
    m_client->subscribe(PlayResponseTopic + '+', qos);
    m_client->subscribe(PlayEndedTopic + '+', qos);
    m_client->subscribe(setting("inspector/memory_stats"), qos);
    m_client->subscribe(setting("inspector/cpu_stats"), qos);
    m_client->subscribe(setting("inspector/disk_stats"), qos);
}

InspectorPrivate::~InspectorPrivate() = default;

void InspectorPrivate::publishPlayRequest(const QByteArray& topic, const char* device,
                                          const QString& filepath)
{
    // The payload is, for example, {"device": "vehicle", "filepath": "/x.wav"}, published as
    // indented JSON and not retained.
    const QJsonObject request{{QStringLiteral("device"), QLatin1String(device)},
                              {QStringLiteral("filepath"), filepath}};
    const auto qos = static_cast<uchar>(m_config.get(QStringLiteral("inspector/pub_qos")).toInt());
    m_client->publish(QJsonDocument(request).toJson(QJsonDocument::Indented), topic, qos, false);
}

void InspectorPrivate::publishEmpty(const QByteArray& topic)
{
    // The payload is empty, at QoS 0 and not retained, so the topic alone says what is asked.
    m_client->publish(QByteArray(), topic, 0, false);
}

void InspectorPrivate::playVehicle(const QString& filepath)
{
    // Ids start at 0 and go up by one per call. Being unsigned, the counter wraps to 0 after
    // 4294967295.
    const quint32 id = m_nextRequestId++;
    qInfo().noquote().nospace() << InspectorPrivateTag << "Requesting vehicle play (id=" << id << "): " << filepath;
    m_pending.insert(id, filepath);
    // QMap is ordered by key, so begin() is the lowest, oldest id. With ids 0 to 64 present, the
    // 65th insert makes the size 65 and id 0 is dropped.
    while (m_pending.size() > MaxPending)
        m_pending.erase(m_pending.begin());
    // Set before publishing, so the coming response can win. A newer request re-arms the flag and
    // restarts the timer, which takes over any earlier unanswered one.
    m_awaitingResponse.store(true);
    publishPlayRequest(PlayRequestTopic + QByteArray::number(id), "vehicle", filepath);

    const int timeoutMs = m_config.get(QStringLiteral("inspector/timeout_ms")).toInt();
    qInfo().noquote().nospace() << InspectorPrivateTag << "Starting internal vehicle started timeout timer for "
                                << timeoutMs << "ms";
    // The wait defaults to 200 ms.
    m_startTimer->start(timeoutMs);
}

void InspectorPrivate::playInternal(const QString& filepath)
{
    qInfo().noquote().nospace() << InspectorPrivateTag << "Requesting internal speaker play : " << filepath;
    // Plays on the internal speaker without tracking: there is no id, no timer and no pending
    // entry. With the default base, the topic is "vorn/inspector/audio/play".
    publishPlayRequest(m_config.get(QStringLiteral("inspector/base")).toByteArray() + "/audio/play",
                       "internal", filepath);
}

void InspectorPrivate::requestAudioStatus()
{
    // The answer arrives on the fixed AudioTopic and is handled by onAudioStatus().
    publishEmpty(m_config.get(QStringLiteral("inspector/base")).toByteArray() + "/audio/get");
}

void InspectorPrivate::requestCpuStats()
{
    // With the defaults, this publishes to "vorn/inspector/stats/cpu/get". The figures come back
    // on the cpu_stats topic itself, where onReceived() stores them.
    publishEmpty(m_config.get(QStringLiteral("inspector/cpu_stats")).toByteArray() + "/get");
}

void InspectorPrivate::requestMemoryStats()
{
    publishEmpty(m_config.get(QStringLiteral("inspector/memory_stats")).toByteArray() + "/get");
}

void InspectorPrivate::requestDiskStats()
{
    publishEmpty(m_config.get(QStringLiteral("inspector/disk_stats")).toByteArray() + "/get");
}

void InspectorPrivate::onPlayResponse(const QJsonObject& document, quint32 id)
{
    // Losing here means the start timer already reported a failure, so a late response is dropped
    // even when it says completed.
    if (!takeFlag(m_awaitingResponse)) {
        qInfo().noquote().nospace()
            << InspectorPrivateTag << "Playback response event " << id << " already timed out, skipping";
        return;
    }
    // A missing or non-boolean "completed" reads as false and counts as a refusal.
    if (document.value(QStringLiteral("completed")).toBool()) {
        qInfo().noquote().nospace() << InspectorPrivateTag << "Started vehicle (id=" << id << ")";
        // Set before the end timer is launched, so both the ended message and the timer can
        // compete for it.
        m_awaitingEnd.store(true);
        launchEndTimer(id);
        emit playVehicleStarted();
    } else {
        qInfo().noquote().nospace() << InspectorPrivateTag << "Failed vehicle (id=" << id << ")";
        // A refusal drops its file here; an accepted request drops it in launchEndTimer().
        m_pending.remove(id);
        emit playVehicleFailed();
    }
}

void InspectorPrivate::launchEndTimer(quint32 id)
{
    // A newer playback owns the one end timer: an older probe's answer
    // would only set it wrong.
    delete m_probe;

    const auto entry = m_pending.find(id);
    // The id is absent when the MaxPending cap evicted it or when it matches no request. Without a
    // file there is nothing to probe, so the fixed 60000 ms applies.
    if (entry == m_pending.end()) {
        qCritical().noquote().nospace() << InspectorPrivateTag << "Could not find playback request";
        startEndTimer(FallbackEndMs);
        return;
    }
    const QString filepath = entry.value();
    // Erased at once, so m_pending holds only requests that have had no answer.
    m_pending.erase(entry);

    // The probe runs the media tool; the event loop goes on meanwhile.
    auto* probe = new AudioDurationProbe(this, m_probeProgram);
    m_probe = probe;
    // The filepath is captured by value, so the lambda keeps it after the entry is gone. Deleting
    // an older probe disconnects this lambda, so a stale answer cannot arm the timer.
    connect(probe, &AudioDurationProbe::finished, this, [this, probe, filepath](qint64 durationMs) {
        // deleteLater() is used because deleting the sender inside its own signal is not allowed.
        // Once it is deleted, m_probe reads null.
        probe->deleteLater();
        // A duration of 0 is the probe's result for an unreadable length.
        if (durationMs == 0) {
            qCritical().noquote().nospace()
                << InspectorPrivateTag << "Could not read duration of audio file '" << filepath << "'";
            startEndTimer(FallbackEndMs);
            return;
        }
        // For example, a 3500 ms file arms the end timer for 4500 ms.
        startEndTimer(durationMs + EndMarginMs);
    });
    probe->start(filepath);
}

void InspectorPrivate::startEndTimer(qint64 ms)
{
    qInfo().noquote().nospace() << InspectorPrivateTag << "Starting internal vehicle ended timeout timer for "
                                << ms << "ms";
    // Restarting replaces any end timer still running.
    m_endTimer->start(static_cast<int>(ms));
}

void InspectorPrivate::onStartTimeout()
{
    if (takeFlag(m_awaitingResponse)) {
        qInfo().noquote().nospace() << InspectorPrivateTag << "Vehicle play timeout: emitting";
        // The unanswered request's file is no longer needed.
        m_pending.remove(m_nextRequestId - 1);
        emit playVehicleFailed();
        // A silent service may have left the busy flags stale, so they are fetched again.
        requestAudioStatus();
    } else {
        qInfo().noquote().nospace() << InspectorPrivateTag << "Vehicle play timeout: already got response, skipping";
    }
}

void InspectorPrivate::onPlayEnded(quint32 id)
{
    // The message's id is only logged. Whichever comes first, the message or the end timer, emits
    // the end.
    if (takeFlag(m_awaitingEnd)) {
        qInfo().noquote().nospace() << InspectorPrivateTag << "Ended vehicle (id=" << id << ")";
        emit playVehicleEnded();
    } else {
        qInfo().noquote().nospace()
            << InspectorPrivateTag << "Playback finished event " << id << " already timed out, skipping";
    }
}

void InspectorPrivate::onEndTimeout()
{
    if (takeFlag(m_awaitingEnd)) {
        qInfo().noquote().nospace() << InspectorPrivateTag << "Vehicle play end timeout: emitting";
        emit playVehicleEnded();
        requestAudioStatus();
    } else {
        qInfo().noquote().nospace()
            << InspectorPrivateTag << "Vehicle play end timeout: already got response, skipping";
    }
}

void InspectorPrivate::onAudioStatus(const QJsonObject& document)
{
    // The old value is kept to detect the busy-to-free edge of the microphone.
    const bool micWasBusy = m_micBusy;
    // A missing output leaves its flag unchanged and returns false. A present output without a
    // boolean "busy" sets the flag false.
    const auto update = [&document](const char* output, bool* flag) {
        const auto member = document.constFind(QLatin1String(output));
        if (member == document.constEnd())
            return false;
        *flag = member->toObject().value(QStringLiteral("busy")).toBool();
        return true;
    };
    const bool hasMic = update("mic", &m_micBusy);
    update("vehicle", &m_vehicleBusy);
    update("headset", &m_headsetBusy);
    update("internal", &m_internalBusy);

    qDebug().noquote().nospace() << InspectorPrivateTag << "internal: " << text(m_internalBusy)
                                 << ", headset: " << text(m_headsetBusy)
                                 << ", vehicle: " << text(m_vehicleBusy)
                                 << ", mic: " << text(m_micBusy);
    // For example, a mic that was busy, followed by {"mic": {"busy": false}}, emits once. A
    // message without "mic" never emits.
    if (hasMic && micWasBusy && !m_micBusy)
        emit microphoneDisabled();
}

void InspectorPrivate::onDiskStats(const QJsonObject& document)
{
    // Only the first disk named "/dev/root" counts. If there is none, the previous usage stays.
    const QJsonArray disks = document.value(QStringLiteral("disks")).toArray();
    for (const QJsonValue& disk : disks) {
        const QJsonObject entry = disk.toObject();
        if (entry.value(QStringLiteral("name")).toString() == QLatin1String("/dev/root")) {
            m_diskUsage = entry.value(QStringLiteral("usage")).toDouble();
            return;
        }
    }
}

void InspectorPrivate::onInfo(const QJsonObject& document)
{
    const QJsonObject service = document.value(QStringLiteral("service")).toObject();
    // Missing fields give empty strings.
    m_serviceType = service.value(QStringLiteral("type")).toString();
    m_serviceVersion = service.value(QStringLiteral("version")).toString();
    qDebug().noquote().nospace() << InspectorPrivateTag << "Info received";
    emit info(document.toVariantMap());
}

void InspectorPrivate::onStatus(const QJsonObject& document)
{
    m_service = document.value(QStringLiteral("service")).toBool();
    // The service reports no device condition of its own.
    m_health = services::calculateServiceStatus(m_service, true);
    qDebug().noquote().nospace() << InspectorPrivateTag << "Status received";
    emit status(document.toVariantMap());
}

const QByteArray& InspectorPrivate::settingTopic(SettingTopic which) const
{
    return m_settingTopics.get([this] {
        const auto setting = [this](const char* key) { return m_config.get(QLatin1String(key)).toByteArray(); };
        // The array order must follow the SettingTopic enum, because each value indexes it.
        return std::array<QByteArray, SettingTopicCount>{
            setting("inspector/sub_info"), setting("inspector/sub_status"), setting("inspector/memory_stats"),
            setting("inspector/cpu_stats"), setting("inspector/disk_stats")};
    })[which];
}

void InspectorPrivate::onReceived(const QByteArray& data, const QByteArray& topic)
{
    // An empty payload is not parsed and leaves an empty object, so the handlers read defaults;
    // for example, an empty memory message sets the usage to 0.
    QJsonObject document;
    if (!data.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument parsed = manager::parseJsonPayload(data, &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning().noquote().nospace() << InspectorPrivateTag << "Received malformed data on topic: " << topic;
            return;
        }
        // A document that is not an object also yields an empty object.
        document = parsed.object();
    }

    // The configured topics are matched by equality. The play topics are matched by substring,
    // after the exact AudioTopic test, and a topic that matches none is ignored.
    if (topic == settingTopic(InfoTopic))
        onInfo(document);
    else if (topic == settingTopic(StatusTopic))
        onStatus(document);
    else if (topic == AudioTopic)
        onAudioStatus(document);
    else if (topic == settingTopic(MemoryTopic))
        m_memoryUsage = document.value(QStringLiteral("usage")).toDouble();
    else if (topic == settingTopic(CpuTopic))
        m_cpuUsage = document.value(QStringLiteral("usage")).toDouble();
    else if (topic == settingTopic(DiskTopic))
        onDiskStats(document);
    else if (topic.contains(PlayResponseTopic))
        onPlayResponse(document, lastSegmentId(topic));
    else if (topic.contains(PlayEndedTopic))
        onPlayEnded(lastSegmentId(topic));
}
