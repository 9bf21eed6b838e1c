#include "effects/CorvaneSaturator.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

// The eight-float lambdas below are always inlined, so no eight-float value ever crosses a
// call whose convention the warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"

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
    applyPendingReset();

    const auto pos = getPositiveDrive();
    const auto neg = getNegativeDrive();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start), pos, neg);
}

void CorvaneSaturator<2, 2>::processChunk (float* left, float* right, int numSamples, Drive pos, Drive neg) noexcept
{
   #if CORVANE_OVERSAMPLER_LANES
    corvane::wideRegisters::run ([&] (auto wide) CORVANE_WIDE_BODY
    {
        // Each lane does exactly what shape does; the drive and normaliser of a lane's sign
        // are picked with bit masks, which pass the values through unchanged. Where eight
        // floats fit one register, both halves of a sample's upsampled values are shaped
        // as one vector: half the instructions, the same arithmetic in every lane.
        using F4 = StereoOversampler4x::Lanes;
        typedef float F8 __attribute__ ((vector_size (32)));
        typedef std::int32_t I4 __attribute__ ((vector_size (16)));
        typedef std::int32_t I8 __attribute__ ((vector_size (32)));
        constexpr bool eightLanes = decltype (wide)::value;
        using F = std::conditional_t<eightLanes, F8, F4>;
        using I = std::conditional_t<eightLanes, I8, I4>;
        auto splat = [] (float v) { return F {} + v; };
        auto bits = [] (float v) { std::int32_t b; std::memcpy (&b, &v, sizeof b); return I {} + b; };
        const auto kNeg = bits (neg.k), kFlip = bits (pos.k) ^ kNeg;
        const auto nNeg = bits (neg.normaliser), nFlip = bits (pos.normaliser) ^ nNeg;
        const auto limit = splat (tanhInputLimit), one = splat (1.0f);

        // min (a, b) is a < b ? a : b and max (a, b) is a > b ? a : b, lane by lane, so that
        // the clamps pick exactly what shape's comparisons pick, NaN included.
        auto min = [] (F a, F b) CORVANE_OVERSAMPLER_INLINE
        {
           #if defined (__SSE__)
            if constexpr (! eightLanes)
                return (F) _mm_min_ps ((__m128) a, (__m128) b);
            else
           #endif
                return a < b ? a : b;
        };
        auto max = [] (F a, F b) CORVANE_OVERSAMPLER_INLINE
        {
           #if defined (__SSE__)
            if constexpr (! eightLanes)
                return (F) _mm_max_ps ((__m128) a, (__m128) b);
            else
           #endif
                return a > b ? a : b;
        };

        auto curve = [&] (F x) CORVANE_OVERSAMPLER_INLINE
        {
            const auto positive = x >= 0.0f;
            auto y = x * (F) (kNeg ^ (positive & kFlip));
            y = max (-limit, min (limit, y));
            const auto t = y * y;
            const auto numerator = y * (1285916.38f + t * (172068.797f + t * (4495.03369f + t * (26.5015488f + t * 0.0171729699f))));
            const auto denominator = 1285916.38f + t * (600707.312f + t * (33275.6328f + t * (422.505096f + t)));
            auto r = numerator / denominator;
            r = min (one, max (-one, r));
            return r * (F) (nNeg ^ (positive & nFlip));
        };

        oversampler.process (left, right, numSamples, [&] (int, F4& first, F4& second) CORVANE_OVERSAMPLER_INLINE
        {
            if constexpr (eightLanes)
            {
                const auto y = curve (__builtin_shufflevector (first, second, 0, 1, 2, 3, 4, 5, 6, 7));
                first = __builtin_shufflevector (y, y, 0, 1, 2, 3);
                second = __builtin_shufflevector (y, y, 4, 5, 6, 7);
            }
            else
            {
                first = curve (first);
                second = curve (second);
            }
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
