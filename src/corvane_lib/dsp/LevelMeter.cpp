/*
 * Gathers rectified samples into fixed-size blocks and, on a timer tick, turns a handed-over block
 * into peak levels, RMS levels or both for the listeners. The two sides meet at the ready flag:
 * pushSamples raises it after its copy, and timerCallback lowers it after the listeners have run.
 * Adding or removing a listener and the editor switch all go through updateTimer, which decides
 * whether ticks come at all.
 */
#include "corvane_lib/dsp/LevelMeter.h"

#include <cmath>

namespace corvane
{
// Rate and size are at least 1: a block size of 0 would keep pushSamples looping forever and make
// rmsOf divide by zero.
LevelMeter::LevelMeter (const juce::String& meterName, int refreshRateHz, int size)
    : name (meterName),
      refreshRate (juce::jmax (1, refreshRateHz)),
      blockSize (juce::jmax (1, size))
{
    for (int ch = 0; ch < 2; ++ch)
    {
        measured[ch].assign ((size_t) blockSize, 0.0f);
        collection[ch].assign ((size_t) blockSize, 0.0f);
    }

    updateSmoothing();
}

LevelMeter::~LevelMeter()
{
    // Stopped here because the base destructor runs only after the members that the callback reads
    // are gone.
    stopTimer();
}

void LevelMeter::setUpdateRate (int hz)
{
    refreshRate = juce::jmax (1, hz);
    updateSmoothing();

    // A stopped timer stays stopped; updateTimer uses the new rate when it next starts it.
    if (isTimerRunning())
        startTimerHz (refreshRate);
}

void LevelMeter::setDrivenByEditor (bool driven)
{
    drivenByEditor = driven;
    updateTimer();
}

void LevelMeter::addListener (Listener* listener)
{
    listeners.add (listener);
    updateTimer();
}

void LevelMeter::removeListener (Listener* listener)
{
    listeners.remove (listener);
    updateTimer();
}

void LevelMeter::updateTimer()
{
    if (drivenByEditor || listeners.isEmpty())
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (refreshRate);
}

void LevelMeter::updateSmoothing() noexcept
{
    // Instant rise, a 10 ms analog-style fall per tick: 0.18897878 at 60 ticks a second.
    for (auto* follower : { &leftFollower, &rightFollower })
    {
        follower->rate = (float) refreshRate;
        follower->setTimes (0.0f, 10.0f);
    }
}

void LevelMeter::pushSamples (const float* left, const float* right, int numSamples) noexcept
{
    // A mono source shows the same level on both sides.
    if (right == nullptr)
        right = left;

    for (int done = 0; done < numSamples;)
    {
        // Tested before filling, so a block completed by the last sample of a call is handed over
        // on the next call. With 256-sample blocks, 600 samples from empty complete two blocks and
        // leave 88 collected; the second is dropped if the flag is still up.
        if (fillPosition == blockSize)
        {
            // A full block that the timer has not taken yet is dropped.
            if (! blockReady.load (std::memory_order_acquire))
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (measured[ch].data(), collection[ch].data(), blockSize);

                blockReady.store (true, std::memory_order_release);
            }

            fillPosition = 0;
        }

        const auto count = juce::jmin (numSamples - done, blockSize - fillPosition);
        juce::FloatVectorOperations::abs (collection[0].data() + fillPosition, left + done, count);
        juce::FloatVectorOperations::abs (collection[1].data() + fillPosition, right + done, count);
        fillPosition += count;
        done += count;
    }
}

float LevelMeter::peakOf (int channel) const noexcept
{
    // The block holds absolute values already.
    return juce::FloatVectorOperations::findMaximum (measured[channel].data(), blockSize);
}

float LevelMeter::rmsOf (int channel) const noexcept
{
    double sum = 0.0;

    for (auto v : measured[channel])
        sum += (double) v * (double) v;

    return (float) std::sqrt (sum / (double) blockSize);
}

void LevelMeter::timerCallback()
{
    if (! blockReady.load (std::memory_order_acquire))
        return;

    // With peaks disabled the followers are not stepped, so getLeftPeak and getRightPeak keep
    // their last values.
    if (peakEnabled)
    {
        const auto left = std::abs (leftFollower.process (peakOf (0)));
        const auto right = std::abs (rightFollower.process (peakOf (1)));
        listeners.call ([=] (Listener& l) { l.updateLevelMetersUI (left, right); });
    }

    if (rmsEnabled)
    {
        const auto left = rmsOf (0);
        const auto right = rmsOf (1);
        listeners.call ([=] (Listener& l) { l.updateLevelMetersUIRMS (left, right); });
    }

    // Last: only now may the audio thread write the measured block again.
    blockReady.store (false, std::memory_order_release);
}
}
