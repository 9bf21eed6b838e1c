#include "effects/MultiSaturation.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

namespace corvane
{
namespace
{
TEST (MultiSaturation, AmountZeroIsIdentity)
{
    MultiSaturation<2> effect;
    effect.setSampleRate (48000.0);
    effect.setAmount (0.0f);

    auto s = test::StereoSignal::sine (4096, 440.0, 48000.0, 0.8f);
    const auto input = s;
    s.processIn (effect);

    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);
}

TEST (MultiSaturation, AmountSetsDriveAndTrim)
{
    struct Case { float amount, outputGainDb, driveDb; };

    for (const auto c : { Case { 0.0f, 1.0f, 0.0f }, Case { 0.5f, -1.5f, 3.0f }, Case { 1.0f, -4.0f, 6.0f } })
    {
        MultiSaturation<2> effect;
        effect.setAmount (c.amount);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (effect.getOutputGain()), c.outputGainDb, 1.0e-4f);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (effect.getDriveTarget()), c.driveDb, 1.0e-4f);
    }
}

TEST (MultiSaturation, DriveRampsOverFortyMillisecondsOfAudio)
{
    MultiSaturation<2> effect;
    effect.setAmount (0.001f);
    effect.setSampleRate (48000.0);
    EXPECT_EQ (effect.drive.length, 1920);

    effect.setAmount (1.0f);
    test::StereoSignal s (960, 0.1f);
    s.processIn (effect);

    // Half of the 40 ms: half way from about 0 dB to +6 dB.
    EXPECT_TRUE (effect.drive.isRamping());
    EXPECT_NEAR (effect.drive.current, (1.0f + 1.9953f) / 2.0f, 0.01f);
}

TEST (MultiSaturation, CharacterDoesNotDependOnTheInputLevel)
{
    // The shaper sees the signal divided by its own envelope, so a quiet and a loud sine
    // come out with the same gain (and the same harmonics).
    double gains[2];
    const float levels[] = { 0.02f, 0.8f };

    for (int k = 0; k < 2; ++k)
    {
        MultiSaturation<2> effect;
        effect.setAmount (1.0f);
        effect.setSampleRate (48000.0);

        auto s = test::StereoSignal::sine (48000, 220.0, 48000.0, levels[k]);
        const auto input = s;
        s.processIn (effect);
        gains[k] = test::rms (s.left, 24000, 48000) / test::rms (input.left, 24000, 48000);
        EXPECT_TRUE (std::isfinite (gains[k]));
    }

    EXPECT_NEAR (gains[0], gains[1], 0.01 * gains[1]);
    EXPECT_LT (gains[1], 1.0);
}

TEST (MultiSaturation, ANonFiniteSampleDoesNotSilenceTheEffectForGood)
{
    MultiSaturation<2> effect;
    effect.setAmount (1.0f);
    effect.setSampleRate (48000.0);

    auto s = test::StereoSignal::sine (24000, 220.0, 48000.0, 0.5f);
    s.left[100] = s.right[100] = std::numeric_limits<float>::infinity();
    s.processIn (effect);

    for (int i = 12000; i < 24000; ++i)
        ASSERT_TRUE (std::isfinite (s.left[(size_t) i])) << i;

    EXPECT_GT (test::rms (s.left, 12000, 24000), 0.1);
}
}
}
