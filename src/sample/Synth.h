#pragma once

#include "sample/TimeStretcher.h"
#include "sample/ZellMPESynthesiser.h"
#include <array>

/** A pattern that a trigger key, the playlist or the pattern control can start and stop.
    Defined with the patterns; the synthesiser only carries pointers to them. */
class SequenceData;

/** The slice synthesiser: eight SliceSynthVoice objects over the instrument with latch,
    rendered once per block with the block's MIDI, split at each event.

    It also carries the pattern-trigger table that the processor's key map and pattern
    control read: the twelve patterns in the order slice 1-4, drum 1-4, bass 1-4.

    Threads: as ZellMPESynthesiser. The trigger table is filled once while the processor
    is built.
*/
class Synth  : public corvane::ZellMPESynthesiser
{
public:
    static constexpr int numTriggerPatterns = 12;

    Synth() = default;

    std::array<SequenceData*, numTriggerPatterns> triggerPatterns {};
    int triggerBaseNote = 0;
    Synth* synth = this;

    /** Shared by the voices (SliceSynthVoice::shareStretchStarts); audio thread. */
    StretchStarts stretchStarts;

protected:
    using corvane::ZellMPESynthesiser::renderNextSubBlock;

    void renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override
    {
        corvane::ZellMPESynthesiser::renderNextSubBlock (output, startSample, numSamples);
        stretchStarts.advance (numSamples);
    }
};
