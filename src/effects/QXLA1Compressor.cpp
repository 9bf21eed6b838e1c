#include "effects/QXLA1Compressor.h"

#include <cmath>

QXLA1Compressor::QXLA1Compressor()
{
    state.slope = 0.5f;
    calculateMasterGain();
    state.knee = 2.0f;
    calculateMasterGain();
    // Fixed at the end of a 2 dB knee above 0 dB; the threshold setting never moves it.
    state.kneeEnd = 1.2589254f;
    calculateMasterGain();
    state.postGain = 0.0f;
    calculateMasterGain();
    state.fixedRelease = false;
    calculateMasterGain();
    state.makeUpEnabled = false;
    calculateMasterGain();

    Compressor<float>::setSampleRate (44100.0);
    updateTimeConstants();
}

float QXLA1Compressor::slopeForChoice (float choice) noexcept
{
    const auto n = std::floor ((double) choice + 0.000000015 + 0.5);

    if (n == 1.0)  return 0.25f;
    if (n == 2.0)  return 0.1f;
    return 0.5f;
}

void QXLA1Compressor::setRatioChoice (float choice)
{
    if (! std::isnan (choice))
        pendingRatio.store (choice, std::memory_order_relaxed);
}

void QXLA1Compressor::setThresholdDecibels (float decibels)
{
    if (std::isfinite (decibels))
        pendingThreshold.store (decibels, std::memory_order_relaxed);
}

void QXLA1Compressor::setMakeUpDecibels (float decibels)
{
    if (std::isfinite (decibels))
        pendingMakeUp.store (decibels, std::memory_order_relaxed);
}

void QXLA1Compressor::resetLines()
{
    resetRequested.store (true, std::memory_order_release);
}

void QXLA1Compressor::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    Compressor<float>::setSampleRate (newSampleRate);
    applyPendingSettings();
}

void QXLA1Compressor::applyPendingSettings() noexcept
{
    if (resetRequested.exchange (false, std::memory_order_acquire))
    {
        juce::FloatVectorOperations::clear (state.lineL, corvane::Compressor_state::maxLineLength);
        juce::FloatVectorOperations::clear (state.lineR, corvane::Compressor_state::maxLineLength);
        state.writePosition = state.readPosition = 0;
    }

    // The settings are taken in the order the parameters are bound: ratio, threshold,
    // make-up, so the knee is fitted to the ratio chosen before the threshold.
    const auto ratio = pendingRatio.load (std::memory_order_relaxed);

    if (! std::isnan (ratio) && ratio != appliedRatio)
    {
        appliedRatio = ratio;
        state.slope = slopeForChoice (ratio);
    }

    const auto threshold = pendingThreshold.load (std::memory_order_relaxed);
    const auto makeUp = pendingMakeUp.load (std::memory_order_relaxed);
    bool refit = false;

    if (! std::isnan (threshold) && threshold != appliedThreshold)
    {
        appliedThreshold = threshold;
        state.threshold = threshold;
        state.linearThreshold = (float) std::pow (10.0, (double) threshold / 20.0);
        refit = true;
    }

    if (! std::isnan (makeUp) && makeUp != appliedMakeUp)
    {
        appliedMakeUp = makeUp;
        state.postGain = makeUp;
        refit = true;
    }

    if (refit)
        calculateMasterGain();
}

void QXLA1Compressor::process (float* left, float* right, int numSamples)
{
    applyPendingSettings();
    Compressor<float>::process (left, right, numSamples);
}
