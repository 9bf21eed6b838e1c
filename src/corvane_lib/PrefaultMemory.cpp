#include "corvane_lib/PrefaultMemory.h"

#include <alloca.h>
#include <cstdint>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
 #define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
 #define MADV_POPULATE_WRITE 23
#endif

namespace corvane
{
namespace
{
std::uintptr_t pageSize() noexcept
{
    static const auto size = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    return size;
}

std::uintptr_t pageOf (std::uintptr_t address) noexcept    { return address & ~(pageSize() - 1); }

void prefaultForReading (std::uintptr_t start, std::uintptr_t end) noexcept
{
    start = pageOf (start);

    if (::madvise ((void*) start, end - start, MADV_POPULATE_READ) == 0)
        return;

    // Older kernels: a read of one byte of each page maps it.
    for (auto page = start; page < end; page += pageSize())
        (void) *(volatile const unsigned char*) page;
}

/** The loaded object whose segments hold `address`; dl_iterate_phdr's callback. */
int prefaultObjectHolding (dl_phdr_info* info, std::size_t, void* address) noexcept
{
    const auto wanted = (std::uintptr_t) address;
    const auto segmentHolds = [&] (const ElfW (Phdr)& s)
    {
        const auto start = info->dlpi_addr + s.p_vaddr;
        return s.p_type == PT_LOAD && wanted >= start && wanted < start + s.p_memsz;
    };

    bool holds = false;

    for (int i = 0; i < info->dlpi_phnum; ++i)
        holds = holds || segmentHolds (info->dlpi_phdr[i]);

    if (! holds)
        return 0;

    // Only what is never written: writable data would become private copies.
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (const auto& s = info->dlpi_phdr[i]; s.p_type == PT_LOAD && (s.p_flags & PF_W) == 0)
            prefaultForReading (info->dlpi_addr + s.p_vaddr, info->dlpi_addr + s.p_vaddr + s.p_memsz);

    return 1;
}
}

void prefaultForWriting (void* start, std::size_t bytes) noexcept
{
    if (start == nullptr || bytes == 0)
        return;

    const auto first = pageOf ((std::uintptr_t) start);
    const auto end = (std::uintptr_t) start + bytes;

    // The kernel fills in the page tables at once (Linux 5.14 on).
    if (::madvise ((void*) first, end - first, MADV_POPULATE_WRITE) == 0)
        return;

    // Older kernels: an atomic add of nothing to one byte of each page writes the page
    // without changing it, even under another thread's writes.
    for (auto page = (std::uintptr_t) start; page < end; page = pageOf (page) + pageSize())
        __atomic_fetch_add ((unsigned char*) page, (unsigned char) 0, __ATOMIC_RELAXED);
}

void prefaultOwnCode() noexcept
{
    dl_iterate_phdr (prefaultObjectHolding, (void*) &prefaultOwnCode);
}

__attribute__ ((noinline)) void touchStackBelow (std::size_t bytes) noexcept
{
    // The area lies below this frame and is left when it returns: what is written there
    // is nobody's.
    auto* area = (volatile unsigned char*) alloca (bytes);

    // From the frame down, as the stack grows; a store every 4 KiB reaches every page
    // whatever the page size.
    for (std::size_t below = 0; below < bytes; below += 4096)
        area[bytes - 1 - below] = 0;
}
}
