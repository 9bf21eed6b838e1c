#include "engine/DrumSequencePlayer.h"

#include <cmath>

DrumSequencePlayer::DrumSequencePlayer (const juce::String& patternName)
    : SequenceData (patternName)
{
    gridBeats = 16.0;
    noteOffset = firstDrumKey.load();
    laneBuffers.clear();
}

void DrumSequencePlayer::setSampleRate (double newSampleRate)
{
    SequenceData::setSampleRate (newSampleRate);

    if (! (newSampleRate > 0.0))
        return;

    rampLength = (int) (newSampleRate * 0.02);
    rampRemaining = 0;

    for (auto& lane : lanes)
        lane.setDeviceSampleRate (newSampleRate);
}

void DrumSequencePlayer::rescaleCounts (long double ratio) noexcept
{
    SequenceData::rescaleCounts (ratio);
    countAfterLastBlock = rescaled (countAfterLastBlock, ratio);

    for (int i = 0; i < numSwingNotes; ++i)
        swingNotes[(size_t) i].due = rescaled (swingNotes[(size_t) i].due, ratio);
}

void DrumSequencePlayer::setSwing (double newSwing)
{
    // Hits already held back keep the delay they were given: a swing turned or automated
    // while the pattern plays must not drop them.
    swing = newSwing;
}

void DrumSequencePlayer::setOutputGain (float linearGain)
{
    outputGainTarget = linearGain;

    // Before the sample rate is known no block runs: the gain applies at once.
    if (rampLength.load() == 0)
        currentGain = appliedGainTarget = linearGain;
}

void DrumSequencePlayer::triggerSample (int row, int samplePosition, float velocity, float pan)
{
    if (row < 0 || row >= numLanes)
        return;

    auto& lane = lanes[(size_t) (numLanes - 1 - row)];

    if (lane.getSample() == nullptr || ! lane.getSample()->hasAudio())
        return;

    lane.queueTrigger (samplePosition, velocity, pan);
}

void DrumSequencePlayer::addSwingHit (const SwingHit& hit) noexcept
{
    if (numSwingNotes < maximumSwingNotes)
        swingNotes[(size_t) numSwingNotes++] = hit;
}

bool DrumSequencePlayer::isSwung (float start, double swingAmount) noexcept
{
    const auto f = start - std::floor (start);
    return swingAmount > 0.0 && (std::abs (f - 0.25f) < 0.0001f || std::abs (f - 0.75f) < 0.0001f);
}

void DrumSequencePlayer::scheduleNotes (int start, int m, long double tempo)
{
    const auto length = lengthInSamples.load();
    const auto blockBase = samplesPlayed.load();
    const auto sr = (long double) sampleRate.load();
    const auto samplesPerBeat = (long double) rate.load() * (60.0L / tempo) * sr;
    const auto swingAmount = swing.load();

    const auto noteSample = [samplesPerBeat] (long double beats)
    {
        return nearestInt64 (beats * samplesPerBeat + 1.5e-8L);
    };

    {
        const juce::ScopedLock sl (lock);

        forEachSpan (blockBase, m, length, loop.load(),
            [&] (const Span& span)
            {
                const auto spanEnd = span.patternStart + span.length;

                for (const auto& note : notes)
                {
                    const auto t = noteSample (note.start);

                    if (t < span.patternStart || t >= spanEnd)
                        continue;

                    const auto at = (int) (t - span.patternStart) + span.blockStart;

                    if (isSwung (note.start, swingAmount))
                    {
                        // Counted on the running sample count, a swung hit also lands
                        // correctly when the delay carries it past the pattern's end.
                        const auto delay = noteSample ((long double) note.start + swingAmount * 0.125) - t;
                        addSwingHit ({ note.note, note.velocity, note.pan, blockBase + at + delay });
                    }
                    else
                    {
                        triggerSample (note.note, start + at, note.velocity, note.pan);
                    }
                }
            },
            [] (int) {});
    }

    for (int i = 0; i < numSwingNotes;)
    {
        const auto& hit = swingNotes[(size_t) i];

        if (hit.due < blockBase + m)
        {
            if (hit.due >= blockBase)
                triggerSample (hit.row, start + (int) (hit.due - blockBase), hit.velocity, hit.pan);

            swingNotes[(size_t) i] = swingNotes[(size_t) --numSwingNotes];
            continue;
        }

        ++i;
    }

    samplesPlayed += m;
}

void DrumSequencePlayer::scheduleOnBeat (const BeatWindow& window, int n)
{
    const auto lengthBeats = (long double) lengthInBeats.load();
    const auto swingAmount = swing.load();
    const auto looping = loop.load();
    const auto samplesPerBeat = window.samplesPerBeat;

    // The hit's sample: the nearest to its beat, when the span holds the beat. The window
    // holds the beats whose nearest sample lies in the block, so a beat due on the block's
    // last sample sounds there, even after a wrap that leaves its pass no sample of its own.
    const auto lastSample = std::max (window.firstSample, n - 1);
    const auto hitSample = [samplesPerBeat, &window, lastSample] (const Span& span, long double beats)
    {
        if (! (beats >= span.beatStart && beats < span.beatEnd))
            return -1;

        const auto t = nearestInt64 ((beats - span.beatAtZero) * samplesPerBeat + 1.5e-8L);
        return (int) std::clamp<juce::int64> (t, window.firstSample, lastSample);
    };

    const juce::ScopedLock sl (lock);

    forEachBeatSpan (window, n, lengthBeats, looping,
        [&] (const Span& span)
        {
            for (const auto& note : notes)
            {
                // A swung hit is a beat of its own: one the swing carries past the
                // pattern's end sounds in the next pass.
                const auto beat = isSwung (note.start, swingAmount) ? (long double) note.start + swingAmount * 0.125
                                                                    : (long double) note.start;
                auto at = hitSample (span, beat);

                if (at < 0 && looping && span.pass > 0)
                    at = hitSample (span, beat - lengthBeats);

                if (at >= 0)
                    triggerSample (note.note, at, note.velocity, note.pan);
            }
        },
        [] (int) {});
}

double DrumSequencePlayer::process (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, long double givenSecondsPerBeat,
                                    int n, juce::AudioPlayHead::CurrentPositionInfo& position, bool respondToDrumKeys)
{
    const auto spb = takeTempo (givenSecondsPerBeat, position.bpm);
    const auto tempo = 60.0L / spb;
    const auto start = juce::jlimit (0, std::max (0, n), triggerPosition.load());
    const auto m = n - start;

    if (respondToDrumKeys)
    {
        const auto first = firstDrumKey.load(), end = endDrumKey.load();

        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            const auto key = message.getNoteNumber();

            if (metadata.samplePosition < 0 || metadata.samplePosition >= n || ! message.isNoteOn()
                || key < first || key >= end)
                continue;

            triggerSample (end - 1 - key, metadata.samplePosition, message.getFloatVelocity(), 0.5f);
        }
    }

    const auto length = lengthInSamples.load();
    const bool scheduling = playing && ! keyStopWindow && length > 0;
    double fraction = 0.0;

    const auto startedAt = takeStartSample (n);
    const auto restarted = startedAt >= 0;
    const auto stoppedAt = takeEdgeSample (stoppedSinceLastBlock, n);
    const auto startEdge = takeSongEdge (songStart, restarted ? start : -1);
    const auto stopEdge = takeSongEdge (songStop, stoppedAt);
    const auto ranBefore = ranLastBlock;
    ranLastBlock = scheduling && m > 0;

    // Stopped inside the block: the hits of the run before the stop's sample still sound,
    // from the key's own sample when the key went down in this block too.
    const bool keyPair = ! playing && startedAt >= 0 && startedAt < stoppedAt;

    const auto finishStoppedRun = [&]
    {
        if ((ranBefore || keyPair) && stoppedAt > 0 && length > 0)
        {
            BeatWindow window;
            const auto from = keyPair ? startedAt : 0;

            if (followHostBeat (from, stoppedAt, n, keyPair, true, window, true, keyPair ? startEdge : SongEdge {},
                                stopEdge))
            {
                scheduleOnBeat (window, n);
            }
            else
            {
                // The stop rewound the count; the pass runs on from where the last block left
                // it, or starts at the key.
                if (! keyPair)
                    samplesPlayed = countAfterLastBlock;

                scheduleNotes (from, stoppedAt - from, tempo);
            }
        }

        // Hits held back by swing belong to the run that just ended.
        numSwingNotes = 0;
    };

    if (scheduling && m > 0)
    {
        // Lifted and struck again in this block (two song blocks of the pattern back to
        // back): the first run plays up to its stop, the second from its start.
        if (restarted && stoppedAt >= 0 && stoppedAt <= start)
        {
            const auto restartCount = samplesPlayed.load();
            finishStoppedRun();
            samplesPlayed = restartCount;
        }

        // While a host plays the pattern keeps its place against the host's beat it
        // started on; otherwise it counts its own samples.
        BeatWindow window;
        const bool onBeat = followHostBeat (start, n, n, restarted, true, window, true, startEdge);
        const auto w = (onBeat ? windowSample (window, window.from) : samplesPlayed.load()) % length;
        const auto denominator = (long double) rate.load() * spb * (long double) gridBeats;
        fraction = denominator > 0.0L ? (double) (((long double) w / (long double) sampleRate.load()) / denominator) : 0.0;

        if (onBeat)
        {
            numSwingNotes = 0;
            scheduleOnBeat (window, n);
            samplesPlayed = windowSample (window, window.to);
        }
        else
        {
            scheduleNotes (start, m, tempo);
        }

        countAfterLastBlock = samplesPlayed.load();
    }
    else if (! playing)
    {
        finishStoppedRun();
    }

    const auto target = outputGainTarget.load();

    if (target != appliedGainTarget)
    {
        appliedGainTarget = target;

        if (const auto length = rampLength.load(); length > 0)
        {
            rampRemaining = length;
            gainStep = (target - currentGain) / (float) length;
        }
        else
        {
            currentGain = target;
        }
    }

    const auto busSamples = bus.getNumSamples();
    auto* outL = bus.getNumChannels() > 0 ? bus.getWritePointer (0) : nullptr;
    auto* outR = bus.getNumChannels() > 1 ? bus.getWritePointer (1) : outL;

    // Hits ring out over the whole block whether the pattern plays or not: a pattern
    // started or stopped inside the block only schedules from its trigger sample, and
    // the hits still sounding before that sample must not leave a hole. Blocks longer
    // than the lane buffers are rendered in pieces.
    for (int pieceStart = 0; pieceStart < n; pieceStart += laneBufferSize)
    {
        const auto count = std::min (laneBufferSize, n - pieceStart);

        for (int j = 0; j < numLanes; ++j)
        {
            auto* l = laneBuffers.getWritePointer (2 * j);
            auto* r = laneBuffers.getWritePointer (2 * j + 1);
            auto& dirty = laneDirtyLength[(size_t) j];

            if (dirty > 0)
            {
                juce::FloatVectorOperations::clear (l, dirty);
                juce::FloatVectorOperations::clear (r, dirty);
                dirty = 0;
            }

            laneWrote[(size_t) j] = lanes[(size_t) j].renderPiece (l, r, pieceStart, count, pieceStart);

            if (laneWrote[(size_t) j])
                dirty = count;
        }

        if (muted || outL == nullptr)
            continue;

        // Mixed lane by lane in lane order: the same sums as adding every lane per sample.
        auto* mixL = laneBuffers.getWritePointer (2 * numLanes);
        auto* mixR = laneBuffers.getWritePointer (2 * numLanes + 1);
        juce::FloatVectorOperations::clear (mixL, count);
        juce::FloatVectorOperations::clear (mixR, count);

        for (int j = 0; j < numLanes; ++j)
        {
            if (laneWrote[(size_t) j])
            {
                juce::FloatVectorOperations::add (mixL, laneBuffers.getReadPointer (2 * j), count);
                juce::FloatVectorOperations::add (mixR, laneBuffers.getReadPointer (2 * j + 1), count);
            }
        }

        for (int i = 0; i < count; ++i)
        {
            if (rampRemaining > 0)
            {
                --rampRemaining;
                currentGain += gainStep;
            }
            else
            {
                currentGain = appliedGainTarget;
            }

            const auto sumL = mixL[i], sumR = mixR[i];
            const auto busIndex = pieceStart + i;

            if (busIndex < busSamples)
            {
                outL[busIndex] += sumL * currentGain;

                if (outR != outL)
                    outR[busIndex] += sumR * currentGain;
            }
        }
    }

    for (auto& lane : lanes)
        lane.endBlock();

    playPosition = fraction;
    return fraction;
}
