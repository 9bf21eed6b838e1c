#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "effects/StereoOversampler4x.h"
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <cmath>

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
    void applyPendingReset() noexcept override      { if (resetRequested.exchange (false)) oversampler.reset(); }
    bool isResetPending() const noexcept override   { return resetRequested.load(); }

    /** The oversampler's filters ring for well under 2048 samples (its rate is never
        set); nothing else holds sound. A reset asked for meanwhile waits for the next
        block, as it would have. */
    int getSilentSamplesToRest() const noexcept override   { return 2048; }
    bool skipSilence (int) noexcept override                { return true; }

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
        slowest part of the effect): x · P (x²) / Q (x²), a rational fitted for the least
        relative error on [0, 9] with float rounding taken into account. The input is held
        within ±9.1, where the fraction has passed 1, and the result within ±1, so that
        beyond that tanh is ±1 as it is in single precision. */
    static float tanhApproximation (float x) noexcept
    {
        x = x < -tanhInputLimit ? -tanhInputLimit : (x > tanhInputLimit ? tanhInputLimit : x);
        const auto t = x * x;
        const auto numerator = x * (1285916.38f + t * (172068.797f + t * (4495.03369f + t * (26.5015488f + t * 0.0171729699f))));
        const auto denominator = 1285916.38f + t * (600707.312f + t * (33275.6328f + t * (422.505096f + t)));
        const auto y = numerator / denominator;
        return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
    }

    static constexpr float tanhInputLimit = 9.1f;

    static constexpr int maximumBlockSize = 8192;

private:
    static Drive makeDrive (float k) noexcept;
    void processChunk (float* left, float* right, int numSamples, Drive pos, Drive neg) noexcept;

    // A drive and its normaliser change together, so they travel as one value.
    std::atomic<Drive> positive { Drive() }, negative { Drive() };
    std::atomic<bool> resetRequested { false };
    StereoOversampler4x oversampler { maximumBlockSize };
};
