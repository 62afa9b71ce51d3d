#pragma once

// Helpers the benchmarks share: waiting in the event loop, and the figures
// of a set of times.

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

// Runs the event loop until the condition holds or the time is up, looking
// every pollMs.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs, int pollMs = 5)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(pollMs);
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    return condition() || loop.exec() == 0;
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Of a non-empty set of times.
inline Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, std::size_t(q * times.size()))];
    };
    return {at(0.5), at(0.99), times.back()};
}

} // namespace bench
