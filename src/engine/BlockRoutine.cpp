// The block routine: one audio block of the whole instrument, from the transport to the
// output buses. Audio thread (or an export's thread while live rendering is off): no
// allocation, no file I/O, and no waiting but on the short locks of the objects it reads
// (a pattern's notes, a synthesiser's voices, a rack's order, the keyboards' event lists).
#include "engine/PluginProcessor.h"
#include "corvane_lib/PrefaultMemory.h"
#include "corvane_lib/dsp/FiniteSamples.h"

#include <cmath>

namespace
{
    constexpr float clipLimit = 0.99999f;

    // A gentle cubic soft clip: ±clipLimit maps to just under ±1.
    inline float softClip (float x) noexcept
    {
        x = juce::jlimit (-clipLimit, clipLimit, x);
        return 1.5f * x - 0.5f * x * x * x;
    }

    // atomic<double> has no fetch_add before C++20; a message-thread reset between the
    // load and the store must not be lost.
    inline void addTo (std::atomic<double>& value, double amount) noexcept
    {
        auto expected = value.load();

        while (! value.compare_exchange_weak (expected, expected + amount)) {}
    }

    inline bool isUsableTempo (double bpm) noexcept
    {
        return bpm > 0.0 && std::isfinite (bpm);
    }

    // Bytes one event takes in a MidiBuffer: its time, its size and the message.
    inline size_t midiEventBytes (int messageSize) noexcept
    {
        return sizeof (juce::int32) + sizeof (juce::uint16) + (size_t) messageSize;
    }
}

juce::MidiBuffer CorvaneSlicerAudioProcessor::makeReservedMidiBuffer (size_t bytes)
{
    juce::MidiBuffer buffer;
    buffer.ensureSize (bytes);
    return buffer;
}

juce::AudioBuffer<float>& CorvaneSlicerAudioProcessor::busForIndex (int index) noexcept
{
    return buses[(size_t) (index >= 1 && index <= 3 ? index : 0)];
}

//==============================================================================
void CorvaneSlicerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The stack the deepest block will need is there before a block needs it.
    corvane::touchStackBelow (corvane::blockStackBytes);
    takeAutomatedSliceRecord();

    if (renderingEnabled.load())
        renderBlock (buffer, midi, true);
    else
        buffer.clear();     // an export renders: the live output is silent, not stale

    midi.clear();
}

void CorvaneSlicerAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    renderBlock (buffer, midi, false);
}

void CorvaneSlicerAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool fromHost)
{
    // Denormals are flushed for the whole block; the guard restores the previous mode.
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // A block of 0 samples still runs once: the transport and the trigger keys move on.
    int start = 0;
    findHostLoopWraps (n);

    do
    {
        auto length = juce::jmin (maximumPieceSize, n - start);

        if (hostLoopWraps.active)
            length = hostLoopWraps.nextAfter (start, start + length) - start;

        // The host's events of this piece, moved to the piece's start. The host's own
        // buffer is never added to: its storage is not ours to grow.
        blockMidi.clear();

        // After a suspension the keys the host held are let go first, ahead of the
        // block's own events: a key struck at its first sample sounds as struck.
        if (fromHost && start == 0 && hostKeysToLift.exchange (false))
            hostKeys.lift (blockMidi, 0);

        const auto liftedBytes = blockMidi.data.size();

        for (const auto metadata : midi)
        {
            if (metadata.samplePosition < start || metadata.samplePosition >= start + length)
                continue;

            if (blockMidi.data.size() - liftedBytes + (int) midiEventBytes (metadata.numBytes) > (int) hostMidiBytes)
                break;

            blockMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition - start);

            if (fromHost)
                hostKeys.follow (metadata.data, metadata.numBytes);
        }

        // A view of this piece of the output; up to 32 channels it needs no allocation.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        renderPiece (piece, blockMidi, start);
        start += length;
    }
    while (start < n);

    midi.clear();
}

//==============================================================================
void CorvaneSlicerAudioProcessor::renderPiece (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int hostOffset)
{
    const int n = output.getNumSamples();

    // Stage 1: clear what this block writes. The buses are cleared by hand whatever
    // their clear marks say: the racks write through raw channel pointers, which do not
    // reset those marks.
    output.clear();

    for (int i = 0; i < numBuses; ++i)
    {
        auto& bus = buses[(size_t) i];

        for (int ch = 0; ch < bus.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (bus.getWritePointer (ch), n);
    }

    for (int ch = 0; ch < sideChainBuffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (sideChainBuffer.getWritePointer (ch), n);

    for (int k = 0; k < numPatternsPerKind; ++k)
    {
        drumPatterns[(size_t) k].triggerPosition = 0;
        bassPatterns[(size_t) k].triggerPosition = 0;
        drumPatterns[(size_t) k].stopPosition = 0;
        bassPatterns[(size_t) k].stopPosition = 0;

        slicePatterns[(size_t) k].startOffset = 0;
        drumPatterns[(size_t) k].startOffset = 0;
        bassPatterns[(size_t) k].startOffset = 0;

        // A song edge is offered with its key in this piece or not at all, and a key's
        // start is known only in the piece it came in.
        for (auto* pattern : { static_cast<SequenceData*> (&slicePatterns[(size_t) k]),
                               static_cast<SequenceData*> (&drumPatterns[(size_t) k]),
                               static_cast<SequenceData*> (&bassPatterns[(size_t) k]) })
        {
            pattern->offeredStart = pattern->offeredStop = {};
            pattern->keyDownPosition = -1;
        }
    }

    // Stages 2 and 3: position, tempo and the host's start and stop edges.
    readTransport (n, hostOffset);

    // Stage 4: the playlist's trigger notes.
    if (playMode.load() == 1)
        runPlaylist (midi, n);

    // Stage 5: the on-screen slice keys.
    sliceKeyboardState.processNextMidiBuffer (midi, 0, n, true);

    // Stage 6: the twelve pattern-trigger keys.
    handleTriggerKeys (midi, n);

    const auto spb = (long double) secondsPerBeat;

    // Stage 7: slice patterns add their notes to the block's MIDI.
    for (int k = 0; k < numPatternsPerKind; ++k)
        slicePlayPositions[(size_t) k] = slicePatterns[(size_t) k].process (midi, spb, n, 0, positionInfo);

    // Stage 8: drum patterns; only the first plays the drum keys of the block's MIDI.
    auto& drumBusBuffer = busForIndex (drumBus.load());

    for (int k = 0; k < numPatternsPerKind; ++k)
        drumPlayPositions[(size_t) k] = drumPatterns[(size_t) k].process (k == 0 ? midi : drumScratchMidi, drumBusBuffer,
                                                                          spb, n, positionInfo, k == 0);

    if (drumReverbActive.load() && n > 0)
    {
        auto& sends = buses[4];
        drumReverb.process (sends.getWritePointer (0), sends.getWritePointer (1), n);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::add (drumBusBuffer.getWritePointer (ch), sends.getReadPointer (ch), n);
    }

    // Stage 9: the on-screen bass keys on the fifth sampler synthesiser, then the bass
    // patterns, each on its own.
    auto& bassBusBuffer = busForIndex (bassBus.load());
    bassKeyboardState.processNextMidiBuffer (bassKeysMidi, 0, n, true);
    samplerSynths[numSamplerSynths - 1].renderNextBlock (bassBusBuffer, bassKeysMidi, 0, n);

    for (int k = 0; k < numPatternsPerKind; ++k)
        bassPlayPositions[(size_t) k] = bassPatterns[(size_t) k].process (bassMidi[(size_t) k], bassBusBuffer, spb, n,
                                                                         samplerSynths[(size_t) k], positionInfo);

    // Stage 10: the own transport moves on; this block's players saw its start.
    if (ownPlaying.load())
    {
        ownTimeInSamples.fetch_add (n);

        if (const auto sr = synth.getSampleRate(); sr > 0.0)
            addTo (ownTimeInSeconds, n / sr);
    }

    // Stage 11: the slice synthesiser plays the block's MIDI, split at each event, under
    // its note-state lock. Voices routed to FX1-FX3 write into those buses themselves.
    if (loopSample.hasAudio() && synth.getSampleRate() > 0.0)
        synth.renderBlock (buses[0], midi, n);

    // Stage 12: previews. The application hears them through the master bus; the plug-in
    // outputs no master bus, so it keeps them apart for its first output.
    if (isMultiOutput())
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (previewBus.getWritePointer (ch), n);

        mixPreviews (previewBus.getWritePointer (0), previewBus.getWritePointer (1), n);
    }
    else
    {
        mixPreviews (busChannels[0], busChannels[1], n);
    }

    // Stage 13: the FX racks on their buses; the application sums them into M and runs
    // the master rack, the plug-in sends each to its own output.
    for (int i = 1; i < numRacks; ++i)
        racks.racks[i].process (busChannels[(size_t) (2 * i)], busChannels[(size_t) (2 * i + 1)], n);

    if (! isMultiOutput())
    {
        for (int i = 1; i < numRacks; ++i)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::add (busChannels[(size_t) ch], busChannels[(size_t) (2 * i + ch)], n);

        racks.racks[0].process (busChannels[0], busChannels[1], n);
    }

    // Stage 14: master gain, clamp and soft clip.
    writeOutput (output, n);

    // Stage 15: the block's MIDI is spent. The meter is fed every block (it drops what
    // no view takes): asking for the active editor would wait on a lock the framework
    // holds while it builds the editor.
    midi.clear();
    drumScratchMidi.clear();
    bassKeysMidi.clear();

    for (auto& m : bassMidi)
        m.clear();

    if (n > 0 && output.getNumChannels() > 0)
        outputMeter.pushSamples (output.getReadPointer (0),
                                 output.getReadPointer (juce::jmin (1, output.getNumChannels() - 1)), n);
}

//==============================================================================
void CorvaneSlicerAudioProcessor::readTransport (int n, int hostOffset)
{
    auto& info = positionInfo;
    info.resetToDefault();
    info.bpm = currentBpm.load();

    bool hostPlaying = false;
    bool hostGaveBeat = false;
    bool piecePositionFromHost = hostOffset == 0;

    if (isMultiOutput() && renderingEnabled.load())
    {
        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                info.resetToDefault();

                if (const auto bpm = position->getBpm())                info.bpm = *bpm;
                if (const auto sig = position->getTimeSignature())
                {
                    info.timeSigNumerator = sig->numerator;
                    info.timeSigDenominator = sig->denominator;
                }
                if (const auto samples = position->getTimeInSamples())  info.timeInSamples = *samples;
                if (const auto seconds = position->getTimeInSeconds())  info.timeInSeconds = *seconds;
                if (const auto ppq = position->getPpqPosition())
                {
                    info.ppqPosition = *ppq;
                    hostGaveBeat = std::isfinite (*ppq);
                }
                if (const auto bar = position->getPpqPositionOfLastBarStart()) info.ppqPositionOfLastBarStart = *bar;
                if (const auto loop = position->getLoopPoints())
                {
                    info.ppqLoopStart = loop->ppqStart;
                    info.ppqLoopEnd = loop->ppqEnd;
                }

                info.isPlaying = position->getIsPlaying();
                info.isRecording = position->getIsRecording();
                info.isLooping = position->getIsLooping();

                // A host that reports no usable tempo keeps the last one: the block
                // divides by it.
                if (! isUsableTempo (info.bpm))
                    info.bpm = currentBpm.load();

                // A later piece of a long block starts that far into the host's block.
                if (hostOffset > 0)
                {
                    const auto sr = getSampleRate();
                    info.timeInSamples += hostOffset;

                    if (sr > 0.0)
                    {
                        info.timeInSeconds += hostOffset / sr;
                        info.ppqPosition += hostOffset / sr * info.bpm / 60.0;
                    }

                    // Past a wrap of the host's loop the piece stands where the loop
                    // started again, a position the host would have given it.
                    if (const auto wraps = hostLoopWraps.active ? hostLoopWraps.countUpTo (hostOffset) : 0; wraps > 0)
                    {
                        const auto at = hostLoopWraps.sampleOf (wraps - 1);
                        info.ppqPosition = (double) ((long double) hostLoopWraps.loopStart
                                                     + (long double) (hostOffset - at) * hostLoopWraps.beatsPerSample);
                        piecePositionFromHost = at == hostOffset;
                    }
                }

                state.tempo.setBPMAndTimeSignature (info.bpm, info.timeSigNumerator, info.timeSigDenominator);

                lastHostSamplePosition = info.timeInSamples;
                lastHostBlockSize = n;
                hostPlaying = info.isPlaying;
            }
        }
    }

    hostIsPlaying = hostPlaying;
    currentBpm = info.bpm;

    if (! isMultiOutput())
    {
        info.isPlaying = ownPlaying.load();
        info.bpm = appBpm.load();
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.timeInSamples = ownTimeInSamples.load();
        info.timeInSeconds = ownTimeInSeconds.load();
    }
    else if (! hostPlaying)
    {
        info.isPlaying = ownPlaying.load();
        info.timeInSamples = ownTimeInSamples.load();
        info.timeInSeconds = ownTimeInSeconds.load();
    }

    if (! isUsableTempo (info.bpm))
        info.bpm = isUsableTempo (currentBpm.load()) ? currentBpm.load() : 120.0;

    secondsPerBeat = 60.0 / info.bpm;
    advanceClock (n, hostPlaying, hostGaveBeat, piecePositionFromHost);

    // A host that moved its position (a jump, a loop back, a start) is told by its beat
    // where it gives one, else by its time in samples: the clock knows. The song's keys
    // are lifted and those of the blocks under way there struck again in this very
    // block, so that a loop's first beat sounds on every pass.
    if (hostPlaying)
    {
        hostJumped = ! clock.continuous;

        if (hostJumped && playMode.load() == 1)
        {
            playlist.allNotesOffRequested = true;
            playlist.catchUp = true;
        }
    }

    // Stage 3: in playlist mode the host's start plays the playlist, its stop stops all.
    if (playMode.load() == 1 && hostPlaying != wasHostPlaying)
    {
        if (! hostPlaying)
        {
            if (renderingEnabled.load())
            {
                ownPlaying = false;
                synth.getInstrument().latch = latchEnabled.load();
                stopAllPatternsNow (true);
            }
        }
        else
        {
            synth.getInstrument().latch = false;
            ownPlaying = false;
            playlist.setPlay (true, -1);
        }
    }

    wasHostPlaying = hostPlaying;
    playlist.secondsPerBeat = secondsPerBeat;
    playlist.bpm = info.bpm;
}

juce::int64 CorvaneSlicerAudioProcessor::HostLoopWraps::sampleOf (juce::int64 k) const noexcept
{
    return SequenceData::nearestInt64 (first + (long double) k * period);
}

int CorvaneSlicerAudioProcessor::HostLoopWraps::nextAfter (int sample, int end) const noexcept
{
    // The wraps up to `sample` are behind; the next one is the first after them.
    const auto next = sampleOf (countUpTo (sample));
    return next > sample && next < end ? (int) next : end;
}

juce::int64 CorvaneSlicerAudioProcessor::HostLoopWraps::countUpTo (int sample) const noexcept
{
    if ((long double) sample + 0.5L < first)
        return 0;

    auto k = SequenceData::floorToInt64 (((long double) sample + 0.5L - first) / period) + 1;

    // The rounding of each wrap to its sample decides, not the division.
    while (k > 0 && sampleOf (k - 1) > sample)
        --k;

    while (sampleOf (k) <= sample)
        ++k;

    return k;
}

void CorvaneSlicerAudioProcessor::findHostLoopWraps (int n)
{
    auto& wraps = hostLoopWraps;
    wraps.active = false;

    if (! isMultiOutput() || ! renderingEnabled.load() || n <= 1)
        return;

    auto* head = getPlayHead();
    const auto sr = getSampleRate();

    if (head == nullptr || ! (sr > 0.0))
        return;

    const auto position = head->getPosition();

    if (! position || ! position->getIsPlaying() || ! position->getIsLooping())
        return;

    const auto ppq = position->getPpqPosition();
    const auto loop = position->getLoopPoints();
    const auto bpm = position->getBpm();

    if (! ppq || ! loop || ! bpm || ! std::isfinite (*ppq) || ! isUsableTempo (*bpm)
        || ! std::isfinite (loop->ppqStart) || ! std::isfinite (loop->ppqEnd) || ! (loop->ppqEnd > loop->ppqStart))
        return;

    // Only a call that plays on past the loop's end wraps inside it. One that ends within
    // the rounding of a host's position before that end was split there by the host, and
    // its next call starts the loop again.
    const auto beatsPerSample = (long double) *bpm / 60.0L / (long double) sr;
    const auto first = ((long double) loop->ppqEnd - (long double) *ppq) / beatsPerSample;
    const auto rounding = MusicalClock::roundingBeats / beatsPerSample;

    if (! (first > 0.0L) || first >= (long double) n - rounding)
        return;

    wraps.first = first;
    wraps.period = std::max (1.0L, ((long double) loop->ppqEnd - (long double) loop->ppqStart) / beatsPerSample);
    wraps.beatsPerSample = beatsPerSample;
    wraps.loopStart = loop->ppqStart;
    wraps.active = wraps.sampleOf (0) > 0;
}

void CorvaneSlicerAudioProcessor::advanceClock (int n, bool hostPlaying, bool hostGaveBeat, bool hostsOwnPosition)
{
    const auto& info = positionInfo;
    const auto sr = getSampleRate();

    if (! hostPlaying || ! (sr > 0.0))
    {
        clock.followsHost = false;
        clock.continuous = false;
        clockRunning = false;
        clockHostBeatKnown = false;
        return;
    }

    const auto time = (juce::int64) info.timeInSamples;
    const auto tempoRate = (long double) info.bpm / 60.0L / (long double) sr;

    // A host that gives its beat is judged by it alone: its time in samples may stand
    // still, stumble, or count on through a loop while the beat jumps back.
    const bool runsOn = clockRunning && (hostGaveBeat || time == clockNextTime);
    auto beatsPerSample = tempoRate;

    // The host's beat where it gives one; else the beats accumulated at each block's tempo,
    // and after a start or a jump the host's time read at the tempo in force, as a host
    // without a musical position has always been followed. A later piece of a long block
    // carries a position worked out here at the reported tempo: it runs on at the rate
    // the piece before it used.
    long double beat;

    if (hostGaveBeat && ! (runsOn && ! hostsOwnPosition))
        beat = (long double) info.ppqPosition;
    else if (runsOn)
        beat = clockNextBeat;
    else
        beat = (long double) time * beatsPerSample;

    if (runsOn && ! hostsOwnPosition)
        beatsPerSample = clockLastRate;

    // A host reports its tempo at each block's start; a change inside the previous block
    // puts its beat a little off the one this clock predicted. Within a few blocks' beats
    // that is still the transport running on; beyond, the host moved its position. A host
    // that loops and stands half its loop or more back from the loop's end where this clock
    // reached it went back to the loop's start, however short the loop is.
    const auto tolerance = std::max (0.25L, 2.0L * clockLastBlockBeats);
    const auto loopEnd = (long double) info.ppqLoopEnd, loopLength = loopEnd - (long double) info.ppqLoopStart;
    const bool loopedBack = info.isLooping && loopLength > 0.0L
                         && clockNextBeat >= loopEnd - MusicalClock::roundingBeats
                         && beat < loopEnd && clockNextBeat - beat >= loopLength / 2.0L;
    const bool continuous = runsOn && ! loopedBack && std::abs (beat - clockNextBeat) <= tolerance;

    if (hostGaveBeat && hostsOwnPosition)
    {
        const auto hostBeat = beat;
        bool rampReported = false;

        // A host that reports a ramp by its start tempo moves its beat further (or less
        // far) than that tempo says. Where the difference is more than its rounding could
        // make, the beats of this block run at the rate its positions showed over the last
        // ones, for as long as it goes on reporting the same tempo.
        if (continuous && clockHostBeatKnown && time > clockHostTime && tempoRate == clockHostTempoRate)
        {
            const auto samples = (long double) (time - clockHostTime);
            const auto moved = hostBeat - clockHostBeat;

            if (moved > 0.0L && std::abs (moved - samples * tempoRate) > MusicalClock::roundingBeats)
            {
                beatsPerSample = moved / samples;
                rampReported = true;
            }
        }

        // Within its rounding, the host's position is the beat predicted from the last
        // block: every block then maps a beat onto the same sample, whatever their sizes.
        if (continuous && ! rampReported && std::abs (hostBeat - clockNextBeat) <= MusicalClock::roundingBeats)
            beat = clockNextBeat;

        clockHostBeat = hostBeat;
        clockHostTime = time;
        clockHostTempoRate = tempoRate;
        clockHostBeatKnown = true;
    }
    else if (! hostGaveBeat)
    {
        clockHostBeatKnown = false;
    }

    const auto end = beat + (long double) n * beatsPerSample;
    const auto previousWindowEnd = clock.windowEnd;
    const auto previousNearWindowEnd = clock.nearWindowEnd;

    clock.followsHost = true;
    clock.continuous = continuous;
    clock.beatAtStart = beat;
    clock.beatsPerSample = beatsPerSample;
    clock.windowEnd = clock.edgeAt (n);
    clock.windowStart = continuous ? std::min (previousWindowEnd, clock.windowEnd) : clock.edgeAt (0);
    clock.nearWindowEnd = clock.edgeAt (n, true);
    clock.nearWindowStart = continuous ? std::min (previousNearWindowEnd, clock.nearWindowEnd) : clock.edgeAt (0, true);

    clockRunning = true;
    clockNextTime = time + n;
    clockNextBeat = end;
    clockLastBlockBeats = (long double) n * beatsPerSample;
    clockLastRate = beatsPerSample;
}

void CorvaneSlicerAudioProcessor::runPlaylist (juce::MidiBuffer& midi, int n)
{
    playlistPlayPosition = playlist.process (midi, (long double) secondsPerBeat, n, positionInfo);

    // A playlist that does not loop stops everything once the transport has passed it.
    if (! playlistLoopEnabled.load() && playlist.hasPassedItsEnd ((juce::int64) positionInfo.timeInSamples))
    {
        stopAllPatternsNow (true);

        // The song has ended, and with it the own transport: the buttons then show it
        // stopped, and the next start plays the song from its start.
        if (ownPlaying.load() && ! hostIsPlaying.load())
        {
            ownPlaying = false;
            synth.getInstrument().latch = latchEnabled.load();
        }
    }
}

void CorvaneSlicerAudioProcessor::handleTriggerKeys (const juce::MidiBuffer& midi, int n)
{
    const int base = triggerBaseNote.load();
    const bool latchOn = latchEnabled.load();
    auto& instrument = synth.getInstrument();

    for (const auto metadata : midi)
    {
        const int position = metadata.samplePosition;

        if (position < 0 || position >= n)
            continue;

        instrument.latch = latchOn;

        if (metadata.numBytes < 2)
            continue;

        const auto status = metadata.data[0] & 0xf0;

        if (status != 0x90 && status != 0x80)
            continue;

        const int k = (metadata.data[1] & 0x7f) - base;

        if (k < 0 || k >= Synth::numTriggerPatterns)
            continue;

        // A note-on with velocity 0 still counts as a note-on here: it starts its pattern.
        const bool on = status == 0x90;
        SequenceData* pattern = k < 4 ? static_cast<SequenceData*> (&slicePatterns[(size_t) k])
                              : k < 8 ? static_cast<SequenceData*> (&drumPatterns[(size_t) (k - 4)])
                                      : static_cast<SequenceData*> (&bassPatterns[(size_t) (k - 8)]);

        // The playlist's own key starts or stops its pattern on the song block's beat;
        // any other key where it lies.
        auto& offered = on ? pattern->offeredStart : pattern->offeredStop;
        auto& edge = on ? pattern->songStart : pattern->songStop;
        edge = offered.set && offered.eventSample == position ? offered : SequenceData::SongEdge {};
        offered = {};
        const int at = edge.set ? edge.sample : position;

        if (k < 4)
        {
            instrument.latch = false;
            pattern->setPlay (on, -1);
        }
        else
        {
            pattern->setPlayFromKey (on, at);
        }

        pattern->triggerPosition = at;

        // A key lifted in the block it went down in still plays what lies between.
        if (on)
            pattern->keyDownPosition = at;

        if (! on)
            pattern->stopPosition = at;

        // A start where the transport already stands past its start also plays the notes
        // under way there; a stop has nothing to catch up with (the run that ends plays up
        // to the key, and must not strike its held notes again).
        const bool pastStart = clock.followsHost ? clock.beatAtStart > 0.0L : positionInfo.timeInSamples > 0;

        if (! on)
            pattern->catchUp = false;
        else if (positionInfo.isPlaying && pastStart)
            pattern->catchUp = true;
    }
}

//==============================================================================
void CorvaneSlicerAudioProcessor::mixPreviews (float* intoL, float* intoR, int n)
{
    if (n <= 0)
        return;

    // The slice preview plays the unstretched loop with a short fade in and out.
    if (slicePreviewActive.load())
    {
        if (const auto audio = loopSample.unstretchedAudio.get())
        {
            const auto length = (juce::int64) audio->getNumSamples();
            const auto* srcL = audio->getReadPointer (0);
            const auto* srcR = audio->getReadPointer (juce::jmin (1, audio->getNumChannels() - 1));
            const auto gain = slicePreviewGain.load();
            const auto s = slicePreviewPosition;
            bool ended = false;

            for (int i = 0; i < n; ++i)
            {
                const auto at = s + i;

                // The loop may have changed under the preview: never read outside it.
                if (at < 0 || at >= length)
                {
                    ended = true;
                    break;
                }

                intoL[i] += srcL[at] * gain * slicePreviewFade;
                intoR[i] += srcR[at] * gain * slicePreviewFade;

                if (at <= slicePreviewStart + slicePreviewFadeLength)
                    slicePreviewFade = juce::jmin (1.0f, slicePreviewFade + slicePreviewFadeStep);

                if (at > slicePreviewEnd - slicePreviewFadeLength)
                    slicePreviewFade = juce::jmax (0.0f, slicePreviewFade - slicePreviewFadeStep);

                if (at + 1 >= slicePreviewEnd)
                {
                    ended = true;
                    break;
                }
            }

            if (ended)
            {
                slicePreviewPosition = -1;
                loopSample.playheadPosition = -1.0;
                slicePreviewActive = false;
            }
            else
            {
                slicePreviewPosition = s + n;
                loopSample.playheadPosition = (double) (s + n - 1);
            }
        }
    }

    // The browser preview: at most five seconds, fading out over its last 512 samples.
    if (browserPreviewActive.load())
    {
        if (const auto audio = previewSample.unstretchedAudio.get())
        {
            const auto limit = juce::jmin ((juce::int64) audio->getNumSamples() - 1,
                                           (juce::int64) (5.0 * previewSample.sampleRate));
            const auto* srcL = audio->getReadPointer (0);
            const auto* srcR = audio->getReadPointer (juce::jmin (1, audio->getNumChannels() - 1));
            const auto level = browserPreviewLevel.load();
            const auto q = previewPosition;
            bool ended = false;

            for (int i = 0; i < n; ++i)
            {
                const auto at = q + i;

                if (at < 0 || at > limit)
                {
                    ended = true;
                    break;
                }

                intoL[i] += softClip (srcL[at] * level) * browserPreviewFade;
                intoR[i] += softClip (srcR[at] * level) * browserPreviewFade;

                if (at > limit - 512)
                    browserPreviewFade = juce::jmax (0.0f, browserPreviewFade - browserPreviewFadeStep);

                if (at + 1 >= limit)
                {
                    ended = true;
                    break;
                }
            }

            if (ended)
            {
                previewPosition = 0;
                browserPreviewActive = false;
            }
            else
            {
                previewPosition = q + n;
            }
        }
    }

    // The lane preview plays a drum lane's or the bass sample's audio once. It plays only
    // while that buffer is still the sample's current audio, held for the block, so a
    // sample reloaded meanwhile is never read after it was freed.
    if (lanePreviewActive.load())
    {
        corvane::SharedAudioBuffer::Ptr audio;
        const auto* wanted = lanePreviewBuffer;

        if (wanted != nullptr)
        {
            for (auto* sample : { &drumSamples[0], &drumSamples[1], &drumSamples[2], &drumSamples[3], &drumSamples[4],
                                  &drumSamples[5], &drumSamples[6], &drumSamples[7], &drumSamples[8], &drumSamples[9],
                                  &bassSample })
            {
                if (auto candidate = sample->unstretchedAudio.get(); candidate.get() == wanted)
                {
                    audio = std::move (candidate);
                    break;
                }
            }
        }

        bool ended = audio == nullptr;

        if (audio != nullptr)
        {
            const auto last = (juce::int64) audio->getNumSamples() - 1;
            const auto* srcL = audio->getReadPointer (0);
            const auto* srcR = audio->getReadPointer (juce::jmin (1, audio->getNumChannels() - 1));
            const auto gain = lanePreviewGain;
            const auto q = previewPosition;

            for (int i = 0; i < n; ++i)
            {
                const auto at = q + i;

                if (at < 0 || at > last)
                {
                    ended = true;
                    break;
                }

                intoL[i] += softClip (srcL[at] * gain);
                intoR[i] += softClip (srcR[at] * gain);

                if (at + 1 >= last)
                {
                    ended = true;
                    break;
                }
            }

            if (! ended)
                previewPosition = q + n;
        }

        if (ended)
        {
            previewPosition = 0;
            lanePreviewActive = false;
            lanePreviewBuffer = nullptr;
        }
    }
}

//==============================================================================
void CorvaneSlicerAudioProcessor::writeOutput (juce::AudioBuffer<float>& output, int n)
{
    const bool offline = offlineRender.load();
    const float factor = offline ? 1.0f : outputFactor;
    masterGain.setTarget (masterGainTarget.load());

    const int numChannels = output.getNumChannels();

    if (! isMultiOutput())
    {
        auto* mL = busChannels[0];
        auto* mR = busChannels[1];
        auto* outL = numChannels > 0 ? output.getWritePointer (0) : nullptr;
        auto* outR = numChannels > 1 ? output.getWritePointer (1) : nullptr;

        // The clamp lets a NaN through to the sound card.
        corvane::makeFinite (mL, mR, n);

        for (int i = 0; i < n; ++i)
        {
            const auto g = masterGain.getNextValue();
            mL[i] = softClip (mL[i] * g) * factor;
            mR[i] = softClip (g * mR[i]) * factor;

            if (outL != nullptr) outL[i] = mL[i];
            if (outR != nullptr) outR[i] = mR[i];
        }

        return;
    }

    // The plug-in: bus k carries rack FXk times the ramped gain (and FL Studio's factor),
    // unclipped; bus 1, the one a host's track listens to first, also carries the previews
    // past the rack. While an export renders, the outputs stay silent and the ramp waits.
    if (offline)
        return;

    float* outs[6] = {};

    for (int ch = 0; ch < 6; ++ch)
        outs[ch] = ch < numChannels ? output.getWritePointer (ch) : nullptr;

    const float* previews[2] = { previewBus.getReadPointer (0), previewBus.getReadPointer (1) };

    for (int i = 0; i < n; ++i)
    {
        const auto g = masterGain.getNextValue() * factor;

        for (int ch = 0; ch < 6; ++ch)
        {
            if (outs[ch] != nullptr)
            {
                const auto x = busChannels[(size_t) (2 + ch)][i];
                outs[ch][i] = (ch < 2 ? x + previews[ch][i] : x) * g;
            }
        }
    }

    // Unclipped, a bus near the largest float can overflow under the gain; a host must
    // never receive NaN or infinity.
    for (auto* out : outs)
        if (out != nullptr)
            corvane::makeFinite (out, n);
}
