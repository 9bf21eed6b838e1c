#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** The processing order of one effect rack: slot indices, first processed first.

    The rack reads it on the audio thread, the tab bar and a state load rewrite it on
    the message thread; every single access to `order` takes its own short lock. */
struct EffectRackOrder
{
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void orderChanged() = 0;
    };

    EffectRackOrder (const juce::String& identifier, int slotCount)
        : id (identifier)
    {
        order.ensureStorageAllocated (slotCount);

        for (int i = 0; i < slotCount; ++i)
            order.add (i);
    }

    void sendOrderChanged()     { listeners.call ([] (Listener& l) { l.orderChanged(); }); }

    const juce::String id;
    juce::ListenerList<Listener> listeners;
    juce::Array<int, juce::CriticalSection> order;

    JUCE_DECLARE_NON_COPYABLE (EffectRackOrder)
};
}
