#pragma once

#include "corvane_lib/PluginState.h"
#include <juce_gui_basics/juce_gui_basics.h>

class PresetBrowser;

/** The panel over the bank list that creates a new, empty bank and records the author
    name stamped into saved presets ("Author" in "Settings.txt"). A bank name must name one
    folder directly in "Preset Banks". Message thread only. */
class BankCreateComponent  : public juce::Component,
                             public juce::TextEditor::Listener,
                             public juce::Button::Listener
{
public:
    BankCreateComponent();
    ~BankCreateComponent() override;

    void setAuthorName (juce::String name);

    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    PresetBrowser* owner = nullptr;
    juce::String knownAuthor;
    corvane::PluginState* state = nullptr;

    juce::Label titleLabel { {}, "Create New Bank" }, authorLabel { {}, "Your Author Name (Optional)" },
                bankLabel { {}, "Enter Your Bank Name" }, problemLabel;
    juce::TextEditor bankNameEditor, authorEditor;
    juce::ToggleButton cancelButton { "< Cancel/Back" }, createButton { "Create Bank..." };

private:
    void createBank();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankCreateComponent)
};
