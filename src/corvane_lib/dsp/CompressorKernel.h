#pragma once

#include "corvane_lib/dsp/Compressor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

// The compressor kernel's arithmetic: fast approximations of the level conversions and the
// detector, gain and meter steps, four or eight samples at a time. The single-band kernel and the
// multiband effect, which runs its three bands side by side, both use these, so that each
// band comes out exactly as the single-band kernel would make it. Private to the files
// that include it.

// Eight lanes only ever run inlined into AVX2 code (see Lanes), so how a function compiled
// without AVX would pass them does not arise. The compiler speaks of it where it
// instantiates the templates, at the end of the including file: the note stays off there.
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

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

        /** e^u − 1 for |u| ≤ 0.35, without the cancellation of the subtraction; also lane
            by lane on a vector of floats. */
        template <typename Float>
        inline Float expm1Small (Float u) noexcept
        {
            return u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f
                     + u * (1.0f / 720.0f + u * (1.0f / 5040.0f + u * (1.0f / 40320.0f))))))));
        }

        /** sin x for |x| ≤ π/2; also lane by lane on a vector of floats. */
        template <typename Float>
        inline Float sinHalfTurn (Float x) noexcept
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
            // A ratio of gain to desired gain up to this one is surely less than the
            // 0.5 dB below which the attack rate does not depend on it, with a margin for
            // the approximate logarithm and the rounding of the reciprocal.
            quietAttackRatio = decibelsToGain (0.5f - 2.0e-4f);
        }

        float lineSlope, lineOffset;
        float risingRateAtUnity, risingExponentPerDb;
        float fixedReleaseRate;
        float quietAttackRatio;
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

    /** Lanes of the approximations above, four (SSE) or eight (AVX2) at a time, each lane
        doing exactly the arithmetic of the scalar form, so that a sample comes out the same
        whichever form and width ran it. Lanes the approximations do not cover are flagged
        and redone by the scalar form. Eight lanes are only used inside functions compiled
        for AVX2 that inline them (see CORVANE_WIDE_KERNEL). */
    template <int width> struct LaneTypes;

    template <> struct LaneTypes<4>
    {
        typedef float F __attribute__ ((vector_size (16)));
        typedef std::int32_t I __attribute__ ((vector_size (16)));
    };

    template <> struct LaneTypes<8>
    {
        typedef float F __attribute__ ((vector_size (32)));
        typedef std::int32_t I __attribute__ ((vector_size (32)));
    };

    template <int width>
    struct Lanes
    {
        using F = typename LaneTypes<width>::F;
        using I = typename LaneTypes<width>::I;
        using Half = typename LaneTypes<4>::F;
        using HalfMask = typename LaneTypes<4>::I;

        static F load (const float* p) noexcept          { F v; std::memcpy (&v, p, sizeof v); return v; }
        static void store (float* p, F v) noexcept       { std::memcpy (p, &v, sizeof v); }
        static F splat (float x) noexcept                { F v; for (int k = 0; k < width; ++k) v[k] = x; return v; }
        static I splat (std::int32_t x) noexcept         { I v; for (int k = 0; k < width; ++k) v[k] = x; return v; }
        static I bitsOf (F x) noexcept                   { return (I) x; }
        static F floatOf (I x) noexcept                  { return (F) x; }
        static F select (I mask, F a, F b) noexcept      { return floatOf ((mask & bitsOf (a)) | (~mask & bitsOf (b))); }

        static bool any (I mask) noexcept
        {
            HalfMask m;
            std::memcpy (&m, &mask, sizeof m);

            if constexpr (width == 8)
            {
                HalfMask high;
                std::memcpy (&high, reinterpret_cast<const char*> (&mask) + sizeof m, sizeof high);
                m |= high;
            }

           #if defined (__SSE__)
            return _mm_movemask_ps ((__m128) m) != 0;
           #else
            return (m[0] | m[1] | m[2] | m[3]) != 0;
           #endif
        }

        static F absolute (F x) noexcept                 { return floatOf (bitsOf (x) & splat (0x7fffffff)); }

        static F squareRoot (F x) noexcept
        {
            // Correctly rounded either way; a half at a time keeps to the SSE instruction.
            for (int h = 0; h < width / 4; ++h)
            {
                Half v;
                std::memcpy (&v, reinterpret_cast<const char*> (&x) + 16 * h, sizeof v);

               #if defined (__SSE__)
                v = (Half) _mm_sqrt_ps ((__m128) v);
               #else
                for (int k = 0; k < 4; ++k)
                    v[k] = std::sqrt (v[k]);
               #endif

                std::memcpy (reinterpret_cast<char*> (&x) + 16 * h, &v, sizeof v);
            }

            return x;
        }

        static I isPositiveNormal (F x) noexcept
        {
            return (x >= splat (1.17549435e-38f)) & (x <= splat (3.40282347e+38f));
        }

        static F log2 (F x) noexcept
        {
            auto ix = bitsOf (x) + (0x3f800000 - 0x3f3504f3);
            const auto k = __builtin_convertvector ((ix >> 23) - 127, F);
            ix = (ix & 0x007fffff) + 0x3f3504f3;
            const auto f = floatOf (ix) - 1.0f;
            const auto s = f / (2.0f + f);
            const auto z = s * s;
            const auto lnM = 2.0f * s * (1.0f + z * (1.0f / 3.0f + z * (0.2f + z * (1.0f / 7.0f + z * (1.0f / 9.0f)))));
            return k + lnM * 1.44269504088896341f;
        }

        static F exp2 (F y) noexcept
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

        static F expm1Small (F u) noexcept               { return fast::expm1Small (u); }
        static F sinHalfTurn (F x) noexcept              { return fast::sinHalfTurn (x); }

        /** juce::jmax (a, b) */
        static F maximum (F a, F b) noexcept             { return select (a < b, b, a); }

        static F asinUnit (F x) noexcept
        {
            const auto high = x > 0.5f;
            const auto z = select (high, 0.5f * (1.0f - x), x * x);
            const auto a = select (high, squareRoot (z), x);
            const auto r = a + a * z * ((((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z
                                          + 7.4953002686e-2f) * z + 1.6666752422e-1f);
            return select (high, 1.57079632679489662f - 2.0f * r, r);
        }
    };

    #if defined (__x86_64__) || defined (__i386__)
     /** Marks a function that runs the kernel eight lanes at a time: compiled for AVX2
         (never FMA, which would change the bits) with everything it calls inlined, so
         that nothing compiled for AVX2 escapes into code any machine may run. Call it
         only where hasWideLanes() says so. */
     #define CORVANE_WIDE_KERNEL __attribute__ ((target ("avx2"), flatten, noinline))
     #define CORVANE_COMPRESSOR_WIDE 1
    #endif
   #endif

   #if CORVANE_COMPRESSOR_WIDE
    /** Whether this machine runs the eight-lane kernel: AVX2 with the operating system
        saving its registers, unless a test turned it off (see useWideCompressorLanes). */
    inline bool hasWideLanes() noexcept
    {
        static const bool supported = __builtin_cpu_supports ("avx2") != 0;
        return supported && wideCompressorLanesAllowed();
    }
   #endif

    /** Level detection for samples [0, count): the attenuation the curve asks for and
        the rate the detector would rise at towards it. The lanes compute every branch of
        the curve and pick, because which branch applies changes from sample to sample
        with the signal and mispredicted branches cost more than the extra arithmetic. */
    /** Returns whether every sample lay below the threshold. */
    template <int width>
    bool detectLevels (const Compressor_state& s, const BlockConstants& c, const float* inL, const float* inR,
                       int count, float* attenuations, float* risingRates) noexcept
    {
        const auto preGain = s.preGain;
        int i = 0;
        bool allUnity = true;

       #if CORVANE_COMPRESSOR_LANES
        using V = Lanes<width>;
        const auto kneeOn = s.knee > 0.0f ? V::splat (-1) : V::splat (0);

        for (; i + width <= count; i += width)
        {
            const auto level = V::maximum (V::absolute (V::load (inL + i) * preGain), V::absolute (V::load (inR + i) * preGain));
            const auto finite = level <= 3.0e38f;
            const auto unity = (level < 0.0001f) | ((level < s.linearThreshold) & finite);

            if (! V::any (~unity))
            {
                // Below the threshold the curve is the identity: nothing to compute.
                V::store (attenuations + i, V::splat (1.0f));
                V::store (risingRates + i, V::splat (c.risingRateAtUnity));
                continue;
            }

            allUnity = false;
            const auto knee = ~unity & kneeOn & (level < s.kneeEnd);

            // Each branch of the curve is computed only if a lane needs it: a signal tends
            // to stay in one region for a while.
            const auto anyKnee = V::any (knee);
            const auto anyLine = V::any (~unity & ~knee);
            typename V::F attenuation = V::splat (1.0f), attenuationDb = V::splat (0.0f), kneeAttenuation = V::splat (1.0f);

            if (anyLine)
            {
                const auto log2Gain = c.lineSlope * V::log2 (level) + c.lineOffset;
                attenuation = V::exp2 (log2Gain);
                attenuationDb = log2Gain * fast::dbPerLog2;
            }

            if (anyKnee)
            {
                const auto k = s.kneeConstant;
                kneeAttenuation = (s.linearThreshold + (1.0f - V::exp2 (-k * (level - s.linearThreshold) * 1.44269504f)) / k) / level;
                attenuation = V::select (knee, kneeAttenuation, attenuation);
                attenuationDb = V::select (knee, V::log2 (kneeAttenuation) * fast::dbPerLog2, attenuationDb);
            }

            const auto u = V::maximum (V::splat (2.0f), -attenuationDb) * c.risingExponentPerDb;

            V::store (attenuations + i, V::select (unity, V::splat (1.0f), attenuation));
            V::store (risingRates + i, V::select (unity, V::splat (c.risingRateAtUnity), V::expm1Small (u)));

            // Not finite, a knee attenuation outside the logarithm's range or a steep rise:
            // the scalar form has the answer.
            const auto redo = ~unity & (~finite | (knee & ~V::isPositiveNormal (kneeAttenuation)) | ~(u <= 0.35f));

            if (V::any (redo))
                for (int lane = 0; lane < width; ++lane)
                    if (redo[lane] != 0)
                        attenuationFor (s, c, level[lane], attenuations[i + lane], risingRates[i + lane]);
        }
       #endif

        for (; i < count; ++i)
        {
            const auto level = juce::jmax (std::abs (inL[i] * preGain), std::abs (inR[i] * preGain));
            attenuationFor (s, c, level, attenuations[i], risingRates[i]);
            allUnity = allUnity && attenuations[i] == 1.0f && risingRates[i] == c.risingRateAtUnity;
        }

        return allUnity;
    }

    /** Whether the detector stays where it is through a chunk below the threshold. */
    inline bool detectorAtRest (const BlockConstants& c, float detectorAverage) noexcept
    {
        const auto rate = 1.0f > detectorAverage ? c.risingRateAtUnity : 1.0f;
        return detectorAverage >= 0.0f && detectorAverage <= 1.0f
                && detectorAverage + (1.0f - detectorAverage) * rate == detectorAverage;
    }

    /** Whether every value lies in [0, 1] (none is NaN). */
    template <int width>
    bool allWithinUnitRange (const float* values, int count) noexcept
    {
        int i = 0;
        bool within = true;

       #if CORVANE_COMPRESSOR_LANES
        using V = Lanes<width>;
        auto outside = V::splat (0);

        for (; i + width <= count; i += width)
        {
            const auto v = V::load (values + i);
            outside |= ~((v >= 0.0f) & (v <= 1.0f));
        }

        within = ! V::any (outside);
       #endif

        for (; i < count; ++i)
            within &= values[i] >= 0.0f && values[i] <= 1.0f;

        return within;
    }

    /** The desired gains and, unless inverseDesired is null, their reciprocals, which keep
        a division out of the release's path from one sample's gain to the next. */
    template <int width>
    void desiredGains (const float* detectorAverages, float* desired, float* inverseDesired, int count) noexcept
    {
        int i = 0;

       #if CORVANE_COMPRESSOR_LANES
        using V = Lanes<width>;

        for (; i + width <= count; i += width)
        {
            const auto d = V::load (detectorAverages + i);
            auto g = V::asinUnit (d) * inverseHalfTurn;
            const auto redo = ~((d >= 0.0f) & (d <= 1.0f));

            if (V::any (redo))
                for (int lane = 0; lane < width; ++lane)
                    if (redo[lane] != 0)
                        g[lane] = desiredGainFor (d[lane]);

            V::store (desired + i, g);

            if (inverseDesired != nullptr)
                V::store (inverseDesired + i, 1.0f / g);
        }
       #endif

        for (; i < count; ++i)
        {
            desired[i] = desiredGainFor (detectorAverages[i]);

            if (inverseDesired != nullptr)
                inverseDesired[i] = 1.0f / desired[i];
        }
    }

    constexpr float releaseFloorRatio = 0.25118864f;    // 10^(−12/20): slower ratios release alike

    /** The release rate less 1 for a ratio of gain to desired gain in [FLT_MIN, 2], from
        the fitted table (see Compressor_state::releaseExcess). */
    inline float releaseExcessFor (const Compressor_state& s, float ratio) noexcept
    {
        constexpr int shift = 23 - 5;
        static_assert (Compressor_state::releaseSegmentsPerOctave == 1 << 5, "the shift picks the segment");

        ratio = ratio < releaseFloorRatio ? releaseFloorRatio : (ratio > 1.0f ? 1.0f : ratio);
        const auto bits = fast::bitsOf (ratio);
        // Octaves from 1/4: the exponent and the top five bits of the mantissa pick the
        // segment, the rest is the position within it.
        const auto segment = (bits >> shift) - (125 << 5);
        const auto t = fast::floatOf ((std::int32_t) (((std::uint32_t) bits << 5) & 0x007fffffu) | 0x3f800000) - 1.0f;
        const auto* c = s.releaseExcess[segment];
        return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
    }

    inline float raiseRatioFor (float difference) noexcept
    {
        const auto margin = 1.0e-5f * (1.0f + std::abs (difference));
        return fast::exp2 ((difference - margin) * fast::log2PerDb);
    }

    /** What the gain recursion carries from sample to sample. Attack samples whose ratio
        of gain to desired gain cannot matter to the rate only raise pendingPeakRatio; it
        joins largestAttackDifference when the next one that may matter comes, or at the
        end of the block. */
    struct GainRecursion
    {
        GainRecursion (const Compressor_state& s, const BlockConstants& c) noexcept
            : compressorGain (s.compressorGain), largestAttackDifference (s.largestAttackDifference)
        {
            raiseRatio = largestAttackDifference == -1.0f ? 0.0f : raiseRatioFor (largestAttackDifference);
            attackCheckRatio = checkRatioFor (c);
        }

        /** Beyond this ratio an attack sample may raise the largest difference to where
            the rate depends on it. */
        float checkRatioFor (const BlockConstants& c) const noexcept
        {
            return largestAttackDifference == -1.0f ? c.quietAttackRatio
                                                    : juce::jmax (c.quietAttackRatio, raiseRatio * 0.999999f);
        }

        void takePendingPeak() noexcept
        {
            if (pendingPeakRatio > 0.0f)
            {
                const auto difference = decibelsOf (pendingPeakRatio);

                if (largestAttackDifference == -1.0f || largestAttackDifference < difference)
                {
                    largestAttackDifference = difference;
                    raiseRatio = raiseRatioFor (difference);
                }

                pendingPeakRatio = 0.0f;
            }
        }

        float compressorGain, largestAttackDifference, raiseRatio;
        float attackCheckRatio;
        float pendingPeakRatio = 0.0f;
        // The attack rate depends only on the largest difference, which changes seldom.
        float attackRateDifference = std::numeric_limits<float>::quiet_NaN();
        float attackRate = 0.0f;
    };

    /** Bit for bit, so that a step that changed nothing shows as such even with NaNs. */
    inline bool sameRecursion (const GainRecursion& a, const GainRecursion& b) noexcept
    {
        const float x[] = { a.compressorGain, a.largestAttackDifference, a.raiseRatio, a.attackCheckRatio,
                            a.pendingPeakRatio, a.attackRateDifference, a.attackRate };
        const float y[] = { b.compressorGain, b.largestAttackDifference, b.raiseRatio, b.attackCheckRatio,
                            b.pendingPeakRatio, b.attackRateDifference, b.attackRate };
        return std::memcmp (x, y, sizeof x) == 0;
    }

   #if defined (__GNUC__)
    #define CORVANE_KERNEL_INLINE inline __attribute__ ((always_inline))
   #else
    #define CORVANE_KERNEL_INLINE inline
   #endif

    /** One sample of the gain: attack towards the desired gain at a rate that slows as the
        largest difference since the attack began shrinks, or release at the fixed rate or
        at one that follows the ratio of gain to desired gain. */
    template <bool fixedRelease>
    CORVANE_KERNEL_INLINE void gainStep (const Compressor_state& s, const BlockConstants& c, GainRecursion& v,
                                         float desired, float inverseDesired, float detectorAverage) noexcept
    {
        auto compressorGain = v.compressorGain;
        auto desiredGain = desired;
        bool exactDesiredGain = false;

        // The sine warp turns the desired gain back into the detector average. The
        // approximation is off by a few parts in 10^7 at most; close to a tie between
        // attack and release the library function decides.
        auto makeExact = [&]
        {
            if (! exactDesiredGain)
            {
                desiredGain = std::asin (detectorAverage) * inverseHalfTurn;

                if (! fixedRelease)
                    inverseDesired = 1.0f / desiredGain;

                exactDesiredGain = true;
            }
        };

        if (! (desiredGain > 1.0e-30f) || std::abs (compressorGain - desiredGain) < 4.0e-6f * desiredGain)
            makeExact();

        // The gain in dB is below the desired gain: release. For a positive desired
        // gain, gain / desired < 1 in floats exactly when gain < desired.
        const auto releasing = desiredGain > 0.0f ? compressorGain < desiredGain
                                                  : compressorGain / desiredGain < 1.0f;

        if (releasing)
        {
            v.largestAttackDifference = -1.0f;
            v.pendingPeakRatio = 0.0f;
            v.attackCheckRatio = c.quietAttackRatio;
            float envelopeRate;

            if (fixedRelease)
            {
                envelopeRate = c.fixedReleaseRate;
            }
            else
            {
                const auto ratio = compressorGain * inverseDesired;

                if (s.releaseFitted && ratio >= 1.17549435e-38f && ratio <= 2.0f)
                {
                    // The fitted rate, without the division, logarithm and exponential of
                    // the formula below on the path from one sample's gain to the next.
                    const auto next = compressorGain + compressorGain * releaseExcessFor (s, ratio);
                    v.compressorGain = juce::jmin (1.0f, next);
                    return;
                }

                auto difference = decibelsOf (compressorGain / desiredGain);

                if (! std::isfinite (difference))
                    difference = -1.0f;

                const auto x = difference < -12.0f ? 0.0f : 0.25f * (juce::jmin (0.0f, difference) + 12.0f);
                const auto releaseFrames = ((s.releaseC3 * x + s.releaseC2) * x + s.releaseC1) * x + s.releaseC0;
                envelopeRate = releaseFrames > 0.5f ? fast::exp2 (fast::log2PerDb / releaseFrames)
                                                    : decibelsToGain (1.0f / releaseFrames);
            }

            if (envelopeRate < 1.0f)
                compressorGain += (desiredGain - compressorGain) * envelopeRate;
            else
                compressorGain = juce::jmin (1.0f, compressorGain * envelopeRate);

            v.compressorGain = compressorGain;
            return;
        }

        // Off the path from one gain to the next, which waits only for the branch below.
        const auto quickRatio = compressorGain / desiredGain;

        if (quickRatio <= v.attackCheckRatio)
        {
            // Below 0.5 dB, or below what the largest difference already is: the rate
            // stays as it is.
            v.pendingPeakRatio = juce::jmax (v.pendingPeakRatio, quickRatio);
        }
        else
        {
            v.takePendingPeak();
            auto largestAttackDifference = v.largestAttackDifference;

            // The attack rate does not depend on differences below 0.5 dB, so there the
            // approximation is kept. Above, the largest difference is the library's
            // figure, so that the attack follows the same path to the last bit.
            // Most samples cannot raise the largest difference: a gain below the ratio
            // it stands for (less a margin for the approximation) rules them out.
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
                    v.largestAttackDifference = difference;
                    v.raiseRatio = raiseRatioFor (difference);
                }
            }

            v.attackCheckRatio = v.checkRatioFor (c);
        }

        const auto rateDifference = juce::jmax (0.5f, v.largestAttackDifference);

        if (! (rateDifference == v.attackRateDifference))
        {
            v.attackRateDifference = rateDifference;
            v.attackRate = 1.0f - std::pow (0.25f / rateDifference, s.inverseAttackFrames);
        }

        const auto envelopeRate = v.attackRate;

        if (envelopeRate < 1.0f)
            compressorGain += (desiredGain - compressorGain) * envelopeRate;
        else
            compressorGain = juce::jmin (1.0f, compressorGain * envelopeRate);

        v.compressorGain = compressorGain;
    }

   #if defined (__SSE__)
    /** A recursion's value in the low lane of a register. Its steps below pick between
        two outcomes without a branch, since which one applies changes from sample to
        sample with the signal and a mispredicted branch costs more than both; kept in
        the register, the value never waits on a move between lanes. */
    using Carried = __m128;
    CORVANE_KERNEL_INLINE Carried carry (float x) noexcept      { return _mm_set_ss (x); }
    CORVANE_KERNEL_INLINE float valueOf (Carried x) noexcept    { return _mm_cvtss_f32 (x); }

    /** One step of the detector inside [0, 1]: it rises at the sample's rate and falls at
        once (a rate of 1). */
    CORVANE_KERNEL_INLINE Carried detectorStep (Carried detectorAverage, const float& attenuation,
                                                const float& risingRate) noexcept
    {
        const auto a = _mm_load_ss (&attenuation);
        const auto difference = _mm_sub_ss (a, detectorAverage);
        const auto rising = _mm_add_ss (detectorAverage, _mm_mul_ss (difference, _mm_load_ss (&risingRate)));
        const auto falling = _mm_add_ss (detectorAverage, difference);
        const auto rises = _mm_cmplt_ss (detectorAverage, a);
        return _mm_or_ps (_mm_and_ps (rises, rising), _mm_andnot_ps (rises, falling));
    }

    /** One step of the meter: it follows a lower level at once and a higher one at its
        release rate. */
    CORVANE_KERNEL_INLINE Carried meterStep (Carried meteringGain, const float& meterLevel, Carried meteringRelease) noexcept
    {
        const auto level = _mm_load_ss (&meterLevel);
        const auto released = _mm_add_ss (meteringGain, _mm_mul_ss (_mm_sub_ss (level, meteringGain), meteringRelease));
        const auto follows = _mm_cmplt_ss (level, meteringGain);
        return _mm_or_ps (_mm_and_ps (follows, level), _mm_andnot_ps (follows, released));
    }
   #else
    using Carried = float;
    inline Carried carry (float x) noexcept      { return x; }
    inline float valueOf (Carried x) noexcept    { return x; }

    inline Carried detectorStep (Carried detectorAverage, const float& attenuation, const float& risingRate) noexcept
    {
        return detectorAverage + (attenuation - detectorAverage) * (attenuation > detectorAverage ? risingRate : 1.0f);
    }

    inline Carried meterStep (Carried meteringGain, const float& meterLevel, Carried meteringRelease) noexcept
    {
        return meterLevel < meteringGain ? meterLevel : meteringGain + (meterLevel - meteringGain) * meteringRelease;
    }
   #endif

    /** The sample line for samples [0, count): each sample is written at the write
        position and the one at the read position read, in runs where neither wraps. A run
        reads before it writes where that is what the sample order gives (the read
        positions lie ahead of the written ones), and writes first otherwise. */
    template <int width>
    void runLines (Compressor_state& s, int n, float preGain, int& writePosition, int& readPosition,
                   const float* inL, const float* inR, float* delayedL, float* delayedR, int count) noexcept
    {
        auto* lineL = s.lineL;
        auto* lineR = s.lineR;
        auto w = writePosition, r = readPosition;
       #if CORVANE_COMPRESSOR_LANES
        using V = Lanes<width>;
       #endif

        // A vector at a time by hand: as plain loops the reads become a string copy, slow to
        // start for runs this short.
        auto write = [&] (int i, int run)
        {
            int j = 0;

           #if CORVANE_COMPRESSOR_LANES
            for (; j + width <= run; j += width)
            {
                V::store (lineL + w + j, V::load (inL + i + j) * preGain);
                V::store (lineR + w + j, V::load (inR + i + j) * preGain);
            }
           #endif

            for (; j < run; ++j)
            {
                lineL[w + j] = inL[i + j] * preGain;
                lineR[w + j] = inR[i + j] * preGain;
            }
        };

        auto read = [&] (int i, int run)
        {
            int j = 0;

           #if CORVANE_COMPRESSOR_LANES
            for (; j + width <= run; j += width)
            {
                V::store (delayedL + i + j, V::load (lineL + r + j));
                V::store (delayedR + i + j, V::load (lineR + r + j));
            }
           #endif

            for (; j < run; ++j)
            {
                delayedL[i + j] = lineL[r + j];
                delayedR[i + j] = lineR[r + j];
            }
        };

        for (int i = 0; i < count;)
        {
            // A position at or past the end (after a shorter line length) is used once,
            // then wraps.
            const auto run = juce::jmax (1, juce::jmin (count - i, juce::jmin (n - w, n - r)));

            if (r <= w)
            {
                write (i, run);
                read (i, run);
            }
            else
            {
                read (i, run);
                write (i, run);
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

    /** Warps the gains, applies them to the delayed samples and turns them into meter
        levels in dB. */
    template <int width>
    void applyGains (const float* gains, const float* delayedL, const float* delayedR, float wetGain, float dry,
                     float* outL, float* outR, float* meterLevels, int count) noexcept
    {
        int i = 0;

       #if CORVANE_COMPRESSOR_LANES
        using V = Lanes<width>;

        for (; i + width <= count; i += width)
        {
            const auto angle = V::load (gains + i) * halfTurn;
            auto warped = V::sinHalfTurn (angle);
            const auto redoWarp = ~(V::absolute (angle) <= halfTurn);

            if (V::any (redoWarp))
                for (int lane = 0; lane < width; ++lane)
                    if (redoWarp[lane] != 0)
                        warped[lane] = warp (gains[i + lane]);

            const auto total = wetGain * warped + dry;
            V::store (outL + i, V::load (delayedL + i) * total);
            V::store (outR + i, V::load (delayedR + i) * total);
            V::store (meterLevels + i, V::log2 (warped) * fast::dbPerLog2);
            const auto redoMeter = ~V::isPositiveNormal (warped);

            if (V::any (redoMeter))
                for (int lane = 0; lane < width; ++lane)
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
}
