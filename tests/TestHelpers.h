#pragma once

#include <juce_events/juce_events.h>
#include <sys/resource.h>
#include <functional>

namespace corvane::test
{
/** Minor page faults the calling thread has taken: memory it was the first to touch. */
inline long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Runs the message loop for a while, so that async updates, timers and posted
    callbacks get delivered. Only for tests: the instrument itself never blocks. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Pumps the message loop until the condition holds or the time runs out. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        pumpMessages (5);
    }

    return true;
}

/** Makes folder the working folder while it lives: a test shows that a name read as a
    relative path lands nowhere (the folder stays empty), not in the build tree. */
struct ScopedWorkingFolder
{
    explicit ScopedWorkingFolder (const juce::File& folder)    { folder.setAsCurrentWorkingDirectory(); }
    ~ScopedWorkingFolder()                                      { previous.setAsCurrentWorkingDirectory(); }

    const juce::File previous = juce::File::getCurrentWorkingDirectory();
};
}
