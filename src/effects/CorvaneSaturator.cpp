#include "effects/CorvaneSaturator.h"

static_assert (std::atomic<CorvaneSaturator<2, 2>::Drive>::is_always_lock_free,
               "the audio thread must read the drive without a lock");

CorvaneSaturator<2, 2>::CorvaneSaturator()
{
    enabled = true;
}

CorvaneSaturator<2, 2>::Drive CorvaneSaturator<2, 2>::makeDrive (float k) noexcept
{
    // tanh (0) would make the normaliser infinite; the parameter never goes below 0.25.
    k = juce::jmax (1.0e-3f, k);
    return { k, 1.0f / std::tanh (k) };
}

void CorvaneSaturator<2, 2>::setPositiveDrive (float drive) noexcept
{
    positive.store (makeDrive (drive), std::memory_order_relaxed);
}

void CorvaneSaturator<2, 2>::setNegativeDrive (float drive) noexcept
{
    negative.store (makeDrive (drive), std::memory_order_relaxed);
}

void CorvaneSaturator<2, 2>::process (float* left, float* right, int numSamples)
{
    if (resetRequested.exchange (false))
        oversampler.reset();

    const auto pos = getPositiveDrive();
    const auto neg = getNegativeDrive();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start), pos, neg);
}

void CorvaneSaturator<2, 2>::processChunk (float* left, float* right, int numSamples, Drive pos, Drive neg) noexcept
{
    oversampler.up (left, right, numSamples);
    const auto numUpsampled = numSamples * StereoOversampler4x::factor;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = oversampler.getUpsampled (ch);

        for (int i = 0; i < numUpsampled; ++i)
            x[i] = shape (x[i], pos, neg);
    }

    oversampler.down (left, right, numSamples);
}
