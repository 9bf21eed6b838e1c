/*
 * Answers whether wide loops may run: a processor check made once, combined with a switch
 * changeable at any time.
 */
#include "corvane_lib/dsp/WideRegisters.h"

namespace corvane::wideRegisters
{
namespace
{
    bool processorHasThem() noexcept
    {
       #if CORVANE_HAS_WIDE_REGISTERS
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
       #else
        return false;
       #endif
    }

    std::atomic<bool> allowed { true };
}

bool inUse() noexcept
{
    static const bool available = processorHasThem();
    // Allowing never forces the wide code onto a processor lacking it; relaxed order suffices, as
    // the flag publishes no other data.
    return available && allowed.load (std::memory_order_relaxed);
}

void allow (bool isAllowed) noexcept
{
    allowed.store (isAllowed, std::memory_order_relaxed);
}
}
