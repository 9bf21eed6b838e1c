#include <gtest/gtest.h>
#include "sample/Ztx.h"
#include <rubberband/RubberBandStretcher.h>
#include "StretchTestSignals.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace corvane::test;

namespace
{
/** Serves a buffer to a handle, then reports the end of the input. */
struct BufferProvider
{
    const juce::AudioBuffer<float>& audio;
    int position = 0;

    static long provide (float** channels, long frames, void* user)
    {
        auto& self = *static_cast<BufferProvider*> (user);
        const auto n = (long) juce::jmin ((long) (self.audio.getNumSamples() - self.position), frames);

        for (int c = 0; c < 2; ++c)
            std::copy_n (self.audio.getReadPointer (c, self.position), n, channels[c]);

        self.position += (int) n;
        return n;
    }
};

struct Render
{
    double timeRatio = 1.0, pitchFactor = 1.0, formantFactor = 1.0, preserve = 0.0;
    int mode = ztxModeMelodic, quality = ztxQualityGood;
};

/** Runs a whole offline pass in 512-frame requests, as the loop's renderer does. */
juce::AudioBuffer<float> renderOffline (const juce::AudioBuffer<float>& input, const Render& r, double rate)
{
    BufferProvider provider { input };
    auto* handle = ZtxCreate (r.mode, r.quality, 2, &BufferProvider::provide, &provider, (float) rate);
    EXPECT_NE (handle, nullptr);

    EXPECT_EQ (ZtxSetProperty (ztxPropertyTimeRatio, handle, r.timeRatio), 0);
    EXPECT_EQ (ZtxSetProperty (ztxPropertyPitchFactor, handle, r.pitchFactor), 0);
    EXPECT_EQ (ZtxSetProperty (ztxPropertyFormantFactor, handle, r.formantFactor), 0);
    EXPECT_EQ (ZtxSetProperty (ztxPropertyPreserveFormants, handle, r.preserve), 0);

    const auto capacity = (int) (input.getNumSamples() * r.timeRatio) + 4096;
    juce::AudioBuffer<float> output (2, capacity);
    output.clear();
    int written = 0;

    for (;;)
    {
        float* out[2] = { output.getWritePointer (0, written), output.getWritePointer (1, written) };
        const auto n = ZtxProcess (out, juce::jmin (512, capacity - written), handle);

        if (n <= 0)
            break;

        written += (int) n;
    }

    ZtxDestroy (handle);
    output.setSize (2, written, true);
    return output;
}
}

TEST (Ztx, RefusesWhatItCannotServe)
{
    juce::AudioBuffer<float> none (2, 0);
    BufferProvider p { none };

    EXPECT_EQ (ZtxCreate (199, ztxQualityGood, 2, &BufferProvider::provide, &p, 44100.0f), nullptr);
    EXPECT_EQ (ZtxCreate (ztxModeMelodic, ztxQualityGood, 0, &BufferProvider::provide, &p, 44100.0f), nullptr);
    EXPECT_EQ (ZtxCreate (ztxModeMelodic, ztxQualityGood, 2, nullptr, &p, 44100.0f), nullptr);
    EXPECT_EQ (ZtxCreate (ztxModeMelodic, ztxQualityGood, 2, &BufferProvider::provide, &p, 0.0f), nullptr);

    EXPECT_EQ (ZtxSetProperty (ztxPropertyTimeRatio, nullptr, 2.0), -1);
    EXPECT_EQ (ZtxProcess (nullptr, 512, nullptr), 0);
    EXPECT_EQ (ZtxReset (ztxResetAll, nullptr), -1);
    ZtxDestroy (nullptr);

    auto* handle = ZtxCreate (204, 309, 2, &BufferProvider::provide, &p, 44100.0f);
    ASSERT_NE (handle, nullptr) << "modes and qualities beyond the known ones still work";
    EXPECT_EQ (ZtxSetProperty (ztxPropertyTimeRatio, handle, 0.0), -1);
    EXPECT_EQ (ZtxSetProperty (ztxPropertyTimeRatio, handle, std::nan ("")), -1);
    EXPECT_EQ (ZtxSetProperty (ztxPropertyPitchFactor, handle, -1.0), -1);
    EXPECT_EQ (ZtxSetProperty (42, handle, 1.0), -1);

    float left[16], right[16];
    float* out[2] = { left, right };
    EXPECT_EQ (ZtxProcess (out, 16, handle), 0) << "an empty input gives an empty output";
    ZtxDestroy (handle);

    EXPECT_EQ (ZtxFxMaxOutputBufferFramesRequired (4096, 2.0, 1.0), 8192);
    EXPECT_EQ (ZtxFxMaxOutputBufferFramesRequired (0, 2.0, 1.0), 0);
}

struct OfflineCase
{
    int mode, quality;
    double timeRatio;
};

class ZtxOffline : public ::testing::TestWithParam<OfflineCase> {};

TEST_P (ZtxOffline, OutputIsExactlyAsLongAsTheRatioAndStartsOnTime)
{
    const auto c = GetParam();
    constexpr double rate = 44100.0;
    const int frames = 44100;
    const int clickAt = 11025;
    auto input = makeClicks ({ clickAt }, rate, frames);

    Render r;
    r.mode = c.mode;
    r.quality = c.quality;
    r.timeRatio = c.timeRatio;
    r.preserve = 1.0;
    const auto output = renderOffline (input, r, rate);

    EXPECT_EQ (output.getNumSamples(), (int) std::llround (frames * c.timeRatio));

    // The burst comes out where the ratio puts it: the start delay is compensated. The
    // engine smears a transient by a few milliseconds when it stretches, so the burst is
    // located by its energy.
    const auto expected = energyCentroid (input, 0, frames) * c.timeRatio;
    EXPECT_NEAR (energyCentroid (output, 0, output.getNumSamples()), expected, 0.008 * rate);
}

INSTANTIATE_TEST_SUITE_P (ModesAndQualities, ZtxOffline, ::testing::Values (
    OfflineCase { ztxModeMelodic, ztxQualityGood,   2.0 },
    OfflineCase { ztxModeMelodic, ztxQualityBetter, 2.0 },
    OfflineCase { ztxModeMelodic, ztxQualityBest,   2.0 },
    OfflineCase { ztxModeDrums,   ztxQualityBest,   0.5 },
    OfflineCase { ztxModeVocal,   ztxQualityBetter, 1.0 },
    OfflineCase { ztxModeDrums,   ztxQualityGood,   1.5 }));

/** What the process writes to its standard error while `work` runs. */
template <typename Work>
std::string standardErrorOf (Work&& work)
{
    const auto file = juce::File::createTempFile ("stderr");
    std::fflush (stderr);
    const int saved = ::dup (2);
    const int target = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2 (target, 2);
    ::close (target);

    work();

    std::fflush (stderr);
    ::dup2 (saved, 2);
    ::close (saved);
    const auto text = file.loadFileAsString().toStdString();
    file.deleteFile();
    return text;
}

// Hosts try rates far outside the usual ones (a validator asks for 1234 Hz and 384 kHz), and
// at low rates the live engine's warm-up goes past what the engine calls sound: every handle
// still stretches and shifts as asked, and says nothing on the standard error.
TEST (Ztx, RatesOutsideTheEnginesRangeWorkQuietly)
{
    for (const double rate : { 1234.0, 8000.0, 384000.0 })
    {
        const auto input = makeSine (100.0, rate, (int) rate);
        juce::AudioBuffer<float> output;

        const auto said = standardErrorOf ([&]
        {
            Render r;
            r.timeRatio = 2.0;
            r.pitchFactor = 2.0;
            output = renderOffline (input, r, rate);

            BufferProvider provider { input };
            auto* live = ZtxCreate (ztxModeRealtime, ztxQualityRealtime, 2, &BufferProvider::provide, &provider, (float) rate);
            ASSERT_NE (live, nullptr);
            float left[256], right[256];
            float* out[2] = { left, right };
            EXPECT_GT (ZtxProcess (out, 256, live), 0);
            ZtxDestroy (live);
        });

        EXPECT_EQ (said, "") << rate << " Hz";
        ASSERT_EQ (output.getNumSamples(), 2 * (int) rate) << rate << " Hz";
        const auto f = measureFrequency (output.getReadPointer (0), output.getNumSamples() / 4, output.getNumSamples() * 3 / 4, rate);
        EXPECT_NEAR (centsBetween (f, 200.0), 0.0, 10.0) << rate << " Hz";
    }
}

TEST (Ztx, OctaveUpDoublesTheFrequencyWithAndWithoutFormants)
{
    constexpr double rate = 44100.0;
    const auto input = makeSine (440.0, rate, 44100);

    for (const double preserve : { 0.0, 1.0 })
        for (const int quality : { ztxQualityGood, ztxQualityBest })
        {
            Render r;
            r.quality = quality;
            r.pitchFactor = std::pow (2.0, 12.0 / 12.0);
            r.preserve = preserve;
            const auto output = renderOffline (input, r, rate);

            ASSERT_EQ (output.getNumSamples(), 44100);
            const auto f = measureFrequency (output.getReadPointer (0), 8000, 36000, rate);
            EXPECT_NEAR (centsBetween (f, 880.0), 0.0, 5.0) << "preserve " << preserve << " quality " << quality;
        }
}

TEST (Ztx, FormantShiftRunsAndKeepsThePitch)
{
    constexpr double rate = 48000.0;
    const auto input = makeSine (220.0, rate, 48000);

    for (const double formant : { 0.5, 2.0 })
    {
        Render r;
        r.quality = ztxQualityBetter;
        r.pitchFactor = std::pow (2.0, 3.0 / 12.0);
        r.formantFactor = formant;
        r.preserve = 1.0;
        const auto output = renderOffline (input, r, rate);

        ASSERT_EQ (output.getNumSamples(), 48000);
        EXPECT_GT (output.getRMSLevel (0, 8000, 30000), 0.005f);
        const auto f = measureFrequency (output.getReadPointer (0), 8000, 38000, rate);
        EXPECT_NEAR (centsBetween (f, 220.0 * std::pow (2.0, 3.0 / 12.0)), 0.0, 5.0);
    }
}

TEST (Ztx, ResetStartsANewStream)
{
    constexpr double rate = 44100.0;
    const auto input = makeClicks ({ 4410 }, rate, 22050);
    BufferProvider provider { input };
    auto* handle = ZtxCreate (ztxModeMelodic, ztxQualityGood, 2, &BufferProvider::provide, &provider, (float) rate);
    ASSERT_NE (handle, nullptr);

    juce::AudioBuffer<float> output (2, 22050);

    for (int pass = 0; pass < 2; ++pass)
    {
        provider.position = 0;
        ASSERT_EQ (ZtxReset (ztxResetAll, handle), 0);
        output.clear();
        int written = 0;

        while (written < 22050)
        {
            float* out[2] = { output.getWritePointer (0, written), output.getWritePointer (1, written) };
            const auto n = ZtxProcess (out, 512, handle);

            if (n <= 0)
                break;

            written += (int) n;
        }

        EXPECT_EQ (written, 22050) << "pass " << pass;
        EXPECT_NEAR (peakFrame (output, 0, written), 4410, 0.005 * rate) << "pass " << pass;
    }

    ZtxDestroy (handle);
}

// The layer asks Rubber Band for formant preservation only while the pitch or the formants
// move: estimating the spectral envelope costs about a fifth of a stretch, and with nothing
// shifted the engine hands out the very same samples. This holds the library to that, for
// every option set the layer uses, with the pitch moving in and out of 1 within a stream.
TEST (Ztx, KeepingFormantsWithoutAPitchShiftChangesNoSample)
{
    using RB = RubberBand::RubberBandStretcher;
    constexpr double rate = 48000.0;
    const auto input = makeClicks ({ 3000, 15000, 30000 }, rate, 48000);
    const auto tone = makeSine (330.0, rate, 48000, 0.3f);

    const auto render = [&] (RB::Options options, bool preserveOnlyWhenShifting)
    {
        RB stretcher ((size_t) rate, 2, options | RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionThreadingNever, 1.5, 1.0);
        stretcher.setMaxProcessSize (512);
        std::vector<float> out;
        std::vector<float> left (512), right (512), outLeft (8192), outRight (8192);
        float* outs[2] = { outLeft.data(), outRight.data() };

        for (int block = 0; block * 512 < input.getNumSamples(); ++block)
        {
            // Three semitones up in the middle third, unshifted around it.
            const double pitch = (block / 31) % 2 == 1 ? std::pow (2.0, 3.0 / 12.0) : 1.0;
            stretcher.setPitchScale (pitch);
            stretcher.setFormantOption (! preserveOnlyWhenShifting || pitch != 1.0 ? RB::OptionFormantPreserved
                                                                                    : RB::OptionFormantShifted);

            for (int i = 0; i < 512; ++i)
            {
                left[(size_t) i] = input.getSample (0, block * 512 + i) + tone.getSample (0, block * 512 + i);
                right[(size_t) i] = 0.5f * left[(size_t) i];
            }

            const float* ins[2] = { left.data(), right.data() };
            stretcher.process (ins, 512, false);

            for (auto n = stretcher.available(); n > 0; n = stretcher.available())
            {
                const auto got = stretcher.retrieve (outs, (size_t) juce::jmin (n, 8192));
                out.insert (out.end(), outLeft.begin(), outLeft.begin() + (long) got);
                out.insert (out.end(), outRight.begin(), outRight.begin() + (long) got);
            }
        }

        return out;
    };

    for (const RB::Options options : std::initializer_list<RB::Options> { RB::OptionWindowShort,
                                                                         RB::OptionWindowStandard | RB::OptionPitchHighQuality,
                                                                         RB::OptionWindowStandard | RB::OptionChannelsTogether })
    {
        const auto always = render (options, false);
        ASSERT_GT (always.size(), (size_t) 48000);
        EXPECT_TRUE (always == render (options, true)) << "options " << options;
    }
}

//==============================================================================
namespace
{
/** Serves a buffer from a place in it on, and silence past its end, as a live note's player
    does; counts what it served. */
struct LiveProvider
{
    const juce::AudioBuffer<float>& audio;
    int position = 0;

    static long provide (float** channels, long frames, void* user)
    {
        auto& self = *static_cast<LiveProvider*> (user);

        for (long i = 0; i < frames; ++i, ++self.position)
            for (int c = 0; c < 2; ++c)
                channels[c][i] = self.position < self.audio.getNumSamples() ? self.audio.getSample (c, self.position) : 0.0f;

        return frames;
    }
};

/** A real-time stream of `input` from frame `from` on, started within the audio before it
    (its lead-in) as the voices start theirs, `frames` long; its first `skipOutput` frames
    dropped, as a voice drops the output before it takes over. */
juce::AudioBuffer<float> streamFrom (const juce::AudioBuffer<float>& input, int from, double timeRatio, double pitchFactor, int frames,
                                     double rate = 48000.0, int skipOutput = 0)
{
    LiveProvider provider { input, from };
    auto* handle = ZtxCreate (ztxModeRealtime, ztxQualityRealtime, 2, &LiveProvider::provide, &provider, (float) rate);
    ZtxSetProperty (ztxPropertyTimeRatio, handle, timeRatio);
    ZtxSetProperty (ztxPropertyPitchFactor, handle, pitchFactor);

    const auto pad = (int) ZtxStartPadFrames (handle);
    juce::AudioBuffer<float> leadIn (2, juce::jmax (1, pad));
    leadIn.clear();

    for (int i = 0; i < pad; ++i)
        for (int c = 0; c < 2; ++c)
            if (from - pad + i >= 0)
                leadIn.setSample (c, i, input.getSample (c, from - pad + i));

    EXPECT_EQ (ZtxSetLeadIn (leadIn.getArrayOfReadPointers(), pad, handle), 0);
    // Started as the voices start their streams (here all at once).
    EXPECT_EQ (ZtxStart (1, 1, 1, skipOutput, handle), 1);

    juce::AudioBuffer<float> output (2, frames);
    output.clear();

    for (int written = 0; written < frames;)
    {
        float* out[2] = { output.getWritePointer (0, written), output.getWritePointer (1, written) };
        const auto n = ZtxProcess (out, juce::jmin (256, frames - written), handle);

        if (n <= 0)
            break;

        written += (int) n;
    }

    ZtxDestroy (handle);
    return output;
}

struct HopCase
{
    double timeRatio, semitones;
};

class ZtxAnalysisGrid : public ::testing::TestWithParam<HopCase> {};
}

// A live note's stretcher starts within the loop; the loop's stretched copy is one stream
// from the loop's first frame. Started a whole number of analysis hops in, a stream analyses
// the very stretches of the input the whole stream does, so its hits come out where the
// whole stream's do; half a hop off, they move (and the hop reported would be wrong).
TEST_P (ZtxAnalysisGrid, AStreamStartedOnTheGridSoundsItsHitsWhereTheWholeStreamDoes)
{
    const auto c = GetParam();
    SCOPED_TRACE (juce::String ("ratio ") + juce::String (c.timeRatio) + ", " + juce::String (c.semitones) + " semitones");
    constexpr double rate = 48000.0;
    const auto pitch = std::pow (2.0, c.semitones / 12.0);

    std::vector<int> at;

    for (int k = 0; k < 14; ++k)
        at.push_back ((int) (k * 0.137 * rate) + 100);

    const auto input = makeClicks (at, rate, (int) (2.0 * rate));
    LiveProvider unused { input };
    auto* probe = ZtxCreate (ztxModeRealtime, ztxQualityRealtime, 2, &LiveProvider::provide, &unused, (float) rate);
    ZtxSetProperty (ztxPropertyTimeRatio, probe, c.timeRatio);
    ZtxSetProperty (ztxPropertyPitchFactor, probe, pitch);
    const auto hop = ZtxAnalysisHop (probe);
    ZtxDestroy (probe);
    ASSERT_GT (hop, 0.0);

    const int frames = (int) (input.getNumSamples() * c.timeRatio);
    const auto whole = streamFrom (input, 0, c.timeRatio, pitch, frames);
    const auto firstHop = std::ceil (0.3 * rate / hop);
    double worst[2] {};

    for (int offGrid = 0; offGrid < 2; ++offGrid)
    {
        const auto from = (int) std::lround ((firstHop + 0.5 * offGrid) * hop);
        const auto outputFrom = (int) std::lround (from * c.timeRatio);
        const auto part = streamFrom (input, from, c.timeRatio, pitch, frames - outputFrom);

        // From 60 ms in (the start fades in, shifted up for longer) to 0.1 s before the end
        // (the flush).
        const int skip = (int) (0.06 * rate), end = part.getNumSamples() - (int) (0.1 * rate * c.timeRatio);
        const auto expected = onsetsBetween (whole, outputFrom + skip, outputFrom + end, rate, -1.0, false);
        const auto heard = onsetsBetween (part, skip, end, rate, -1.0, false);
        ASSERT_EQ (heard.size(), expected.size()) << (offGrid ? "half a hop off" : "on the grid");

        for (size_t i = 0; i < heard.size(); ++i)
            worst[offGrid] = std::max (worst[offGrid], std::abs (heard[i] - expected[i]));
    }

    EXPECT_LE (worst[0], 0.25) << "ms, on the grid";
    EXPECT_GT (worst[1], 0.5) << "ms, half a hop off";
}

INSTANTIATE_TEST_SUITE_P (RatiosAndPitches, ZtxAnalysisGrid, ::testing::Values (
    HopCase { 2.0, 0.0 },
    HopCase { 0.5, 0.0 },
    HopCase { 1.5, 0.0 },
    HopCase { 1.0, -12.0 },
    HopCase { 1.0, 3.0 }));

//==============================================================================
// The engine's output hops are whole frames: at a time ratio of 1.5 a hop of 341 input frames
// makes 511 and 512 frames of output in turn, counted from the stream's first hop. A live
// note's stream begun on the copy's grid a whole period of hops after the loop's first frame
// makes the copy's output hops, and once it runs with the music before it sounds the whole
// stream sample for sample; begun a hop later it never does. Streams neither shifted nor
// shifted by other than octaves, at ratios whose hops make a half frame (period 2) and whose
// hops make whole frames (period 1, where every hop is a period).
TEST (Ztx, AStreamBegunAWholePeriodOfHopsInSoundsTheWholeStreamSampleForSample)
{
    constexpr double rate = 48000.0;
    std::vector<int> at;

    for (int k = 0; k < 12; ++k)
        at.push_back ((int) (k * 0.15 * rate) + 50);

    const auto input = makeClicks (at, rate, (int) (2.0 * rate));

    for (const auto [ratio, semitones] : { std::pair { 1.5, 0.0 }, std::pair { 0.75, 0.0 }, std::pair { 0.75, -12.0 },
                                           std::pair { 1.5, -12.0 }, std::pair { 2.0, 0.0 } })
    {
        SCOPED_TRACE (juce::String ("ratio ") + juce::String (ratio) + ", " + juce::String (semitones) + " semitones");
        const auto pitch = std::pow (2.0, semitones / 12.0);
        LiveProvider unused { input };
        auto* probe = ZtxCreate (ztxModeRealtime, ztxQualityRealtime, 2, &LiveProvider::provide, &unused, (float) rate);
        ZtxSetProperty (ztxPropertyTimeRatio, probe, ratio);
        ZtxSetProperty (ztxPropertyPitchFactor, probe, pitch);
        const auto hop = ZtxAnalysisHop (probe);
        const auto period = (int) ZtxAnalysisHopPeriod (probe);
        ZtxDestroy (probe);
        ASSERT_GE (period, 1);

        const int frames = (int) (input.getNumSamples() * ratio);
        const auto whole = streamFrom (input, 0, ratio, pitch, frames);
        const auto onPeriod = std::ceil (0.5 * rate / hop / period) * period;

        for (const auto hops : { onPeriod, onPeriod + 1.0 })
        {
            const auto from = (int) std::lround (hops * hop);
            const auto outputFrom = (int) std::lround (from * ratio);
            const auto part = streamFrom (input, from, ratio, pitch, frames - outputFrom);
            // From 0.2 s in (past the stream's start) to 0.1 s before the end (the flush).
            double worst = 0.0;

            for (int i = (int) (0.2 * rate); i < part.getNumSamples() - (int) (0.1 * rate); ++i)
                worst = std::max (worst, (double) std::abs (part.getSample (0, i) - whole.getSample (0, outputFrom + i)));

            if (std::fmod (hops, period) == 0.0)
                EXPECT_LT (worst, 1.0e-5) << "begun " << hops << " hops in, a multiple of " << period;
            else
                EXPECT_GT (worst, 0.01) << "begun " << hops << " hops in, off a period of " << period;
        }
    }
}

//==============================================================================
// The short window (the live stretcher's, and the copy's at "Good") centres its first
// analysis frame short of the end of the start pad the library asks for, while the start
// delay it gives is the pad's: uncorrected, its streams came out late by that offset times
// (stretch - 1), 5.4 ms at ratio 2, 2.7 ms early at ratio 0.5, up to 19 ms late at ratio 2
// an octave up. Smooth bursts, each located by its energy: a burst's energy stays where the
// ratio puts it whatever the window smears, on the copy's handle and on a live stream alike,
// within the 5 ms by which the engine's smear of a pitched burst itself moves its energy
// (up to 4.7 ms a fifth up at ratio 1.5 with this window, 2.7 ms with the standard one).
TEST (Ztx, ShortWindowStreamsPutEachBurstWhereTheRatioPutsIt)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const int frames = (int) (2.0 * rate), burst = (int) (0.08 * rate);
        const std::vector<int> at { (int) (0.3 * rate), (int) (0.9 * rate), (int) (1.5 * rate) };
        juce::AudioBuffer<float> input (2, frames);
        input.clear();
        juce::Random random (7);

        for (auto a : at)
            for (int i = 0; i < burst; ++i)
            {
                const auto v = 0.25f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) burst))
                                     * (random.nextFloat() * 2.0f - 1.0f);
                input.setSample (0, a + i, v);
                input.setSample (1, a + i, v);
            }

        for (const double ratio : { 0.5, 1.0, 1.5, 2.0 })
        {
            for (const double semitones : { -12.0, -7.0, 0.0, 7.0, 12.0 })
            {
                Render r;
                r.timeRatio = ratio;
                r.pitchFactor = std::pow (2.0, semitones / 12.0);
                const auto copy = renderOffline (input, r, rate);
                // The live stream drops its first 0.1 s as a voice drops what comes before it
                // takes over (a stream shifted up begins with less output than it must drop).
                const auto skip = (int) std::lround (0.1 * rate * ratio);
                const auto live = streamFrom (input, 0, ratio, r.pitchFactor, (int) (frames * ratio), rate, skip);

                for (auto a : at)
                {
                    const auto centre = (a + 0.5 * burst) * ratio;
                    const auto span = 0.25 * rate * ratio;
                    SCOPED_TRACE (juce::String (rate) + " Hz, ratio " + juce::String (ratio) + ", " + juce::String (semitones)
                                  + " semitones, burst at " + juce::String (a / rate) + " s");
                    EXPECT_NEAR (energyCentroid (copy, (int) (centre - span), (int) (centre + span)), centre, 0.005 * rate) << "the copy's";
                    EXPECT_NEAR (energyCentroid (live, (int) (centre - skip - span), (int) (centre - skip + span)), centre - skip, 0.005 * rate) << "a live stream's";
                }
            }
        }
    }
}
