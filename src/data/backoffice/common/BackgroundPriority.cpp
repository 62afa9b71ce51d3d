#include "data/backoffice/common/BackgroundPriority.h"

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#endif

namespace tulvan {

namespace {

// Niceness of a background thread.
constexpr int BackgroundNice = 10;

#ifdef __linux__
// A background thread's time slice, longer than the default one. The
// scheduler lets a thread that wakes with a shorter slice (every thread
// serving cards keeps the default) take the processor at once; otherwise a
// thread woken for a tap may wait for the background thread's slice to end,
// up to the next scheduler tick (4 ms at 250 Hz). Not much longer: on some
// kernels a thread that wakes while it is not yet due waits for the rest of
// the running slice. Kernels without a time slice per thread ignore it.
constexpr std::uint64_t BackgroundSliceNs = 20'000'000;

// The kernel's scheduling attributes (sched_setattr(2), first version).
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48, "the kernel's first layout");

// True when the thread's attributes were set; false where the call is missing.
bool setBackgroundAttributes()
{
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    SchedulingAttributes attributes;
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0)
        return false;
    // A policy set from outside (real time, idle) is the integrator's choice.
    if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH)
        return true;
    attributes.size = sizeof attributes;
    attributes.flags = 0;
    // Never above the process's own priority: raising it needs privileges.
    attributes.nice = std::max(attributes.nice, BackgroundNice);
    attributes.runtime = BackgroundSliceNs;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
    return false;
#endif
}
#endif

} // namespace

void lowerThisThreadsPriority()
{
#ifdef __linux__
    if (!setBackgroundAttributes()) {
        const auto thread = static_cast<id_t>(syscall(SYS_gettid));
        setpriority(PRIO_PROCESS, thread, std::max(getpriority(PRIO_PROCESS, thread), BackgroundNice));
    }
#endif
}

} // namespace tulvan
