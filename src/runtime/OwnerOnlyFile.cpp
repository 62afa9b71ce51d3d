#include "runtime/OwnerOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager {

bool makeOwnerOnly(const QString& path, bool create)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::stat(native.constData(), &status) != 0) {
        if (errno != ENOENT || !create)
            return false;
        // Created with the narrow mode from the start: no moment in which
        // another user could open it.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        if (::stat(native.constData(), &status) != 0)
            return false;
    }
    if (!S_ISREG(status.st_mode))
        return false;
    if ((status.st_mode & 07777) == 0600)
        return true;
    return ::chmod(native.constData(), 0600) == 0;
}

} // namespace manager
