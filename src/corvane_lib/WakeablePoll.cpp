#include "corvane_lib/WakeablePoll.h"
#include <semaphore.h>

namespace corvane
{
/** The one thread that turns wakes into messages. It sleeps on a semaphore, which a wake
    posts without a lock (sem_post is even safe in a signal handler), and posts the message
    of every poll that asked for one. It never wakes on its own. */
class WakeablePoll::Waker  : private juce::Thread
{
public:
    Waker()  : juce::Thread ("Poll waker")
    {
        sem_init (&semaphore, 0, 0);
        startThread();
    }

    ~Waker() override
    {
        signalThreadShouldExit();
        sem_post (&semaphore);
        stopThread (-1);
        sem_destroy (&semaphore);
    }

    void add (WakeablePoll& poll)
    {
        const juce::ScopedLock sl (lock);
        polls.add (&poll);
    }

    /** After this the thread never touches the poll again. */
    void remove (WakeablePoll& poll)
    {
        const juce::ScopedLock sl (lock);
        polls.removeFirstMatchingValue (&poll);
    }

    void post() noexcept
    {
        sem_post (&semaphore);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            if (sem_wait (&semaphore) != 0)
                continue;   // interrupted by a signal

            const juce::ScopedLock sl (lock);

            for (auto* poll : polls)
                if (poll->wantsMessage.exchange (false))
                    poll->triggerAsyncUpdate();
        }
    }

    sem_t semaphore {};
    juce::CriticalSection lock;
    juce::Array<WakeablePoll*> polls;
};

//==============================================================================
WakeablePoll::WakeablePoll (int interval, std::function<bool()> lookFunction)
    : intervalMs (juce::jmax (1, interval)), look (std::move (lookFunction))
{
    waker->add (*this);
}

WakeablePoll::~WakeablePoll()
{
    waker->remove (*this);
    stopTimer();
    cancelPendingUpdate();
}

void WakeablePoll::wake() noexcept
{
    // Both sides change `armed` by exchange: a wake that comes after a look lowered it
    // sees it down and posts again; one that comes before sees it up, and the look that
    // lowers it then reads the exchange's write and so sees the work left before it.
    if (armed.exchange (true))
        return;

    wantsMessage.store (true);
    waker->post();
}

bool WakeablePoll::isRunning() const noexcept
{
    return armed.load() || timerOn.load();
}

void WakeablePoll::tick()
{
    armed.exchange (false);

    if (look())
    {
        // More may follow: look again after an interval instead of at every wake.
        armed.store (true);

        if (! isTimerRunning())
        {
            timerOn.store (true);
            startTimer (intervalMs);
        }
    }
    else
    {
        stopTimer();
        timerOn.store (false);
    }
}
}
