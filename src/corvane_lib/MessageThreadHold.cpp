/*
 * Takes the message manager's lock in the constructor, waiting until it is granted, and releases
 * it when the object is destroyed.
 */
#include "corvane_lib/MessageThreadHold.h"

namespace corvane
{
MessageThreadHold::MessageThreadHold ([[maybe_unused]] juce::AudioProcessor::WrapperType wrapper)
{
   #if JUCE_LINUX || JUCE_BSD
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (wrapper == juce::AudioProcessor::wrapperType_VST3 && mm != nullptr && ! mm->currentThreadHasLockedMessageManager())
        lock.emplace();
   #endif
}
}
