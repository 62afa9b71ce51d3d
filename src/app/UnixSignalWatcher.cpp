/*
 * Carries SIGINT and SIGTERM from an asynchronous C handler into the event loop through one socket
 * pair. The handler writes the signal number as a single byte into one end; a QSocketNotifier on
 * the other end wakes the loop, and onReadable reads the byte and emits terminationRequested. The
 * pair is file-global and made once, so every watcher shares it.
 */
#include "app/UnixSignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_socketPair[2] = {-1, -1};

void onUnixSignal(int signalNumber)
{
    // The interrupted code may be about to read errno; write() must not
    // change it underneath.
    const int savedErrno = errno;
    // Only the low byte of the signal number is sent; SIGINT and SIGTERM both fit.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_socketPair[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

bool UnixSignalWatcher::installHandlers()
{
    // The pair is made only on the first call; later calls reuse it.
    if (g_socketPair[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_socketPair) != 0)
        return false;

    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // Only now may they come: a pending one reaches the handler above.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    return true;
}

UnixSignalWatcher::UnixSignalWatcher(QObject* parent)
    : QObject(parent)
{
    if (!installHandlers())
        return;
    m_notifier = new QSocketNotifier(g_socketPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::onReadable);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    // After the watcher is gone, both signals take their default action again.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void UnixSignalWatcher::onReadable()
{
    unsigned char byte = 0;
    if (::read(g_socketPair[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}
