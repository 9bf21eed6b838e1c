#pragma once

#include "corvane_lib/PluginState.h"
#include "corvane_lib/SuspendableProcessor.h"
#include "corvane_lib/UntrustedXml.h"

namespace corvane
{
/** The framework processor plus the state registry: it turns the state into the host's
    state blob and back, remembers the editor's size across openings, and suspends
    processing while a preset loads.

    The blob is JUCE's binary XML layout ("VC2!", a 32-bit little-endian text length,
    the single-line UTF-8 "PluginState" document, a terminating zero).
*/
class ZellAudioProcessor  : public SuspendableProcessor,
                            public PluginState::Listener
{
public:
    /** The maker's data folder defaults to "Corvane Audio" in the user's application data
        folder; tests and callers may give another one. */
    explicit ZellAudioProcessor (const BusesProperties&, const juce::File& dataFolder = {});
    ~ZellAudioProcessor() override;

    static juce::File getDefaultDataFolder();

    //==============================================================================
    const juce::String getName() const override                     { return "Corvane Quarn"; }
    double getTailLengthSeconds() const override                    { return 0.0; }
    bool acceptsMidi() const override                               { return true; }
    bool producesMidi() const override                              { return false; }
    bool hasEditor() const override                                 { return true; }
    int getNumPrograms() override                                   { return 1; }
    int getCurrentProgram() override                                { return 0; }
    void setCurrentProgram (int) override                           {}
    const juce::String getProgramName (int) override                { return state.presetName; }
    void changeProgramName (int, const juce::String&) override      {}
    bool silenceInProducesSilenceOut() const override               { return false; }

    // Hosts that list channels rather than buses see them numbered from 1, each one of a
    // stereo pair.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    const juce::String getInputChannelName (int index) const override    { return juce::String (index + 1); }
    const juce::String getOutputChannelName (int index) const override   { return juce::String (index + 1); }
    bool isInputChannelStereoPair (int) const override                   { return true; }
    bool isOutputChannelStereoPair (int) const override                  { return true; }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    /** Host thread: the state, samples embedded, as the binary XML blob. */
    void getStateInformation (juce::MemoryBlock& destination) override;

    /** Host thread: restores the state (see restoreHostState), holding the message
        thread meanwhile when the host calls from another one (see MessageThreadHold). */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Reads a host state blob without touching anything. A blob that is too short, has
        another magic or a bad length, is not valid UTF-8, has declarations or oversized
        fields, or does not parse is refused with the reason in error. */
    static UntrustedXml::Parsed parseHostState (const void* data, int sizeInBytes);

    /** Writes a state element as the host state blob, replacing destination's content:
        the same bytes as the framework's copyXmlToBinary, in a fraction of its time. */
    static void writeHostState (const juce::XmlElement&, juce::MemoryBlock& destination);

    //==============================================================================
    /** Suspend and resume processing around a preset load. */
    void beforePresetLoaded() override;
    void presetLoaded() override;

    /** The owner of the suspension a preset load holds until it is complete. */
    const void* presetLoadHold() const noexcept                     { return &state; }

    /** Asked for each parameter when a state of an older format version loads. */
    virtual float LoadingOldParameterValueFromPreset (juce::String id, float value, int version);

    /** Before any state is written (a preset or the host's): copies engine state that
        lives outside the parameters into them, so that the state holds what plays. */
    virtual void copyEngineStateIntoParameters() {}
    /** After any state was read, before the listeners hear presetLoaded: hands that
        engine state back from the parameters. `fromHost`: the host's form of the state. */
    virtual void applyEngineStateFromParameters (bool fromHost)   { juce::ignoreUnused (fromHost); }

    //==============================================================================
    PluginState state;
    int editorWidth = 0, editorHeight = 0;

    static const juce::String editorWidthID, editorHeightID;

protected:
    /** Host thread: parses the blob and decodes its samples first, then applies it with
        processing suspended, so that no block renders a half-restored state and none
        waits for it. The listeners hear afterHostHasLoadedState either way (processing
        still suspended). Returns false when the blob was refused: nothing changed, and
        state.lastLoadProblem says why. */
    bool restoreHostState (const void* data, int sizeInBytes);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZellAudioProcessor)
};
}
