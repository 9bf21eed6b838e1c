#pragma once

#include <atomic>
#include <type_traits>

/** Per-sample loops whose filter states, delay indices and constants outgrow the sixteen
    vector registers of the x86-64 baseline spill them to the stack, and every recursion
    then waits on a store and a load. On processors with AVX-512VL such a loop can run
    compiled for its thirty-two registers instead.

    Only the registers and the instruction encoding change: the same operations on the
    same values in the same order. The one thing AVX-512 would add that changes results,
    fused multiply-adds, must stay off: the files that use this header are built with
    -ffp-contract=off (CORVANE_FP_CONTRACT_OFF says so), so the output is the same to the
    bit on every processor.

    Usage, in a loop-heavy process function:

        corvane::wideRegisters::run ([&] () CORVANE_WIDE_BODY { ...the loops... });

    The body must be inlined into both versions, hence CORVANE_WIDE_BODY; what it calls
    that the compiler does not inline runs as the baseline code. A body that takes an
    argument (a generic lambda) is told which version it is in: std::true_type where
    eight floats are one register, std::false_type where they would be split.
*/
#if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
 #define CORVANE_HAS_WIDE_REGISTERS 1
 #define CORVANE_WIDE_BODY __attribute__ ((always_inline))
#else
 #define CORVANE_HAS_WIDE_REGISTERS 0
 #define CORVANE_WIDE_BODY
#endif

namespace corvane::wideRegisters
{
/** Whether this processor has AVX-512VL and its use is allowed. */
bool inUse() noexcept;

/** Lets tests run the baseline code on a processor that has AVX-512VL, to compare the
    two; the audio thread reads the setting at the start of each run. */
void allow (bool allowed) noexcept;

#if CORVANE_HAS_WIDE_REGISTERS && defined (CORVANE_FP_CONTRACT_OFF)
template <typename Body, typename Wide>
__attribute__ ((always_inline)) inline void call (Body& body, Wide wide) noexcept
{
    if constexpr (std::is_invocable_v<Body&, Wide>)
        body (wide);
    else
        body();
}

template <typename Body>
__attribute__ ((target ("avx512f,avx512vl"), noinline)) void runWide (Body& body) noexcept    { call (body, std::true_type()); }

template <typename Body>
__attribute__ ((noinline)) void runBaseline (Body& body) noexcept                               { call (body, std::false_type()); }

template <typename Body>
inline void run (Body&& body) noexcept
{
    if (inUse())
        runWide (body);
    else
        runBaseline (body);
}
#else
template <typename Body>
inline void run (Body&& body) noexcept
{
   #if CORVANE_HAS_WIDE_REGISTERS
    static_assert (sizeof (Body) == 0, "build this file with -ffp-contract=off and CORVANE_FP_CONTRACT_OFF: "
                                       "AVX-512 would fuse multiplies and adds and change the output");
   #endif
    if constexpr (std::is_invocable_v<Body&, std::false_type>)
        body (std::false_type());
    else
        body();
}
#endif
}
