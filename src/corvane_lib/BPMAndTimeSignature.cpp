#include "corvane_lib/BPMAndTimeSignature.h"
#include <cmath>

namespace corvane
{
void BPMAndTimeSignature::setBPMAndTimeSignature (double newBpm, int newNumerator, int newDenominator) noexcept
{
    // A host without tempo can report 0; the engine divides by these values.
    if (! (newBpm > 0.0 && std::isfinite (newBpm)) || newNumerator <= 0 || newDenominator <= 0)
        return;

    if (newBpm == bpm.load (std::memory_order_relaxed)
         && newNumerator == numerator.load (std::memory_order_relaxed)
         && newDenominator == denominator.load (std::memory_order_relaxed))
        return;

    bpm.store (newBpm, std::memory_order_relaxed);
    inverseBpm.store (1.0 / newBpm, std::memory_order_relaxed);
    numerator.store (newNumerator, std::memory_order_relaxed);
    denominator.store (newDenominator, std::memory_order_relaxed);
    changed.store (true, std::memory_order_release);
    poll.wake();
}

void BPMAndTimeSignature::addListener (Listener* l)     { listeners.add (l); }
void BPMAndTimeSignature::removeListener (Listener* l)  { listeners.remove (l); }

bool BPMAndTimeSignature::announcePending()
{
    if (! changed.exchange (false, std::memory_order_acquire))
        return false;

    listeners.call ([this] (Listener& l)
    {
        l.BPMOrTimeSigChanged (bpm.load(), numerator.load(), denominator.load());
    });

    return true;
}
}
