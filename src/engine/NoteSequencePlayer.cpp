#include "engine/NoteSequencePlayer.h"

NoteSequencePlayer::NoteSequencePlayer (const juce::String& patternName)
    : SequenceData (patternName)
{
}

double NoteSequencePlayer::idleBlock (juce::MidiBuffer& midi, int numSamples, int releaseAt,
                                      const juce::AudioPlayHead::CurrentPositionInfo& position)
{
    lastIsPlaying = position.isPlaying;
    ranLastBlock = false;

    if (pendingRelease)
    {
        pendingRelease = false;
        releaseHeldNotes (midi, juce::jlimit (0, std::max (0, numSamples - 1), triggerPosition.load()));
        ownNotesSounding = false;
    }

    if (ownNotesSounding)
    {
        ownNotesSounding = false;
        releaseHeldNotes (midi, releaseAt);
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

    // The pass reads the notes under the pattern's lock; the message thread holds it only
    // for short edits.
    const juce::ScopedLock sl (lock);

    if (n <= 0)
        return playPosition.load();

    releaseEditedNotes (midi, 0);

    // A key starts or stops the pattern at its own sample of the block.
    const auto startedAt = takeStartSample (n);
    const auto stoppedAt = takeEdgeSample (stoppedSinceLastBlock, n);
    const auto startEdge = takeSongEdge (songStart, startedAt);
    const auto stopEdge = takeSongEdge (songStop, stoppedAt);
    const bool playable = ! notes.isEmpty() && lengthInSamples.load() > 0;

    if (! playing || ! playable)
    {
        // Stopped inside the block: what lies before the key's sample still plays, from the
        // key's own sample when it went down in this block too, and what sounds is released
        // there, a sample after its note-on at the least, so that it is heard.
        auto releaseAt = std::max (0, stoppedAt);
        const bool keyPair = startedAt >= 0 && startedAt < releaseAt;

        if (! playing && playable && (ranLastBlock || keyPair) && releaseAt > 0)
        {
            lastNoteOnAt = -1;
            playBlock (midi, spb, keyPair ? startedAt : -1, releaseAt, n, position, keyPair ? startEdge : SongEdge {},
                       stopEdge);
            releaseAt = std::min (n - 1, std::max (releaseAt, lastNoteOnAt + 1));
        }

        return idleBlock (midi, n, releaseAt, position);
    }

    // Lifted and struck again in this block (two song blocks of the pattern back to back):
    // the run that the key ended plays up to the key from where the last block left it,
    // and what it holds is released there, before the new run starts at its own sample.
    // The ending run strikes nothing again: what it holds sounds already, and a catch-up
    // asked for by the new start is the new run's.
    if (startedAt >= 0 && stoppedAt >= 0 && stoppedAt <= startedAt && ranLastBlock)
    {
        const auto restartCount = samplesPlayed.load();
        const bool restartCatchUp = catchUp.load(), wasPlaying = lastIsPlaying;
        samplesPlayed = countAfterLastBlock;
        catchUp = false;
        lastIsPlaying = position.isPlaying;

        if (stoppedAt > 0)
            playBlock (midi, spb, -1, stoppedAt, n, position, {}, stopEdge);

        releaseHeldNotes (midi, stoppedAt);
        samplesPlayed = restartCount;
        catchUp = restartCatchUp;
        lastIsPlaying = wasPlaying;
    }

    const auto result = playBlock (midi, spb, startedAt, n, n, position, startEdge, {});
    countAfterLastBlock = samplesPlayed.load();
    return result;
}

double NoteSequencePlayer::playBlock (juce::MidiBuffer& midi, long double spb, int startedAt, int endSample, int n,
                                      const juce::AudioPlayHead::CurrentPositionInfo& position,
                                      const SongEdge& startEdge, const SongEdge& stopEdge)
{
    const auto sr = (long double) sampleRate.load();
    const auto length = lengthInSamples.load();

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

    const auto noteOn = [&] (const Note& note, int sample)
    {
        sendNoteOn (midi, note, offset, sample);
        ownNotesSounding = true;
        lastNoteOnAt = std::max (lastNoteOnAt, sample);
    };
    const auto catchUpNote = [&] (const Note& note, juce::int64, const Span& span) { noteOn (note, span.blockStart); };
    const auto noteOff = [&] (const Note& note, int sample) { sendNoteOff (midi, note, offset, sample); };

    const auto looping = loop.load();
    const auto firstSample = std::max (0, startedAt);
    ranLastBlock = true;
    BeatWindow window;

    if (followHostBeat (firstSample, endSample, n, startedAt >= 0, true, window, false, startEdge, stopEdge))
    {
        const auto p = beginBlock (windowSample (window, window.from), length, looping, position.isPlaying);
        playBeatSpans (midi, window, endSample, looping, isPlayable, catchUpNote, noteOn, noteOff);
        const auto result = endBlock (endSample, p, sr, spb, position.isPlaying);
        samplesPlayed = windowSample (window, window.to);
        return result;
    }

    // Counting its own samples, a pattern started at a sample inside the block stands
    // before its start until then.
    samplesPlayed -= firstSample;
    const auto p = beginBlock (samplesPlayed.load(), length, looping, position.isPlaying);
    playSpans (midi, p, endSample, length, looping, spb * sr, isPlayable, catchUpNote, noteOn, noteOff);
    return endBlock (endSample, p, sr, spb, position.isPlaying);
}
