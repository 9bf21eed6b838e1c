/*
 * Runs the compressor over blocks of stereo audio and works out the settings its kernel reads. A
 * block is cut into chunks of 64 samples: levels become detector averages, averages become desired
 * gains, and the smoothed gains are applied to samples read from the line. What carries over
 * between blocks lives in the state, is held in locals during a call and is written back at its
 * end. The set-up methods fill the same state: setSampleRate stores the rate that
 * updateTimeConstants reads, so it goes first, and calculateMasterGain needs threshold, knee,
 * slope and their linear values already in place.
 */
#include "corvane_lib/dsp/Compressor.h"
#include "corvane_lib/dsp/CompressorKernel.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

namespace corvane
{
float compressor_curve (const Compressor_state& s, float x) noexcept
{
    // Below the threshold level in equals level out, which also keeps a zero level away from the
    // logarithm.
    if (x < s.linearThreshold)
        return x;

    // Hard knee: the excess over the threshold is scaled by the slope. With a threshold of −20 dB
    // and a slope of 0.25, a level of 0 dB comes out at 20 · 0.25 − 20 = −15 dB.
    if (s.knee <= 0.0f)
        return decibelsToGain ((gainToDecibels (x) - s.threshold) * s.slope + s.threshold);

    if (x < s.kneeEnd)
        return kneeCurve (x, s.linearThreshold, s.kneeConstant);

    // Past the knee the straight line starts from kneeEndLevel, the knee curve's own level at its
    // end, so the two pieces meet without a step. That holds only while calculateMasterGain has
    // run since the knee or threshold changed.
    return decibelsToGain ((gainToDecibels (x) - s.threshold - s.knee) * s.slope + s.kneeEndLevel);
}

namespace
{
    std::atomic<bool> wideLanesAllowed { true };
}

void useWideCompressorLanes (bool allowed) noexcept
{
    // Relaxed order is enough: the flag guards no other data, and both widths give the same
    // result.
    wideLanesAllowed.store (allowed, std::memory_order_relaxed);
}

bool wideCompressorLanesAllowed() noexcept
{
    return wideLanesAllowed.load (std::memory_order_relaxed);
}

namespace
{
/** A chunk's level detection and detector, run a chunk ahead of its gains. */
template <int chunkSize>
struct DetectedChunk
{
    // detectorAverages[i] is the average before sample i has moved it, and that earlier value is
    // what sample i's gain is computed from.
    float attenuations[chunkSize], risingRates[chunkSize], detectorAverages[chunkSize];
    // inverseDesired is filled only when the release follows the amount of compression; with a
    // fixed release it holds nothing usable.
    float desired[chunkSize], inverseDesired[chunkSize];
    int count = 0;
    // True when the detector can step through this chunk without a clamp or a finiteness check.
    bool bounded = false;
};

// Each recursion sees its samples strictly in order, although detector, gain and meter work on
// different chunks in the same loop. For 150 samples the chunks are 64, 64 and 22 long.
template <int width>
inline void processWithLanes (Compressor_state* s, int numSamples, float** inputs, float** outputs) noexcept
{
    const auto* inL = inputs[0];
    const auto* inR = inputs[1];
    auto* outL = outputs[0];
    auto* outR = outputs[1];

    auto detectorAverage = s->detectorAverage;
    auto meteringGain = s->meteringGain.load();
    // Keeps the wrap point inside lineL and lineR whatever length the state holds.
    const auto n = juce::jlimit (1, Compressor_state::maxLineLength, s->lineLength);
    auto writePosition = s->writePosition;
    auto readPosition = s->readPosition;

    const BlockConstants c (*s);
    // Takes c in its constructor for the first attack check ratio, so the block constants must
    // exist before it.
    GainRecursion g (*s, c);
    const auto preGain = s->preGain;
    // The make-up and post gain act on the compressed part alone; dry is added unscaled.
    const auto wetGain = s->wet * s->masterGain;
    const auto dry = s->dry;
    const auto meteringRelease = s->meteringRelease;
    const auto fixedRelease = s->fixedRelease;

    // The detector does not depend on the gain, nor the level detection on either; the
    // desired gains, the warp and the meter levels, which nothing feeds back into, go a
    // vector at a time. The three recursions left (detector, gain and meter) each wait
    // on their own last sample, so they run side by side in one loop: the detector a
    // chunk ahead of the gain, the meter a chunk behind it.
    constexpr int chunkSize = 64;
    // Two chunks take turns: the one filled as `next` in one pass of the main loop is `now` in the
    // following pass.
    DetectedChunk<chunkSize> chunks[2];
    float gains[chunkSize], delayedL[chunkSize], delayedR[chunkSize], meterLevels[2][chunkSize];

    auto detect = [&] (DetectedChunk<chunkSize>& d, int start)
    {
        d.count = juce::jmin (chunkSize, numSamples - start);
        detectLevels<width> (*s, c, inL + start, inR + start, d.count, d.attenuations, d.risingRates);

        // A NaN or infinity would otherwise feed itself from sample to sample. 1 stands for no
        // attenuation. This test and the one below read the running average, so detect must come
        // after the steps of the chunk before.
        if (! std::isfinite (detectorAverage))
            detectorAverage = 1.0f;

        // With every target, every rate and the average in [0, 1], each step stays in
        // [0, 1] even after rounding, so the clamp and the check can go: they sit on the
        // path from one sample's average to the next.
        d.bounded = detectorAverage >= 0.0f && detectorAverage <= 1.0f
                     && allWithinUnitRange<width> (d.attenuations, d.count) && allWithinUnitRange<width> (d.risingRates, d.count);
    };

    auto detectorSteps = [&] (DetectedChunk<chunkSize>& d, int from, int to)
    {
        for (int i = from; i < to; ++i)
        {
            // Stored before the step, in the same order as in `together`; swapping the two would
            // shift the gains by a sample.
            d.detectorAverages[i] = detectorAverage;
            const auto attenuation = d.attenuations[i];
            // The detector falls at once and rises gradually. From an average of 0.5, a target of
            // 0.4 gives 0.4 straight away, while a target of 0.8 at a rate of 0.1 gives 0.53.
            const auto detectorRate = attenuation > detectorAverage ? d.risingRates[i] : 1.0f;
            detectorAverage += (attenuation - detectorAverage) * detectorRate;

            if (! d.bounded)
            {
                detectorAverage = juce::jmin (1.0f, detectorAverage);

                if (! std::isfinite (detectorAverage))
                    detectorAverage = 1.0f;
            }
        }
    };

    auto desire = [&] (DetectedChunk<chunkSize>& d)
    {
        // A null pointer skips the reciprocals, which a fixed release does not read.
        desiredGains<width> (d.detectorAverages, d.desired, fixedRelease ? nullptr : d.inverseDesired, d.count);
    };

    const auto release = carry (meteringRelease);

    auto meterSteps = [&] (const float* levels, int from, int to)
    {
        auto meter = carry (meteringGain);

        for (int i = from; i < to; ++i)
            meter = meterStep (meter, levels[i], release);

        meteringGain = valueOf (meter);
    };

    // Gains of `now`, the detector of `next` (if any) and the meter of the chunk before
    // (if any), samples [from, to) of each.
    auto together = [&] (auto fixed, auto bounded, auto withDetector, auto withMeter, DetectedChunk<chunkSize>& now,
                         DetectedChunk<chunkSize>& next, const float* levels, int from, int to)
    {
        // The choices arrive as types, so they are settled at compile time and the loop below
        // carries no test for them.
        constexpr bool fixedRate = decltype (fixed)::value;
        constexpr bool carriedDetector = decltype (withDetector)::value && decltype (bounded)::value;
        auto detector = carry (detectorAverage);
        auto meter = carry (meteringGain);

        for (int i = from; i < to; ++i)
        {
            // Finishes sample i of this chunk from averages already stored, so the detector step
            // of the next chunk below cannot disturb it.
            gainStep<fixedRate> (*s, c, g, now.desired[i], fixedRate ? 0.0f : now.inverseDesired[i], now.detectorAverages[i]);
            gains[i] = g.compressorGain;

            if constexpr (carriedDetector)
            {
                next.detectorAverages[i] = valueOf (detector);
                detector = detectorStep (detector, next.attenuations[i], next.risingRates[i]);
            }
            else if constexpr (decltype (withDetector)::value)
            {
                next.detectorAverages[i] = detectorAverage;
                const auto attenuation = next.attenuations[i];
                const auto detectorRate = attenuation > detectorAverage ? next.risingRates[i] : 1.0f;
                detectorAverage = juce::jmin (1.0f, detectorAverage + (attenuation - detectorAverage) * detectorRate);

                if (! std::isfinite (detectorAverage))
                    detectorAverage = 1.0f;
            }

            if constexpr (decltype (withMeter)::value)
                meter = meterStep (meter, levels[i], release);
        }

        // Written back only when the register did the stepping. On the checked path
        // detectorAverage was updated directly, and `detector` still holds the value from before
        // the loop.
        if constexpr (carriedDetector)
            detectorAverage = valueOf (detector);

        if constexpr (decltype (withMeter)::value)
            meteringGain = valueOf (meter);
    };

    using Yes = std::true_type;
    using No = std::false_type;

    auto gainsWith = [&] (auto withDetector, auto withMeter, DetectedChunk<chunkSize>& now, DetectedChunk<chunkSize>& next,
                          const float* levels, int from, int to)
    {
        if (fixedRelease)
        {
            // The flag of `next` counts only if its detector is stepped here. Without a next chunk
            // it may be left over from an earlier one.
            if (next.bounded || ! decltype (withDetector)::value)
                together (Yes(), Yes(), withDetector, withMeter, now, next, levels, from, to);
            else
                together (Yes(), No(), withDetector, withMeter, now, next, levels, from, to);
        }
        else
        {
            if (next.bounded || ! decltype (withDetector)::value)
                together (No(), Yes(), withDetector, withMeter, now, next, levels, from, to);
            else
                together (No(), No(), withDetector, withMeter, now, next, levels, from, to);
        }
    };

    if (numSamples <= 0)
        return;

    // The first chunk has no earlier gains to share a loop with, so its detector runs alone. The
    // order is fixed: levels, then averages, then the desired gains made from them.
    detect (chunks[0], 0);
    detectorSteps (chunks[0], 0, chunks[0].count);
    desire (chunks[0]);
    int meterCount = 0;

    for (int start = 0, k = 0; start < numSamples; start += chunkSize, ++k)
    {
        auto& now = chunks[k & 1];
        auto& next = chunks[(k + 1) & 1];
        const auto count = now.count;
        const auto* levels = meterLevels[(k + 1) & 1];
        // By now detectorAverage has passed the last sample of `now`, which makes it the right
        // starting value for judging the next chunk.
        const auto nextCount = start + count < numSamples ? (detect (next, start + count), next.count) : 0;

        // Every chunk but the last is full: the next one is never longer than this one,
        // and the one before never shorter.
        if (meterCount > 0)
        {
            // With 150 samples, the second pass has 64 gains but only 22 samples to detect ahead:
            // samples 0 to 21 run all three recursions, 22 to 63 only gain and meter.
            gainsWith (Yes(), Yes(), now, next, levels, 0, nextCount);
            gainsWith (No(), Yes(), now, next, levels, nextCount, count);
        }
        else
        {
            gainsWith (Yes(), No(), now, next, levels, 0, nextCount);
            gainsWith (No(), No(), now, next, levels, nextCount, count);
        }

        // Catches up the meter when this chunk is shorter than the one before: in the last pass of
        // 150 samples, levels 22 to 63 are still due. Otherwise the range is empty.
        meterSteps (levels, count, meterCount);

        // Has to wait for the loops above, which fill the averages it reads.
        if (nextCount > 0)
            desire (next);

        // Copies the samples out through the line before any output of this chunk is written,
        // which lets inputs and outputs be the same buffers.
        runLines<width> (*s, n, preGain, writePosition, readPosition, inL + start, inR + start, delayedL, delayedR, count);
        applyGains<width> (gains, delayedL, delayedR, wetGain, dry, outL + start, outR + start, meterLevels[k & 1], count);
        meterCount = count;

        // No later pass will pick up the last chunk's meter levels, so they are taken here.
        if (start + count >= numSamples)
            meterSteps (meterLevels[k & 1], 0, count);
    }

    // An attack peak may still be held as a bare ratio. It must join largestAttackDifference
    // before that is stored below, or the next block would start without it.
    g.takePendingPeak();
    s->detectorAverage = detectorAverage;
    s->compressorGain = g.compressorGain;
    s->largestAttackDifference = g.largestAttackDifference;
    s->meteringGain.store (meteringGain);
    s->writePosition = writePosition;
    s->readPosition = readPosition;
}

#if CORVANE_COMPRESSOR_WIDE
CORVANE_WIDE_KERNEL void processWide (Compressor_state* s, int numSamples, float** inputs, float** outputs) noexcept
{
    processWithLanes<8> (s, numSamples, inputs, outputs);
}
#endif
}

void compressor_process (Compressor_state* s, int numSamples, float** inputs, float** outputs, int) noexcept
{
   #if CORVANE_COMPRESSOR_WIDE
    // Asked on each call, so a change of the switch takes hold at the next block.
    if (hasWideLanes())
        return processWide (s, numSamples, inputs, outputs);
   #endif

    // Where no vector lanes are compiled in, the width has no effect and the scalar loops handle
    // all samples.
    processWithLanes<4> (s, numSamples, inputs, outputs);
}

//==============================================================================
namespace
{
    /** The release rate less 1 for a ratio of gain to desired gain, in double precision,
        from the release cubic as the kernel's formula evaluates it. */
    double exactReleaseExcess (const Compressor_state& s, double ratio) noexcept
    {
        const auto difference = 20.0 * std::log10 (ratio);
        // Maps −12 to 0 dB onto 0 to 3, the range of the four zone points; −6 dB gives 1.5. Ratios
        // outside are held at the ends.
        const auto x = difference < -12.0 ? 0.0 : 0.25 * (std::min (0.0, difference) + 12.0);
        const auto frames = (((double) s.releaseC3 * x + (double) s.releaseC2) * x + (double) s.releaseC1) * x
                             + (double) s.releaseC0;
        // The rate raises the gain by 1 dB in `frames` samples. For 1152 frames the excess is
        // about 0.0001, small enough that subtracting 1 from the rate would lose digits.
        return std::expm1 (std::log (10.0) / (20.0 * frames));
    }

    /** The ratio at position t in [0, 1] of a segment of the release table. */
    double releaseSegmentRatio (int segment, double t) noexcept
    {
        constexpr int perOctave = Compressor_state::releaseSegmentsPerOctave;
        // Must match how releaseExcessFor splits a ratio's bits. Segment 40 at t = 0.5 is 0.25 · 2
        // · (1 + 8.5 / 32) = 0.6328125, and that ratio leads back to segment 40 and 0.5.
        return 0.25 * (double) (1 << (segment / perOctave)) * (1.0 + ((double) (segment % perOctave) + t) / perOctave);
    }

    float evaluateSegment (const float* c, float t) noexcept
    {
        // The same operations in the same order as in releaseExcessFor, so that the check sees the
        // kernel's rounding.
        return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
    }

    /** Interpolates each segment at its four Chebyshev nodes and checks the result, in
        the single precision the kernel evaluates it in, against the formula. */
    void fitReleaseRate (Compressor_state& s) noexcept
    {
        constexpr int segments = Compressor_state::releaseSegments;
        constexpr double tolerance = 2.0e-6;
        const auto pi = juce::MathConstants<double>::pi;
        bool fitted = true;

        // Stops at the first segment that misses the tolerance. The rows after it are then stale,
        // which does no harm because gainStep leaves the table alone while releaseFitted is false.
        for (int segment = 0; segment < segments && fitted; ++segment)
        {
            // The first segment starts below the ratio where the cubic starts.
            const auto low = segment == 0 ? ((double) releaseFloorRatio / 0.25 - 1.0) * Compressor_state::releaseSegmentsPerOctave
                                          : 0.0;
            double nodes[4], values[4];

            for (int k = 0; k < 4; ++k)
            {
                // Spreads the nodes over [low, 1]. In segment 0 low is about 0.15, which keeps
                // them off the flat part below −12 dB, where a single cubic could not follow the
                // bend.
                nodes[k] = 0.5 * (low + 1.0) + 0.5 * (1.0 - low) * std::cos ((2 * k + 1) * pi / 8.0);
                values[k] = exactReleaseExcess (s, releaseSegmentRatio (segment, nodes[k]));
            }

            // Newton's divided differences, then the monomial coefficients in t.
            for (int level = 1; level < 4; ++level)
                for (int k = 3; k >= level; --k)
                    values[k] = (values[k] - values[k - 1]) / (nodes[k] - nodes[k - level]);

            // values[k] is now the k-th divided difference; the last one is the coefficient of t³,
            // and the loop below multiplies the factors out from there.
            double coefficients[4] = { values[3], 0.0, 0.0, 0.0 };
            int degree = 0;

            for (int k = 2; k >= 0; --k)
            {
                // coefficients · (t − nodes[k]) + values[k]
                for (int d = degree + 1; d > 0; --d)
                    coefficients[d] = coefficients[d - 1] - nodes[k] * coefficients[d];

                // Comes after the loop because coefficients[1] is made from the old constant term.
                coefficients[0] = values[k] - nodes[k] * coefficients[0];
                ++degree;
            }

            for (int d = 0; d < 4; ++d)
                s.releaseExcess[segment][d] = (float) coefficients[d];

            for (int k = 0; k <= 16 && fitted; ++k)
            {
                const auto t = low + (1.0 - low) * k / 16.0;
                const auto exact = exactReleaseExcess (s, releaseSegmentRatio (segment, t));
                const auto got = (double) evaluateSegment (s.releaseExcess[segment], (float) t);
                // The error allowed is relative. A rate of 1 or less, an infinity or a NaN also
                // fails, which leaves such settings to the formula in gainStep.
                fitted = exact > 0.0 && std::isfinite (exact) && std::abs (got - exact) <= tolerance * exact;
            }
        }

        // A ratio of exactly 1 has the next exponent up, so its bits select row 64 with t = 0.
        // Only the constant term counts there.
        const auto atUnity = exactReleaseExcess (s, 1.0);
        s.releaseExcess[segments][0] = (float) atUnity;
        s.releaseExcess[segments][1] = s.releaseExcess[segments][2] = s.releaseExcess[segments][3] = 0.0f;
        s.releaseFitted = fitted && atUnity > 0.0 && std::isfinite (atUnity);
    }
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
    // 10 ms of samples: 480 at 48 kHz. Very high rates are held to the size of the line arrays.
    state.lineLength = juce::jmax (1, juce::jmin (Compressor_state::maxLineLength, (int) (newSampleRate * 0.01)));
    juce::FloatVectorOperations::clear (state.lineL, state.lineLength);
    juce::FloatVectorOperations::clear (state.lineR, state.lineLength);
    compressorSampleRate = newSampleRate;
    state.meteringGain.store (1.0f);
    // 1 − exp (x) for a tiny x, without losing its digits to the subtraction.
    state.meteringRelease = -std::expm1 (-1.0f / ((float) newSampleRate * 0.1f));
}

// Call after setSampleRate, and again whenever a release zone or the rate changes, since the
// kernel reads only what is derived here. At 48 kHz the attack is 480 frames, the fixed release
// 1152 and the saturation release 120.
void Compressor<float>::updateTimeConstants() noexcept
{
    const auto sr = (float) compressorSampleRate;
    const auto attackFrames = juce::jmax (1.0f, 0.01f * sr);
    state.inverseAttackFrames = 1.0f / attackFrames;
    state.fixedReleaseFrames = 0.024f * sr;
    state.inverseSaturationReleaseFrames = 1.0f / (0.0025f * sr);

    // Frames per dB of release when the gain lies 12, 8, 4 and 0 dB below the desired gain. With
    // the default zones at 48 kHz they run from about 104 to 1129, so a deep gap closes faster
    // than a shallow one.
    const auto y1 = state.fixedReleaseFrames * state.releaseZone1;
    const auto y2 = state.fixedReleaseFrames * state.releaseZone2;
    const auto y3 = state.fixedReleaseFrames * state.releaseZone3;
    const auto y4 = state.fixedReleaseFrames * state.releaseZone4;

    // The cubic through the four zone points at x = 0, 1, 2 and 3.
    state.releaseC3 = (-y1 + 3.0f * y2 - 3.0f * y3 + y4) / 6.0f;
    state.releaseC2 = y1 - 2.5f * y2 + 2.0f * y3 - 0.5f * y4;
    state.releaseC1 = (-11.0f * y1 + 18.0f * y2 - 9.0f * y3 + 2.0f * y4) / 6.0f;
    state.releaseC0 = y1;
    // Last, because the fit evaluates the cubic just computed.
    fitReleaseRate (state);
}

float Compressor<float>::getFullRangeGain() const noexcept
{
    const auto& s = state;
    const auto t = s.linearThreshold;

    // A threshold above full scale leaves a full-scale input unchanged.
    if (t > 1.0f)
        return 1.0f;

    // The curve at 0 dB, where the output level is itself the gain. The two lines below do the
    // same for an input inside and past the knee.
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
        // A placeholder: with a hard knee the curve never evaluates the knee formula.
        s.kneeConstant = 5.0f;
    }
    else
    {
        // Fit K so that the knee curve's slope in dB at the knee end equals the slope.
        const auto t = s.linearThreshold;
        const auto x1 = decibelsToGain (s.threshold + s.knee);
        // Bisects on a logarithmic scale, since K may span five decades: if 5 proves too large,
        // the next try is √(0.1 · 5) ≈ 0.71. Fifteen steps pin a K within the range to better than
        // 0.1 percent.
        auto minK = 0.1f, maxK = 10000.0f, k = 5.0f;

        for (int i = 0; i < 15; ++i)
        {
            // The slope in dB is x · y′ / y for the knee curve y, here at x1 with the exponential
            // multiplied through. It falls from near 1 towards 0 as k grows, so too small a value
            // means k is too large.
            const auto m = x1 * k / (std::exp (k * (x1 - t)) * (k * t + 1.0f) - 1.0f);

            if (m < s.slope)
                maxK = k;
            else
                minK = k;

            k = std::sqrt (minK * maxK);
        }

        s.kneeConstant = k;
        // Needs the final K, and must precede the make-up below, which reads this level through
        // getFullRangeGain.
        s.kneeEndLevel = gainToDecibels (kneeCurve (x1, t, k));
    }

    auto master = decibelsToGain (s.postGain);

    // Gives back 60 percent, in dB, of what full scale loses: a curve gain of −15 dB adds 9 dB, a
    // factor of about 2.8.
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
    // Runs once all the fields above are set, as the knee fit and the make-up read them together.
    calculateMasterGain();
}
}
