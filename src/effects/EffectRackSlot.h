#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

#include <array>
#include <atomic>

class CorvaneDelay;
class DuvoZE1Reverb;

/** One of the ten places of an effect rack: off, or running one of the rack's eleven
    effects (or nothing, for "No Effect").

    Threads: process() on the audio thread. setOn and selectEffect run on whichever
    thread changes the slot's parameters and take no lock: the switch, the ready flag
    and the chosen effect are atomics, and a choice publishes the new effect before it
    marks the slot ready again (release/acquire), so the audio thread runs the old
    effect, nothing for one block, or the new effect, never anything undefined.
*/
class EffectRackSlot  : public corvane::AudioComponent
{
public:
    static constexpr int numEffects = 11;
    using EffectTable = std::array<corvane::AudioComponent*, numEffects>;

    /** The effects are the rack's, in its table order; the delay and the reverb are
        named again because choosing them empties them first. */
    EffectRackSlot (const EffectTable& rackEffects, CorvaneDelay& rackDelay, DuvoZE1Reverb& rackReverb);
    ~EffectRackSlot() override;

    /** Runs the chosen effect in place; while a choice is being made, nothing. */
    void process (float* left, float* right, int numSamples) override;
    using AudioComponent::process;

    /** The value of the slot's effect list parameter: 1 "No Effect", 2 … 12 the effects
        in list order, rounded to the nearest whole number with halves going up; any
        other value is "No Effect". Choosing the delay or the reverb empties it. */
    void selectEffect (float value);

    /** The slot's on switch: the base's `enabled` flag. */
    void setOn (bool shouldBeOn) noexcept;
    bool isOn() const noexcept                                  { return enabled.load (std::memory_order_relaxed); }

    /** The effect process() would run now: null while a choice is being made. */
    corvane::AudioComponent* getRunnableEffect() const noexcept
    {
        return ready.load (std::memory_order_acquire) ? current.load (std::memory_order_acquire) : nullptr;
    }

    /** The effect the slot runs: one of the rack's, or the slot's own pass-through. */
    corvane::AudioComponent* getCurrentEffect() const noexcept  { return current.load (std::memory_order_acquire); }
    bool isPassThrough() const noexcept                         { return getCurrentEffect() == &passThrough; }

    /** The rack table index a list value selects, or −1 for the pass-through. */
    static int tableIndexForValue (float value) noexcept;

private:
    const EffectTable effects;
    CorvaneDelay& delay;
    DuvoZE1Reverb& reverb;
    std::atomic<bool> ready { true };
    corvane::AudioComponent passThrough;
    std::atomic<corvane::AudioComponent*> current { &passThrough };

    JUCE_DECLARE_NON_COPYABLE (EffectRackSlot)
};
