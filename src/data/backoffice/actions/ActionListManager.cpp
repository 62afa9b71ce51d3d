/*
 * Keeps two things for the back office reached through the Connector: the list of remote card
 * actions and the reports of actions carried out on cards. The list arrives through
 * Connector::actionListReceived, is merged by id, cleaned of superseded actions, saved as JSON on
 * the thread pool and reloaded when the file changes from outside. Executed actions go into the
 * record store, and processPending sends the due ones one at a time behind a send gate; an answer
 * or the watchdog books the result and sends the next one. Separate mutexes guard the list, the
 * record in flight, the unsaved records, saves and the known file content, because the validation
 * thread, the manager's thread and the pool all reach them. stop() sets a flag that every delivery
 * step checks.
 */
#include "data/backoffice/actions/ActionListManager.h"

#include "data/backoffice/common/DurableFiles.h"
#include "data/backoffice/connector/Connector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <limits>
#include <mutex>

namespace tulvan {

namespace {

const char* const kTag = "[tulvan::ActionListManager] ";
const QString kListFile = QStringLiteral("action-list.json");
const QString kRecordFile = QStringLiteral("actionRecordList.db");
const QString kCompleted = QStringLiteral("COMPLETED");

// Returns an empty array when the file cannot be opened, so callers cannot tell a missing file
// from an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

// The record store lives in the same folder as the list file, as actionRecordList.db.
ActionListManager::ActionListManager(Connector& connector, const QString& deviceId, const QString& folder,
                                     QObject* parent)
    : QObject(parent)
    , m_connector(connector)
    , m_actionRecords(QSharedPointer<Database>::create(QDir(folder).filePath(kRecordFile)))
    , m_fileWatcher(this)
    , m_syncTimer(this)
    , m_resendTimer(this)
    , m_folder(folder)
    , m_deviceId(deviceId)
    , m_clock(systemClock())
    , m_reportWatchdog(this)
    , m_reloadTimer(this)
{
    // The watchdog fires once, ReportWatchdogMs (10000 ms) after it is armed, and only for the
    // serial it was armed with.
    m_reportWatchdog.setSingleShot(true);
    m_reportWatchdog.setInterval(ReportWatchdogMs);
    connect(&m_reportWatchdog, &QTimer::timeout, this, &ActionListManager::onReportWatchdog);
    // Each notification restarts this 200 ms timer, so a burst of changes leads to one reload.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(ReloadSettleMs);
    connect(&m_reloadTimer, &QTimer::timeout, this, &ActionListManager::onReloadSettled);
    // Answers are handled whether or not the periodic sync runs, so a report
    // sent by a manager that was never started still releases its gate.
    m_connectorConnections << connect(&m_connector, &Connector::actionCompleteAnswered, this,
                                      &ActionListManager::processActionCompleteAnswer);
    // Watching begins here, before start(), so outside edits are noticed on an idle manager too; a
    // file that does not exist yet is watched only after the first save restarts the watcher.
    startWatcher();
}

ActionListManager::~ActionListManager()
{
    // Saves run as pool jobs that use this object, so none may outlive it.
    waitForSaves();
}

void ActionListManager::setClock(Clock clock)
{
    // The store gets the same clock, so its due checks and the retry dates from nextSendDate use
    // one time source.
    m_actionRecords.setClock(clock);
    QMutexLocker locker(&m_clockMutex);
    m_clock = std::move(clock);
}

QDateTime ActionListManager::now() const
{
    // Guarded so that setClock can swap the function while another thread asks for the time.
    QMutexLocker locker(&m_clockMutex);
    return m_clock();
}

QString ActionListManager::listFilePath() const
{
    return QDir(m_folder).filePath(kListFile);
}

void ActionListManager::start(int minutes)
{
    // With 0, or after stop(), nothing is loaded, connected or timed.
    if (minutes == 0 || isStopped())
        return;
    // The order matters: cleanup and lastActionId need the loaded list, and connectSignals must
    // come before the first sync so its answer reaches processNewList.
    loadFromFile();
    printSummary();
    cleanup();
    connectSignals();
    cleanActionRecords();
    checkUnsent();
    syncWithTulvan();
    // A negative period leaves the sync at start as the only one. A period
    // beyond what a timer holds (about 24 days) is cut to that.
    if (minutes > 0) {
        // For example 60 minutes gives 3,600,000 ms, while 40,000 minutes gives 2,400,000,000 ms,
        // more than the int maximum of 2,147,483,647, and is cut to that maximum.
        const qint64 period = qint64(minutes) * 60000;
        m_syncTimer.start(static_cast<int>(std::min<qint64>(period, std::numeric_limits<int>::max())));
    }
    // Pending reports are checked every minute, whatever the sync period.
    m_resendTimer.start(60000);
}

void ActionListManager::stop()
{
    // Pairs with the acquire load in isStopped(), so other threads see the flag without a lock.
    m_stopped.storeRelease(1);
    for (const QMetaObject::Connection& c : qAsConst(m_connectorConnections))
        disconnect(c);
    m_connectorConnections.clear();
    m_syncTimer.stop();
    m_resendTimer.stop();
    m_reportWatchdog.stop();
    m_reloadTimer.stop();
    stopWatcher();
    // A report still in flight is left to finish: aborting it would not
    // undo what the back office may already have received. Its row stays
    // unanswered and the next manager sends it again when it is due.
    qInfo().noquote().nospace() << kTag << "Stopped: no further synchronisation or delivery.";
}

bool ActionListManager::isStopped() const
{
    return m_stopped.loadAcquire() != 0;
}

void ActionListManager::connectSignals()
{
    // A second start() would otherwise connect each handler again, and every timeout and list
    // would then be handled twice.
    if (m_signalsConnected)
        return;
    m_signalsConnected = true;
    connect(&m_syncTimer, &QTimer::timeout, this, &ActionListManager::syncWithTulvan);
    connect(&m_resendTimer, &QTimer::timeout, this, &ActionListManager::checkUnsent);
    m_connectorConnections << connect(&m_connector, &Connector::actionListReceived, this,
                                      &ActionListManager::processNewList);
}

int ActionListManager::lastActionId() const
{
    QMutexLocker locker(&m_listMutex);
    // Last in list order; merged actions with new ids are appended, so this is the newest
    // received. 0 for an empty list.
    return m_actions.isEmpty() ? 0 : m_actions.last()->id();
}

void ActionListManager::syncWithTulvan()
{
    const int id = lastActionId();
    if (isStopped()) {
        qWarning().noquote().nospace() << kTag << "WARNING: Syncing refused, the manager was stopped.";
        return;
    }
    qInfo().noquote().nospace() << kTag << QStringLiteral("Syncing Action List with Tulvan : actionId=%1").arg(id);
    // The lock is only probed: while another thread loads or merges, the request is skipped rather
    // than blocking, and the next timer tick tries again. It is released at once, so the request
    // itself runs unlocked.
    if (!m_listMutex.tryLock()) {
        qWarning().noquote().nospace() << kTag << "WARNING: Syncing not allowed while db is updating.";
        return;
    }
    m_listMutex.unlock();
    m_connector.requestActionList(id);
    emit syncStarted();
}

// An action received again replaces the one held, in its place, so that it
// is never held (and carried out on a card) twice.
void ActionListManager::mergeLocked(const Action::List& list)
{
    // Example: held ids [5, 7] and received [7', 9] give [5, 7', 9]. A duplicate id inside the
    // received list also replaces its earlier copy, because each new id is put in the index.
    QHash<int, int> indexById;
    indexById.reserve(m_actions.size() + list.size());
    for (int i = 0; i < m_actions.size(); ++i)
        indexById.insert(m_actions.at(i)->id(), i);
    for (const Action::Ptr& action : list) {
        if (!action)
            continue;
        const auto found = indexById.constFind(action->id());
        if (found != indexById.constEnd()) {
            m_actions[found.value()] = action;
        } else {
            indexById.insert(action->id(), m_actions.size());
            m_actions.append(action);
        }
    }
}

void ActionListManager::processNewList(Action::List list)
{
    if (isStopped())
        return;
    qInfo().noquote().nospace() << kTag << "New action list received : " << list.size() << " item(s)";
    // Stopped and restarted so the next period counts from this list's arrival; the interval is 0,
    // so no restart happens, unless start() set a positive period.
    m_syncTimer.stop();
    {
        QMutexLocker locker(&m_listMutex);
        mergeLocked(list);
    }
    printSummary();
    cleanup();
    emit dataChanged();
    if (m_syncTimer.interval() > 0)
        m_syncTimer.start();
    // Saved after cleanup, so the file holds the cleaned list.
    scheduleSave();
}

Action::List ActionListManager::actionsByStatusLocked(const QString& status, int counter) const
{
    Action::List result;
    for (const Action::Ptr& action : m_actions) {
        // At least the given counter here, while actionsByUid takes only counters strictly above
        // it.
        if (action->counter() >= counter && action->status() == status)
            result.append(action);
    }
    return result;
}

Action::List ActionListManager::actionsByStatus(const QString& status, int counter) const
{
    QMutexLocker locker(&m_listMutex);
    return actionsByStatusLocked(status, counter);
}

// The index holds a shallow copy of the list it was built from: any change
// to the list detaches it from that copy, so a changed list is told by one
// pointer comparison, wherever the change was made.
void ActionListManager::indexByUidLocked() const
{
    // An append, removeAt or replacement on m_actions detaches it from this copy, so the test
    // fails and the index is rebuilt.
    if (m_indexedActions.isSharedWith(m_actions))
        return;
    m_actionsByUid.clear();
    m_actionsByUid.reserve(m_actions.size());
    for (const Action::Ptr& action : m_actions) {
        if (action)
            m_actionsByUid[action->smartCardUuid()].append(action);
    }
    m_indexedActions = m_actions;
}

Action::List ActionListManager::actionsByUid(const QString& uid, int counter) const
{
    QMutexLocker locker(&m_listMutex);
    indexByUidLocked();
    Action::List result;
    const auto found = m_actionsByUid.constFind(uid);
    if (found == m_actionsByUid.constEnd())
        return result;
    // The card's actions in the list's order.
    for (const Action::Ptr& action : found.value()) {
        // Completed actions are never offered to the validator, and only counters above the card's
        // are.
        if (action->counter() > counter && action->status() != kCompleted)
            result.append(action);
    }
    return result;
}

void ActionListManager::cleanup()
{
    // Read before locking, because lastActionId takes the same non-recursive mutex.
    const int lastId = lastActionId();
    qInfo().noquote().nospace() << kTag << QStringLiteral("Cleaning up Action List (lastActionId=%1)").arg(lastId);
    QMutexLocker locker(&m_listMutex);
    QElapsedTimer timer;
    timer.start();
    const QString format = Action::dateFormat();
    // The completed actions are held as shared pointers, so removing them from m_actions below
    // does not free them during the loop.
    const Action::List completed = actionsByStatusLocked(kCompleted, 0);
    int removed = 0;
    for (const Action::Ptr& done : completed) {
        int i = 0;
        while (i < m_actions.size()) {
            const Action::Ptr& action = m_actions.at(i);
            // Same card and token, an id up to the completed one's, and below the last id. Example
            // with lastId 12: a completed action 8 for card A and token T removes A/T actions 3
            // and 8, but keeps 10 and also 12, the last one.
            if (action->smartCardUuid() == done->smartCardUuid() && action->accountToken() == done->accountToken()
                && action->id() <= done->id() && action->id() < lastId) {
                qInfo().noquote().nospace()
                    << kTag << "Deleting action : id=" << action->id() << ", uid=" << action->smartCardUuid()
                    << ", token=" << action->accountToken() << ", status=" << action->status()
                    << ", actionDate=" << action->actionDate().toString(format) << ", completedActionId=" << done->id()
                    << ", completedDate=" << done->actionDate().toString(format);
                m_actions.removeAt(i);
                ++removed;
            } else {
                ++i;
            }
        }
    }
    // Unlocked before logging, so the list is not held longer than the removal.
    locker.unlock();
    qInfo().noquote().nospace() << kTag << "Operation completed in " << timer.elapsed() << " msec(s). Deleted "
                                << removed << " action(s)";
}

void ActionListManager::printSummary()
{
    int unassigned = 0;
    int completed = 0;
    int replaced = 0;
    int total = 0;
    {
        QMutexLocker locker(&m_listMutex);
        unassigned = actionsByStatusLocked(QStringLiteral("UNASSIGNED"), 0).size();
        completed = actionsByStatusLocked(kCompleted, 0).size();
        replaced = actionsByStatusLocked(QStringLiteral("REPLACED"), 0).size();
        total = m_actions.size();
    }
    qInfo().noquote().nospace() << kTag << "--- ACTION LIST SUMMARY ---------------------";
    qInfo().noquote().nospace() << kTag << "Unassigned : " << unassigned;
    qInfo().noquote().nospace() << kTag << "Completed  : " << completed;
    qInfo().noquote().nospace() << kTag << "Replaced   : " << replaced;
    qInfo().noquote().nospace() << kTag << "Total      : " << total;
    qInfo().noquote().nospace() << kTag << "---------------------------------------------";
}

void ActionListManager::loadFromFile()
{
    const QString path = listFilePath();
    qInfo().noquote().nospace() << kTag << "Loading Action List Data from file : " << path;
    // The list is emptied first; a missing file or a syntax error leaves it empty in memory.
    QMutexLocker locker(&m_listMutex);
    m_actions.clear();
    QElapsedTimer timer;
    timer.start();
    const QByteArray bytes = readFile(path);
    {
        // Recorded even when parsing fails, so the watcher does not reload the same bytes again.
        QMutexLocker known(&m_knownMutex);
        m_knownContent = bytes;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote().nospace() << kTag << "ERROR: JSON syntax error : " << error.errorString();
        return;
    }
    Action::List loaded;
    // A document that is not an array gives an empty array here.
    const QJsonArray array = document.array();
    loaded.reserve(array.size());
    for (const QJsonValue& element : array)
        loaded.append(Action::fromJson(element.toObject()));
    // Merged rather than assigned, so duplicate ids in the file collapse to one action.
    mergeLocked(loaded);
    qInfo().noquote().nospace() << kTag << "Loading completed in : " << timer.elapsed() << " msec(s)";
}

void ActionListManager::scheduleSave()
{
    QMutexLocker locker(&m_futuresMutex);
    // Forget the saves that are done, so the list stays short.
    for (int i = m_saves.size() - 1; i >= 0; --i) {
        if (m_saves.at(i).isFinished())
            m_saves.removeAt(i);
    }
    // The job uses this object; the destructor waits for it through waitForSaves.
    m_saves.append(QtConcurrent::run(QThreadPool::globalInstance(), [this] { saveToFile(); }));
}

void ActionListManager::waitForSaves()
{
    QList<QFuture<void>> saves;
    {
        QMutexLocker locker(&m_futuresMutex);
        // Copied under the lock and waited on unlocked, so scheduleSave is not blocked meanwhile;
        // saves scheduled after the copy are not waited for.
        saves = m_saves;
    }
    for (QFuture<void>& save : saves)
        save.waitForFinished();
}

// Saves run one at a time, each writing a temporary file renamed over the
// list file, so the file is always whole and the newest save wins.
void ActionListManager::saveToFile()
{
    // Also taken by onReloadSettled, which therefore never reads the file in the middle of a save.
    QMutexLocker saveLock(&m_saveMutex);
    const QString path = listFilePath();
    qInfo().noquote().nospace() << kTag << "Saving Action List Data to file : " << path;
    QElapsedTimer timer;
    timer.start();
    QJsonArray array;
    {
        // Only the snapshot is taken under the list lock; serialising and writing happen without
        // it.
        QMutexLocker locker(&m_listMutex);
        for (const Action::Ptr& action : qAsConst(m_actions))
            array.append(action->toJson());
    }
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);

    QSaveFile file(path);
    // A short write counts as a failure, like a failed open.
    bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    QByteArray previous;
    {
        // Known before the rename, so the change notification it causes is
        // recognised as this manager's own.
        QMutexLocker known(&m_knownMutex);
        previous = m_knownContent;
        m_knownContent = bytes;
    }
    // commit() makes the rename; when open or write failed it is not called and the temporary file
    // is dropped.
    ok = ok && file.commit();
    // The rename survives a power cut only with the folder synced.
    QString syncError;
    if (ok && !DurableFiles::syncFolderOf(path, &syncError))
        qCritical().noquote().nospace() << kTag << "ERROR: Could not sync folder of : " << path << " (" << syncError
                                        << ")";
    if (!ok) {
        {
            QMutexLocker known(&m_knownMutex);
            // Restored so a later reload compares with what is really on disk rather than with
            // content that was never written.
            m_knownContent = previous;
        }
        qCritical().noquote().nospace() << kTag << "ERROR: Could not save Action List file : " << path << " : "
                                        << file.errorString();
    }
    // The watch follows the file that now stands under the path; the watcher
    // belongs to the manager's thread.
    QMetaObject::invokeMethod(this, [this] { startWatcher(); }, Qt::AutoConnection);
    qInfo().noquote().nospace() << kTag << "Saving completed in : " << timer.elapsed() << " msec(s)";
}

void ActionListManager::startWatcher()
{
    // Stopping first also removes the old connection, so the handler is never connected twice.
    stopWatcher();
    const QString path = listFilePath();
    if (QFileInfo::exists(path))
        m_fileWatcher.addPath(path);
    connect(&m_fileWatcher, &QFileSystemWatcher::fileChanged, this, &ActionListManager::onWatcherNotified);
}

void ActionListManager::stopWatcher()
{
    const QStringList files = m_fileWatcher.files();
    if (!files.isEmpty())
        m_fileWatcher.removePaths(files);
    disconnect(&m_fileWatcher, &QFileSystemWatcher::fileChanged, this, &ActionListManager::onWatcherNotified);
}

void ActionListManager::onWatcherNotified(const QString& path)
{
    // A file replaced on disk drops out of the watch.
    if (QFileInfo::exists(path) && !m_fileWatcher.files().contains(path))
        m_fileWatcher.addPath(path);
    m_reloadTimer.start();
}

void ActionListManager::onReloadSettled()
{
    // A save half done (its content already known, its rename not yet made)
    // would be taken for an outside change: look again once it is over,
    // without making the event loop wait for the disk.
    if (!m_saveMutex.tryLock()) {
        m_reloadTimer.start();
        return;
    }
    // Adopts the lock taken by tryLock, so every return below releases it.
    const std::unique_lock<QMutex> saveLock(m_saveMutex, std::adopt_lock);
    const QString path = listFilePath();
    const QByteArray bytes = readFile(path);
    {
        QMutexLocker known(&m_knownMutex);
        if (bytes == m_knownContent)
            return; // this manager's own save, or nothing new
    }
    onFileChanged(path);
}

void ActionListManager::onFileChanged(const QString& path)
{
    qWarning().noquote().nospace() << kTag << "WARN: Action List file changed : " << path;
    loadFromFile();
    printSummary();
    // loadFromFile does not touch the watch, so the path is added again if the replace dropped it.
    if (QFileInfo::exists(path) && !m_fileWatcher.files().contains(path))
        m_fileWatcher.addPath(path);
}

// --- Delivery of executed actions ---------------------------------------

void ActionListManager::setActionComplete(QSharedPointer<ActionRecord> record)
{
    if (!record)
        return;
    // A failed insert is kept in m_unsaved and retried first by the next processPending.
    if (!m_actionRecords.add(record)) {
        // Kept in memory and stored again at the next check, so no report is
        // lost while the process runs.
        qCritical().noquote().nospace() << kTag << "ERROR: Could not store Action Record, retrying later : cardUid="
                                        << record->smartCardUid();
        QMutexLocker locker(&m_unsavedMutex);
        m_unsaved.append(record);
    }
    // Runs even after a failed insert; it first retries the unsaved records.
    processPending();
}

void ActionListManager::retryUnsaved()
{
    QList<ActionRecord::Ptr> unsaved;
    {
        QMutexLocker locker(&m_unsavedMutex);
        // Swapped out so no lock is held during the inserts; records added meanwhile stay queued
        // behind those that fail again.
        unsaved.swap(m_unsaved);
    }
    if (unsaved.isEmpty())
        return;
    QList<ActionRecord::Ptr> still;
    for (const ActionRecord::Ptr& record : qAsConst(unsaved)) {
        if (m_actionRecords.add(record))
            qInfo().noquote().nospace() << kTag << "Stored Action Record on retry : cardUid=" << record->smartCardUid();
        else
            still.append(record);
    }
    if (!still.isEmpty()) {
        QMutexLocker locker(&m_unsavedMutex);
        // The records that fail again go in front, ahead of any that arrived during the retry.
        m_unsaved = still + m_unsaved;
    }
}

void ActionListManager::processPending()
{
    retryUnsaved();
    const QList<ActionRecord::Ptr> due = m_actionRecords.dueForSend();
    qInfo().noquote().nospace() << kTag << "Action Records due for send : " << due.size();
    // testAndSetAcquire lets only one caller move the gate from 0 to 1; the others return, and
    // their due rows are taken after the booking.
    if (due.isEmpty() || isStopped() || !m_sendGate.testAndSetAcquire(0, 1))
        return;
    // The last of the due list is sent; the rest waits for the next round.
    const ActionRecord::Ptr record = due.last();
    quint64 serial = 0;
    {
        QMutexLocker locker(&m_flightMutex);
        m_inFlightRecord = record;
        // The serial ties the watchdog to this send, so an arming meant for an earlier report does
        // nothing.
        serial = ++m_flightSerial;
    }
    qInfo().noquote().nospace() << kTag
                                << QStringLiteral("Sending Action Record (remaining=%1) :\n%2")
                                       .arg(QString::number(due.size() - 1), record->toString());
    // Counted before sending, so nextSendDate sees this attempt: a first failure gives attempt 1
    // and a retry after one minute.
    record->incSendAttempts(1);
    // Armed before the request; if the answer is booked first, the arming finds nothing in flight
    // and skips.
    startReportWatchdog(serial);
    m_connector.requestActionComplete(record->toJson(), ReportTimeoutMs, record->rowId());
}

// Whatever happens to the request (no address, no connection, a connector
// that never answers), the gate opens again after twice its time-out.
void ActionListManager::startReportWatchdog(quint64 serial)
{
    // Queued onto the manager's thread when called from the validation thread, because the timer
    // must be started on its own thread.
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            QMutexLocker locker(&m_flightMutex);
            if (!m_inFlightRecord || m_flightSerial != serial || isStopped())
                return; // already answered, or nothing is booked any more
            m_watchdogSerial = serial;
            m_reportWatchdog.start();
        },
        Qt::AutoConnection);
}

void ActionListManager::onReportWatchdog()
{
    if (isStopped())
        return;
    ActionRecord::Ptr record;
    {
        QMutexLocker locker(&m_flightMutex);
        // Nothing to do when an answer already booked the record or a newer report took its place.
        if (!m_inFlightRecord || m_flightSerial != m_watchdogSerial)
            return;
        record.swap(m_inFlightRecord);
    }
    qCritical().noquote().nospace() << kTag << "ERROR: No answer to Action Record within " << ReportWatchdogMs
                                    << " msec(s)";
    // The request given up on must not answer later: its answer would
    // belong to no record in flight.
    m_connector.abortActionComplete(record->rowId());
    book(record, 0, QString(), QString());
}

void ActionListManager::processActionCompleteResponse(int httpStatusCode, const QString& code,
                                                      const QString& message)
{
    if (isStopped())
        return;
    ActionRecord::Ptr record;
    {
        QMutexLocker locker(&m_flightMutex);
        // Takes whatever record is in flight, without checking that the answer belongs to it.
        record.swap(m_inFlightRecord);
    }
    if (!record) {
        qWarning().noquote().nospace() << kTag
                                       << "WARN: Action complete response received, but there is no pending record";
        return;
    }
    book(record, httpStatusCode, code, message);
}

void ActionListManager::processActionCompleteAnswer(qint64 recordId, int httpStatusCode, const QString& code,
                                                    const QString& message)
{
    if (isStopped())
        return;
    ActionRecord::Ptr record;
    {
        QMutexLocker locker(&m_flightMutex);
        // Taken only when the answer names the row in flight; an answer to an aborted or older
        // request is ignored.
        if (m_inFlightRecord && m_inFlightRecord->rowId() == recordId)
            record.swap(m_inFlightRecord);
    }
    if (!record) {
        qWarning().noquote().nospace()
                << kTag << "WARN: Action complete response received, but its record is not in flight : rowId="
                << recordId;
        return;
    }
    book(record, httpStatusCode, code, message);
}

void ActionListManager::book(const ActionRecord::Ptr& record, int httpStatusCode, const QString& code,
                             const QString& message)
{
    // Every booking ends the watchdog, whichever path called it.
    m_reportWatchdog.stop();
    const QString format = Action::dateFormat();
    qInfo().noquote().nospace() << kTag
                                << QStringLiteral("Action Record response received for action : id=%1, cardUid=%2")
                                       .arg(QString::number(record->action() ? record->action()->id() : 0),
                                            record->smartCardUid());
    const QString result = QStringLiteral("Result is : status=%1, code=%2, message=%3")
                               .arg(QString::number(httpStatusCode), code, message);
    bool stored = false;
    // Only 200 counts as delivered; any other status, 0 included, stores an error and a retry
    // date.
    if (httpStatusCode == 200) {
        qInfo().noquote().nospace() << kTag << result;
        stored = m_actionRecords.markAsOk(record, 200);
    } else {
        const QDateTime next = nextSendDate(record);
        if (httpStatusCode != 0)
            qCritical().noquote().nospace() << kTag << "ERROR: " << result;
        else
            qCritical().noquote().nospace() << kTag << "ERROR: Action Record response timeout";
        qInfo().noquote().nospace() << kTag
                                    << QStringLiteral("Scheduling re-transmit at : %1 (attempt=%2)")
                                           .arg(next.toString(format), QString::number(record->sendAttempts()));
        if (httpStatusCode != 0)
            stored = m_actionRecords.markAsError(record, httpStatusCode, code, message, next);
        else
            stored = m_actionRecords.markAsError(record, 0, QStringLiteral("TIMEOUT"),
                                                 QStringLiteral("No response received"), next);
    }
    // Opened after the store update, so the next processPending sees this row's new state.
    m_sendGate.storeRelease(0);
    // A row that could not be updated is still due; sending it again at once
    // would repeat the report in a tight loop, so the next check takes it.
    if (stored)
        processPending();
}

QDateTime ActionListManager::nextSendDate(QSharedPointer<ActionRecord> record) const
{
    // Without a record the attempt count is 0, which gives the one-minute delay.
    const int attempts = record ? record->sendAttempts() : 0;
    const QDateTime current = now();
    // Attempts 1–3 wait 60 s, 4–6 wait 15 min, 7–9 wait 1 h and 10–15 wait 6 h; from attempt 16 on
    // the fixed date below is returned.
    if (attempts <= 3)
        return current.addSecs(60);
    if (attempts <= 6)
        return current.addSecs(900);
    if (attempts <= 9)
        return current.addSecs(3600);
    if (attempts <= 15)
        return current.addSecs(21600);
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime); // given up
}

void ActionListManager::checkUnsent()
{
    qInfo().noquote().nospace() << kTag << "Checking for pending Action Records";
    // Each count is a separate query on the store, so the totals may not add up if a report is
    // booked meanwhile.
    const int ok = m_actionRecords.successfull().size();
    const int failed = m_actionRecords.failed().size();
    const int pending = m_actionRecords.pending().size();
    const int total = m_actionRecords.size();
    qInfo().noquote().nospace() << kTag << "--- COMPLETED ACTION RECORD SUMMARY ---------";
    qInfo().noquote().nospace() << kTag << "Sent OK    : " << ok;
    qInfo().noquote().nospace() << kTag << "Failed     : " << failed;
    qInfo().noquote().nospace() << kTag << "Pending    : " << pending;
    qInfo().noquote().nospace() << kTag << "Total      : " << total;
    qInfo().noquote().nospace() << kTag << "---------------------------------------------";
    if (failed > 0)
        qWarning().noquote().nospace() << kTag << "WARN: There are Action Records in the database that FAILED to be sent";
    // The summary is followed by a delivery attempt, so this timer also sends the rows whose retry
    // date has come.
    processPending();
}

void ActionListManager::cleanActionRecords()
{
    // Six months back from the manager's clock, not from the system time.
    const QDateTime limit = now().addMonths(-6);
    qInfo().noquote().nospace() << kTag << "Cleaning up Action Record list, deleting sent entries before : "
                                << limit.toString(Action::dateFormat());
    QElapsedTimer timer;
    timer.start();
    const int deleted = m_actionRecords.cleanup(limit);
    qInfo().noquote().nospace() << kTag << "Operation completed in " << timer.elapsed() << " msec(s). Deleted "
                                << deleted << " row(s)";
}

} // namespace tulvan
