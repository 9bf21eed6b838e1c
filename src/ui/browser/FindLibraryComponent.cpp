/*
 * Shows a full-size notice with one button and, once a folder is picked, moves the instrument to
 * it. The button calls chooseFolder, whose answer reaches folderChosen; that asks the processor to
 * relocate and either warns and leaves the panel up, or re-points the sibling browsers and takes
 * the panel out of its parent. The state has to be set before a folder is chosen, otherwise the
 * choice has no effect. Choosing and warning go through replaceable functions that the constructor
 * fills with real windows.
 */
#include "ui/browser/FindLibraryComponent.h"
#include "corvane_lib/gui/Fonts.h"
#include "engine/PluginProcessor.h"
#include "ui/browser/PresetBrowser.h"
#include "ui/browser/SampleBrowser.h"

#ifndef CORVANE_SUPPORT_ADDRESS
 // A build may define its own value. It has to be a string literal, because getSavingFailedMessage
 // joins it to the literal before it at compile time.
 #define CORVANE_SUPPORT_ADDRESS "support@corvaneaudio.com"
#endif

namespace
{
// One painted line of the notice. Its place scales with the panel, but the font height is in
// pixels and stays the same at every size.
struct TextLine
{
    const char* text;
    juce::uint32 colour;
    float fontHeight;
    float x, y, w, h;       // proportions of the panel's width and height
};

// The texts also serve as translation keys, as paint passes them through TRANS; changing one here
// leaves its translations unmatched.
const TextLine textLines[] = {
    { "Opps.. Quarns Content was not found!", 0xfff88413, 60.0f, 0.1365f, 0.1236f, 0.7341f, 0.0727f },
    { "The Content for Quarn was not found at the default location.", 0xffffffff, 44.0f, 0.0047f, 0.2982f, 0.9929f, 0.0436f },
    { "Maybe you moved it or installed it to another location. ", 0xffffffff, 44.0f, 0.0047f, 0.4145f, 0.9929f, 0.0436f },
    { "Click the button below to locate the Content Folder \"Quarn\" on your computer, then hit OK.",
      0xffffffff, 44.0f, 0.0047f, 0.5236f, 0.9929f, 0.0436f },
    { "Please note that any future Expansions you purchase must also be installed to this folder!",
      0xffff7c45, 34.0f, 0.0235f, 0.9018f, 0.9506f, 0.0582f },
};

// The result is measured from 0, 0 and leaves out the area's own position, so pass local bounds.
// At 1700 by 1100 the button's fractions give x 456, y 832, width 784 and height 72.
juce::Rectangle<int> proportionOf (juce::Rectangle<int> area, float x, float y, float w, float h)
{
    const auto W = (float) area.getWidth(), H = (float) area.getHeight();
    return { juce::roundToInt (x * W), juce::roundToInt (y * H), juce::roundToInt (w * W), juce::roundToInt (h * H) };
}

void showWarningBox (const juce::String& title, const juce::String& message)
{
    // Returns at once, and with no callback the pressed button makes no difference: either one
    // just closes the box.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("Ok")
                                      .withButton (TRANS ("Cancel")),
                                  nullptr);
}
}

FindLibraryComponent::FindLibraryComponent()
    : locateButton ("new button")
{
    locateButton.setButtonText (TRANS ("Locate the folder containing the \"Quarn\" Content..."));
    locateButton.addListener (this);
    addAndMakeVisible (locateButton);

    showWarning = showWarningBox;
    chooseFolder = [this] (std::function<void (const juce::File&)> done)
    {
        // Kept in a member because the dialog is asynchronous and the chooser must live until it
        // has answered. A new click replaces the previous chooser.
        chooser = std::make_unique<juce::FileChooser> ("Locate Content...", juce::File(), "*", true);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [done] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };

    // Comes last because it calls resized, which places the button.
    setSize (1700, 1100);
}

FindLibraryComponent::~FindLibraryComponent()
{
    locateButton.removeListener (this);
}

void FindLibraryComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f0f0f));

    for (const auto& line : textLines)
    {
        g.setFont (corvane::fonts::make (line.fontHeight));
        g.setColour (juce::Colour (line.colour));
        g.drawText (TRANS (line.text), proportionOf (getLocalBounds(), line.x, line.y, line.w, line.h),
                    juce::Justification::centred, true);
    }
}

void FindLibraryComponent::resized()
{
    locateButton.setBounds (proportionOf (getLocalBounds(), 0.2682f, 0.7564f, 0.4612f, 0.0654f));
}

void FindLibraryComponent::buttonClicked (juce::Button* button)
{
    if (button != &locateButton || chooseFolder == nullptr)
        return;

    // The panel may be deleted while the chooser is open, hence the safe pointer. A cancelled
    // chooser answers with an empty file, which is dropped here, so folderChosen gets a real
    // choice.
    chooseFolder ([safeThis = juce::Component::SafePointer<FindLibraryComponent> (this)] (const juce::File& folder)
    {
        if (safeThis != nullptr && folder != juce::File())
            safeThis->folderChosen (folder);
    });
}

juce::String FindLibraryComponent::getWrongFolderMessage (const juce::File& folder)
{
    return "Did not find the content at ..." + folder.getFullPathName();
}

juce::String FindLibraryComponent::getSavingFailedMessage()
{
    return "Something when wrong, we tried to remember the location but failed!. Please try again. "
           "If the problem persists contact us on " CORVANE_SUPPORT_ADDRESS;
}

void FindLibraryComponent::folderChosen (const juce::File& folder)
{
    // Null when no state was set or when the state belongs to another kind of processor; the
    // method then ends without a warning.
    auto* processor = state != nullptr ? dynamic_cast<CorvaneSlicerAudioProcessor*> (&state->processor) : nullptr;

    if (processor == nullptr)
        return;

    // Both failures return with the panel still in place and the browsers untouched, so the user
    // can pick another folder straight away.
    switch (processor->relocateContent (folder))
    {
        case CorvaneSlicerAudioProcessor::Relocation::wrongFolder:
            showWarning ("Wrong Folder!", getWrongFolderMessage (folder));
            return;

        case CorvaneSlicerAudioProcessor::Relocation::locationNotSaved:
            showWarning ("Saving Location Data Failed!", getSavingFailedMessage());
            return;

        case CorvaneSlicerAudioProcessor::Relocation::relocated:
            break;
    }

    if (auto* parent = getParentComponent())
    {
        // The browsers are the main view's children, beside this panel.
        for (auto* child : parent->getChildren())
        {
            if (auto* samples = dynamic_cast<SampleBrowser*> (child))
            {
                samples->samplesRoot = folder.getChildFile ("Samples");
                // Reads the banks from the root just set, before a bank is selected among them.
                samples->updateBanksArray (samples->samplesRoot, true);
                samples->setCurrentBank ("Factory");
            }

            if (auto* presets = dynamic_cast<PresetBrowser*> (child))
            {
                // The state's bank after loading "Init" names no bank: the first one then.
                presets->presetsRoot = state->banksFolder;
                // Empties the preset names along with the bank names; the setCurrentBank call that
                // follows fills them again for the chosen bank. It also writes that bank to the
                // state and tells the listeners.
                presets->updateBanksArray (presets->presetsRoot, true);
                presets->setCurrentBank (presets->bankNames.contains (state->bankName) ? state->bankName
                                                                                       : presets->bankNames[0], true);
            }
        }

        // Done after the loop, because it changes the child array the loop walks through. It does
        // not delete the panel, which stays with its owner.
        parent->removeChildComponent (this);
    }
}
