#include "effects/MultiSaturation.h"

#include <cmath>
#include <cstdint>
#include <cstring>

MultiSaturation<2>::MultiSaturation()
    : outputGain ((float) (std::pow (10.0, 1.0 / 20.0)))
{
    static_assert (StereoOversampler4x::factor == 1 << oversamplingStages);
    enabled = true;
    follower.analogMode = true;
}

void MultiSaturation<2>::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);

    // The follower runs at four times this rate, so its times are a quarter of their names;
    // that is the sound the setting was voiced with.
    follower.rate = (float) newSampleRate;
    follower.setTimes (0.01f, 300.0f);
    resetRequested.store (false);
    oversampler.reset();

    drive.setCurrentAndTarget (getDriveTarget());
    drive.setLength (newSampleRate, 0.04);
}

void MultiSaturation<2>::setAmount (float newAmount) noexcept
{
    outputGain.store ((float) (std::pow (10.0, 0.05) * std::pow (10.0, newAmount * trimPerUnit * 0.05)),
                      std::memory_order_relaxed);
    driveTarget.store ((float) std::pow (10.0, 6.0 * newAmount / 20.0), std::memory_order_relaxed);
    amount.store (newAmount, std::memory_order_relaxed);
}

void MultiSaturation<2>::process (float* left, float* right, int numSamples)
{
    if (resetRequested.exchange (false))
        oversampler.reset();

    if (! (getAmount() > 0.0f))
        return;

    drive.setTarget (getDriveTarget());

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void MultiSaturation<2>::processChunk (float* left, float* right, int numSamples) noexcept
{
    oversampler.up (left, right, numSamples);
    auto* l = oversampler.getUpsampled (0);
    auto* r = oversampler.getUpsampled (1);
    const auto numUpsampled = numSamples * StereoOversampler4x::factor;
    const auto factor = 1 << oversamplingStages;
    const auto gain = outputGain.load (std::memory_order_relaxed);
    float d = drive.getNextValue();

    // The follower runs sample by sample; the shaping, which nothing feeds back into,
    // then runs four samples at a time over what it left.
    constexpr int pieceSize = 256;
    float envelopes[pieceSize], gains[pieceSize];
    auto f = follower;

    for (int start = 0; start < numUpsampled; start += pieceSize)
    {
        const auto count = juce::jmin (pieceSize, numUpsampled - start);

        // The peaks first, four at a time: nothing feeds back into them.
        {
            int j = 0;
           #if defined (__GNUC__)
            typedef float F4 __attribute__ ((vector_size (16)));
            typedef std::int32_t I4 __attribute__ ((vector_size (16)));

            for (; j + 4 <= count; j += 4)
            {
                F4 vl, vr;
                std::memcpy (&vl, l + start + j, sizeof vl);
                std::memcpy (&vr, r + start + j, sizeof vr);
                const auto al = (F4) ((I4) vl & 0x7fffffff), ar = (F4) ((I4) vr & 0x7fffffff);
                // jmax (|l|, |r|), or |r| for a NaN on the left; a non-finite peak
                // (NaN fails the comparison) would stay in the follower for good and
                // silence the effect, so it counts as 0.
                F4 p = al < ar ? ar : al;
                p = al != al ? ar : p;
                p = p <= 3.40282347e+38f ? p : F4 {};
                std::memcpy (envelopes + j, &p, sizeof p);
            }
           #endif

            for (; j < count; ++j)
            {
                const auto i = start + j;
                auto p = std::isnan (l[i]) ? std::abs (r[i]) : juce::jmax (std::abs (l[i]), std::abs (r[i]));

                if (! std::isfinite (p))
                    p = 0.0f;

                envelopes[j] = p;
            }
        }

        // The follower, the one recursion, with both of its possible steps computed
        // ahead of the comparison that picks one, so that no branch waits on it; this
        // is EnvelopeFollower::process step for step.
        {
            auto value = f.value;
            const auto attack = f.attackCoefficient, release = f.releaseCoefficient;

            for (int j = 0; j < count; ++j)
            {
                const auto x = envelopes[j];
                const auto risen = x + (value - x) * attack;
                const auto fallen = x + (value - x) * release;
                value = x > value ? risen : fallen;
                envelopes[j] = 1.0e-7f < value ? value : 1.0e-7f;
            }

            f.value = value;
        }

        for (int j = 0; j < count; ++j)
        {
            const auto i = start + j;

            // The drive ramp counts samples at the base rate, so that it takes its 40 ms.
            if (i > 0 && i % factor == 0)
                d = drive.getNextValue();

            gains[j] = d;
        }

        for (int j = 0; j < count; ++j)
            gains[j] /= envelopes[j];

        auto* pl = l + start;
        auto* pr = r + start;
        int j = 0;

       #if defined (__GNUC__)
        // Each lane does exactly the arithmetic of shape.
        typedef float F4 __attribute__ ((vector_size (16)));

        auto shape4 = [] (F4 x)
        {
            const auto x2 = x * x;
            const auto x4 = x2 * x2;
            const auto x6 = x4 * x2;
            return x * (x6 + 378.0f * x4 + 17325.0f * x2 + 135135.0f)
                     / (28.0f * x6 + 3150.0f * x4 + 62370.0f * x2 + 135135.0f);
        };

        for (; j + 4 <= count; j += 4)
        {
            F4 vl, vr, e, g;
            std::memcpy (&vl, pl + j, sizeof vl);
            std::memcpy (&vr, pr + j, sizeof vr);
            std::memcpy (&e, envelopes + j, sizeof e);
            std::memcpy (&g, gains + j, sizeof g);
            vl = shape4 (vl * g) * e * gain;
            vr = shape4 (vr * g) * e * gain;
            std::memcpy (pl + j, &vl, sizeof vl);
            std::memcpy (pr + j, &vr, sizeof vr);
        }
       #endif

        for (; j < count; ++j)
        {
            pl[j] = shape (pl[j] * gains[j]) * envelopes[j] * gain;
            pr[j] = shape (pr[j] * gains[j]) * envelopes[j] * gain;
        }
    }

    follower = f;
    oversampler.down (left, right, numSamples);
}
