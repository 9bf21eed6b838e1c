#include "engine/NoteSequencePlayer.h"

NoteSequencePlayer::NoteSequencePlayer (const juce::String& patternName)
    : SequenceData (patternName)
{
}

double NoteSequencePlayer::idleBlock (juce::MidiBuffer& midi, int numSamples,
                                      const juce::AudioPlayHead::CurrentPositionInfo& position)
{
    lastIsPlaying = position.isPlaying;

    if (pendingRelease)
    {
        pendingRelease = false;
        releaseHeldNotes (midi, juce::jlimit (0, std::max (0, numSamples - 1), triggerPosition.load()));
        ownNotesSounding = false;
    }

    if (ownNotesSounding)
    {
        ownNotesSounding = false;
        releaseHeldNotes (midi, 0);
    }
    else
    {
        catchUp = false;
        pendingRelease = playing.load();
        playPosition = 0.0;
    }

    return 0.0;
}

double NoteSequencePlayer::process (juce::MidiBuffer& midi, long double givenSecondsPerBeat, int n, int,
                                    juce::AudioPlayHead::CurrentPositionInfo& position)
{
    const auto spb = takeTempo (givenSecondsPerBeat, position.bpm) * (long double) rate.load();
    const auto sr = (long double) sampleRate.load();

    // The pass reads the notes under the pattern's lock; the message thread holds it only
    // for short edits.
    const juce::ScopedLock sl (lock);
    const auto length = lengthInSamples.load();

    if (n <= 0)
        return playPosition.load();

    if (! playing || notes.isEmpty() || length <= 0)
        return idleBlock (midi, n, position);

    // The playable slice range of the loop, read once for the block.
    int firstSlice = 0, endSlice = 0, startNote = 0;
    const bool haveLoop = loopSample != nullptr;

    if (haveLoop)
    {
        const auto range = loopSample->getPlayableRange();
        firstSlice = range.start;
        endSlice = range.end;
        startNote = loopSample->startNote;
    }

    const auto offset = noteOffset.load();
    const auto isPlayable = [&] (const Note& note)
    {
        if (! haveLoop)
            return false;

        // Wide, so that no key, start note or range can overflow here.
        const auto k = (juce::int64) note.note - startNote + firstSlice;
        return k >= firstSlice && k < endSlice;
    };

    const auto looping = loop.load();
    const auto p = beginBlock (samplesPlayed.load(), length, looping, position.isPlaying);

    const auto noteOn = [&] (const Note& note, int sample)
    {
        sendNoteOn (midi, note, offset, sample);
        ownNotesSounding = true;
    };

    playSpans (midi, p, n, length, looping, spb * sr, isPlayable,
               [&] (const Note& note, juce::int64, const Span& span) { noteOn (note, span.blockStart); },
               noteOn,
               [&] (const Note& note, int sample) { sendNoteOff (midi, note, offset, sample); });

    return endBlock (n, p, sr, spb, position.isPlaying);
}
