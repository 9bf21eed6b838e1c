#pragma once

#include "corvane_lib/dsp/StereoChorus.h"

#include <atomic>
#include <limits>

/** The "Chorus" effect: each channel is split by a one-pole low-pass; the low band stays
    dry and centred, the high band runs through a stereo chorus, and the low band is
    added back.

    Threads: the setters run on whichever thread changes a parameter and only store
    atomics; process() takes them over at the start of its next block on the audio
    thread. setSampleRate runs while no block is being processed.
*/
class CorvaneChorus  : public corvane::AudioComponent
{
public:
    /** Longer blocks are processed in pieces of this size. */
    static constexpr int maxBlockSize = 4096;

    CorvaneChorus();

    void setRate (float hz);
    void setDepthMilliseconds (float milliseconds);
    /** 0 .. 0.5, ramped over 40 ms. */
    void setMix (float mix);
    /** The split frequency between the dry low band and the chorused high band. */
    void setLowpassFrequency (float hz);

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using AudioComponent::process;

    /** The chorus lines, and 50 ms for the split filter. */
    int getSilentSamplesToRest() const noexcept override
    {
        return corvane::StereoChorus::lineSize + (int) (0.05 * sampleRate);
    }

    /** The LFOs and lines move on; not while the mix ramps. */
    bool skipSilence (int numSamples) noexcept override;

    /** Empties the chorus and restarts its LFOs before its next block (any thread). */
    void reset() noexcept       { resetRequested.store (true, std::memory_order_release); }
    void applyPendingReset() noexcept override;
    bool isResetPending() const noexcept override   { return resetRequested.load (std::memory_order_acquire); }

    const corvane::StereoChorus& getChorus() const noexcept   { return chorus; }

    /** The settings as the parameters last handed them over; NaN where never set. */
    struct Settings { float rate, depthMs, mix, lowpassHz; };

    Settings getSettings() const noexcept
    {
        return { pendingRate.load(), pendingDepthMs.load(), pendingMix.load(), pendingSplitHz.load() };
    }

private:
    static constexpr float notSet = std::numeric_limits<float>::quiet_NaN();

    void applyPendingSettings() noexcept;
    void updateSplit() noexcept;
    void processPiece (float* left, float* right, int numSamples) noexcept;

    std::atomic<bool> resetRequested { false };
    std::atomic<float> pendingRate { notSet }, pendingDepthMs { notSet }, pendingMix { notSet }, pendingSplitHz { notSet };
    float appliedRate = notSet, appliedDepthMs = notSet, appliedSplitHz = notSet;

    float splitCoefficientL = 0.0f, splitCoefficientR = 0.0f, splitCoefficient = 0.0f;
    float lowL = 0.0f, lowR = 0.0f;
    juce::HeapBlock<float> lowBandL, lowBandR;
    corvane::StereoChorus chorus;

    JUCE_DECLARE_NON_COPYABLE (CorvaneChorus)
};
