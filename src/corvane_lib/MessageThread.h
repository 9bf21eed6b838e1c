#pragma once

#include <juce_events/juce_events.h>

namespace corvane
{
/** juce::MessageManager::existsAndIsCurrentThread(), without a lock on any thread that is
    neither the message thread nor holding the message manager's lock. JUCE answers under a
    mutex that every thread asking the same question takes, so an audio thread asking it
    could wait for a view or a worker; the lock-free check rules those threads out first. */
inline bool isMessageThread() noexcept
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->currentThreadHasLockedMessageManager() && mm->isThisTheMessageThread();
}
}
