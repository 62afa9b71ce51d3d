/*
 * Finds the socket pair that libmosquitto opens for a connect and points both of its ends at
 * /dev/null. The constructor takes a process-wide lock and records which descriptors are open.
 * silence() lists them again and keeps only the new ones that look like ends of an unnamed,
 * non-blocking local stream pair. It accepts them only when exactly two are found and a probe byte
 * written into one shows up queued on the other. release() frees the lock early; otherwise the
 * unique_lock frees it when the silencer is destroyed.
 */
#include "runtime/mqtt/WakeupPair.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A single process-wide mutex makes connects take turns. Without it, a pair made by another
// client's concurrent connect would also show up as new in the snapshot difference.
std::mutex& connectTurn()
{
    static std::mutex turn;
    return turn;
}

// Lists the entries of /proc/self/fd, skipping the directory's own descriptor and non-numeric
// names. The list is sorted so that silence() can binary_search it, and it is empty when /proc
// cannot be opened.
std::vector<int> openDescriptors()
{
    std::vector<int> descriptors;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return descriptors;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != own)
            descriptors.push_back(descriptor);
    }
    closedir(dir);
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

bool unnamed(int descriptor, bool peer)
{
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    const int rc = peer ? getpeername(descriptor, generic, &length)
                        : getsockname(descriptor, generic, &length);
    // An unnamed Unix socket reports an address holding only its family field. A length no larger
    // than sa_family_t therefore means no path, on this end or on its peer.
    return rc == 0 && length <= socklen_t(sizeof(sa_family_t));
}

bool isPairEnd(int descriptor)
{
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof(int);
    if (getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return false;
    length = sizeof(int);
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    const int flags = fcntl(descriptor, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) && unnamed(descriptor, false)
        && unnamed(descriptor, true);
}

int waitingBytes(int descriptor)
{
    int waiting = -1;
    return ioctl(descriptor, FIONREAD, &waiting) == 0 ? waiting : -1;
}

} // namespace

WakeupPairSilencer::WakeupPairSilencer()
    : m_turn(connectTurn())
    , m_before(openDescriptors())
{
}

WakeupPairSilencer::~WakeupPairSilencer() = default;

void WakeupPairSilencer::release()
{
    if (m_turn.owns_lock())
        m_turn.unlock();
}

bool WakeupPairSilencer::silence(int brokerSocket)
{
    if (m_before.empty())
        return false; // no /proc here
    std::vector<int> candidates;
    for (int descriptor : openDescriptors()) {
        if (descriptor != brokerSocket
            && !std::binary_search(m_before.begin(), m_before.end(), descriptor)
            && isPairEnd(descriptor))
            candidates.push_back(descriptor);
    }
    if (candidates.size() != 2)
        return false;
    int reader = candidates[0];
    int writer = candidates[1];
    // The reader is the end that already holds the queued byte, so the ends swap when
    // candidates[0] holds none. The next check then rejects pairs where neither end or both ends
    // hold bytes.
    if (waitingBytes(reader) == 0)
        std::swap(reader, writer);
    const int queued = waitingBytes(reader);
    if (queued < 1 || waitingBytes(writer) != 0)
        return false;
    const char probe = 0;
    // The writer's byte must raise the reader's count by exactly one (for example, 1 queued
    // becomes 2). Only then are the two proven to be each other's peers.
    if (write(writer, &probe, 1) != 1 || waitingBytes(reader) != queued + 1)
        return false;

    // The duplicates made by dup3 keep /dev/null open on their own, so this extra descriptor is
    // closed below whatever the outcome.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null == -1)
        return false;
    // Replaced in place: libmosquitto keeps the numbers and closes them itself.
    const bool silenced = dup3(null, writer, O_CLOEXEC) == writer
        && dup3(null, reader, O_CLOEXEC) == reader;
    close(null);
    return silenced;
}
