// Preloaded into the back-office tests of the ThreadSanitizer build
// (scripts/tsan-backoffice.sh). Debian's Qt is not built for the thread
// checker, so the ordering its mutexes, event queues and thread pool give
// is invisible to it and every hand-off between threads looks like a race.
// This library wraps the Qt calls the program makes and tells the checker
// the ordering they give:
// - QMutex, QReadWriteLock, QSemaphore, QWaitCondition: acquire and
//   release on the lock object, as for a pthread mutex.
// - Signals, posted events, invoked methods, pool tasks, future results:
//   a release on one shared token when they are handed over, an acquire
//   when any event is delivered, a pool task starts or a result is read.
//   Coarser than Qt's own ordering (per receiving thread), so a race whose
//   two sides are separated by such a hand-off in between may go unseen;
//   races between accesses that nothing orders are still reported.
// - A blocking queued call: what the other thread's function did is handed
//   back to the waiting caller.
// Only calls that go through the dynamic linker are seen: the program's own
// calls, not Qt's calls inside its own library. The script also tells the
// checker to skip accesses Qt and the system libraries make themselves
// (ignore_noninstrumented_modules): their own data is ordered by their own
// locks, which it cannot see either.
#include <QtCore/qglobal.h>
#include <QtCore/qnamespace.h>
#include <QtCore/qobjectdefs.h>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

namespace {

char handOff;

template <typename F>
F real(const char* name)
{
    static_assert(sizeof(F) == sizeof(void*), "function pointer");
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        __builtin_trap();
    return reinterpret_cast<F>(symbol);
}

void acquireHandOff() { __tsan_acquire(&handOff); }
void releaseHandOff() { __tsan_release(&handOff); }

bool onEvent(void**)
{
    acquireHandOff();
    return false;
}

// Same size and register classes as QDeadlineTimer.
struct Deadline {
    long long t1;
    unsigned t2;
    int type;
};
static_assert(sizeof(Deadline) == 16, "passed in two registers like QDeadlineTimer");

// Runs the function object of a blocking call and hands what it did back
// to the waiting caller (the receiver may be a plain QObject, whose event()
// is Qt's own and not seen below).
struct HandBack : QtPrivate::QSlotObjectBase {
    explicit HandBack(QtPrivate::QSlotObjectBase* inner)
        : QSlotObjectBase(&impl)
        , inner(inner)
    {
    }
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* me = static_cast<HandBack*>(self);
        if (which == Call) {
            me->inner->call(receiver, args);
            releaseHandOff();
        } else if (which == Destroy) {
            me->inner->destroyIfLastRef();
            delete me;
        } else if (ret) {
            *ret = false;
        }
    }
    QtPrivate::QSlotObjectBase* inner;
};

__attribute__((constructor)) void registerEventHook()
{
    QInternal::registerCallback(QInternal::EventNotifyCallback, onEvent);
}

} // namespace

#define REAL(type, name) static const auto fn = real<type>(name)

extern "C" {

// QMutex (also behind QMutexLocker and QRecursiveMutex)
void _ZN6QMutex4lockEv(void* self)
{
    REAL(void (*)(void*), "_ZN6QMutex4lockEv");
    fn(self);
    __tsan_acquire(self);
}
bool _ZN6QMutex7tryLockEi(void* self, int timeout)
{
    REAL(bool (*)(void*, int), "_ZN6QMutex7tryLockEi");
    const bool locked = fn(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN6QMutex6unlockEv(void* self)
{
    REAL(void (*)(void*), "_ZN6QMutex6unlockEv");
    __tsan_release(self);
    fn(self);
}

// QReadWriteLock
void _ZN14QReadWriteLock11lockForReadEv(void* self)
{
    REAL(void (*)(void*), "_ZN14QReadWriteLock11lockForReadEv");
    fn(self);
    __tsan_acquire(self);
}
void _ZN14QReadWriteLock12lockForWriteEv(void* self)
{
    REAL(void (*)(void*), "_ZN14QReadWriteLock12lockForWriteEv");
    fn(self);
    __tsan_acquire(self);
}
bool _ZN14QReadWriteLock14tryLockForReadEi(void* self, int timeout)
{
    REAL(bool (*)(void*, int), "_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = fn(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
bool _ZN14QReadWriteLock15tryLockForWriteEi(void* self, int timeout)
{
    REAL(bool (*)(void*, int), "_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = fn(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN14QReadWriteLock6unlockEv(void* self)
{
    REAL(void (*)(void*), "_ZN14QReadWriteLock6unlockEv");
    __tsan_release(self);
    fn(self);
}

// QWaitCondition: the mutex is released while waiting and taken again.
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(void* self, void* mutex, Deadline deadline)
{
    REAL(bool (*)(void*, void*, Deadline), "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = fn(self, mutex, deadline);
    __tsan_acquire(mutex);
    return woken;
}
bool _ZN14QWaitCondition4waitEP6QMutexm(void* self, void* mutex, unsigned long ms)
{
    REAL(bool (*)(void*, void*, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = fn(self, mutex, ms);
    __tsan_acquire(mutex);
    return woken;
}

// QSemaphore
void _ZN10QSemaphore7acquireEi(void* self, int n)
{
    REAL(void (*)(void*, int), "_ZN10QSemaphore7acquireEi");
    fn(self, n);
    __tsan_acquire(self);
}
bool _ZN10QSemaphore10tryAcquireEi(void* self, int n)
{
    REAL(bool (*)(void*, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool got = fn(self, n);
    if (got)
        __tsan_acquire(self);
    return got;
}
bool _ZN10QSemaphore10tryAcquireEii(void* self, int n, int timeout)
{
    REAL(bool (*)(void*, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool got = fn(self, n, timeout);
    if (got)
        __tsan_acquire(self);
    return got;
}
void _ZN10QSemaphore7releaseEi(void* self, int n)
{
    REAL(void (*)(void*, int), "_ZN10QSemaphore7releaseEi");
    __tsan_release(self);
    fn(self, n);
}

// Signals emitted by the program's own classes (moc code).
void _ZN11QMetaObject8activateEP7QObjectPKS_iPPv(void* sender, const void* meta, int index, void** args)
{
    REAL(void (*)(void*, const void*, int, void**), "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    releaseHandOff();
    fn(sender, meta, index, args);
    // A blocking queued connection returns after the receiver ran.
    acquireHandOff();
}

// QMetaObject::invokeMethod with a function object.
bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        void* object, void* slot, int type, void* ret)
{
    REAL(bool (*)(void*, void*, int, void*),
         "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    releaseHandOff();
    // A blocking call waits for the other thread, then Qt destroys the
    // function object that thread ran; the caller does nothing else
    // meanwhile, so its accesses inside the call are not checked.
    const bool blocking = type == Qt::BlockingQueuedConnection;
    if (blocking) {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    const bool invoked = fn(object, blocking ? new HandBack(static_cast<QtPrivate::QSlotObjectBase*>(slot)) : slot,
                            type, ret);
    if (blocking) {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    acquireHandOff();
    return invoked;
}

// Events reach the program's objects through QObject::event (their
// vtables bind it through the dynamic linker): what a slot did there is
// handed back to a caller blocked on it.
bool _ZN7QObject5eventEP6QEvent(void* self, void* event)
{
    REAL(bool (*)(void*, void*), "_ZN7QObject5eventEP6QEvent");
    acquireHandOff();
    const bool handled = fn(self, event);
    releaseHandOff();
    return handled;
}

void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(void* receiver, void* event, int priority)
{
    REAL(void (*)(void*, void*, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    releaseHandOff();
    fn(receiver, event, priority);
}

// Pool tasks: handed over at start, begun where the task first asks
// whether it was cancelled (QtConcurrent's run()).
void _ZN11QThreadPool5startEP9QRunnablei(void* self, void* runnable, int priority)
{
    REAL(void (*)(void*, void*, int), "_ZN11QThreadPool5startEP9QRunnablei");
    releaseHandOff();
    fn(self, runnable, priority);
}
bool _ZNK20QFutureInterfaceBase10isCanceledEv(const void* self)
{
    REAL(bool (*)(const void*), "_ZNK20QFutureInterfaceBase10isCanceledEv");
    acquireHandOff();
    return fn(self);
}

// Future results: reported on the pool thread, read after a wait.
void _ZN20QFutureInterfaceBase14reportFinishedEv(void* self)
{
    REAL(void (*)(void*), "_ZN20QFutureInterfaceBase14reportFinishedEv");
    releaseHandOff();
    fn(self);
}
void _ZN20QFutureInterfaceBase18reportResultsReadyEii(void* self, int begin, int end)
{
    REAL(void (*)(void*, int, int), "_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    releaseHandOff();
    fn(self, begin, end);
}
void _ZN20QFutureInterfaceBase13waitForResultEi(void* self, int index)
{
    REAL(void (*)(void*, int), "_ZN20QFutureInterfaceBase13waitForResultEi");
    fn(self, index);
    acquireHandOff();
}
void _ZN20QFutureInterfaceBase15waitForFinishedEv(void* self)
{
    REAL(void (*)(void*), "_ZN20QFutureInterfaceBase15waitForFinishedEv");
    fn(self);
    acquireHandOff();
}
bool _ZNK20QFutureInterfaceBase10isFinishedEv(const void* self)
{
    REAL(bool (*)(const void*), "_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = fn(self);
    if (finished)
        acquireHandOff();
    return finished;
}

// A thread that was waited for has finished all it did.
bool _ZN7QThread4waitE14QDeadlineTimer(void* self, Deadline deadline)
{
    REAL(bool (*)(void*, Deadline), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool done = fn(self, deadline);
    acquireHandOff();
    return done;
}
bool _ZN7QThread4waitEm(void* self, unsigned long ms)
{
    REAL(bool (*)(void*, unsigned long), "_ZN7QThread4waitEm");
    const bool done = fn(self, ms);
    acquireHandOff();
    return done;
}

} // extern "C"
