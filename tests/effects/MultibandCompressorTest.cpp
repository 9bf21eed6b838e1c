#include "effects/MultibandCompressor.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

namespace corvane
{
namespace
{
constexpr double rate = 48000.0;
using Band = MultibandCompressor::Band;

/** Gain in dB of the effect for a sine at f, measured over the last half second of two. */
double gainAt (MultibandCompressor& effect, double frequency, float amplitude = 0.5f)
{
    auto s = test::StereoSignal::sine ((int) rate * 2, frequency, rate, amplitude);
    const auto input = s;
    s.processIn (effect);
    return juce::Decibels::gainToDecibels (test::rms (s.left, (int) rate * 3 / 2, s.size())
                                           / test::rms (input.left, (int) rate * 3 / 2, s.size()));
}

std::unique_ptr<MultibandCompressor> makeEffect()
{
    auto effect = std::make_unique<MultibandCompressor>();

    for (auto b : { Band::low, Band::mid, Band::high })
    {
        effect->setBandGain (b, 0.0f);
        effect->setBandThreshold (b, 0.0f);
    }

    effect->setSampleRate (rate);
    return effect;
}

TEST (MultibandCompressor, NeutralBandsSumBackToTheInput)
{
    // Each crossover's two halves add up to an allpass. The low band skips the upper
    // crossover, so around 250 Hz it meets the other two bands up to 20° out of phase:
    // a dip of 0.13 dB at most.
    for (auto f : { 30.0, 100.0, 250.0, 500.0, 707.0, 1000.0, 2000.0, 4000.0, 12000.0 })
    {
        auto effect = makeEffect();
        EXPECT_NEAR (gainAt (*effect, f), 0.0, 0.15) << f << " Hz";
    }
}

TEST (MultibandCompressor, ABandAtMinus24DecibelsIsAttenuatedByThat)
{
    struct Case { Band band; double frequency; double expectedDb, tolerance; };

    // Each sine sits inside its band. At 707 Hz, the middle of the mid band, the
    // neighbours still carry about 3 % of the signal, which fills in part of the cut.
    const Case cases[] = {
        { Band::low,   40.0,    -24.0, 0.1 },
        { Band::high,  12000.0, -24.0, 0.1 },
        { Band::mid,   707.0,   -22.0, 2.0 },
        { Band::low,   12000.0,   0.0, 0.1 },   // other bands untouched
        { Band::high,  40.0,      0.0, 0.1 },
    };

    for (const auto& c : cases)
    {
        auto effect = makeEffect();
        effect->setBandGain (c.band, -24.0f);
        EXPECT_NEAR (gainAt (*effect, c.frequency), c.expectedDb, c.tolerance)
            << "band " << (int) c.band << " at " << c.frequency << " Hz";
    }

    // All three down by 24 dB: the whole signal is, at any frequency.
    for (auto f : { 250.0, 707.0, 2000.0 })
    {
        auto effect = makeEffect();

        for (auto b : { Band::low, Band::mid, Band::high })
            effect->setBandGain (b, -24.0f);

        EXPECT_NEAR (gainAt (*effect, f), -24.0, 0.15) << f << " Hz";
    }
}

TEST (MultibandCompressor, BandGainRampsOverTwentyMilliseconds)
{
    auto effect = makeEffect();
    EXPECT_EQ (effect->gains[Band::low].length, 960);

    effect->setBandGain (Band::low, -24.0f);
    test::StereoSignal s (480);
    s.processIn (*effect);

    EXPECT_NEAR (effect->gains[Band::low].current, (1.0f + 0.0631f) / 2.0f, 1.0e-3f);
    EXPECT_NEAR (effect->gains[Band::low].target, 0.0631f, 1.0e-4f);
}

TEST (MultibandCompressor, ALowerThresholdLowersTheBand)
{
    auto effect = makeEffect();
    effect->setBandThreshold (Band::low, -24.0f);
    const auto low = gainAt (*effect, 60.0);
    EXPECT_LT (low, -6.0);
    EXPECT_EQ (effect->compressors[Band::low].state.threshold, -24.0f);
    EXPECT_NEAR (effect->compressors[Band::low].state.linearThreshold, 0.0631f, 1.0e-4f);
    EXPECT_EQ (effect->compressors[Band::low].state.masterGain, 1.0f);   // no make-up

    EXPECT_NEAR (gainAt (*effect, 8000.0), 0.0, 0.1);
}

TEST (MultibandCompressor, ClearSilencesTheFilters)
{
    auto effect = makeEffect();
    auto s = test::StereoSignal::sine (4800, 100.0, rate, 0.9f);
    s.processIn (*effect);

    effect->clear();
    test::StereoSignal silence (512);
    silence.processIn (*effect);

    for (int i = 0; i < silence.size(); ++i)
        ASSERT_EQ (silence.left[(size_t) i], 0.0f) << i;
}
}
}
