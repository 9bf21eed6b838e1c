/*
 * Hands out note identifiers from one shared atomic count.
 */
#include "engine/NoteIdCounter.h"

#include <atomic>

namespace
{
std::atomic<juce::int64> counter { 0 };
}

juce::int64 NoteIdCounter::next() noexcept
{
    return counter.fetch_add (1) + 1;
}

void NoteIdCounter::raiseTo (juce::int64 id) noexcept
{
    auto seen = counter.load();

    // A failed exchange reloads `seen`, so a higher value stored meanwhile ends the loop.
    while (seen < id && ! counter.compare_exchange_weak (seen, id))
    {
    }
}

juce::int64 NoteIdCounter::current() noexcept
{
    return counter.load();
}
