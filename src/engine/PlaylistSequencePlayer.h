#pragma once

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/SequenceData.h"

/** The playlist: the song arrangement. Its notes 0 to 11 name the twelve other patterns
    (patternTable: slice 1-4, drum 1-4, bass 1-4); played, each note becomes the trigger
    key noteOffset + note in the block's MIDI, which starts and stops that pattern.
    Notes outside 0..11 name no pattern and are never sent.

    The playlist follows the transport (the host's beat while a host plays, else the time
    in samples), not a counter of its own; with `loop` off
    it plays once and releases its keys at its end.

    Threads: process() on the audio thread, once per block in playlist mode; the rest as
    SequenceData.
*/
class PlaylistSequencePlayer  : public SequenceData
{
public:
    static constexpr int numPatterns = 12;

    explicit PlaylistSequencePlayer (const juce::String& patternName);

    /** Adds this block's trigger notes to `midi` and returns the playlist position (a
        fraction of gridBeats). Notes that span the position when catching up also give the
        pattern they name its startOffset, and its catchUp when that offset is above 0.
        Give `midi` room up front (MidiBuffer::ensureSize) so adding events never allocates. */
    double process (juce::MidiBuffer& midi, long double secondsPerBeat, int numSamples,
                    const juce::AudioPlayHead::CurrentPositionInfo& position);

    /** Whether the transport stands past the song's end: on the host's beat while a host
        plays, else at the time in samples given. */
    bool hasPassedItsEnd (juce::int64 timeInSamples) const noexcept;

    /** The pattern a playlist note names, or none. */
    SequenceData* getPatternForNote (int noteNumber) const noexcept;

    std::array<SequenceData*, numPatterns> patternTable {};     // not owned; filled by the processor

protected:
    void releasingHeldNote (int noteNumber, int sample) override;

private:
    static bool namesPattern (const Note& n) noexcept  { return n.note >= 0 && n.note < numPatterns; }

    /** The host beat of a beat of the song in a span; only while it follows the host. */
    long double hostBeatOf (const Span& span, long double patternBeat) const noexcept;

    bool offeringEdges = false;     // this pass follows the host's beat and tells its keys' beats
};
