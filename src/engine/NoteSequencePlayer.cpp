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
        firstSlice = loopSample->startSlice;
        endSlice = loopSample->endSlice;
        startNote = loopSample->startNote;
    }

    const auto offset = noteOffset.load();
    const auto isPlayable = [&] (const Note& note)
    {
        if (! haveLoop)
            return false;

        auto k = note.note - startNote + firstSlice;

        if (k < 0)
            k = -1;

        return k >= firstSlice && k < endSlice;
    };

    const auto counted = samplesPlayed.load();
    const auto looping = loop.load();

    if (counted % length == 0)
        catchUp = false;

    const auto p = looping ? counted % length : counted;

    if (position.isPlaying && lastIsPlaying != position.isPlaying && p > 0)
        catchUp = true;

    const auto samplesPerBeat = spb * sr;

    const auto noteOn = [&] (const Note& note, int sample)
    {
        const auto number = offset + note.note;
        heldNotes.add (number);
        midi.addEvent (juce::MidiMessage::noteOn (1, number & 127, velocityToMidi (note.velocity)), sample);
        ownNotesSounding = true;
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
                forEachNoteSpanning (span.patternStart, samplesPerBeat, isPlayable,
                                     [&] (const Note& note, juce::int64) { noteOn (note, span.blockStart); });

            firstSpan = false;
            forEachNoteEvent (span, n, samplesPerBeat, isPlayable, noteOn, noteOff);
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
