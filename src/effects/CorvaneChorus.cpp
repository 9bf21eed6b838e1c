/*
 * Turns settings left in atomics into chorus and split-filter state, then runs the audio in pieces
 * that fit the low-band buffers. Rate changes, processing and silent blocks all go through
 * applyPendingSettings, which carries out a requested reset before it reads the settings. The
 * split coefficient depends on both frequency and sample rate, so a change of either leads to
 * updateSplit. The filter memories carry over from piece to piece until a reset.
 */
#include "effects/CorvaneChorus.h"
#include "corvane_lib/dsp/FiniteSamples.h"

#include <cmath>

CorvaneChorus::CorvaneChorus()
    : lowBandL ((size_t) maxBlockSize, true),
      lowBandR ((size_t) maxBlockSize, true)
{
    enabled = true;
    chorus.delayTime = 0.0f;
    chorus.depthTime = 0.0f;
    chorus.mix.setCurrentAndTarget (0.0f);
    setSampleRate (44100.0);
}

//==============================================================================
void CorvaneChorus::setRate (float hz)
{
    // NaN is kept to mean "never set", so a non-finite value is dropped and the previous one
    // stays.
    if (std::isfinite (hz))
        pendingRate.store (hz, std::memory_order_relaxed);
}

void CorvaneChorus::setDepthMilliseconds (float milliseconds)
{
    if (std::isfinite (milliseconds))
        pendingDepthMs.store (milliseconds, std::memory_order_relaxed);
}

void CorvaneChorus::setMix (float mix)
{
    if (std::isfinite (mix))
        pendingMix.store (mix, std::memory_order_relaxed);
}

void CorvaneChorus::setLowpassFrequency (float hz)
{
    if (std::isfinite (hz))
        pendingSplitHz.store (hz, std::memory_order_relaxed);
}

//==============================================================================
void CorvaneChorus::setSampleRate (double newSampleRate)
{
    // The negated comparison also turns away NaN; the old rate then stays in force.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    applyPendingSettings();
    chorus.setSampleRate (newSampleRate);
    // The split keeps its frequency, not the coefficient of the old rate.
    updateSplit();
}

void CorvaneChorus::applyPendingReset() noexcept
{
    // The exchange takes and clears the request in one step, so one made during the reset waits
    // for the next call.
    if (resetRequested.exchange (false, std::memory_order_acquire))
    {
        chorus.reset();
        lowL = lowR = 0.0f;
    }
}

void CorvaneChorus::applyPendingSettings() noexcept
{
    applyPendingReset();

    const auto rate = pendingRate.load (std::memory_order_relaxed);

    // The applied value starts as NaN, which equals nothing, so the first real setting gets
    // through.
    if (! std::isnan (rate) && rate != appliedRate)
    {
        appliedRate = rate;
        chorus.setRate (rate);
    }

    const auto depthMs = pendingDepthMs.load (std::memory_order_relaxed);

    if (! std::isnan (depthMs) && depthMs != appliedDepthMs)
    {
        appliedDepthMs = depthMs;
        chorus.depthTime = depthMs;
        // Depth in samples: 5 ms at 48000 Hz gives 240.
        chorus.depth = ((float) sampleRate / 1000.0f) * depthMs;
    }

    const auto mix = pendingMix.load (std::memory_order_relaxed);

    if (! std::isnan (mix))
        chorus.mix.setTarget (mix);

    const auto splitHz = pendingSplitHz.load (std::memory_order_relaxed);

    if (! std::isnan (splitHz) && splitHz != appliedSplitHz)
    {
        appliedSplitHz = splitHz;
        updateSplit();
    }
}

// For example, 1200 Hz at 48000 gives 1 − 2400 / 48000 = 0.95.
void CorvaneChorus::updateSplit() noexcept
{
    if (std::isnan (appliedSplitHz))
        return;

    // 1 − 2f / rate, held in [0, 1): at or above half the rate the low band takes it all.
    splitCoefficient = (float) juce::jlimit (0.0, 0.999999, 1.0 - 2.0 * (double) appliedSplitHz / sampleRate);
    splitCoefficientL = splitCoefficientR = splitCoefficient;
}

//==============================================================================
void CorvaneChorus::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    applyPendingSettings();

    // 10000 samples run as 4096, 4096 and 1808.
    for (int start = 0; start < numSamples; start += maxBlockSize)
        processPiece (left + start, right + start, juce::jmin (maxBlockSize, numSamples - start));
}

bool CorvaneChorus::skipSilence (int numSamples) noexcept
{
    // Comes first so that the chorus decides with the newest mix target.
    applyPendingSettings();
    return chorus.skipSilence (numSamples);
}

void CorvaneChorus::processPiece (float* left, float* right, int numSamples) noexcept
{
    // The split works on copies of the filter memories, so they must be stored back afterwards.
    corvane::StereoChorus::Split split { splitCoefficientL, splitCoefficientR, lowL, lowR, lowBandL.get(), lowBandR.get() };
    chorus.processSplit (left, right, numSamples, split);
    lowL = split.lowL;
    lowR = split.lowR;

    juce::FloatVectorOperations::add (left, lowBandL.get(), numSamples);
    juce::FloatVectorOperations::add (right, lowBandR.get(), numSamples);
}
