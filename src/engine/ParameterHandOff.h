#pragma once

#include <juce_events/juce_events.h>
#include <array>
#include <atomic>
#include <functional>

/** Carries parameter values from the thread that set them to the message thread.

    Some callbacks start work that must not run on a host's automation or audio thread
    (an onset analysis, a change of the slicer's texts). Such a callback posts its value
    into a slot; a 20 ms timer on the message thread hands the latest value of every
    posted slot to `apply`, once. A slot posted twice before the timer fires is applied
    once, with the later value.

    Threads: post from any thread (it only stores two atomics: no allocation, no lock,
    no system call); construction, `apply` and destruction on the message thread.
*/
class ParameterHandOff  : private juce::Timer
{
public:
    static constexpr int numSlots = 8;

    /** Starts the timer; apply(slot, value) runs on the message thread. */
    explicit ParameterHandOff (std::function<void (int slot, float value)> apply);
    ~ParameterHandOff() override;

    /** Any thread. A slot outside 0..numSlots - 1 is ignored. */
    void post (int slot, float value) noexcept;

    /** Message thread: applies what is pending now (the timer does this every 20 ms). */
    void applyPending();

    bool isPending (int slot) const noexcept;

    /** While an open editor applies the values in its own tick, the timer waits. */
    void setDrivenByEditor (bool driven);

private:
    void timerCallback() override       { applyPending(); }

    const std::function<void (int, float)> apply;
    std::array<std::atomic<float>, numSlots> values {};
    std::array<std::atomic<bool>, numSlots> pending {};

    JUCE_DECLARE_NON_COPYABLE (ParameterHandOff)
};
