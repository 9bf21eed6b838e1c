/*
 * Runs the dialog that saves the current sound. saveData must come first: it stores the state and
 * bank that the buttons work with and decides which of them are shown. Save New checks the name
 * and bank, has the browser ask the user, and then writes; Override and the beat starter go
 * straight to the loaded preset. Each save stamps the author first, then either hides the dialog
 * or shows the state's reason and stays open.
 */
#include "ui/browser/SavePresetComponent.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/UntrustedXml.h"
#include "engine/PluginProcessor.h"
#include "ui/browser/DialogStyle.h"
#include "ui/browser/PresetBrowser.h"

namespace
{
// Gives null for a null state as well as for another kind of processor, so callers need to test
// only the result.
CorvaneSlicerAudioProcessor* processorOf (corvane::PluginState* state)
{
    return state != nullptr ? dynamic_cast<CorvaneSlicerAudioProcessor*> (&state->processor) : nullptr;
}

}

SavePresetComponent::SavePresetComponent()
{
    for (auto* label : { &overrideLabel, &saveNewLabel })
    {
        label->setFont (corvane::fonts::make (40.0f));
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        label->setColour (juce::Label::textColourId, juce::Colours::lightgrey);
        addAndMakeVisible (*label);
    }

    dialogStyle::setUpProblemLabel (problemLabel);
    addAndMakeVisible (problemLabel);

    dialogStyle::setUpTextEditor (nameEditor, 40.0f, "Enter Name...");
    nameEditor.addListener (this);
    addAndMakeVisible (nameEditor);

    beatStarterButton.setTooltip ("What is a Beat Starter? This save feature can only be used for existing presets. "
                                  "When saving as a Beat Starter you end up with two presets of the same name. "
                                  "The first preset is usually a basic preset without any use of the sequencers or playlist. "
                                  "After creating this basic preset you now have the option to create a beat starter. "
                                  "The beat Starter should contain sequences and optionally can use the playlist to create a demo beat.");

    for (auto* b : { &cancelButton, &beatStarterButton, &overrideButton, &saveNewButton })
    {
        b->setClickingTogglesState (false);
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    setSize (350, 420);
}

SavePresetComponent::~SavePresetComponent()
{
    nameEditor.removeListener (this);
}

juce::File SavePresetComponent::loadedPresetFile() const
{
    if (state == nullptr || state->currentPresetFile.isEmpty())
        return {};

    const juce::File file (state->currentPresetFile);
    // A preset loaded from outside the banks folder counts as none, so Override does not write
    // back to it.
    return file.isAChildOf (state->banksFolder) ? file : juce::File();
}

void SavePresetComponent::saveData (corvane::PluginState* s, juce::String* bank, juce::String preset, juce::String extension)
{
    state = s;
    // Only the pointer is kept: the caller's string must outlive its use here, and saveNew reads
    // whatever bank it names at the time of saving.
    bankName = bank;
    presetName = preset;
    presetExtension = extension;

    // Override and the beat starter write beside the preset the state has loaded; after
    // "Init" or at start-up nothing is loaded, whatever row the browser shows.
    const auto presetIsLoaded = loadedPresetFile() != juce::File();
    auto* processor = processorOf (state);

    beatStarterButton.setVisible (presetIsLoaded && processor != nullptr && processor->beatStarter);
    overrideLabel.setVisible (presetIsLoaded);
    overrideButton.setVisible (presetIsLoaded);
    saveNewLabel.setVisible (true);
    problemLabel.setText ({}, juce::dontSendNotification);

    nameEditor.setText (presetName, false);
    nameEditor.setVisible (true);
    saveNewButton.setVisible (true);

    // Comes last because it overrules the visibility set above: without a preset name, the name
    // field, Save New and Cancel are the controls left.
    if (presetName.isEmpty())
        for (auto* c : std::initializer_list<juce::Component*> { &saveNewLabel, &beatStarterButton, &overrideLabel, &overrideButton })
            c->setVisible (false);
}

void SavePresetComponent::textEditorReturnKeyPressed (juce::TextEditor&)
{
    saveNew();
}

void SavePresetComponent::buttonClicked (juce::Button* b)
{
    if (b == &cancelButton)
        setVisible (false);
    else if (b == &saveNewButton)
        saveNew();
    else if (b == &overrideButton)
        overrideLoadedPreset();
    else if (b == &beatStarterButton)
        saveBeatStarter();
}

void SavePresetComponent::saveNew()
{
    const auto name = nameEditor.getText();
    const auto showProblem = [this] (const juce::String& problem)
    {
        problemLabel.setText (problem, juce::dontSendNotification);
        nameEditor.grabKeyboardFocus();
    };

    if (name.isEmpty())
        return showProblem ({});

    // The length the save really needs: the preset's files are longer than its name.
    if (const auto problem = dialogStyle::nameProblem (name, corvane::PluginState::maxPresetNameBytes); problem.isNotEmpty())
        return showProblem (problem);

    if (state == nullptr)
        return setVisible (false);

    const auto bank = bankName != nullptr ? *bankName : juce::String();
    const auto bankFolder = corvane::FolderListing::childFile (state->banksFolder, bank);

    // A missing bank folder is refused only if the banks folder itself exists; when neither is
    // there yet, the decision is left to checkPresetSave.
    if (! corvane::isUsableItemName (bank) || (state->banksFolder.isDirectory() && ! bankFolder.isDirectory()))
        return showProblem ("Choose or create a bank first.");

    // Checked before the question, so that the user is not asked to confirm a save already known
    // to fail.
    if (const auto problem = state->checkPresetSave (name, bankFolder); problem.isNotEmpty())
        return showProblem (problem);

    const auto folder = corvane::FolderListing::childFile (bankFolder, name);

    if (owner == nullptr || ! owner->askUser)
        return saveNewInto (folder);

    // The bank shown may be one of the starter library's: the preset goes where the user
    // says, never into a bank the user did not mean.
    juce::Component::SafePointer<SavePresetComponent> safeThis (this);
    // For "Lead" in the bank "Keys", an existing Keys/Lead makes this the replace question. The
    // callback holds its own copy of folder, so a yes applies to the folder asked about even if
    // the name field has changed since.
    const auto replacing = folder.exists();
    owner->askUser (replacing ? "Replace Preset?" : "Save New Preset?",
                    replacing ? "The bank \"" + bank + "\" already holds a preset named \"" + name + "\". Replace it?"
                              : "Save \"" + name + "\" as a new preset in the bank \"" + bank + "\"?",
                    replacing ? "Replace" : "Save", "Cancel",
                    [safeThis, folder] (bool replace)
                    {
                        if (safeThis != nullptr && replace)
                            safeThis->saveNewInto (folder);
                    });
}

void SavePresetComponent::saveNewInto (const juce::File& folder)
{
    // Must run before savePreset for the author to be in what is written. state is not tested
    // here, because saveNew has done so on the way.
    saveProducerNameToPreset();

    if (! state->savePreset (folder))
        return showSaveProblem();

    if (owner != nullptr)
    {
        owner->refresh();
        owner->setCurrentPreset (folder.getFileName(), false);
    }

    setVisible (false);
}

void SavePresetComponent::showSaveProblem()
{
    // The dialog stays open with the reason, so that nothing looks saved that is not.
    const auto problem = state->getLastSaveProblem();
    problemLabel.setText (problem.isNotEmpty() ? problem : juce::String ("Not saved."), juce::dontSendNotification);
}

void SavePresetComponent::overrideLoadedPreset()
{
    const auto file = loadedPresetFile();

    if (file != juce::File())
    {
        // The path gives both names: for Keys/Lead/file, the parent Lead is the preset's folder
        // and the grandparent Keys its bank, compared below with the bank the browser shows.
        const auto folder = file.getParentDirectory();
        saveProducerNameToPreset();
        // The state's flag picks the call, so a loaded beat starter is saved as a beat starter and
        // not as the basic preset.
        const auto ok = state->isBeatStarter ? state->saveBeatStarterPreset() : state->savePreset (folder);

        if (! ok)
            return showSaveProblem();

        // The browser may show another bank than the one the preset lives in.
        if (owner != nullptr && owner->currentBank == folder.getParentDirectory().getFileName())
            owner->setCurrentPreset (folder.getFileName(), false);
    }

    setVisible (false);
}

void SavePresetComponent::saveBeatStarter()
{
    // Tested again at the click, since the loaded preset may have changed after saveData showed
    // the button; with none, the dialog just closes.
    if (loadedPresetFile() != juce::File())
    {
        saveProducerNameToPreset();

        if (! state->saveBeatStarterPreset())
            return showSaveProblem();

        if (owner != nullptr)
        {
            owner->refresh();
            owner->highlightRightButtonForCurrentRow();
        }
    }

    setVisible (false);
}

void SavePresetComponent::saveProducerNameToPreset()
{
    if (state == nullptr)
        return;

    const auto settings = state->loadSettingsFile();

    // Read ahead of the settings test, so appendName follows the processor even when no settings
    // were loaded; with another kind of processor it keeps its last value.
    if (auto* processor = processorOf (state))
        appendName = processor->appendName;

    if (settings == nullptr)
        return;

    const auto author = settings->getStringAttribute ("Author");
    const auto current = state->getStringParameter ("Author");

    if (author.isEmpty())
        return;

    // With the author "B", an empty field becomes "B", and "A" is extended to "A | B" if
    // appendName is set. Saving that again changes nothing, because the text already contains "B",
    // so repeated saves do not pile up names.
    if (current.isEmpty())
        state->setStringParameter ("Author", corvane::fitText (author));
    else if (! current.contains (author) && appendName)
        state->setStringParameter ("Author", corvane::appendFitting (current, " | ", author));
}

void SavePresetComponent::paint (juce::Graphics& g)
{
    dialogStyle::paintFrame (*this, g);
}

void SavePresetComponent::resized()
{
    using dialogStyle::place;
    place (cancelButton, 0.1971f, 0.0619f, 0.6629f, 0.1f);
    place (overrideLabel, 0.0f, 0.1714f, 1.0057f, 0.1143f);
    place (overrideButton, 0.16f, 0.3048f, 0.6857f, 0.0952f);
    place (saveNewLabel, 0.0f, 0.4571f, 1.0057f, 0.0762f);
    // The field ends at 0.0229 + 0.6171 = 0.64 of the width, exactly where Save New starts, so the
    // two must be changed together.
    place (nameEditor, 0.0229f, 0.5905f, 0.6171f, 0.081f);
    place (saveNewButton, 0.64f, 0.5905f, 0.3429f, 0.0762f);
    place (problemLabel, 0.0229f, 0.69f, 0.9542f, 0.11f);
    place (beatStarterButton, 0.16f, 0.8238f, 0.7f, 0.1f);
}
