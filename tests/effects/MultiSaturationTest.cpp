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

namespace corvane
{
namespace
{
/** The effect's steps done plainly, one upsampled sample at a time. */
void processPlainly (MultiSaturation<2>& effect, StereoOversampler4x& oversampler, float* left, float* right, int n)
{
    // A sample that is not a finite number enters as silence.
    for (int i = 0; i < n; ++i)
    {
        left[i] = std::isfinite (left[i]) ? left[i] : 0.0f;
        right[i] = std::isfinite (right[i]) ? right[i] : 0.0f;
    }

    auto ramp = effect.drive;
    ramp.setTarget (effect.getDriveTarget());
    auto follower = effect.follower;
    const auto gain = effect.getOutputGain();
    auto d = ramp.getNextValue();
    oversampler.up (left, right, n);
    auto* l = oversampler.getUpsampled (0);
    auto* r = oversampler.getUpsampled (1);

    for (int i = 0; i < 4 * n; ++i)
    {
        if (i > 0 && i % 4 == 0)
            d = ramp.getNextValue();

        auto p = std::isnan (l[i]) ? std::abs (r[i]) : juce::jmax (std::abs (l[i]), std::abs (r[i]));
        p = std::isfinite (p) ? p : 0.0f;
        const auto e = juce::jmax (1.0e-7f, follower.process (p));
        l[i] = MultiSaturation<2>::shape (l[i] * (d / e)) * e * gain;
        r[i] = MultiSaturation<2>::shape (r[i] * (d / e)) * e * gain;
    }

    oversampler.down (left, right, n);
}

TEST (MultiSaturation, IsTheOversampledFollowerAndShaperSampleForSample)
{
    // The effect interleaves the follower, the drive ramp and the shaping with the
    // oversampler's filters; every sample must still come out as the plain steps give it.
    struct Case { const char* name; float amount; float amountFrom; std::vector<int> blocks; };
    const Case cases[] = {
        { "steady drive, odd blocks",         1.0f, 1.0f, { 1, 2, 3, 157, 512, 64, 300 } },
        { "drive ramping across blocks",      0.2f, 0.9f, { 512, 512, 7, 512, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MultiSaturation<2> effect;
        effect.setAmount (c.amountFrom);
        effect.setSampleRate (48000.0);
        effect.setAmount (c.amount);
        StereoOversampler4x reference (MultiSaturation<2>::maximumBlockSize);
        int index = 0;

        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            const auto n = c.blocks[b];
            std::vector<float> left ((size_t) n), right ((size_t) n);

            for (int i = 0; i < n; ++i, ++index)
            {
                // Loud and quiet stretches, a silent one, and a non-finite sample.
                const auto level = index < 600 ? 0.9f : (index < 900 ? 0.0f : 0.05f);
                left[(size_t) i] = level * std::sin (0.07f * (float) index);
                right[(size_t) i] = level * std::sin (0.013f * (float) index + 1.0f);
            }

            if (b == 4 && n > 0)
                left[0] = std::numeric_limits<float>::quiet_NaN();

            auto expectedLeft = left, expectedRight = right;
            processPlainly (effect, reference, expectedLeft.data(), expectedRight.data(), n);
            effect.process (left.data(), right.data(), n);

            for (size_t i = 0; i < (size_t) n; ++i)
            {
                ASSERT_EQ (left[i], expectedLeft[i]) << "block " << b << " left " << i;
                ASSERT_EQ (right[i], expectedRight[i]) << "block " << b << " right " << i;
            }
        }
    }
}
}
}

namespace corvane
{
namespace
{
TEST (MultiSaturation, ShapeIsTheRationalTanhToRounding)
{
    // The curve is the character of the effect: x (x⁶ + 378 x⁴ + 17325 x² + 135135) /
    // (28 x⁶ + 3150 x⁴ + 62370 x² + 135135), here in double; the float form may differ
    // only by rounding. A wrong coefficient moves it far more than this.
    for (const auto [from, to] : { std::pair { -1.0e-3f, 1.0e-3f }, std::pair { -1.0f, 1.0f }, std::pair { -12.0f, 12.0f } })
    {
        double worst = 0.0;

        for (int i = 0; i <= 20000; ++i)
        {
            const auto x = from + (to - from) * (float) i / 20000.0f;
            const auto d = (double) x, d2 = d * d;
            const auto exact = d * (d2 * d2 * d2 + 378.0 * d2 * d2 + 17325.0 * d2 + 135135.0)
                                 / (28.0 * d2 * d2 * d2 + 3150.0 * d2 * d2 + 62370.0 * d2 + 135135.0);

            if (exact != 0.0)
                worst = std::max (worst, std::abs ((double) MultiSaturation<2>::shape (x) - exact) / std::abs (exact));
            else
                ASSERT_EQ (MultiSaturation<2>::shape (x), 0.0f);
        }

        EXPECT_LT (worst, 4.0e-7) << from << " … " << to;
    }
}
}
}
