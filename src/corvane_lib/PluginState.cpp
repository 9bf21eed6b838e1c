#include "corvane_lib/PluginState.h"

namespace corvane
{
PluginState::PluginState (juce::AudioProcessor& owner)
    : processor (owner)
{
    parameters.reserve (300);
    presetList.ensureStorageAllocated (500);
    banksFolder = contentFolder.getChildFile ("Preset Banks");
}

PluginState::~PluginState() = default;

//==============================================================================
void PluginState::addAudioParameter (ZellAudioParameter* p, bool restoreSilently, bool hiddenFromHost)
{
    jassert (p != nullptr);

    if (! hiddenFromHost)
        processor.addParameter (p);

    parameters.push_back (p);
    p->addListener (this);
    p->restoreSilently = restoreSilently;
    p->hiddenFromHost = hiddenFromHost;
}

StringParameter& PluginState::addStringParameter (const juce::String& id, const juce::String& defaultValue)
{
    return *stringParameters.add (new StringParameter (id, defaultValue));
}

EffectRackOrder& PluginState::addEffectRackOrder (const juce::String& id, int slotCount)
{
    return *rackOrders.add (new EffectRackOrder (id, slotCount));
}

void PluginState::addSample (Sample* s)                        { samples.push_back (s); }
void PluginState::addGenericParameter (GenericParameter* g)    { genericParameters.push_back (g); }
void PluginState::addListener (Listener* l)                    { listeners.add (l); }
void PluginState::removeListener (Listener* l)                 { listeners.remove (l); }

//==============================================================================
ZellAudioParameter* PluginState::findParameter (const juce::String& id) const
{
    for (auto* p : parameters)
        if (p->getParameterID() == id)
            return p;

    return nullptr;
}

ZellAudioParameter& PluginState::getParameter (const juce::String& id)
{
    if (auto* p = findParameter (id))
        return *p;

    return fallbackParameter;
}

void PluginState::bind (const juce::String& id, juce::Slider* slider, bool showPopup, juce::Label* label, bool refresh)
{
    getParameter (id).bind (slider, showPopup, label, refresh);
}

void PluginState::bind (const juce::String& id, juce::Button* button, bool)
{
    getParameter (id).bind (button);
}

void PluginState::bind (const juce::String& id, juce::ComboBox* box, bool)
{
    getParameter (id).bind (box, true);
}

void PluginState::bindToFunction (const juce::String& id, std::function<void (float)> fn, bool callNow)
{
    auto& p = getParameter (id);
    p.addFunction (fn);

    if (callNow)
        fn (p.getRangedValue());
}

//==============================================================================
void PluginState::setStringParameter (const juce::String& id, const juce::String& value)
{
    for (auto* sp : stringParameters)
    {
        if (sp->id == id)
        {
            sp->value = value;
            sp->listeners.call ([&] (StringParameter::Listener& l) { l.StringChanged (id, value); });
        }
    }
}

void PluginState::addStringParameterListener (const juce::String& id, StringParameter::Listener* listener, bool callNow)
{
    for (auto* sp : stringParameters)
    {
        if (sp->id != id)
            continue;

        if (listener != nullptr)
            sp->listeners.add (listener);

        if (callNow)
        {
            const auto value = sp->value;
            sp->listeners.call ([&] (StringParameter::Listener& l) { l.StringChanged (id, value); });
        }
    }
}

void PluginState::removeStringParameterListener (const juce::String& id, StringParameter::Listener* listener)
{
    for (auto* sp : stringParameters)
        if (sp->id == id)
            sp->listeners.remove (listener);
}

StringParameter* PluginState::findStringParameter (const juce::String& id) const
{
    for (auto* sp : stringParameters)
        if (sp->id == id)
            return sp;

    return nullptr;
}

juce::String PluginState::getStringParameter (const juce::String& id) const
{
    if (auto* sp = findStringParameter (id))
        return sp->value;

    return {};
}

EffectRackOrder* PluginState::findEffectRackOrder (const juce::String& id) const
{
    for (auto* order : rackOrders)
        if (order->id == id)
            return order;

    return nullptr;
}

void PluginState::popupMenuResult (ZellAudioParameter& p, int result)
{
    popupMenuParameter = &p;
    popupChoiceOne = result == 1;
    popupChoiceTwo = result == 2;
}
}
