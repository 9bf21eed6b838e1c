#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** What a bass pattern needs of the sampler synthesiser it drives: render a block from
    the pattern's MIDI, and take glide requests for its voices.

    The sampler synthesiser implements it (or is adapted to it by its owner). Audio thread.
*/
class BassPatternSynth
{
public:
    virtual ~BassPatternSynth() = default;

    /** Renders numSamples frames from startSample of `output`, playing `midi`. */
    virtual void renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                                  int startSample, int numSamples) = 0;

    /** Drops every voice's pending glide request (once per block, before new requests). */
    virtual void clearGlideRequests() = 0;

    /** Asks every voice, under the synthesiser's lock, to glide to `targetNote` over
        `lengthInSamples` frames starting at frame `startSample` of the next rendered block. */
    virtual void requestGlide (int startSample, int lengthInSamples, double targetNote) = 0;
};
