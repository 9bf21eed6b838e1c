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
        return x >= 0.0f ? std::tanh (x * pos.k) * pos.normaliser
                         : std::tanh (x * neg.k) * neg.normaliser;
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
