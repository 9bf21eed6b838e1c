#include "effects/CorvaneSaturator.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

TEST (SaturatorShape, TanhApproximationStaysWithinAFewPartsInTenMillion)
{
    // Across the small-argument series, the exponential form and the clamp.
    struct Range { float from, to; };
    const Range ranges[] = { { -1.0e-6f, 1.0e-6f }, { -0.2f, 0.2f }, { 0.17f, 0.18f }, { -3.0f, 3.0f }, { 4.0f, 12.0f }, { -40.0f, -8.0f } };

    for (const auto& r : ranges)
    {
        double worst = 0.0;

        for (int i = 0; i <= 100000; ++i)
        {
            const auto x = r.from + (r.to - r.from) * (float) i / 100000.0f;
            const auto exact = std::tanh ((double) x);
            const auto approximate = (double) CorvaneSaturator<2, 2>::tanhApproximation (x);

            if (exact != 0.0)
                worst = std::max (worst, std::abs (approximate - exact) / std::abs (exact));
            else
                ASSERT_EQ (approximate, 0.0);
        }

        EXPECT_LT (worst, 5.0e-7) << r.from << " … " << r.to;
    }

    using Saturator = CorvaneSaturator<2, 2>;
    EXPECT_EQ (Saturator::tanhApproximation (0.0f), 0.0f);
    EXPECT_EQ (Saturator::tanhApproximation (100.0f), 1.0f);
    EXPECT_EQ (Saturator::tanhApproximation (-100.0f), -1.0f);
}

TEST (SaturatorShape, TheEffectIsTheOversamplerAroundTheCurve)
{
    // The effect shapes four samples at a time; every one must come out as shape gives it.
    struct Case { float positiveDrive, negativeDrive, amplitude; };
    const Case cases[] = { { 0.5f, 0.5f, 0.9f }, { 2.0f, 0.25f, 3.0f }, { 0.25f, 2.0f, 0.01f } };

    for (const auto& c : cases)
    {
        CorvaneSaturator<2, 2> effect;
        effect.setPositiveDrive (c.positiveDrive);
        effect.setNegativeDrive (c.negativeDrive);
        StereoOversampler4x reference (CorvaneSaturator<2, 2>::maximumBlockSize);

        for (int block = 0; block < 4; ++block)
        {
            const int n = 1 + block * 157;    // uneven lengths leave samples past the last four
            std::vector<float> left ((size_t) n), right ((size_t) n);

            for (int i = 0; i < n; ++i)
            {
                const auto t = (float) (block * 1000 + i);
                left[(size_t) i] = c.amplitude * std::sin (0.031f * t);
                right[(size_t) i] = c.amplitude * std::sin (0.2f * t + 1.0f) * std::sin (0.003f * t);
            }

            auto expectedLeft = left, expectedRight = right;
            reference.up (expectedLeft.data(), expectedRight.data(), n);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4 * n; ++i)
                    reference.getUpsampled (ch)[i] = CorvaneSaturator<2, 2>::shape (reference.getUpsampled (ch)[i],
                                                                                    effect.getPositiveDrive(),
                                                                                    effect.getNegativeDrive());

            reference.down (expectedLeft.data(), expectedRight.data(), n);
            effect.process (left.data(), right.data(), n);

            for (size_t i = 0; i < (size_t) n; ++i)
            {
                ASSERT_EQ (left[i], expectedLeft[i]) << "block " << block << " left " << i;
                ASSERT_EQ (right[i], expectedRight[i]) << "block " << block << " right " << i;
            }
        }
    }
}
