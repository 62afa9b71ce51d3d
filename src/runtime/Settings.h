#pragma once

#include "runtime/FileStamp.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSettings>
#include <QTimer>

#include <atomic>

namespace manager {

// The process-wide owner of the settings file: where it lives (beside the
// executable, named after the application with ".conf", unless switched),
// creating it when missing, watching it for changes and handing out QSettings
// objects opened on it. Made once, in the main thread, never destroyed.
class Settings : public QObject
{
    Q_OBJECT
public:
    static Settings* instance();

    // A new QSettings on the current file, in the native (INI) format; the
    // caller owns it. Any thread.
    QSettings* create();
    // Whether the file differs from the one the last create() found, and if
    // so reads it again as create() does (a new generation): one stat when
    // it is the same. Any thread.
    void readAgainIfChanged();
    // The file's name (last path component), its absolute directory and its
    // absolute path.
    QString name();
    QString path();
    QString filePath();
    // The nested JSON view of the keys stored in the current file.
    QJsonDocument toJsonDoc();

    // Switches to another existing file; keeps the current one otherwise.
    void setDefaultLocation(const QFileInfo& file);

    // True for an existing regular file; a directory does not count.
    static bool fileExists(const QFileInfo& file);

    QSettings::Format jsonFormat() const { return m_jsonFormat; }

    // Counts the changes of what a QSettings object of this process may read
    // from the file: writes through any view, the file changed on disk (seen
    // by create(), which re-reads it, and by the watcher) and a switch to
    // another file. Configuration views keep expanded values only while the
    // generation they were read at is current. The first generation is 1,
    // so a cache may hold 0 for "never read". Any thread; lock-free.
    static quint64 generation() { return s_generation.load(std::memory_order_acquire); }
    // Starts a new generation; call after the change is visible to readers.
    static void valuesChanged() { s_generation.fetch_add(1, std::memory_order_acq_rel); }

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

signals:
    void fileChanged();
    void locationChanged();

private:
    Settings();
    ~Settings() override = default;

    void onWatchedFileChanged(const QString& path);
    // A new generation when the file differs from the one the last create()
    // found or changed while the new object read it: a new QSettings object
    // reads a changed file again, for every object of the process (they share
    // one parsed copy). Called after the read, so that a view cannot keep
    // what it read before under the new generation.
    void noticeFileRead(const FileStamp& before, const FileStamp& after);
    void rewatch();
    // Sets the location and its names; the caller holds the write lock.
    void setLocation(const QFileInfo& file);

    QSettings::Format m_jsonFormat = QSettings::InvalidFormat;
    QFileInfo m_location;
    // The location's names, fixed when it is set: readers in other threads
    // copy these instead of asking the shared QFileInfo, which fills its
    // name cache on first read and so is not safe for concurrent readers.
    QString m_absoluteFilePath;
    QString m_fileName;
    QString m_absolutePath;
    QReadWriteLock m_lock;
    QFileSystemWatcher m_watcher;
    // Retries watching a file that was replaced and is not back yet.
    QTimer m_rewatchTimer;

    // The file as the last create() found it, guarded by its own mutex since
    // create() runs in any thread under the read lock.
    QMutex m_fileOnDiskMutex;
    FileStamp m_fileOnDisk;

    static std::atomic<quint64> s_generation;
};

} // namespace manager
