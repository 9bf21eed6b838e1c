#pragma once

#include "effects/CorvanePlateReverb.h"
#include "effects/StereoTPTFilter.h"

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <limits>

/** The "Reverb" effect, and the processor's drum reverb: the input is high-passed at
    200 Hz, run fully wet through a plate reverb, and mixed with the dry signal (mix 0.5
    gives both at unity).

    Threads: the setters and reset() run on whichever thread changes a parameter or
    loads a preset and only store atomics; process() takes them over at the start of its
    next block on the audio thread (a reset there zero-fills well under a megabyte).
    setSampleRate runs while no block is being processed, and is the only call that
    allocates.
*/
class DuvoZE1Reverb  : public corvane::ReverbBase
{
public:
    /** Longer blocks are processed in pieces of this size. */
    static constexpr int maxBlockSize = 4096;

    DuvoZE1Reverb();

    void setPreDelay (float milliseconds) override;
    /** A frequency in Hz: the plate's input bandwidth. */
    void setHighCut (float hz) override;
    /** The tank's feedback gain, 0.1 .. 1. */
    void setDecayTime (float decay) override;
    /** A frequency in Hz: the tank's damping. */
    void setDamping (float hz) override;
    void setMix (float mix) override;
    void setWidth (float width) override;
    void setModulationDepth (double depth) override;
    /** Empties the plate and the input filter before the next block. */
    void reset() override;
    void applyPendingReset() noexcept override;
    bool isResetPending() const noexcept override   { return resetRequested.load (std::memory_order_acquire); }

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using ReverbBase::process;

    /** The plate's, and 50 ms for the input filter. */
    int getSilentSamplesToRest() const noexcept override
    {
        return plate.getSilentSamplesToRest() + (int) (0.05 * sampleRate);
    }

    /** Pending settings are taken as process would; the plate moves on. */
    bool skipSilence (int numSamples) noexcept override;

    /** The settings as the parameters last handed them over; NaN where never set. */
    struct Settings { float preDelayMs, highCutHz, decay, dampingHz, mix, width; };

    Settings getSettings() const noexcept
    {
        return { pendingPreDelay.load(), pendingHighCut.load(), pendingDecay.load(),
                 pendingDamping.load(), pendingMix.load(), pendingWidth.load() };
    }

    /** For inspection; the plate belongs to the audio thread while blocks run. */
    const CorvanePlateReverb& getPlate() const noexcept     { return plate; }

private:
    static constexpr float notSet = std::numeric_limits<float>::quiet_NaN();

    void applyPendingSettings() noexcept;
    void applyMix (float mix) noexcept;
    void applyWidth (float width) noexcept;
    void updateFrequencies() noexcept;
    void processPiece (float* left, float* right, int numSamples) noexcept;

    std::atomic<float> pendingPreDelay { notSet }, pendingHighCut { notSet }, pendingDecay { notSet },
                       pendingDamping { notSet }, pendingMix { notSet }, pendingWidth { notSet },
                       pendingModulationDepth { notSet };
    std::atomic<bool> resetRequested { false };
    float appliedPreDelay = notSet, appliedHighCut = notSet, appliedDecay = notSet, appliedDamping = notSet,
          appliedMix = notSet, appliedWidth = notSet, appliedModulationDepth = notSet;

    float* channels[2] = { nullptr, nullptr };
    /** Holds the input filter's settings; `inputStereo` runs it. */
    juce::dsp::StateVariableTPTFilter<float> inputFilter;
    StereoTPTFilter inputStereo;
    juce::HeapBlock<float> workLeft, workRight;
    CorvanePlateReverb plate;

    JUCE_DECLARE_NON_COPYABLE (DuvoZE1Reverb)
};
