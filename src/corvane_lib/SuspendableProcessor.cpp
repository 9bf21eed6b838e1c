/*
 * Merges a fixed table of owner addresses and a count of open brackets into the framework's single
 * suspend flag. Every change to either ends in applySuspension, still under the callback lock.
 * That recomputes the flag from both, so holders may let go in any order.
 */
#include "corvane_lib/SuspendableProcessor.h"

#include <algorithm>

namespace corvane
{
void SuspendableProcessor::holdSuspended (const void* owner, bool shouldHold)
{
    // Null marks a free entry, so it cannot also stand for an owner.
    if (owner == nullptr)
        return;

    const juce::ScopedLock sl (getCallbackLock());
    const auto held = std::find (owners.begin(), owners.end(), owner);

    if (shouldHold && held == owners.end())
    {
        const auto freeEntry = std::find (owners.begin(), owners.end(), nullptr);

        // The owners are a fixed few (the preset handshake, the exports).
        jassert (freeEntry != owners.end());

        if (freeEntry != owners.end())
            *freeEntry = owner;
    }
    else if (! shouldHold && held != owners.end())
    {
        *held = nullptr;
    }

    applySuspension();
}

bool SuspendableProcessor::isHeldSuspendedBy (const void* owner) const
{
    const juce::ScopedLock sl (getCallbackLock());
    return owner != nullptr && std::find (owners.begin(), owners.end(), owner) != owners.end();
}

void SuspendableProcessor::openBracket()
{
    const juce::ScopedLock sl (getCallbackLock());
    ++openBrackets;
    applySuspension();
}

void SuspendableProcessor::closeBracket()
{
    const juce::ScopedLock sl (getCallbackLock());
    jassert (openBrackets > 0);
    // At -1, the next openBracket would only reach 0 and suspend nothing.
    openBrackets = juce::jmax (0, openBrackets - 1);
    applySuspension();
}

void SuspendableProcessor::applySuspension()
{
    const auto anyOwner = std::any_of (owners.begin(), owners.end(), [] (const void* o) { return o != nullptr; });
    const auto suspend = anyOwner || openBrackets > 0;

    // isSuspended still gives the old flag here, so a release that finds processing already
    // running skips the hook.
    if (! suspend && isSuspended())
        aboutToResume();

    // Named through the base class, as this class deletes its own suspendProcessing.
    juce::AudioProcessor::suspendProcessing (suspend);
}

//==============================================================================
SuspendableProcessor::ScopedSuspension::ScopedSuspension (SuspendableProcessor* p)
    : processor (p)
{
    if (processor != nullptr)
        processor->openBracket();
}

SuspendableProcessor::ScopedSuspension::~ScopedSuspension()
{
    if (processor != nullptr)
        processor->closeBracket();
}
}
