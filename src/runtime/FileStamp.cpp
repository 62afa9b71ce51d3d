/*
 * Turns a stat() of a path into a stamp of the file's identity, size and times. A path stat()
 * cannot read yields the default stamp with exists false, so any two such stamps compare equal.
 */
#include "runtime/FileStamp.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace manager {

FileStamp FileStamp::of(const char* path)
{
    struct stat info {};
    if (::stat(path, &info) != 0)
        return FileStamp();
    return from(info);
}

FileStamp FileStamp::of(const QString& path)
{
    return of(QFile::encodeName(path).constData());
}

FileStamp FileStamp::from(const struct stat& info)
{
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = std::uint64_t(info.st_dev);
    stamp.inode = std::uint64_t(info.st_ino);
    stamp.size = std::int64_t(info.st_size);
    // Seconds and nanoseconds become one count: 2 s and 500 ns give 2000000500.
    stamp.modifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changedNs = std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
           && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

} // namespace manager
