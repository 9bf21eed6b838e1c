#pragma once

#include <atomic>
#include <cstddef>

// Counts the heap allocations a thread makes while it is watched, to show that audio-thread
// code allocates nothing. Include this in exactly one source file of a program. Every
// allocation passes by (C++ new, and libraries such as Rubber Band alike); only the watched
// thread's are counted.
//
// In a normal build it replaces the C allocation functions for the whole program and
// forwards them to the C library. Under AddressSanitizer or ThreadSanitizer the sanitizer
// owns malloc: replacing it would hand memory from one allocator to the other (the dynamic
// loader's error text, say, is made by one and freed by the other), so there the count comes
// from the sanitizer's allocation hook instead.
namespace corvane::test
{
inline thread_local bool watching = false;
inline std::atomic<long> allocationsSeen { 0 };
inline std::atomic<long long> bytesAllocatedSeen { 0 };

inline void noteAllocation (size_t bytes) noexcept
{
    if (watching)
    {
        ++allocationsSeen;
        bytesAllocatedSeen += (long long) bytes;
    }
}
}

#if defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define CORVANE_SANITIZER_OWNS_MALLOC 1
 #endif
#endif
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define CORVANE_SANITIZER_OWNS_MALLOC 1
#endif

#if CORVANE_SANITIZER_OWNS_MALLOC

#include <sanitizer/allocator_interface.h>

namespace corvane::test
{
inline void allocationHook (const volatile void*, size_t size) { noteAllocation (size); }
inline void freeHook (const volatile void*) {}

// Installed before main, while the program is still single-threaded.
inline const int allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks (allocationHook, freeHook);
}

#else

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)                      { corvane::test::noteAllocation (size); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)            { corvane::test::noteAllocation (n * size); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)            { corvane::test::noteAllocation (size); return __libc_realloc (p, size); }
void* memalign (size_t align, size_t size)      { corvane::test::noteAllocation (size); return __libc_memalign (align, size); }
void* aligned_alloc (size_t align, size_t size) { corvane::test::noteAllocation (size); return __libc_memalign (align, size); }

int posix_memalign (void** out, size_t align, size_t size)
{
    corvane::test::noteAllocation (size);
    *out = __libc_memalign (align, size);
    return *out != nullptr ? 0 : 12;
}
}

#endif
