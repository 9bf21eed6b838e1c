#pragma once

#include "corvane_lib/WakeablePoll.h"
#include <atomic>

namespace corvane
{
/** The project tempo and time signature.

    Audio thread: setBPMAndTimeSignature() once per block (the host's tempo), and reads
    of bpm and inverseBpm. Message thread: setBPMAndTimeSignature() for the standalone's
    own tempo, the poll, which tells the listeners once per change with the latest values
    (at once after a quiet spell, then every 100 ms while changes keep coming; a steady
    tempo never wakes the message thread), and everything else.

    The values can be read by anyone but written only through setBPMAndTimeSignature():
    it is what wakes the poll, and nothing else announces a change.

    The writer stores the values before raising `changed`; the poll lowers it before
    reading them, so a change stored during a notification is announced at the next
    look and no half-written set is ever announced as final.
*/
class BPMAndTimeSignature
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void BPMOrTimeSigChanged (double bpm, int numerator, int denominator) = 0;
    };

    BPMAndTimeSignature() = default;

    /** Stores the values when any of them differs and wakes the poll that announces
        them. A tempo that is not a positive finite number, or a signature part below 1,
        is ignored. One writer at a time: the audio thread in the plug-in, the message
        thread in the standalone. */
    void setBPMAndTimeSignature (double newBpm, int newNumerator, int newDenominator) noexcept;

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Message thread: announces a pending change now; true when there was one. */
    bool announcePending();

    /** True while the message thread looks for changes (some came lately). */
    bool isPolling() const      { return poll.isRunning(); }

private:
    std::atomic<double> bpmValue { 120.0 };
    std::atomic<double> inverseBpmValue { 1.0 / 120.0 };
    std::atomic<int> denominatorValue { 4 };
    std::atomic<int> numeratorValue { 4 };
    std::atomic<bool> changed { false };

public:
    const std::atomic<double>& bpm = bpmValue;
    const std::atomic<double>& inverseBpm = inverseBpmValue;
    const std::atomic<int>& denominator = denominatorValue;
    const std::atomic<int>& numerator = numeratorValue;

private:
    juce::ListenerList<Listener> listeners;
    WakeablePoll poll { 100, [this] { return announcePending(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (BPMAndTimeSignature)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BPMAndTimeSignature)
};
}
