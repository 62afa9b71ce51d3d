/*
 * Runs one connection's socket work on a thread of its own: run() polls the socket and an eventfd,
 * hands readiness to the work's readable and writable hooks and calls second() once per
 * whole-second tick. It ends when any hook returns false or stop() is set; nudge() and stop()
 * write to the eventfd so that a sleeping poll returns at once.
 */
#include "runtime/mqtt/NetworkThread.h"

#include "runtime/mqtt/KeepAliveClock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>


NetworkThread::NetworkThread(int socket, Work work)
    : m_socket(socket)
    , m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_work(std::move(work))
{
    m_thread = std::thread([this] { run(); });
}

NetworkThread::~NetworkThread()
{
    stop();
    if (m_wakeFd != -1)
        ::close(m_wakeFd);
}

void NetworkThread::nudge()
{
    wake();
}

void NetworkThread::stop()
{
    m_stopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void NetworkThread::wake()
{
    if (m_wakeFd == -1)
        return; // the thread then looks at least once a second
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(m_wakeFd, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

void NetworkThread::run()
{
    int64_t tickMs = KeepAliveClock::nextTickMs(KeepAliveClock::nowMs());
    while (!m_stopping) {
        pollfd fds[2] = {};
        fds[0].fd = m_socket;
        // Write readiness is asked for only while the work has bytes waiting; a writable socket
        // would otherwise end every poll at once.
        fds[0].events = short(POLLIN | (m_work.wantWrite() ? POLLOUT : 0));
        fds[1].fd = m_wakeFd;
        fds[1].events = POLLIN;
        // Sleeps at most until the tick: at 4500 ms the tick is 5002, a 502 ms timeout.
        const int timeout = int(std::max<int64_t>(0, tickMs - KeepAliveClock::nowMs()));
        const int ready = ::poll(fds, m_wakeFd == -1 ? 1 : 2, timeout);
        if (m_stopping)
            return;
        if (ready < 0 && errno != EINTR)
            fds[0].revents = POLLIN; // let the read find out what is wrong
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            // Emptied so that the eventfd does not wake every later poll.
            while (::read(m_wakeFd, &count, sizeof(count)) > 0) {
            }
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) && !m_work.readable(m_stopping))
            return;
        if ((fds[0].revents & POLLOUT) && !m_work.writable())
            return;
        const int64_t now = KeepAliveClock::nowMs();
        if (now >= tickMs) {
            tickMs = KeepAliveClock::nextTickMs(now);
            if (!m_work.second())
                return;
        }
    }
}
