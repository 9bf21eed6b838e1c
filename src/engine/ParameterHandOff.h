#pragma once

#include "corvane_lib/WakeablePoll.h"
#include <array>
#include <atomic>
#include <functional>

/** Carries parameter values from the thread that set them to the message thread.

    Some callbacks start work that must not run on a host's automation or audio thread
    (an onset analysis, a change of the slicer's texts). Such a callback posts its value
    into a slot; the message thread hands the latest value of every posted slot to
    `apply`, once: at once after a quiet spell, then every 20 ms while posts keep coming
    (WakeablePoll). A slot posted twice before a look is applied once, with the later
    value. With nothing posted the message thread is never woken for it.

    Threads: post from any thread (it stores two atomics and wakes the poll: no
    allocation, no lock, no waiting); construction, `apply` and destruction on the
    message thread.
*/
class ParameterHandOff
{
public:
    static constexpr int numSlots = 8;
    static constexpr int intervalMs = 20;

    /** apply(slot, value) runs on the message thread. */
    explicit ParameterHandOff (std::function<void (int slot, float value)> apply);

    /** Any thread. A slot outside 0..numSlots - 1 is ignored. */
    void post (int slot, float value) noexcept;

    /** Message thread: applies what is pending now; true when anything was. */
    bool applyPending();

    bool isPending (int slot) const noexcept;

    /** True while the message thread is looking for posts (some arrived lately). */
    bool isPolling() const      { return poll.isRunning(); }

private:
    const std::function<void (int, float)> apply;
    std::array<std::atomic<float>, numSlots> values {};
    std::array<std::atomic<bool>, numSlots> pending {};
    corvane::WakeablePoll poll { intervalMs, [this] { return applyPending(); } };

    JUCE_DECLARE_NON_COPYABLE (ParameterHandOff)
};
