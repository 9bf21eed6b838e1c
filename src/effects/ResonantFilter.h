#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "effects/StereoTPTFilter.h"

#include <juce_dsp/juce_dsp.h>
#include <atomic>

/** A resonant state-variable filter run in place on a stereo pair: the base of the
    "Highcut" (LowpassFilter) and "Lowcut" (HighpassFilter) effects.

    The cutoff is held below 0.49 × the sample rate when the coefficients are made, so
    that the top of the parameter range stays a valid filter at low sample rates.

    Threads: setCutoff, setResonance and reset run on whichever thread changes a
    parameter or loads a preset and only store atomics; process() takes them over at the
    start of its next block on the audio thread. setSampleRate runs while no block is
    being processed.
*/
class ResonantFilter  : public corvane::AudioComponent
{
public:
    /** Longer blocks are processed in pieces of this size. */
    static constexpr int maxBlockSize = 4096;
    /** The highest cutoff used, as a fraction of the sample rate. */
    static constexpr double maxCutoffRatio = 0.49;

    void setCutoff (float hz);
    /** 0 .. 0.95; the filter's Q is (5 × resonance + 1) / √2. */
    void setResonance (float resonance);
    /** Zero-fills both channel states before the next block. */
    void reset();
    void applyPendingReset() noexcept override;
    bool isResetPending() const noexcept override   { return resetRequested.load (std::memory_order_acquire); }

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using AudioComponent::process;

    /** first.process and then second.process, in one pass (see StereoTPTFilter::processPair). */
    static void processPair (ResonantFilter& first, ResonantFilter& second, float* left, float* right,
                             int numSamples) noexcept;

    /** 50 ms: a resonant filter at the lowest cutoff rings for about half of that. */
    int getSilentSamplesToRest() const noexcept override   { return (int) (0.05 * sampleRate); }
    /** Nothing runs on without input; pending settings are taken as process would. */
    bool skipSilence (int numSamples) noexcept override;

    /** The Q and cutoff the filter runs with (after the safe limit). */
    float getQ() const noexcept                 { return filter.getResonance(); }
    float getEffectiveCutoff() const noexcept   { return filter.getCutoffFrequency(); }

protected:
    ResonantFilter (juce::dsp::StateVariableTPTFilterType type, float initialCutoff);

private:
    void applyPendingSettings() noexcept;
    void updateCoefficients() noexcept;

    std::atomic<float> pendingCutoff, pendingResonance { 0.0f };
    std::atomic<bool> resetRequested { false };
    float cutoff, resonance = 0.0f;
    const juce::dsp::StateVariableTPTFilterType filterType;
    /** Holds the settings; `stereo` runs the recursion. */
    juce::dsp::StateVariableTPTFilter<float> filter;
    StereoTPTFilter stereo;

    JUCE_DECLARE_NON_COPYABLE (ResonantFilter)
};

/** "Highcut": a resonant low-pass. */
class LowpassFilter  : public ResonantFilter
{
public:
    LowpassFilter() : ResonantFilter (juce::dsp::StateVariableTPTFilterType::lowpass, 200000.0f) {}
};

/** "Lowcut": a resonant high-pass. */
class HighpassFilter  : public ResonantFilter
{
public:
    HighpassFilter() : ResonantFilter (juce::dsp::StateVariableTPTFilterType::highpass, 30.0f) {}
};
