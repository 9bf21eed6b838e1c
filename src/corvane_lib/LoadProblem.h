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
        told = problem.isEmpty();
    }

    /** The problem when nobody has been told of it yet, and from now on told; empty
        otherwise. Each refusal is told once, however often this is asked. */
    juce::String takeUntold()
    {
        const juce::ScopedLock sl (lock);

        if (told)
            return {};

        told = true;
        return text;
    }

private:
    juce::String text;
    bool told = true;
    juce::CriticalSection lock;
};
}
