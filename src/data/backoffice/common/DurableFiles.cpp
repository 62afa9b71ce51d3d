/*
 * Opens a folder read-only with POSIX calls and fsyncs it, so that entries renamed into it reach
 * the disk; syncFolderOf applies this to a file's containing folder.
 */
#include "data/backoffice/common/DurableFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tulvan {
namespace DurableFiles {

bool syncFolder(const QString& folder, QString* errorText)
{
    // An empty folder name stands for the current working directory.
    const QByteArray path = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int result = 0;
    // A signal interrupting fsync (EINTR) leaves nothing synced, so the call is repeated.
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; nothing more can be done there.
    if (result == 0 || error == EINVAL || error == ENOTSUP)
        return true;
    if (errorText)
        *errorText = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool syncFolderOf(const QString& filePath, QString* errorText)
{
    return syncFolder(QFileInfo(filePath).absolutePath(), errorText);
}

} // namespace DurableFiles
} // namespace tulvan
