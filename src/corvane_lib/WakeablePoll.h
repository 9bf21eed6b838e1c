#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>

namespace corvane
{
/** A poll on the message thread that runs only while other threads leave it work.

    A thread that has left something for the message thread (a value in an atomic and a
    raised flag) calls wake() afterwards. The poll then looks at once, and again every
    interval for as long as each look finds something; the first look that finds nothing
    stops it. A plug-in with nothing left for its message thread therefore wakes it not
    at all, and a burst of changes (automation in every block) is still looked at no more
    often than once an interval.

    wake() is safe on the audio thread: it allocates nothing, takes no lock and never
    waits. While the poll runs it only sets a flag that is already set; the first wake of a
    quiet poll also posts a semaphore (one system call that never blocks) to a helper
    thread shared by all polls, which posts the message to the message thread. Posting a
    message directly would allocate and take the message queue's lock.

    Threads: wake() and isRunning() from any thread; everything else on the message
    thread. The look function runs on the message thread only.
*/
class WakeablePoll  : private juce::Timer,
                      private juce::AsyncUpdater
{
public:
    /** look() takes what other threads have left and says whether it found anything. */
    WakeablePoll (int intervalMs, std::function<bool()> look);
    ~WakeablePoll() override;

    /** Any thread, after leaving the work where look() will find it. */
    void wake() noexcept;

    /** Message thread: looks now, whether woken or not; true when it found something. */
    bool lookNow();

    /** Any thread: true from a wake until a look finds nothing more. */
    bool isRunning() const noexcept;

    int getIntervalMs() const noexcept      { return intervalMs; }

private:
    class Waker;

    void timerCallback() override           { tick(); }
    void handleAsyncUpdate() override       { tick(); }
    void tick();

    const int intervalMs;
    const std::function<bool()> look;

    /** Raised by the first wake of a quiet poll; lowered by the look that finds nothing. */
    std::atomic<bool> armed { false };
    /** For the helper thread: this poll has been woken and wants its message. */
    std::atomic<bool> wantsMessage { false };
    /** Mirrors the timer for other threads: the framework's timer state is the message thread's. */
    std::atomic<bool> timerOn { false };
    juce::SharedResourcePointer<Waker> waker;

    JUCE_DECLARE_NON_COPYABLE (WakeablePoll)
};
}
