// The patterns in the plug-in, driven as a host drives it through a tempo map: every hit
// is compared with the sample at which the map puts its beat.
#include "TempoMapHost.h"

using namespace corvane::test;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
struct TempoCase
{
    const char* name;
    std::function<double (double)> tempoAt;
    double rate;
    int blockSize;
    bool reportsBeat = true;
};

std::function<double (double)> change (double from, double to, double atBeat)
{
    return [=] (double b) { return b < atBeat ? from : to; };
}

/** From 100 to 160 BPM over the first 32 beats: a new tempo in every block. */
double ramp (double b)
{
    return 100.0 + 60.0 * std::min (b, 32.0) / 32.0;
}

const std::vector<TempoCase>& tempoCases()
{
    static const std::vector<TempoCase> cases {
        { "120 to 90 at a bar line",       change (120.0, 90.0, 24.0),  48000.0, 64 },
        { "120 to 90 mid-bar",             change (120.0, 90.0, 26.0),  44100.0, 1024 },
        { "120 to 140 at a bar line",      change (120.0, 140.0, 24.0), 44100.0, 64 },
        { "120 to 140 mid-bar",            change (120.0, 140.0, 22.5), 48000.0, 2048 },
        { "90 to 174 at a bar line",       change (90.0, 174.0, 24.0),  44100.0, 2048 },
        { "90 to 174 mid-bar",             change (90.0, 174.0, 25.0),  48000.0, 512 },
        { "ramp",                          ramp,                        48000.0, 64 },
        { "ramp",                          ramp,                        44100.0, 1024 },
        { "120 to 90 mid-bar, no beat",    change (120.0, 90.0, 26.0),  48000.0, 64, false },
        { "ramp, no beat",                 ramp,                        44100.0, 512, false },
    };
    return cases;
}

std::string describe (const TempoCase& c)
{
    return std::string (c.name) + " at " + std::to_string ((int) c.rate) + " Hz, blocks of " + std::to_string (c.blockSize);
}

/** The plug-in at a case's rate, its host following the case's tempo map. */
struct PluginOnTheMap
{
    explicit PluginOnTheMap (const TempoCase& c)
        : host (c.tempoAt, c.rate, c.reportsBeat)
    {
        f.prepare (c.rate);
        f.processor->setPlayHead (&host);
    }

    BlockFixture f { Deliverable::multiOutputPlugin };
    TempoMapHost host;
};
}

//==============================================================================
TEST (HostTempoMap, KeyStartedPatternsKeepTheirBeatThroughTheHostsTempoChanges)
{
    // Drum and slice patterns started by their keys a little after beat 4, held to the end
    // (the drums swung: their off-beat sixteenth sounds a 32nd late); the bass pattern,
    // which stands at the host's beat, from its key on. The tempo changes after beat 20.
    for (const auto& c : tempoCases())
    {
        SCOPED_TRACE (describe (c));
        PluginOnTheMap run (c);
        auto& f = run.f;
        auto& host = run.host;
        auto& p = *f.processor;

        giveClick (p, 0, c.rate);
        giveBassLevel (p, c.rate);
        giveLoopLevel (p, c.rate);

        for (auto h : { 0.0f, 1.0f, 1.5f, 2.75f })
        {
            p.drumPatterns[0].addNote (9, h, 0.25f, 1.0f);
            p.slicePatterns[0].addNote (p.getLoop().startNote, h, 0.2f, 1.0f);
        }

        for (auto h : { 0.0f, 1.5f, 3.0f, 5.5f })
            p.bassPatterns[0].addNote (48, h, 0.25f, 1.0f);

        p.drumPatterns[0].lengthInBeats = 4.0;
        p.slicePatterns[0].lengthInBeats = 4.0;
        p.bassPatterns[0].lengthInBeats = 8.0;
        p.drumPatterns[0].setSwing (0.5);

        const auto keyBeat = 4.37;
        juce::int64 keySample = -1;
        const auto keys = [&] (const TempoMapHost& h) -> std::vector<Key>
        {
            if (keySample < 0 && h.beat + h.tempoAt (h.beat) / 60.0 / h.sampleRate * c.blockSize > keyBeat)
                keySample = h.time + (juce::int64) std::ceil ((keyBeat - h.beat) * 60.0 * h.sampleRate / h.tempoAt (h.beat));

            return { { 0, true, keySample }, { 4, true, keySample }, { 8, true, keySample } };
        };

        const auto out = play (f, host, c.blockSize, 44.0, keys);
        const auto end = host.beat;
        const auto startBeat = host.beatOf (keySample);
        const auto gap = (int) (c.rate * 0.005);

        expectHitsOnTheirBeats (soundStarts (out, drumChannel, gap), patternBeats (startBeat, end, 4.0, { 0, 1, 1.5, 2.8125 }),
                                host, 0, "drums");
        expectHitsOnTheirBeats (soundStarts (out, bassChannel, gap), patternBeats (0.0, end, 8.0, { 0, 1.5, 3, 5.5 }, startBeat),
                                host, 1, "bass");
        expectHitsOnTheirBeats (soundStarts (out, 0, gap), patternBeats (startBeat, end, 4.0, { 0, 1, 1.5, 2.75 }),
                                host, 1, "slices");
    }
}

//==============================================================================
namespace
{
/** The song: drum pattern 1 from beat 4 to 20, bass pattern 1 from 12 to 36 and drum
    pattern 2 from 30 to 42; the tempo changes between. */
void writeSong (BlockFixture& f, double rate)
{
    auto& p = *f.processor;
    giveClick (p, 0, rate);
    giveBassLevel (p, rate);

    for (auto h : { 0.0f, 1.0f, 1.5f, 2.75f })
        p.drumPatterns[0].addNote (9, h, 0.25f, 1.0f);

    for (auto h : { 0.0f, 0.5f, 2.0f, 3.25f })
        p.drumPatterns[1].addNote (9, h, 0.25f, 1.0f);

    for (auto h : { 0.0f, 1.5f, 3.0f, 5.5f })
        p.bassPatterns[0].addNote (48, h, 0.25f, 1.0f);

    // Lengths through their parameters, as a session stores them.
    p.state.getParameter (DRUMSEQNUMBEROFBEATS).setRangedValue (4.0f, false);
    p.state.getParameter (SAMPLERSEQNUMBEROFBEATS).setRangedValue (8.0f, false);
    p.state.getParameter (PLAYLISTNUMBEROFBEATS).setRangedValue (16.0f, false);
    p.playlist.addNote (4, 4.0f, 16.0f, 1.0f);
    p.playlist.addNote (8, 12.0f, 24.0f, 1.0f);
    p.playlist.addNote (5, 30.0f, 12.0f, 1.0f);
    p.setPlayMode (1);
}
}

TEST (HostTempoMap, PlaylistBlocksSoundOnTheHostsBeatThroughItsTempoChanges)
{
    for (const auto& c : tempoCases())
    {
        SCOPED_TRACE (describe (c));
        PluginOnTheMap run (c);
        auto& f = run.f;
        auto& host = run.host;
        writeSong (f, c.rate);

        const auto out = play (f, host, c.blockSize, 44.5);
        ASSERT_EQ (f.processor->playlist.lengthInBeats.load(), 64.0);
        const auto gap = (int) (c.rate * 0.005);

        auto drums = patternBeats (4.0, 20.0, 4.0, { 0, 1, 1.5, 2.75 });
        const auto second = patternBeats (30.0, 42.0, 4.0, { 0, 0.5, 2, 3.25 });
        drums.insert (drums.end(), second.begin(), second.end());

        // A block starts its pattern on its beat.
        expectHitsOnTheirBeats (soundStarts (out, drumChannel, gap), drums, host, 0, "drums");
        expectHitsOnTheirBeats (soundStarts (out, bassChannel, gap), patternBeats (0.0, 36.0, 8.0, { 0, 1.5, 3, 5.5 }, 12.0),
                                host, 1, "bass");
    }
}

TEST (HostTempoMap, ASessionWithTempoChangesRendersAlikeAfterItIsSavedAndReopened)
{
    const auto& c = tempoCases()[1];
    juce::MemoryBlock saved;

    const auto render = [&] (const juce::MemoryBlock* restore)
    {
        PluginOnTheMap run (c);
        auto& f = run.f;

        if (restore != nullptr)
            f.processor->setStateInformation (restore->getData(), (int) restore->getSize());
        else
            writeSong (f, c.rate);

        // The samples are the test's own, not the state's.
        giveClick (*f.processor, 0, c.rate);
        giveBassLevel (*f.processor, c.rate);
        auto out = play (f, run.host, c.blockSize, 44.5);

        if (restore == nullptr)
            f.processor->getStateInformation (saved);

        return out;
    };

    const auto first = render (nullptr);
    const auto again = render (&saved);
    ASSERT_EQ (first.getNumSamples(), again.getNumSamples());
    ASSERT_FALSE (soundStarts (first, drumChannel, 64).empty());

    for (int ch = 0; ch < 6; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ (first.getSample (ch, i), again.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

//==============================================================================
TEST (HostTempoMap, AKeyStartsAndStopsItsPatternAtItsOwnSampleOfTheBlock)
{
    // At 120 BPM and 44.1 kHz in blocks of 1024, the keys go down 544 samples into block 10
    // and come up in the block that holds the slice and drum patterns' second beat 0,
    // 200 samples after it, behind a bass note in the same block.
    constexpr double rate = 44100.0;
    constexpr int blockSize = 1024, beat = 22050;
    constexpr juce::int64 down = 10 * blockSize + 544;
    constexpr juce::int64 up = down + 4 * beat + 200;
    static_assert ((down + 4 * beat) / blockSize == up / blockSize, "the stop shares its block with the beat before it");

    BlockFixture f (Deliverable::multiOutputPlugin);
    f.prepare (rate);
    auto& p = *f.processor;
    TempoMapHost host ([] (double) { return 120.0; }, rate, true);
    p.setPlayHead (&host);
    giveClick (p, 0, rate);
    giveBassLevel (p, rate);
    giveLoopLevel (p, rate);

    for (auto h : { 0.0f, 1.0f, 1.5f, 2.75f })
    {
        p.drumPatterns[0].addNote (9, h, 0.25f, 1.0f);
        p.slicePatterns[0].addNote (p.getLoop().startNote, h, 0.2f, 1.0f);
    }

    for (auto h : { 0.0f, 1.5f, 3.0f, 4.48f })
        p.bassPatterns[0].addNote (48, h, 0.25f, 1.0f);

    p.slicePatterns[0].lengthInBeats = 4.0;
    p.drumPatterns[0].lengthInBeats = 4.0;

    const auto keys = [] (const TempoMapHost&) -> std::vector<Key>
    {
        return { { 0, true, down }, { 4, true, down }, { 8, true, down },
                 { 0, false, up }, { 8, false, up } };
    };

    const auto out = play (f, host, blockSize, 7.0, keys);
    const auto gap = (int) (rate * 0.005);
    const auto startBeat = (double) down / beat, stopBeat = (double) up / beat;

    expectHitsOnTheirBeats (soundStarts (out, 0, gap), patternBeats (startBeat, stopBeat, 4.0, { 0, 1, 1.5, 2.75 }),
                            host, 1, "slices");
    expectHitsOnTheirBeats (soundStarts (out, bassChannel, gap), { 1.5, 3.0, 4.48 }, host, 1, "bass");
    expectHitsOnTheirBeats (soundStarts (out, drumChannel, gap), patternBeats (startBeat, 7.0, 4.0, { 0, 1, 1.5, 2.75 }),
                            host, 0, "drums, held");
}
