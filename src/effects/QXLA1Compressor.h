#pragma once

#include "corvane_lib/dsp/Compressor.h"

#include <array>
#include <atomic>
#include <cstdint>

/** The "QX-LA1" effect: the shared compressor core with a 2 dB soft knee whose end is
    fixed at +2 dBFS, the cubic release curve, no automatic make-up, and three ratio
    choices (2, 4, 10).

    Threads: the setters and resetLines() run on whichever thread changes a parameter or
    loads a preset and only store atomics; process() takes them over at the start of its
    next block on the audio thread, in the order they came (a ratio changes the slope only,
    while a threshold or make-up refits the knee to the slope of the moment, so the order
    shapes the curve). setSampleRate and updateTimeConstants run while no block is being
    processed.
*/
class QXLA1Compressor  : public corvane::Compressor<float>
{
public:
    QXLA1Compressor();

    /** The choice 0, 1, 2 ("2", "4", "10"), rounded with halves going up; anything else
        is ratio 2. Changes the slope only: the knee keeps its last fit. */
    void setRatioChoice (float choice);
    void setThresholdDecibels (float decibels);
    void setMakeUpDecibels (float decibels);

    /** Zero-fills both sample lines and puts their positions at 0 before the next block. */
    void resetLines();
    /** Empties the lines and lets the detector and the gain go back to rest as well: the
        compressor then sounds as when it was first set up. Any thread. */
    void resetAll();
    void applyPendingReset() noexcept override;
    bool isResetPending() const noexcept override;

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using Compressor<float>::process;

    /** The gain applies to the sample just written, so nothing but the envelopes holds
        the past; they must have come to rest (unchanged through the last block). */
    int getSilentSamplesToRest() const noexcept override   { return state.lineLength; }
    bool skipSilence (int numSamples) noexcept override;

    /** The slope for a ratio choice: 0.5, 0.25 or 0.1. */
    static float slopeForChoice (float choice) noexcept;

private:
    enum Setting { ratio, threshold, makeUp, numSettings };

    void hand (Setting, float value) noexcept;
    void applyPendingSettings() noexcept;
    void apply (Setting, float value) noexcept;

    // Each setting's latest value with the number of its arrival, in one word so that the
    // two never tear; arrival 0 means "never set".
    std::array<std::atomic<std::uint64_t>, numSettings> pending {};
    std::atomic<std::uint32_t> nextArrival { 1 };
    std::array<std::uint32_t, numSettings> appliedArrival {};
    std::atomic<bool> resetRequested { false }, fullResetRequested { false };
    bool atRest = false;    // audio thread: the last block left the envelopes as they were
};
