#include "corvane_lib/ZellAudioProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/gui/corvaneDefaultLookAndFeel.h"

namespace corvane
{
const juce::String ZellAudioProcessor::editorWidthID ("UIWidth");
const juce::String ZellAudioProcessor::editorHeightID ("UIHeight");

juce::File ZellAudioProcessor::getDefaultDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Corvane Audio");
}

ZellAudioProcessor::ZellAudioProcessor (const BusesProperties& buses, const juce::File& dataFolder)
    : SuspendableProcessor (buses),
      state (*this)
{
    state.properties.set (corvane::UI_SCALE_RATIO, 1.0);
    state.setLookAndFeel (std::make_unique<corvaneDefaultLookAndFeel> (&state));
    state.dataFolder = dataFolder == juce::File() ? getDefaultDataFolder() : dataFolder;
    state.contentFolder = state.dataFolder;
    state.banksFolder = state.contentFolder.getChildFile ("Preset Banks");

    // Registered now, so that a host saving or restoring the state never has to add
    // items to the registry from its own thread, and a fresh processor restores the size.
    state.addStringParameter (editorWidthID, "0");
    state.addStringParameter (editorHeightID, "0");

    state.addListener (this);
}

ZellAudioProcessor::~ZellAudioProcessor()
{
    state.removeListener (this);
}

void ZellAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (editorWidth > 0)
    {
        if (auto* w = state.findStringParameter (editorWidthID))  w->value = juce::String (editorWidth);
        if (auto* h = state.findStringParameter (editorHeightID)) h->value = juce::String (editorHeight);
    }

    auto xml = state.convertStateToXml (true);
    destination.reset();
    copyXmlToBinary (*xml, destination);
}

void ZellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    {
        const juce::ScopedLock sl (getCallbackLock());

        std::unique_ptr<juce::XmlElement> xml;

        if (data != nullptr && sizeInBytes > 8)
            xml = getXmlFromBinary (data, sizeInBytes);

        state.updateStateFromXML (xml.get(), true);
        state.listeners.call ([] (PluginState::Listener& l) { l.afterHostHasLoadedState(); });
    }

    editorWidth = juce::jmax (0, state.getStringParameter (editorWidthID).getIntValue());
    editorHeight = juce::jmax (0, state.getStringParameter (editorHeightID).getIntValue());
}

void ZellAudioProcessor::beforePresetLoaded()  { holdSuspended (presetLoadHold(), true); }
void ZellAudioProcessor::presetLoaded()        { holdSuspended (presetLoadHold(), false); }

float ZellAudioProcessor::LoadingOldParameterValueFromPreset (juce::String, float value, int)
{
    return value;
}
}
