#pragma once

#include "corvane_lib/dsp/LinearRamp.h"
#include "corvane_lib/dsp/StereoChorus.h"

#include <atomic>
#include <limits>

/** The "Delay" effect: a stereo feedback delay whose length follows a tempo-synced rate,
    with a one-pole low cut on the input, one-pole damping in the feedback path, an
    optional ping-pong cross-feed, a ramped wet gain and an optional detune that runs the
    wet signal through a slow stereo chorus. The dry signal passes at unity.

    Threads: the setters and clear() run on whichever thread changes a parameter; they
    only store atomics, which process() takes over at the start of its next block (so the
    audio thread alone touches the lines, filters and ramps). setSampleRate runs while no
    block is being processed and may apply everything at once. process() runs on the
    audio thread and never allocates.
*/
class CorvaneDelay  : public corvane::AudioComponent
{
public:
    /** 20 s at 44100 Hz per channel; never resized. */
    static constexpr int lineSize = 882000;
    /** Longer blocks are processed in pieces of this size. */
    static constexpr int maxBlockSize = 4096;

    CorvaneDelay();

    /** The rate in Hz of the chosen note length: the delay lasts one period, at most half a
        line. A rate of 0 or less (a tempo of 0) gives the longest delay. */
    void setRate (float hz);
    void setFeedback (float amount);
    void setGainDecibels (float decibels);
    /** 0 .. 0.5: the chorus mix of the wet signal. */
    void setDetune (float amount);
    void setDampingFrequency (float hz);
    void setLowCutFrequency (float hz);
    void setPingPong (bool shouldPingPong);

    /** Empties both lines and the filter states before the next block; costs next to
        nothing on either thread. */
    void clear();
    void applyPendingReset() noexcept override;
    bool isResetPending() const noexcept override   { return clearRequested.load (std::memory_order_acquire); }

    /** A slot that is on runs the delay from now on: its lines are made present as far as its delays
        reach from here on (set off the audio thread), so that the audio thread takes no
        page fault in them. Until then they stay reserved only, costing no memory. */
    void useLines() noexcept;

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using AudioComponent::process;

    /** The longest way round the lines (twice the right line's with ping-pong), and the
        detune chorus's lines after them. */
    int getSilentSamplesToRest() const noexcept override;
    /** The write positions move on over silence, the detune chorus's LFOs with them;
        not while the output gain or the chorus mix ramps. */
    bool skipSilence (int numSamples) noexcept override;

    /** As last applied by the audio thread (or setSampleRate). */
    int getLeftLength() const noexcept      { return leftLength; }
    int getRightLength() const noexcept     { return rightLength; }

    /** The settings as the parameters last handed them over; NaN where never set. */
    struct Settings { float rate, feedback, gainDecibels, detune, dampingHz, lowCutHz; bool pingPong; };

    Settings getSettings() const noexcept
    {
        return { pendingRate.load(), pendingFeedback.load(), pendingGainDb.load(), pendingDetune.load(),
                 pendingDampingHz.load(), pendingLowCutHz.load(), pendingPingPong.load() };
    }

private:
    static constexpr float notSet = std::numeric_limits<float>::quiet_NaN();

    void applyPendingSettings (bool jumpGain) noexcept;
    static int lengthFor (float hz, double rate) noexcept;
    /** Makes the lines present as far as a delay at this rate reaches. */
    void prefaultLinesFor (float hz, double rate) noexcept;
    void updateLength() noexcept;
    void updateCoefficients() noexcept;
    void processPiece (float* left, float* right, int numSamples) noexcept;

    // Settings handed over from the parameter threads; NaN means "never set".
    std::atomic<float> pendingRate { notSet }, pendingFeedback { notSet }, pendingGainDb { notSet },
                       pendingDetune { notSet }, pendingDampingHz { notSet }, pendingLowCutHz { notSet };
    std::atomic<bool> pendingPingPong { false }, clearRequested { false };

    // What the audio thread currently runs with.
    float appliedRate = notSet, appliedGainDb = notSet, appliedDampingHz = notSet, appliedLowCutHz = notSet;
    float lowCutCoefficient = 0.0f, dampingCoefficient = 0.0f;
    float lowCutL = 0.0f, lowCutR = 0.0f, dampL = 0.0f, dampR = 0.0f;
    float detune = 0.0f;
    float storedGain = 1.0f;
    float feedbackL = 0.5f, feedbackR = 0.5f;
    float pingPong = 0.0f;

    juce::HeapBlock<float> leftLine, rightLine;
    // Whether a slot has run the delay, how far (in frames of the left line's length) the
    // lines have been made present off the audio thread, and the sample rate the lengths
    // are worked out at, for the threads that set the rate.
    std::atomic<bool> linesInUse { false };
    std::atomic<int> linesPresent { 0 };
    std::atomic<double> lineRate { 44100.0 };
    int leftPosition = 0, rightPosition = 0;
    // Everything at or past these indices counts as silence: a clear only moves them to 0,
    // and each write moves them on, so no megabytes are zeroed on any thread.
    int leftWritten = 0, rightWritten = 0;
    int leftLength = 22000, rightLength = 22000;

    juce::HeapBlock<float> wetLeft, wetRight;
    corvane::LinearRamp outputGain;
    corvane::StereoChorus detuneChorus;

    JUCE_DECLARE_NON_COPYABLE (CorvaneDelay)
};
