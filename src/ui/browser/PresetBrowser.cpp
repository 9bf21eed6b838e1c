/*
 * Keeps the bank and preset names read from the library folder, shows them in two lists, and
 * passes what the user picks on to the plug-in state and the listeners. Clicks, arrow keys and the
 * step buttons all end in setCurrentBank or setCurrentPreset; a preset is then loaded in the
 * background and its author shown once it is there. The lists read the name arrays directly, so
 * each refill is followed by updateContent and only then by a row selection. Dropped folders are
 * copied by a worker job and dropped archives go to the processor's zip thread. The state pointer
 * may be null and is checked before use.
 */
#include "ui/browser/PresetBrowser.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/gui/Artwork.h"
#include "engine/PluginProcessor.h"

void FileOverComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    g.setColour (juce::Colours::white);
    g.drawRect (getLocalBounds(), 2);
    g.setFont (corvane::fonts::make (32.0f));
    // The text box is 100 pixels shorter than the overlay, which lifts the text 50 pixels above
    // the middle.
    g.drawText (name, 0, 0, getWidth(), getHeight() - 100, juce::Justification::centred, true);
}

//==============================================================================
namespace
{
/** Makes the row the list's current and only selected row, scrolled into view (-1: none). */
template <typename List>
void showRow (List& list, int row)
{
    // Set along with the selection because the arrow keys count from currentRow. The list box
    // takes a row beyond its known count as no row, so call updateContent first when the names
    // have changed.
    list.currentRow = row;
    list.selectRow (row);
    list.scrollToEnsureRowIsOnscreen (row);
    list.repaintRow (row);
}
}

PresetBrowser::PresetBrowser (juce::File root, juce::String bank, juce::String preset)
{
    saveDialog.owner = this;
    bankCreator.owner = this;

    presetsRoot = root;
    updateBanksArray (presetsRoot, false);
    // An unknown bank falls back to the first one. With no banks, bankNames[0] is an empty string,
    // so currentBank is empty and the deferred showBank below is not queued.
    currentBank = bankNames.contains (bank) ? bank : bankNames[0];

    // Needs presetsRoot and currentBank, both set above. The lists are not refreshed yet; that
    // happens once they have been added below.
    updatePresetsArray (getBankFolder(), false);
    // The list shows what is loaded: a preset of another bank, or "Init" beside the banks,
    // selects no row (the arrows then start from the bank's first or last preset).
    currentPreset = presetNames.contains (preset) ? preset : juce::String();

    struct ButtonSpec
    {
        corvane::ImageToggleButton& button;
        const char* text;
        const char* tooltip;
        const char* images[3];      // on, off, over
        bool pushButton;     // a click does not light it ("Init" is lit by what is loaded)
    };

    namespace art = corvane::artwork;
    // The preset arrows use the same images as the bank arrows.
    const ButtonSpec buttons[] {
        { createBankButton, "Create Bank", "Create a new bank", { art::createBankOn, art::createBankOff, art::createBankOver }, true },
        { previousBankButton, "<", "Previous Bank", { art::previousBankOn, art::previousBankOff, art::previousBankOver }, true },
        { nextBankButton, ">", "Next bank", { art::nextBankOn, art::nextBankOff, art::nextBankOver }, true },
        { saveButton, "Save...", "Save a custom preset.", { art::saveOn, art::saveOff, art::saveOver }, true },
        { initButton, "Init", "Initialize Preset: Clear everything to start from a blank canvas.", { art::initOn, art::initOff, art::initOver }, true },
        { previousPresetButton, "<", "Previous Preset", { art::previousBankOn, art::previousBankOff, art::previousBankOver }, true },
        { nextPresetButton, ">", "Next Preset", { art::nextBankOn, art::nextBankOff, art::nextBankOver }, true },
        { shopButton, "Shop...", "Visit our shop to purchase new Banks", { art::shopOn, art::shopOff, art::shopOver }, true },
    };

    for (auto& b : buttons)
    {
        b.button.setButtonText (b.text);
        b.button.setTooltip (b.tooltip);
        b.button.setImages (art::getImage (b.images[0]), art::getImage (b.images[1]), art::getImage (b.images[2]));

        // Without this a click would flip the button's lit state by itself; for "Init" that would
        // contradict what showWhatIsLoaded sets.
        if (b.pushButton)
            b.button.setClickingTogglesState (false);

        b.button.addListener (this);
        addAndMakeVisible (b.button);
    }

    presetsLabel.setText ("PRESETS", juce::dontSendNotification);
    presetsLabel.setFont (corvane::fonts::make (24.0f));
    addAndMakeVisible (presetsLabel);

    authorLabel.setFont (corvane::fonts::make (26.0f));
    authorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd37252));
    authorLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (authorLabel);

    addAndMakeVisible (bankList);
    addAndMakeVisible (presetList);
    // The row counts have to be known before showRow can select anything.
    presetList.updateContent();
    bankList.updateContent();

    // An empty currentPreset is not found and gives -1, which leaves no row selected.
    showRow (presetList, presetNames.indexOf (currentPreset));

    bankList.getVerticalScrollBar().addListener (this);
    presetList.getVerticalScrollBar().addListener (this);

    // These three start hidden. They are added after the lists, so they lie over them when shown.
    addChildComponent (saveDialog);
    addChildComponent (bankCreator);
    addChildComponent (dragOverlay);

    // Banks are small; a drop of more than this is surely not a bank.
    copyJob.maxTotalBytes = (juce::int64) 4 << 30;
    copyJob.onProgress = [this] (double fraction) { showCopyProgress (fraction); };

    // Shown once the main view has set the state and listens (it does so right after
    // building the browser), so that the listeners hear the bank. The state keeps the bank
    // it had: opening the editor changes nothing that a host or a session saves.
    if (currentBank.isNotEmpty())
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<PresetBrowser> (this)]
                                         {
                                             // Calls showBank and not setCurrentBank, which would
                                             // write the bank into the state. It takes currentBank
                                             // as it is when the call arrives, so a bank chosen in
                                             // the meantime is kept.
                                             if (safeThis != nullptr)
                                                 safeThis->showBank (safeThis->currentBank, true);
                                         });
}

// The second and third arguments are ignored; everything is left to the other constructor.
PresetBrowser::PresetBrowser (juce::File root, juce::File, juce::Image&, juce::String bank, juce::String preset)
    : PresetBrowser (std::move (root), std::move (bank), std::move (preset))
{
}

PresetBrowser::~PresetBrowser()
{
    bankList.getVerticalScrollBar().removeListener (this);
    presetList.getVerticalScrollBar().removeListener (this);

    // The state is used here, so it must still exist when the browser is destroyed.
    if (state != nullptr)
        state->removeListener (this);
}

// Callers have to check for null: there may be no state yet, or its processor may be of another
// type. A non-null result also proves that state is set.
CorvaneSlicerAudioProcessor* PresetBrowser::getProcessor() const
{
    return state != nullptr ? dynamic_cast<CorvaneSlicerAudioProcessor*> (&state->processor) : nullptr;
}

void PresetBrowser::addListener (Listener* l)
{
    // A listener added twice is still called once, and one removal is enough.
    listeners.addIfNotAlreadyThere (l);
}

void PresetBrowser::removeListener (Listener* l)
{
    listeners.removeFirstMatchingValue (l);
}

juce::File PresetBrowser::getBankFolder() const
{
    return corvane::FolderListing::childFile (presetsRoot, currentBank);
}

juce::File PresetBrowser::getPresetFolder (const juce::String& name) const
{
    // Looks in the bank now shown, which need not be the one the loaded preset came from.
    return corvane::FolderListing::childFile (getBankFolder(), name);
}

void PresetBrowser::notifyPresetSelected (juce::File presetFolder)
{
    // The array is walked directly, so a listener must not add or remove listeners from inside the
    // call.
    for (auto* l : listeners)
        l->presetSelected (presetFolder);
}

//==============================================================================
void PresetBrowser::setCurrentPreset (juce::String name, bool load)
{
    const auto folder = getPresetFolder (name);
    currentPreset = name;

    // A name that is not in the shown bank gives row -1 and clears the selection.
    showRow (presetList, presetNames.indexOf (name));

    if (! load)
    {
        // Also after a save: the preset just saved is what the instrument holds now.
        showAuthor();
        showWhatIsLoaded();
        return;
    }

    // Read off the message thread (a preset may hold minutes of audio); the author is
    // shown again when it has loaded (presetLoaded).
    if (state != nullptr && name.isNotEmpty() && folder.isDirectory())
        state->loadPresetInBackground (corvane::FolderListing::childFile (folder, folder.getFileName() + "." + state->presetExtension),
                                       true, false);

    showAuthor();
    // Sent when the load has been asked for, not when it has finished; listeners that need the
    // loaded content have to wait for the state.
    notifyPresetSelected (folder);
}

void PresetBrowser::presetLoaded()
{
    showAuthor();
    showWhatIsLoaded();
}

void PresetBrowser::showWhatIsLoaded()
{
    // The light follows the state and not the last click, and no notification is sent, so setting
    // it cannot set off another initialisation.
    initButton.setToggleState (state != nullptr && state->holdsBlankCanvas(), juce::dontSendNotification);
}

void PresetBrowser::showAuthor()
{
    authorLabel.setText (state != nullptr ? state->getStringParameter ("Author") : juce::String(), juce::dontSendNotification);
}

void PresetBrowser::setCurrentBank (juce::String name, bool notify)
{
    // This write is the whole difference from showBank: a bank chosen here is remembered in the
    // state, while showBank changes just the display.
    if (state != nullptr)
        state->bankName = name;

    showBank (name, notify);
}

void PresetBrowser::showBank (const juce::String& name, bool notify)
{
    auto folder = corvane::FolderListing::childFile (presetsRoot, name);
    // The name may be a reference to currentBank itself, as in the constructor's deferred call;
    // assigning the string to itself changes nothing.
    currentBank = name;
    updatePresetsArray (folder, true);

    showRow (bankList, bankNames.indexOf (name));

    if (notify)
        for (auto* l : listeners)
            l->bankSelected (folder);
}

// Reads the banks under root again. It empties the preset names too, so follow it with
// updatePresetsArray or setCurrentBank, or the preset list has nothing to show. It also hides the
// overlay, which is how the "Copying" notice goes away when a copy ends.
void PresetBrowser::updateBanksArray (juce::File root, bool update)
{
    dragOverlay.setVisible (false);
    presetNames.clear();
    bankNames.clear();

    corvane::listChildDirectories (root, bankNames);

    // Runs backwards because a removal shifts the later names down: with staging folders at 1 and
    // 2, going upwards would remove 1 and then step over the other.
    for (int i = bankNames.size(); --i >= 0;)
        if (ZipThread::isStagingFolder (bankNames[i]))      // a bank being installed
            bankNames.remove (i);

    bankNames.sort (true);

    if (update)
    {
        // The list has to learn its new row count before a row in it can be selected.
        bankList.updateContent();
        showRow (bankList, bankNames.indexOf (currentBank));
    }
}

// Every folder inside the bank counts as a preset. Beat starters are gathered by name first, as
// row numbers mean nothing until the names are sorted: "Zed" found before "amp" ends up on row 1,
// so a beat starter in "Zed" gives beatStarterRows { 1 }.
void PresetBrowser::updatePresetsArray (juce::File folder, bool update)
{
    presetNames.clear();
    beatStarterRows.clear();
    juce::StringArray withBeatStarter;

    for (const auto& entry : corvane::FolderListing::list (folder, corvane::FolderListing::folders))
    {
        const auto name = entry.file.getFileName();
        presetNames.add (name);

        if (corvane::isRegularFile (corvane::FolderListing::childFile (entry.file, name + corvane::PluginState::beatStarterExtension)))
            withBeatStarter.add (name);
    }

    presetNames.sort (true);

    for (int i = 0; i < presetNames.size(); ++i)
        if (withBeatStarter.contains (presetNames[i]))
            beatStarterRows.add (i);

    if (update)
    {
        // Comes after beatStarterRows is complete, because the list reads that array through its
        // pointer to decide which rows get a button.
        presetList.updateContent();
        showRow (presetList, presetNames.indexOf (currentPreset));
        presetList.repaint();
    }
}

void PresetBrowser::refresh()
{
    // Banks first: this call empties the preset names, which the next one fills.
    updateBanksArray (presetsRoot, true);
    updatePresetsArray (getBankFolder(), true);
}

void PresetBrowser::nextBank()
{
    // A bank that is no longer listed gives -1 + 1 = 0, so the step goes to the first bank. On the
    // last bank the target equals the count and nothing happens.
    const auto target = bankNames.indexOf (currentBank) + 1;

    if (target < bankNames.size())
        setCurrentBank (bankNames[target], true);
}

void PresetBrowser::previousBank()
{
    const auto i = bankNames.indexOf (currentBank);

    // Neither the first bank (0) nor an unlisted one (-1) has a bank before it, so both stay where
    // they are.
    if (i > 0)
        setCurrentBank (bankNames[i - 1], true);
}

void PresetBrowser::browserItemChanged (juce::Component* source, juce::String name, int)
{
    if (source == &presetList)
        setCurrentPreset (name, true);
    else if (source == &bankList)
        setCurrentBank (name, true);
}

void PresetBrowser::browserItemChangedFromKeypress (juce::Component* source, juce::String name, int row)
{
    if (source == &bankList)
    {
        // The row is not used, as banks do not run on past their ends. Up on the first bank
        // reports row -1 with the first bank's name; that bank is shown again and showRow puts
        // currentRow back to 0.
        setCurrentBank (name, true);
        return;
    }

    if (source != &presetList)
        return;

    const auto numRows = presetNames.size();

    // The row lies in the list, so the name reported with it is the preset to load.
    if (row >= 0 && row < numRows)
    {
        setCurrentPreset (name, true);
    }
    else if (row >= numRows)
    {
        // Must come before the next line, because it refills presetNames with the new bank. With 5
        // presets, down on row 4 reports 5 and lands on the next bank's first preset; on the last
        // bank nothing moves, so it wraps to that bank's own first preset. An empty bank gives an
        // empty name, which loads nothing.
        nextBank();
        setCurrentPreset (presetNames[0], true);
    }
    else
    {
        previousBank();
        // The mirror of the case above: the previous bank's last preset, or this bank's last when
        // there is no bank before it. For an empty bank the index is -1 and the name empty.
        setCurrentPreset (presetNames[presetNames.size() - 1], true);
    }
}

void PresetBrowser::highlightRightButtonForCurrentRow()
{
    presetList.selectRightButton (presetList.getSelectedRow (0));
}

//==============================================================================
void PresetBrowser::buttonClicked (juce::Button* b)
{
    if (b == &nextBankButton)
    {
        nextBank();
    }
    else if (b == &previousBankButton)
    {
        previousBank();
    }
    else if (b == &previousPresetButton || b == &nextPresetButton)
    {
        // Sent as a key press so that the buttons behave exactly like the arrow keys, including
        // the step into the neighbouring bank at either end.
        presetList.keyPressed (juce::KeyPress (b == &previousPresetButton ? juce::KeyPress::upKey : juce::KeyPress::downKey));
    }
    else if (b == &createBankButton)
    {
        // A second click on the button closes the panel again.
        if (bankCreator.isVisible())
        {
            bankCreator.setVisible (false);
            return;
        }

        // Read each time the panel opens, so it shows the author as now saved. Without a settings
        // file the field keeps what it had.
        if (state != nullptr)
            if (auto settings = state->loadSettingsFile())
                bankCreator.setAuthorName (settings->getStringAttribute ("Author"));

        bankCreator.state = state;
        bankCreator.setVisible (true);
        bankCreator.toFront (true);
    }
    else if (b == &saveButton)
    {
        if (saveDialog.isVisible())
        {
            saveDialog.setVisible (false);
            return;
        }

        // The dialog gets its data before it is shown. It receives the address of currentBank, not
        // a copy, so that string has to stay in place as long as the dialog may use it.
        saveDialog.saveData (state, &currentBank, currentPreset, saveExtension);
        saveDialog.setVisible (true);
        saveDialog.toFront (true);

        for (auto* l : listeners)
            l->savePresetButtonPressed (currentBank, currentPreset, saveExtension);
    }
    else if (b == &initButton)
    {
        // No null check on state is needed inside, as getProcessor returns null without one.
        if (auto* processor = getProcessor())
        {
            // Nothing is loaded any more: a later "Override" must not write the blank
            // state over the preset that was loaded before.
            state->presetName = {};
            state->currentPresetFile = {};
            state->isBeatStarter = false;
            processor->initEverything();
        }
    }
    else if (b == &shopButton)
    {
        // With no shop address set the button does nothing.
        if (! shopPage.isEmpty())
            shopPage.launchInDefaultBrowser();
    }
}

void PresetBrowser::scrollBarMoved (juce::ScrollBar*, double)
{
    // Both lists' scroll bars report here, but it is the preset list's position that is passed on,
    // whichever of them moved.
    const auto start = presetList.getVerticalScrollBar().getCurrentRangeStart();

    for (auto* l : listeners)
        l->scrollbarMoved (0.0, start);
}

//==============================================================================
bool PresetBrowser::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The first item alone decides for the whole drag. An empty list gives an empty string here,
    // which must not be taken for a folder.
    const juce::File first (files[0]);
    return (files[0].isNotEmpty() && first.isDirectory()) || first.getFileExtension() == ".zip";
}

juce::String PresetBrowser::explainRefusedDrop (const juce::StringArray& files) const
{
    // The item is just named in the message, never opened, so its path is taken as it came.
    return "\"" + juce::File::createFileWithoutCheckingPath (files[0]).getFileName() + "\" "
           + TRANS ("is not a bank: the preset browser takes a folder of presets or a bank archive (\".zip\").");
}

void PresetBrowser::fileDragEnter (const juce::StringArray& files, int, int)
{
    dragOverlay.name = juce::File (files[0]).getFileName();
    dragOverlay.setVisible (true);
    // Brought to the front without taking the keyboard focus.
    dragOverlay.toFront (false);
    dragOverlay.repaint();
}

void PresetBrowser::fileDragExit (const juce::StringArray&)
{
    dragOverlay.setVisible (false);
}

void PresetBrowser::filesDropped (const juce::StringArray& files, int, int)
{
    const juce::File first (files[0]);

    // The overlay is left to copyDroppedFolders, which turns it into the progress display.
    if (files[0].isNotEmpty() && first.isDirectory())
    {
        copyDroppedFolders (files);
        return;
    }

    dragOverlay.setVisible (false);

    // The bank is selected when the install has finished (the editor refreshes the
    // library then); an install that fails is reported and leaves the library as it was.
    if (first.getFileExtension() == ".zip")
        if (auto* processor = getProcessor())
            processor->zipThread.dealWithZipFile (first, true, presetsRoot);
}

void PresetBrowser::copyDroppedFolders (const juce::StringArray& files)
{
    // A bank of thousands of files, or one holding a link to a device, would hold the
    // window up for good: the copy runs on the worker, regular files only.
    if (copyJob.isBusy())
    {
        // This drop is turned away whole and the running copy goes on; its next progress report
        // shows the overlay again.
        dragOverlay.setVisible (false);

        if (tellUser)
            tellUser ("A Copy Is Running", copyRunningMessage);

        return;
    }

    juce::StringArray refused;
    juce::Array<juce::File> folders;

    for (auto& path : files)
    {
        const juce::File folder (path);

        if (! folder.isDirectory())
            continue;

        // Where the bank would land. The tests below turn away the library folder itself, a folder
        // that contains it, anything already inside it, an unusable name and a name that is taken.
        const auto target = corvane::FolderListing::childFile (presetsRoot, folder.getFileName());

        // Never into itself, never over a bank that is there: a drop adds banks only.
        if (presetsRoot == folder || presetsRoot.isAChildOf (folder) || folder.isAChildOf (presetsRoot)
             || ! corvane::isUsableItemName (folder.getFileName()) || target.exists())
        {
            refused.add (folder.getFileName());
            continue;
        }

        folders.add (folder);
    }

    auto message = refused.isEmpty() ? juce::String()
                                     : "These folders were not added, as a bank of that name exists or they hold the library itself: "
                                       + refused.joinIntoString (", ");
    // The first dropped item is the one shown at the end. If it was refused because its name is
    // taken, the bank already there is shown.
    const auto bank = juce::File (files[0]).getFileName();

    // Runs when the copy has ended, long after this method has returned, so the bank name and the
    // refusal text are captured by value.
    const auto done = [this, bank, message] (const corvane::FileCopyJob::Outcome& outcome)
    {
        // Hides the overlay and reads the banks again, so that the new bank is in the list when
        // the next line selects it.
        updateBanksArray (presetsRoot, true);
        setCurrentBank (bank, true);

        auto text = message;
        const auto add = [&text] (const juce::String& part)
        {
            // Empty parts are skipped and the others set apart by a blank line, so the text stays
            // empty, and no message appears, when there is nothing to report.
            if (part.isNotEmpty())
                text << (text.isEmpty() ? "" : "\n\n") << part;
        };

        add (corvane::FileCopyJob::describeLeftOut (outcome));

        if (! outcome.failed.isEmpty())
            add ("These files could not be copied:\n" + corvane::FileCopyJob::listNames (outcome.failed));

        if (text.isNotEmpty() && tellUser)
            tellUser ("Banks not added", text);
    };

    if (folders.isEmpty())
    {
        // Nothing is left to copy, so an empty outcome goes straight to the same ending, which
        // reports the refusals and hides the overlay.
        done ({});
        return;
    }

    // The three dots matter: showCopyProgress cuts the text after them to put in each new
    // percentage.
    dragOverlay.name = "Copying " + bank + "...";
    dragOverlay.setVisible (true);
    dragOverlay.repaint();

    // The job may finish after the browser is gone. The inner function holds a plain this, so it
    // may run only once the safe pointer has been checked.
    copyJob.start (folders, presetsRoot, [safeThis = juce::Component::SafePointer<PresetBrowser> (this), done] (const auto& outcome)
    {
        if (safeThis != nullptr)
            done (outcome);
    });
}

void PresetBrowser::showCopyProgress (double fraction)
{
    // Cuts back to the first "..." before adding the figure, so percentages replace each other: at
    // 0.424 "Copying Kits... 41%" becomes "Copying Kits... 42%".
    dragOverlay.name = dragOverlay.name.upToFirstOccurrenceOf ("...", true, false) + " " + juce::String (juce::roundToInt (fraction * 100.0)) + "%";
    dragOverlay.setVisible (true);
    dragOverlay.repaint();
}

void PresetBrowser::stateWasInitialised()
{
    // An empty name without loading clears the selected row and shows the author again, while the
    // state stays as it was just initialised.
    setCurrentPreset ({}, false);
    showWhatIsLoaded();
}

//==============================================================================
void PresetBrowser::resized()
{
    const auto w = getWidth(), h = getHeight();

    // Both button rows sit at fixed pixels and touch each other (176 + 120 = 296, 296 + 114 = 410,
    // 410 + 49 = 459), so a changed width means moving the buttons to its right.
    createBankButton.setBounds (176, 166, 120, 62);
    shopButton.setBounds (296, 166, 114, 62);
    previousBankButton.setBounds (410, 166, 49, 62);
    nextBankButton.setBounds (459, 166, 56, 62);

    // Ends at h / 2 - 146 whatever the top is. At a height of 1800 that is 754, just above the
    // second button row at 757. The bank creator and the drag overlay take the same area so that
    // they cover the list exactly.
    const juce::Rectangle<int> upper (0, 246, w - 2, h / 2 - 392);
    bankList.setBounds (upper);
    bankCreator.setBounds (upper);
    dragOverlay.setBounds (upper);

    saveButton.setBounds (176, 757, 120, 62);
    initButton.setBounds (296, 757, 114, 62);
    previousPresetButton.setBounds (410, 757, 49, 62);
    nextPresetButton.setBounds (459, 757, 56, 62);
    presetsLabel.setBounds (26, 770, 100, 30);

    // At a height of 1800 the list runs from 853, below the buttons' end at 819, to 1699, which
    // leaves room for the author line at 1714. The save dialog covers the same rows.
    presetList.setBounds (0, h / 2 - 47, w - 2, h / 2 - 54);
    saveDialog.setBounds (0, h / 2 - 47, w, h / 2 - 54);
    authorLabel.setBounds (122, h - 86, w - 125, 40);
}
