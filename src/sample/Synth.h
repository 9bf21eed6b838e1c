#pragma once

#include "sample/NoteSplits.h"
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

    /** The framework's default: events closer than this to the last split are taken
        together. */
    static constexpr int minimumSubBlockSize = 32;

    Synth() = default;

    /** Renders numSamples frames of the block from its start, playing `midi`, as the
        framework does, but split also where NoteSplits says: every note starts on its own
        sample, and a note that ends soon after it started is heard. */
    void renderBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int numSamples)
    {
        noteSplits.startNewBlock();
        int stretchStart = 0;

        for (const auto event : midi)
        {
            if (event.samplePosition >= numSamples)
                break;

            if (noteSplits.mustSplitBefore (event) && event.samplePosition > stretchStart)
            {
                renderNextBlock (output, midi, stretchStart, event.samplePosition - stretchStart);
                stretchStart = event.samplePosition;
            }
        }

        if (stretchStart < numSamples)
            renderNextBlock (output, midi, stretchStart, numSamples - stretchStart);
    }

    std::array<SequenceData*, numTriggerPatterns> triggerPatterns {};
    int triggerBaseNote = 0;
    Synth* synth = this;

    /** Shared by the voices (SliceSynthVoice::shareStretchStarts); audio thread. */
    StretchStarts stretchStarts;

private:
    NoteSplits noteSplits { minimumSubBlockSize };

protected:
    using corvane::ZellMPESynthesiser::renderNextSubBlock;

    void renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override
    {
        // A block's stretches run from its first frame on; its hops are shared out over
        // what has been rendered of it so far.
        if (startSample == 0)
            stretchStarts.beginBlock();

        corvane::ZellMPESynthesiser::renderNextSubBlock (output, startSample, numSamples);
        stretchStarts.advance (numSamples);
        stretchStarts.runHopsAhead (startSample + numSamples);
    }
};
