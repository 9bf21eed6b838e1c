#pragma once

#include <juce_events/juce_events.h>

namespace corvane
{
/** True on the message thread (or on a thread that holds the message manager's lock and so
    stands in for it), without taking any lock. juce::MessageManager::existsAndIsCurrentThread()
    answers under a mutex that every thread asking the same question takes, so an audio
    thread asking it can wait for a view or a worker; this may be asked from any thread. */
inline bool isMessageThread() noexcept
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}
}
