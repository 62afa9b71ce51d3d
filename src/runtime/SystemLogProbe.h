#pragma once

#include <QByteArray>

#include <chrono>

namespace manager {

// Whether the machine's system log takes lines: whether a connection to
// its socket is accepted, as the C library's syslog() makes it (a datagram
// socket, or a stream socket where the log listens on one). The socket is
// asked at most once every interval and the answer kept meanwhile: while
// nothing listens, syslog() would try to connect again at every line.
class SystemLogProbe
{
public:
    static constexpr std::chrono::milliseconds DefaultInterval{1000};

    explicit SystemLogProbe(const QByteArray& socketPath = defaultSocketPath(),
                            std::chrono::milliseconds interval = DefaultInterval);

    bool reachable() { return reachable(std::chrono::steady_clock::now()); }
    bool reachable(std::chrono::steady_clock::time_point now);

    // Where syslog() sends its lines.
    static QByteArray defaultSocketPath();

private:
    bool answers() const;

    QByteArray m_socketPath;
    std::chrono::milliseconds m_interval;
    bool m_asked = false;
    bool m_reachable = false;
    std::chrono::steady_clock::time_point m_askedAt;
};

} // namespace manager
