#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tulvan {

// Runs jobs one at a time, in the order they were handed over, on a thread
// of its own (started with the first job), at a lower priority than the
// threads serving cards. A job handed over is always run: waiting for the
// worker or destroying it lets every earlier job finish.
class SerialWorker
{
public:
    SerialWorker() = default;
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    // Runs what is left, then ends the thread.
    ~SerialWorker();

    void post(std::function<void()> job);
    // Returns once every job handed over before the call has run.
    void waitUntilIdle();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace tulvan
