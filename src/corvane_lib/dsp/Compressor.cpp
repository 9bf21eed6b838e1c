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
    if (x < s.linearThreshold)
        return x;

    if (s.knee <= 0.0f)
        return decibelsToGain ((gainToDecibels (x) - s.threshold) * s.slope + s.threshold);

    if (x < s.kneeEnd)
        return kneeCurve (x, s.linearThreshold, s.kneeConstant);

    return decibelsToGain ((gainToDecibels (x) - s.threshold - s.knee) * s.slope + s.kneeEndLevel);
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
