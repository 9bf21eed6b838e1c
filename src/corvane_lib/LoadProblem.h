#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** Why the last load was refused, for the user: written by whichever thread refused it
    (logged as it is written), read by the message thread. Empty when nothing was refused. */
class LoadProblem
{
public:
    juce::String get() const
    {
        const juce::ScopedLock sl (lock);
        return text;
    }

    void set (const juce::String& problem)
    {
        if (problem.isNotEmpty())
            juce::Logger::writeToLog (problem);

        const juce::ScopedLock sl (lock);
        text = problem;
    }

private:
    juce::String text;
    juce::CriticalSection lock;
};
}
