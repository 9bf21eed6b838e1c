/*
 * Checks the compressor's ratio table, its reduction of a steady loud tone, and its neutrality at
 * default settings. Level measurements skip the beginning of the output, because the detector
 * needs time to settle. The expected level of the loud tone is worked out from the slope and knee
 * in the compressor's own state, so it follows the knee that was really fitted.
 */
#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/QXLA1Compressor.h"

namespace
{
// Looks at the left channel only, from start to the end. A silent stretch gives -200 dB instead of
// minus infinity.
double peakDecibels (const StereoSignal& signal, int start)
{
    float peak = 0.0f;

    for (size_t i = (size_t) start; i < signal.left.size(); ++i)
        peak = juce::jmax (peak, std::abs (signal.left[i]));

    return juce::Decibels::gainToDecibels ((double) peak, -200.0);
}
}

TEST (QXLA1Compressor, RatioChoicesRoundHalvesUpAndDefaultToTwo)
{
    // The slope is one over the ratio: 0.5, 0.25 and 0.1 for 2, 4 and 10. Choice 0.5 tells
    // rounding up from rounding to even, which would give 0. Choices outside the list, -1 and 7,
    // fall back to ratio 2.
    const struct { float choice, slope; } cases[] =
    {
        { 0.0f, 0.5f }, { 1.0f, 0.25f }, { 2.0f, 0.1f }, { 1.5f, 0.1f }, { 0.4f, 0.5f }, { 0.5f, 0.25f },
        { -1.0f, 0.5f }, { 7.0f, 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (QXLA1Compressor::slopeForChoice (c.choice), c.slope) << c.choice;
}

TEST (QXLA1Compressor, ReducesASteadyToneAboveTheKneeByItsRatio)
{
    constexpr double sampleRate = 48000.0;
    double reductions[3] = {}, expectedReductions[3] = {};

    for (int choice = 0; choice < 3; ++choice)
    {
        SCOPED_TRACE (choice);
        QXLA1Compressor compressor;
        compressor.setSampleRate (sampleRate);
        compressor.updateTimeConstants();
        // The ratio goes first, because setting the threshold fits the knee to the current slope,
        // and the expected level below reads that knee.
        compressor.setRatioChoice ((float) choice);
        compressor.setThresholdDecibels (0.0f);

        // +12 dBFS, 10 dB above the end of the knee.
        auto tone = StereoSignal::sine ((int) sampleRate, 4000.0, sampleRate, 4.0f);
        compressor.process (tone.l(), tone.r(), tone.size());

        const auto outDb = peakDecibels (tone, (int) sampleRate / 2);
        // The tone lies 10 dB above the knee's end, and the slope scales that part. At ratio 2
        // this is 5 dB plus a knee end level near 1.8, so about 6.8 dB.
        const auto expectedDb = 10.0 * compressor.state.slope + compressor.state.kneeEndLevel;
        EXPECT_NEAR (outDb, expectedDb, 0.3);
        reductions[choice] = 12.0 - outDb;
        expectedReductions[choice] = 12.0 - expectedDb;
    }

    // Ratio 2, 4, 10: about 5, 7.5 and 9 dB.
    EXPECT_NEAR (expectedReductions[0], 5.0 + 2.0 - 1.8, 0.4);
    EXPECT_NEAR (reductions[1] - reductions[0], expectedReductions[1] - expectedReductions[0], 0.1);
    EXPECT_NEAR (reductions[2] - reductions[1], expectedReductions[2] - expectedReductions[1], 0.1);
}

TEST (QXLA1Compressor, AtItsDefaultsPassesSignalsBelowFullScaleAndMakeUpSetsTheGain)
{
    QXLA1Compressor compressor;
    compressor.setSampleRate (44100.0);
    compressor.updateTimeConstants();
    compressor.setRatioChoice (0.0f);
    compressor.setThresholdDecibels (0.0f);
    compressor.setMakeUpDecibels (0.0f);

    // The detector starts at full reduction and needs a while to let go.
    auto tone = StereoSignal::sine (3 * 44100, 441.0, 44100.0, 0.5f);
    const auto input = tone;
    compressor.process (tone.l(), tone.r(), tone.size());

    EXPECT_EQ (compressor.state.masterGain, 1.0f);

    // The single-precision detector stops a hair short of 1: within a thousandth of a dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (tone.rmsLeft (2 * 44100) / input.rmsLeft (2 * 44100)), 0.0, 0.001);

    compressor.setThresholdDecibels (-30.0f);
    compressor.setRatioChoice (2.0f);
    compressor.setMakeUpDecibels (6.0f);
    // One sample is enough, since only the state is checked: 6 dB is 10^(6/20), about 1.9953. The
    // lower threshold and steeper ratio must not add to it.
    compressor.process (tone.l(), tone.r(), 1);
    EXPECT_NEAR (compressor.state.masterGain, 1.9952623f, 1.0e-5f);
}
