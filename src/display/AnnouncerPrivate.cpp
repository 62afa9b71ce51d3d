/*
 * Turns OBU route events, the doors input and passenger messages into audio files played one at a
 * time through the Inspector's vehicle output. Route start and asset data together build a map
 * from stop public id to a pair of this-stop and next-stop file names. Route progress and door
 * changes arm and fire stop announcements through triggerAnnouncement, which puts the chosen file
 * into a single pending slot. The message timer expires, schedules and queues passenger messages,
 * whose JSON files in the messages folder are reloaded on enabling. launchNext takes the pending
 * stop file before the queue, and the playback end or failure signals call it again until nothing
 * is left.
 */
#include "display/AnnouncerPrivate.h"

#include "runtime/LogExcerpt.h"
#include "runtime/Utils.h"
#include "services/FerrixLpc.h"
#include "services/Inspector.h"
#include "services/ObuManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimer>

#include <limits>

namespace {

const QString Tag = QStringLiteral("[announcer] ");
const QString Rule = QStringLiteral("-------------------------------------------------------------");

// Route progress event types.
const int Arrived = 1;
const int Leaving = 2;

// Joins the two parts with Utils::combinePath by converting both through std::string.
QString joinPath(const QString& folder, const QString& name)
{
    return QString::fromStdString(Utils::combinePath(folder.toStdString(), name.toStdString()));
}

// " (id=101, publicId=1010) Main Square", the form of every stop log line.
QString stopText(const tulvan::Stop& stop)
{
    return QStringLiteral(" (id=") + QString::number(stop.getId()) + QStringLiteral(",")
           + QStringLiteral(" publicId=") + QString::number(stop.getPublicId()) + QStringLiteral(")")
           + QStringLiteral(" ") + stop.getName();
}

// A last-played time of epoch 0 marks a message not yet played; onVehicleTimeout relies on it for
// messages without a repeat interval.
bool neverPlayed(const Message::Passenger& message)
{
    return message.getLastPlayed().toMSecsSinceEpoch() == 0;
}

} // namespace

// Every input reaches this object through the signals wired here, so the owner only calls
// setEnabled. None of the pointed-to objects is owned.
AnnouncerPrivate::AnnouncerPrivate(manager::MqttClient* client, FerrixLpc* lpc, ObuManager* obu,
                                   Inspector* inspector)
    : m_lpc(lpc)
    , m_obu(obu)
    , m_inspector(inspector)
    , m_client(client)
    , m_messageTimer(new QTimer(this))
{
    Q_UNUSED(m_client);
    connect(m_messageTimer, &QTimer::timeout, this, &AnnouncerPrivate::onVehicleTimeout);
    connect(m_obu, &ObuManager::assetdata, this, &AnnouncerPrivate::onAssetdata);
    connect(m_obu, &ObuManager::routeStarted, this, &AnnouncerPrivate::onRouteStarted);
    connect(m_obu, &ObuManager::routeEnded, this, &AnnouncerPrivate::onRouteEnded);
    connect(m_obu, &ObuManager::routeProgress, this, &AnnouncerPrivate::onRouteProgress);
    connect(m_obu, &ObuManager::messagePassenger, this, &AnnouncerPrivate::onMessagePassenger);
    // Queued: the next file is launched from the event loop, after the audio
    // client has finished handling the service's message.
    connect(m_inspector, &Inspector::playVehicleEnded, this, [this] { launchNext(); },
            Qt::QueuedConnection);
    // A failed playback continues the cycle in the same way as a finished one, so a file that
    // cannot play does not stall the queue.
    connect(m_inspector, &Inspector::playVehicleFailed, this, [this] { launchNext(); },
            Qt::QueuedConnection);
    connect(m_inspector, &Inspector::microphoneDisabled, this, &AnnouncerPrivate::onMicrophoneDisabled);
    // Any nonzero level counts as open; the slot compares the pin with the configured doors pin.
    connect(m_lpc, &FerrixLpc::gpioInputChanged, this,
            [this](uint8_t pinId, uint8_t value) { onFerrixLpcGpioInputChanged(pinId, value != 0); });
}

AnnouncerPrivate::~AnnouncerPrivate() = default;

void AnnouncerPrivate::setEnabled(bool enabled)
{
    // Setting the current state again does nothing: messages are not reloaded and the timer is not
    // restarted.
    if (enabled == m_enabled)
        return;
    qInfo().noquote().nospace() << Tag << (enabled ? "Enabling" : "Disabling")
                                << " automatic announcements";
    m_enabled = enabled;
    if (enabled) {
        // Messages already held keep their entries; only ids not held yet are added from their
        // files.
        loadFromPath(messagesFolder());
        // A period of 0 would make the timer fire at every pass of the event
        // loop; values beyond the timer's range are cut to it.
        const quint64 seconds =
            qMax<quint64>(1, m_config.get(QStringLiteral("announcer/messages_interval_sec")).toUInt());
        // For example, 30 s gives 30000 ms, and 0 is raised to 1 s, or 1000 ms. A value whose
        // milliseconds exceed the int range runs at the int maximum, about 24.8 days.
        m_messageTimer->start(int(qMin<quint64>(seconds * 1000, std::numeric_limits<int>::max())));
        // Plays whatever was left pending or queued, unless a playback cycle is already running.
        launchNextTry();
    } else {
        m_messageTimer->stop();
    }
    // On enabling, an arrival with the doors already open is announced at once. On disabling, this
    // only logs the refusal.
    triggerAnnouncement();
}

// --- route and asset data -----------------------------------------------

void AnnouncerPrivate::onRouteStarted(tulvan::Route route)
{
    // The route is copied, so acceptRouteProgress later moves only this copy's current stop.
    m_route = std::make_shared<tulvan::Route>(route);
    // Route and asset data may arrive in either order. Each arrival retries building the map,
    // which succeeds only once both are present.
    triggerAssetdata();
}

void AnnouncerPrivate::onAssetdata(QString assetDir, QString version)
{
    Q_UNUSED(version);
    m_assetDir = std::make_shared<QString>(assetDir);
    triggerAssetdata();
}

void AnnouncerPrivate::onRouteEnded()
{
    // The file map is cleared with the route, so a later route cannot play this route's file
    // names.
    m_route.reset();
    m_stopAnnouncements.clear();
}

void AnnouncerPrivate::triggerAssetdata()
{
    if (!m_route) {
        qInfo().noquote().nospace() << Tag << "No announcements due to: not on route";
        return;
    }
    if (!m_assetDir) {
        qInfo().noquote().nospace() << Tag << "No announcements due to: no assetdata";
        return;
    }
    TmsParsers::StopAnnouncementFiles announcements =
        TmsParsers::assetData(*m_assetDir, m_route->getPublicId());
    // An asset set with no files for this route clears the previous map instead of keeping its
    // names.
    if (announcements.empty()) {
        m_stopAnnouncements.clear();
        return;
    }
    qInfo().noquote().nospace() << Tag << "Announcements parsed: " << announcements.size();
    // Logs the pair found for each stop of the route, and logs at critical level each stop that
    // has none. Those stops later announce nothing.
    for (const tulvan::Stop& stop : m_route->getStops()) {
        const int publicId = stop.getPublicId();
        const QString head = QStringLiteral(" - ") + stop.getName() + QStringLiteral(" [")
                             + QString::number(publicId) + QStringLiteral("]: ");
        const auto entry = announcements.find(publicId);
        if (entry != announcements.end())
            qInfo().noquote().nospace() << Tag << head << " (" << "tsa=" << entry->second.first
                                        << ", " << "nsa=" << entry->second.second << ")";
        else
            qCritical().noquote().nospace() << Tag << head << "No announcements provided";
    }
    m_stopAnnouncements = std::move(announcements);
}

// --- doors and route progress -------------------------------------------

void AnnouncerPrivate::onFerrixLpcGpioInputChanged(uint8_t pinId, bool value)
{
    // The pin is read on every event, so a changed setting applies at once; the default is pin 2.
    const int doorsPin = m_config.get(QStringLiteral("announcer/doors_gpio")).toInt();
    if (pinId != doorsPin) {
        qWarning().noquote().nospace() << Tag << "LPC Event GPIO(" << int(pinId) << ") "
                                       << "does not refer to door GPIO(" << doorsPin << ")";
        return;
    }
    qInfo().noquote().nospace() << Tag << "Door is now " << (value ? "open" : "closed");
    // A change on the doors pin re-runs the check, so opening the doors after an arrival plays the
    // this-stop announcement.
    m_doorsOpen = value;
    triggerAnnouncement();
}

void AnnouncerPrivate::onRouteProgress(tulvan::RouteProgress progress)
{
    if (!m_route) {
        qWarning().noquote().nospace() << Tag << "Not on route";
        return;
    }
    // Moves the route's current stop; a progress it refuses is still kept.
    m_route->acceptRouteProgress(progress);
    m_routeProgress = std::make_shared<tulvan::RouteProgress>(progress);
    // Each arrival re-arms the this-stop announcement and each departure re-arms the next-stop
    // one. Other event types arm nothing, and once stored as the latest event they make
    // triggerAnnouncement announce nothing.
    if (progress.getEventType() == Arrived)
        m_thisStopDone = false;
    if (progress.getEventType() == Leaving)
        m_nextStopDone = false;
    triggerAnnouncement();
}

void AnnouncerPrivate::triggerAnnouncement()
{
    qDebug().noquote().nospace() << Tag << "triggerAnnouncemented";
    if (!m_enabled) {
        qInfo().noquote().nospace() << Tag << "Not announcing due to: disabled";
        return;
    }
    if (!m_route) {
        qInfo().noquote().nospace() << Tag << "Not announcing due to: not on route";
        return;
    }
    if (!m_routeProgress) {
        qInfo().noquote().nospace() << Tag << "Not announcing due to: no route progress";
        return;
    }
    const int eventType = m_routeProgress->getEventType();
    // Only the latest event counts, so one call fires at most one of the two. For example, an
    // arrival with the doors closed arms the announcement, opening the doors announces it and
    // disarms it, and closing and reopening at the same stop announces nothing more.
    if (m_doorsOpen && eventType == Arrived && !m_thisStopDone)
        announceThisStop();
    // The departure event alone fires it; open doors are not required.
    if (eventType == Leaving && !m_nextStopDone)
        announceNextStop();
}

void AnnouncerPrivate::announceThisStop()
{
    // The flag is cleared first, so even a stop without a file is not retried at every door
    // change.
    m_thisStopDone = true;
    qInfo().noquote().nospace() << Tag << "--- ARRIVED VA ----------------------------------------------";
    // This is the route's current stop, as moved by the arrival given to acceptRouteProgress.
    const tulvan::Stop current = m_route->getCurrentStop();
    qInfo().noquote().nospace() << Tag << "Current Stop :" << stopText(current);
    const int nextId = m_route->getNextStopId(current.getId());
    if (nextId == -1) {
        qInfo().noquote().nospace() << Tag << "isLastStop   : true";
    } else {
        qInfo().noquote().nospace() << Tag << "Next Stop    :" << stopText(m_route->getStop(nextId));
        qInfo().noquote().nospace() << Tag << "isLastStop   : false";
    }
    announceStop(current, false);
}

void AnnouncerPrivate::announceNextStop()
{
    m_nextStopDone = true;
    qInfo().noquote().nospace() << Tag << "--- LEAVING VA ----------------------------------------------";
    // The stop being left is the event's, not the route's current stop.
    const tulvan::Stop leaving = m_route->getStop(m_routeProgress->getStopId());
    qInfo().noquote().nospace() << Tag << "Current Stop :" << stopText(leaving);
    const int nextId = m_route->getNextStopId(leaving.getId());
    // When the stop being left has no next stop, nothing is announced.
    if (nextId == -1) {
        qInfo().noquote().nospace() << Tag << "isLastStop   : true";
        qInfo().noquote().nospace() << Tag << Rule;
        return;
    }
    const tulvan::Stop next = m_route->getStop(nextId);
    qInfo().noquote().nospace() << Tag << "Next Stop    :" << stopText(next);
    qInfo().noquote().nospace() << Tag << "isLastStop   : "
                                << (m_route->getNextStopId(next.getId()) == -1 ? "true" : "false");
    // Announces the coming stop with the second file of its pair.
    announceStop(next, true);
}

void AnnouncerPrivate::announceStop(const tulvan::Stop& stop, bool nextStop)
{
    // The lookup uses the public id, the key triggerAssetdata built the map with.
    const auto entry = m_stopAnnouncements.find(stop.getPublicId());
    const QString name = entry == m_stopAnnouncements.end()
                             ? QString()
                             : (nextStop ? entry->second.second : entry->second.first);
    // Without a file name or an asset folder nothing becomes pending, and a file that is already
    // pending stays.
    if (name.isEmpty() || !m_assetDir) {
        qWarning().noquote().nospace() << Tag << "No available announcement";
        qInfo().noquote().nospace() << Tag << Rule;
        return;
    }
    // Stop files lie under pa/audio/ inside the asset folder.
    const QString path = joinPath(*m_assetDir, QStringLiteral("pa/audio/") + name);
    qInfo().noquote().nospace() << Tag << "Playing file : " << path;
    qInfo().noquote().nospace() << Tag << "Playback dev : inspector";
    qInfo().noquote().nospace() << Tag << Rule;
    // Replaces a stop file that has not been launched yet, so only the newest stop announcement
    // plays.
    m_pendingStopAnnouncement = path;
    launchNextTry();
}

// --- playback -------------------------------------------------------------

void AnnouncerPrivate::launchNextTry()
{
    // m_playing stays true from a launch until launchNext runs again on the end or failure signal.
    // Launching here as well would start a second file over the first.
    if (m_playing) {
        qInfo().noquote().nospace() << Tag << "Already in playback cycle";
        return;
    }
    launchNext();
}

void AnnouncerPrivate::launchNext()
{
    // Ends the cycle and clears m_playing, so the next enable can start a new one.
    if (!m_enabled) {
        m_playing = false;
        qInfo().noquote().nospace() << Tag << "Is disabled";
        return;
    }
    if (m_playbackQueue.isEmpty() && m_pendingStopAnnouncement.isEmpty()) {
        m_playing = false;
        qInfo().noquote().nospace() << Tag << "No pending messages";
        return;
    }
    // Nothing is dropped: the next launch request tries again.
    if (m_inspector->getVehicleBusy()) {
        // Clearing m_playing lets the next timer tick or stop announcement start a new try.
        m_playing = false;
        qInfo().noquote().nospace() << Tag << "Vehicle speakers are busy";
        return;
    }
    m_playing = true;
    QString file;
    // A pending stop announcement goes first; queued messages wait behind it.
    if (!m_pendingStopAnnouncement.isEmpty()) {
        file = m_pendingStopAnnouncement;
        m_pendingStopAnnouncement.clear();
    } else {
        file = m_playbackQueue.dequeue();
    }
    qInfo().noquote().nospace() << Tag << "Launching " << file;
    // Its end or failure signal arrives queued and calls launchNext for the following file.
    m_inspector->playVehicle(file);
}

void AnnouncerPrivate::onMicrophoneDisabled()
{
    // Drops what is waiting but leaves m_playing unchanged. A file already launched still ends the
    // cycle with its signal.
    m_playbackQueue.clear();
    m_pendingStopAnnouncement.clear();
}

// --- passenger messages ---------------------------------------------------

QString AnnouncerPrivate::messagesFolder() const
{
    return m_config.get(QStringLiteral("announcer/messages_dir")).toString();
}

QString AnnouncerPrivate::refusalReason(const Message::Passenger& message) const
{
    // The message's audio link comes from outside and decides which file is
    // played and, at expiry, deleted: only files directly in the messages
    // folder, where its JSON file is written, reloaded and deleted too.
    const QString link = message.getPassengerAudioFilepath();
    const QString folder = messagesFolder();
    // Returns the first failing reason; the link and the folder must both be set before any path
    // is compared.
    if (link.isEmpty())
        return QStringLiteral("the audio link is empty");
    if (folder.isEmpty())
        return QStringLiteral("no messages folder is configured");
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // The link is split on both separators, so "a/../b" and "a\..\b" are both refused.
    if (link.split(separators).contains(QStringLiteral("..")))
        return QStringLiteral("the audio link climbs out of its folder");
    // getName() also names the message's JSON file when it expires, so an empty name is refused.
    if (message.getName().isEmpty())
        return QStringLiteral("the audio link names no file");
    const QString linkFolder = QString::fromStdString(Utils::getPathFromFilepath(link.toStdString()));
    // cleanPath removes doubled and trailing separators, so "/a/b/" and "/a//b" match "/a/b". A
    // file in a subfolder of the messages folder is refused.
    if (QDir::cleanPath(linkFolder) != QDir::cleanPath(folder))
        return QStringLiteral("the audio file is not in ") + folder;
    return QString();
}

void AnnouncerPrivate::onMessagePassenger(Message::Passenger message)
{
    const QString reason = refusalReason(message);
    if (!reason.isEmpty()) {
        qWarning().noquote().nospace() << Tag << "Refusing message " << message.getId()
                                       << " with audio link '"
                                       << manager::logExcerpt(message.getPassengerAudioFilepath())
                                       << "': " << reason;
        return;
    }
    qInfo().noquote().nospace() << Tag << "Storing message: "
                                << manager::logExcerpt(message.toJson().toJson(QJsonDocument::Compact));
    // Replaces an earlier message of the id whole, last-played time included.
    m_messages.erase(static_cast<unsigned int>(message.getId()));
    m_messages.emplace(static_cast<unsigned int>(message.getId()), message);
    message.store();
}

void AnnouncerPrivate::onVehicleTimeout()
{
    const QDateTime now = QDateTime::currentDateTime();
    qInfo().noquote().nospace() << Tag << "Checking for vehicle announcements at "
                                << now.toString(Qt::ISODate);
    // Removal runs first, so an expired message is never queued.
    removeExpiredMessages(now);

    // Messages are visited in ascending unsigned id order, so lower ids are queued first within a
    // tick.
    for (auto& entry : m_messages) {
        Message::Passenger& message = entry.second;
        const int id = message.getId();
        // A message not yet active is skipped at this tick and checked again at the next.
        if (now < message.getActivation()) {
            qInfo().noquote().nospace() << Tag << "Checking " << id
                                        << ", not yet activated, active at "
                                        << message.getActivation().toString(Qt::ISODate);
            continue;
        }
        bool due = false;
        // A negative interval counts as none: the message plays once.
        const qint64 repeatMin = message.getRepeatMin();
        if (repeatMin > 0) {
            // For example, a message played at 10:00:00 with a 5-minute repeat is next due at
            // 10:05:00. At 10:04:30 the remaining time is 30 s; at 10:05:00 it is 0 and the
            // message is due. A last-played time of epoch 0 makes the message due at once.
            const QDateTime next = message.getLastPlayed().addSecs(repeatMin * 60);
            const qint64 remaining = next.toMSecsSinceEpoch() / 1000 - now.toMSecsSinceEpoch() / 1000;
            if (remaining <= 0)
                due = true;
            else
                qInfo().noquote().nospace() << Tag << "Checking " << id << ", next playback in "
                                            << remaining << "s";
        } else if (neverPlayed(message)) {
            due = true;
        } else {
            qInfo().noquote().nospace() << Tag << "Checking " << id << ", already played, skipping";
        }
        if (!due)
            continue;
        qInfo().noquote().nospace() << Tag << "Checking " << id << ", queued up!";
        // Once in the queue: a file still waiting (speakers busy) is not
        // queued again at every tick.
        const QString file = message.getPassengerAudioFilepath();
        // The comparison is by file path, so two messages that share one file queue it once.
        if (!m_playbackQueue.contains(file))
            m_playbackQueue.enqueue(file);
        // The message is marked when it is queued, so the repeat interval counts from this tick
        // even when busy speakers delay the playback.
        message.setLastPlayed(now);
    }
    // Starts the queue unless a cycle is already running; a running cycle reaches the new entries
    // through its end signals.
    launchNextTry();
}

void AnnouncerPrivate::removeExpiredMessages(const QDateTime& now)
{
    const QString folder = messagesFolder();
    for (auto it = m_messages.begin(); it != m_messages.end();) {
        const Message::Passenger& message = it->second;
        // An expiry equal to now counts as expired.
        if (message.getExpiry() > now) {
            ++it;
            continue;
        }
        qInfo().noquote().nospace() << Tag << "Removing expired message: " << message.getId();
        // Failed deletions are ignored; the audio file only while it still
        // lies in the messages folder.
        QFile::remove(joinPath(folder, message.getName() + QStringLiteral(".json")));
        // The JSON file is always removed. The audio file is removed only while its link still
        // passes the check against the messages folder as configured now.
        if (refusalReason(message).isEmpty())
            QFile::remove(message.getPassengerAudioFilepath());
        it = m_messages.erase(it);
    }
}

void AnnouncerPrivate::loadFromPath(const QString& path)
{
    const QDateTime now = QDateTime::currentDateTime();
    qInfo().noquote().nospace() << Tag << "Loading messages at " << now.toString(Qt::ISODate)
                                << "from " << path;
    // Only *.json entries are listed, sorted by name. Directories matching the pattern are listed
    // too and are then reported as unopenable.
    const QFileInfoList entries = QDir(path).entryInfoList(
        {QStringLiteral("*.json")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = entry.filePath();
        QFile file(entryPath);
        if (entry.isDir() || !file.open(QIODevice::ReadOnly)) {
            qCritical().noquote().nospace() << Tag << "Could not open " << entryPath;
            continue;
        }
        // The files are written as UTF-8 and read back as such.
        QJsonParseError error{};
        // A file with a parse error is skipped; it is neither loaded nor deleted.
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError) {
            qCritical().noquote().nospace() << Tag << "Malformed json: " << entryPath;
            continue;
        }
        qInfo().noquote().nospace() << Tag << "Loaded message: " << entryPath;
        const Message::Passenger message(document.object());
        const QString reason = refusalReason(message);
        if (!reason.isEmpty()) {
            qWarning().noquote().nospace() << Tag << "Refusing message " << message.getId()
                                           << " with audio link '"
                                           << manager::logExcerpt(message.getPassengerAudioFilepath())
                                           << "': " << reason;
            continue;
        }
        // A message whose expiry is not later than now has its JSON file and its audio file
        // deleted at load, the audio only after refusalReason has passed.
        if (now < message.getExpiry()) {
            // A message already held keeps its last-played time.
            m_messages.emplace(static_cast<unsigned int>(message.getId()), message);
        } else {
            // The file is closed before removal, so this object's open handle is released first.
            file.close();
            QFile::remove(entryPath);
            QFile::remove(message.getPassengerAudioFilepath());
        }
    }
}
