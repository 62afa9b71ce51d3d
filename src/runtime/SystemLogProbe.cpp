/*
 * Tells whether the system log socket accepts a connection and keeps the answer: reachable()
 * probes again only on its first call or once the interval has passed since the last probe, so
 * with a zero interval every call probes. answers() tries a datagram socket first and a stream
 * socket only when the log refused that type.
 */
#include "runtime/SystemLogProbe.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace manager {

SystemLogProbe::SystemLogProbe(const QByteArray& socketPath, std::chrono::milliseconds interval)
    : m_socketPath(socketPath)
    , m_interval(interval)
{
}

QByteArray SystemLogProbe::defaultSocketPath()
{
    return QByteArrayLiteral(_PATH_LOG);
}

bool SystemLogProbe::reachable(std::chrono::steady_clock::time_point now)
{
    if (!m_asked || now - m_askedAt >= m_interval) {
        m_reachable = answers();
        m_askedAt = now;
        m_asked = true;
    }
    return m_reachable;
}

bool SystemLogProbe::answers() const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An empty path, or one that leaves no room for the terminating zero in the zeroed address,
    // counts as no log.
    if (m_socketPath.isEmpty() || std::size_t(m_socketPath.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, m_socketPath.constData(), std::size_t(m_socketPath.size()));
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int error = errno;
        ::close(fd);
        if (rc == 0)
            return true;
        // A stream socket refuses a datagram connection with this.
        if (error != EPROTOTYPE)
            return false;
    }
    return false;
}

} // namespace manager
