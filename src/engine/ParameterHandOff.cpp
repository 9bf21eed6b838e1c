/*
 * Keeps one value and one flag per slot: post() fills them and wakes the poll, whose callback runs
 * applyPending() to hand them on.
 */
#include "engine/ParameterHandOff.h"

ParameterHandOff::ParameterHandOff (std::function<void (int, float)> applyFunction)
    : apply (std::move (applyFunction))
{
    for (auto& v : values)
        v = 0.0f;

    for (auto& p : pending)
        p = false;
}

void ParameterHandOff::post (int slot, float value) noexcept
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    // The value first: the message thread reads it only after it sees the flag.
    values[(size_t) slot].store (value, std::memory_order_relaxed);
    // Pairs with the acquire exchange in applyPending().
    pending[(size_t) slot].store (true, std::memory_order_release);
    poll.wake();
}

bool ParameterHandOff::applyPending()
{
    bool any = false;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        // The flag is cleared before the value is read, so a post landing during apply() sets it
        // again and the next look picks it up.
        if (pending[(size_t) slot].exchange (false, std::memory_order_acquire))
        {
            apply (slot, values[(size_t) slot].load (std::memory_order_relaxed));
            any = true;
        }
    }

    return any;
}

bool ParameterHandOff::isPending (int slot) const noexcept
{
    return juce::isPositiveAndBelow (slot, numSlots) && pending[(size_t) slot].load();
}
