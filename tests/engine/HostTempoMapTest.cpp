// The patterns in the plug-in, driven as a host drives it through a tempo map: every hit
// is compared with the sample at which the map puts its beat.
#include <gtest/gtest.h>
#include "BlockTestSupport.h"

#include <cmath>
#include <functional>

using corvane::test::BlockFixture;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
/** A host transport that follows a tempo map: its time in samples runs on without a gap,
    and its position in quarter notes accumulates block by block at the tempo in force at
    each block's start, which is the tempo it reports for that block. It remembers every
    block it played, so that a beat can be turned into the sample the host played it at. */
struct TempoMapHost  : juce::AudioPlayHead
{
    TempoMapHost (std::function<double (double)> tempoAtBeat, double rate, bool reportsBeat)
        : tempoAt (std::move (tempoAtBeat)), sampleRate (rate), givesBeat (reportsBeat) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempoAt (beat));
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (time);
        info.setTimeInSeconds ((double) time / sampleRate);
        info.setIsPlaying (true);

        if (givesBeat)
            info.setPpqPosition (beat);

        return info;
    }

    void advance (int n)
    {
        const auto bpm = tempoAt (beat);
        blocks.push_back ({ time, beat, bpm });
        beat += n * bpm / 60.0 / sampleRate;
        time += n;
    }

    /** The sample (fractional) at which the host played a beat. */
    double sampleOf (double b) const
    {
        auto it = std::upper_bound (blocks.begin(), blocks.end(), b, [] (double x, const Block& k) { return x < k.beat; });
        const auto& k = *std::prev (it);
        return (double) k.time + (b - k.beat) * 60.0 * sampleRate / k.bpm;
    }

    /** The beat the host played at a sample. */
    double beatOf (juce::int64 sample) const
    {
        auto it = std::upper_bound (blocks.begin(), blocks.end(), sample, [] (juce::int64 x, const Block& k) { return x < k.time; });
        const auto& k = *std::prev (it);
        return k.beat + (double) (sample - k.time) * k.bpm / 60.0 / sampleRate;
    }

    struct Block { juce::int64 time; double beat, bpm; };

    std::function<double (double)> tempoAt;
    double sampleRate;
    bool givesBeat;
    juce::int64 time = 0;
    double beat = 0.0;
    std::vector<Block> blocks;
};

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

/** Drum lane `lane` plays a single full-scale click. */
void giveClick (CorvaneSlicerAudioProcessor& p, int lane, double rate)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 64);
    audio->clear();
    audio->setSample (0, 0, 1.0f);
    audio->setSample (1, 0, 1.0f);

    auto& sample = p.getDrumSample (lane);
    sample.sampleRate = rate;
    sample.lengthInSamples = 64;
    sample.unstretchedAudio.set (std::move (audio));

    for (auto& pattern : p.drumPatterns)
        pattern.getLane (lane).sampleFinishedLoading (&sample);
}

/** One second of a steady level: a note or slice of it sounds from its note-on. */
void giveSteadyLevel (corvane::Sample& sample, double rate, float level)
{
    const auto length = (int) rate;
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, length);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (audio->getWritePointer (ch), level, length);

    sample.sampleRate = rate;
    sample.lengthInSamples = length;
    sample.unstretchedAudio.set (std::move (audio));
}

void giveBassLevel (CorvaneSlicerAudioProcessor& p, double rate)
{
    giveSteadyLevel (p.getBassSample(), rate, 0.5f);
}

/** The loop, in four slices. */
void giveLoopLevel (CorvaneSlicerAudioProcessor& p, double rate)
{
    giveSteadyLevel (p.getLoop(), rate, 0.25f);
    juce::Array<double, juce::CriticalSection> points;

    for (int i = 0; i <= 4; ++i)
        points.add (0.25 * i);

    p.getLoop().replaceSlicePoints (points, false);
}

/** Where a sound starts: a sample above the threshold after at least `gap` quiet ones. */
std::vector<int> soundStarts (const juce::AudioBuffer<float>& out, int channel, int gap, float threshold = 1.0e-4f)
{
    std::vector<int> at;
    int quiet = gap;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        if (std::abs (out.getSample (channel, i)) > threshold)
        {
            if (quiet >= gap)
                at.push_back (i);

            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }

    return at;
}

/** Drives the plug-in through the map for `beats` beats; `keys` are note events at
    absolute samples (note, on, sample). Returns the six output channels. */
struct Key { int note; bool on; juce::int64 sample; };

juce::AudioBuffer<float> play (BlockFixture& f, TempoMapHost& host, int blockSize, double beats,
                               const std::function<std::vector<Key> (const TempoMapHost&)>& keysFor = {})
{
    auto& p = *f.processor;
    juce::AudioBuffer<float> block (6, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> channels[6];

    while (host.beat < beats)
    {
        // The caller places its keys as the host reaches them.
        midi.clear();
        const auto start = host.time;

        if (keysFor)
            for (const auto& k : keysFor (host))
                if (k.sample >= start && k.sample < start + blockSize)
                    midi.addEvent (k.on ? juce::MidiMessage::noteOn (1, k.note, (juce::uint8) 100)
                                        : juce::MidiMessage::noteOff (1, k.note), (int) (k.sample - start));

        p.processBlock (block, midi);
        host.advance (blockSize);

        for (int ch = 0; ch < 6; ++ch)
            channels[ch].insert (channels[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + blockSize);
    }

    juce::AudioBuffer<float> out (6, (int) channels[0].size());

    for (int ch = 0; ch < 6; ++ch)
        out.copyFrom (ch, 0, channels[ch].data(), (int) channels[ch].size());

    return out;
}

/** Every expected beat is heard within 1 ms of where the host played it, and nothing else
    is heard. */
void expectHitsOnTheirBeats (const std::vector<int>& heard, const std::vector<double>& beats,
                             const TempoMapHost& host, int latency, const std::string& what)
{
    const auto tolerance = host.sampleRate / 1000.0;

    if (heard.size() != beats.size())
    {
        std::string at;

        for (auto h : heard)
            at += " " + juce::String (host.beatOf (h), 3).toStdString();

        FAIL() << what << ": " << heard.size() << " hits heard, " << beats.size() << " expected; heard at beats" << at;
    }

    int wrong = 0;

    for (size_t i = 0; i < beats.size(); ++i)
    {
        const auto expected = host.sampleOf (beats[i]) + latency;

        if (std::abs (heard[i] - expected) > tolerance)
        {
            if (++wrong <= 3)
                ADD_FAILURE() << what << ": the hit of beat " << beats[i] << " sounded "
                              << (heard[i] - expected) / host.sampleRate * 1000.0 << " ms off";
        }
    }

    EXPECT_EQ (wrong, 0) << what << ": " << wrong << " of " << beats.size() << " hits off their beat";
}

/** The beats of a pattern's hits from `first` (its beat 0 on the host) up to `last`. */
std::vector<double> patternBeats (double first, double last, double length, std::initializer_list<double> hits, double from = -1.0)
{
    std::vector<double> beats;

    for (double pass = first; pass < last; pass += length)
        for (auto h : hits)
            if (pass + h < last && pass + h >= from)
                beats.push_back (pass + h);

    return beats;
}

constexpr int drumChannel = 2, bassChannel = 4;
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
