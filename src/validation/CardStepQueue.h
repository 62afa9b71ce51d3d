#pragma once

#include <deque>
#include <functional>

// The card road's steps, one at a time.
//
// A step may wait in a nested event loop of the validation thread (a
// blocking database lookup), and that loop delivers whatever else arrives
// meanwhile. A card event delivered there does not start another card's
// step inside the waiting one: it is held, and the held steps run in the
// order they arrived as soon as the running step has returned. So every
// card's signals come in the same order as when the cards are tapped one
// after another, and no step changes what a waiting step still uses.
class CardStepQueue
{
public:
    // Runs the step now, or, while another step runs, once that returns.
    void run(std::function<void()> step);

private:
    bool m_running = false;
    std::deque<std::function<void()>> m_held;
};
