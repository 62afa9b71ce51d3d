#include "data/backoffice/cache/SyncedCache.h"

#include "data/backoffice/cache/CacheFiles.h"
#include "data/backoffice/connector/Connector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tulvan {

SyncedCache::SyncedCache(Connector& connector, const QString& deviceId,
                         const QString& storagePath, const SyncedCacheTexts& texts,
                         QObject* parent)
    : QObject(parent)
    , m_connector(connector)
    , m_texts(texts)
    , m_storagePath(storagePath)
    , m_deviceId(deviceId)
    , m_answers(connector.answerWorker())
{
    m_timer.setSingleShot(false);
}

SyncedCache::~SyncedCache()
{
    // The final class waited for the answer thread already; what is left
    // there only lets the tables go. Nothing new is written at destruction;
    // a save already running ends whole.
    leaveLeader();
    {
        std::lock_guard<std::mutex> lock(m_followersMutex);
        for (SyncedCache* follower : qAsConst(m_followers))
            follower->m_leader = nullptr;
    }
    m_writer.waitUntilIdle();
}

void SyncedCache::releaseOnAnswerThread(std::function<void()> holder)
{
    m_answers->post(std::move(holder));
}

void SyncedCache::leaveOtherThreads()
{
    leaveLeader();
    waitForOtherThreads();
}

void SyncedCache::leaveLeader()
{
    if (!m_leader)
        return;
    // Waits for a relink of this cache running on the answer thread.
    std::lock_guard<std::mutex> lock(m_leader->m_followersMutex);
    m_leader->m_followers.removeAll(this);
    m_leader = nullptr;
}

void SyncedCache::addFollower(SyncedCache& follower)
{
    if (follower.m_leader)
        return;
    follower.m_leader = this;
    std::lock_guard<std::mutex> lock(m_followersMutex);
    m_followers.append(&follower);
}

void SyncedCache::waitForOtherThreads()
{
    // Only for this cache's own answers, or its leader's (which relink this
    // one there): the answer thread, shared with the other caches and at a
    // lower priority, may be busy letting another cache's tables go.
    if (m_answerJobs.load() > 0 || (m_leader && m_leader->m_answerJobs.load() > 0))
        m_answers->waitUntilIdle();
    // An answer being applied may hand nothing further to the writer: only
    // this thread does.
    m_writer.waitUntilIdle();
}

QString SyncedCache::filePath() const
{
    return QDir(m_storagePath).filePath(m_texts.fileName);
}

// ---------------------------------------------------------------------------
// Start, stop, synchronisation

void SyncedCache::start(int minutes)
{
    if (m_stopped)
        return;
    loadFromFile();
    if (!m_linkedOnLoad)
        associate();
    m_linkedOnLoad.reset();
    printSummary();
    connectSignals();
    if (minutes >= 1) {
        syncWithTulvan();
        m_timer.start(CacheFiles::periodMs(minutes));
    }
}

void SyncedCache::stop()
{
    waitForWrites();
    m_received.clear();
    leaveLeader();
    m_stopped = true;
    m_timer.stop();
    for (const QMetaObject::Connection& c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    qInfo().noquote().nospace() << tag() << "Stopped: no further synchronisation.";
}

bool SyncedCache::isStopped() const
{
    return m_stopped;
}

void SyncedCache::connectSignals()
{
    if (!m_connections.isEmpty())
        return;
    m_connections
            << connect(&m_timer, &QTimer::timeout, this, &SyncedCache::syncWithTulvan)
            << connect(&m_connector, &Connector::entityDeleted, this,
                       [this](const QString& tableName, int id) { deleteEntity(tableName, id, false); })
            // Every answer ends with this, also one that brings none of
            // this cache's lists or no end of its own.
            << connect(&m_connector, &Connector::onSyncEnd, this, [this] { endOfAnswer(); });
    m_connections << connectSources();
}

QDateTime SyncedCache::lastSyncDate() const
{
    return CacheFiles::readSyncDate(m_storagePath, m_texts.syncKey, tag());
}

void SyncedCache::setLastSyncDate(const QDateTime& date)
{
    CacheFiles::writeSyncDate(m_storagePath, m_texts.syncKey, date, tag());
}

void SyncedCache::syncWithTulvan()
{
    if (m_stopped) {
        qWarning().noquote().nospace() << tag() << "WARNING: Syncing refused, the cache was stopped.";
        return;
    }
    QDateTime date = lastSyncDate();
    qInfo().noquote().nospace()
            << tag() << m_texts.syncingText.arg(m_deviceId, date.toString(CacheFiles::dateFormat()));
    if (!m_updateMutex.tryLock()) {
        qWarning().noquote().nospace() << tag() << "WARNING: Syncing not allowed while db is updating.";
        return;
    }
    if (anyTableEmpty()) {
        qWarning().noquote().nospace() << tag() << "WARNING: Some data are empty. Performing full sync.";
        date = QDateTime();
    }
    requestData(date);
    m_updateMutex.unlock();
    emit syncStarted();
}

void SyncedCache::receive(Change change)
{
    if (!m_stopped)
        m_received.append(std::move(change));
}

bool SyncedCache::applyNow(Changes more)
{
    waitForWrites();
    Changes changes = std::exchange(m_received, Changes());
    changes += more;
    if (changes.isEmpty() || !applyChanges(std::move(changes)))
        return false;
    m_changed = true;
    return true;
}

void SyncedCache::endOfAnswer()
{
    if (m_stopped)
        return;
    if (m_connector.isApplyingReceivedAnswer())
        applyLater(std::nullopt);
    else
        applyNow();
}

void SyncedCache::applyLater(const std::optional<QDateTime>& syncEnd)
{
    if (m_received.isEmpty() && !syncEnd)
        return;
    // Nobody waits for this answer: it is linked and swapped in on the
    // answer thread, after the answers before; its end goes on here.
    ++m_answerJobs;
    m_answers->post([this, changes = std::exchange(m_received, Changes()), syncEnd]() mutable {
        const bool changed = !changes.isEmpty() && applyChanges(std::exchange(changes, Changes()));
        if (changed) {
            std::lock_guard<std::mutex> lock(m_followersMutex);
            for (SyncedCache* follower : qAsConst(m_followers))
                follower->followChanges();
        }
        // Taken now: a later answer may be swapped in here before this end
        // is handled, and this answer's date goes with this answer's data.
        std::optional<CacheFiles::JsonArrayMembers> tables;
        if (changed && syncEnd)
            tables = savedTables();
        completeHere([this, changed, syncEnd, tables] {
            if (changed)
                m_changed = true;
            if (syncEnd)
                endSync(*syncEnd, true, tables);
        });
        // Last: this cache may go once nothing of it runs here.
        --m_answerJobs;
    });
}

void SyncedCache::finishSync(const QDateTime& syncDate)
{
    if (m_stopped)
        return;
    if (m_connector.isApplyingReceivedAnswer()) {
        applyLater(syncDate);
        return;
    }
    // Linked and swapped in first; saved after.
    applyNow();
    endSync(syncDate, false);
}

void SyncedCache::endSync(const QDateTime& syncDate, bool nobodyWaits,
                          const std::optional<CacheFiles::JsonArrayMembers>& tables)
{
    const bool changed = m_changed;
    if (changed)
        qWarning().noquote().nospace() << tag() << m_texts.changedText;
    if (nobodyWaits) {
        // Nobody waits for this end: the writer saves what is swapped in now.
        m_changed = false;
        writeLater(syncDate, changed, tables);
        return;
    }
    waitForWrites();
    Written written;
    written.changed = changed;
    // The date moves on only with the data on disk; otherwise the next
    // incremental sync asks for the same changes again.
    written.saved = !changed || saveToFile();
    if (written.saved)
        setLastSyncDate(syncDate);
    m_changed = false;
    endWritten(written);
}

void SyncedCache::writeLater(const QDateTime& syncDate, bool changed,
                             const std::optional<CacheFiles::JsonArrayMembers>& taken)
{
    // Records once published never change, so the writer reads them while
    // this thread goes on.
    CacheFiles::JsonArrayMembers tables;
    if (changed)
        tables = taken ? *taken : savedTables();
    m_writer.post([this, syncDate, changed, tables = std::move(tables)] {
        Written written;
        written.changed = changed;
        written.saved = !changed || writeFile(tables);
        if (written.saved)
            setLastSyncDate(syncDate);
        completeHere([this, written] { endWritten(written); });
    });
}

void SyncedCache::completeHere(std::function<void()> done)
{
    {
        std::lock_guard<std::mutex> lock(m_completedMutex);
        m_completed.push_back(std::move(done));
    }
    // Dropped with this cache when it is gone by then.
    QMetaObject::invokeMethod(this, [this] { deliverCompleted(); }, Qt::QueuedConnection);
}

bool SyncedCache::deliverCompleted()
{
    bool any = false;
    for (;;) {
        std::function<void()> done;
        {
            std::lock_guard<std::mutex> lock(m_completedMutex);
            if (m_completed.empty())
                return any;
            done = std::move(m_completed.front());
            m_completed.pop_front();
        }
        any = true;
        done();
    }
}

void SyncedCache::endWritten(const Written& written)
{
    if (written.changed) {
        printSummary();
        // Not on disk: saved again at the next end.
        if (!written.saved)
            m_changed = true;
        emit dataChanged();
    }
    emit syncEnded();
}

void SyncedCache::waitForWrites()
{
    // What is delivered may hand more over (an applied answer its save).
    do
        waitForOtherThreads();
    while (deliverCompleted());
}

void SyncedCache::onEntityDeleted(const QString& tableName, int id)
{
    deleteEntity(tableName, id, true);
}

void SyncedCache::deleteEntity(const QString& tableName, int id, bool swapInNow)
{
    if (m_stopped)
        return;
    const auto logDeleted = [this, tableName, id] {
        qWarning().noquote().nospace()
                << tag() << QStringLiteral("WARN: Deleted entity from '%1' with id : %2").arg(tableName).arg(id);
    };
    if (!swapInNow) {
        receive([this, tableName, id, logDeleted] {
            if (!removeEntity(tableName, id))
                return false;
            logDeleted();
            return true;
        });
        return;
    }
    // Swapped in (linked) before its line, as a deletion on its own always was.
    bool removed = false;
    applyNow({[this, tableName, id, &removed] { return removed = removeEntity(tableName, id); }});
    if (removed)
        logDeleted();
}

// ---------------------------------------------------------------------------
// File

void SyncedCache::readFileAhead(FileReader reader)
{
    m_readAheadPosted = true;
    m_writer.post([this, path = filePath(), reader = std::move(reader)] {
        FileRead read = readFile(path, reader);
#ifdef __GLIBC__
        // The parsed file, many times its size, was freed on this thread;
        // the allocator would keep it for this thread alone.
        if (read.stamp.size >= LargeFileBytes)
            malloc_trim(0);
#endif
        std::lock_guard<std::mutex> lock(m_completedMutex);
        m_readAhead = std::move(read);
    });
}

std::optional<SyncedCache::FileRead> SyncedCache::takeReadAhead()
{
    if (!m_readAheadPosted)
        return std::nullopt;
    m_readAheadPosted = false;
    m_writer.waitUntilIdle();
    std::lock_guard<std::mutex> lock(m_completedMutex);
    return std::exchange(m_readAhead, std::nullopt);
}

SyncedCache::FileRead SyncedCache::readFile(const QString& path, const FileReader& reader)
{
    QElapsedTimer timer;
    timer.start();
    FileRead read;
    // Taken first: a change during the read shows as a changed stamp.
    read.stamp = manager::FileStamp::of(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        read.result = FileRead::Result::SyntaxError;
        read.error = error.errorString();
        return read;
    }
    read.swapIn = reader(document.object());
    read.result = FileRead::Result::Read;
    read.readMs = timer.elapsed();
    return read;
}

void SyncedCache::loadFromFile()
{
    const QString path = filePath();
    qInfo().noquote().nospace() << tag() << "Loading " << m_texts.dataName << " from file : " << path;
    QElapsedTimer timer;
    timer.start();

    // The file replaces the tables after the answers handed over.
    waitForWrites();
    m_linkedOnLoad.reset();
    std::optional<FileRead> read = takeReadAhead();
    qint64 readAheadMs = 0;
    if (read && read->stamp == manager::FileStamp::of(path))
        readAheadMs = read->readMs;
    else
        read = readFile(path, [this](const QJsonObject& root) -> std::function<void()> {
            return [this, root] { readTables(root); };
        });
    switch (read->result) {
    case FileRead::Result::NotOpened:
        qWarning().noquote().nospace() << tag() << "WARN: Could not open file : " << path;
        return;
    case FileRead::Result::SyntaxError:
        qCritical().noquote().nospace() << tag() << "ERROR: JSON syntax error : " << read->error;
        return;
    case FileRead::Result::Read:
        break;
    }
    {
        QMutexLocker lock(&m_updateMutex);
        read->swapIn();
    }
    qInfo().noquote().nospace() << tag() << "Loading completed in : " << readAheadMs + timer.elapsed()
                                << " msec(s)";
    if (m_linkedOnLoad)
        m_linkedOnLoad->replay();
}

bool SyncedCache::saveToFile()
{
    // An earlier save still waiting would otherwise land over this one.
    waitForWrites();
    return writeFile(savedTables());
}

bool SyncedCache::writeFile(const CacheFiles::JsonArrayMembers& tables)
{
    const QString path = filePath();
    qInfo().noquote().nospace() << tag() << "Saving " << m_texts.dataName << " to file : " << path;
    QElapsedTimer timer;
    timer.start();

    QMutexLocker lock(&m_updateMutex);
    if (!CacheFiles::writeJsonArraysAtomically(path, tables, tag()))
        return false;
    qInfo().noquote().nospace() << tag() << "Saving completed in : " << timer.elapsed() << " msec(s)";
    return true;
}

} // namespace tulvan
