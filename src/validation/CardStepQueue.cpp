#include "validation/CardStepQueue.h"

#include <utility>

void CardStepQueue::run(std::function<void()> step)
{
    if (m_running) {
        m_held.push_back(std::move(step));
        return;
    }
    m_running = true;
    step();
    // A held step may wait in its own nested loop and hold further ones.
    while (!m_held.empty()) {
        const std::function<void()> next = std::move(m_held.front());
        m_held.pop_front();
        next();
    }
    m_running = false;
}
