#include "corvane_lib/ZellAudioProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/MessageThreadHold.h"
#include "corvane_lib/XmlText.h"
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
    state.stopPresetLoader();
    state.removeListener (this);
}

void ZellAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    const juce::ScopedLock sl (state.saveRestoreLock);

    if (editorWidth > 0)
    {
        if (auto* w = state.findStringParameter (editorWidthID))  w->value = juce::String (editorWidth);
        if (auto* h = state.findStringParameter (editorHeightID)) h->value = juce::String (editorHeight);
    }

    writeHostState (*state.convertStateToXml (true), destination);
}

namespace
{
    // The layout JUCE's copyXmlToBinary writes: "VC2!", the text length, the text, a zero.
    constexpr juce::uint32 hostStateMagic = 0x21324356;
}

void ZellAudioProcessor::writeHostState (const juce::XmlElement& xml, juce::MemoryBlock& destination)
{
    destination.reset();

    {
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int) hostStateMagic);
        out.writeInt (0);
        writeSingleLineXml (xml, out);
        out.writeByte (0);
    }

    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) destination.getSize() - 9);
    std::memcpy (juce::addBytesToPointer (destination.getData(), 4), &length, sizeof (length));
}

void ZellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const MessageThreadHold hold (wrapperType);
    restoreHostState (data, sizeInBytes);
}

UntrustedXml::Parsed ZellAudioProcessor::parseHostState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != hostStateMagic)
        return { {}, "the saved state is not one of this instrument's" };

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (storedLength <= 0)
        return { {}, "the saved state is empty" };

    auto* text = static_cast<const char*> (data) + 8;
    auto length = (size_t) juce::jmin (storedLength, sizeInBytes - 8);

    // The terminating zero belongs to the layout, not to the text.
    while (length > 0 && text[length - 1] == 0)
        --length;

    return UntrustedXml::parseText (text, length);
}

bool ZellAudioProcessor::restoreHostState (const void* data, int sizeInBytes)
{
    // A host may save on another thread meanwhile: it waits for the whole restore. Taken
    // before the callback lock, as everywhere.
    const juce::ScopedLock stateLock (state.saveRestoreLock);
    auto parsed = parseHostState (data, sizeInBytes);

    if (parsed.element != nullptr && ! parsed.element->getTagName().equalsIgnoreCase ("PluginState"))
        parsed = { {}, "the saved state is not one of this instrument's" };

    const bool accepted = parsed.element != nullptr;

    // The host's state is newer than a preset still being read.
    state.cancelPresetLoad();

    state.setLastLoadProblem (accepted ? juce::String() : "The host's saved state was not restored: " + parsed.error);

    // Decoding the embedded audio first keeps the time processing stays suspended short:
    // while the state applies, the samples only swap their buffers.
    if (accepted)
        state.prepareStateFromXML (*parsed.element);

    // Processing is suspended while the state applies, as for a preset load, rather than
    // the callback lock held all that time: a block the host asks for meanwhile comes
    // back silent at once instead of waiting, and a thread waiting for that lock spins
    // on its core for as long as its holder runs (2-9 ms of a restore). The holders
    // change under the callback lock, so no block starts half way through the restore.
    {
        const ScopedSuspension suspension (this);

        if (accepted)
            state.updateStateFromXML (parsed.element.get(), true);

        state.listeners.call ([] (PluginState::Listener& l) { l.afterHostHasLoadedState(); });
    }

    editorWidth = juce::jmax (0, state.getStringParameter (editorWidthID).getIntValue());
    editorHeight = juce::jmax (0, state.getStringParameter (editorHeightID).getIntValue());
    return accepted;
}

void ZellAudioProcessor::beforePresetLoaded()  { holdSuspended (presetLoadHold(), true); }
void ZellAudioProcessor::presetLoaded()        { holdSuspended (presetLoadHold(), false); }

float ZellAudioProcessor::LoadingOldParameterValueFromPreset (juce::String, float value, int)
{
    return value;
}
}
