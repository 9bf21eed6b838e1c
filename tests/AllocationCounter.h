#pragma once

#include <atomic>
#include <cstddef>

// Counts the heap allocations a thread makes while it is watched, to show that audio-thread
// code allocates nothing. Include this in exactly one source file of a program: it replaces
// the C allocation functions for the whole program and forwards them to the C library, so
// every allocation passes by (C++ new, and libraries such as Rubber Band alike); only the
// watched thread's are counted.
namespace corvane::test
{
inline thread_local bool watching = false;
inline std::atomic<long> allocationsSeen { 0 };

inline void noteAllocation() noexcept
{
    if (watching)
        ++allocationsSeen;
}
}

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)                      { corvane::test::noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)            { corvane::test::noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)            { corvane::test::noteAllocation(); return __libc_realloc (p, size); }
void* memalign (size_t align, size_t size)      { corvane::test::noteAllocation(); return __libc_memalign (align, size); }
void* aligned_alloc (size_t align, size_t size) { corvane::test::noteAllocation(); return __libc_memalign (align, size); }

int posix_memalign (void** out, size_t align, size_t size)
{
    corvane::test::noteAllocation();
    *out = __libc_memalign (align, size);
    return *out != nullptr ? 0 : 12;
}
}
