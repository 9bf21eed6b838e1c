#include "effects/MultiSaturation.h"

#include <cmath>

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
    const auto numUpsampled = (size_t) numSamples * StereoOversampler4x::factor;
    const auto factor = 1 << oversamplingStages;
    const auto gain = outputGain.load (std::memory_order_relaxed);
    float d = drive.getNextValue();

    for (size_t i = 0; i < numUpsampled; ++i)
    {
        // The drive ramp counts samples at the base rate, so that it takes its 40 ms.
        if (i > 0 && i % (size_t) factor == 0)
            d = drive.getNextValue();

        auto p = std::isnan (l[i]) ? std::abs (r[i]) : juce::jmax (std::abs (l[i]), std::abs (r[i]));

        // A non-finite peak would stay in the follower for good and silence the effect.
        if (! std::isfinite (p))
            p = 0.0f;

        const auto e = juce::jmax (1.0e-7f, follower.process (p));
        const auto g = d / e;
        l[i] = shape (l[i] * g) * e * gain;
        r[i] = shape (r[i] * g) * e * gain;
    }

    oversampler.down (left, right, numSamples);
}
