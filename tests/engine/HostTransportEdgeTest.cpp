// The host's transport at its edges: a song heard from a count-in at negative positions or
// from the middle of a bar, and a host that loops a short range, splitting its call at the
// loop's end or going back to the loop's start inside a call, its loop's ends off the bar
// lines. Every hit is compared with the output sample at which the host played its beat.
#include "TempoMapHost.h"

#include <algorithm>

using namespace corvane::test;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
/** A host at one tempo whose time in samples is its timeline (negative before beat 0). It
    can loop a range of beats a number of times, either splitting its call at the loop's
    end or, as some hosts do, going back to the loop's start inside a call while it reports
    only the call's first position. It remembers which stretch of its timeline each output
    sample played. */
struct LoopingCallsHost  : juce::AudioPlayHead
{
    LoopingCallsHost (double tempo, double rate) : bpm (tempo), sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto beat = (double) time / samplesPerBeat();
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setPpqPosition (tick > 0.0 ? std::round (beat / tick) * tick : beat);
        info.setTimeInSamples (time);
        info.setTimeInSeconds ((double) time / sampleRate);
        info.setIsLooping (passesLeft > 0);

        if (passesLeft > 0)
            info.setLoopPoints (LoopPoints { loopStart, loopEnd });

        return info;
    }

    double samplesPerBeat() const                       { return sampleRate * 60.0 / bpm; }
    juce::int64 timelineSampleOf (double beat) const    { return std::llround (beat * samplesPerBeat()); }

    void loop (double from, double to, int passes, bool split)
    {
        loopStart = from;
        loopEnd = to;
        passesLeft = passes;
        splitsAtLoopEnd = split;
    }

    /** The next call: blockSize samples, or up to the loop's end where the host splits there. */
    int nextCallSize (int blockSize) const
    {
        const auto end = timelineSampleOf (loopEnd);

        if (! splitsAtLoopEnd || passesLeft <= 0 || time >= end)
            return blockSize;

        return (int) std::min<juce::int64> (blockSize, end - time);
    }

    /** A loop goes on to the end of the call in which its last pass starts again. */
    void advance (int n)
    {
        const auto end = timelineSampleOf (loopEnd);
        if (! playing)
        {
            stretches.push_back ({ out, time, time });
            out += n;
            return;
        }

        const bool loops = passesLeft > 0;
        auto left = (juce::int64) n;

        while (loops && time < end && time + left >= end)
        {
            const auto part = end - time;
            stretches.push_back ({ out, time, end });
            out += part;
            left -= part;
            time = timelineSampleOf (loopStart);
            --passesLeft;
        }

        stretches.push_back ({ out, time, time + left });
        out += left;
        time += left;
    }

    /** The output samples (fractional) at which the host played the given beats, every pass. */
    std::vector<double> outputSamplesOf (const std::vector<double>& beats) const
    {
        std::vector<double> at;

        for (const auto& s : stretches)
            for (auto b : beats)
                if (const auto t = b * samplesPerBeat(); t >= (double) s.from - 0.5 && t < (double) s.to - 0.5)
                    at.push_back ((double) s.out + t - (double) s.from);

        std::sort (at.begin(), at.end());
        return at;
    }

    struct Stretch { juce::int64 out, from, to; };     // output sample out played timeline [from, to)

    double bpm, sampleRate;
    double tick = 0.0;
    double loopStart = 0.0, loopEnd = 0.0;
    int passesLeft = 0;
    bool splitsAtLoopEnd = true;
    bool playing = true;
    juce::int64 time = 0, out = 0;
    std::vector<Stretch> stretches;
};

const std::initializer_list<double> shortHits { 0, 1, 1.5, 2.75 }, bassHits { 0, 1.5, 3, 5.5 };

/** The plug-in on that host: slice and drum pattern 1 four beats long, bass pattern 1 eight. */
struct PluginOnLoopingHost
{
    PluginOnLoopingHost (double bpm, double rate) : host (bpm, rate)
    {
        f.prepare (rate);
        auto& p = *f.processor;
        p.setPlayHead (&host);
        giveClick (p, 0, rate);
        giveLoopLevel (p, rate);

        // The bass sounds a short burst, so that a note struck again right where it ended
        // shows as a new hit.
        auto burst = std::make_unique<juce::AudioBuffer<float>> (2, (int) rate);
        burst->clear();

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (burst->getWritePointer (ch), 0.5f, 256);

        auto& bass = p.getBassSample();
        bass.sampleRate = rate;
        bass.lengthInSamples = burst->getNumSamples();
        bass.unstretchedAudio.set (std::move (burst));

        for (auto h : shortHits)
        {
            p.drumPatterns[0].addNote (9, (float) h, 0.25f, 1.0f);
            p.slicePatterns[0].addNote (p.getLoop().startNote, (float) h, 0.2f, 1.0f);
        }

        for (auto h : bassHits)
            p.bassPatterns[0].addNote (48, (float) h, 0.25f, 1.0f);

        p.drumPatterns[0].lengthInBeats = 4.0;
        p.slicePatterns[0].lengthInBeats = 4.0;
        p.bassPatterns[0].lengthInBeats = 8.0;
    }

    /** The song: slices from beat 0, drums from 4 and bass from 8, each for 16 beats, in a
        playlist of two bars that never reaches its end. */
    void writeSong()
    {
        auto& p = *f.processor;
        p.state.getParameter (PLAYLISTNUMBEROFBEATS).setRangedValue (8.0f, false);
        p.playlist.addNote (0, 0.0f, 16.0f, 1.0f);
        p.playlist.addNote (4, 4.0f, 16.0f, 1.0f);
        p.playlist.addNote (8, 8.0f, 16.0f, 1.0f);
        p.setPlayMode (1);
    }

    /** Calls of blockSize (or up to a split loop's end) until `beats` beats have been heard;
        keys go down at their output samples. Returns the six output channels. */
    juce::AudioBuffer<float> play (int blockSize, double beats, std::vector<juce::int64> keysDownAt = {})
    {
        return play ([blockSize] (size_t) { return blockSize; }, beats, std::move (keysDownAt));
    }

    /** As above, call k asking for sizeOfCall (k) samples. */
    juce::AudioBuffer<float> play (const std::function<int (size_t)>& sizeOfCall, double beats,
                                   std::vector<juce::int64> keysDownAt = {})
    {
        auto& p = *f.processor;
        std::vector<float> channels[6];
        juce::MidiBuffer midi;

        for (size_t call = 0; (double) host.out < beats * host.samplesPerBeat(); ++call)
        {
            const auto n = host.nextCallSize (sizeOfCall (call));
            juce::AudioBuffer<float> block (6, n);
            midi.clear();

            for (auto down : keysDownAt)
                if (down >= host.out && down < host.out + n)
                    for (const int key : { 0, 4, 8 })
                        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), (int) (down - host.out));

            p.processBlock (block, midi);
            host.advance (n);

            for (int ch = 0; ch < 6; ++ch)
                channels[ch].insert (channels[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + n);
        }

        juce::AudioBuffer<float> result (6, (int) channels[0].size());

        for (int ch = 0; ch < 6; ++ch)
            result.copyFrom (ch, 0, channels[ch].data(), (int) channels[ch].size());

        return result;
    }

    std::vector<int> starts (const juce::AudioBuffer<float>& out, int channel) const
    {
        return soundStarts (out, channel, (int) (host.sampleRate * 0.005));
    }

    BlockFixture f { Deliverable::multiOutputPlugin };
    LoopingCallsHost host;
};

/** The beats of a pattern's hits in passes from `first`, those from `from` up to `to`. */
std::vector<double> hitBeats (double first, double from, double to, double length, std::initializer_list<double> hits)
{
    std::vector<double> beats;

    for (auto pass = first; pass < to; pass += length)
        for (auto h : hits)
            if (pass + h >= from && pass + h < to)
                beats.push_back (pass + h);

    std::sort (beats.begin(), beats.end());
    return beats;
}

/** Every expected output sample is heard within 1 ms (after the channel's latency), and
    nothing else is. */
void expectHeardAt (const std::vector<int>& heard, const std::vector<double>& expected, double rate, int latency,
                    const std::string& what)
{
    std::string at, due;

    for (auto h : heard)        at += " " + std::to_string (h);
    for (auto e : expected)     due += " " + std::to_string (std::llround (e + latency));

    ASSERT_EQ (heard.size(), expected.size()) << what << ": heard at" << at << "\nexpected at" << due;

    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_LE (std::abs (heard[i] - (expected[i] + latency)), rate / 1000.0)
            << what << ": hit " << i << "\nheard at" << at << "\nexpected at" << due;
}
}

//==============================================================================
TEST (HostTransportEdges, ASongHeardFromACountInOrFromMidBarPlaysEachBlockFromItsBeat)
{
    // The host starts at a negative position (its count-in, time in samples negative too),
    // at 0, or inside a bar where a block is under way: nothing sounds before the song's
    // beat 0, and every block plays from the first of its hits at or after the start.
    constexpr double rate = 44100.0;

    for (const double startBeat : { -4.0, -1.3, 0.0, 5.37, 9.0, 13.3 })
    {
        for (const int blockSize : { 64, 1000 })
        {
            SCOPED_TRACE ("from beat " + std::to_string (startBeat) + ", calls of " + std::to_string (blockSize));
            PluginOnLoopingHost run (120.0, rate);
            run.writeSong();
            run.host.time = run.host.timelineSampleOf (startBeat);

            const auto out = run.play (blockSize, 26.0 - startBeat);
            const auto outputSamples = [&] (std::vector<double> beats)
            {
                for (auto& b : beats)
                    b = (b - startBeat) * run.host.samplesPerBeat();

                return beats;
            };

            expectHeardAt (run.starts (out, 0), outputSamples (hitBeats (0.0, startBeat, 16.0, 4.0, shortHits)),
                           rate, 1, "slices");
            expectHeardAt (run.starts (out, drumChannel), outputSamples (hitBeats (4.0, startBeat, 20.0, 4.0, shortHits)),
                           rate, 0, "drums");
            expectHeardAt (run.starts (out, bassChannel), outputSamples (hitBeats (8.0, startBeat, 24.0, 8.0, bassHits)),
                           rate, 1, "bass");
        }
    }
}

TEST (HostTransportEdges, KeysStruckInTheCountInPlayFromTheirOwnBeat)
{
    // Keys down during the count-in (or on the song's beat 0): the slice and drum patterns
    // play from the key's beat, the bass, which stands at the host's beat, from beat 0.
    constexpr double rate = 44100.0;

    for (const double keyBeat : { -3.37, -2.0, 0.0 })
    {
        SCOPED_TRACE ("keys at beat " + std::to_string (keyBeat));
        PluginOnLoopingHost run (120.0, rate);
        run.host.tick = 1.0 / 960;
        run.host.time = run.host.timelineSampleOf (-4.0);
        const auto down = run.host.timelineSampleOf (keyBeat + 4.0);
        const auto out = run.play (333, 16.0, { down });
        const auto end = (double) run.host.out / run.host.samplesPerBeat() - 4.0;
        const auto outputSamples = [&] (std::vector<double> beats)
        {
            for (auto& b : beats)
                b = (b + 4.0) * run.host.samplesPerBeat();

            return beats;
        };

        const auto own = outputSamples (hitBeats (keyBeat, keyBeat, end, 4.0, shortHits));
        expectHeardAt (run.starts (out, 0), own, rate, 1, "slices");
        expectHeardAt (run.starts (out, drumChannel), own, rate, 0, "drums");
        expectHeardAt (run.starts (out, bassChannel), outputSamples (hitBeats (0.0, keyBeat, end, 8.0, bassHits)), rate, 1, "bass");
    }
}

//==============================================================================
TEST (HostTransportEdges, AHostLoopingAShortRangePlaysEachPassOnItsBeatWhereverItsCallsWrap)
{
    // Four passes of a loop whose ends lie off the bar lines, then on. The song's blocks
    // stand at the host's beat: each pass plays the hits of its range, the one on the
    // loop's first beat included, and none past its end. Key-started slice and drum
    // patterns keep their own place through every jump back; the bass stands at the beat.
    struct Case { const char* name; double from, to; int blockSize; double tick; };
    const Case cases[] {
        { "9.25 to 14.5, calls of 1000",            9.25, 14.5, 1000, 0.0 },
        { "9.25 to 14.5, calls of 64, 1/960",       9.25, 14.5, 64,   1.0 / 960 },
        { "a hit on each end, calls of 1024",       9.0,  10.5, 1024, 0.0 },
        { "a hit on each end, calls of 4096, 1/960", 9.0, 10.5, 4096, 1.0 / 960 },
        { "half a beat, calls of 4096, 1/960",      10.1, 10.6, 4096, 1.0 / 960 },
        { "a bar and a half, calls of 333",         8.0,  9.5,  333,  0.0 },
        { "three quarters, calls of 17, 1/960",     11.0, 11.75, 17,  1.0 / 960 },
        { "a hit on each end, calls of 10000",      9.0,  10.5, 10000, 1.0 / 960 },
        { "a quarter beat, calls of 1024",          9.5,  9.75, 1024, 0.0 },
        { "a quarter beat, calls of 16384, 1/960",  9.5,  9.75, 16384, 1.0 / 960 },
    };
    constexpr double rate = 44100.0;
    constexpr int passes = 4;

    for (const bool split : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (split ? ", calls split at the loop's end" : ", wrapping inside a call"));
            const auto beats = passes * (c.to - c.from) + 22.0;

            {
                SCOPED_TRACE ("the song");
                PluginOnLoopingHost run (120.0, rate);
                run.writeSong();
                run.host.tick = c.tick;
                run.host.loop (c.from, c.to, passes, split);
                const auto out = run.play (c.blockSize, beats);
                const auto& host = run.host;

                expectHeardAt (run.starts (out, 0), host.outputSamplesOf (hitBeats (0.0, 0.0, 16.0, 4.0, shortHits)),
                               rate, 1, "slices");
                expectHeardAt (run.starts (out, drumChannel), host.outputSamplesOf (hitBeats (4.0, 4.0, 20.0, 4.0, shortHits)),
                               rate, 0, "drums");
                expectHeardAt (run.starts (out, bassChannel), host.outputSamplesOf (hitBeats (8.0, 8.0, 24.0, 8.0, bassHits)),
                               rate, 1, "bass");
            }

            {
                SCOPED_TRACE ("keys down at beat 1.37");
                PluginOnLoopingHost run (120.0, rate);
                run.host.tick = c.tick;
                run.host.loop (c.from, c.to, passes, split);
                const auto down = run.host.timelineSampleOf (1.37);
                const auto out = run.play (c.blockSize, beats, { down });
                const auto& host = run.host;

                std::vector<double> own;

                for (auto b : hitBeats (0.0, 0.0, beats, 4.0, shortHits))
                    if (const auto at = (double) down + b * host.samplesPerBeat(); at < (double) host.out)
                        own.push_back (at);

                expectHeardAt (run.starts (out, 0), own, rate, 1, "slices");
                expectHeardAt (run.starts (out, drumChannel), own, rate, 0, "drums");
                expectHeardAt (run.starts (out, bassChannel), host.outputSamplesOf (hitBeats (0.0, 1.37, 1.0e3, 8.0, bassHits)),
                               rate, 1, "bass");
            }
        }
    }
}

//==============================================================================
TEST (HostTransportEdges, CallsOfEverySizeFromNoneToFourTimesThePreparedOnePlayEveryHitOnItsBeat)
{
    // The host's calls change size from one to the next: empty calls, single samples, odd
    // sizes, and calls longer than the block size it prepared the plug-in for, which are
    // rendered in pieces. The song and key-started patterns, at a tempo whose beat is no
    // whole number of samples, under a host that gives its position exactly or in ticks.
    const std::vector<int> sizes { 512, 0, 1, 7, 4097, 333, 0, 9000, 1, 1, 2, 16384, 64, 4096, 10001, 3 };
    constexpr double rate = 44100.0, keyBeat = 1.37;

    for (const bool song : { false, true })
    {
        for (const double tick : { 0.0, 1.0 / 960 })
        {
            SCOPED_TRACE (std::string (song ? "the song" : "keys") + (tick > 0.0 ? ", position in ticks" : ""));
            PluginOnLoopingHost run (137.0, rate);
            run.host.tick = tick;

            if (song)
                run.writeSong();

            const auto out = run.play ([&] (size_t call) { return sizes[call % sizes.size()]; }, 30.0,
                                       { song ? -1 : run.host.timelineSampleOf (keyBeat) });
            const auto end = (double) run.host.out / run.host.samplesPerBeat();
            const auto outputSamples = [&] (std::vector<double> beats)
            {
                for (auto& b : beats)
                    b *= run.host.samplesPerBeat();

                return beats;
            };

            if (song)
            {
                expectHeardAt (run.starts (out, 0), outputSamples (hitBeats (0.0, 0.0, 16.0, 4.0, shortHits)), rate, 1, "slices");
                expectHeardAt (run.starts (out, drumChannel), outputSamples (hitBeats (4.0, 4.0, 20.0, 4.0, shortHits)),
                               rate, 0, "drums");
                expectHeardAt (run.starts (out, bassChannel), outputSamples (hitBeats (8.0, 8.0, 24.0, 8.0, bassHits)),
                               rate, 1, "bass");
            }
            else
            {
                const auto own = outputSamples (hitBeats (keyBeat, keyBeat, end, 4.0, shortHits));
                expectHeardAt (run.starts (out, 0), own, rate, 1, "slices");
                expectHeardAt (run.starts (out, drumChannel), own, rate, 0, "drums");
                expectHeardAt (run.starts (out, bassChannel), outputSamples (hitBeats (0.0, keyBeat, end, 8.0, bassHits)),
                               rate, 1, "bass");
            }
        }
    }
}

TEST (HostTransportEdges, PatternsStartedApartStayInTimeWhenTheDeviceChangesItsRateWhileTheyPlay)
{
    // Without a host transport the patterns count their own samples: keys start the slice,
    // drum and bass patterns at different beats, or the own transport plays the song. The
    // device then changes its rate while they play (the wrapper prepares the plug-in again
    // between two calls). Every hit stays on its beat, counted from its own key or from the
    // song's start: before the change at the old rate, after it at the new one.
    struct Case { double from, to, changeBeat; };
    const Case cases[] { { 44100.0, 48000.0, 5.3 }, { 48000.0, 44100.0, 2.9 }, { 44100.0, 96000.0, 7.9 } };
    const std::pair<int, double> keys[] { { 0, 0.5 }, { 4, 1.37 }, { 8, 2.1 } };     // slices, drums, bass
    constexpr double bpm = 120.0;
    constexpr int blockSize = 500;

    for (const bool song : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (song ? "the song, " : "keys, ") + std::to_string ((int) c.from) + " Hz to "
                          + std::to_string ((int) c.to) + " Hz at beat " + std::to_string (c.changeBeat));
            PluginOnLoopingHost run (bpm, c.from);
            auto& p = *run.f.processor;
            p.setPlayHead (nullptr);

            if (song)
            {
                run.writeSong();
                p.setIsPlaying (true);
            }

            const auto beatSamples = [&] (double rate) { return rate * 60.0 / bpm; };
            juce::int64 out = 0, changedAt = -1;
            std::vector<float> channels[6];
            juce::MidiBuffer midi;
            const auto endBeat = c.changeBeat + 10.0;

            // The output sample at which a beat falls, through the change.
            const auto outputSampleOf = [&] (double beat)
            {
                const auto changeBeat = (double) changedAt / beatSamples (c.from);
                return beat < changeBeat ? beat * beatSamples (c.from)
                                         : (double) changedAt + (beat - changeBeat) * beatSamples (c.to);
            };

            while (changedAt < 0 || (double) out < outputSampleOf (endBeat))
            {
                if (changedAt < 0 && (double) out >= c.changeBeat * beatSamples (c.from))
                {
                    changedAt = out;
                    run.f.prepare (c.to);
                }

                midi.clear();

                for (const auto& [key, beat] : keys)
                    if (const auto at = (juce::int64) std::llround (beat * beatSamples (c.from)); ! song && at >= out && at < out + blockSize)
                        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), (int) (at - out));

                juce::AudioBuffer<float> block (6, blockSize);
                p.processBlock (block, midi);
                out += blockSize;

                for (int ch = 0; ch < 6; ++ch)
                    channels[ch].insert (channels[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + blockSize);
            }

            juce::AudioBuffer<float> result (6, (int) channels[0].size());

            for (int ch = 0; ch < 6; ++ch)
                result.copyFrom (ch, 0, channels[ch].data(), (int) channels[ch].size());

            const auto endOfOutput = c.changeBeat + (double) (out - changedAt) / beatSamples (c.to);

            // A pattern's beats from its key's sample on, or its song block's beats.
            const auto heard = [&] (double keyBeat, double blockStart, double blockEnd, double length,
                                    std::initializer_list<double> hits)
            {
                const auto from = song ? blockStart : (double) std::llround (keyBeat * beatSamples (c.from)) / beatSamples (c.from);
                std::vector<double> at;

                for (auto b : hitBeats (0.0, 0.0, song ? blockEnd - blockStart : endOfOutput, length, hits))
                    if (const auto s = outputSampleOf (from + b); s < (double) out)
                        at.push_back (s);

                return at;
            };

            const auto gap = (int) (c.to * 0.005);
            expectHeardAt (soundStarts (result, 0, gap), heard (0.5, 0.0, 16.0, 4.0, shortHits), c.to, 1, "slices");
            expectHeardAt (soundStarts (result, drumChannel, gap), heard (1.37, 4.0, 20.0, 4.0, shortHits), c.to, 0, "drums");
            expectHeardAt (soundStarts (result, bassChannel, gap), heard (2.1, 8.0, 24.0, 8.0, bassHits), c.to, 1, "bass");
        }
    }
}

//==============================================================================
TEST (HostTransportEdges, KeyStartedPatternsGoOnWithoutAJumpWhenTheHostStartsOrStops)
{
    // Keys go down with the host stopped and it starts later, at the bar's start or inside
    // a bar; or the host plays when they go down and stops later. The slice and drum
    // patterns keep their own place from the key throughout. The bass stands at the host's
    // beat while the host plays and counts its own samples while it does not: when the host
    // starts it goes to the host's beat, and when the host stops it runs on from where it
    // stood.
    struct Case { const char* name; bool startsPlaying; double hostBeat; int blockSize; };
    const Case cases[] {
        { "starts at beat 13.3, calls of 64",   false, 13.3, 64 },
        { "starts at beat 0, calls of 1000",    false, 0.0,  1000 },
        { "starts at beat 6, calls of 64",      false, 6.0,  64 },
        { "stops 4.5 beats after 13.3, calls of 64",  true, 13.3, 64 },
        { "stops 4.5 beats after 0, calls of 1000",   true,  0.0,  1000 },
    };
    constexpr double rate = 44100.0;
    constexpr juce::int64 down = 10000, change = 99225;     // the host starts or stops at 4.5 beats

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginOnLoopingHost run (120.0, rate);
        auto& host = run.host;
        host.playing = c.startsPlaying;
        host.time = host.timelineSampleOf (c.hostBeat);

        const auto out = run.play ([&] (size_t)
        {
            if (host.out >= change)
                host.playing = ! c.startsPlaying;

            return c.blockSize;
        }, 20.0, { down });

        // The output sample at which the host changed, at the first call after `change`.
        juce::int64 changedAt = -1;

        for (const auto& s : host.stretches)
            if (changedAt < 0 && s.out >= change)
                changedAt = s.out;

        const auto samplesPerBeat = host.samplesPerBeat();
        const auto end = (double) host.out;
        std::vector<double> own, bass;

        for (auto b : hitBeats (0.0, 0.0, 100.0, 4.0, shortHits))
            if (const auto at = (double) down + b * samplesPerBeat; at < end)
                own.push_back (at);

        // Stopped: the bass counts from its key. Playing: it stands at the host's beat,
        // which stood at c.hostBeat at output sample 0, or at the start's output sample.
        const auto hostStartOut = c.startsPlaying ? 0.0 : (double) changedAt;
        const auto keyBeat = c.hostBeat + ((double) down - hostStartOut) / samplesPerBeat;

        for (auto b : hitBeats (0.0, 0.0, 100.0, 8.0, bassHits))
        {
            if (c.startsPlaying)
            {
                // At the host's beat from the key on, and on from there after the stop.
                if (const auto at = (b - c.hostBeat) * samplesPerBeat; b >= keyBeat && at < end)
                    bass.push_back (at);
            }
            else
            {
                if (const auto at = (double) down + b * samplesPerBeat; at < (double) changedAt)
                    bass.push_back (at);

                if (const auto at = (double) changedAt + (b - c.hostBeat) * samplesPerBeat; b >= c.hostBeat && at < end)
                    bass.push_back (at);
            }
        }

        std::sort (bass.begin(), bass.end());
        expectHeardAt (run.starts (out, 0), own, rate, 1, "slices");
        expectHeardAt (run.starts (out, drumChannel), own, rate, 0, "drums");
        expectHeardAt (run.starts (out, bassChannel), bass, rate, 1, "bass");
    }
}
