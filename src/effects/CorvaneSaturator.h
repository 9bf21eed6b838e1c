#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "effects/StereoOversampler4x.h"
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

/** "Saturate": an asymmetric tanh saturator at four times the sample rate. The positive
    and negative half-waves have their own drive k, each normalised by 1 / tanh (k) so
    that full scale stays full scale. There is no dry path.

    Threads: process on the audio thread, which reads the drives once per block.
    setPositiveDrive and setNegativeDrive come from parameter callbacks on any thread
    and store atomics. reset may come from any thread: it asks the audio thread to clear
    the oversampler before its next block.
*/
template <int numChannels, int oversamplingStages>
class CorvaneSaturator;

template <>
class CorvaneSaturator<2, 2>  : public corvane::AudioComponent
{
public:
    CorvaneSaturator();

    void process (float* left, float* right, int numSamples) override;
    using corvane::AudioComponent::process;

    /** drive 0.25 … 2 (any value above 0). */
    void setPositiveDrive (float drive) noexcept;
    void setNegativeDrive (float drive) noexcept;

    /** Clears the oversampler's filters before the next block. */
    void reset() noexcept                           { resetRequested.store (true); }

    struct Drive
    {
        float k = 0.5f;             // drive
        float normaliser = 1.0f;    // 1 / tanh (k)
    };

    Drive getPositiveDrive() const noexcept         { return positive.load (std::memory_order_relaxed); }
    Drive getNegativeDrive() const noexcept         { return negative.load (std::memory_order_relaxed); }

    /** The transfer curve the oversampled signal goes through. */
    static float shape (float x, Drive pos, Drive neg) noexcept
    {
        return x >= 0.0f ? tanhApproximation (x * pos.k) * pos.normaliser
                         : tanhApproximation (x * neg.k) * neg.normaliser;
    }

    /** tanh to within a few parts in 10^7 of its value (the library's tanh is the
        slowest part of the effect): tanh x = (e^2x − 1) / (e^2x − 1 + 2), with e^u − 1
        from its series for small u and from 2^y (exponent bits times a polynomial)
        otherwise. Beyond |x| = 9 tanh is ±1 in single precision. */
    static float tanhApproximation (float x) noexcept
    {
        const auto u = 2.0f * (x < -9.0f ? -9.0f : (x > 9.0f ? 9.0f : x));
        const auto em1 = std::abs (u) <= 0.35f ? expm1Series (u) : exp2Approximation (u * 1.44269504f) - 1.0f;
        return em1 / (em1 + 2.0f);
    }

    static float expm1Series (float u) noexcept
    {
        return u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f
                 + u * (1.0f / 720.0f + u * (1.0f / 5040.0f + u * (1.0f / 40320.0f))))))));
    }

    /** 2^y for |y| ≤ 126. */
    static float exp2Approximation (float y) noexcept
    {
        // Round to nearest with the 1.5 × 2^23 shifter: n integer, f in [−½, ½].
        const auto shifted = y + 12582912.0f;
        std::int32_t n;
        std::memcpy (&n, &shifted, sizeof n);
        n -= 0x4b400000;
        const auto g = (y - (shifted - 12582912.0f)) * 0.69314718f;
        const auto p = 1.0f + g * (1.0f + g * (0.5f + g * (1.0f / 6.0f + g * (1.0f / 24.0f + g * (1.0f / 120.0f
                         + g * (1.0f / 720.0f + g * (1.0f / 5040.0f)))))));
        const std::int32_t bits = (n + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof scale);
        return p * scale;
    }

    static constexpr int maximumBlockSize = 8192;

private:
    static Drive makeDrive (float k) noexcept;
    void processChunk (float* left, float* right, int numSamples, Drive pos, Drive neg) noexcept;

    // A drive and its normaliser change together, so they travel as one value.
    std::atomic<Drive> positive { Drive() }, negative { Drive() };
    std::atomic<bool> resetRequested { false };
    StereoOversampler4x oversampler { maximumBlockSize };
};
