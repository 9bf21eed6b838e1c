#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/EnvelopeFollower.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "effects/StereoOversampler4x.h"
#include <juce_dsp/juce_dsp.h>
#include <atomic>

/** "Ziduv-U": a tanh-like drive at four times the sample rate whose input is divided by
    its own peak envelope and whose output is multiplied by it again, so the character
    of the distortion does not depend on the input level. One amount setting drives the
    shaper harder and trims the output.

    Threads: process on the audio thread. setAmount comes from a parameter callback on
    any thread and only stores atomics; the audio thread takes the drive target at the
    start of each block. reset may come from any thread: it asks the audio thread to
    clear the oversampler before its next block. setSampleRate runs while no block is
    processed.
*/
template <int numChannels>
class MultiSaturation;

template <>
class MultiSaturation<2>  : public corvane::AudioComponent
{
public:
    MultiSaturation();

    /** Does nothing while the amount is 0: no shaping and no oversampling latency. */
    void process (float* left, float* right, int numSamples) override;
    using corvane::AudioComponent::process;

    void setSampleRate (double newSampleRate) override;

    /** amount 0 … 1: the output trim, (1 − 5 × amount) dB, applies at once; the drive,
        +6 × amount dB, ramps over 40 ms. */
    void setAmount (float amount) noexcept;

    /** Clears the oversampler's filters before the next block. */
    void reset() noexcept                           { resetRequested.store (true); }
    void applyPendingReset() noexcept override      { if (resetRequested.exchange (false)) oversampler.reset(); }
    bool isResetPending() const noexcept override   { return resetRequested.load(); }

    /** Off (amount 0) it holds nothing; on, its oversampler rings for well under 20 ms. */
    int getSilentSamplesToRest() const noexcept override;
    /** The peak follower keeps falling, four steps a sample, until it reaches 0; not
        while the drive ramps. */
    bool skipSilence (int numSamples) noexcept override;

    float getAmount() const noexcept                { return amount.load (std::memory_order_relaxed); }
    float getOutputGain() const noexcept            { return outputGain.load (std::memory_order_relaxed); }
    float getDriveTarget() const noexcept           { return driveTarget.load (std::memory_order_relaxed); }

    /** A rational approximation of tanh, exact enough for |x| up to about 4. */
    static float shape (float x) noexcept
    {
        const auto t = x * x;
        return x * (((t + 378.0f) * t + 17325.0f) * t + 135135.0f)
                 / (((28.0f * t + 3150.0f) * t + 62370.0f) * t + 135135.0f);
    }

    static constexpr int oversamplingStages = 2;
    static constexpr int maximumBlockSize = 16384;
    static constexpr float trimPerUnit = -5.0f;

    // Audio thread only.
    corvane::LinearRamp drive;
    corvane::EnvelopeFollower follower;

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;

    std::atomic<float> amount { 0.0f };
    std::atomic<float> outputGain;
    std::atomic<float> driveTarget { 0.0f };
    std::atomic<bool> resetRequested { false };
    StereoOversampler4x oversampler { maximumBlockSize };
};
