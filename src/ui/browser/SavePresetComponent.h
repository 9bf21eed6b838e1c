#pragma once

#include "corvane_lib/PluginState.h"
#include <juce_gui_basics/juce_gui_basics.h>

class PresetBrowser;

/** The save dialog over the preset list: saves the current sound over the loaded preset
    ("Override"), under a typed name in the current bank ("Save New"), or as the loaded
    preset's beat starter. Before each save it stamps the author name from "Settings.txt"
    into the preset. The state writes the files.

    "Override" writes to the preset the state has loaded, in its own bank, whatever bank
    the browser shows, and is offered only while a preset file is loaded. "Save New" takes
    only a name that can name one folder, and asks before replacing a preset of that name.
    Message thread only. */
class SavePresetComponent  : public juce::Component,
                             public juce::TextEditor::Listener,
                             public juce::Button::Listener
{
public:
    SavePresetComponent();
    ~SavePresetComponent() override;

    void saveData (corvane::PluginState* state, juce::String* bankName, juce::String presetName, juce::String extension);
    void saveProducerNameToPreset();

    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool appendName = true;
    PresetBrowser* owner = nullptr;
    corvane::PluginState* state = nullptr;
    juce::String* bankName = nullptr;
    juce::String presetName, presetExtension;

    juce::Label overrideLabel { {}, "Override Current Preset?" }, saveNewLabel { {}, "Save New Preset" };
    juce::Label problemLabel;
    juce::TextEditor nameEditor;
    juce::ToggleButton cancelButton { "< Cancel/Back" }, beatStarterButton { "Save as Beat Starter" },
                       overrideButton { "Override" }, saveNewButton { "Save New" };

private:
    void saveNew();
    void saveNewInto (const juce::File& folder);
    void showSaveProblem();
    void overrideLoadedPreset();
    void saveBeatStarter();
    /** The preset file the state has loaded, or none. */
    juce::File loadedPresetFile() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetComponent)
};
