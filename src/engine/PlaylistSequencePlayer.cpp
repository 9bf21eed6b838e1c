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

    releaseEditedNotes (midi, 0);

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

    // While a host plays, the song stands at the host's beat; otherwise at the transport's
    // time in samples.
    BeatWindow window;
    const bool onBeat = followHostBeat (0, n, n, false, false, window);

    // On the host's beat, each key tells the pattern it names on which beat its song block
    // starts or ends (the key itself comes a sample after or before), so that the pattern
    // starts and stops on that beat to the sample's fraction.
    const juce::ScopedValueSetter<bool> offering (offeringEdges, onBeat);
    const auto offer = [&] (SequenceData::SongEdge SequenceData::* which, const Note& note, int eventSample,
                            int beatSample, long double beat, long double from)
    {
        if (auto* pattern = getPatternForNote (note.note))
            pattern->*which = SongEdge { true, eventSample, juce::jlimit (0, n - 1, beatSample), beat, from };
    };

    const auto noteOn = [&] (const Note& note, int sample)
    {
        sendNoteOn (midi, note, offset, sample);
        notesSounding = true;

        if (onBeat && spanInPlay != nullptr)
        {
            const auto beat = hostBeatOf (*spanInPlay, (long double) note.start);
            offer (&SequenceData::offeredStart, note, sample,
                   sampleInSpan (*spanInPlay, note.start, window.samplesPerBeat), beat, beat);
        }
    };
    const auto catchUpNote = [&] (const Note& note, juce::int64 into, const Span& span)
    {
        sendNoteOn (midi, note, offset, span.blockStart);
        notesSounding = true;

        if (onBeat)
            offer (&SequenceData::offeredStart, note, span.blockStart, span.blockStart,
                   hostBeatOf (span, (long double) note.start), hostBeatOf (span, span.beatStart));

        // The named pattern starts where it would be had it been running.
        if (auto* pattern = getPatternForNote (note.note))
        {
            pattern->startOffset = into;

            if (into > 0)
                pattern->catchUp = true;
        }
    };
    const auto noteOff = [&] (const Note& note, int sample)
    {
        if (! sendNoteOff (midi, note, offset, sample))
            return;

        if (onBeat && spanInPlay != nullptr)
        {
            const auto end = (float) (note.start + note.length);
            offer (&SequenceData::offeredStop, note, sample, sampleInSpan (*spanInPlay, end, window.samplesPerBeat),
                   hostBeatOf (*spanInPlay, (long double) end), 0.0L);
        }
    };

    if (onBeat)
    {
        const auto p = beginBlock (windowSample (window, window.from), length, looping, position.isPlaying);
        playBeatSpans (midi, window, n, looping, namesPattern, catchUpNote, noteOn, noteOff);
        return endBlock (n, p, sr, spb, position.isPlaying);
    }

    const auto p = beginBlock ((juce::int64) position.timeInSamples, length, looping, position.isPlaying);
    playSpans (midi, p, n, length, looping, spb * sr, namesPattern, catchUpNote, noteOn, noteOff);
    return endBlock (n, p, sr, spb, position.isPlaying);
}

long double PlaylistSequencePlayer::hostBeatOf (const Span& span, long double patternBeat) const noexcept
{
    return clock->beatAtStart + (patternBeat - span.beatAtZero) * (long double) rate.load();
}

void PlaylistSequencePlayer::releasingHeldNote (int noteNumber, int sample)
{
    // Where the song wraps, the blocks that reach its end stop on the beat it wraps at.
    if (! offeringEdges || spanInPlay == nullptr || ! spanInPlay->wrapsAtStart || sample != spanInPlay->blockStart)
        return;

    if (auto* pattern = getPatternForNote (noteNumber - noteOffset.load()))
        pattern->offeredStop = SongEdge { true, sample, sample, hostBeatOf (*spanInPlay, spanInPlay->beatStart), 0.0L };
}

bool PlaylistSequencePlayer::hasPassedItsEnd (juce::int64 timeInSamples) const noexcept
{
    const auto r = (long double) rate.load();

    if (clock != nullptr && clock->followsHost && r > 0.0L)
        return clock->beatAtStart >= (long double) lengthInBeats.load() * r;

    const auto length = lengthInSamples.load();
    return length > 0 && timeInSamples >= length;
}
