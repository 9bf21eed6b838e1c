#include "effects/CorvaneSaturator.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cstdint>
#include <cstring>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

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
    corvane::makeFinite (left, right, numSamples);
    if (resetRequested.exchange (false))
        oversampler.reset();

    const auto pos = getPositiveDrive();
    const auto neg = getNegativeDrive();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start), pos, neg);
}

void CorvaneSaturator<2, 2>::processChunk (float* left, float* right, int numSamples, Drive pos, Drive neg) noexcept
{
   #if CORVANE_OVERSAMPLER_LANES
    corvane::wideRegisters::run ([&] () CORVANE_WIDE_BODY
    {
        // Each lane does exactly what shape does; the drive and normaliser of a lane's sign
        // are picked with bit masks, which pass the values through unchanged.
        using F4 = StereoOversampler4x::Lanes;
        typedef std::int32_t I4 __attribute__ ((vector_size (16)));
        auto splat = [] (float v) { return F4 { v, v, v, v }; };
        auto bits = [] (float v) { std::int32_t b; std::memcpy (&b, &v, sizeof b); return I4 { b, b, b, b }; };
        const auto kNeg = bits (neg.k), kFlip = bits (pos.k) ^ kNeg;
        const auto nNeg = bits (neg.normaliser), nFlip = bits (pos.normaliser) ^ nNeg;
        const auto limit = splat (tanhInputLimit), one = splat (1.0f);

        // min4 (a, b) is a < b ? a : b and max4 (a, b) is a > b ? a : b, lane by lane, so that
        // the clamps pick exactly what shape's comparisons pick, NaN included.
       #if defined (__SSE__)
        auto min4 = [] (F4 a, F4 b) { return (F4) _mm_min_ps ((__m128) a, (__m128) b); };
        auto max4 = [] (F4 a, F4 b) { return (F4) _mm_max_ps ((__m128) a, (__m128) b); };
       #else
        auto min4 = [] (F4 a, F4 b) { return a < b ? a : b; };
        auto max4 = [] (F4 a, F4 b) { return a > b ? a : b; };
       #endif

        auto shape4 = [&] (F4 x) CORVANE_OVERSAMPLER_INLINE
        {
            const auto positive = x >= 0.0f;
            auto y = x * (F4) (kNeg ^ (positive & kFlip));
            y = max4 (-limit, min4 (limit, y));
            const auto t = y * y;
            const auto numerator = y * (1285916.38f + t * (172068.797f + t * (4495.03369f + t * (26.5015488f + t * 0.0171729699f))));
            const auto denominator = 1285916.38f + t * (600707.312f + t * (33275.6328f + t * (422.505096f + t)));
            auto r = numerator / denominator;
            r = min4 (one, max4 (-one, r));
            return r * (F4) (nNeg ^ (positive & nFlip));
        };

        oversampler.process (left, right, numSamples, [&] (int, F4& first, F4& second) CORVANE_OVERSAMPLER_INLINE
        {
            first = shape4 (first);
            second = shape4 (second);
        });
    });
   #else
    oversampler.up (left, right, numSamples);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = oversampler.getUpsampled (ch);

        for (int i = 0; i < numSamples * StereoOversampler4x::factor; ++i)
            x[i] = shape (x[i], pos, neg);
    }

    oversampler.down (left, right, numSamples);
   #endif
}
