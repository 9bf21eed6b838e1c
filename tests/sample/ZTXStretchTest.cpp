#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "sample/ZTXStretch.h"
#include "sample/StretchAudioSource.h"
#include "StretchTestSignals.h"


#include <cmath>
#include <thread>
#include <vector>

using namespace corvane::test;

namespace
{
/** An endless sine, as a voice's player would feed a held, looping slice. */
struct SineSource  : StretchAudioSource
{
    double frequency = 440.0, rate = 48000.0;
    long long position = 0;

    int fillBuffer (float* const* channels, int start, int count) override
    {
        for (int i = 0; i < count; ++i, ++position)
        {
            const auto v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) position / rate);
            channels[0][start + i] = v;
            channels[1][start + i] = v;
        }

        return count;
    }
};

struct BlockCase
{
    int blockSize;
    double timeRatio, semitones;
};

/** A stretcher at 48 kHz pulling from the source, set for the case and reset. */
void prepare (ZTXStretch& stretch, SineSource& source, const BlockCase& c, bool preserveFormants)
{
    stretch.setSource (&source);
    stretch.prepareToPlay (2, c.blockSize, 48000.0);
    stretch.setTimeRatio (c.timeRatio);
    stretch.setPitchSemitones (c.semitones);
    stretch.preserveFormants (preserveFormants);
    stretch.reset();
}

class ZTXStretchBlocks : public ::testing::TestWithParam<BlockCase> {};
class ZTXStretchInput : public ::testing::TestWithParam<BlockCase> {};
}

TEST_P (ZTXStretchBlocks, DeliversContinuousOutputBlockAfterBlock)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    SineSource source;
    ZTXStretch stretch;
    // Formant preservation would reshape a lone sine's level; it is covered offline.
    prepare (stretch, source, c, false);

    const int total = 36000;
    juce::AudioBuffer<float> block (2, c.blockSize), output (2, total + c.blockSize);

    for (int done = 0; done < total; done += c.blockSize)
    {
        float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };
        stretch.process (channels, 0, c.blockSize);

        ASSERT_GE (stretch.available(), c.blockSize) << "at frame " << done;
        ASSERT_LT (stretch.available(), ZTXStretch::ringCapacity) << "the ring overran at frame " << done;

        stretch.retrieve (channels, c.blockSize);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, done, block, ch, 0, c.blockSize);
    }

    // A gap, a skipped or a repeated stretch of frames shows as a jump far larger than a
    // clean sine ever makes from one frame to the next.
    const double f = 440.0 * std::pow (2.0, c.semitones / 12.0);
    const float largestStep = (float) (0.5 * 2.0 * juce::MathConstants<double>::pi * f / rate) * 2.0f;
    const int settled = 4096;
    const auto* data = output.getReadPointer (0);

    for (int i = settled; i < total; ++i)
        ASSERT_LE (std::abs (data[i] - data[i - 1]), largestStep) << "discontinuity at frame " << i;

    EXPECT_NEAR (output.getRMSLevel (0, settled, total - settled), 0.3535f, 0.05f);
    EXPECT_NEAR (centsBetween (measureFrequency (data, settled, total, rate), f), 0.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ZTXStretchBlocks, ::testing::Values (
    BlockCase { 1,    1.0, 0.0 },
    BlockCase { 64,   1.0, 0.0 },
    BlockCase { 512,  1.5, 0.0 },
    BlockCase { 512,  1.0, 12.0 },
    BlockCase { 4096, 0.5, -5.0 },
    BlockCase { 4096, 2.0, 0.0 }));

// The live stretcher runs inside the audio thread's block: each block may take from the
// source about what its own output needs, and a note's first block only the engine's
// look-ahead on top (the input it reads before its first frame). A stretcher that ran a
// tenth of a second ahead in a note's first block made that block overrun its period.
TEST_P (ZTXStretchInput, EachBlockTakesAboutTheInputItsOutputNeeds)
{
    const auto c = GetParam();
    SineSource source;
    ZTXStretch stretch;
    prepare (stretch, source, c, true);

    // Input per output frame, twice over; the engine's look-ahead at 48 kHz and its hop
    // (it works in whole hops), each with room to spare.
    const auto need = 2.0 * c.blockSize * std::pow (2.0, c.semitones / 12.0) / c.timeRatio;
    constexpr double lookAhead = 4096.0, hop = 1024.0;

    juce::AudioBuffer<float> block (2, c.blockSize);
    float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };

    for (int b = 0; b < 200; ++b)
    {
        const auto before = source.position;
        stretch.process (channels, 0, c.blockSize);
        ASSERT_GE (stretch.available(), c.blockSize) << "block " << b;
        ASSERT_LE ((double) (source.position - before), (b == 0 ? lookAhead : hop) + need) << "block " << b;
        stretch.retrieve (channels, c.blockSize);
    }

    // A block bigger than the ring is split so that it fits; a reset empties the ring.
    juce::AudioBuffer<float> large (2, 8192);
    float* largeChannels[2] = { large.getWritePointer (0), large.getWritePointer (1) };
    stretch.process (largeChannels, 0, 8192);
    EXPECT_EQ (stretch.available(), ZTXStretch::ringCapacity - 1);
    stretch.reset();
    EXPECT_EQ (stretch.available(), 0);
}

INSTANTIATE_TEST_SUITE_P (BlocksAndRatios, ZTXStretchInput, ::testing::Values (
    BlockCase { 32,   1.0,  0.0 },
    BlockCase { 128,  0.75, 0.0 },
    BlockCase { 128,  1.25, 7.0 },
    BlockCase { 512,  0.75, 7.0 },
    BlockCase { 512,  1.33, -5.0 },
    BlockCase { 2048, 1.0,  0.0 }));

TEST (ZTXStretch, RetrieveBeyondWhatTheEngineGaveIsSilence)
{
    ZTXStretch stretch;
    EXPECT_FALSE (stretch.hasHandle()) << "the engine is made for a rate, not at construction";
    stretch.prepareToPlay (2, 512, 0.0);   // refused
    EXPECT_FALSE (stretch.hasHandle());
    stretch.prepareToPlay (2, 512, 44100.0);
    EXPECT_TRUE (stretch.hasHandle());

    juce::AudioBuffer<float> block (2, 256);
    block.applyGain (0.0f);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, 256);

    float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };
    stretch.retrieve (channels, 256);   // nothing processed yet
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (stretch.available(), 0);
}

TEST (ZTXStretch, SettersStoreWhatTheNextProcessSends)
{
    ZTXStretch stretch;
    stretch.setPitchSemitones (12.0);
    stretch.setFormantSemitones (-12.0);
    stretch.setTimeRatio (0.5);
    stretch.preserveFormants (true);

    EXPECT_DOUBLE_EQ (stretch.getPitchFactor(), 2.0);
    EXPECT_DOUBLE_EQ (stretch.getFormantFactor(), 0.5);
    EXPECT_DOUBLE_EQ (stretch.getTimeRatio(), 0.5);
    EXPECT_DOUBLE_EQ (stretch.getPreserveFormants(), 1.0);

    EXPECT_EQ (stretch.getHandleSampleRate(), 0.0) << "the first prepareToPlay always makes a new handle";
    stretch.prepareToPlay (2, 512, 48000.0);
    EXPECT_EQ (stretch.getHandleSampleRate(), 48000.0);
    stretch.prepareToPlay (2, 512, 44100.0);
    EXPECT_EQ (stretch.getHandleSampleRate(), 44100.0);
    EXPECT_TRUE (stretch.hasHandle());
}

namespace
{
/** A slice as a voice's player feeds it: clicks over a tone, from its start at each note. */
struct SliceSource  : StretchAudioSource
{
    juce::AudioBuffer<float> audio = makeClicks ({ 0, 3000, 9000, 15000 }, 48000.0, 24000);
    int position = 0;

    int fillBuffer (float* const* channels, int start, int count) override
    {
        for (int i = 0; i < count; ++i, ++position)
        {
            const auto n = position % audio.getNumSamples();
            const auto tone = 0.2f * (float) std::sin (0.03 * position);
            channels[0][start + i] = audio.getSample (0, n) + tone;
            channels[1][start + i] = audio.getSample (1, n) - tone;
        }

        return count;
    }
};

struct NoteSettings
{
    double semitones, timeRatio;
    bool preserve;
};

/** Starts a note as a voice does and renders `blocks` blocks of 512 frames; `during` may
    change the settings before each block. */
template <typename Change>
std::vector<float> playNote (ZTXStretch& stretch, SliceSource& source, NoteSettings note, int blocks, Change&& during)
{
    source.position = 0;
    stretch.setPitchSemitones (note.semitones);
    stretch.setTimeRatio (note.timeRatio);
    stretch.preserveFormants (note.preserve);
    stretch.reset();

    std::vector<float> out;
    juce::AudioBuffer<float> block (2, 512);
    float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };

    for (int b = 0; b < blocks; ++b)
    {
        during (b);
        stretch.process (channels, 0, 512);
        stretch.retrieve (channels, 512);
        out.insert (out.end(), channels[0], channels[0] + 512);
        out.insert (out.end(), channels[1], channels[1] + 512);
    }

    return out;
}
}

// A host automates the pitch while a note sounds; the next note must still start on time
// and hear nothing of the note before it, as after a note held at one pitch, as long as
// the message thread has had its turn in between (it rebuilds, off the audio thread, what
// the note start gave up).
TEST (ZTXStretch, ANoteAfterAPitchChangeWithinANoteSoundsAsItWouldFirst)
{
    const NoteSettings laterNotes[] = { { -5.0, 1.0, false }, { 0.0, 1.3, false }, { 7.0, 0.8, true }, { -12.0, 1.0, true } };
    const struct { double rate; double from, to; } automations[] = {
        { 44100.0, -3.0, 4.0 },     // up across no shift
        { 48000.0, 9.0, 2.0 },      // down, above no shift
        { 96000.0, -7.0, -12.0 },   // down, below it
    };

    for (const auto& a : automations)
    {
        for (const auto& note : laterNotes)
        {
            SCOPED_TRACE (juce::String (a.rate) + " Hz, later note at " + juce::String (note.semitones));
            SliceSource source;

            // The same notes, the first one held at the pitch the automation ends on.
            ZTXStretch steady;
            steady.setSource (&source);
            steady.prepareToPlay (2, 512, a.rate);
            playNote (steady, source, { a.to, 1.0, false }, 30, [] (int) {});
            const auto expected = playNote (steady, source, note, 30, [] (int) {});

            ZTXStretch stretch;
            stretch.setSource (&source);
            stretch.prepareToPlay (2, 512, a.rate);
            stretch.maintain();

            playNote (stretch, source, { a.from, 1.0, false }, 30, [&] (int b)
            {
                stretch.setPitchSemitones (a.from + (a.to - a.from) * b / 29.0);
            });

            stretch.maintain();
            const auto heard = playNote (stretch, source, note, 30, [] (int) {});

            ASSERT_EQ (heard.size(), expected.size());
            double error = 0.0, energy = 0.0;

            for (size_t i = 0; i < heard.size(); ++i)
            {
                error += (double) (heard[i] - expected[i]) * (heard[i] - expected[i]);
                energy += (double) expected[i] * expected[i];
            }

            // The same up to the resampler's sub-frame phase, which follows how many frames
            // the note before ran through it: well under 1 % of the note's energy. A note
            // starting late behind the end of the one before is off by more than itself.
            EXPECT_LT (error / energy, 0.02);
        }
    }
}

TEST (ZTXStretch, APreparationLeftToAWorkerMakesItsEngineThereAndThenStretchesAsOneMadeAtOnce)
{
    constexpr double rate = 48000.0;
    SineSource atOnceSource, laterSource;
    ZTXStretch atOnce, later;
    atOnce.setSource (&atOnceSource);
    later.setSource (&laterSource);
    atOnce.prepareToPlay (2, 512, rate);
    later.prepareLater (rate);
    EXPECT_FALSE (later.isReady());
    EXPECT_FALSE (later.isMaintained());

    // Nothing is made on the way: a note would read its source directly meanwhile.
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    float* pa[2] = { a.getWritePointer (0), a.getWritePointer (1) };
    float* pb[2] = { b.getWritePointer (0), b.getWritePointer (1) };
    later.process (pb, 0, 512);
    EXPECT_EQ (later.available(), 0);

    EXPECT_TRUE (later.maintain());     // the worker makes the engine
    EXPECT_TRUE (later.isReady());
    EXPECT_EQ (later.getHandleSampleRate(), rate);

    for (auto* s : { &atOnce, &later })
    {
        s->setTimeRatio (1.5);
        s->setPitchSemitones (3.0);
        s->preserveFormants (true);
        s->reset();
    }

    for (int block = 0; block < 40; ++block)
    {
        atOnce.process (pa, 0, 512);
        atOnce.retrieve (pa, 512);
        later.process (pb, 0, 512);
        later.retrieve (pb, 512);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block;
    }

    // A new rate drops the engine of the old one at once and leaves the next to the worker.
    later.prepareLater (44100.0);
    EXPECT_FALSE (later.isReady());
    EXPECT_TRUE (later.maintain());
    EXPECT_EQ (later.getHandleSampleRate(), 44100.0);
}

// A note's stretcher starts while the voice plays the note's first frames directly: the
// start (the engine reads a whole analysis window before its first frame, then runs and
// drops several hops) is spread over those blocks, so no short block pays for all of it:
// the engine's work counted in hops (see getWorkDone).
// Spread or not, the stretcher then sounds the same.
class ZTXStretchSpreadStart : public ::testing::TestWithParam<BlockCase> {};

TEST_P (ZTXStretchSpreadStart, EachBlockTakesAShareOfTheStartAndTheSoundIsTheSame)
{
    const auto c = GetParam();
    constexpr int spread = 896, ahead = 256, compared = 8192;

    // The same stream started at once, for its first block's input and its sound.
    SineSource immediateSource;
    ZTXStretch immediate;
    prepare (immediate, immediateSource, c, true);
    juce::AudioBuffer<float> expected (2, compared), block (2, c.blockSize);
    float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };
    double firstBlockWork = 0.0;

    for (int done = 0; done < compared; done += c.blockSize)
    {
        const auto before = immediate.getWorkDone();

        // The whole start in the first block, as an export's notes start.
        if (done == 0)
            EXPECT_TRUE (immediate.startAhead (1, 1, c.blockSize, 0));

        immediate.process (channels, 0, c.blockSize);
        firstBlockWork = done == 0 ? immediate.getWorkDone() - before : firstBlockWork;
        immediate.retrieve (channels, c.blockSize);

        for (int ch = 0; ch < 2; ++ch)
            expected.copyFrom (ch, done, block, ch, 0, c.blockSize);
    }

    SineSource source;
    ZTXStretch spreadOut;
    prepare (spreadOut, source, c, true);
    int lead = 0;
    double largest = 0.0;
    juce::int64 mostHops = 0;

    for (bool started = false; ! started; lead += c.blockSize)
    {
        ASSERT_LE (lead, spread + c.blockSize) << "the start is done within the frames it is spread over";
        const auto before = spreadOut.getWorkDone();
        const auto hopsBefore = spreadOut.getHopsRun();
        started = spreadOut.startAhead (c.blockSize, spread, ahead, 0);
        largest = std::max (largest, spreadOut.getWorkDone() - before);
        mostHops = std::max (mostHops, spreadOut.getHopsRun() - hopsBefore);
    }

    // Blocks well shorter than the lead each take a small share: a third of a start at
    // once and a hop at most where the engine resamples before it stretches (shifted up),
    // half elsewhere (there the share is counted in input frames, two hops in a block at
    // most); longer ones still never take more than a start at once does.
    const bool shortBlocks = c.blockSize * 4 <= spread;
    const bool shiftedUp = c.semitones > 0.0;
    EXPECT_LE (largest, ! shortBlocks ? firstBlockWork : firstBlockWork / (shiftedUp ? 3.0 : 2.0))
        << "a start at once takes " << firstBlockWork << " hops' worth in its first block";

    if (shortBlocks)
        EXPECT_LE (mostHops, shiftedUp ? 1 : 2);

    // The frames made ahead cost nothing more to hand out.
    const auto before = source.position;
    juce::AudioBuffer<float> first (2, ahead);
    float* firstChannels[2] = { first.getWritePointer (0), first.getWritePointer (1) };
    spreadOut.process (firstChannels, 0, ahead);
    EXPECT_EQ (source.position, before);

    juce::AudioBuffer<float> actual (2, compared);
    spreadOut.retrieve (firstChannels, ahead);
    actual.copyFrom (0, 0, first, 0, 0, ahead);

    for (int done = ahead; done < compared; done += c.blockSize)
    {
        const int n = std::min (c.blockSize, compared - done);
        spreadOut.process (channels, 0, n);
        spreadOut.retrieve (channels, n);
        actual.copyFrom (0, done, block, 0, 0, n);
    }

    float largestDifference = 0.0f;

    for (int i = 0; i < compared; ++i)
        largestDifference = std::max (largestDifference, std::abs (actual.getSample (0, i) - expected.getSample (0, i)));

    EXPECT_LT (largestDifference, 0.02f) << "the tone has a peak of 0.5";
}

INSTANTIATE_TEST_SUITE_P (BlocksAndRatios, ZTXStretchSpreadStart, ::testing::Values (
    BlockCase { 32,   1.0,  0.0 },
    BlockCase { 128,  0.75, 0.0 },
    BlockCase { 128,  1.25, 7.0 },
    BlockCase { 128,  0.5, -12.0 },
    BlockCase { 512,  0.75, 7.0 },
    BlockCase { 512,  1.33, -5.0 }));

// Streams given a phase within the engine's hop run their hops there, so that notes
// struck together (whose hops fell into the same blocks) spread them over the hop: the
// stretcher makes its output that much ahead, never two hops in one block to get there,
// and the output is the very same, sample for sample.
class ZTXStretchHopPhase : public ::testing::TestWithParam<BlockCase> {};

TEST_P (ZTXStretchHopPhase, RunsTheHopsAtItsPhaseAndSoundsTheSame)
{
    const auto c = GetParam();
    constexpr int blocks = 400, settled = 100;

    struct Run
    {
        juce::AudioBuffer<float> output;
        std::vector<int> hopsPerBlock;
    };

    const auto run = [&c] (double phaseOfHop)
    {
        SineSource source;
        ZTXStretch stretch;
        prepare (stretch, source, c, false);
        const auto hop = stretch.analysisHop() * c.timeRatio;

        if (phaseOfHop >= 0.0)
            stretch.setHopPhase (phaseOfHop * hop, hop);

        Run r { juce::AudioBuffer<float> (2, blocks * c.blockSize), {} };
        juce::AudioBuffer<float> block (2, c.blockSize);
        float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };

        for (int b = 0; b < blocks; ++b)
        {
            const auto before = stretch.getHopsRun();
            stretch.process (channels, 0, c.blockSize);
            stretch.retrieve (channels, c.blockSize);
            r.hopsPerBlock.push_back ((int) (stretch.getHopsRun() - before));

            for (int ch = 0; ch < 2; ++ch)
                r.output.copyFrom (ch, b * c.blockSize, block, ch, 0, c.blockSize);
        }

        return std::make_pair (std::move (r), hop);
    };

    const auto [plain, hop] = run (-1.0);
    int plainHops = 0;

    for (int b = settled; b < blocks; ++b)
        plainHops += plain.hopsPerBlock[(size_t) b];

    // The counter counts the engine's hops: one per hop of output.
    EXPECT_NEAR (plainHops, (blocks - settled) * c.blockSize / hop, 1.5);

    for (const auto phase : { 0.25, 0.5, 0.75 })
    {
        SCOPED_TRACE (phase);
        const auto phased = run (phase).first;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blocks * c.blockSize; ++i)
                ASSERT_EQ (phased.output.getSample (ch, i), plain.output.getSample (ch, i)) << "frame " << i;

        for (int b = 0; b < blocks; ++b)
            ASSERT_LE (phased.hopsPerBlock[(size_t) b], std::max (1, plain.hopsPerBlock[(size_t) b])) << "block " << b;

        // Each steady hop runs in the block that hands out the frames at its phase.
        for (int b = settled; b < blocks; ++b)
        {
            if (phased.hopsPerBlock[(size_t) b] == 0)
                continue;

            const auto at = std::fmod ((double) (b * c.blockSize) - phase * hop, hop);
            const auto distance = std::min (std::abs (at), hop - std::abs (at));
            EXPECT_LT (distance, c.blockSize + 32) << "block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BlocksAndRatios, ZTXStretchHopPhase, ::testing::Values (
    BlockCase { 128,  1.0,   3.0 },
    BlockCase { 128,  1.25, -3.0 },
    BlockCase { 64,   0.8, -12.0 },
    BlockCase { 128,  1.5,  12.0 }));

// A stream whose caller runs its hops ahead where a block has room (the synthesiser, which
// shares each block's hops out among its voices) sounds the very same, sample for sample,
// whichever blocks run them: each call runs one hop at most, the block's own process none
// beyond what it needs, and the stream never gets more than its limit ahead.
class ZTXStretchHopsAhead : public ::testing::TestWithParam<BlockCase> {};

TEST_P (ZTXStretchHopsAhead, AHopRunAheadInAnyBlockLeavesTheSoundAlone)
{
    const auto c = GetParam();
    constexpr int blocks = 400;

    // Every `spacing` blocks the caller runs up to two hops ahead; 0: never.
    const auto run = [&c] (int spacing, juce::AudioBuffer<float>& output)
    {
        SineSource source;
        ZTXStretch stretch;
        prepare (stretch, source, c, false);
        const auto hop = stretch.analysisHop() * c.timeRatio;
        stretch.setHopPhase (0.5 * hop, hop);

        if (spacing > 0)
            stretch.leavePhaseToCaller();

        juce::AudioBuffer<float> block (2, c.blockSize);
        float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };
        int ranAhead = 0;

        for (int b = 0; b < blocks; ++b)
        {
            const auto before = stretch.getHopsRun();
            stretch.process (channels, 0, c.blockSize);
            stretch.retrieve (channels, c.blockSize);
            // (The first block runs the stream's start.)
            if (b > 0)
                EXPECT_LE (stretch.getHopsRun() - before, std::max (1, (int) std::ceil (c.blockSize / hop))) << "block " << b;

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, b * c.blockSize, block, ch, 0, c.blockSize);

            for (int k = 0; spacing > 0 && b % spacing == 0 && k < 2; ++k)
            {
                const auto hopsBefore = stretch.getHopsRun();
                const bool ran = stretch.runHopAhead();
                EXPECT_LE (stretch.getHopsRun() - hopsBefore, ran ? 1 : 0) << "block " << b;
                // Its run-ahead, two hops in hand and the hop just run (whose output
                // comes in uneven pieces where the engine resamples after stretching).
                EXPECT_LE (stretch.available(), 5 * hop) << "block " << b;
                ranAhead += ran ? 1 : 0;
            }
        }

        return ranAhead;
    };

    juce::AudioBuffer<float> plain (2, blocks * c.blockSize);
    run (0, plain);

    for (const auto spacing : { 1, 3, 7 })
    {
        SCOPED_TRACE (spacing);
        juce::AudioBuffer<float> ahead (2, blocks * c.blockSize);
        EXPECT_GT (run (spacing, ahead), 0);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blocks * c.blockSize; ++i)
                ASSERT_EQ (ahead.getSample (ch, i), plain.getSample (ch, i)) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (BlocksAndRatios, ZTXStretchHopsAhead, ::testing::Values (
    BlockCase { 128,  1.0,   3.0 },
    BlockCase { 512,  1.25, -3.0 },
    BlockCase { 64,   0.8, -12.0 },
    BlockCase { 128,  1.5,  12.0 }));

// A note struck two octaves up at a slow speed, its pitch and speed then automated while
// it holds, every block of 64 frames, then the next note swept the same way. The engine
// once started turning out NaN here at 96 kHz, for good: the voice, the mix and the
// effects after it went silent.
TEST (ZTXStretch, APitchSweptAfterANoteAtTheTopOfTheRangeStaysFiniteAndSounds)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        NoiseSource source;
        ZTXStretch stretch;
        stretch.setSource (&source);
        stretch.prepareToPlay (2, 512, rate);

        juce::AudioBuffer<float> buffer (2, 512);
        float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

        // Returns the output's mean square; stops at the first sample that is not finite.
        const auto play = [&] (int frames, int block)
        {
            double sum = 0.0;

            for (int done = 0; done < frames; done += block)
            {
                stretch.process (channels, 0, block);
                stretch.retrieve (channels, block);

                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < block; ++i)
                    {
                        if (! std::isfinite (channels[c][i]))
                        {
                            ADD_FAILURE() << "a sample that is not finite at frame " << done + i;
                            return -1.0;
                        }

                        sum += (double) channels[c][i] * channels[c][i];
                    }
                }
            }

            return sum / (2.0 * frames);
        };

        const struct { double semitones, timeRatio; } notes[] = {
            { 23.63, 3.4 },     // the global pitch and a slice's own together, near the top
            { -20.74, 3.45 },   // the next note, far down
        };

        for (const auto& note : notes)
        {
            stretch.setPitchSemitones (note.semitones);
            stretch.setTimeRatio (note.timeRatio);
            stretch.reset();
            ASSERT_GT (play (3072, 512), 0.0);

            stretch.setPitchSemitones (2.0);
            stretch.setTimeRatio (2.74);
            ASSERT_GT (play (2048, 128), 0.0);

            // The pitch knob swept over its range and back, the speed with it.
            double level = 0.0;

            for (int block = 0; block < 48; ++block)
            {
                const auto sweep = std::abs ((double) ((block + 10) % 48) - 24.0) - 12.0;
                stretch.setPitchSemitones (sweep + 0.5);
                stretch.setTimeRatio (1.0 + 0.02 * sweep);
                const auto blockLevel = play (64, 64);
                ASSERT_GE (blockLevel, 0.0) << "at block " << block << " of the sweep";
                level += blockLevel / 48.0;
            }

            // Noise of level -0.5..0.5 has a mean square of 1/12; stretched and shifted
            // it stays of that order, nowhere near silence.
            EXPECT_GT (level, 0.01);
        }
    }
}

namespace
{
/** Runs `work` on a thread of its own, as the upkeep does, and waits for it. */
template <typename Work>
void onWorker (Work&& work)
{
    std::thread worker (std::forward<Work> (work));
    worker.join();
}
}

// The upkeep makes a voice's engine, and rebuilds its spare, off the audio thread; the audio
// thread then plays notes on them as a musician does after a loop drop or a preset load:
// pitches up to two octaves and a semitone up (the global pitch and a slice's own together)
// and down to an octave and a semitone (either of them), stretched and squeezed, with
// formants kept or shifted, the pitch automated within a note and the spare taken by the
// note after it. None of it may write
// memory for the first time on the audio thread: each first write is a trip into the kernel
// in the middle of a block (a new engine's first second of notes took 150 of them).
TEST (ZTXStretch, NotesOnANewEngineCostTheAudioThreadNoPageFault)
{
    struct Note
    {
        double semitones, timeRatio, formantSemitones;
        bool preserve;
        double automatedTo;     // the pitch the note ends at, swept within it
    };

    const Note notes[] = {
        { 0.0, 1.0, 0.0, false, 0.0 },      // the tempo's stretch alone
        { 3.0, 1.1, 0.0, true, 3.0 },
        { -1.0, 0.9, 0.0, false, -1.0 },
        { 1.0, 2.0, 0.0, false, 1.0 },
        { -12.0, 0.5, 0.0, true, -12.0 },
        { -7.0, 1.0, 0.0, false, 5.0 },     // automated up across no shift
        { -13.0, 1.3, 0.0, true, -13.0 },   // the lowest prepared for
        { 25.0, 0.75, 0.0, false, 24.0 },   // the highest the voices reach
        { -24.0, 1.0, 0.0, false, -24.0 },  // two octaves down: a ratio of four
        { -12.0, 1.0, 3.0, false, -11.3 },  // a formant shift
        { 7.0, 4.0, -5.0, true, 7.0 },
        { -11.0, 0.25, 0.0, false, -11.0 },
        { 0.5, 1.0, 0.0, false, -0.5 },
    };

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto blockSize : { 128, 512 })
        {
            NoiseSource source;
            ZTXStretch stretch;
            stretch.setSource (&source);
            stretch.prepareLater (rate);
            onWorker ([&] { stretch.maintain(); stretch.maintain(); });     // the engine, then its spare
            ASSERT_TRUE (stretch.isReady());
            ASSERT_TRUE (stretch.isMaintained());

            juce::AudioBuffer<float> block (2, blockSize);
            block.clear();
            float* channels[2] = { block.getWritePointer (0), block.getWritePointer (1) };
            const int blocksPerNote = (int) (0.4 * rate) / blockSize;

            for (const auto& note : notes)
            {
                stretch.setPitchSemitones (note.semitones);
                stretch.setTimeRatio (note.timeRatio);
                stretch.setFormantSemitones (note.formantSemitones);
                stretch.preserveFormants (note.preserve);

                const auto before = threadMinorFaults();
                // Started as a voice starts a held note's stretcher: spread over blocks.
                stretch.reset();

                while (! stretch.startAhead (blockSize, 4 * blockSize, blockSize, 256))
                {
                }

                for (int b = 0; b < blocksPerNote; ++b)
                {
                    stretch.setPitchSemitones (note.semitones + (note.automatedTo - note.semitones) * b / blocksPerNote);
                    stretch.process (channels, 0, blockSize);
                    stretch.retrieve (channels, blockSize);
                }

                const auto faults = threadMinorFaults() - before;
                EXPECT_EQ (faults, 0) << rate << " Hz, blocks of " << blockSize << ", a note at " << note.semitones
                                      << " semitones, time ratio " << note.timeRatio;

                // Between notes the upkeep rebuilds the spare that a note after a pitch
                // change takes.
                onWorker ([&] { stretch.maintain(); });
            }
        }
    }
}
