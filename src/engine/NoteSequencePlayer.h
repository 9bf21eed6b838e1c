#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/SequenceData.h"
#include "sample/Sample.h"

/** A slice pattern: in every audio block it adds the note-ons and note-offs of its notes,
    at their exact samples, to the block's MIDI, which the slice synthesiser then plays.

    Only notes that fall on a playable slice of the loop are sent (slice index
    note − start note + first playable slice, below the end of the playable range).
    The pattern counts its own samples, or, while a host plays, keeps its place against the
    host's beat it started on (the processor's musical clock). A key starts and stops it
    at the key's own sample.

    Threads: process() on the audio thread, once per block; the rest as SequenceData.
*/
class NoteSequencePlayer  : public SequenceData
{
public:
    explicit NoteSequencePlayer (const juce::String& patternName);

    /** Adds this block's events to `midi` and returns the play position (a fraction of
        gridBeats). The position info supplies the tempo and the transport's playing flag;
        the int argument is not read.
        Give `midi` room up front (MidiBuffer::ensureSize) so adding events never allocates. */
    double process (juce::MidiBuffer& midi, long double secondsPerBeat, int numSamples, int,
                    juce::AudioPlayHead::CurrentPositionInfo& position);

    corvane::Sample* loopSample = nullptr;          // set by the processor; not owned

protected:
    void rescaleCounts (long double ratio) noexcept override
    {
        SequenceData::rescaleCounts (ratio);
        countAfterLastBlock = rescaled (countAfterLastBlock, ratio);
    }

private:
    // This player's own "note-ons sent" flag: unlike the base flag, setPlay does not clear
    // it, so the first block after a stop still releases what was held.
    bool ownNotesSounding = false;

    // Whether the last block played the pattern (a stop inside the next one plays up to it).
    bool ranLastBlock = false;
    int lastNoteOnAt = -1;          // the latest note-on of the pass that a stop ends
    juce::int64 countAfterLastBlock = 0;        // samplesPlayed where the last block left it

    double idleBlock (juce::MidiBuffer& midi, int numSamples, int releaseAt,
                      const juce::AudioPlayHead::CurrentPositionInfo& position);

    /** Plays the block's samples up to endSample (the block's n, or a stop's sample); a
        start since the last block (startedAt >= 0) begins at that sample. */
    double playBlock (juce::MidiBuffer& midi, long double secondsPerBeat, int startedAt, int endSample, int n,
                      const juce::AudioPlayHead::CurrentPositionInfo& position,
                      const SongEdge& startEdge, const SongEdge& stopEdge);
};
