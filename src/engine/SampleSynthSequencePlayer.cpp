#include "engine/SampleSynthSequencePlayer.h"

SampleSynthSequencePlayer::SampleSynthSequencePlayer (const juce::String& patternName)
    : SequenceData (patternName)
{
    buffer.clear();
}

double SampleSynthSequencePlayer::process (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus,
                                           long double secondsPerBeat, int numSamples, BassPatternSynth& synth,
                                           juce::AudioPlayHead::CurrentPositionInfo& position)
{
    auto result = playPosition.load();
    auto info = position;

    // The musical clock describes the whole block: only a block of one piece follows it.
    const bool onePiece = numSamples <= maximumBlockSize;

    for (int done = 0; done < numSamples;)
    {
        const auto piece = std::min (maximumBlockSize, numSamples - done);
        result = processPiece (midi, bus, done, secondsPerBeat, piece, synth, info, onePiece);
        info.timeInSamples += piece;
        done += piece;
    }

    return result;
}

double SampleSynthSequencePlayer::processPiece (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, int busOffset,
                                                long double givenSecondsPerBeat, int n, BassPatternSynth& synth,
                                                const juce::AudioPlayHead::CurrentPositionInfo& position,
                                                bool mayFollowBeat)
{
    buffer.clear (0, n);
    midi.clear();

    const auto spb = takeTempo (givenSecondsPerBeat, position.bpm) * (long double) rate.load();
    const auto length = lengthInSamples.load();
    double fraction = 0.0;

    // A key starts or stops the pattern at its own sample of the block; a key from the song
    // on the song block's beat.
    const auto startedAt = takeStartSample (n);
    const auto stoppedAt = takeEdgeSample (stoppedSinceLastBlock, n);
    const auto startEdge = takeSongEdge (songStart, startedAt);
    const auto stopEdge = takeSongEdge (songStop, stoppedAt);

    // Glides are asked for afresh in every piece, by the runs that play in it.
    synth.clearGlideRequests();

    // The run that a stop in this block ended plays up to the stop's sample, from the key's
    // own sample when it went down in this block too (keyPair); what sounds is released
    // there. The run's count was rewound by the key: it goes on from where the last block
    // left it. A run that ends for good (not struck again here) releases a note started on
    // the stop's sample a sample later, so that it is heard.
    const auto finishStoppedRun = [&] (bool keyPair, bool endsForGood)
    {
        auto releaseAt = juce::jlimit (0, n - 1, stoppedAt);

        if ((ranLastBlock || keyPair) && stoppedAt > 0 && length > 0)
        {
            if (! keyPair)
                samplesPlayed = countAfterLastBlock;

            playNotes (midi, keyPair ? startedAt : -1, stoppedAt, n, spb, synth, position, mayFollowBeat,
                       keyPair ? startEdge : SongEdge {}, stopEdge);

            if (endsForGood)
                for (const auto metadata : midi)
                    if (metadata.getMessage().isNoteOn())
                        releaseAt = std::max (releaseAt, std::min (n - 1, metadata.samplePosition + 1));
        }

        releaseHeldNotes (midi, releaseAt);
        sounding = false;
    };

    if (! playing)
    {
        if (stoppedAt >= 0)
            finishStoppedRun (startedAt >= 0 && startedAt < stoppedAt, true);

        ranLastBlock = false;
        releaseHeldNotes (midi, juce::jlimit (0, n - 1, triggerPosition.load()));
        sounding = false;
    }
    else if (! keyStopWindow && length > 0)
    {
        // Lifted and struck again in this block (two song blocks of the pattern back to
        // back): the first run ends at its stop, and the second starts at its own sample
        // with nothing of the first left sounding.
        if (startedAt >= 0 && stoppedAt >= 0 && stoppedAt <= startedAt)
        {
            const auto restartCount = samplesPlayed.load();
            finishStoppedRun (false, false);
            samplesPlayed = restartCount;
        }

        fraction = playNotes (midi, startedAt, n, n, spb, synth, position, mayFollowBeat, startEdge, {});
    }

    synth.renderNextBlock (buffer, midi, 0, n);

    if (! muted)
    {
        const auto count = std::min (n, bus.getNumSamples() - busOffset);

        for (int ch = 0; ch < std::min (2, bus.getNumChannels()) && count > 0; ++ch)
            bus.addFrom (ch, busOffset, buffer, ch, 0, count);
    }

    playPosition = fraction;
    return fraction;
}

double SampleSynthSequencePlayer::playNotes (juce::MidiBuffer& midi, int startedAt, int endSample, int n,
                                             long double spb, BassPatternSynth& synth,
                                             const juce::AudioPlayHead::CurrentPositionInfo& position,
                                             bool mayFollowBeat, const SongEdge& startEdge, const SongEdge& stopEdge)
{
    const auto sr = (long double) sampleRate.load();
    const auto length = lengthInSamples.load();
    const auto looping = loop.load();
    const auto firstSample = std::max (0, startedAt);
    const bool hostPlays = hostPlaying != nullptr ? hostPlaying->load() : position.isPlaying;
    ranLastBlock = true;

    // On the host's beat, the beats map onto samples at the rate the clock gives.
    auto samplesPerBeat = spb * sr;

    bool firstSpan = true;

    const auto onSpan = [&] (const Span& span)
    {
        if (span.wrapsAtStart)
            releaseHeldNotes (midi, span.blockStart);

        if (std::exchange (firstSpan, false))
            releaseNotesALengthChangeLeft (midi, span, samplesPerBeat);

        forEachNoteEvent (span, endSample, samplesPerBeat, [] (const Note&) { return true; },
            [&] (const Note& note, int sample)
            {
                if (note.glide)
                {
                    // A glide note sends no MIDI: the sounding voice slides to it.
                    const auto glideLength = (int) std::min<long double> (samplesPerBeat * note.length, 1.0e9L) + 1;
                    synth.requestGlide (sample - 1, glideLength, (double) note.note);
                    return;
                }

                sounding = true;
                sendNoteOn (midi, note, 0, sample);
            },
            [&] (const Note& note, int sample)
            {
                // A glide note never sent a note-on, so it sends no note-off either.
                if (note.glide)
                    return;

                sendNoteOff (midi, note, 0, sample);
            });
    };
    const auto onEnd = [&] (int endAt) { releaseHeldNotes (midi, endAt); };

    const juce::ScopedLock sl (lock);
    releaseEditedNotes (midi, 0);

    // In the plug-in, while the host plays, the pattern stands at the host's beat; without
    // the processor's clock, at the host's time in samples; otherwise it counts its own
    // samples from the sample it started at.
    BeatWindow window;

    if (mayFollowBeat && followHostTransport && hostPlays
        && followHostBeat (firstSample, endSample, n, startedAt >= 0, false, window, false, startEdge, stopEdge))
    {
        // Should the host stop, the pattern runs on from where it stands at its beat.
        samplesPlayed = windowSample (window, window.to);
        samplesPerBeat = window.samplesPerBeat;
        forEachBeatSpan (window, endSample, (long double) lengthInBeats.load(), looping, onSpan, onEnd);
        countAfterLastBlock = samplesPlayed.load();
        const auto p = windowSample (window, window.from);
        return fractionOf (looping ? p % length : p, sr, spb);
    }

    if (! (followHostTransport && hostPlays))
        samplesPlayed -= firstSample;

    const auto t = (followHostTransport && hostPlays) ? (juce::int64) position.timeInSamples : samplesPlayed.load();
    const auto p = looping ? t % length : t;
    samplesPlayed += endSample;
    countAfterLastBlock = samplesPlayed.load();
    forEachSpan (p, endSample, length, looping, onSpan, onEnd);
    return fractionOf (p, sr, spb);
}

double SampleSynthSequencePlayer::fractionOf (juce::int64 p, long double sr, long double spb) const noexcept
{
    const auto denominator = spb * (long double) gridBeats;
    return denominator > 0.0L ? (double) (((long double) std::max<juce::int64> (0, p) / sr) / denominator) : 0.0;
}
