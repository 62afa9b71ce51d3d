#pragma once

#include "data/backoffice/cache/CacheFiles.h"
#include "data/backoffice/cache/HeldLines.h"
#include "data/backoffice/cache/Utils.h"
#include "data/backoffice/common/SerialWorker.h"
#include "runtime/FileStamp.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace tulvan {

class Connector;

// What tells one synchronised cache's log lines and files from another's.
struct SyncedCacheTexts {
    QString tag;         // component tag ahead of every line, with its space
    QString syncKey;     // key of the cache's date in ".sync"
    QString fileName;    // data file in the storage folder
    QString dataName;    // "Loading <dataName> from file : ..."
    QString syncingText; // request line; %1 device, %2 last sync date
    QString changedText; // warning at the end of a sync that changed data
};

// The part every cache kept in a file and synchronised through the
// connector shares: start and its schedule, stop, the date in ".sync", the
// choice of a full or incremental sync, loading and atomic saving, and the
// end of a sync (linked and swapped in, then saved, the date stored only
// once the data is on disk). The subclass owns the tables.
//
// At the end of an answer that came over the network, the save and the date
// are written on the cache's writer thread, so that the thread serving cards
// is not held for the file's write and sync: in the order the answers ended,
// each date after its own data, nothing after stop(). The end's signals
// (dataChanged, syncEnded) follow once both are written. An answer handed
// to the connector directly is saved before that call returns, as before.
//
// Deletions and lists of one sync answer are kept as they come and applied
// together, once the answer's end came, to one working copy of the tables,
// linked and swapped in at once: a sync carrying thousands of deletions
// copies each table it touches once, and nobody ever sees part of an answer.
// For an answer that came over the network this runs on the connector's
// answer thread (see Connector::answerWorker), shared by every cache of the
// connector, so the caches apply one answer after another, in order, and the
// fare cache links to the route data of the answers before; the thread
// serving cards only hands the changes over and, once they are swapped in,
// carries on with the end (log, save, signals) as before.
class SyncedCache : public QObject
{
    Q_OBJECT

public:
    ~SyncedCache() override;

    void start(int minutes);
    // Stops the timer and cuts the sources off: no later synchronisation
    // request or answer changes this cache. Lookups keep working. An answer
    // whose end came is applied, saved and dated (with its signals) before
    // this returns; changes of an answer whose end has not come yet are
    // dropped whole, as the rest of it no longer reaches this cache. Nothing
    // is written after it.
    void stop();
    bool isStopped() const;

    QDateTime lastSyncDate() const;
    void setLastSyncDate(const QDateTime& date);

    // Returns once every answer handed over is swapped in, its save and
    // date are on disk and its signals went out.
    void waitForWrites();

    // A cache whose records link to this one's: linked anew on the answer
    // thread right after an answer's changes were swapped in there, so that
    // it follows them before dataChanged goes out. Until stop().
    void addFollower(SyncedCache& follower);

public slots:
    void syncWithTulvan();
    void loadFromFile();
    // False when the file could not be written. Saves handed to the writer
    // before are written first.
    bool saveToFile();
    virtual void associate() = 0;
    virtual void printSummary() = 0;
    // Removes the record and swaps the tables in at once (after the
    // answers already handed over).
    void onEntityDeleted(const QString& tableName, int id);

signals:
    void syncStarted();
    void dataChanged();
    void syncEnded();

protected:
    SyncedCache(Connector& connector, const QString& deviceId, const QString& storagePath,
                const SyncedCacheTexts& texts, QObject* parent);

    // Connections of the received lists, the cache's own sync end and any
    // other source; cut again by stop().
    virtual QList<QMetaObject::Connection> connectSources() = 0;
    virtual bool anyTableEmpty() = 0;
    virtual void requestData(const QDateTime& lastSyncDate) = 0;
    // Builds the tables from the file's object and swaps them in.
    virtual void readTables(const QJsonObject& root) = 0;
    // The same tables, written to the file element by element.
    virtual CacheFiles::JsonArrayMembers savedTables() = 0;
    // Removes the record from the working tables; false when the table is
    // not this cache's or holds no such record. Only within a Change.
    virtual bool removeEntity(const QString& tableName, int id) = 0;

    // One received list or deletion, applied to the working tables; true
    // when it changed them.
    using Change = std::function<bool()>;
    using Changes = QVector<Change>;
    // Keeps a change of the answer being received, for its end.
    void receive(Change change);
    // Applies the changes to a working copy of the current tables, then
    // links and swaps them in at once when any changed them; true when any
    // did. Each change goes once applied, with the list it held. On the
    // answer thread, or on this one while nothing is handed over.
    virtual bool applyChanges(Changes changes) = 0;
    // Applies the changes received so far (and the ones given) here, after
    // every answer handed over before.
    bool applyNow(Changes more = Changes());

    // Builds the tables from the file's object on any thread; what it
    // returns swaps them in, on this thread.
    using FileReader = std::function<std::function<void()>(const QJsonObject& root)>;
    // Reads the file on the writer thread now, so that start() (or the
    // first loadFromFile) only swaps the tables in, unless the file changed
    // meanwhile. For the end of a subclass's constructor: the cache is
    // started a while after it is made, and a large file held the thread
    // serving cards for tens of milliseconds.
    void readFileAhead(FileReader reader);

    // For the swap of a file's tables that were linked when read: start()
    // links them no more; lines are the linking's, logged after the load's.
    void linkedOnLoad(const HeldLines& lines) { m_linkedOnLoad = lines; }

    // The end of this cache's part of a sync answer.
    void finishSync(const QDateTime& syncDate);
    // The end of an answer (also one without this cache's end): what was
    // received is swapped in, not saved yet.
    void endOfAnswer();
    // For the destructor of each final subclass, before anything of it goes:
    // returns once nothing of this cache runs on another thread, nor will.
    void leaveOtherThreads();
    // On the answer thread, for a cache following another: links the
    // current tables again and swaps them in.
    virtual void followChanges() {}
    // Lets what the closure holds go on the answer thread, without waiting.
    void releaseOnAnswerThread(std::function<void()> holder);
    const QString& tag() const { return m_texts.tag; }
    Connector& connector() const { return m_connector; }
    const QString& deviceId() const { return m_deviceId; }

private:
    static constexpr qint64 LargeFileBytes = 1024 * 1024;
    struct FileRead {
        enum class Result { NotOpened, SyntaxError, Read };
        Result result = Result::NotOpened;
        // The file as found on disk before reading, to tell whether it
        // changed since.
        manager::FileStamp stamp;
        QString error;         // the parser's text
        std::function<void()> swapIn;
        qint64 readMs = 0;
    };
    // Reads and parses the file; any thread.
    static FileRead readFile(const QString& path, const FileReader& reader);
    // The read made ahead, once; none when none was made or it was taken.
    std::optional<FileRead> takeReadAhead();

    // What the writer did for one end of a sync.
    struct Written {
        bool changed = false; // the tables had changed: a save was asked for
        bool saved = false;
    };
    // On the answer thread, then (the rest) here: the received changes
    // swapped in, and with an end the save handed to the writer.
    void applyLater(const std::optional<QDateTime>& syncEnd);
    // The end once the answer's changes are swapped in; when nobody waits
    // for it, the save and the date go to the writer. `tables`: what the
    // answer left, when taken on the answer thread.
    void endSync(const QDateTime& syncDate, bool nobodyWaits,
                 const std::optional<CacheFiles::JsonArrayMembers>& tables = std::nullopt);
    // Runs done() here, after what the other threads finished before.
    void completeHere(std::function<void()> done);
    // What the other threads finished, in order; false when nothing was
    // waiting.
    bool deliverCompleted();

    void connectSignals();
    // Returns once nothing of this cache runs on another thread.
    void waitForOtherThreads();
    // Follows no other cache from now on.
    void leaveLeader();
    void deleteEntity(const QString& tableName, int id, bool swapInNow);
    QString filePath() const;
    // The file from the tables, under the update mutex; any thread.
    bool writeFile(const CacheFiles::JsonArrayMembers& tables);
    // Signals and flag of an end whose save and date are written.
    void endWritten(const Written& written);
    // Hands the save (when changed) and the date to the writer; the tables
    // swapped in now unless given.
    void writeLater(const QDateTime& syncDate, bool changed,
                    const std::optional<CacheFiles::JsonArrayMembers>& taken);

    Connector& m_connector;
    const SyncedCacheTexts m_texts;
    QTimer m_timer;
    QMutex m_updateMutex;
    const QString m_storagePath;
    QString m_deviceId;
    bool m_changed = false;
    bool m_stopped = false;
    QList<QMetaObject::Connection> m_connections;
    // Changes of the answer being received, for its end.
    Changes m_received;
    // Caches following this one, and the one this one follows.
    std::mutex m_followersMutex;
    QList<SyncedCache*> m_followers;
    SyncedCache* m_leader = nullptr;
    // Filled by the other threads, emptied here.
    std::mutex m_completedMutex;
    std::deque<std::function<void()>> m_completed;
    std::optional<FileRead> m_readAhead; // under m_completedMutex
    // Set by the swap of tables linked when read, until start() took it.
    std::optional<HeldLines> m_linkedOnLoad;
    bool m_readAheadPosted = false;
    // The connector's answer thread; kept while this cache lives.
    const std::shared_ptr<SerialWorker> m_answers;
    // This cache's answers handed to the answer thread and not yet applied.
    std::atomic<int> m_answerJobs{0};
    // Last member: gone first, so a save still running finishes while
    // everything it uses is there.
    SerialWorker m_writer;
};

// The tables of a cache, published as one read-only snapshot: changes and
// linking build new tables (new record copies where links are set) and swap
// them in under the exclusive guard, so a lookup on another thread holds the
// guard only to take the snapshot and never sees a table or a relation list
// change. One thread at a time builds and swaps: the answer thread while it
// applies this cache's changes, this thread only once nothing of this cache
// is left there.
template <typename TablesType>
class SyncedTables : public SyncedCache
{
public:
    using Tables = TablesType;
    using Snapshot = QSharedPointer<const Tables>;

    // The current tables, for lookups, summaries and tests.
    Snapshot snapshot() const
    {
        std::shared_lock<std::shared_mutex> lock(m_guard);
        return m_tables;
    }

protected:
    SyncedTables(Connector& connector, const QString& deviceId, const QString& storagePath,
                 const SyncedCacheTexts& texts, QObject* parent)
        : SyncedCache(connector, deviceId, storagePath, texts, parent)
        , m_tables(new Tables)
    {
    }

    ~SyncedTables() override
    {
        // Thousands of records go with the last tables: not on this thread
        // (the back office is set up anew while cards are served).
        releaseOnAnswerThread([tables = std::exchange(m_tables, Snapshot())] {});
    }

    // Fills next's hash indexes, taking current's where a table is the same.
    virtual void index(Tables& next, const Tables& current) const = 0;
    // The tables with every link set, on fresh copies of the linked records
    // that no reader holds yet.
    virtual Tables linked(const Tables& tables) = 0;

    // Links the current tables again and swaps them in, after the answers
    // handed over; changes of an answer whose end has not come stay out.
    void relink()
    {
        waitForWrites();
        relinkHere();
    }
    // The same on the thread that swaps this cache's tables in now.
    void relinkHere() { publish(linked(*snapshot())); }

    // readFileAhead with the tables tablesFrom builds (any thread).
    void readTablesAhead(Tables (*tablesFrom)(const QJsonObject& root))
    {
        readFileAhead([this, tablesFrom](const QJsonObject& root) -> std::function<void()> {
            auto tables = std::make_shared<Tables>(tablesFrom(root));
            return [this, tables] { replaceTables(std::move(*tables)); };
        });
    }

    // The same, linked and indexed there too, for a cache whose links go to
    // no other cache: start() then only swaps them in. The linking's lines
    // are logged once they are swapped in.
    void readLinkedTablesAhead(Tables (*tablesFrom)(const QJsonObject& root))
    {
        readFileAhead([this, tablesFrom](const QJsonObject& root) -> std::function<void()> {
            auto tables = std::make_shared<Tables>();
            auto lines = std::make_shared<HeldLines>();
            {
                const HeldLines::Scope held(*lines);
                *tables = linked(tablesFrom(root));
            }
            index(*tables, Tables());
            return [this, tables, lines] {
                publish(std::move(*tables), Indexed::Already);
                linkedOnLoad(*lines);
            };
        });
    }

    // A record handed to a caller: it shares ownership of the snapshot it
    // came from, so the records it links to (some only weakly, as links
    // run both ways) live as long as the caller holds it.
    template <typename T>
    static QSharedPointer<T> hold(const Snapshot& tables, const QSharedPointer<T>& record)
    {
        if (!record)
            return record;
        return QSharedPointer<T>(record.data(), [tables, record](T*) {});
    }
    template <typename T>
    static QVector<QSharedPointer<T>> hold(const Snapshot& tables, QVector<QSharedPointer<T>> records)
    {
        for (QSharedPointer<T>& record : records)
            record = hold(tables, record);
        return records;
    }

    // Swaps next in. Only one thread at a time swaps, so the current ones
    // cannot move meanwhile.
    enum class Indexed { No, Already };
    void publish(Tables&& next, Indexed indexed = Indexed::No)
    {
        if (indexed == Indexed::No)
            index(next, *snapshot());
        Snapshot incoming(new Tables(std::move(next)));
        Snapshot retired;
        {
            std::unique_lock<std::shared_mutex> lock(m_guard);
            retired = m_tables;
            m_tables = incoming;
        }
        // The retired tables are released here, outside the guard, unless a
        // reader still holds them or a record handed out from them.
    }

    // Replaces every table.
    void replaceTables(Tables&& next) { publish(std::move(next)); }

    bool applyChanges(Changes changes) override
    {
        bool changed = false;
        for (Change& change : changes) {
            changed = change() || changed;
            // Its records are in the working tables now: the received list
            // is not needed while the rest is applied and linked.
            change = Change();
        }
        changes.clear();
        if (!m_work)
            return changed;
        Tables next = std::move(*m_work);
        const bool workChanged = m_workChanged;
        discardChanges();
        // Records and their links go out in one swap: a reader never sees a
        // received record before it is linked.
        if (workChanged)
            publish(linked(next));
        return changed;
    }

    // A received list, kept for the answer's end; its line is logged when it
    // is applied, in the order the answer brought it.
    template <typename T>
    void receiveRecords(const char* text, const typename T::List& list,
                        typename T::Map Tables::*table)
    {
        receive([this, text, list, table] {
            qInfo().noquote().nospace() << tag() << text << list.size();
            typename T::Map& map = changing(table);
            for (const typename T::Ptr& record : list) {
                const typename T::Ptr own = claimedOrCopy(record);
                map.insert(own->id(), own);
            }
            return true;
        });
    }

    template <typename T>
    void receiveLinks(const char* text, const typename T::List& list,
                      typename T::MultiMap Tables::*table,
                      void (*add)(typename T::MultiMap&, const typename T::List&))
    {
        receive([this, text, list, table, add] {
            qInfo().noquote().nospace() << tag() << text << list.size();
            typename T::List own = list;
            for (typename T::Ptr& record : own)
                record = claimedOrCopy(record);
            add(changing(table), own);
            return true;
        });
    }

    // A received record this cache may link in place: a record the caller
    // hands to another cache too is claimed by one of them only, and the
    // other works on its own copy.
    template <typename T>
    static QSharedPointer<T> claimedOrCopy(const QSharedPointer<T>& record)
    {
        return claimedOrCopy(record, 0);
    }

    // The record itself when this cache claimed it on receipt (no reader
    // can see it yet), else an unlinked copy to link.
    template <typename T>
    static QSharedPointer<T> linkable(const QSharedPointer<T>& record)
    {
        return record->isClaimedForLinking() ? record : QSharedPointer<T>::create(*record);
    }

    // A table (Map or MultiMap) of linkable() records under the same keys,
    // in the same order; carry(copy, held) gives a copy what it keeps of the
    // record it copies. A table whose records were all just received and
    // claimed here is itself the answer, shared: their links are set in
    // place, and a large answer's tables are not built a second time.
    template <typename Table, typename Carry>
    static Table relinkable(const Table& table, Carry carry)
    {
        if (allClaimedForLinking(table))
            return table;
        Table result = table;
        for (auto it = result.begin(); it != result.end(); ++it) {
            const auto held = it.value();
            it.value() = linkable(held);
            if (it.value() != held)
                carry(it.value(), held);
        }
        return result;
    }
    template <typename Table>
    static Table relinkable(const Table& table)
    {
        return relinkable(table, [](const auto&, const auto&) {});
    }

    // A map of linkable() records under their own ids, each handed to link
    // first, in the map's order: the map itself when its records were all
    // just received and claimed here and each is held under its own id.
    template <typename T, typename Link>
    static typename T::Map relinkedById(const typename T::Map& map, Link link)
    {
        bool underOwnIds = true;
        for (auto it = map.constBegin(); it != map.constEnd() && underOwnIds; ++it)
            underOwnIds = it.key() == it.value()->id();
        if (underOwnIds && allClaimedForLinking(map)) {
            for (const typename T::Ptr& record : map)
                link(record);
            return map;
        }
        typename T::Map result;
        for (const typename T::Ptr& held : map) {
            const typename T::Ptr record = linkable(held);
            link(record);
            result.insert(record->id(), record);
        }
        return result;
    }

    template <typename Table>
    static bool allClaimedForLinking(const Table& table)
    {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (!it.value()->isClaimedForLinking())
                return false;
        }
        return true;
    }

    // Once linked, the records go out to readers and never change again.
    template <typename Table>
    static void markPublished(const Table& table)
    {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            it.value()->markPublished();
    }

    // Removes the record with own id id from a table (Map or MultiMap).
    template <typename T, typename Table>
    bool remove(Table Tables::*table, int id)
    {
        Table& t = working().*table;
        if (!Utils::deleteIndexed<T>(t, id, m_ownIds[&t]))
            return false;
        m_workChanged = true;
        return true;
    }

private:
    template <typename T>
    static auto claimedOrCopy(const QSharedPointer<T>& record, int)
            -> decltype(record->claimForLinking(), QSharedPointer<T>())
    {
        return record->claimForLinking() ? record : QSharedPointer<T>::create(*record);
    }
    // Records that are never linked in place need no claim.
    template <typename T>
    static QSharedPointer<T> claimedOrCopy(const QSharedPointer<T>& record, long)
    {
        return record;
    }

    // The working copy, made from the current tables at the first change;
    // only the tables that change are copied, when they first change. It
    // exists only while applyChanges runs.
    Tables& working()
    {
        if (!m_work)
            m_work.emplace(*snapshot());
        return *m_work;
    }

    // A table about to change other than by deletions: its own-id index
    // no longer holds.
    template <typename Table>
    Table& changing(Table Tables::*table)
    {
        Table& t = working().*table;
        m_ownIds.remove(&t);
        m_workChanged = true;
        return t;
    }

    void discardChanges()
    {
        m_work.reset();
        m_workChanged = false;
        m_ownIds.clear();
    }

    mutable std::shared_mutex m_guard;
    Snapshot m_tables;
    std::optional<Tables> m_work;
    bool m_workChanged = false;
    // By table of the working copy.
    QHash<const void*, Utils::OwnIdIndex> m_ownIds;
};

} // namespace tulvan
