#include "corvane_lib/PrefaultMemory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
 #define MADV_POPULATE_WRITE 23
#endif

namespace corvane
{
void prefaultForWriting (void* start, std::size_t bytes) noexcept
{
    if (start == nullptr || bytes == 0)
        return;

    static const auto pageSize = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto first = (std::uintptr_t) start & ~(pageSize - 1);
    const auto end = (std::uintptr_t) start + bytes;

    // The kernel fills in the page tables at once (Linux 5.14 on).
    if (::madvise ((void*) first, end - first, MADV_POPULATE_WRITE) == 0)
        return;

    // Older kernels: an atomic add of nothing to one byte of each page writes the page
    // without changing it, even under another thread's writes.
    for (auto page = (std::uintptr_t) start; page < end; page = (page & ~(pageSize - 1)) + pageSize)
        __atomic_fetch_add ((unsigned char*) page, (unsigned char) 0, __ATOMIC_RELAXED);
}
}
