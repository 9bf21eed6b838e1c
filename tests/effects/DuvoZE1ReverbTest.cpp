/*
 * Tests the reverb through its public settings and the plate inside it: the pre-delay in samples,
 * a dry signal at mix 0, line lengths that follow the rate, and stability with filter frequencies
 * above half the rate. The pre-delay is checked both as a number and by ear of an impulse,
 * comparing when two responses begin.
 */
#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/DuvoZE1Reverb.h"

namespace
{
int firstAudibleSample (const std::vector<float>& channel)
{
    // The threshold passes over rounding residue; −1 means that the channel is silent.
    for (size_t i = 0; i < channel.size(); ++i)
        if (std::abs (channel[i]) > 1.0e-7f)
            return (int) i;

    return -1;
}

/** The wet answer of a reverb to an impulse on both channels. */
StereoSignal impulseResponse (float preDelayMs, int numSamples)
{
    DuvoZE1Reverb reverb;
    reverb.setPreDelay (preDelayMs);
    reverb.setDecayTime (0.6f);
    reverb.setWidth (0.5f);
    // Fully wet, so the impulse itself does not count as the first audible sample.
    reverb.setMix (1.0f);
    reverb.setSampleRate (44100.0);

    StereoSignal signal (numSamples);
    signal.left[0] = signal.right[0] = 1.0f;
    reverb.process (signal.l(), signal.r(), signal.size());
    return signal;
}
}

TEST (DuvoZE1Reverb, PreDelayHoldsTheTankInputBackByItsSamples)
{
    const struct { float ms; double sampleRate; double samples; } cases[] =
    {
        { 0.0f, 44100.0, 0.0 }, { 300.0f, 44100.0, 13230.0 }, { 10.0f, 48000.0, 480.0 },
        // The line holds 500 ms; a longer setting stays at its end.
        { 2000.0f, 44100.0, 22068.0 },
    };

    for (const auto& c : cases)
    {
        DuvoZE1Reverb reverb;
        reverb.setPreDelay (c.ms);
        reverb.setSampleRate (c.sampleRate);
        EXPECT_DOUBLE_EQ (reverb.getPlate().getPreDelaySamples(), c.samples) << c.ms;
    }

    const auto direct = impulseResponse (0.0f, 16000);
    const auto delayed = impulseResponse (300.0f, 16000);
    // Rules out silence (−1) and a dry impulse leaking through (0), either of which would spoil
    // the difference below.
    ASSERT_GT (firstAudibleSample (direct.left), 0);
    EXPECT_EQ (firstAudibleSample (delayed.left) - firstAudibleSample (direct.left), 13230);
    EXPECT_TRUE (delayed.isFinite());
}

TEST (DuvoZE1Reverb, MixZeroIsIdentityAndTheLinesScaleWithTheRate)
{
    DuvoZE1Reverb reverb;
    reverb.setSampleRate (44100.0);
    reverb.setMix (0.0f);
    reverb.setDecayTime (0.9f);
    reverb.setPreDelay (20.0f);

    const auto input = StereoSignal::noise (6000);
    auto signal = input;
    reverb.process (signal.l(), signal.r(), signal.size());
    EXPECT_TRUE (signal.bitIdentical (input));

    // A1 has a base length of 210 at half scale: 105 samples at 44100 Hz, twice that at 88200 Hz.
    EXPECT_EQ (reverb.getPlate().getLineLength (CorvanePlateReverb::A1), 105.0f);
    reverb.setSampleRate (88200.0);
    EXPECT_EQ (reverb.getPlate().getLineLength (CorvanePlateReverb::A1), 210.0f);
}

TEST (DuvoZE1Reverb, FrequenciesAboveHalfTheRateStayStable)
{
    DuvoZE1Reverb reverb;
    reverb.setSampleRate (8000.0);
    // Both frequencies lie far above the 4000 Hz that this rate can carry, and the decay is at 1.
    reverb.setHighCut (21000.0f);
    reverb.setDamping (12000.0f);
    reverb.setDecayTime (1.0f);
    reverb.setMix (1.0f);

    auto signal = StereoSignal::noise (8000 * 4);
    reverb.process (signal.l(), signal.r(), signal.size());

    EXPECT_TRUE (signal.isFinite());
    // The level over the last of four seconds shows whether the loop has run away.
    EXPECT_LT (signal.rmsLeft (8000 * 3), 10.0);
}
