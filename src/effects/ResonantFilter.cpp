/*
 * Runs a resonant low-pass or high-pass in place on a stereo pair. The JUCE filter only turns
 * cutoff and resonance into coefficients; these are copied to the stereo recursion, which
 * processes the audio. Setters and reset leave their requests in atomics, and process, processPair
 * and skipSilence collect them before doing anything else with the settings.
 */
#include "effects/ResonantFilter.h"
#include "corvane_lib/dsp/FiniteSamples.h"

#include <cmath>

ResonantFilter::ResonantFilter (juce::dsp::StateVariableTPTFilterType type, float initialCutoff)
    : pendingCutoff (initialCutoff), cutoff (initialCutoff), filterType (type)
{
    setSampleRate (44100.0);
}

void ResonantFilter::setCutoff (float hz)
{
    // A NaN or infinity is dropped and the previous request stays. A stored NaN would compare
    // unequal to itself in applyPendingSettings and force new coefficients on every block.
    if (std::isfinite (hz))
        pendingCutoff.store (hz, std::memory_order_relaxed);
}

void ResonantFilter::setResonance (float newResonance)
{
    if (std::isfinite (newResonance))
        pendingResonance.store (newResonance, std::memory_order_relaxed);
}

void ResonantFilter::reset()
{
    resetRequested.store (true, std::memory_order_release);
}

void ResonantFilter::applyPendingReset() noexcept
{
    // The exchange reads and clears the flag in one step, so a request arriving during the reset
    // is kept for the next block.
    if (resetRequested.exchange (false, std::memory_order_acquire))
        stereo.reset();
}

void ResonantFilter::setSampleRate (double newSampleRate)
{
    // Written as a negation so that NaN is refused too; the earlier rate and coefficients then
    // stay in use.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    filter.setType (filterType);
    filter.prepare ({ newSampleRate, (juce::uint32) maxBlockSize, 2 });
    cutoff = pendingCutoff.load (std::memory_order_relaxed);
    resonance = pendingResonance.load (std::memory_order_relaxed);
    updateCoefficients();
    filter.reset();
    stereo.reset();
    enabled = true;
}

void ResonantFilter::applyPendingSettings() noexcept
{
    applyPendingReset();

    const auto newCutoff = pendingCutoff.load (std::memory_order_relaxed);
    const auto newResonance = pendingResonance.load (std::memory_order_relaxed);

    // The unlimited request is compared, so a cutoff above the limit doesn't cause a recalculation
    // every block.
    if (newCutoff != cutoff || newResonance != resonance)
    {
        cutoff = newCutoff;
        resonance = newResonance;
        updateCoefficients();
    }
}

void ResonantFilter::updateCoefficients() noexcept
{
    // tan (π f / rate) stops describing a filter at half the rate; below 1 Hz there is
    // nothing left to hear.
    const auto top = (float) (maxCutoffRatio * sampleRate);
    // At 44100 Hz a request of 200000 runs at 21609 Hz; cutoff itself keeps 200000, so a higher
    // rate later raises the limit.
    filter.setCutoffFrequency (juce::jlimit (1.0f, top, cutoff));
    // A negative resonance would give a Q of 0 or less, an unstable filter.
    filter.setResonance ((5.0f * juce::jmax (0.0f, resonance) + 1.0f) / 1.4142135f);
    stereo.setCoefficientsFrom (filter, sampleRate);
}

bool ResonantFilter::skipSilence (int) noexcept
{
    applyPendingSettings();
    return true;
}

void ResonantFilter::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    applyPendingSettings();

    // 10000 samples run as 4096, 4096 and 1808.
    for (int start = 0; start < numSamples; start += maxBlockSize)
        stereo.process (left + start, right + start, juce::jmin (maxBlockSize, numSamples - start));
}

void ResonantFilter::processPair (ResonantFilter& first, ResonantFilter& second, float* left, float* right,
                                  int numSamples) noexcept
{
    jassert (&first != &second);
    corvane::makeFinite (left, right, numSamples);
    first.applyPendingSettings();
    // The second's own guard runs sample by sample inside the pass, on the first's output.
    second.applyPendingSettings();

    for (int start = 0; start < numSamples; start += maxBlockSize)
        StereoTPTFilter::processPair (first.stereo, second.stereo, left + start, right + start,
                                      juce::jmin (maxBlockSize, numSamples - start));
}
