// A background thread's scheduling: niceness 10 and, where the kernel keeps
// a time slice per thread, a longer slice than the default, so that a thread waking with
// the default slice takes the processor from it at once.
#include "data/backoffice/common/BackgroundPriority.h"

#include <QtTest>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace {

struct Attributes {
    std::uint32_t size = sizeof(Attributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

Attributes attributesOfThisThread()
{
    Attributes a;
    syscall(SYS_sched_getattr, 0, &a, sizeof a, 0);
    return a;
}

} // namespace

class TestBackgroundPriority : public QObject
{
    Q_OBJECT
private slots:
    void lowersOnlyTheCallingThread();
};

void TestBackgroundPriority::lowersOnlyTheCallingThread()
{
    const Attributes before = attributesOfThisThread();
    Attributes lowered;
    Attributes ofItsChild;
    std::thread background([&] {
        tulvan::lowerThisThreadsPriority();
        lowered = attributesOfThisThread();
        std::thread child([&] { ofItsChild = attributesOfThisThread(); });
        child.join();
    });
    background.join();

    // Niceness 10, or the process's own when it was started lower still.
    const int expectedNice = std::max(before.nice, 10);
    QCOMPARE(lowered.policy, before.policy);
    QCOMPARE(lowered.nice, expectedNice);
    // Threads the background thread starts are background threads too.
    QCOMPARE(ofItsChild.nice, expectedNice);
    QCOMPARE(ofItsChild.runtime, lowered.runtime);
    // The caller's own thread is left as it was.
    const Attributes after = attributesOfThisThread();
    QCOMPARE(after.nice, before.nice);
    QCOMPARE(after.runtime, before.runtime);
    if (lowered.runtime == 0)
        QSKIP("this kernel keeps no time slice per thread");
    QCOMPARE(lowered.runtime, std::uint64_t(20'000'000));
}

QTEST_GUILESS_MAIN(TestBackgroundPriority)
#include "tst_background_priority.moc"
