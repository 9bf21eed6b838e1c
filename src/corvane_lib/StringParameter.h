#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** A named text value saved with the state as an attribute. Message thread only. */
struct StringParameter
{
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void StringChanged (juce::String id, juce::String value) = 0;
    };

    StringParameter (const juce::String& identifier, const juce::String& defaultText)
        : id (identifier), value (defaultText), defaultValue (defaultText) {}

    juce::ListenerList<Listener> listeners;
    const juce::String id;
    juce::String value;
    const juce::String defaultValue;

    JUCE_DECLARE_NON_COPYABLE (StringParameter)
};
}
