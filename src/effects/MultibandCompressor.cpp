#include "effects/MultibandCompressor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define CORVANE_MULTIBAND_SSE2 1
#endif

//==============================================================================
void LinkwitzRileyCrossover::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    updateCoefficients();
}

void LinkwitzRileyCrossover::setFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    updateCoefficients();
}

void LinkwitzRileyCrossover::clear() noexcept
{
    x1 = x2 = x3 = x4 = 0.0;
    l1 = l2 = l3 = l4 = 0.0;
    h1 = h2 = h3 = h4 = 0.0;
}

void LinkwitzRileyCrossover::updateCoefficients() noexcept
{
    // A crossover at or above Nyquist has no pre-warped frequency: keep it just below.
    const auto fc = juce::jlimit (1.0, 0.49 * sampleRate, frequency);
    const auto pi = juce::MathConstants<double>::pi;
    const auto wc = 2.0 * pi * fc;
    const auto wc2 = wc * wc;
    const auto wc4 = wc2 * wc2;
    const auto k = wc / std::tan (pi * fc / sampleRate);
    const auto k2 = k * k;
    const auto k4 = k2 * k2;
    const auto s1 = std::sqrt (2.0) * wc2 * wc * k;
    const auto s2 = std::sqrt (2.0) * wc * k2 * k;
    const auto a = 4.0 * wc2 * k2 + 2.0 * s1 + k4 + 2.0 * s2 + wc4;

    b[0] = 4.0 * (wc4 + s1 - k4 - s2) / a;
    b[1] = (6.0 * wc4 - 8.0 * wc2 * k2 + 6.0 * k4) / a;
    b[2] = 4.0 * (wc4 - s1 + s2 - k4) / a;
    b[3] = (k4 - 2.0 * s1 + wc4 - 2.0 * s2 + 4.0 * wc2 * k2) / a;

    const double pattern[5] = { 1.0, 4.0, 6.0, 4.0, 1.0 };

    for (int i = 0; i < 5; ++i)
    {
        lowA[i] = wc4 / a * pattern[i];
        highA[i] = k4 / a * pattern[i] * (i % 2 == 1 ? -1.0 : 1.0);
    }
}


//==============================================================================
// The band compressors' kernel, run for the three bands together. The helpers are those
// of corvane_lib/dsp/Compressor.cpp, copied verbatim so that each band comes out exactly
// as compressor_process would make it.
namespace corvane
{
namespace
{
    namespace fast
    {
        constexpr float dbPerLog2 = 6.0205999132796239f;     // 20 log10 (2)
        constexpr float log2PerDb = 0.16609640474436813f;    // 1 / dbPerLog2
        constexpr float ln2 = 0.69314718055994531f;

        inline std::int32_t bitsOf (float x) noexcept    { std::int32_t i; std::memcpy (&i, &x, sizeof i); return i; }
        inline float floatOf (std::int32_t i) noexcept   { float x; std::memcpy (&x, &i, sizeof x); return x; }

        inline bool isPositiveNormal (float x) noexcept
        {
            return x >= 1.17549435e-38f && x <= 3.40282347e+38f;
        }

        /** log2 of a positive, normal, finite x; absolute error about 1e-7. */
        inline float log2 (float x) noexcept
        {
            // x = m 2^k with m in [√½, √2), so that the series below converges fast.
            auto ix = bitsOf (x) + (0x3f800000 - 0x3f3504f3);
            const auto k = (float) ((ix >> 23) - 127);
            ix = (ix & 0x007fffff) + 0x3f3504f3;
            const auto f = floatOf (ix) - 1.0f;
            const auto s = f / (2.0f + f);
            const auto z = s * s;
            // ln m = 2 atanh s, |s| ≤ 0.172
            const auto lnM = 2.0f * s * (1.0f + z * (1.0f / 3.0f + z * (0.2f + z * (1.0f / 7.0f + z * (1.0f / 9.0f)))));
            return k + lnM * 1.44269504088896341f;
        }

        /** 2^y for y in about [−125, 127]; relative error about 2e-7. Smaller y give
            2^−125: a subnormal result would cost more than all the rest. */
        inline float exp2 (float y) noexcept
        {
            y = y < -125.0f ? -125.0f : (y > 127.0f ? 127.0f : y);
            // Round to nearest with the 1.5 × 2^23 shifter: n integer, f in [−½, ½].
            const auto shifted = y + 12582912.0f;
            const auto n = bitsOf (shifted) - 0x4b400000;
            const auto f = y - (shifted - 12582912.0f);
            const auto g = f * ln2;
            const auto p = 1.0f + g * (1.0f + g * (0.5f + g * (1.0f / 6.0f + g * (1.0f / 24.0f + g * (1.0f / 120.0f
                             + g * (1.0f / 720.0f + g * (1.0f / 5040.0f)))))));
            return p * floatOf ((n + 127) << 23);
        }

        /** e^u − 1 for |u| ≤ 0.35, without the cancellation of the subtraction. */
        inline float expm1Small (float u) noexcept
        {
            return u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f
                     + u * (1.0f / 720.0f + u * (1.0f / 5040.0f + u * (1.0f / 40320.0f))))))));
        }

        /** sin x for |x| ≤ π/2. */
        inline float sinHalfTurn (float x) noexcept
        {
            const auto z = x * x;
            return x * (1.0f + z * (-1.0f / 6.0f + z * (1.0f / 120.0f + z * (-1.0f / 5040.0f + z * (1.0f / 362880.0f
                     + z * (-1.0f / 39916800.0f + z * (1.0f / 6227020800.0f)))))));
        }

        /** asin x for x in [0, 1]. */
        inline float asinUnit (float x) noexcept
        {
            const bool high = x > 0.5f;
            const auto z = high ? 0.5f * (1.0f - x) : x * x;
            const auto a = high ? std::sqrt (z) : x;
            const auto r = a + a * z * ((((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z
                                          + 7.4953002686e-2f) * z + 1.6666752422e-1f);
            return high ? 1.57079632679489662f - 2.0f * r : r;
        }
    }

    inline float decibelsToGain (float db) noexcept   { return std::pow (10.0f, db / 20.0f); }
    inline float gainToDecibels (float g) noexcept    { return 20.0f * std::log10 (g); }

    inline float kneeCurve (float x, float t, float k) noexcept
    {
        return t + (1.0f - std::exp (-k * (x - t))) / k;
    }
}

namespace
{
    constexpr float halfTurn = 1.5707964f;
    constexpr float inverseHalfTurn = 0.63661975f;

    /** What the kernel derives from the settings once per call instead of per sample. */
    struct BlockConstants
    {
        explicit BlockConstants (const Compressor_state& s) noexcept
        {
            // Above the knee (or past a hard threshold) the gain in dB is a straight line
            // in the input level in dB: log2 (gain) = lineSlope · log2 (x) + lineOffset.
            const auto slope = (double) s.slope;
            const auto offsetDb = s.knee <= 0.0f ? (double) s.threshold * (1.0 - slope)
                                                 : (double) s.kneeEndLevel - ((double) s.threshold + (double) s.knee) * slope;
            lineSlope = (float) (slope - 1.0);
            lineOffset = (float) (offsetDb / 6.0205999132796239);

            // Below the threshold the detector rises at the rate of its 2 dB floor.
            risingRateAtUnity = decibelsToGain (2.0f * s.inverseSaturationReleaseFrames) - 1.0f;
            // e^u − 1 with u = dB · (ln 10 / 20) · inverseSaturationReleaseFrames
            risingExponentPerDb = 0.11512925464970229f * s.inverseSaturationReleaseFrames;
            fixedReleaseRate = decibelsToGain (1.0f / s.fixedReleaseFrames);
        }

        float lineSlope, lineOffset;
        float risingRateAtUnity, risingExponentPerDb;
        float fixedReleaseRate;
    };

    /** The detector's target for one sample (curve (level) / level) and the rate it
        would rise at towards it. */
    inline void attenuationFor (const Compressor_state& s, const BlockConstants& c, float level,
                                float& attenuation, float& risingRate) noexcept
    {
        if (level < 0.0001f || (level < s.linearThreshold && level <= 3.0e38f))
        {
            attenuation = 1.0f;
            risingRate = c.risingRateAtUnity;
            return;
        }

        float attenuationDb;

        if (! (level <= 3.0e38f))
        {
            // Not finite: the plain formula decides what comes out.
            attenuation = compressor_curve (s, level) / level;
            attenuationDb = gainToDecibels (attenuation);
        }
        else if (s.knee > 0.0f && level < s.kneeEnd)
        {
            const auto k = s.kneeConstant;
            attenuation = (s.linearThreshold + (1.0f - fast::exp2 (-k * (level - s.linearThreshold) * 1.44269504f)) / k) / level;
            attenuationDb = fast::isPositiveNormal (attenuation) ? fast::log2 (attenuation) * fast::dbPerLog2
                                                                 : gainToDecibels (attenuation);
        }
        else
        {
            const auto log2Gain = c.lineSlope * fast::log2 (level) + c.lineOffset;
            attenuation = fast::exp2 (log2Gain);
            attenuationDb = log2Gain * fast::dbPerLog2;
        }

        const auto u = juce::jmax (2.0f, -attenuationDb) * c.risingExponentPerDb;
        risingRate = u <= 0.35f ? fast::expm1Small (u)
                                : decibelsToGain (juce::jmax (2.0f, -attenuationDb) * s.inverseSaturationReleaseFrames) - 1.0f;
    }

    /** 20 log10 (x) for the meter and the release curve. */
    inline float decibelsOf (float x) noexcept
    {
        return fast::isPositiveNormal (x) ? fast::log2 (x) * fast::dbPerLog2 : gainToDecibels (x);
    }

    /** The target gain before the sine warp for a detector average. */
    inline float desiredGainFor (float detectorAverage) noexcept
    {
        return detectorAverage >= 0.0f && detectorAverage <= 1.0f ? fast::asinUnit (detectorAverage) * inverseHalfTurn
                                                                   : std::asin (detectorAverage) * inverseHalfTurn;
    }

    inline float warp (float compressorGain) noexcept
    {
        const auto angle = compressorGain * halfTurn;
        return std::abs (angle) <= halfTurn ? fast::sinHalfTurn (angle) : std::sin (angle);
    }

   #if defined (__GNUC__)
    #define CORVANE_COMPRESSOR_LANES 1

    /** Four lanes of the approximations above, each lane doing exactly the arithmetic of
        the scalar form, so that a sample comes out the same whichever form ran it. Lanes
        the approximations do not cover are flagged and redone by the scalar form. */
    namespace lanes
    {
        typedef float F4 __attribute__ ((vector_size (16)));
        typedef std::int32_t I4 __attribute__ ((vector_size (16)));

        inline F4 load (const float* p) noexcept          { F4 v; std::memcpy (&v, p, sizeof v); return v; }
        inline void store (float* p, F4 v) noexcept       { std::memcpy (p, &v, sizeof v); }
        inline F4 splat (float x) noexcept                { return F4 { x, x, x, x }; }
        inline I4 splat (std::int32_t x) noexcept         { return I4 { x, x, x, x }; }
        inline I4 bitsOf (F4 x) noexcept                  { return (I4) x; }
        inline F4 floatOf (I4 x) noexcept                 { return (F4) x; }
        inline F4 select (I4 mask, F4 a, F4 b) noexcept   { return floatOf ((mask & bitsOf (a)) | (~mask & bitsOf (b))); }
        inline bool any (I4 mask) noexcept
        {
           #if defined (__SSE__)
            return _mm_movemask_ps ((__m128) mask) != 0;
           #else
            return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
           #endif
        }
        inline F4 absolute (F4 x) noexcept                { return floatOf (bitsOf (x) & splat (0x7fffffff)); }

        inline F4 squareRoot (F4 x) noexcept
        {
           #if defined (__SSE__)
            return (F4) _mm_sqrt_ps ((__m128) x);
           #else
            for (int k = 0; k < 4; ++k)
                x[k] = std::sqrt (x[k]);

            return x;
           #endif
        }

        inline I4 isPositiveNormal (F4 x) noexcept
        {
            return (x >= splat (1.17549435e-38f)) & (x <= splat (3.40282347e+38f));
        }

        inline F4 log2 (F4 x) noexcept
        {
            auto ix = bitsOf (x) + (0x3f800000 - 0x3f3504f3);
            const auto k = __builtin_convertvector ((ix >> 23) - 127, F4);
            ix = (ix & 0x007fffff) + 0x3f3504f3;
            const auto f = floatOf (ix) - 1.0f;
            const auto s = f / (2.0f + f);
            const auto z = s * s;
            const auto lnM = 2.0f * s * (1.0f + z * (1.0f / 3.0f + z * (0.2f + z * (1.0f / 7.0f + z * (1.0f / 9.0f)))));
            return k + lnM * 1.44269504088896341f;
        }

        inline F4 exp2 (F4 y) noexcept
        {
            y = select (y < -125.0f, splat (-125.0f), select (y > 127.0f, splat (127.0f), y));
            const auto shifted = y + 12582912.0f;
            const auto n = bitsOf (shifted) - 0x4b400000;
            const auto f = y - (shifted - 12582912.0f);
            const auto g = f * fast::ln2;
            const auto p = 1.0f + g * (1.0f + g * (0.5f + g * (1.0f / 6.0f + g * (1.0f / 24.0f + g * (1.0f / 120.0f
                             + g * (1.0f / 720.0f + g * (1.0f / 5040.0f)))))));
            return p * floatOf ((n + 127) << 23);
        }

        inline F4 expm1Small (F4 u) noexcept
        {
            return u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f
                     + u * (1.0f / 720.0f + u * (1.0f / 5040.0f + u * (1.0f / 40320.0f))))))));
        }

        /** juce::jmax (a, b) */
        inline F4 maximum (F4 a, F4 b) noexcept           { return select (a < b, b, a); }

        inline F4 sinHalfTurn (F4 x) noexcept
        {
            const auto z = x * x;
            return x * (1.0f + z * (-1.0f / 6.0f + z * (1.0f / 120.0f + z * (-1.0f / 5040.0f + z * (1.0f / 362880.0f
                     + z * (-1.0f / 39916800.0f + z * (1.0f / 6227020800.0f)))))));
        }

        inline F4 asinUnit (F4 x) noexcept
        {
            const auto high = x > 0.5f;
            const auto z = select (high, 0.5f * (1.0f - x), x * x);
            const auto a = select (high, squareRoot (z), x);
            const auto r = a + a * z * ((((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z
                                          + 7.4953002686e-2f) * z + 1.6666752422e-1f);
            return select (high, 1.57079632679489662f - 2.0f * r, r);
        }
    }
   #endif

    /** Level detection for samples [0, count): the attenuation the curve asks for and
        the rate the detector would rise at towards it. Four lanes compute every branch of
        the curve and pick, because which branch applies changes from sample to sample
        with the signal and mispredicted branches cost more than the extra arithmetic. */
    void detectLevels (const Compressor_state& s, const BlockConstants& c, const float* inL, const float* inR,
                       int count, float* attenuations, float* risingRates) noexcept
    {
        const auto preGain = s.preGain;
        int i = 0;

       #if CORVANE_COMPRESSOR_LANES
        using namespace lanes;
        const auto kneeOn = s.knee > 0.0f ? splat (-1) : splat (0);

        for (; i + 4 <= count; i += 4)
        {
            const auto level = maximum (absolute (load (inL + i) * preGain), absolute (load (inR + i) * preGain));
            const auto finite = level <= 3.0e38f;
            const auto unity = (level < 0.0001f) | ((level < s.linearThreshold) & finite);

            if (! any (~unity))
            {
                // Below the threshold the curve is the identity: nothing to compute.
                store (attenuations + i, splat (1.0f));
                store (risingRates + i, splat (c.risingRateAtUnity));
                continue;
            }

            const auto knee = ~unity & kneeOn & (level < s.kneeEnd);

            // Each branch of the curve is computed only if a lane needs it: a signal tends
            // to stay in one region for a while.
            const auto anyKnee = any (knee);
            const auto anyLine = any (~unity & ~knee);
            F4 attenuation = splat (1.0f), attenuationDb = splat (0.0f), kneeAttenuation = splat (1.0f);

            if (anyLine)
            {
                const auto log2Gain = c.lineSlope * log2 (level) + c.lineOffset;
                attenuation = exp2 (log2Gain);
                attenuationDb = log2Gain * fast::dbPerLog2;
            }

            if (anyKnee)
            {
                const auto k = s.kneeConstant;
                kneeAttenuation = (s.linearThreshold + (1.0f - exp2 (-k * (level - s.linearThreshold) * 1.44269504f)) / k) / level;
                attenuation = select (knee, kneeAttenuation, attenuation);
                attenuationDb = select (knee, log2 (kneeAttenuation) * fast::dbPerLog2, attenuationDb);
            }

            const auto u = maximum (splat (2.0f), -attenuationDb) * c.risingExponentPerDb;

            store (attenuations + i, select (unity, splat (1.0f), attenuation));
            store (risingRates + i, select (unity, splat (c.risingRateAtUnity), expm1Small (u)));

            // Not finite, a knee attenuation outside the logarithm's range or a steep rise:
            // the scalar form has the answer.
            const auto redo = ~unity & (~finite | (knee & ~isPositiveNormal (kneeAttenuation)) | ~(u <= 0.35f));

            if (any (redo))
                for (int lane = 0; lane < 4; ++lane)
                    if (redo[lane] != 0)
                        attenuationFor (s, c, level[lane], attenuations[i + lane], risingRates[i + lane]);
        }
       #endif

        for (; i < count; ++i)
        {
            const auto level = juce::jmax (std::abs (inL[i] * preGain), std::abs (inR[i] * preGain));
            attenuationFor (s, c, level, attenuations[i], risingRates[i]);
        }
    }

    /** Whether every value lies in [0, 1] (none is NaN). */
    bool allWithinUnitRange (const float* values, int count) noexcept
    {
        int i = 0;
        bool within = true;

       #if CORVANE_COMPRESSOR_LANES
        using namespace lanes;
        auto outside = splat (0);

        for (; i + 4 <= count; i += 4)
        {
            const auto v = load (values + i);
            outside |= ~((v >= 0.0f) & (v <= 1.0f));
        }

        within = ! any (outside);
       #endif

        for (; i < count; ++i)
            within &= values[i] >= 0.0f && values[i] <= 1.0f;

        return within;
    }

    void desiredGains (const float* detectorAverages, float* desired, int count) noexcept
    {
        int i = 0;

       #if CORVANE_COMPRESSOR_LANES
        using namespace lanes;

        for (; i + 4 <= count; i += 4)
        {
            const auto d = load (detectorAverages + i);
            store (desired + i, asinUnit (d) * inverseHalfTurn);
            const auto redo = ~((d >= 0.0f) & (d <= 1.0f));

            if (any (redo))
                for (int lane = 0; lane < 4; ++lane)
                    if (redo[lane] != 0)
                        desired[i + lane] = desiredGainFor (d[lane]);
        }
       #endif

        for (; i < count; ++i)
            desired[i] = desiredGainFor (detectorAverages[i]);
    }

    /** Warps the gains, applies them to the delayed samples and turns them into meter
        levels in dB. */
    void applyGains (const float* gains, const float* delayedL, const float* delayedR, float wetGain, float dry,
                     float* outL, float* outR, float* meterLevels, int count) noexcept
    {
        int i = 0;

       #if CORVANE_COMPRESSOR_LANES
        using namespace lanes;

        for (; i + 4 <= count; i += 4)
        {
            const auto angle = load (gains + i) * halfTurn;
            auto warped = sinHalfTurn (angle);
            const auto redoWarp = ~(absolute (angle) <= halfTurn);

            if (any (redoWarp))
                for (int lane = 0; lane < 4; ++lane)
                    if (redoWarp[lane] != 0)
                        warped[lane] = warp (gains[i + lane]);

            const auto total = wetGain * warped + dry;
            store (outL + i, load (delayedL + i) * total);
            store (outR + i, load (delayedR + i) * total);
            store (meterLevels + i, log2 (warped) * fast::dbPerLog2);
            const auto redoMeter = ~isPositiveNormal (warped);

            if (any (redoMeter))
                for (int lane = 0; lane < 4; ++lane)
                    if (redoMeter[lane] != 0)
                        meterLevels[i + lane] = decibelsOf (warped[lane]);
        }
       #endif

        for (; i < count; ++i)
        {
            const auto warped = warp (gains[i]);
            const auto total = wetGain * warped + dry;
            outL[i] = delayedL[i] * total;
            outR[i] = delayedR[i] * total;
            meterLevels[i] = decibelsOf (warped);
        }
    }
}

namespace
{
   #if defined (__GNUC__)
    #define CORVANE_BAND_INLINE inline __attribute__ ((always_inline))
   #else
    #define CORVANE_BAND_INLINE inline
   #endif

    constexpr int bandChunkSize = 256;

    /** What one band carries through a call of processBands: its settings, the
        per-chunk buffers, and the recursion variables of compressor_process. */
    struct BandLane
    {
        explicit BandLane (Compressor_state& state) noexcept
            : s (state), c (state),
              n (juce::jlimit (1, Compressor_state::maxLineLength, state.lineLength)),
              preGain (state.preGain), wetGain (state.wet * state.masterGain), dry (state.dry),
              meteringRelease (state.meteringRelease), fixedRelease (state.fixedRelease),
              releaseC3 (state.releaseC3), releaseC2 (state.releaseC2), releaseC1 (state.releaseC1), releaseC0 (state.releaseC0),
              inverseAttackFrames (state.inverseAttackFrames)
        {}

        Compressor_state& s;
        const BlockConstants c;
        const int n;
        const float preGain, wetGain, dry, meteringRelease;
        const bool fixedRelease;
        const float releaseC3, releaseC2, releaseC1, releaseC0, inverseAttackFrames;

        float attenuations[bandChunkSize], risingRates[bandChunkSize], detectorAverages[bandChunkSize], desired[bandChunkSize];
        float gains[bandChunkSize], delayedL[bandChunkSize], delayedR[bandChunkSize], meterLevels[bandChunkSize];
    };

    inline float raiseRatioFor (float difference) noexcept
    {
        const auto margin = 1.0e-5f * (1.0f + std::abs (difference));
        return fast::exp2 ((difference - margin) * fast::log2PerDb);
    }

    /** The gain recursion of one band, kept in locals of the caller. */
    struct GainVars
    {
        float compressorGain, largestAttackDifference, raiseRatio, attackRateDifference, attackRate;
        int writePosition, readPosition;
    };

    /** One sample of the gain recursion of compressor_process, with the same arithmetic. */
    CORVANE_BAND_INLINE void gainStep (BandLane& L, GainVars& v, int i) noexcept
    {
        const auto& c = L.c;
        auto compressorGain = v.compressorGain;
        auto largestAttackDifference = v.largestAttackDifference;
        auto desiredGain = L.desired[i];
        bool exactDesiredGain = false;

        auto makeExact = [&]
        {
            if (! exactDesiredGain)
            {
                desiredGain = std::asin (L.detectorAverages[i]) * inverseHalfTurn;
                exactDesiredGain = true;
            }
        };

        if (! (desiredGain > 1.0e-30f) || std::abs (compressorGain - desiredGain) < 4.0e-6f * desiredGain)
            makeExact();

        const auto releasing = desiredGain > 0.0f ? compressorGain < desiredGain
                                                  : compressorGain / desiredGain < 1.0f;
        float envelopeRate;

        if (releasing)
        {
            largestAttackDifference = -1.0f;

            if (L.fixedRelease)
            {
                envelopeRate = c.fixedReleaseRate;
            }
            else
            {
                auto difference = decibelsOf (compressorGain / desiredGain);

                if (! std::isfinite (difference))
                    difference = -1.0f;

                const auto x = difference < -12.0f ? 0.0f : 0.25f * (juce::jmin (0.0f, difference) + 12.0f);
                const auto releaseFrames = ((L.releaseC3 * x + L.releaseC2) * x + L.releaseC1) * x + L.releaseC0;
                envelopeRate = releaseFrames > 0.5f ? fast::exp2 (fast::log2PerDb / releaseFrames)
                                                    : decibelsToGain (1.0f / releaseFrames);
            }
        }
        else
        {
            if (largestAttackDifference == -1.0f || compressorGain > v.raiseRatio * desiredGain)
            {
                auto ratio = compressorGain / desiredGain;
                const auto approximate = fast::isPositiveNormal (ratio) ? fast::log2 (ratio) * fast::dbPerLog2
                                                                        : std::numeric_limits<float>::infinity();
                auto difference = approximate;

                if (approximate > 0.5f - 1.0e-4f)
                {
                    makeExact();
                    ratio = compressorGain / desiredGain;
                    difference = gainToDecibels (ratio);

                    if (! std::isfinite (difference))
                        difference = 1.0f;
                }

                if (largestAttackDifference == -1.0f || largestAttackDifference < difference)
                {
                    largestAttackDifference = difference;
                    v.raiseRatio = raiseRatioFor (difference);
                }
            }

            const auto rateDifference = juce::jmax (0.5f, largestAttackDifference);

            if (! (rateDifference == v.attackRateDifference))
            {
                v.attackRateDifference = rateDifference;
                v.attackRate = 1.0f - std::pow (0.25f / rateDifference, L.inverseAttackFrames);
            }

            envelopeRate = v.attackRate;
        }

        if (envelopeRate < 1.0f)
            compressorGain += (desiredGain - compressorGain) * envelopeRate;
        else
            compressorGain = juce::jmin (1.0f, compressorGain * envelopeRate);

        L.gains[i] = compressorGain;
        v.compressorGain = compressorGain;
        v.largestAttackDifference = largestAttackDifference;
    }

    /** The sample lines for samples [0, count), written and read sample by sample as in
        compressor_process, but in runs where neither position wraps. Nothing in the
        gain recursion depends on them. */
    void runLines (BandLane& L, int& writePosition, int& readPosition, const float* inL, const float* inR,
                   int count) noexcept
    {
        auto* lineL = L.s.lineL;
        auto* lineR = L.s.lineR;
        const auto preGain = L.preGain;
        const auto n = L.n;
        auto w = writePosition, r = readPosition;

        for (int i = 0; i < count;)
        {
            // A position at or past the end (after a shorter line length) is used once,
            // then wraps.
            const auto run = juce::jmax (1, juce::jmin (count - i, juce::jmin (n - w, n - r)));

            for (int j = 0; j < run; ++j)
            {
                lineL[w + j] = inL[i + j] * preGain;
                lineR[w + j] = inR[i + j] * preGain;
                L.delayedL[i + j] = lineL[r + j];
                L.delayedR[i + j] = lineR[r + j];
            }

            i += run;
            w += run;
            r += run;

            if (w >= n)  w = 0;
            if (r >= n)  r = 0;
        }

        writePosition = w;
        readPosition = r;
    }

    /** compressor_process for three bands at once, in place. The bands' recursions are
        independent, so each sample of the three runs side by side; every band does the
        single-band arithmetic in the single-band order. */
    void processBands (std::array<Compressor<float>, 3>& compressors, float* const* left, float* const* right,
                       int numSamples) noexcept
    {
        constexpr int nb = 3;
        BandLane lanes[nb] = { BandLane (compressors[0].state), BandLane (compressors[1].state), BandLane (compressors[2].state) };
        float detectorAverage[nb], meteringGain[nb];
        GainVars g[nb];

        for (int b = 0; b < nb; ++b)
        {
            auto& s = lanes[b].s;
            detectorAverage[b] = s.detectorAverage;
            meteringGain[b] = s.meteringGain;
            g[b].compressorGain = s.compressorGain;
            g[b].largestAttackDifference = s.largestAttackDifference;
            g[b].raiseRatio = s.largestAttackDifference == -1.0f ? 0.0f : raiseRatioFor (s.largestAttackDifference);
            g[b].attackRateDifference = std::numeric_limits<float>::quiet_NaN();
            g[b].attackRate = 0.0f;
            g[b].writePosition = s.writePosition;
            g[b].readPosition = s.readPosition;
        }

        for (int start = 0; start < numSamples; start += bandChunkSize)
        {
            const auto count = juce::jmin (bandChunkSize, numSamples - start);
            bool allBounded = true;
            bool bounded[nb];

            for (int b = 0; b < nb; ++b)
            {
                auto& L = lanes[b];
                detectLevels (L.s, L.c, left[b] + start, right[b] + start, count, L.attenuations, L.risingRates);

                if (! std::isfinite (detectorAverage[b]))
                    detectorAverage[b] = 1.0f;

                bounded[b] = detectorAverage[b] >= 0.0f && detectorAverage[b] <= 1.0f
                              && allWithinUnitRange (L.attenuations, count) && allWithinUnitRange (L.risingRates, count);
                allBounded = allBounded && bounded[b];
            }

            if (allBounded)
            {
                auto d0 = detectorAverage[0], d1 = detectorAverage[1], d2 = detectorAverage[2];
                auto& L0 = lanes[0];
                auto& L1 = lanes[1];
                auto& L2 = lanes[2];

                for (int i = 0; i < count; ++i)
                {
                    L0.detectorAverages[i] = d0;
                    L1.detectorAverages[i] = d1;
                    L2.detectorAverages[i] = d2;
                    const auto a0 = L0.attenuations[i], a1 = L1.attenuations[i], a2 = L2.attenuations[i];
                    const auto r0 = a0 > d0 ? L0.risingRates[i] : 1.0f;
                    const auto r1 = a1 > d1 ? L1.risingRates[i] : 1.0f;
                    const auto r2 = a2 > d2 ? L2.risingRates[i] : 1.0f;
                    d0 += (a0 - d0) * r0;
                    d1 += (a1 - d1) * r1;
                    d2 += (a2 - d2) * r2;
                }

                detectorAverage[0] = d0;  detectorAverage[1] = d1;  detectorAverage[2] = d2;
            }
            else
            {
                for (int b = 0; b < nb; ++b)
                {
                    auto& L = lanes[b];
                    auto d = detectorAverage[b];

                    for (int i = 0; i < count; ++i)
                    {
                        L.detectorAverages[i] = d;
                        const auto attenuation = L.attenuations[i];
                        const auto detectorRate = attenuation > d ? L.risingRates[i] : 1.0f;
                        d += (attenuation - d) * detectorRate;

                        if (! bounded[b])
                        {
                            d = juce::jmin (1.0f, d);

                            if (! std::isfinite (d))
                                d = 1.0f;
                        }
                    }

                    detectorAverage[b] = d;
                }
            }

            for (auto& L : lanes)
                desiredGains (L.detectorAverages, L.desired, count);

            {
                auto g0 = g[0], g1 = g[1], g2 = g[2];

                for (int i = 0; i < count; ++i)
                {
                    gainStep (lanes[0], g0, i);
                    gainStep (lanes[1], g1, i);
                    gainStep (lanes[2], g2, i);
                }

                g[0] = g0;  g[1] = g1;  g[2] = g2;
            }

            for (int b = 0; b < nb; ++b)
                runLines (lanes[b], g[b].writePosition, g[b].readPosition, left[b] + start, right[b] + start, count);

            for (int b = 0; b < nb; ++b)
            {
                auto& L = lanes[b];
                applyGains (L.gains, L.delayedL, L.delayedR, L.wetGain, L.dry, left[b] + start, right[b] + start, L.meterLevels, count);
            }

            {
                auto m0 = meteringGain[0], m1 = meteringGain[1], m2 = meteringGain[2];
                const auto q0 = lanes[0].meteringRelease, q1 = lanes[1].meteringRelease, q2 = lanes[2].meteringRelease;

                for (int i = 0; i < count; ++i)
                {
                    const auto l0 = lanes[0].meterLevels[i], l1 = lanes[1].meterLevels[i], l2 = lanes[2].meterLevels[i];
                    m0 = l0 < m0 ? l0 : m0 + (l0 - m0) * q0;
                    m1 = l1 < m1 ? l1 : m1 + (l1 - m1) * q1;
                    m2 = l2 < m2 ? l2 : m2 + (l2 - m2) * q2;
                }

                meteringGain[0] = m0;  meteringGain[1] = m1;  meteringGain[2] = m2;
            }
        }

        for (int b = 0; b < nb; ++b)
        {
            auto& s = lanes[b].s;
            s.detectorAverage = detectorAverage[b];
            s.compressorGain = g[b].compressorGain;
            s.largestAttackDifference = g[b].largestAttackDifference;
            s.meteringGain = meteringGain[b];
            s.writePosition = g[b].writePosition;
            s.readPosition = g[b].readPosition;
        }
    }
}
}

//==============================================================================
MultibandCompressor::MultibandCompressor()
{
    enabled = true;

    for (auto& c : compressors)
    {
        auto& s = c.state;
        s.slope = 0.5f;
        s.knee = 2.0f;
        // The knee end stays where a 0 dB threshold puts it: a lower threshold widens the
        // soft knee up to this level, as in the QX-LA1.
        s.kneeEnd = (float) std::pow (10.0, 2.0 / 20.0);
        s.postGain = 0.0f;
        s.fixedRelease = true;
        s.makeUpEnabled = false;
        c.calculateMasterGain();
    }

    lowLeft.frequency = lowRight.frequency = lowCrossover;
    highLeft.frequency = highRight.frequency = highCrossover;
    setSampleRate (sampleRate);
}

void MultibandCompressor::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);

    for (size_t b = 0; b < numBands; ++b)
    {
        gains[b].setCurrentAndTarget (bands[b].gainTarget.load (std::memory_order_relaxed));
        gains[b].setLength (newSampleRate, 0.02);
    }

    for (auto* x : { &lowLeft, &lowRight })
    {
        x->frequency = lowCrossover;
        x->setSampleRate (newSampleRate);
    }

    for (auto* x : { &highLeft, &highRight })
    {
        x->frequency = highCrossover;
        x->setSampleRate (newSampleRate);
    }

    for (auto& c : compressors)
    {
        c.setSampleRate (newSampleRate);
        c.updateTimeConstants();
    }
}

void MultibandCompressor::setBandGain (Band band, float decibels) noexcept
{
    bands[(size_t) band].gainTarget.store ((float) std::pow (10.0, decibels / 20.0), std::memory_order_relaxed);
}

void MultibandCompressor::setBandThreshold (Band band, float decibels) noexcept
{
    bands[(size_t) band].threshold.store (decibels, std::memory_order_relaxed);
}

void MultibandCompressor::clearNow() noexcept
{
    for (auto& c : compressors)
    {
        auto& s = c.state;
        juce::FloatVectorOperations::clear (s.lineL, corvane::Compressor_state::maxLineLength);
        juce::FloatVectorOperations::clear (s.lineR, corvane::Compressor_state::maxLineLength);
        s.writePosition = 0;
        s.readPosition = 0;
    }

    for (auto* x : { &lowLeft, &lowRight, &highLeft, &highRight })
        x->clear();

    for (auto& buffer : bandBuffers)
        buffer.fill (0.0f);
}

void MultibandCompressor::applySettings() noexcept
{
    for (size_t b = 0; b < numBands; ++b)
    {
        auto& band = bands[b];
        gains[b].setTarget (band.gainTarget.load (std::memory_order_relaxed));

        const auto threshold = band.threshold.load (std::memory_order_relaxed);

        if (threshold != band.appliedThreshold)
        {
            // The compressor's settings are the audio thread's own; the knee fit is short.
            auto& s = compressors[b].state;
            s.threshold = threshold;
            s.linearThreshold = (float) std::pow (10.0, threshold / 20.0);
            compressors[b].calculateMasterGain();
            band.appliedThreshold = threshold;
        }
    }
}

void MultibandCompressor::process (float* left, float* right, int numSamples)
{
    if (clearRequested.exchange (false))
        clearNow();

    applySettings();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void MultibandCompressor::processChunk (float* left, float* right, int numSamples) noexcept
{
    auto* lowL = bandBuffers[0].data();
    auto* midL = bandBuffers[1].data();
    auto* highL = bandBuffers[2].data();
    auto* lowR = bandBuffers[3].data();
    auto* midR = bandBuffers[4].data();
    auto* highR = bandBuffers[5].data();

    splitBands (left, right, numSamples);

    float* const bandLefts[] = { lowL, midL, highL };
    float* const bandRights[] = { lowR, midR, highR };
    corvane::processBands (compressors, bandLefts, bandRights, numSamples);

    if (! (gains[low].isRamping() || gains[mid].isRamping() || gains[high].isRamping()))
    {
        // Steady gains: the same sums, in the same order, a vector at a time.
        using FVO = juce::FloatVectorOperations;
        const auto gL = gains[low].target, gM = gains[mid].target, gH = gains[high].target;
        FVO::copyWithMultiply (left, highL, gH, numSamples);
        FVO::addWithMultiply (left, lowL, gL, numSamples);
        FVO::addWithMultiply (left, midL, gM, numSamples);
        FVO::copyWithMultiply (right, highR, gH, numSamples);
        FVO::addWithMultiply (right, lowR, gL, numSamples);
        FVO::addWithMultiply (right, midR, gM, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gL = gains[low].getNextValue();
        const auto gM = gains[mid].getNextValue();
        const auto gH = gains[high].getNextValue();
        left[i] = highL[i] * gH + lowL[i] * gL + midL[i] * gM;
        right[i] = highR[i] * gH + lowR[i] * gL + midR[i] * gM;
    }
}

#if CORVANE_MULTIBAND_SSE2
namespace
{
    inline __m128d lanes (double left, double right) noexcept     { return _mm_set_pd (right, left); }
    inline double lane0 (__m128d v) noexcept                      { return _mm_cvtsd_f64 (v); }
    inline double lane1 (__m128d v) noexcept                      { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    inline float lane0 (__m128 v) noexcept                        { return _mm_cvtss_f32 (v); }
    inline float lane1 (__m128 v) noexcept                        { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }
}
#endif

void MultibandCompressor::splitBands (const float* left, const float* right, int numSamples) noexcept
{
    auto* lowL = bandBuffers[0].data();
    auto* midL = bandBuffers[1].data();
    auto* highL = bandBuffers[2].data();
    auto* lowR = bandBuffers[3].data();
    auto* midR = bandBuffers[4].data();
    auto* highR = bandBuffers[5].data();

   #if CORVANE_MULTIBAND_SSE2
    // Both channels' crossovers have the same coefficients: each lane does exactly the
    // arithmetic of LinkwitzRileyCrossover::process, in the same order.
    auto step = [] (__m128d x, const __m128d (&a)[5], const __m128d (&ha)[5], const __m128d (&b)[4],
                    __m128d (&xs)[4], __m128d (&ls)[4], __m128d (&hs)[4], __m128d& low, __m128d& high) noexcept
    {
        auto l = _mm_mul_pd (a[0], x);
        l = _mm_add_pd (l, _mm_mul_pd (a[1], xs[0]));
        l = _mm_add_pd (l, _mm_mul_pd (a[2], xs[1]));
        l = _mm_add_pd (l, _mm_mul_pd (a[3], xs[2]));
        l = _mm_add_pd (l, _mm_mul_pd (a[4], xs[3]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[0], ls[0]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[1], ls[1]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[2], ls[2]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[3], ls[3]));

        auto h = _mm_mul_pd (ha[0], x);
        h = _mm_add_pd (h, _mm_mul_pd (ha[1], xs[0]));
        h = _mm_add_pd (h, _mm_mul_pd (ha[2], xs[1]));
        h = _mm_add_pd (h, _mm_mul_pd (ha[3], xs[2]));
        h = _mm_add_pd (h, _mm_mul_pd (ha[4], xs[3]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[0], hs[0]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[1], hs[1]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[2], hs[2]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[3], hs[3]));

        xs[3] = xs[2];  xs[2] = xs[1];  xs[1] = xs[0];  xs[0] = x;
        ls[3] = ls[2];  ls[2] = ls[1];  ls[1] = ls[0];  ls[0] = l;
        hs[3] = hs[2];  hs[2] = hs[1];  hs[1] = hs[0];  hs[0] = h;
        low = l;
        high = h;
    };

    struct State
    {
        State (LinkwitzRileyCrossover& leftOne, LinkwitzRileyCrossover& rightOne) noexcept
            : l (leftOne), r (rightOne)
        {
            for (int k = 0; k < 5; ++k)
            {
                a[k] = _mm_set1_pd (l.lowA[k]);
                ha[k] = _mm_set1_pd (l.highA[k]);
            }

            for (int k = 0; k < 4; ++k)
                b[k] = _mm_set1_pd (l.b[k]);

            xs[0] = lanes (l.x1, r.x1);  xs[1] = lanes (l.x2, r.x2);  xs[2] = lanes (l.x3, r.x3);  xs[3] = lanes (l.x4, r.x4);
            ls[0] = lanes (l.l1, r.l1);  ls[1] = lanes (l.l2, r.l2);  ls[2] = lanes (l.l3, r.l3);  ls[3] = lanes (l.l4, r.l4);
            hs[0] = lanes (l.h1, r.h1);  hs[1] = lanes (l.h2, r.h2);  hs[2] = lanes (l.h3, r.h3);  hs[3] = lanes (l.h4, r.h4);
        }

        ~State()
        {
            double* left[] = { &l.x1, &l.x2, &l.x3, &l.x4, &l.l1, &l.l2, &l.l3, &l.l4, &l.h1, &l.h2, &l.h3, &l.h4 };
            double* right[] = { &r.x1, &r.x2, &r.x3, &r.x4, &r.l1, &r.l2, &r.l3, &r.l4, &r.h1, &r.h2, &r.h3, &r.h4 };
            const __m128d* values[] = { &xs[0], &xs[1], &xs[2], &xs[3], &ls[0], &ls[1], &ls[2], &ls[3], &hs[0], &hs[1], &hs[2], &hs[3] };

            for (int k = 0; k < 12; ++k)
            {
                *left[k] = lane0 (*values[k]);
                *right[k] = lane1 (*values[k]);
            }
        }

        LinkwitzRileyCrossover& l;
        LinkwitzRileyCrossover& r;
        __m128d a[5], ha[5], b[4], xs[4], ls[4], hs[4];
    };

    State lower (lowLeft, lowRight), upper (highLeft, highRight);

    for (int i = 0; i < numSamples; ++i)
    {
        __m128d low, high, mid, top;
        step (_mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, right[i], left[i])), lower.a, lower.ha, lower.b,
              lower.xs, lower.ls, lower.hs, low, high);
        // The upper half travels as a float between the crossovers, as in process.
        step (_mm_cvtps_pd (_mm_cvtpd_ps (high)), upper.a, upper.ha, upper.b, upper.xs, upper.ls, upper.hs, mid, top);

        const auto lowF = _mm_cvtpd_ps (low);
        const auto midF = _mm_cvtpd_ps (mid);
        const auto topF = _mm_cvtpd_ps (top);
        lowL[i] = lane0 (lowF);   lowR[i] = lane1 (lowF);
        midL[i] = lane0 (midF);   midR[i] = lane1 (midF);
        highL[i] = lane0 (topF);  highR[i] = lane1 (topF);
    }
   #else
    for (int i = 0; i < numSamples; ++i)
    {
        float upper;
        lowLeft.process (left[i], lowL[i], upper);
        highLeft.process (upper, midL[i], highL[i]);
        lowRight.process (right[i], lowR[i], upper);
        highRight.process (upper, midR[i], highR[i]);
    }
   #endif
}
