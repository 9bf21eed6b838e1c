#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

namespace corvane
{
class EffectRackOrder;

/** The head of an effect rack: the named components in the order they were added, and
    the processing order that the state saves. The rack neither owns nor frees its
    components.

    Threads: addEffect runs while the owner is being constructed (message thread); the
    block routine only reads the list, without the lock.
*/
class EffectRack
{
public:
    EffectRack() = default;
    ~EffectRack() = default;

    /** Names the component and appends it to the list. */
    void addEffect (const juce::String& name, AudioComponent* component);

    int getNumComponents() const noexcept                   { return count; }
    AudioComponent* getComponent (int index) const noexcept { return components[index]; }

    /** The order belongs to the state; the rack only points at it. */
    EffectRackOrder* order = nullptr;

private:
    int count = 0;
    juce::CriticalSection lock;
    juce::Array<AudioComponent*> components;

    JUCE_DECLARE_NON_COPYABLE (EffectRack)
};
}
