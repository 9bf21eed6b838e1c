/*
 * Asks for a bank name and an author, then makes the bank's folder and selects it in the owning
 * browser. The create button and Return in the name field both lead to createBank(), which checks
 * the name and the library before it writes anything. A refused attempt leaves the dialog open,
 * and success hides it. The author goes to the settings file only when it differs from the last
 * name set or saved.
 */
#include "ui/browser/BankCreateComponent.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/UntrustedXml.h"
#include "ui/browser/DialogStyle.h"
#include "ui/browser/PresetBrowser.h"

BankCreateComponent::BankCreateComponent()
{
    const std::pair<juce::Label*, juce::Font> labels[] {
        { &titleLabel, corvane::fonts::make (40.0f, juce::Font::bold) },
        { &authorLabel, corvane::fonts::make (30.0f) },
        { &bankLabel, corvane::fonts::make (38.0f, juce::Font::bold) },
    };

    for (auto& [label, font] : labels)
    {
        label->setFont (font);
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        addAndMakeVisible (*label);
    }

    dialogStyle::setUpProblemLabel (problemLabel);
    addAndMakeVisible (problemLabel);

    dialogStyle::setUpTextEditor (bankNameEditor, 38.0f, "Enter Bank Name...");
    bankNameEditor.setColour (juce::TextEditor::shadowColourId, juce::Colour (0xb7484747));
    dialogStyle::setUpTextEditor (authorEditor, 38.0f, "Enter Author Name...");
    authorEditor.setInputRestrictions (corvane::limits::maximumTextLength);
    authorEditor.setColour (juce::TextEditor::shadowColourId, juce::Colour (0xa7000000));
    bankNameEditor.addListener (this);     // Return there creates the bank; in the author field it does nothing
    addAndMakeVisible (authorEditor);
    addAndMakeVisible (bankNameEditor);

    for (auto* b : { &cancelButton, &createButton })
    {
        b->setClickingTogglesState (false);
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    setSize (350, 420);
}

BankCreateComponent::~BankCreateComponent()
{
    bankNameEditor.removeListener (this);
}

// Sets the name that createBank() compares against, so an author left unchanged causes no settings
// write.
void BankCreateComponent::setAuthorName (juce::String name)
{
    knownAuthor = name;
    authorEditor.setText (name, false);
}

void BankCreateComponent::textEditorReturnKeyPressed (juce::TextEditor&)
{
    createBank();
}

void BankCreateComponent::buttonClicked (juce::Button* b)
{
    // Cancelling only hides the dialog; the typed texts stay in their fields.
    if (b == &cancelButton)
        setVisible (false);
    else if (b == &createButton)
        createBank();
}

void BankCreateComponent::createBank()
{
    const auto bank = bankNameEditor.getText();
    // Cleared before the first check, so a message from an earlier attempt goes away even when the
    // name is empty and nothing else happens.
    problemLabel.setText ({}, juce::dontSendNotification);

    if (bank.isEmpty())
        return;

    // The name becomes a folder directly in "Preset Banks", so it must name exactly one.
    if (const auto problem = dialogStyle::nameProblem (bank, 255); problem.isNotEmpty())
    {
        problemLabel.setText (problem, juce::dontSendNotification);
        // Puts the user back in the name field to correct it.
        bankNameEditor.grabKeyboardFocus();
        return;
    }

    // A library that has gone is not made again as an empty skeleton.
    if (state != nullptr && state->isLibraryGone())
    {
        // Returning here comes before the settings write, so the author is not saved either.
        problemLabel.setText ("Not created: the library folder is gone (moved or deleted?).", juce::dontSendNotification);
        return;
    }

    const auto author = corvane::fitText (authorEditor.getText());

    if (author != knownAuthor && state != nullptr)
    {
        auto settings = state->loadSettingsFile();

        if (settings == nullptr)
            settings = std::make_unique<juce::XmlElement> ("Settings");

        settings->setAttribute ("Author", author);

        // The known name moves on only after a successful save; otherwise the next attempt sees a
        // difference and writes again.
        if (state->saveSettingsFile (settings.get()))
            knownAuthor = author;
    }

    // Without an owner there is no presets root to create in, so this step is skipped and the
    // dialog just closes.
    if (owner != nullptr)
    {
        // A folder that already exists counts as success, so entering an existing bank's name
        // selects that bank.
        if (! corvane::FolderListing::childFile (owner->presetsRoot, bank).createDirectory())
        {
            problemLabel.setText ("Not created: the bank folder could not be made.", juce::dontSendNotification);
            return;
        }

        // The browser is updated only once the folder is on disk, and its bank list before the
        // selection.
        owner->updateBanksArray (owner->presetsRoot, true);
        owner->setCurrentBank (bank, true);
        owner->authorLabel.setText (author, juce::dontSendNotification);
    }

    setVisible (false);
}

void BankCreateComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
    dialogStyle::paintFrame (*this, g);
}

void BankCreateComponent::resized()
{
    using dialogStyle::place;
    place (cancelButton, 0.1829f, 0.0381f, 0.6629f, 0.1f);
    place (titleLabel, 0.0229f, 0.1714f, 0.96f, 0.0762f);
    place (authorLabel, 0.0229f, 0.3048f, 0.96f, 0.0762f);
    place (authorEditor, 0.0914f, 0.4f, 0.8229f, 0.0905f);
    place (bankLabel, 0.0229f, 0.5333f, 0.96f, 0.0762f);
    place (bankNameEditor, 0.0914f, 0.6476f, 0.8229f, 0.0905f);
    // Fits between the name field, which ends at 0.6476 + 0.0905 = 0.7381, and the create button,
    // which starts at 0.8.
    place (problemLabel, 0.0229f, 0.738f, 0.96f, 0.062f);
    place (createButton, 0.16f, 0.8f, 0.6857f, 0.119f);
}
