#include "data/backoffice/common/SerialWorker.h"

#include "data/backoffice/common/BackgroundPriority.h"

namespace tulvan {

SerialWorker::~SerialWorker()
{
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->quit = true;
        m_state->wake.notify_one();
        // Jobs handed over before the end still run, and what they held is
        // gone before this returns: they may use their owner.
        m_state->idle.wait(lock, [this] { return m_state->jobs.empty() && !m_state->busy; });
    }
    if (m_thread.joinable())
        m_thread.detach();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread(&SerialWorker::run, m_state);
    }
    m_state->wake.notify_one();
}

void SerialWorker::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->jobs.empty() && !m_state->busy; });
}

void SerialWorker::run(const std::shared_ptr<State>& state)
{
    lowerThisThreadsPriority();
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state] { return state->quit || !state->jobs.empty(); });
        if (state->jobs.empty())
            return;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->busy = true;
        lock.unlock();
        job();
        // Whatever the job held goes before anyone learns it ran.
        job = nullptr;
        lock.lock();
        state->busy = false;
        if (state->jobs.empty())
            state->idle.notify_all();
    }
}

} // namespace tulvan
