#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
    // Returns once every job handed over has run; the thread then ends on
    // its own, without this waiting for it: at its lower priority, on a busy
    // processor, its end could take a while to be scheduled, and the caller
    // may be the thread serving cards.
    ~SerialWorker();

    void post(std::function<void()> job);
    // Returns once every job handed over before the call has run.
    void waitUntilIdle();

private:
    // Shared with the thread, which may outlive this object by its own end.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> jobs;
        bool busy = false;
        bool quit = false;
    };
    static void run(const std::shared_ptr<State>& state);

    const std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

} // namespace tulvan
