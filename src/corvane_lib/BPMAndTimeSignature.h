#pragma once

#include <juce_events/juce_events.h>
#include <atomic>

namespace corvane
{
/** The project tempo and time signature.

    Audio thread: setBPMAndTimeSignature() once per block, and reads of bpm and
    inverseBpm. Message thread: the 100 ms timer, which tells the listeners once per
    change with the latest values, and everything else.

    The writer stores the values before raising `changed`; the timer lowers it before
    reading them, so a change stored during a notification is announced at the next
    tick and no half-written set is ever announced as final.
*/
class BPMAndTimeSignature  : private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void BPMOrTimeSigChanged (double bpm, int numerator, int denominator) = 0;
    };

    BPMAndTimeSignature();
    ~BPMAndTimeSignature() override;

    /** Audio thread, once per block: stores the values when any of them differs.
        A tempo that is not a positive finite number, or a signature part below 1,
        is ignored. */
    void setBPMAndTimeSignature (double newBpm, int newNumerator, int newDenominator) noexcept;

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Announces a pending change now; the timer calls it every 100 ms. */
    void timerCallback() override;

    /** While an open editor announces the changes in its own tick, the timer waits. */
    void setDrivenByEditor (bool driven);

    std::atomic<double> bpm { 120.0 };
    std::atomic<double> inverseBpm { 1.0 / 120.0 };
    std::atomic<int> denominator { 4 };
    std::atomic<int> numerator { 4 };
    std::atomic<bool> changed { false };

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BPMAndTimeSignature)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BPMAndTimeSignature)
};
}
