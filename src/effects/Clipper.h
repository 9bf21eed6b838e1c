#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include <atomic>

/** Input gain into a soft-knee clipper whose knee starts at the threshold; the output
    is held just below full scale.

    Threads: process on the audio thread. setThreshold and setInputGain come from
    parameter callbacks on any thread: they only store the new target in an atomic,
    and the audio thread hands it to its ramp at the start of the next block.
    setSampleRate before processing at a rate.
*/
class Clipper  : public corvane::AudioComponent
{
public:
    Clipper();

    void process (float* left, float* right, int numSamples) override;
    using corvane::AudioComponent::process;

    /** Both ramps take 20 ms; a setting pending from before jumps in at once. */
    void setSampleRate (double newSampleRate) override;

    /** Nothing to hold: skipped while neither ramp moves. */
    int getSilentSamplesToRest() const noexcept override   { return 0; }
    bool skipSilence (int numSamples) noexcept override;

    void setThreshold (float decibels) noexcept;
    void setInputGain (float decibels) noexcept;

    float getThresholdTarget() const noexcept       { return thresholdTarget.load (std::memory_order_relaxed); }
    float getInputGainTarget() const noexcept       { return inputGainTarget.load (std::memory_order_relaxed); }

    /** The curve for one sample at threshold t (linear, 0 < t ≤ 1). */
    static float clip (float x, float t) noexcept
    {
        float y = x;

        if (x > t)
            y = t + (1.0f - t) * (1.0f - t / x);
        else if (x < -t)
            y = -(t + (1.0f - t) * (1.0f - t / -x));

        return juce::jlimit (-ceiling, ceiling, y);
    }

    static constexpr float ceiling = 0.999999f;

    // Audio thread only.
    corvane::LinearRamp threshold, inputGain;

private:
    std::atomic<float> thresholdTarget { 0.0f }, inputGainTarget { 0.0f };
};
