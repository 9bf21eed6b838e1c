#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace corvane
{
/** A state item that writes and reads itself as a child element of the state XML,
    under the tag `name` (matched without regard to letter case when reading). */
class GenericParameter
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Told after the item has reread itself, so that views redraw. */
        virtual void parametersChanged (GenericParameter*) {}
    };

    explicit GenericParameter (const juce::String& itemName = {}) : name (itemName) {}
    virtual ~GenericParameter() = default;

    /** A new element describing the item, or nullptr. */
    virtual std::unique_ptr<juce::XmlElement> getAsXML() = 0;

    /** Rereads the item; `element` is nullptr when the loaded state holds none. */
    virtual void updateFromXML (juce::XmlElement* element) = 0;

    void addListener (Listener* l)      { listeners.add (l); }
    void removeListener (Listener* l)   { listeners.remove (l); }

    juce::String name;

protected:
    void sendParametersChanged()        { listeners.call ([this] (Listener& l) { l.parametersChanged (this); }); }

    juce::ListenerList<Listener> listeners;
};
}
