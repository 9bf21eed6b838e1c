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

    const auto time = (juce::int64) position.timeInSamples;
    const auto looping = loop.load();

    if (time % length == 0)
        catchUp = false;

    const auto p = looping ? time % length : time;

    if (position.isPlaying && lastIsPlaying != position.isPlaying && p > 0)
        catchUp = true;

    const auto offset = noteOffset.load();
    const auto samplesPerBeat = spb * sr;

    const auto noteOn = [&] (const Note& note, int sample)
    {
        const auto number = offset + note.note;
        heldNotes.add (number);
        midi.addEvent (juce::MidiMessage::noteOn (1, number & 127, velocityToMidi (note.velocity)), sample);
        notesSounding = true;
    };

    const auto noteOff = [&] (const Note& note, int sample)
    {
        const auto number = offset + note.note;
        heldNotes.removeFirst (number);
        midi.addEvent (juce::MidiMessage::noteOff (1, number & 127, velocityToMidi (note.velocity)), sample);
    };

    bool firstSpan = true;

    forEachSpan (p, n, length, looping,
        [&] (const Span& span)
        {
            if (span.wrapsAtStart)
                releaseHeldNotes (midi, span.blockStart);

            if (firstSpan && catchUp)
            {
                forEachNoteSpanning (span.patternStart, samplesPerBeat, namesPattern,
                    [&] (const Note& note, juce::int64 noteStartSample)
                    {
                        noteOn (note, span.blockStart);

                        // The named pattern starts where it would be had it been running.
                        if (auto* pattern = getPatternForNote (note.note))
                        {
                            const auto into = span.patternStart - noteStartSample;
                            pattern->startOffset = into;

                            if (into > 0)
                                pattern->catchUp = true;
                        }
                    });
            }

            firstSpan = false;
            forEachNoteEvent (span, n, samplesPerBeat, namesPattern, noteOn, noteOff);
        },
        [&] (int endSample) { releaseHeldNotes (midi, endSample); });

    samplesPlayed += n;
    catchUp = false;
    lastIsPlaying = position.isPlaying;

    const auto denominator = spb * (long double) gridBeats;
    const auto fraction = denominator > 0.0L ? (double) (((long double) p / sr) / denominator) : 0.0;
    playPosition = fraction;
    return fraction;
}
