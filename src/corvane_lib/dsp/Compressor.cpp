#include "corvane_lib/dsp/Compressor.h"

#include <cmath>

namespace corvane
{
namespace
{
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

    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (detectorAverage))
            detectorAverage = 1.0f;

        // The sine warp of step 9 turns this back into the detector average.
        const auto desiredGain = std::asin (detectorAverage) * 0.63661975f;
        auto difference = gainToDecibels (compressorGain / desiredGain);
        float envelopeRate;

        if (difference < 0.0f)
        {
            if (! std::isfinite (difference))
                difference = -1.0f;

            largestAttackDifference = -1.0f;
            const auto x = difference < -12.0f ? 0.0f : 0.25f * (juce::jmin (0.0f, difference) + 12.0f);
            const auto releaseFrames = s->fixedRelease
                                         ? s->fixedReleaseFrames
                                         : ((s->releaseC3 * x + s->releaseC2) * x + s->releaseC1) * x + s->releaseC0;
            envelopeRate = decibelsToGain (1.0f / releaseFrames);
        }
        else
        {
            if (! std::isfinite (difference))
                difference = 1.0f;

            if (largestAttackDifference == -1.0f || largestAttackDifference < difference)
                largestAttackDifference = difference;

            envelopeRate = 1.0f - std::pow (0.25f / juce::jmax (0.5f, largestAttackDifference),
                                            s->inverseAttackFrames);
        }

        const auto l = inL[i] * s->preGain;
        const auto r = inR[i] * s->preGain;
        s->lineL[writePosition] = l;
        s->lineR[writePosition] = r;
        const auto level = juce::jmax (std::abs (l), std::abs (r));

        const auto attenuation = level < 0.0001f ? 1.0f : compressor_curve (*s, level) / level;

        const auto detectorRate = attenuation > detectorAverage
            ? decibelsToGain (juce::jmax (2.0f, -gainToDecibels (attenuation)) * s->inverseSaturationReleaseFrames) - 1.0f
            : 1.0f;
        detectorAverage += (attenuation - detectorAverage) * detectorRate;
        detectorAverage = juce::jmin (1.0f, detectorAverage);

        if (! std::isfinite (detectorAverage))
            detectorAverage = 1.0f;

        if (envelopeRate < 1.0f)
            compressorGain += (desiredGain - compressorGain) * envelopeRate;
        else
            compressorGain = juce::jmin (1.0f, compressorGain * envelopeRate);

        const auto warped = std::sin (compressorGain * 1.5707964f);
        const auto total = s->wet * s->masterGain * warped + s->dry;

        const auto meterLevel = gainToDecibels (warped);
        meteringGain = meterLevel < meteringGain ? meterLevel
                                                 : meteringGain + (meterLevel - meteringGain) * s->meteringRelease;

        outL[i] = s->lineL[readPosition] * total;
        outR[i] = s->lineR[readPosition] * total;

        if (++writePosition >= n)  writePosition = 0;
        if (++readPosition >= n)   readPosition = 0;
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
