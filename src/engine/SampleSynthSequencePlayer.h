#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/BassPatternSynth.h"
#include "engine/SamplerSynthDriver.h"
#include "engine/SequenceData.h"

/** A bass pattern: turns its notes into MIDI for its own sampler synthesiser, asks the
    synthesiser's voices to glide for glide notes, renders the synthesiser into its own
    buffers and adds them to the bass bus.

    In the plug-in (followHostTransport) the pattern follows the host's beat (the processor's
    musical clock) while the host plays; otherwise, and always in the application, it
    counts its own samples from the sample its key started it at. While the
    host stands the position handed in is the own transport's, playing or not: hostPlaying
    (the processor's flag) tells the two apart.

    Threads: process() on the audio thread, once per block; the rest as SequenceData.
*/
class SampleSynthSequencePlayer  : public SequenceData
{
public:
    /** Longest piece rendered at once; longer blocks are rendered in pieces. */
    static constexpr int maximumBlockSize = 8192;

    explicit SampleSynthSequencePlayer (const juce::String& patternName);

    /** Fills `midi` (the pattern's own scratch buffer, emptied first) with this block's
        events, renders `synth` with it and, unless muted, adds the result into `bus`.
        Returns the play position (a fraction of gridBeats).
        Give `midi` room up front (MidiBuffer::ensureSize) so adding events never allocates. */
    double process (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, long double secondsPerBeat,
                    int numSamples, BassPatternSynth& synth, juce::AudioPlayHead::CurrentPositionInfo& position);

    /** The same, driving one of the processor's sampler synthesisers. */
    double process (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, long double secondsPerBeat,
                    int numSamples, SamplerSynth& synth, juce::AudioPlayHead::CurrentPositionInfo& position)
    {
        SamplerSynthDriver driver (synth);
        return process (midi, bus, secondsPerBeat, numSamples, static_cast<BassPatternSynth&> (driver), position);
    }

    std::atomic<bool> muted { false };
    bool followHostTransport = false;       // set by the processor in the plug-in
    /** Whether the host's transport plays; without it the position's playing flag counts. */
    const std::atomic<bool>* hostPlaying = nullptr;

protected:
    void rescaleCounts (long double ratio) noexcept override
    {
        SequenceData::rescaleCounts (ratio);
        countAfterLastBlock = rescaled (countAfterLastBlock, ratio);
    }

private:
    double processPiece (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, int busOffset,
                         long double secondsPerBeat, int numSamples, BassPatternSynth& synth,
                         const juce::AudioPlayHead::CurrentPositionInfo& position, bool mayFollowBeat);

    /** The pattern's events for the piece's samples up to endSample (its n, or a stop's
        sample); a start since the last piece (startedAt >= 0) begins at that sample.
        Returns the play position. Caller: processPiece. */
    double playNotes (juce::MidiBuffer& midi, int startedAt, int endSample, int n, long double secondsPerBeat,
                      BassPatternSynth& synth, const juce::AudioPlayHead::CurrentPositionInfo& position,
                      bool mayFollowBeat, const SongEdge& startEdge, const SongEdge& stopEdge);

    double fractionOf (juce::int64 p, long double sampleRate, long double secondsPerBeat) const noexcept;

    bool ranLastBlock = false;      // the last piece played the pattern
    juce::int64 countAfterLastBlock = 0;

    juce::AudioBuffer<float> buffer { 2, maximumBlockSize };
    bool sounding = false;
};
