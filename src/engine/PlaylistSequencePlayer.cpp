#include "engine/PlaylistSequencePlayer.h"

PlaylistSequencePlayer::PlaylistSequencePlayer (const juce::String& patternName)
    : SequenceData (patternName)
{
    gridBeats = 300.0;
}

SequenceData* PlaylistSequencePlayer::getPatternForNote (int noteNumber) const noexcept
{
    return noteNumber >= 0 && noteNumber < numPatterns ? patternTable[(size_t) noteNumber] : nullptr;
}

double PlaylistSequencePlayer::process (juce::MidiBuffer& midi, long double givenSecondsPerBeat, int n,
                                        const juce::AudioPlayHead::CurrentPositionInfo& position)
{
    const auto spb = takeTempo (givenSecondsPerBeat, position.bpm) * (long double) rate.load();
    const auto sr = (long double) sampleRate.load();

    const juce::ScopedLock sl (lock);
    const auto length = lengthInSamples.load();

    if (n <= 0)
        return playPosition.load();

    // A playlist started before it had a sample rate or with a length of 0 has no length
    // in samples: it idles rather than divide by it.
    if (! playing || notes.isEmpty() || length <= 0)
    {
        lastIsPlaying = position.isPlaying;

        if (pendingRelease)
        {
            pendingRelease = false;

            if (! heldNotes.isEmpty())
            {
                releaseHeldNotes (midi, juce::jlimit (0, n - 1, triggerPosition.load()));
                notesSounding = false;
            }
        }

        if (notesSounding)
        {
            notesSounding = false;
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

    if (allNotesOffRequested.exchange (false) && ! heldNotes.isEmpty())
    {
        releaseHeldNotes (midi, 0);
        notesSounding = false;
    }

    const auto looping = loop.load();
    const auto offset = noteOffset.load();

    const auto noteOn = [&] (const Note& note, int sample)
    {
        sendNoteOn (midi, note, offset, sample);
        notesSounding = true;
    };
    const auto catchUpNote = [&] (const Note& note, juce::int64 into, const Span& span)
    {
        noteOn (note, span.blockStart);

        // The named pattern starts where it would be had it been running.
        if (auto* pattern = getPatternForNote (note.note))
        {
            pattern->startOffset = into;

            if (into > 0)
                pattern->catchUp = true;
        }
    };
    const auto noteOff = [&] (const Note& note, int sample) { sendNoteOff (midi, note, offset, sample); };

    // While a host plays, the song stands at the host's beat; otherwise at the transport's
    // time in samples.
    BeatWindow window;

    if (followHostBeat (0, n, n, false, false, window))
    {
        const auto p = beginBlock (windowSample (window, window.from), length, looping, position.isPlaying);
        playBeatSpans (midi, window, n, looping, namesPattern, catchUpNote, noteOn, noteOff);
        return endBlock (n, p, sr, spb, position.isPlaying);
    }

    const auto p = beginBlock ((juce::int64) position.timeInSamples, length, looping, position.isPlaying);
    playSpans (midi, p, n, length, looping, spb * sr, namesPattern, catchUpNote, noteOn, noteOff);
    return endBlock (n, p, sr, spb, position.isPlaying);
}

bool PlaylistSequencePlayer::hasPassedItsEnd (juce::int64 timeInSamples) const noexcept
{
    const auto r = (long double) rate.load();

    if (clock != nullptr && clock->followsHost && r > 0.0L)
        return clock->beatAtStart >= (long double) lengthInBeats.load() * r;

    const auto length = lengthInSamples.load();
    return length > 0 && timeInSamples >= length;
}
