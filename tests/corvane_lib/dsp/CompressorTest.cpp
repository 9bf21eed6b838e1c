#include "corvane_lib/dsp/Compressor.h"
#include "corvane_lib/dsp/CompressorKernel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace corvane
{
namespace
{
    std::unique_ptr<Compressor<float>> makeCompressor (float threshold, float knee, float ratio, bool makeUp,
                                                       float postGain, double sampleRate = 48000.0)
    {
        auto c = std::make_unique<Compressor<float>>();
        c->setSampleRate (sampleRate);
        c->updateTimeConstants();
        c->state.makeUpEnabled = makeUp;
        c->setParameters (threshold, knee, ratio, postGain);
        return c;
    }

    // Processes a constant level on both channels and returns the output of the last sample.
    float run (Compressor<float>& c, float level, int numSamples, std::vector<float>* trace = nullptr)
    {
        std::vector<float> l ((size_t) numSamples, level), r ((size_t) numSamples, level);
        c.process (l.data(), r.data(), numSamples);

        if (trace != nullptr)
            trace->insert (trace->end(), l.begin(), l.end());

        return l.back();
    }

    /** The release rate less 1 by the formula, in double precision: the release cubic at
        the ratio's difference in dB, clamped to [−12, 0] dB, as frames per dB. */
    double releaseExcessByFormula (const Compressor_state& s, double ratio)
    {
        const auto difference = juce::jlimit (-12.0, 0.0, 20.0 * std::log10 (ratio));
        const auto x = 0.25 * (difference + 12.0);
        const auto frames = (((double) s.releaseC3 * x + s.releaseC2) * x + s.releaseC1) * x + s.releaseC0;
        return std::pow (10.0, 1.0 / (20.0 * frames)) - 1.0;
    }

    double attackRateByFormula (const Compressor_state& s, double differenceDb)
    {
        return 1.0 - std::pow (0.25 / std::max (0.5, differenceDb), (double) s.inverseAttackFrames);
    }

    /** Puts the gain at `ratio` times the desired gain of a detector at 0.3 and runs one
        silent sample: the gain takes one attack or release step. */
    double stepFromRatio (Compressor<float>& c, double ratio, double& desired)
    {
        auto& s = c.state;
        s.detectorAverage = 0.3f;
        desired = std::asin (0.3) / (juce::MathConstants<double>::pi / 2.0);
        s.compressorGain = (float) (ratio * desired);
        const auto before = (double) s.compressorGain;
        run (c, 0.0f, 1);
        return before;
    }
}

TEST (Compressor, ConstructionValues)
{
    Compressor<float> c;
    const auto& s = c.state;
    EXPECT_EQ (s.meteringGain, 1.0f);
    EXPECT_EQ (s.slope, 1.0f);
    EXPECT_EQ (s.preGain, 1.0f);
    EXPECT_EQ (s.detectorAverage, 0.0f);
    EXPECT_EQ (s.compressorGain, 1.0f);
    EXPECT_EQ (s.largestAttackDifference, -1.0f);
    EXPECT_EQ (s.lineLength, 1);
    EXPECT_TRUE (s.fixedRelease);
    EXPECT_EQ (s.fixedReleaseFrames, 512.0f);
    EXPECT_TRUE (s.makeUpEnabled);
    EXPECT_EQ (s.releaseZone4, 0.98f);
    EXPECT_EQ (c.compressorSampleRate, 44100.0);
}

TEST (Compressor, SampleRateAndTimeConstants)
{
    struct Case { double rate; int lineLength; float attackFrames, releaseFrames, saturationFrames; };
    const Case cases[] = {
        { 44100.0, 441, 441.0f, 1058.4f, 110.25f },
        { 48000.0, 480, 480.0f, 1152.0f, 120.0f },
        { 96000.0, 960, 960.0f, 2304.0f, 240.0f },
        { 500000.0, 4096, 5000.0f, 12000.0f, 1250.0f },
        { 50.0, 1, 1.0f, 1.2f, 0.125f },
    };

    for (const auto& c : cases)
    {
        Compressor<float> comp;
        comp.setSampleRate (c.rate);
        comp.updateTimeConstants();
        const auto& s = comp.state;
        EXPECT_EQ (s.lineLength, c.lineLength);
        EXPECT_FLOAT_EQ (1.0f / s.inverseAttackFrames, c.attackFrames);
        EXPECT_FLOAT_EQ (s.fixedReleaseFrames, c.releaseFrames);
        EXPECT_FLOAT_EQ (1.0f / s.inverseSaturationReleaseFrames, c.saturationFrames);
        EXPECT_NEAR (s.meteringRelease, 1.0 - std::exp (-1.0 / (c.rate * 0.1)), 1.0e-6 * s.meteringRelease);

        // The release cubic passes through the four zone points.
        const float zones[] = { 0.09f, 0.16f, 0.42f, 0.98f };

        for (int x = 0; x < 4; ++x)
        {
            const auto fx = (float) x;
            const auto frames = ((s.releaseC3 * fx + s.releaseC2) * fx + s.releaseC1) * fx + s.releaseC0;
            EXPECT_NEAR (frames, c.releaseFrames * zones[x], 1.0e-3f * c.releaseFrames) << "zone " << x;
        }
    }
}

TEST (Compressor, StaticCurve)
{
    struct Case { float threshold, knee, ratio; float x, expected; };
    const Case cases[] = {
        // hard knee
        { 0.0f,   0.0f, 4.0f,  0.5f, 0.5f },
        { 0.0f,   0.0f, 4.0f,  2.0f, 1.18920712f },
        { -20.0f, 0.0f, 4.0f,  0.05f, 0.05f },
        { -20.0f, 0.0f, 4.0f,  0.2f, 0.118920712f },
        { -20.0f, 0.0f, 4.0f,  0.5f, 0.149534878f },
        { -20.0f, 0.0f, 4.0f,  1.0f, 0.177827941f },
        { -12.0f, 0.0f, 2.0f,  0.3f, 0.274511553f },
        { -12.0f, 0.0f, 2.0f,  1.0f, 0.501187234f },
        // soft knee: inside the knee, and above it on the ratio line
        { -24.0f, 30.0f, 12.0f, 0.05f, 0.05f },
        { -24.0f, 30.0f, 12.0f, 0.1f, 0.098711828f },
        { -24.0f, 30.0f, 12.0f, 0.5f, 0.357876195f },
        { -24.0f, 30.0f, 12.0f, 2.0f, 0.567230073f },
        { -10.0f, 2.0f,  2.0f,  0.3f, 0.3f },
        { -10.0f, 2.0f,  2.0f,  0.5f, 0.418764909f },
        { -10.0f, 2.0f,  2.0f,  1.0f, 0.592223014f },
        { -30.0f, 6.0f, 10.0f,  0.05f, 0.0408738659f },
        { -30.0f, 6.0f, 10.0f,  0.3f, 0.0496731644f },
    };

    for (const auto& c : cases)
    {
        auto comp = makeCompressor (c.threshold, c.knee, c.ratio, true, 0.0f);
        EXPECT_NEAR (compressor_curve (comp->state, c.x), c.expected, 2.0e-5f * c.expected)
            << c.threshold << " dB, knee " << c.knee << ", ratio " << c.ratio << ", x " << c.x;
    }
}

TEST (Compressor, MakeUpGain)
{
    struct Case { float threshold, knee, ratio; bool makeUp; float postGain; float kneeConstant, masterGain; };
    const Case cases[] = {
        { 0.0f,   0.0f,  4.0f,  true,  0.0f, 5.0f, 1.0f },
        { 0.0f,   0.0f,  20.0f, true,  0.0f, 5.0f, 1.0f },
        { -20.0f, 0.0f,  4.0f,  true,  0.0f, 5.0f, 2.81838293f },
        { -20.0f, 0.0f,  4.0f,  true,  6.0f, 5.0f, 5.62341325f },
        { -20.0f, 0.0f,  4.0f,  false, 6.0f, 5.0f, 1.99526231f },
        { -12.0f, 0.0f,  2.0f,  true,  0.0f, 5.0f, 1.51356125f },
        { -24.0f, 30.0f, 12.0f, true,  0.0f, 1.93703633f, 1.52439006f },
        { -10.0f, 2.0f,  2.0f,  true,  0.0f, 9.23904972f, 1.36933224f },
        { -10.0f, 2.0f,  2.0f,  false, 0.0f, 9.23904972f, 1.0f },
        { -30.0f, 6.0f,  10.0f, true,  3.0f, 85.7292242f, 7.96075354f },
    };

    for (const auto& c : cases)
    {
        auto comp = makeCompressor (c.threshold, c.knee, c.ratio, c.makeUp, c.postGain);
        EXPECT_NEAR (comp->state.kneeConstant, c.kneeConstant, 1.0e-4f * c.kneeConstant)
            << c.threshold << " dB, knee " << c.knee << ", ratio " << c.ratio;
        EXPECT_NEAR (comp->state.masterGain, c.masterGain, 1.0e-4f * c.masterGain)
            << c.threshold << " dB, knee " << c.knee << ", ratio " << c.ratio;
    }
}

TEST (Compressor, SoftKneeMeetsTheRatioLineSmoothly)
{
    struct Case { float threshold, knee, ratio; };
    const Case cases[] = { { -24.0f, 30.0f, 12.0f }, { -10.0f, 2.0f, 2.0f }, { -30.0f, 6.0f, 10.0f }, { -18.0f, 12.0f, 4.0f } };

    for (const auto& c : cases)
    {
        auto comp = makeCompressor (c.threshold, c.knee, c.ratio, true, 0.0f);
        const auto& s = comp->state;
        const auto x1 = s.kneeEnd;

        // Continuous at the knee end ...
        const auto below = compressor_curve (s, x1 * 0.99999f);
        const auto above = compressor_curve (s, x1);
        EXPECT_NEAR (below, above, 1.0e-4f * above);

        // ... with the ratio's slope in dB there: x·y'/y = slope.
        const auto k = (double) s.kneeConstant, t = (double) s.linearThreshold;
        const auto y = t + (1.0 - std::exp (-k * (x1 - t))) / k;
        const auto dbSlope = x1 * std::exp (-k * (x1 - t)) / y;
        EXPECT_NEAR (dbSlope, 1.0 / c.ratio, 2.0e-3 / c.ratio);
    }
}

TEST (Compressor, StepInputAttacksToTheCurveAndReleasesAtOneDecibelPerReleaseTime)
{
    // Ratio 4 above −20 dB, no make-up: a full-scale step settles at 10^(−15/20).
    auto comp = makeCompressor (-20.0f, 0.0f, 4.0f, false, 0.0f);
    const auto target = 0.177827941f;
    const auto& s = comp->state;

    // Settle on a level below the threshold: no compression. (In single precision the
    // detector stops 1.5e-5 short of 1, where its step rounds away; the output is then
    // 0.0001 dB below the input.)
    EXPECT_NEAR (run (*comp, 0.05f, 48000), 0.05f, 1.0e-6f);
    EXPECT_NEAR (s.detectorAverage, 1.0f, 2.0e-5f);
    EXPECT_NEAR (s.compressorGain, 1.0f, 0.005f);

    // No look-ahead: the first sample of the step passes unchanged; it moves the detector
    // at once to the curve's attenuation, and the second sample's gain attacks toward it.
    std::vector<float> out;
    run (*comp, 1.0f, 1, &out);
    EXPECT_NEAR (out[0], 1.0f, 2.0e-5f);
    EXPECT_NEAR (s.detectorAverage, target, 1.0e-6f * target);

    const auto gainBefore = s.compressorGain;
    run (*comp, 1.0f, 1, &out);
    {
        const auto g = std::asin (s.detectorAverage) * 0.63661975f;
        const auto difference = 20.0f * std::log10 (gainBefore / g);
        const auto rate = 1.0f - std::pow (0.25f / difference, s.inverseAttackFrames);
        EXPECT_NEAR (out[1], std::sin ((gainBefore + (g - gainBefore) * rate) * 1.5707964f), 1.0e-6f);
        EXPECT_EQ (s.largestAttackDifference, difference);
    }

    run (*comp, 1.0f, 24000, &out);

    // The attack only moves down, slows as it nears the target and settles on the curve.
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE (out[i], out[i - 1]) << i;

    const auto reductionDb = [&] (size_t i) { return -20.0f * std::log10 (out[i]); };
    EXPECT_GT (reductionDb (480), 10.0f);               // most of the 15 dB within 10 ms
    EXPECT_LT (reductionDb (480), 15.0f);
    EXPECT_NEAR (out.back(), target, 1.0e-3f * target);

    // Release: back below the threshold, while the gain before the warp is below the
    // desired gain it climbs by the fixed release step, 1 dB per 1152 samples.
    const auto stepUp = std::pow (10.0f, (1.0f / s.fixedReleaseFrames) / 20.0f);
    int releasingSteps = 0;

    for (int i = 0; i < 24000; ++i)
    {
        const auto gainBeforeStep = s.compressorGain;
        const auto desired = std::asin (s.detectorAverage) * 0.63661975f;
        run (*comp, 0.05f, 1);

        if (gainBeforeStep < desired)
        {
            ASSERT_NEAR (s.compressorGain, juce::jmin (1.0f, gainBeforeStep * stepUp), 1.0e-7f) << i;
            ++releasingSteps;
        }
    }

    EXPECT_GT (releasingSteps, 15000);
    EXPECT_NEAR (s.compressorGain, 1.0f, 0.005f);
    EXPECT_NEAR (run (*comp, 0.05f, 1), 0.05f, 1.0e-6f);
}

TEST (Compressor, ReleaseFollowsTheCurveWhenNotFixed)
{
    // With the release curve the recovery is faster for light compression than a fixed 1152 frames.
    auto timeToRecover = [] (bool fixed)
    {
        auto comp = makeCompressor (-20.0f, 0.0f, 4.0f, false, 0.0f);
        comp->state.fixedRelease = fixed;
        run (*comp, 0.05f, 48000);
        run (*comp, 1.0f, 48000);

        for (int i = 0; i < 480000; ++i)
            if (run (*comp, 0.05f, 1) > 0.05f * 0.99f)
                return i;

        return -1;
    };

    const auto fixedTime = timeToRecover (true);
    const auto curveTime = timeToRecover (false);
    EXPECT_GT (fixedTime, 0);
    EXPECT_GT (curveTime, 0);
    EXPECT_LT (curveTime, fixedTime);
}

TEST (Compressor, SilenceAfterConstructionAttacksThenRecovers)
{
    auto comp = makeCompressor (-20.0f, 0.0f, 4.0f, true, 0.0f);
    std::vector<float> gains, detector;

    for (int i = 0; i < 48000; ++i)
    {
        run (*comp, 0.0f, 1);
        gains.push_back (comp->state.compressorGain);
        detector.push_back (comp->state.detectorAverage);
    }

    EXPECT_LT (gains[10], 1.0f);            // attacks toward the detector's 0 at first
    for (size_t i = 1; i < detector.size(); ++i)
        ASSERT_GE (detector[i], detector[i - 1]);
    EXPECT_NEAR (detector.back(), 1.0f, 2.0e-5f);
    EXPECT_NEAR (gains.back(), 1.0f, 0.005f);
}

TEST (Compressor, NonFiniteStateNeverPropagates)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };

    for (auto b : bad)
    {
        auto comp = makeCompressor (-20.0f, 0.0f, 4.0f, true, 0.0f);
        comp->state.detectorAverage = b;
        const auto y = run (*comp, 0.5f, 64);
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_TRUE (std::isfinite (comp->state.detectorAverage));
        EXPECT_TRUE (std::isfinite (comp->state.compressorGain));
    }

    // A compressor gain of 0 makes the difference −∞ (releasing): it is replaced by −1.
    auto comp = makeCompressor (-20.0f, 0.0f, 4.0f, true, 0.0f);
    run (*comp, 0.05f, 48000);
    comp->state.compressorGain = 0.0f;
    EXPECT_TRUE (std::isfinite (run (*comp, 0.05f, 64)));
    EXPECT_EQ (comp->state.largestAttackDifference, -1.0f);
}

TEST (Compressor, WetDryPreGainAndMetering)
{
    auto comp = makeCompressor (0.0f, 0.0f, 4.0f, true, 0.0f);
    run (*comp, 0.5f, 48000);
    EXPECT_NEAR (comp->getMeteringGain(), 0.0f, 0.01f);     // rises back with a 100 ms time constant

    comp->state.wet = 0.5f;
    comp->state.dry = 0.25f;
    EXPECT_NEAR (run (*comp, 0.5f, 1), 0.5f * (0.5f + 0.25f), 2.0e-5f);

    comp->state.wet = 1.0f;
    comp->state.dry = 0.0f;
    comp->state.preGain = 0.5f;
    EXPECT_NEAR (run (*comp, 0.5f, 1), 0.25f, 2.0e-5f);

    // Compression shows as a negative metering gain in dB.
    auto squeezed = makeCompressor (-20.0f, 0.0f, 4.0f, false, 0.0f);
    run (*squeezed, 1.0f, 48000);
    EXPECT_NEAR (squeezed->getMeteringGain(), -15.0f, 0.05f);
}
}

namespace corvane
{
TEST (Compressor, FittedReleaseRateMeetsTheFormulaAtEveryRatio)
{
    struct Case { double rate; float zones[4]; };
    const Case cases[] = {
        { 44100.0, { 0.09f, 0.16f, 0.42f, 0.98f } },
        { 48000.0, { 0.09f, 0.16f, 0.42f, 0.98f } },
        { 192000.0, { 0.09f, 0.16f, 0.42f, 0.98f } },
        { 8000.0, { 0.09f, 0.16f, 0.42f, 0.98f } },
        { 48000.0, { 0.3f, 0.2f, 0.6f, 0.5f } },     // a cubic that is not monotonic
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Compressor<float> comp;
        comp.setSampleRate (c.rate);
        comp.state.releaseZone1 = c.zones[0];
        comp.state.releaseZone2 = c.zones[1];
        comp.state.releaseZone3 = c.zones[2];
        comp.state.releaseZone4 = c.zones[3];
        comp.updateTimeConstants();
        const auto& s = comp.state;
        ASSERT_TRUE (s.releaseFitted);

        // Dense over the ratios, from far below the −12 dB floor to past 1, and at each
        // segment's ends.
        double worst = 0.0;

        for (int i = 0; i <= 40000; ++i)
        {
            const auto ratio = (float) std::pow (2.0, -4.0 + 4.5 * i / 40000.0);
            const auto expected = releaseExcessByFormula (s, ratio);
            worst = std::max (worst, std::abs (releaseExcessFor (s, ratio) - expected) / expected);
        }

        for (int segment = 0; segment <= Compressor_state::releaseSegments; ++segment)
            for (auto ratio : { (float) (0.25 * std::pow (2.0, segment / 32.0)),
                                std::nextafter ((float) (0.25 * std::pow (2.0, segment / 32.0)), 0.0f) })
            {
                const auto expected = releaseExcessByFormula (s, ratio);
                worst = std::max (worst, std::abs (releaseExcessFor (s, ratio) - expected) / expected);
            }

        EXPECT_LT (worst, 1.0e-5);
    }

    // Release frames at or below zero have no rate to fit: the formula runs instead.
    Compressor<float> odd;
    odd.setSampleRate (48000.0);
    odd.state.releaseZone1 = -0.1f;
    odd.updateTimeConstants();
    EXPECT_FALSE (odd.state.releaseFitted);
}

TEST (Compressor, ReleaseAndAttackStepsFollowTheirFormulas)
{
    auto comp = makeCompressor (-20.0f, 0.0f, 4.0f, false, 0.0f);
    comp->state.fixedRelease = false;
    const auto& s = comp->state;
    double desired;

    // Release: the gain grows by its rate, at ratios below the floor, along the cubic and
    // within a rounding of the desired gain.
    for (auto ratio : { 0.01, 0.2, 0.2512, 0.3, 0.5, 0.75, 0.9, 0.99, 0.999999 })
    {
        const auto before = stepFromRatio (*comp, ratio, desired);
        const auto expected = std::min (1.0, before * (1.0 + releaseExcessByFormula (s, before / desired)));
        EXPECT_NEAR (s.compressorGain, expected, 1.0e-5 * (expected - before) + 2.0e-7 * expected) << ratio;
        EXPECT_EQ (s.largestAttackDifference, -1.0f);
    }

    // Attack from release: the rate follows the difference above 0.5 dB and stays at the
    // rate of 0.5 dB below it, close to the boundary too.
    struct Case { double ratio; double largestDb; };
    const Case attacks[] = { { 1.0001, 0.0 }, { 1.02, 0.0 }, { 1.0592, 0.0 }, { 1.05925, 0.0 }, { 1.0593, 0.0 },
                             { 1.0654, 0.0 }, { 1.0839, 0.0 }, { 1.1, 0.0 }, { 3.0, 0.0 } };

    for (const auto& c : attacks)
    {
        comp->state.largestAttackDifference = -1.0f;
        const auto before = stepFromRatio (*comp, c.ratio, desired);
        const auto differenceDb = 20.0 * std::log10 (before / desired);
        const auto expected = before + (desired - before) * attackRateByFormula (s, differenceDb);
        EXPECT_NEAR (s.compressorGain, expected, 1.0e-5 * (before - expected) + 2.0e-7 * expected) << c.ratio;
        EXPECT_NEAR (s.largestAttackDifference, differenceDb, 1.0e-5) << c.ratio;
    }

    // The largest difference of an attack holds until a larger one: small ones after it
    // leave it, and so the rate.
    comp->state.largestAttackDifference = -1.0f;
    const Case sequence[] = { { 1.02, 0.172 }, { 1.01, 0.172 }, { 1.5, 3.522 }, { 1.05, 3.522 }, { 1.3, 3.522 },
                              { 1.6, 4.082 } };

    for (const auto& c : sequence)
    {
        const auto before = stepFromRatio (*comp, c.ratio, desired);
        const auto expected = before + (desired - before) * attackRateByFormula (s, c.largestDb);
        EXPECT_NEAR (s.largestAttackDifference, c.largestDb, 1.0e-3) << c.ratio;
        EXPECT_NEAR (s.compressorGain, expected, 1.0e-4 * (before - expected) + 2.0e-7 * expected) << c.ratio;
    }
}

TEST (Compressor, HowAHostCutsTheStreamIntoBlocksChangesNoSample)
{
    // Loud noise that attacks, a quiet stretch it releases through, then silence.
    constexpr int length = 12000;
    std::vector<float> left ((size_t) length), right ((size_t) length);
    juce::Random random (7);

    for (int i = 0; i < length; ++i)
    {
        const auto part = (i / 1500) % 3;
        const auto level = part == 0 ? 0.9f : (part == 1 ? 0.05f : 0.0f);
        left[(size_t) i] = level * (random.nextFloat() * 2.0f - 1.0f);
        right[(size_t) i] = 0.6f * level * (random.nextFloat() * 2.0f - 1.0f);
    }

    struct Case { const char* name; bool fixedRelease, wideLanes; };
    const Case cases[] = { { "fixed release", true, true }, { "release curve", false, true },
                           { "fixed release, four lanes", true, false }, { "release curve, four lanes", false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        useWideCompressorLanes (c.wideLanes);
        auto whole = makeCompressor (-30.0f, 6.0f, 8.0f, true, 0.0f);
        auto cut = makeCompressor (-30.0f, 6.0f, 8.0f, true, 0.0f);
        whole->state.fixedRelease = cut->state.fixedRelease = c.fixedRelease;

        auto wholeL = left, wholeR = right, cutL = left, cutR = right;
        whole->process (wholeL.data(), wholeR.data(), length);

        // Blocks on, just short of and just past the lengths the kernel works through at once.
        const int sizes[] = { 1, 63, 64, 65, 127, 129, 255, 256, 257, 512, 7 };

        for (int start = 0, k = 0; start < length; start += sizes[k % 11], ++k)
            cut->process (cutL.data() + start, cutR.data() + start, std::min (sizes[k % 11], length - start));

        useWideCompressorLanes (true);
        ASSERT_EQ (0, std::memcmp (wholeL.data(), cutL.data(), sizeof (float) * (size_t) length));
        ASSERT_EQ (0, std::memcmp (wholeR.data(), cutR.data(), sizeof (float) * (size_t) length));
        EXPECT_TRUE (CompressorEnvelope::of (whole->state) == CompressorEnvelope::of (cut->state));
    }
}
}
