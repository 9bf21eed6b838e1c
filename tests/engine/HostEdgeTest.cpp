// Notes at the edges, driven as hosts drive the plug-in: keys on a beat or just before
// one, a host that rounds its position to ticks, a pattern's wrap on a call's last
// samples, keys lifted a few samples after they went down, and ramps that a host reports
// by their start tempo. Every hit is compared with the sample its beat has, and every
// sound that starts must be such a hit.
#include "TempoMapHost.h"

using namespace corvane::test;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
constexpr int sliceKey = 0, drumKey = 4, bassKey = 8;

/** The plug-in on a tempo-map host, its first pattern of each kind written by the test:
    a click on drum lane 0, steady levels for the loop's slices and the bass. */
struct PluginOnHost
{
    PluginOnHost (std::function<double (double)> tempoAt, double rate, double tick = 0.0)
        : host (std::move (tempoAt), rate, true)
    {
        host.tick = tick;
        f.prepare (rate);
        auto& p = *f.processor;
        p.setPlayHead (&host);
        giveClick (p, 0, rate);
        giveBassLevel (p, rate);
        giveLoopLevel (p, rate);
    }

    void writePatterns (double length, std::initializer_list<float> hits, float noteLength,
                        double bassLength, std::initializer_list<float> bassNotes, float bassNoteLength)
    {
        auto& p = *f.processor;

        for (auto h : hits)
        {
            p.drumPatterns[0].addNote (9, h, 0.25f, 1.0f);
            p.slicePatterns[0].addNote (p.getLoop().startNote, h, noteLength, 1.0f);
        }

        for (auto h : bassNotes)
            p.bassPatterns[0].addNote (48, h, bassNoteLength, 1.0f);

        p.drumPatterns[0].lengthInBeats = length;
        p.slicePatterns[0].lengthInBeats = length;
        p.bassPatterns[0].lengthInBeats = bassLength;
    }

    int gap() const     { return (int) (host.sampleRate * 0.005); }

    BlockFixture f { Deliverable::multiOutputPlugin };
    TempoMapHost host;
};

/** The three trigger keys at a sample, down or up. */
std::vector<Key> allKeys (bool on, juce::int64 sample)
{
    return { { sliceKey, on, sample }, { drumKey, on, sample }, { bassKey, on, sample } };
}

/** Places keys on beats as the host reaches them: each pair of beats (down, up) becomes a
    key going down at the sample nearest its beat and up at the sample nearest the other,
    or `upAfter` samples after the down when that is set. */
struct KeysOnBeats
{
    struct Pair { double down, up; int upAfter; juce::int64 downSample = -1, upSample = -1; };

    std::vector<Key> operator() (const TempoMapHost& h, int blockSize)
    {
        std::vector<Key> keys;

        for (auto& pair : pairs)
        {
            if (pair.downSample < 0)
                pair.downSample = h.sampleAhead (pair.down, blockSize);

            if (pair.downSample >= 0 && pair.upSample < 0)
                pair.upSample = pair.upAfter > 0 ? pair.downSample + pair.upAfter : h.sampleAhead (pair.up, blockSize);

            if (pair.downSample >= 0)
                for (auto& k : allKeys (true, pair.downSample))
                    keys.push_back (k);

            if (pair.upSample >= 0)
                for (auto& k : allKeys (false, pair.upSample))
                    keys.push_back (k);
        }

        return keys;
    }

    std::vector<Pair> pairs;
};

std::function<double (double)> steady (double bpm)
{
    return [bpm] (double) { return bpm; };
}

std::function<double (double)> changeAtBar3 (double to)
{
    return [to] (double b) { return b < 8.0 ? 120.0 : to; };
}

/** A bit of a beat: hits this close before a key's lifting belong to the lifting. */
constexpr double onTheKey = 0.01;
}

//==============================================================================
TEST (HostEdges, KeysOnTheBeatAndBetweenBeatsPlayEachNoteOnceUnderAHostThatRoundsItsPosition)
{
    // The tempo changes from 120 at bar 3; the keys go down at bar 9 or between beats and
    // come up on a beat or between beats. A host rounding its position to ticks puts the
    // beat it reports up to half a tick from the sample it plays it at. Where a case strikes
    // the keys again on the sample they came up at (again > 0, lifted at that beat), the
    // first run's last note ends earlier in that very call: it is let go there, and the
    // second run strikes its first note on the key.
    struct Case { const char* name; double to, tick, rate; int blockSize; double down, up, again = 0.0; };
    const Case cases[] {
        { "bar 9 to bar 13, 100 BPM, 1/1920",        100.0, 1.0 / 1920, 44100.0, 1024, 32.0, 48.0 },
        { "bar 9 to bar 13, 110 BPM, 1/960",         110.0, 1.0 / 960,  44100.0, 1024, 32.0, 48.0 },
        { "bar 9 to bar 13, 140 BPM, 1/1920",        140.0, 1.0 / 1920, 44100.0, 1024, 32.0, 48.0 },
        { "bar 9 to bar 13, 150 BPM, 1/960",         150.0, 1.0 / 960,  44100.0, 2048, 32.0, 48.0 },
        { "bar 9 to bar 12, 140 BPM, unrounded",     140.0, 0.0,        44100.0, 1024, 32.0, 44.0 },
        { "bar 9 to bar 12, 174 BPM, 1/960, 48 kHz", 174.0, 1.0 / 960,  48000.0, 333,  32.0, 44.0 },
        { "between beats, 137 BPM, 1/960",           137.0, 1.0 / 960,  44100.0, 333,  33.25, 47.6 },
        { "between beats, 100 BPM, 1/1920",          100.0, 1.0 / 1920, 48000.0, 64,   32.6, 46.9 },
        { "struck again in the call a note ends in",  140.0, 1.0 / 960,  44100.0, 4096, 32.0, 34.99, 44.3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginOnHost run (changeAtBar3 (c.to), c.rate, c.tick);
        run.writePatterns (4.0, { 0.0f, 1.0f, 1.5f, 2.75f }, 0.2f, 8.0, { 0.0f, 1.5f, 3.0f, 5.5f }, 0.25f);

        KeysOnBeats keys { { { c.down, c.up, 0 } } };

        if (c.again > 0.0)
            keys.pairs.push_back ({ c.up, c.again, 0 });

        const auto starts = playForSoundStarts (run.f, run.host, c.blockSize, 52.0, run.gap(),
                                                [&] (const TempoMapHost& h) { return keys (h, c.blockSize); });

        const auto& host = run.host;
        const auto down = host.beatOf (keys.pairs[0].downSample);
        const auto last = host.beatOf (keys.pairs.back().upSample) - onTheKey;
        const std::initializer_list<double> hits { 0, 1, 1.5, 2.75 };
        auto own = patternBeats (down, host.beatOf (keys.pairs[0].upSample) - onTheKey, 4.0, hits);

        if (c.again > 0.0)
        {
            const auto restruck = host.beatOf (keys.pairs[1].downSample);
            const auto second = patternBeats (restruck, last, 4.0, hits);
            own.insert (own.end(), second.begin(), second.end());

            // The first run's last note ends in the call the second run's key comes in.
            ASSERT_EQ ((juce::int64) std::floor (host.sampleOf (down + 2.75 + 0.2)) / c.blockSize,
                       keys.pairs[1].downSample / c.blockSize);
        }

        expectHitsOnTheirBeats (starts[drumChannel], own, host, 0, "drums");
        expectHitsOnTheirBeats (starts[0], own, host, 1, "slices");
        expectHitsOnTheirBeats (starts[bassChannel], patternBeats (0.0, last, 8.0, { 0, 1.5, 3, 5.5 }, c.down - onTheKey),
                                host, 1, "bass");
    }
}

TEST (HostEdges, EveryBlockSizePlaysTheSameSamplesUnderAHostThatRoundsItsPosition)
{
    struct Case { const char* name; double bpm, tick, rate; };
    const Case cases[] {
        { "137 BPM, 1/960",          137.0, 1.0 / 960,  44100.0 },
        { "90 BPM, 1/1920",          90.0,  1.0 / 1920, 44100.0 },
        { "174 BPM, 1/960, 48 kHz",  174.0, 1.0 / 960,  48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<int>> first;

        for (const int blockSize : { 64, 1024, 2048 })
        {
            SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
            PluginOnHost run (steady (c.bpm), c.rate, c.tick);
            run.writePatterns (4.0, { 0.0f, 1.0f, 1.5f, 2.75f }, 0.2f, 8.0, { 0.0f, 1.5f, 3.0f, 5.5f }, 0.25f);

            KeysOnBeats keys { { { 8.0, 20.0, 0 }, { 22.3, 31.0, 0 } } };
            const auto starts = playForSoundStarts (run.f, run.host, blockSize, 34.0, run.gap(),
                                                    [&] (const TempoMapHost& h) { return keys (h, blockSize); });
            ASSERT_GT (starts[drumChannel].size(), 10u);

            if (first.empty())
            {
                first = starts;
                continue;
            }

            for (const int ch : { 0, drumChannel, bassChannel })
                EXPECT_EQ (starts[(size_t) ch], first[(size_t) ch]) << "channel " << ch;
        }
    }
}

//==============================================================================
TEST (HostEdges, OneBeatPatternsPlayEveryPassOverSixHundredBeatsOfShortCalls)
{
    // A pattern one beat long wraps in a different place of the 64-sample calls at every
    // pass: on their first sample, inside them and on their last samples.
    struct Case { const char* name; double bpm, tick; };
    const Case cases[] {
        { "137 BPM",           137.0, 0.0 },
        { "174 BPM",           174.0, 0.0 },
        { "137 BPM, 1/1920",   137.0, 1.0 / 1920 },
    };
    constexpr double rate = 44100.0, beats = 600.0;
    constexpr int blockSize = 64;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginOnHost run (steady (c.bpm), rate, c.tick);
        run.writePatterns (1.0, { 0.0f }, 0.2f, 1.0, { 0.0f }, 0.25f);

        KeysOnBeats keys { { { 1.0, beats + 10.0, 0 } } };
        const auto starts = playForSoundStarts (run.f, run.host, blockSize, beats, run.gap(),
                                                [&] (const TempoMapHost& h) { return keys (h, blockSize); });
        const auto& host = run.host;
        const auto down = host.beatOf (keys.pairs[0].downSample);
        const auto end = host.beat;

        expectHitsOnTheirBeats (starts[drumChannel], patternBeats (down, end, 1.0, { 0 }), host, 0, "drums");
        expectHitsOnTheirBeats (starts[0], patternBeats (down, end, 1.0, { 0 }), host, 1, "slices");
        expectHitsOnTheirBeats (starts[bassChannel], patternBeats (0.0, end, 1.0, { 0 }, 1.0 - onTheKey), host, 1, "bass");
    }
}

//==============================================================================
TEST (HostEdges, AKeyLiftedSamplesAfterItWentDownOnABeatSoundsItsFirstNote)
{
    // Pairs of keys on every second beat, lifted 1 to 200 samples after they went down:
    // each pair sounds the pattern's first note once, at its beat. At 120 BPM a beat is
    // 22050 samples: with calls of 441 every key goes down on a call's first sample (or,
    // with the host's position a sample on, on a call's last sample).
    const int liftedAfter[] { 1, 2, 5, 14, 23, 31, 32, 33, 66, 106, 127, 128, 129, 200 };
    struct Case { const char* name; int blockSize; int samplesOn; };
    const Case cases[] {
        { "on the call's first sample", 441, 0 },
        { "on the call's last sample",  441, 1 },
        { "inside calls of 1024",       1024, 0 },
    };
    constexpr double rate = 44100.0, bpm = 120.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginOnHost run (steady (bpm), rate);
        run.host.beat = c.samplesOn * bpm / 60.0 / rate;
        run.writePatterns (4.0, { 0.0f }, 0.5f, 2.0, { 0.0f }, 1.0f);

        KeysOnBeats keys;
        std::vector<double> beats;

        for (size_t i = 0; i < std::size (liftedAfter); ++i)
        {
            keys.pairs.push_back ({ 4.0 + 2.0 * (double) i, 0.0, liftedAfter[i] });
            beats.push_back (4.0 + 2.0 * (double) i);
        }

        const auto starts = playForSoundStarts (run.f, run.host, c.blockSize, beats.back() + 2.0, run.gap(),
                                                [&] (const TempoMapHost& h) { return keys (h, c.blockSize); });

        if (c.blockSize == 441)
            for (const auto& pair : keys.pairs)
                ASSERT_EQ (pair.downSample % c.blockSize, c.samplesOn == 0 ? 0 : c.blockSize - 1);

        expectHitsOnTheirBeats (starts[drumChannel], beats, run.host, 0, "drums");
        expectHitsOnTheirBeats (starts[0], beats, run.host, 1, "slices");
        expectHitsOnTheirBeats (starts[bassChannel], beats, run.host, 1, "bass");
    }
}

//==============================================================================
TEST (HostEdges, RampsReportedByTheirStartTempoKeepEveryHitOnItsBeat)
{
    // The tempo ramps over bars 3 to 6 (beats 8 to 24) inside the host's blocks, and the
    // host reports the ramp's start tempo in every block of it, its position rounded to
    // ticks of 1/1920. Drums keyed before the ramp and held through it; slices keyed where
    // the ramp ends; the bass at the host's beat.
    struct Case { const char* name; double to, rate; int blockSize; };
    const Case cases[] {
        { "120 to 90, blocks of 1024",          90.0,  44100.0, 1024 },
        { "120 to 90, blocks of 2048",          90.0,  48000.0, 2048 },
        { "120 to 140, blocks of 1024",         140.0, 48000.0, 1024 },
        { "120 to 140, blocks of 2048",         140.0, 44100.0, 2048 },
        { "120 to 90, blocks of 64",            90.0,  44100.0, 64 },
        { "120 to 140, blocks of 256",          140.0, 48000.0, 256 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto to = c.to;
        PluginOnHost run ([to] (double b) { return b < 8.0 ? 120.0 : (b < 24.0 ? 120.0 + (to - 120.0) * (b - 8.0) / 16.0 : to); },
                          c.rate, 1.0 / 1920);
        run.host.followsMapWithinBlocks = true;
        run.host.reportedTempoAt = [to] (double b) { return b < 24.0 ? 120.0 : to; };
        run.writePatterns (4.0, { 0.0f, 1.0f, 1.5f, 2.75f }, 0.2f, 8.0, { 0.0f, 1.5f, 3.0f, 5.5f }, 0.25f);

        juce::int64 drumsDown = -1, slicesDown = -1;
        const auto keys = [&] (const TempoMapHost& h) -> std::vector<Key>
        {
            if (drumsDown < 0)
                drumsDown = h.sampleAhead (4.37, c.blockSize);

            if (slicesDown < 0)
                slicesDown = h.sampleAhead (24.0, c.blockSize);

            return { { drumKey, true, drumsDown }, { bassKey, true, drumsDown }, { sliceKey, true, slicesDown } };
        };

        const auto starts = playForSoundStarts (run.f, run.host, c.blockSize, 40.0, run.gap(), keys);
        const auto& host = run.host;
        const auto end = host.beat;

        expectHitsOnTheirBeats (starts[drumChannel], patternBeats (host.beatOf (drumsDown), end, 4.0, { 0, 1, 1.5, 2.75 }),
                                host, 0, "drums");
        expectHitsOnTheirBeats (starts[0], patternBeats (host.beatOf (slicesDown), end, 4.0, { 0, 1, 1.5, 2.75 }),
                                host, 1, "slices");
        expectHitsOnTheirBeats (starts[bassChannel], patternBeats (0.0, end, 8.0, { 0, 1.5, 3, 5.5 }, 4.37),
                                host, 1, "bass");
    }
}

TEST (HostEdges, InTheApplicationAKeyLiftedSamplesAfterItWentDownSoundsItsFirstNote)
{
    // The application counts its own samples: one pair of keys a second, lifted 1 to 200
    // samples after they went down, on a call's first sample or inside it. Each kind on
    // its own, as the application mixes them into one output.
    const int liftedAfter[] { 1, 2, 14, 23, 31, 33, 66, 106, 127, 129, 200 };
    struct Case { const char* name; int key; int channelLatency; };
    const Case kinds[] { { "slices", sliceKey, 1 }, { "drums", drumKey, 0 }, { "bass", bassKey, 1 } };
    constexpr double rate = 44100.0;
    constexpr int blockSize = 441, second = 44100;

    for (const auto& kind : kinds)
    {
        for (const int into : { 0, 200 })
        {
            SCOPED_TRACE (std::string (kind.name) + ", " + std::to_string (into) + " samples into a call");
            BlockFixture f;
            f.prepare (rate);
            auto& p = *f.processor;
            giveClick (p, 0, rate);
            giveBassLevel (p, rate);
            giveLoopLevel (p, rate);
            p.drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);
            p.slicePatterns[0].addNote (p.getLoop().startNote, 0.0f, 0.5f, 1.0f);
            p.bassPatterns[0].addNote (48, 0.0f, 1.0f, 1.0f);

            std::vector<int> downs;
            SoundStarts starts ((int) (rate * 0.005));
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;

            for (size_t i = 0; i < std::size (liftedAfter); ++i)
                downs.push_back ((int) (i + 1) * second + into);

            for (int start = 0; start < (int) (std::size (liftedAfter) + 2) * second; start += blockSize)
            {
                midi.clear();

                for (size_t i = 0; i < downs.size(); ++i)
                {
                    if (downs[i] >= start && downs[i] < start + blockSize)
                        midi.addEvent (juce::MidiMessage::noteOn (1, kind.key, (juce::uint8) 100), downs[i] - start);

                    if (const auto up = downs[i] + liftedAfter[i]; up >= start && up < start + blockSize)
                        midi.addEvent (juce::MidiMessage::noteOff (1, kind.key), up - start);
                }

                p.processBlock (block, midi);
                starts.add (block.getReadPointer (0), blockSize);
            }

            ASSERT_EQ (starts.at.size(), downs.size());

            for (size_t i = 0; i < downs.size(); ++i)
                EXPECT_NEAR (starts.at[i], downs[i] + kind.channelLatency, rate / 1000.0) << "lifted after " << liftedAfter[i];
        }
    }
}
