#include "corvane_lib/dsp/Compressor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined (__SSE__)
 #include <xmmintrin.h>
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

float compressor_curve (const Compressor_state& s, float x) noexcept
{
    if (x < s.linearThreshold)
        return x;

    if (s.knee <= 0.0f)
        return decibelsToGain ((gainToDecibels (x) - s.threshold) * s.slope + s.threshold);

    if (x < s.kneeEnd)
        return kneeCurve (x, s.linearThreshold, s.kneeConstant);

    return decibelsToGain ((gainToDecibels (x) - s.threshold - s.knee) * s.slope + s.kneeEndLevel);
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

void compressor_process (Compressor_state* s, int numSamples, float** inputs, float** outputs, int) noexcept
{
    const auto* inL = inputs[0];
    const auto* inR = inputs[1];
    auto* outL = outputs[0];
    auto* outR = outputs[1];

    auto detectorAverage = s->detectorAverage;
    auto compressorGain = s->compressorGain;
    auto largestAttackDifference = s->largestAttackDifference;
    auto meteringGain = s->meteringGain;
    const auto n = juce::jlimit (1, Compressor_state::maxLineLength, s->lineLength);
    auto writePosition = s->writePosition;
    auto readPosition = s->readPosition;

    const BlockConstants c (*s);
    const auto preGain = s->preGain;
    const auto wetGain = s->wet * s->masterGain;
    const auto dry = s->dry;
    const auto meteringRelease = s->meteringRelease;
    // Locals, as writing the sample lines would otherwise make these be read again.
    const auto fixedRelease = s->fixedRelease;
    const auto releaseC3 = s->releaseC3, releaseC2 = s->releaseC2, releaseC1 = s->releaseC1, releaseC0 = s->releaseC0;
    const auto inverseAttackFrames = s->inverseAttackFrames;

    // The attack rate depends only on the largest difference, which changes seldom.
    auto attackRateDifference = std::numeric_limits<float>::quiet_NaN();
    auto attackRate = 0.0f;
    // The smallest ratio of gain to desired gain that may raise the largest difference
    // (see the attack below).
    auto raiseRatioFor = [] (float difference) noexcept
    {
        const auto margin = 1.0e-5f * (1.0f + std::abs (difference));
        return fast::exp2 ((difference - margin) * fast::log2PerDb);
    };

    auto raiseRatio = largestAttackDifference == -1.0f ? 0.0f : raiseRatioFor (largestAttackDifference);

    // The detector does not depend on the gain, nor the level detection on either: each
    // runs over a chunk ahead of what needs it, and the desired gains, the warp and the
    // meter levels, which nothing feeds back into, four samples at a time.
    constexpr int chunkSize = 256;
    float attenuations[chunkSize], risingRates[chunkSize], detectorAverages[chunkSize], desired[chunkSize];
    float gains[chunkSize], delayedL[chunkSize], delayedR[chunkSize], meterLevels[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto count = juce::jmin (chunkSize, numSamples - start);
        detectLevels (*s, c, inL + start, inR + start, count, attenuations, risingRates);

        if (! std::isfinite (detectorAverage))
            detectorAverage = 1.0f;

        // With every target, every rate and the average in [0, 1], each step stays in
        // [0, 1] even after rounding, so the clamp and the check can go: they sit on the
        // path from one sample's average to the next.
        const auto bounded = detectorAverage >= 0.0f && detectorAverage <= 1.0f
                              && allWithinUnitRange (attenuations, count) && allWithinUnitRange (risingRates, count);

        if (bounded)
        {
            for (int i = 0; i < count; ++i)
            {
                detectorAverages[i] = detectorAverage;
                const auto attenuation = attenuations[i];
                const auto detectorRate = attenuation > detectorAverage ? risingRates[i] : 1.0f;
                detectorAverage += (attenuation - detectorAverage) * detectorRate;
            }
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                detectorAverages[i] = detectorAverage;
                const auto attenuation = attenuations[i];
                const auto detectorRate = attenuation > detectorAverage ? risingRates[i] : 1.0f;
                detectorAverage += (attenuation - detectorAverage) * detectorRate;
                detectorAverage = juce::jmin (1.0f, detectorAverage);

                if (! std::isfinite (detectorAverage))
                    detectorAverage = 1.0f;
            }
        }

        desiredGains (detectorAverages, desired, count);

        for (int i = 0; i < count; ++i)
        {
            // The sine warp turns the desired gain back into the detector average. The
            // approximation is off by a few parts in 10^7 at most; close to a tie between
            // attack and release the library function decides.
            auto desiredGain = desired[i];
            bool exactDesiredGain = false;

            auto makeExact = [&]
            {
                if (! exactDesiredGain)
                {
                    desiredGain = std::asin (detectorAverages[i]) * inverseHalfTurn;
                    exactDesiredGain = true;
                }
            };

            if (! (desiredGain > 1.0e-30f) || std::abs (compressorGain - desiredGain) < 4.0e-6f * desiredGain)
                makeExact();

            // The gain in dB is below the desired gain: release. For a positive desired
            // gain, gain / desired < 1 in floats exactly when gain < desired, and the
            // comparison keeps a division off the path from one sample's gain to the next.
            const auto releasing = desiredGain > 0.0f ? compressorGain < desiredGain
                                                      : compressorGain / desiredGain < 1.0f;
            float envelopeRate;

            if (releasing)
            {
                largestAttackDifference = -1.0f;

                if (fixedRelease)
                {
                    envelopeRate = c.fixedReleaseRate;
                }
                else
                {
                    auto difference = decibelsOf (compressorGain / desiredGain);

                    if (! std::isfinite (difference))
                        difference = -1.0f;

                    const auto x = difference < -12.0f ? 0.0f : 0.25f * (juce::jmin (0.0f, difference) + 12.0f);
                    const auto releaseFrames = ((releaseC3 * x + releaseC2) * x + releaseC1) * x + releaseC0;
                    envelopeRate = releaseFrames > 0.5f ? fast::exp2 (fast::log2PerDb / releaseFrames)
                                                        : decibelsToGain (1.0f / releaseFrames);
                }
            }
            else
            {
                // The attack rate does not depend on differences below 0.5 dB, so there the
                // approximation is kept. Above, the largest difference is the library's
                // figure, so that the attack follows the same path to the last bit.
                // Most samples cannot raise the largest difference: a gain below the ratio
                // it stands for (less a margin for the approximation) rules them out.
                if (largestAttackDifference == -1.0f || compressorGain > raiseRatio * desiredGain)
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
                        raiseRatio = raiseRatioFor (difference);
                    }
                }

                const auto rateDifference = juce::jmax (0.5f, largestAttackDifference);

                if (! (rateDifference == attackRateDifference))
                {
                    attackRateDifference = rateDifference;
                    attackRate = 1.0f - std::pow (0.25f / rateDifference, inverseAttackFrames);
                }

                envelopeRate = attackRate;
            }

            if (envelopeRate < 1.0f)
                compressorGain += (desiredGain - compressorGain) * envelopeRate;
            else
                compressorGain = juce::jmin (1.0f, compressorGain * envelopeRate);

            gains[i] = compressorGain;

            // The line is written and read sample by sample: its two positions may be
            // anywhere relative to each other.
            s->lineL[writePosition] = inL[start + i] * preGain;
            s->lineR[writePosition] = inR[start + i] * preGain;
            delayedL[i] = s->lineL[readPosition];
            delayedR[i] = s->lineR[readPosition];

            if (++writePosition >= n)  writePosition = 0;
            if (++readPosition >= n)   readPosition = 0;
        }

        applyGains (gains, delayedL, delayedR, wetGain, dry, outL + start, outR + start, meterLevels, count);

        for (int i = 0; i < count; ++i)
        {
            const auto meterLevel = meterLevels[i];
            meteringGain = meterLevel < meteringGain ? meterLevel
                                                     : meteringGain + (meterLevel - meteringGain) * meteringRelease;
        }
    }

    s->detectorAverage = detectorAverage;
    s->compressorGain = compressorGain;
    s->largestAttackDifference = largestAttackDifference;
    s->meteringGain = meteringGain;
    s->writePosition = writePosition;
    s->readPosition = readPosition;
}

//==============================================================================
void Compressor<float>::process (float* left, float* right, int numSamples)
{
    channels[0] = left;
    channels[1] = right;
    compressor_process (&state, numSamples, channels, channels, 0);
}

void Compressor<float>::setSampleRate (double newSampleRate)
{
    AudioComponent::setSampleRate (newSampleRate);
    state.lineLength = juce::jmax (1, juce::jmin (Compressor_state::maxLineLength, (int) (newSampleRate * 0.01)));
    juce::FloatVectorOperations::clear (state.lineL, state.lineLength);
    juce::FloatVectorOperations::clear (state.lineR, state.lineLength);
    compressorSampleRate = newSampleRate;
    state.meteringGain = 1.0f;
    // 1 − exp (x) for a tiny x, without losing its digits to the subtraction.
    state.meteringRelease = -std::expm1 (-1.0f / ((float) newSampleRate * 0.1f));
}

void Compressor<float>::updateTimeConstants() noexcept
{
    const auto sr = (float) compressorSampleRate;
    const auto attackFrames = juce::jmax (1.0f, 0.01f * sr);
    state.inverseAttackFrames = 1.0f / attackFrames;
    state.fixedReleaseFrames = 0.024f * sr;
    state.inverseSaturationReleaseFrames = 1.0f / (0.0025f * sr);

    const auto y1 = state.fixedReleaseFrames * state.releaseZone1;
    const auto y2 = state.fixedReleaseFrames * state.releaseZone2;
    const auto y3 = state.fixedReleaseFrames * state.releaseZone3;
    const auto y4 = state.fixedReleaseFrames * state.releaseZone4;

    // The cubic through the four zone points at x = 0, 1, 2 and 3.
    state.releaseC3 = (-y1 + 3.0f * y2 - 3.0f * y3 + y4) / 6.0f;
    state.releaseC2 = y1 - 2.5f * y2 + 2.0f * y3 - 0.5f * y4;
    state.releaseC1 = (-11.0f * y1 + 18.0f * y2 - 9.0f * y3 + 2.0f * y4) / 6.0f;
    state.releaseC0 = y1;
}

float Compressor<float>::getFullRangeGain() const noexcept
{
    const auto& s = state;
    const auto t = s.linearThreshold;

    if (t > 1.0f)
        return 1.0f;

    if (s.knee <= 0.0f)
        return decibelsToGain (-s.threshold * s.slope + s.threshold);

    if (s.kneeEnd > 1.0f)
        return kneeCurve (1.0f, t, s.kneeConstant);

    return decibelsToGain (s.slope * (-s.threshold - s.knee) + s.kneeEndLevel);
}

void Compressor<float>::calculateMasterGain() noexcept
{
    auto& s = state;

    if (s.knee <= 0.0f)
    {
        s.kneeConstant = 5.0f;
    }
    else
    {
        // Fit K so that the knee curve's slope in dB at the knee end equals the slope.
        const auto t = s.linearThreshold;
        const auto x1 = decibelsToGain (s.threshold + s.knee);
        auto minK = 0.1f, maxK = 10000.0f, k = 5.0f;

        for (int i = 0; i < 15; ++i)
        {
            const auto m = x1 * k / (std::exp (k * (x1 - t)) * (k * t + 1.0f) - 1.0f);

            if (m < s.slope)
                maxK = k;
            else
                minK = k;

            k = std::sqrt (minK * maxK);
        }

        s.kneeConstant = k;
        s.kneeEndLevel = gainToDecibels (kneeCurve (x1, t, k));
    }

    auto master = decibelsToGain (s.postGain);

    if (s.makeUpEnabled)
        master *= std::pow (1.0f / getFullRangeGain(), 0.6f);

    s.masterGain = master;
}

void Compressor<float>::setParameters (float thresholdDb, float kneeDb, float ratio, float postGainDb) noexcept
{
    state.threshold = thresholdDb;
    state.linearThreshold = (float) std::pow (10.0, thresholdDb / 20.0);
    state.knee = kneeDb;
    state.kneeEnd = (float) std::pow (10.0, (thresholdDb + kneeDb) / 20.0);
    // A ratio below 1 would expand without bound.
    state.slope = 1.0f / juce::jmax (1.0f, ratio);
    state.postGain = postGainDb;
    calculateMasterGain();
}
}
