/*
 * Passes tempo changes from one writing thread to the listeners through atomics: the setter stores
 * the values and raises a flag, and the poll's callback lowers it and calls the listeners.
 */
#include "corvane_lib/BPMAndTimeSignature.h"
#include <cmath>

namespace corvane
{
void BPMAndTimeSignature::setBPMAndTimeSignature (double newBpm, int newNumerator, int newDenominator) noexcept
{
    // A host without tempo can report 0; the engine divides by these values.
    if (! (newBpm > 0.0 && std::isfinite (newBpm)) || newNumerator <= 0 || newDenominator <= 0)
        return;

    // Relaxed reads are enough here, since only the writing thread stores these values.
    if (newBpm == bpmValue.load (std::memory_order_relaxed)
         && newNumerator == numeratorValue.load (std::memory_order_relaxed)
         && newDenominator == denominatorValue.load (std::memory_order_relaxed))
        return;

    bpmValue.store (newBpm, std::memory_order_relaxed);
    inverseBpmValue.store (1.0 / newBpm, std::memory_order_relaxed);
    numeratorValue.store (newNumerator, std::memory_order_relaxed);
    denominatorValue.store (newDenominator, std::memory_order_relaxed);
    // The release pairs with the acquire in announcePending(): whoever sees the flag also sees the
    // four stores above.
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
