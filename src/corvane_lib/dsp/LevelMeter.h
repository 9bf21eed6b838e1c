#pragma once

#include "corvane_lib/dsp/EnvelopeFollower.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <vector>

namespace corvane
{
/** Turns the output into display levels without measuring on the audio thread.

    Threads: pushSamples on the audio thread; everything else, the timer's measuring
    and the listener calls included, on the message thread. The audio thread fills a
    collection block and, when the timer has taken the previous one, copies it into the
    measured block and raises the ready flag (a release store); the timer measures the
    measured block only while the flag is up (an acquire load) and lowers it last. The
    measured block therefore has one writer at a time, and no lock is taken.

    The timer runs only while someone listens (and no open editor measures in its own
    tick instead): a meter nobody shows never wakes the message thread.
*/
class LevelMeter  : public juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The smoothed linear peaks, ≥ 0. */
        virtual void updateLevelMetersUI (float left, float right) = 0;
        virtual void updateLevelMetersUIRMS (float left, float right)  { juce::ignoreUnused (left, right); }
    };

    /** The timer starts with the first listener. */
    explicit LevelMeter (const juce::String& name = "Out", int refreshRateHz = 60, int blockSize = 256);
    ~LevelMeter() override;

    /** Audio thread: collects absolute values; hands a full block over when the timer
        has taken the previous one, else drops it. */
    void pushSamples (const float* left, const float* right, int numSamples) noexcept;

    /** Restarts the timer (if it runs) at the new rate and recomputes the smoothing for it. */
    void setUpdateRate (int hz);
    int getUpdateRate() const noexcept              { return refreshRate; }

    /** A listener is added once; removal is safe while the listeners are being told.
        Message thread. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void setPeakEnabled (bool shouldBeEnabled) noexcept  { peakEnabled = shouldBeEnabled; }
    void setRMSEnabled (bool shouldBeEnabled) noexcept   { rmsEnabled = shouldBeEnabled; }

    const juce::String& getName() const noexcept    { return name; }
    int getBlockSize() const noexcept               { return blockSize; }
    float getLeftPeak() const noexcept              { return leftFollower.value; }
    float getRightPeak() const noexcept             { return rightFollower.value; }
    bool isBlockReady() const noexcept              { return blockReady.load (std::memory_order_acquire); }

    /** Measures a handed-over block and tells the listeners; nothing without one. */
    void timerCallback() override;

    /** While an open editor measures in its own tick, the timer waits. */
    void setDrivenByEditor (bool driven);

private:
    void updateSmoothing() noexcept;
    void updateTimer();
    float peakOf (int channel) const noexcept;
    float rmsOf (int channel) const noexcept;

    const juce::String name;
    int refreshRate;
    bool drivenByEditor = false;
    bool peakEnabled = true;
    bool rmsEnabled = false;
    const int blockSize;
    juce::ListenerList<Listener> listeners;
    EnvelopeFollower leftFollower, rightFollower;
    std::vector<float> measured[2];
    std::vector<float> collection[2];
    int fillPosition = 0;
    std::atomic<bool> blockReady { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
}
