#pragma once

#include "corvane_lib/LoadProblem.h"
#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/BPMAndTimeSignature.h"
#include "corvane_lib/StringParameter.h"
#include "corvane_lib/GenericParameter.h"
#include "corvane_lib/EffectRackOrder.h"
#include "corvane_lib/DormantStateItems.h"
#include "corvane_lib/StateSample.h"
#include "corvane_lib/FileUtilities.h"
#include <functional>
#include <memory>
#include <vector>

namespace corvane
{
class ZellAudioProcessor;

/** The registry of everything a saved state holds: the parameters, string
    parameters, effect-rack orders, samples and self-describing items, plus the
    tempo source, the current preset's identity, the data folders and a few view
    properties.

    Views and engine objects reach parameters only through it, by identifier: the
    first registered parameter whose identifier matches exactly wins, and an unknown
    identifier silently lands on a fallback parameter that nothing saves.

    Threads: registration happens while the processor is built; binding, string
    parameters and listeners are message-thread only. Saving and replacing the whole
    state hold saveRestoreLock; nothing else takes a lock of the state's own.
*/
class PluginState  : public ZellAudioParameter::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void beforePresetLoaded() {}
        virtual void presetLoaded() {}
        virtual void stateWasInitialised() {}
        virtual void afterHostHasLoadedState() {}
    };

    explicit PluginState (ZellAudioProcessor& owner);
    ~PluginState() override;

    //==============================================================================
    // Registration
    /** Registers a parameter. Unless hidden, the processor's host parameter list takes
        it over (and with it ownership); host indices follow registration order without
        gaps. A hidden parameter stays owned by its creator and has no host index. */
    void addAudioParameter (ZellAudioParameter*, bool restoreSilently, bool hiddenFromHost);
    StringParameter& addStringParameter (const juce::String& id, const juce::String& defaultValue);
    EffectRackOrder& addEffectRackOrder (const juce::String& id, int slotCount);
    void addSample (StateSample*);
    void addGenericParameter (GenericParameter*);

    void addListener (Listener*);
    void removeListener (Listener*);

    /** The look-and-feel the editor draws with. The state owns exactly one: storing another
        deletes the one held (storing the same one again does nothing). */
    void setLookAndFeel (std::unique_ptr<juce::LookAndFeel>);
    juce::LookAndFeel* getLookAndFeel() const noexcept     { return lookAndFeel.get(); }

    //==============================================================================
    // Lookup and binding
    /** The first parameter registered under exactly this identifier, or the fallback. */
    ZellAudioParameter& getParameter (const juce::String& id);
    ZellAudioParameter* findParameter (const juce::String& id) const;
    ZellAudioParameter& getFallbackParameter() noexcept      { return fallbackParameter; }

    void bind (const juce::String& id, juce::Slider*, bool showPopup = true, juce::Label* = nullptr, bool refresh = true);
    void bind (const juce::String& id, juce::Button*, bool refresh = true);
    void bind (const juce::String& id, juce::ComboBox*, bool refresh = true);

    /** Appends a callback taking the ranged value; with callNow it runs once at once,
        on this thread, with the current ranged value. */
    void bindToFunction (const juce::String& id, std::function<void (float)>, bool callNow);

    //==============================================================================
    // String parameters
    /** Sets every string parameter with this identifier and tells its listeners, even
        when the value did not change. */
    void setStringParameter (const juce::String& id, const juce::String& value);
    /** Adds the listener to every string parameter with this identifier; with callNow
        all of their listeners hear the current value once more. */
    void addStringParameterListener (const juce::String& id, StringParameter::Listener*, bool callNow);
    void removeStringParameterListener (const juce::String& id, StringParameter::Listener*);
    /** The value of the first string parameter with this identifier (empty if none). */
    juce::String getStringParameter (const juce::String& id) const;
    StringParameter* findStringParameter (const juce::String& id) const;

    EffectRackOrder* findEffectRackOrder (const juce::String& id) const;

    //==============================================================================
    // The state as XML
    /** The whole state as one "PluginState" element. Without embedded samples, a sample
        kept in a side file is written to the file beside the current preset instead. */
    std::unique_ptr<juce::XmlElement> convertStateToXml (bool embedSamples);

    /** Applies a "PluginState" element; anything else changes nothing. Missing entries
        restore their defaults. With fromHost, a missing side-file sample is cleared
        rather than read from beside the current preset. */
    void updateStateFromXML (juce::XmlElement* element, bool fromHost);

    /** Any thread, before updateStateFromXML with the same element: decodes the samples'
        audio, so that applying the element (under the callback lock, for a host's state)
        only swaps the decoded buffers in. shouldStop (when given) ends the decoding early. */
    void prepareStateFromXML (const juce::XmlElement&, const std::function<bool()>& shouldStop = {});
    /** Any thread: the samples forget what prepareStateFromXML decoded from this element. */
    void dropPreparedState (const juce::XmlElement&);

    /** Held for the whole of every save and every replacement of the state (a host's save
        and restore, a preset saved or applied): a host may save on one thread while it
        restores on another, and a save must never read samples and their XML half
        replaced. Taken before the callback lock, never on the audio thread. */
    juce::CriticalSection saveRestoreLock;

    /** The loop's side file beside the current preset (".quarnLoop"). */
    juce::File getSideFile() const;

    //==============================================================================
    // Presets and settings (message thread)
    /** Saves the state as a preset into presetFolder (named after the preset, inside its
        bank folder), with its loop beside it, or a loop file saying it has none. The
        preset and its loop file are replaced together or not at all. A library (content
        folder) that has gone is never made again here. A failed save of a new
        preset leaves no folder behind; getLastSaveProblem says why it failed. */
    bool savePreset (juce::File presetFolder, bool unused = false);
    /** Saves the state beside the current preset as its beat starter (".quarnBeat"). */
    bool saveBeatStarterPreset();

    /** Why the last save failed, in a few words for the user; empty after one that worked. */
    const juce::String& getLastSaveProblem() const noexcept     { return lastSaveProblem; }

    /** Why a preset of this name cannot be saved into bankFolder (empty when it can): the
        name is too long for its longest file name, or the library (the content folder
        holding the bank) has gone. The name must otherwise be usable (isUsableItemName). */
    juce::String checkPresetSave (const juce::String& presetName, const juce::File& bankFolder) const;

    /** True when the content folder, seen in place before, is there no more. */
    bool isLibraryGone() const;

    /** The longest preset name a save can write: its files add ".quarnLoop" or
        ".quarnBeat" to it, and a file name holds at most 255 bytes. */
    static constexpr int maxPresetNameBytes = 255 - 10;
    /** Loads a preset file at once, on this thread; false when it is missing or does not
        parse. Drops a background load not applied yet: this one is newer. */
    bool loadPresetInternal (juce::File file, bool inPresetFolder);

    /** A preset file read, checked and decoded, not applied yet. When it goes unapplied,
        the samples forget the audio decoded for it. */
    struct PresetRead
    {
        PresetRead (PluginState& s, const juce::File& f)  : state (&s), file (f) {}
        PresetRead (PresetRead&&) = default;
        PresetRead& operator= (PresetRead&&) = default;
        ~PresetRead();

        PluginState* state;
        juce::File file;
        std::unique_ptr<juce::XmlElement> element;      // none when missing or refused
        juce::String error;                             // why it was refused; empty when missing
    };

    /** Any thread: reads and parses a preset file and decodes its samples' audio
        (prepareStateFromXML). Nothing the engine or the views use changes. */
    PresetRead readPreset (const juce::File&, const std::function<bool()>& shouldStop = {});
    /** Message thread: applies what readPreset read, as loadPresetInternal does; a refused
        one is recorded as the last load problem and changes nothing else. */
    bool applyPreset (PresetRead&, bool inPresetFolder);

    /** Message thread: loads a preset as loadPresetInternal does, but reads, parses and
        decodes it on a worker thread; the message thread only applies the result, with
        isBeatStarter set to beatStarter first. The latest request wins: a result that a
        newer request (or cancelPresetLoad) has overtaken is dropped, never applied. A
        refused preset leaves the state as it was and records why (getLastLoadProblem). */
    void loadPresetInBackground (const juce::File& file, bool inPresetFolder, bool beatStarter);
    /** Message thread: reads a preset file on the loader's thread as loadPresetInBackground
        does, and hands what was read to apply on the message thread, unless a newer request
        overtook it. */
    void readPresetInBackground (const juce::File& file, std::function<void (PresetRead&)> apply);
    /** Any thread: drops a background load not applied yet (a host's state, "Init" or a
        load made at once came after it). */
    void cancelPresetLoad();
    /** True from loadPresetInBackground until its result is applied or dropped. */
    bool isLoadingPreset() const;
    /** Ends the background loader and waits for its thread. The processor calls it before
        its samples go, as the loader's thread decodes into them. */
    void stopPresetLoader();

    /** Called on the loader's thread before it reads a file; tests hold a load there. */
    std::function<void (const juce::File&)> beforeBackgroundRead;
    bool loadInitPreset();
    /** Whether the instrument holds the blank canvas of the browser's "Init" (which leaves
        no preset name) rather than a preset: neither the start-up "Init" (a loop, a kit and
        a bass note) nor a preset just saved counts. */
    bool holdsBlankCanvas() const;
    static constexpr const char* initPresetName = "Init";
    void updatePresetList();

    /** "Settings.txt" of the content folder, or none when missing or broken. */
    std::unique_ptr<juce::XmlElement> loadSettingsFile();
    /** Replaces "Settings.txt"; the old file stays if the new one cannot be written. */
    bool saveSettingsFile (const juce::XmlElement* settings);

    /** Why the last preset or host state was refused, for the user; empty after one that
        was accepted. Any thread (a host restores its state from its own). */
    juce::String getLastLoadProblem() const;
    void setLastLoadProblem (const juce::String& problem);
    /** The last refusal when the user has not been told of it yet; then it counts as told. */
    juce::String takeUntoldLoadProblem()                   { return lastLoadProblem.takeUntold(); }

    static const char* const loopFileExtension;     // ".quarnLoop"
    static const char* const beatStarterExtension;  // ".quarnBeat"

    //==============================================================================
    void popupMenuResult (ZellAudioParameter&, int) override;
    void parameterChanged (ZellAudioParameter&) override {}

    //==============================================================================
    BPMAndTimeSignature tempo;
    std::vector<ZellAudioParameter*> parameters;
    juce::String skinName;
    bool isBeatStarter = false;
    std::vector<GenericParameter*> genericParameters;
    int currentVersion = 1;
    int loadedVersion = 1;
    std::vector<StateSample*> samples;
    juce::File dataFolder;
    juce::File contentFolder;
    juce::String presetExtension { "quarn" };
    juce::String contentFolderName { "Quarn" };
    juce::NamedValueSet properties;
    juce::String currentPresetFile;
    juce::Array<juce::File> presetList;
    juce::String presetName { "Corvane" };
    juce::String bankName { "Factory" };
    juce::ListenerList<Listener> listeners;
    juce::File banksFolder;
    ZellAudioProcessor& processor;
    juce::OwnedArray<StringParameter> stringParameters;
    juce::OwnedArray<EffectRackOrder> rackOrders;
    DormantStateItems dormantItems;

    /** Renames the files of a preset save into place; tests make a step fail through it. */
    FileMover fileMover = moveFile;

private:
    void restoreParameters (const juce::XmlElement&);
    void restoreSamples (const juce::XmlElement&, bool fromHost);
    std::unique_ptr<juce::XmlElement> buildState (bool embedSamples);
    StateSample* getSideFileSample() const;
    static std::unique_ptr<juce::XmlElement> createSideFileDocument (const StateSample&);
    void logPresetParseError (const juce::String& message, const juce::File& preset);

    class PresetLoader;
    std::unique_ptr<PresetLoader> presetLoader;

    LoadProblem lastLoadProblem;
    juce::String lastSaveProblem;
    juce::File librarySeen;                 // the content folder, when last listed
    bool writePreset (const juce::File& presetFolder);

    ZellAudioParameter fallbackParameter { "dummy", "dum", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f };
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;

    // What the parameters' right-click menu last reported; it never reports a choice today.
    ZellAudioParameter* popupMenuParameter = nullptr;
    bool popupChoiceOne = false, popupChoiceTwo = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginState)
};
}
