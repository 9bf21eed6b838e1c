/*
 * Names a component and appends its pointer under the lock, the count rising alongside.
 */
#include "corvane_lib/dsp/EffectRack.h"

namespace corvane
{
void EffectRack::addEffect (const juce::String& newName, AudioComponent* component)
{
    const juce::ScopedLock sl (lock);
    component->name = newName;
    components.add (component);
    ++count;
}
}
