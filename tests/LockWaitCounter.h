#pragma once

#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

// Counts, besides the allocations, the times a watched thread had to wait: for a mutex
// another thread held (every framework critical section and std::mutex is one) or on a
// condition. A real-time thread that claims to wait for nothing must leave it at zero.
// Include this instead of AllocationCounter.h, in exactly one source file of a program.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns these functions, so the
// waits are not counted there (the sanitizer build checks the threads' hand-overs itself).
namespace corvane::test
{
inline std::atomic<long> lockWaitsSeen { 0 };

/** The one mutex the live watch lets its thread wait for (see RealtimeWatch). */
inline std::atomic<const void*> allowedLock { nullptr };

inline void noteLockWait (const void* mutex = nullptr) noexcept
{
    if (! watching || (mutex != nullptr && mutex == allowedLock.load()))
        return;

    ++lockWaitsSeen;
}

/** Counts what the calling thread allocates and waits for while it is alive. */
struct RealtimeWatch
{
    /** `allowed`: one mutex the design lets this thread wait for briefly, whose waits are
        not counted while the watch lives. */
    explicit RealtimeWatch (const void* allowed = nullptr) noexcept
        : allocationsBefore (allocationsSeen.load()), bytesBefore (bytesAllocatedSeen.load()),
          waitsBefore (lockWaitsSeen.load())
    {
        allowedLock = allowed;
        watching = true;
    }

    ~RealtimeWatch()
    {
        watching = false;
        allowedLock = nullptr;
    }

    long allocations() const noexcept   { return allocationsSeen.load() - allocationsBefore; }
    long lockWaits() const noexcept     { return lockWaitsSeen.load() - waitsBefore; }
    long long bytesAllocated() const noexcept   { return bytesAllocatedSeen.load() - bytesBefore; }

    const long allocationsBefore;
    const long long bytesBefore;
    const long waitsBefore;
};
}

#if ! (defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__))
 #if defined (__has_feature)
  #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
   #define CORVANE_LOCK_WAITS_NOT_COUNTED 1
  #endif
 #endif
#else
 #define CORVANE_LOCK_WAITS_NOT_COUNTED 1
#endif

#if ! CORVANE_LOCK_WAITS_NOT_COUNTED
#include <dlfcn.h>

namespace corvane::test
{
/** The C library's own functions, behind the ones this header puts in front of them. */
template <typename Function>
Function realFunction (const char* name, const char* version)
{
    return reinterpret_cast<Function> (dlvsym (RTLD_NEXT, name, version));
}
}

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = corvane::test::realFunction<Lock> ("pthread_mutex_lock", "GLIBC_2.2.5");

    if (corvane::test::watching)
    {
        const auto result = pthread_mutex_trylock (mutex);

        if (result != EBUSY)
            return result;

        corvane::test::noteLockWait (mutex);
    }

    return real (mutex);
}

int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    using Wait = int (*) (pthread_cond_t*, pthread_mutex_t*);
    static const auto real = corvane::test::realFunction<Wait> ("pthread_cond_wait", "GLIBC_2.3.2");
    corvane::test::noteLockWait();
    return real (condition, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    using Wait = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static const auto real = corvane::test::realFunction<Wait> ("pthread_cond_timedwait", "GLIBC_2.3.2");
    corvane::test::noteLockWait();
    return real (condition, mutex, until);
}

int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const struct timespec* until)
{
    using Wait = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    static const auto real = corvane::test::realFunction<Wait> ("pthread_cond_clockwait", "GLIBC_2.34");
    corvane::test::noteLockWait();
    return real (condition, mutex, clock, until);
}
}
#endif
