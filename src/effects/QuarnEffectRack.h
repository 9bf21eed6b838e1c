#pragma once

#include "corvane_lib/dsp/EffectRack.h"
#include "effects/Clipper.h"
#include "effects/CorvaneChorus.h"
#include "effects/CorvaneDelay.h"
#include "effects/CorvaneSaturator.h"
#include "effects/DuvoZE1Reverb.h"
#include "effects/EffectRackSlot.h"
#include "effects/MultiSaturation.h"
#include "effects/MultibandCompressor.h"
#include "effects/QXLA1Compressor.h"
#include "effects/ResonantFilter.h"
#include "effects/TapeEffect.h"

namespace corvane { class PluginState; }

/** An effect rack: ten slots in front of one instance of each of the eleven effects,
    run over one stereo bus in the order the state stores for the rack.

    Effect table (the rack's own order, not the order of the effect list):
    0 "Ziduv-U", 1 "QX-LA1", 2 "Delay", 3 "Reverb", 4 "Chorus", 5 "Lo-Fi", 6 "Highcut",
    7 "Lowcut", 8 "Saturate", 9 "Clipper", 10 "Multiband".

    Threads: process() on the audio thread (or an export thread that has stopped live
    rendering); it allocates nothing and takes only the order's lock, once per entry.
    updateSampleRate runs before blocks are processed at a new rate. resetEffects runs
    on the thread that loads a preset; it only raises requests that each effect carries
    out before its next block. Slot switches and choices: see EffectRackSlot.
*/
class QuarnEffectRack
{
public:
    static constexpr int numSlots = 10;
    static constexpr int numEffects = EffectRackSlot::numEffects;
    /** Longer blocks are run through the whole rack in pieces of this size. */
    static constexpr int maxBlockSize = 4096;
    /** −120 dBFS: input at or below it is silence, and so is a tail that has fallen below it. */
    static constexpr float silenceLevel = 1.0e-6f;

    QuarnEffectRack();
    ~QuarnEffectRack();

    /** Runs the slots that are on, in the stored order, in place. Order entries outside
        the ten slots are skipped, and at most ten entries are read; without an order the
        slots run from slot 1 to slot 10. An effect chosen in several slots (or a slot
        named twice in the order) runs once per block, at its first place.

        An effect whose input is silent, and whose output has been silent long enough
        for its tail to have died away (AudioComponent::getSilentSamplesToRest), is
        skipped when every effect after it may be skipped too: it only moves on what runs
        without input, so that the rack costs next to nothing on silence and sounds the
        same when audio returns. */
    void process (float* left, float* right, int numSamples);

    /** Ignores a rate that is not above 0. */
    void updateSampleRate (double sampleRate);

    /** Empties the effects' audio history after a preset load; settings, slots, choices
        and the order stay. */
    void resetEffects();

    /** Empties every effect, the chorus and the tape too, and restarts their modulation:
        the rack then sounds as when it was first set up (what an export starts from).
        Any thread; carried out before each effect's next block. */
    void resetAllEffects();

    /** Carries out the effects' pending resets now, so that the next block finds none:
        a preset load's resets would otherwise all fall on the first block after it.
        Only while no block can run (see AudioComponent::applyPendingReset). */
    void applyPendingResets() noexcept;
    bool hasPendingReset() const noexcept;

    /** Binds the rack's parameters (prefix + suffix) to its slots and effects and runs
        every callback once with the parameter's current value. Message thread, once,
        after the rack's parameters and its ping-pong switch are registered. */
    void bindToParameters (corvane::PluginState& state, const juce::String& prefix);

    /** The order belongs to the state; the rack only reads it. */
    void setOrder (corvane::EffectRackOrder* order) noexcept    { head.order = order; }

    EffectRackSlot& getSlot (int index) noexcept                { return slots[index]; }
    corvane::AudioComponent* getEffect (int tableIndex) const noexcept { return effectTable[(size_t) tableIndex]; }

    /** Whether the effect at tableIndex was skipped on silence in the last block (its last
        piece of 4096 samples); for inspection between blocks. */
    bool skippedInLastBlock (int tableIndex) const noexcept     { return ((skipped >> tableIndex) & 1u) != 0; }

    corvane::EffectRack head;

    // The effects, in table order.
    MultiSaturation<2> multiSaturation;     // [0] "Ziduv-U"
    QXLA1Compressor compressor;             // [1] "QX-LA1"
    CorvaneDelay delay;                     // [2] "Delay"
    DuvoZE1Reverb reverb;                   // [3] "Reverb"
    CorvaneChorus chorus;                   // [4] "Chorus"
    TapeEffect tape;                        // [5] "Lo-Fi"
    LowpassFilter highcut;                  // [6] "Highcut"
    HighpassFilter lowcut;                  // [7] "Lowcut"
    CorvaneSaturator<2, 2> saturator;       // [8] "Saturate"
    Clipper clipper;                        // [9] "Clipper"
    MultibandCompressor multiband;          // [10] "Multiband"

private:
    void processPiece (float* left, float* right, int numSamples) noexcept;
    /** The high-cut and the low-cut, one right after the other in either order. */
    bool isFilterPair (const corvane::AudioComponent* first, const corvane::AudioComponent* second) const noexcept;
    EffectRackSlot::EffectTable makeEffectTable();

    const EffectRackSlot::EffectTable effectTable;

    /** Audio thread: per effect, in table order, how long its input and output have been
        silent together (up to maxSilentSamples). */
    static constexpr int maxSilentSamples = 1 << 30;
    std::array<int, numEffects> silentSamples {};
    std::uint32_t skipped = 0;

    EffectRackSlot slots[numSlots] {
        { effectTable, delay, reverb }, { effectTable, delay, reverb }, { effectTable, delay, reverb },
        { effectTable, delay, reverb }, { effectTable, delay, reverb }, { effectTable, delay, reverb },
        { effectTable, delay, reverb }, { effectTable, delay, reverb }, { effectTable, delay, reverb },
        { effectTable, delay, reverb }
    };

    JUCE_DECLARE_NON_COPYABLE (QuarnEffectRack)
};

/** The processor's four racks, "M", "FX1", "FX2" and "FX3", and the buses they run on. */
struct QuarnEffectRacks
{
    static constexpr int numRacks = 4;

    /** Points rack i at the state's order "fxOrder" + (i + 1), where the state has it. */
    void attachOrders (corvane::PluginState& state);

    /** The processor's buses M, FX1, FX2, FX3; not owned. */
    juce::AudioBuffer<float>* buses[numRacks] = {};
    QuarnEffectRack racks[numRacks];
};
