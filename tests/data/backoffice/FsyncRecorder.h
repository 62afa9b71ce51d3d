#pragma once

// Records every fsync and fdatasync the test process makes, with what the
// descriptor names, by standing in for the C library's functions (calls
// from the Qt and project libraries resolve to these first). Include in ONE
// source file of a test executable.

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <dlfcn.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fsynctest {

struct SyncEvent {
    bool folder = false; // the descriptor was a folder
    QString path;        // what it names (a folder's path, or a file's)
    QString note;        // what the observer saw at that moment
};

class FsyncRecorder
{
public:
    // Called at every folder sync; its result lands in the event's note.
    static void setFolderObserver(std::function<QString(const QString&)> observer)
    {
        QMutexLocker lock(&mutex());
        observerRef() = std::move(observer);
    }
    static void clear()
    {
        QMutexLocker lock(&mutex());
        eventsRef().clear();
    }
    static QList<SyncEvent> events()
    {
        QMutexLocker lock(&mutex());
        return eventsRef();
    }
    // Folder syncs of the folder.
    static QList<SyncEvent> folderSyncs(const QString& folder)
    {
        QList<SyncEvent> result;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        for (const SyncEvent& e : events()) {
            if (e.folder && e.path == canonical)
                result << e;
        }
        return result;
    }

    static void record(int fd)
    {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return;
        SyncEvent event;
        event.folder = S_ISDIR(st.st_mode);
        char link[4096];
        const ssize_t n = readlink(QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1().constData(), link,
                                   sizeof link - 1);
        if (n > 0)
            event.path = QString::fromLocal8Bit(link, int(n));
        std::function<QString(const QString&)> observer;
        {
            QMutexLocker lock(&mutex());
            observer = observerRef();
        }
        if (event.folder && observer)
            event.note = observer(event.path);
        QMutexLocker lock(&mutex());
        eventsRef() << event;
    }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QList<SyncEvent>& eventsRef()
    {
        static QList<SyncEvent> e;
        return e;
    }
    static std::function<QString(const QString&)>& observerRef()
    {
        static std::function<QString(const QString&)> o;
        return o;
    }
};

} // namespace fsynctest

extern "C" int fsync(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    fsynctest::FsyncRecorder::record(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
    fsynctest::FsyncRecorder::record(fd);
    return real(fd);
}
