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
        int i = 0;

       #if defined (__GNUC__)
        // Four samples at a time, each lane doing exactly what shape does.
        typedef float F4 __attribute__ ((vector_size (16)));
        typedef std::int32_t I4 __attribute__ ((vector_size (16)));
        auto select = [] (I4 mask, F4 a, F4 b) { return (F4) ((mask & (I4) a) | (~mask & (I4) b)); };
        auto splat = [] (float v) { return F4 { v, v, v, v }; };

        for (; i + 4 <= numUpsampled; i += 4)
        {
            F4 v;
            std::memcpy (&v, x + i, sizeof v);
            const auto positive = v >= 0.0f;
            const auto y = v * select (positive, splat (pos.k), splat (neg.k));

            const auto clamped = select (y < -9.0f, splat (-9.0f), select (y > 9.0f, splat (9.0f), y));
            const auto u = 2.0f * clamped;
            const auto series = u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f
                                  + u * (1.0f / 720.0f + u * (1.0f / 5040.0f + u * (1.0f / 40320.0f))))))));

            const auto e = u * 1.44269504f;
            const auto shifted = e + 12582912.0f;
            const auto n = (I4) shifted - 0x4b400000;
            const auto g = (e - (shifted - 12582912.0f)) * 0.69314718f;
            const auto p = 1.0f + g * (1.0f + g * (0.5f + g * (1.0f / 6.0f + g * (1.0f / 24.0f + g * (1.0f / 120.0f
                             + g * (1.0f / 720.0f + g * (1.0f / 5040.0f)))))));
            const auto exponential = p * (F4) ((n + 127) << 23) - 1.0f;

            const auto absU = (F4) ((I4) u & 0x7fffffff);
            const auto em1 = select (absU <= 0.35f, series, exponential);
            const auto out = em1 / (em1 + 2.0f) * select (positive, splat (pos.normaliser), splat (neg.normaliser));
            std::memcpy (x + i, &out, sizeof out);
        }
       #endif

        for (; i < numUpsampled; ++i)
            x[i] = shape (x[i], pos, neg);
    }

    oversampler.down (left, right, numSamples);
}
