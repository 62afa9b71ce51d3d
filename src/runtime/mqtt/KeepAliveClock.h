#pragma once

#include <cstdint>
#include <ctime>

// libmosquitto times its keep-alive work in whole seconds of the monotonic
// clock, so running its misc loop just after each such second begins is as
// good as running it all the time. The owner's timer and the network thread
// both schedule that work from here.
class KeepAliveClock
{
public:
    // Milliseconds of the monotonic clock.
    static int64_t nowMs()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    // Just after the next whole second after nowMs begins.
    static int64_t nextTickMs(int64_t nowMs) { return (nowMs / 1000 + 1) * 1000 + 2; }

    static int msecsToNextTick()
    {
        const int64_t now = nowMs();
        return int(nextTickMs(now) - now);
    }
};
