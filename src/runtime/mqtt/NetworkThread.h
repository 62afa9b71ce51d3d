#pragma once

#include <atomic>
#include <functional>
#include <thread>

// One connection's network work on a thread of its own: it waits on the
// socket (for writing too while wantWrite() says so) and calls readable(),
// writable() and, just after each second of the monotonic clock begins,
// second(). Each returns false once the socket is gone, which ends the
// thread at once: the descriptor may be reused by then and is never waited
// on again. readable() is given the thread's stop request: it may read
// several packets, and stop() waits for it, so it looks between them.
class NetworkThread
{
public:
    struct Work
    {
        std::function<bool(const std::atomic<bool>& stopping)> readable;
        std::function<bool()> writable;
        std::function<bool()> second;
        std::function<bool()> wantWrite;
    };

    // Starts at once. The socket must stay open until the thread has ended
    // or stop() has returned.
    NetworkThread(int socket, Work work);
    // Stops and waits for the thread.
    ~NetworkThread();

    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    // Asks the thread to look at wantWrite() again.
    void nudge();
    // Waits until the thread's current call has returned (a read ends after
    // its current packet) and ends it. Never from the thread itself.
    void stop();

private:
    void run();
    void wake();

    const int m_socket;
    int m_wakeFd = -1;
    Work m_work;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
