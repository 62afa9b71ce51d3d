#include "data/backoffice/common/BackgroundPriority.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tulvan {

namespace {
// Niceness of a background thread.
constexpr int BackgroundNice = 10;
} // namespace

void lowerThisThreadsPriority()
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), BackgroundNice);
#endif
}

} // namespace tulvan
