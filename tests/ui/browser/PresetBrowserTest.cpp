/*
 * Drives a preset browser against real bank folders in a temporary library, mostly by handing
 * mouse events and button clicks straight to its components. Presets carry their own name in the
 * author field, so the author held by the state tells which file was applied. Loads and folder
 * copies finish in the background, so tests pump the message loop before they look at the result.
 * Later tests hold the loader thread in a hook to fix the order of clicks, reads and teardown, and
 * such a hook has to be released before the test can go on.
 */
#include "TestPictures.h"
#include "ui/browser/PresetBrowser.h"
#include "corvane_lib/gui/Artwork.h"
#include "engine/PluginProcessor.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "DiskLimits.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace corvane::test;

namespace
{
/** A processor with a library of real presets, each saved with its own author so that a
    test can tell which one the state has loaded, and a browser as the main view builds it. */
struct BrowserFixture  : public ::testing::Test,
                         public PresetBrowser::Listener
{
    // The processor comes first because state points into it and banks is read from that state.
    // The export destination is moved into the temporary folder so that exported archives land
    // there and go away with it.
    void SetUp() override
    {
        processor = makeProcessor (maker.folder);
        processor->exportDestination = maker.folder.getChildFile ("Desktop");
        state = &processor->state;
        banks = state->banksFolder;
    }

    // The browser holds a raw pointer to the state, which belongs to the processor, so the browser
    // has to go first.
    void TearDown() override
    {
        browser.reset();
        processor.reset();
    }

    /** Saves the current state as each preset of the bank; with beat starters for those
        named in `withBeat`. */
    void makeBank (const juce::String& bank, const juce::StringArray& presets, const juce::StringArray& withBeat = {})
    {
        for (auto& p : presets)
        {
            // The author is stamped before the save, so the file carries it. For a preset Loop
            // that also has a beat starter, Loop.quarn holds "author of Loop" and Loop.quarnBeat
            // holds "beat of Loop", which lets a test tell the two files apart.
            state->setStringParameter ("Author", "author of " + p);
            ASSERT_TRUE (state->savePreset (corvane::FolderListing::childFile (corvane::FolderListing::childFile (banks, bank), p)));

            if (withBeat.contains (p))
            {
                // saveBeatStarterPreset takes no path and goes with the preset saved just before,
                // so it has to stay between that save and the next preset of the loop.
                state->setStringParameter ("Author", "beat of " + p);
                ASSERT_TRUE (state->saveBeatStarterPreset());
            }
        }

        // Saving left the last preset's details in the state. They are wiped so that an empty
        // author later means that no preset has been applied.
        state->setStringParameter ("Author", {});
        state->currentPresetFile = {};
        state->presetName = "Init";
    }

    // Builds a browser in place of an earlier one and wires it by hand. The bank is selected
    // through the message loop, so the listeners and callbacks set before the pump are already
    // there to hear it. Opening selects the preset's row but loads nothing.
    void openBrowser (const juce::String& bank, const juce::String& preset)
    {
        browser = std::make_unique<PresetBrowser> (banks, bank, preset);
        browser->state = state;
        state->addListener (browser.get());
        browser->addListener (this);
        // The question is answered inside the call, so a test needs no open dialog. answerYes is
        // read when the question comes, so a test can change it after the browser is open. Just
        // the title is kept.
        browser->askUser = [this] (const juce::String& title, const juce::String&, const juce::String&, const juce::String&,
                                   std::function<void (bool)> answer)
        {
            questions.add (title);
            answer (answerYes);
        };
        // Messages land in the same list as questions until keepMessages replaces this callback.
        browser->tellUser = [this] (const juce::String& title, const juce::String&) { questions.add (title); };
        browser->setBounds (0, 0, 533, 1768);
        pumpMessages (20);      // the deferred bank selection
    }

    /** Opens the save dialog on the name "Wurli" and saves each way in turn (new,
        override, beat starter) through press; check then looks at the dialog. */
    void saveEachWay (const std::function<void (juce::Button&)>& press, const std::function<void()>& check)
    {
        // The click itself is left to press, so that a caller can put conditions around it, such
        // as a file size limit. Hiding the dialog at the end of a round makes the next one start
        // from a closed dialog, even when the save was refused and left it open.
        auto& dialog = browser->saveDialog;

        for (juce::Button* button : { &dialog.saveNewButton, &dialog.overrideButton, &dialog.beatStarterButton })
        {
            SCOPED_TRACE (button->getButtonText());
            browser->buttonClicked (&browser->saveButton);
            dialog.nameEditor.setText ("Wurli");
            press (*button);
            check();
            dialog.setVisible (false);
        }
    }

    /** Keeps what the browser tells the user, title and text, in told. */
    void keepMessages()
    {
        // Call this after openBrowser, which installs its own callback on each new browser. From
        // then on questions holds what was asked and told holds what was announced.
        browser->tellUser = [this] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };
    }

    /** Runs the message loop until a preset being read in the background has been applied
        (or dropped). */
    void finishLoading()
    {
        // The result of a load is applied through the message loop, so waiting has to pump it; a
        // plain sleep here would keep the load from ending. The limit of 60 seconds turns a hang
        // into a failure.
        EXPECT_TRUE (pumpUntil ([this] { return ! state->isLoadingPreset(); }, 60000)) << "the preset load never ended";
    }

    /** What the state holds once any load has finished, by the author each preset was saved with. */
    juce::String loaded()
    {
        // Waiting first means the answer describes the state after the load, not the moment of the
        // click. An empty string means that nothing was applied since the author was last cleared.
        finishLoading();
        return state->getStringParameter ("Author");
    }

    juce::Component& presetRow (int row)
    {
        auto* c = browser->presetList.getRowComponent (row);
        // The fatal ASSERT macros of GoogleTest cannot be used in a function that returns a value,
        // hence EXPECT.
        EXPECT_NE (c, nullptr);
        return *c;
    }

    /** A click on the row; the preset it loads is read in the background. */
    void pressPresetRow (int row)
    {
        auto& c = presetRow (row);
        // Press and release are at the same point and carry no movement flag, which makes this a
        // click and not a drag.
        c.mouseDown (mouseEvent (c, { 40.0f, 10.0f }, leftButton));
        c.mouseUp (mouseEvent (c, { 40.0f, 10.0f }, leftButton));
    }

    /** A click on the row, and the wait until its preset is in. */
    void clickPresetRow (int row)
    {
        pressPresetRow (row);
        finishLoading();
    }

    // The three callbacks write into one list, so a test can check their order and number as well
    // as their content, as in "bank Keys" or "save Keys/Rhodes".
    void bankSelected (juce::File& f) override                              { heard.add ("bank " + f.getFileName()); }
    void presetSelected (juce::File& f) override                            { heard.add ("preset " + f.getFileName()); }
    void savePresetButtonPressed (juce::String b, juce::String p, juce::String) override { heard.add ("save " + b + "/" + p); }

    // Declared first and so destroyed last: the folder is still there while the browser and the
    // processor are taken down.
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    // Borrowed from processor. A test that replaces the processor has to set this again before
    // TearDown or any helper uses it.
    corvane::PluginState* state = nullptr;
    juce::File banks;
    std::unique_ptr<PresetBrowser> browser;
    juce::StringArray heard, questions, told;
    bool answerYes = true;
};

using PresetBrowserTest = BrowserFixture;
}

//==============================================================================
TEST_F (PresetBrowserTest, ListsBanksAndPresetsAsTheFoldersAreAndSelectsByExactName)
{
    // The banks are made out of order and in mixed case. The expected list, alpha, Beta, gamma,
    // ignores case; plain byte order would put Beta first.
    makeBank ("gamma", { "G1" });
    makeBank ("Beta", { "Kick.Old", "snare", "Hat" }, { "snare" });
    makeBank ("alpha", { "A1", "A2" });
    banks.getChildFile ("Beta/Hat/Hat.quarnBeat").createDirectory();     // a folder is no beat starter
    // Opening a pipe for reading blocks until something writes to it, so a listing that opened its
    // candidates would hang here.
    ASSERT_EQ (::mkfifo (banks.getChildFile ("Beta/Kick.Old/Kick.Old.quarnBeat").getFullPathName().toRawUTF8(), 0600), 0);   // nor a pipe

    openBrowser ("beta", "missing");

    EXPECT_EQ (browser->bankNames, juce::StringArray ({ "alpha", "Beta", "gamma" }));
    // "beta" is not "Beta": the first bank is shown; a preset that is not in it ("Init", or
    // one of another bank) is not shown as loaded, and nothing is loaded.
    EXPECT_EQ (browser->currentBank, "alpha");
    EXPECT_EQ (state->bankName, "alpha");
    // JUCE reports -1 when no row is selected. The preset name has to be empty as well, so that
    // nothing on screen claims to be loaded.
    EXPECT_EQ (browser->presetList.getSelectedRow(), -1);
    EXPECT_EQ (browser->currentPreset, "");
    EXPECT_EQ (heard, juce::StringArray ({ "bank alpha" }));
    EXPECT_EQ (loaded(), "");

    browser->setCurrentBank ("Beta", false);
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "Hat", "Kick.Old", "snare" }));
    // Sorted, the presets are Hat, Kick.Old and snare. Only row 2 has a regular beat file; the
    // folder in Hat and the pipe in Kick.Old must not give rows 0 and 1 a button.
    EXPECT_EQ (browser->beatStarterRows, juce::Array<int> ({ 2 }));
    EXPECT_FALSE (browser->presetList.getRowButton (0)->isVisible());
    EXPECT_TRUE (browser->presetList.getRowButton (2)->isVisible());

    // Row 1 is Kick.Old. Its dot belongs to the name: cutting at the last dot, as for a file
    // extension, would leave "Kick" and miss the file.
    clickPresetRow (1);
    EXPECT_EQ (loaded(), "author of Kick.Old");
    EXPECT_EQ (browser->authorLabel.getText(), "author of Kick.Old");
    EXPECT_EQ (state->presetName, "Kick.Old");
}

TEST_F (PresetBrowserTest, WithNoBanksEverythingStaysEmpty)
{
    openBrowser ("Any", "Thing");

    EXPECT_TRUE (browser->bankNames.isEmpty());
    EXPECT_EQ (browser->currentBank, "");
    EXPECT_EQ (browser->currentPreset, "");
    EXPECT_TRUE (heard.isEmpty());
    // With empty lists there is no row or bank to step to. Both ways of stepping have to cope with
    // that and load nothing.
    browser->nextBank();
    browser->presetList.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (loaded(), "");
}

TEST_F (PresetBrowserTest, APresetLoadsOnReleaseAndADragLoadsNothing)
{
    makeBank ("Drums", { "Kick", "Snare" });
    openBrowser ("Drums", "Kick");

    // Stands in for the target of a drag. It notes which preset was asked for and answers with an
    // empty file, since the test is about who is asked and not about what is dragged.
    struct DragTo  : public PresetDragStartListener
    {
        juce::File presetNameToSampleLocation (juce::String name) override   { asked.add (name); return {}; }
        juce::StringArray asked;
    } dragListener;

    browser->presetList.dragListener = &dragListener;

    auto& row = presetRow (1);
    // The press alone must leave the state untouched, because at this point it may still become a
    // drag.
    row.mouseDown (mouseEvent (row, { 40.0f, 10.0f }, leftButton));
    EXPECT_EQ (loaded(), "");
    // The pointer moves from (40, 10) to (80, 30) with the movement flag set. The release that
    // follows ends the drag, so it must not count as a click, even though it comes to the same
    // row.
    row.mouseDrag (mouseEvent (row, { 80.0f, 30.0f }, leftButton, true));
    row.mouseUp (mouseEvent (row, { 80.0f, 30.0f }, leftButton, true));

    EXPECT_EQ (loaded(), "");
    EXPECT_EQ (dragListener.asked, juce::StringArray ({ "Snare" }));

    clickPresetRow (1);
    EXPECT_EQ (loaded(), "author of Snare");
    EXPECT_TRUE (heard.contains ("preset Snare"));
}

TEST_F (PresetBrowserTest, ArrowKeysAndButtonsStepThroughPresetsAndOnIntoTheNextBank)
{
    makeBank ("A", { "a1", "a2" });
    makeBank ("B", { "b1", "b2", "b3" });

    // bank and preset are what the browser opens on, action is the key or button used, and the
    // last two are where it should end up.
    struct Step
    {
        const char* bank;
        const char* preset;
        const char* action;
        const char* expectedBank;
        const char* expectedLoaded;
    };

    const Step steps[] {
        { "A", "a1", "down", "A", "a2" },
        { "A", "a2", "down", "B", "b1" },       // past the last row: the next bank's first preset
        { "B", "b3", "down", "B", "b1" },       // the last bank does not wrap: its own first preset
        { "A", "a1", "up", "A", "a2" },         // the first bank: its own last preset
        { "B", "b1", "up", "A", "a2" },
        { "B", "b2", "left", "B", "b2" },       // left loads the selected preset again
        { "A", "a1", "> preset", "A", "a2" },
        { "B", "b1", "< preset", "A", "a2" },
        { "A", "Init", "down", "A", "a1" },     // nothing selected ("Init" is loaded): the first preset
        { "A", "Init", "> preset", "A", "a1" },
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.bank) + "/" + s.preset + " " + s.action);
        openBrowser (s.bank, s.preset);
        // Without this a step could pass on what the step before it loaded: the fourth and the
        // fifth both expect a2, so the fifth would succeed even if its key did nothing.
        state->setStringParameter ("Author", {});
        const juce::String action (s.action);

        if (action == "> preset")
            browser->buttonClicked (&browser->nextPresetButton);
        else if (action == "< preset")
            browser->buttonClicked (&browser->previousPresetButton);
        else
            browser->presetList.keyPressed (juce::KeyPress (action == "down" ? juce::KeyPress::downKey
                                                            : action == "up" ? juce::KeyPress::upKey
                                                                             : juce::KeyPress::leftKey));

        EXPECT_EQ (browser->currentBank, s.expectedBank);
        EXPECT_EQ (loaded(), juce::String ("author of ") + s.expectedLoaded);
        // The selected row has to follow into the new bank too. From a2 the down key must end with
        // b1 selected in the list of B, not just with its sound loaded.
        EXPECT_EQ (browser->presetNames[browser->presetList.getSelectedRow()], s.expectedLoaded);
    }
}

TEST_F (PresetBrowserTest, BankButtonsSelectBanksWithoutLoadingAndNeverWrap)
{
    makeBank ("A", { "a1" });
    makeBank ("B", { "b1" });
    openBrowser ("A", "a1");
    // Drops the "bank A" heard while opening, so that the list below holds just what the buttons
    // caused.
    heard.clear();

    // Previous at the first bank does nothing, the first next goes to B, and the second next stays
    // there. That leaves one "bank B" in the list; a wrap in either direction, or a repeated
    // selection at the end, would add more.
    browser->buttonClicked (&browser->previousBankButton);
    browser->buttonClicked (&browser->nextBankButton);
    browser->buttonClicked (&browser->nextBankButton);

    EXPECT_EQ (browser->currentBank, "B");
    EXPECT_EQ (heard, juce::StringArray ({ "bank B" }));
    EXPECT_EQ (loaded(), "");
}

TEST_F (PresetBrowserTest, TheBeatButtonLoadsTheBeatStarterAndStaysOnUntilARowIsClicked)
{
    makeBank ("Drums", { "Kick", "Loop" }, { "Loop" });
    openBrowser ("Drums", "Kick");

    auto* beat = browser->presetList.getRowButton (1);
    ASSERT_NE (beat, nullptr);
    // The rows are Kick and Loop, so row 1 is Loop. Its beat button loads the .quarnBeat file from
    // the same folder as the plain preset.
    beat->mouseDown (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));
    beat->mouseUp (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));

    EXPECT_EQ (loaded(), "beat of Loop");
    EXPECT_TRUE (state->isBeatStarter);
    EXPECT_EQ (browser->presetList.getSelectedRow(), 1);
    EXPECT_TRUE (browser->presetList.getRowButton (1)->getToggleState());

    // The row is already selected, and the click still has to load: it is the way back from the
    // beat starter to the plain preset, and it switches the button off.
    clickPresetRow (1);
    EXPECT_EQ (loaded(), "author of Loop");
    EXPECT_FALSE (state->isBeatStarter);
    EXPECT_FALSE (browser->presetList.getRowButton (1)->getToggleState());
}

TEST_F (PresetBrowserTest, InitClearsTheInstrumentAndLeavesNothingForOverrideToOverwrite)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");
    clickPresetRow (0);
    // A preset is a folder holding files of its own name, so Kick in the bank Drums is
    // Drums/Kick/Kick.quarn.
    const auto kickFile = banks.getChildFile ("Drums/Kick/Kick.quarn");
    const auto kickBefore = kickFile.loadFileAsString();

    EXPECT_FALSE (browser->initButton.getToggleState()) << "a preset is loaded";
    browser->buttonClicked (&browser->initButton);
    EXPECT_EQ (loaded(), "");
    EXPECT_EQ (state->presetName, "");
    EXPECT_TRUE (browser->initButton.getToggleState()) << "the blank canvas";

    browser->buttonClicked (&browser->saveButton);
    ASSERT_TRUE (browser->saveDialog.isVisible());
    EXPECT_FALSE (browser->saveDialog.overrideButton.isVisible());
    // The handler is called directly although the button is hidden. After Init there is no loaded
    // preset to write to, so the file of the preset loaded earlier must keep its content.
    browser->saveDialog.buttonClicked (&browser->saveDialog.overrideButton);
    EXPECT_EQ (kickFile.loadFileAsString(), kickBefore);

    // The blank canvas saved under a name is that preset now: "Init" goes out.
    browser->saveDialog.nameEditor.setText ("Sketch");
    browser->saveDialog.buttonClicked (&browser->saveDialog.saveNewButton);
    ASSERT_TRUE (banks.getChildFile ("Drums/Sketch/Sketch.quarn").existsAsFile());
    EXPECT_FALSE (browser->initButton.getToggleState()) << "beside the preset just saved";
}

TEST_F (PresetBrowserTest, TheStartUpInitIsNoBlankCanvasAndOpeningTheBrowserKeepsTheStatesBank)
{
    // The start-up "Init" (a loop, a kit, a bass note) leaves "Init" dark; the browser
    // shows the first bank without making it the state's, which a host would then save.
    makeBank ("Alpha", { "One" });
    makeBank ("Late Night", { "Two" });
    // Saving the banks may have left a bank name in the state. It is emptied so that a name set by
    // opening the browser would show.
    state->bankName = {};

    // "Init" is in no bank, while "One" is in the bank that gets shown. In both cases showing the
    // bank must not write its name into the state.
    for (const auto* shownPreset : { "Init", "One" })
    {
        openBrowser ("", shownPreset);
        browser->presetLoaded();       // as the main view does once it has set the state
        EXPECT_EQ (browser->currentBank, "Alpha") << shownPreset;
        EXPECT_EQ (state->bankName, "") << shownPreset;
        EXPECT_FALSE (browser->initButton.getToggleState()) << shownPreset;
        // The state outlives this browser, so the browser is taken off its listener list before it
        // is destroyed.
        state->removeListener (browser.get());
        browser.reset();
    }

    // A bank the user picks is the state's.
    openBrowser ("", "Init");
    // The same browser call that shows Late Night now also writes it into the state, in contrast
    // to the opening above.
    browser->nextBank();
    EXPECT_EQ (state->bankName, "Late Night");
}

//==============================================================================
TEST_F (PresetBrowserTest, SaveNewWritesIntoTheShownBankAndAsksBeforeReplacing)
{
    makeBank ("Drums", { "Kick" });
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    auto& dialog = browser->saveDialog;

    // The bank shown may be a starter bank: a new preset goes into it only when the user
    // agrees; declined, nothing is written and the dialog stays with its name.
    answerYes = false;
    browser->buttonClicked (&browser->saveButton);
    dialog.nameEditor.setText ("Clav");
    dialog.buttonClicked (&dialog.saveNewButton);
    // Clav does not exist yet, so the question is about adding to the bank and not about replacing
    // a preset.
    EXPECT_EQ (questions, juce::StringArray ({ "Save New Preset?" }));
    EXPECT_FALSE (banks.getChildFile ("Keys/Clav").exists());
    EXPECT_TRUE (dialog.isVisible());
    questions.clear();
    answerYes = true;

    dialog.nameEditor.setText ("Wurli");
    dialog.buttonClicked (&dialog.saveNewButton);
    // The callback names the preset the browser was opened on, Rhodes, and not the typed name
    // Wurli.
    EXPECT_TRUE (heard.contains ("save Keys/Rhodes"));

    EXPECT_TRUE (banks.getChildFile ("Keys/Wurli/Wurli.quarn").existsAsFile());
    EXPECT_FALSE (dialog.isVisible());
    // The list is read again after the save: Wurli sorts behind Rhodes, so it becomes row 1 and is
    // selected.
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "Rhodes", "Wurli" }));
    EXPECT_EQ (browser->presetList.getSelectedRow(), 1);
    EXPECT_EQ (questions, juce::StringArray ({ "Save New Preset?" }));
    questions.clear();

    // An existing name is replaced only when the user agrees, asked once.
    const auto rhodes = banks.getChildFile ("Keys/Rhodes/Rhodes.quarn");
    const auto rhodesBefore = rhodes.loadFileAsString();
    // Makes the state differ from the file, so that a replacement can be seen in the file's text.
    state->setStringParameter ("Author", "someone new");

    answerYes = false;
    browser->buttonClicked (&browser->saveButton);
    dialog.nameEditor.setText ("Rhodes");
    // The return key in the name field goes the same way as the save button, including the
    // question.
    dialog.textEditorReturnKeyPressed (dialog.nameEditor);
    EXPECT_EQ (questions, juce::StringArray ({ "Replace Preset?" }));
    EXPECT_EQ (rhodes.loadFileAsString(), rhodesBefore);

    // The refused replacement left the dialog open with its name, so the second attempt needs no
    // new opening.
    answerYes = true;
    dialog.buttonClicked (&dialog.saveNewButton);
    EXPECT_TRUE (rhodes.loadFileAsString().contains ("someone new"));
}

TEST_F (PresetBrowserTest, NamesThatAreNotOneFolderAreRefusedAndWriteNothing)
{
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    auto& save = browser->saveDialog;
    auto& create = browser->bankCreator;
    // Counts files and folders through the whole temporary folder and not just the banks, because
    // a bank named "../Evil" would land beside the banks folder.
    const auto before = maker.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size();

    // The list covers an empty and a blank name, the two dot folders, a step upwards and both
    // kinds of slash. Each would name no folder, an existing one, or more than one.
    for (auto name : { "", "..", ".", "../Evil", "a/b", "a\\b", "   " })
    {
        SCOPED_TRACE (name);
        browser->buttonClicked (&browser->saveButton);
        save.nameEditor.setText (name);
        save.buttonClicked (&save.saveNewButton);
        EXPECT_TRUE (save.isVisible());
        // A refused name keeps its dialog open, so it is closed by hand before the next round.
        save.setVisible (false);

        browser->buttonClicked (&browser->createBankButton);
        create.bankNameEditor.setText (name);
        create.buttonClicked (&create.createButton);
        EXPECT_TRUE (create.isVisible());
        create.setVisible (false);
    }

    EXPECT_EQ (maker.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
}

TEST_F (PresetBrowserTest, OverrideWritesTheLoadedPresetInItsOwnBankAndABeatStarterAsABeatStarter)
{
    makeBank ("Drums", { "Kick" }, { "Kick" });
    makeBank ("Keys", { "Kick" });
    openBrowser ("Drums", "Kick");
    clickPresetRow (0);

    // Browsing another bank with a preset of the same name must not redirect the save.
    browser->setCurrentBank ("Keys", true);
    // Marks the state, so that the file that receives the save can be recognised by its text.
    state->setStringParameter ("Author", "edited");
    browser->buttonClicked (&browser->saveButton);
    ASSERT_TRUE (browser->saveDialog.overrideButton.isVisible());
    browser->saveDialog.buttonClicked (&browser->saveDialog.overrideButton);

    // The target is the file the preset was loaded from. The bank on show, Keys, has its own Kick,
    // and taking the bank from the screen would overwrite that one.
    EXPECT_TRUE (banks.getChildFile ("Drums/Kick/Kick.quarn").loadFileAsString().contains ("edited"));
    EXPECT_FALSE (banks.getChildFile ("Keys/Kick/Kick.quarn").loadFileAsString().contains ("edited"));

    browser->setCurrentBank ("Drums", true);
    auto* beat = browser->presetList.getRowButton (0);
    // There is no release here: the beat button already loads when it is pressed, unlike a preset
    // row.
    beat->mouseDown (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));
    // The load has to be finished before the author is edited. If it ended later it would put back
    // the stored author, and the mark would be lost.
    finishLoading();
    state->setStringParameter ("Author", "beat edited");
    browser->buttonClicked (&browser->saveButton);
    browser->saveDialog.buttonClicked (&browser->saveDialog.overrideButton);

    EXPECT_TRUE (banks.getChildFile ("Drums/Kick/Kick.quarnBeat").loadFileAsString().contains ("beat edited"));
    EXPECT_FALSE (banks.getChildFile ("Drums/Kick/Kick.quarn").loadFileAsString().contains ("beat edited"));
}

TEST_F (PresetBrowserTest, SavingStampsTheAuthorFromTheSettings)
{
    // settingsAuthor is the user's name in the settings file and presetAuthor is what the preset
    // says before the save. An empty preset author is filled even without appendName. With it, Zed
    // is added to Amy as "Amy | Zed", but not a second time when it is already there, and an empty
    // user name adds nothing.
    struct Case
    {
        const char* settingsAuthor;
        const char* presetAuthor;
        bool appendName;
        const char* expected;
    };

    const Case cases[] {
        { "Zed", "", false, "Zed" },
        { "Zed", "Amy", true, "Amy | Zed" },
        { "Zed", "Amy | Zed", true, "Amy | Zed" },
        { "Zed", "Amy", false, "Amy" },
        { "", "Amy", true, "Amy" },
    };

    makeBank ("Keys", { "Rhodes" });

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.settingsAuthor) + " onto " + c.presetAuthor);
        maker.writeSettings ("Author=\"" + juce::String (c.settingsAuthor) + "\"");
        processor->appendName = c.appendName;
        openBrowser ("Keys", "Rhodes");
        clickPresetRow (0);
        state->setStringParameter ("Author", c.presetAuthor);

        browser->buttonClicked (&browser->saveButton);
        browser->saveDialog.buttonClicked (&browser->saveDialog.overrideButton);

        // The save puts the stamped author into the state as well as the file. The click below
        // loads the file again to check the second half.
        EXPECT_EQ (loaded(), c.expected);
        clickPresetRow (0);
        EXPECT_EQ (loaded(), c.expected);   // and it is what the file holds
    }
}

TEST_F (PresetBrowserTest, CreatingABankSelectsItAndRemembersTheAuthor)
{
    makeBank ("Keys", { "Rhodes" });
    const auto settings = maker.content().getChildFile ("Settings.txt");
    // With the settings file gone, creating the bank has to make a new one, and the checks further
    // down look at its root tag and the author in it.
    settings.deleteFile();
    openBrowser ("Keys", "Rhodes");
    auto& create = browser->bankCreator;

    browser->buttonClicked (&browser->createBankButton);
    ASSERT_TRUE (create.isVisible());
    create.authorEditor.setText ("Amy");
    create.bankNameEditor.setText ("My Bank");
    create.textEditorReturnKeyPressed (create.bankNameEditor);

    EXPECT_FALSE (create.isVisible());
    EXPECT_TRUE (banks.getChildFile ("My Bank").isDirectory());
    EXPECT_EQ (browser->currentBank, "My Bank");
    EXPECT_TRUE (browser->presetNames.isEmpty());
    EXPECT_EQ (browser->authorLabel.getText(), "Amy");
    auto xml = juce::parseXML (settings);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Settings");
    EXPECT_EQ (xml->getStringAttribute ("Author"), "Amy");

    // Reopened, the panel shows the stored author; an unchanged name writes nothing, and
    // an existing bank keeps what it holds.
    settings.setLastModificationTime (juce::Time (2001, 1, 1, 0, 0));
    browser->buttonClicked (&browser->createBankButton);
    EXPECT_EQ (create.authorEditor.getText(), "Amy");
    // Keys already exists. Creating it again selects it and keeps Rhodes in it, with no error.
    create.bankNameEditor.setText ("Keys");
    create.buttonClicked (&create.createButton);
    EXPECT_EQ (settings.getLastModificationTime().getYear(), 2001);
    EXPECT_EQ (browser->currentBank, "Keys");
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "Rhodes" }));
}

//==============================================================================
TEST_F (PresetBrowserTest, TheExportButtonShowsOnHoverAndExportsAfterAsking)
{
    makeBank ("Drums", { "Kick" });
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    heard.clear();
    auto& list = browser->bankList;

    auto* row = list.getRowComponent (0);
    auto* button = list.getRowButton (0);
    ASSERT_NE (button, nullptr);
    EXPECT_FALSE (button->isVisible());
    // The rows are Drums and Keys, so this hovers over the bank that is not the current one. The
    // export must work on the hovered row without switching the browser to it.
    row->mouseEnter (mouseEvent (*row, { 10.0f, 10.0f }, {}));
    EXPECT_TRUE (button->isVisible());
    // The button is 128 wide and starts 130 from the right edge, which leaves a gap of 2. In a row
    // 400 wide it spans from 270 to 398.
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (row->getWidth() - 130, 0, 128, 38));
    // Moving onto the button: the row is left, and hears the button's mouse events as
    // its listener (JUCE hands it the button's events).
    row->mouseExit (mouseEvent (*row, { 10.0f, 10.0f }, {}));
    EXPECT_FALSE (button->isVisible());
    row->mouseEnter (mouseEvent (*button, { 5.0f, 5.0f }, {}));
    EXPECT_TRUE (button->isVisible());
    row->mouseDown (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));
    row->mouseUp (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));
    EXPECT_TRUE (heard.isEmpty());      // a press on the button is not a press on the row
    EXPECT_EQ (browser->currentBank, "Keys");

    // Cancelled: nothing happens. Agreed: the bank row is selected and exported, no preset loads.
    answerYes = false;
    button->mouseDown (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));
    button->mouseUp (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (list.exportingRow, -1);
    // The absence of the archive means something once the zip thread is idle; checked earlier, an
    // archive still being written could be missed.
    ASSERT_TRUE (processor->zipThread.waitUntilIdle (20000));
    EXPECT_FALSE (processor->exportDestination.getChildFile ("Drums.zip").exists());

    answerYes = true;
    heard.clear();
    button->mouseDown (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));
    button->mouseUp (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (questions, juce::StringArray ({ "Export Bank", "Export Bank" }));
    // The row is marked as exporting and selected right on the click, before the archive is done.
    EXPECT_EQ (list.exportingRow, 0);
    EXPECT_EQ (list.getSelectedRow(), 0);
    EXPECT_TRUE (button->getToggleState());       // drawn "on", though clicking never toggles it
    EXPECT_EQ (browser->currentBank, "Keys");     // the press never reached the row
    EXPECT_EQ (loaded(), "");

    ASSERT_TRUE (processor->zipThread.waitUntilIdle (20000));
    EXPECT_TRUE (processor->exportDestination.getChildFile ("Drums.zip").existsAsFile());
}

TEST_F (PresetBrowserTest, ABankRowPressedAgainSelectsOnReleaseEvenAfterTheMouseMoved)
{
    makeBank ("Drums", { "Kick" });
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    heard.clear();
    // Row 1 is Keys, the bank already shown. Pressing it must still report a selection, though
    // nothing changes.
    auto& row = *browser->bankList.getRowComponent (1);

    row.mouseDown (mouseEvent (row, { 40.0f, 10.0f }, leftButton));
    EXPECT_TRUE (heard.isEmpty());
    // The same kind of movement that turns a press on a preset row into a drag has no such effect
    // on a bank row, since banks are not dragged from this list.
    row.mouseDrag (mouseEvent (row, { 60.0f, 12.0f }, leftButton, true));
    row.mouseUp (mouseEvent (row, { 60.0f, 12.0f }, leftButton, true));

    EXPECT_EQ (heard, juce::StringArray ({ "bank Keys" }));
    EXPECT_EQ (loaded(), "");       // selecting a bank never loads a preset
}

TEST_F (PresetBrowserTest, ExportProgressIsAStripAcrossTheBankRow)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");
    auto& list = browser->bankList;
    list.exportingRow = 0;
    // The progress is set by hand, so the drawing can be checked without running an export.
    list.exportProgress = 0.5f;

    juce::Image image (juce::Image::ARGB, 400, 38, true);
    juce::Graphics g (image);
    list.paintListBoxItem (0, g, 400, 38, false);

    const juce::Colour sky (0xff87ceeb);
    EXPECT_EQ (image.getPixelAt (5, 4), sky);
    // The strip ends at x = 135, so 133 is just inside it and 137 just outside. The check at y =
    // 20 shows that it is a thin line at the top and not a filled row.
    EXPECT_EQ (image.getPixelAt (133, 4), sky);
    EXPECT_NE (image.getPixelAt (137, 4), sky);     // (400 - 130) * 0.5 = 135 pixels
    EXPECT_NE (image.getPixelAt (5, 20), sky);

    // The row is painted over the same image, which still shows the first strip. At full progress
    // no strip is drawn, and the row's own background has to cover the old one.
    list.exportProgress = 1.0f;
    list.paintListBoxItem (0, g, 400, 38, false);
    EXPECT_NE (image.getPixelAt (5, 4), sky);
}

TEST_F (PresetBrowserTest, DroppedArchivesAreInstalledAndFoldersAddedWithoutReplacingBanks)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");

    // An archive made by exporting a bank elsewhere.
    TemporaryMakerFolder elsewhere;
    // Despite its name this is a preset folder; its parent, Keys, is the bank that is exported.
    const auto otherBanks = elsewhere.folder.getChildFile ("Banks/Keys/Rhodes");
    otherBanks.createDirectory();
    otherBanks.getChildFile ("Rhodes.quarn").replaceWithText ("<PluginState/>");
    juce::File archive;
    ASSERT_TRUE (ZipThread::exportBank (otherBanks.getParentDirectory(), elsewhere.folder, {}, archive).wasOk());

    EXPECT_TRUE (browser->isInterestedInFileDrag ({ archive.getFullPathName() }));
    // The extension is compared with its case, so "ZIP" does not count as an archive.
    EXPECT_FALSE (browser->isInterestedInFileDrag ({ archive.withFileExtension ("ZIP").getFullPathName() }));
    // One unsuitable file, here a single preset, makes the browser turn down the whole drag,
    // although the other item is a folder it would take.
    EXPECT_FALSE (browser->isInterestedInFileDrag ({ otherBanks.getChildFile ("Rhodes.quarn").getFullPathName(),
                                                     elsewhere.folder.getFullPathName() }));

    browser->fileDragEnter ({ archive.getFullPathName() }, 10, 10);
    EXPECT_TRUE (browser->dragOverlay.isVisible());
    EXPECT_EQ (browser->dragOverlay.name, "Keys.zip");
    browser->filesDropped ({ archive.getFullPathName() }, 10, 10);
    EXPECT_FALSE (browser->dragOverlay.isVisible());
    ASSERT_TRUE (processor->zipThread.waitUntilIdle (20000));
    EXPECT_TRUE (banks.getChildFile ("Keys/Rhodes/Rhodes.quarn").existsAsFile());

    // Folders: a new one is copied in and selected; one named like a bank is refused.
    const auto newFolder = elsewhere.folder.getChildFile ("Pads/Warm");
    newFolder.createDirectory();
    newFolder.getChildFile ("Warm.quarn").replaceWithText ("<PluginState/>");
    // A second folder named Drums with its own Kick. Its text would appear in the library if the
    // copy merged into or replaced the existing bank.
    const auto clash = elsewhere.folder.getChildFile ("Drums/Kick");
    clash.createDirectory();
    clash.getChildFile ("Kick.quarn").replaceWithText ("not to be copied");

    browser->filesDropped ({ newFolder.getParentDirectory().getFullPathName(), clash.getParentDirectory().getFullPathName() }, 10, 10);
    // Folders go through copyJob, whose end is delivered by the message loop, while the archive
    // above was handled by zipThread and could be waited for directly.
    ASSERT_TRUE (pumpUntil ([&] { return ! browser->copyJob.isBusy(); }, 60000));

    EXPECT_TRUE (banks.getChildFile ("Pads/Warm/Warm.quarn").existsAsFile());
    EXPECT_NE (banks.getChildFile ("Drums/Kick/Kick.quarn").loadFileAsString(), "not to be copied");
    // The refused folder comes last in the drop, and the selection still goes to the bank that was
    // really added.
    EXPECT_EQ (browser->currentBank, "Pads");
    EXPECT_EQ (questions, juce::StringArray ({ "Banks not added" }));
}

//==============================================================================
TEST_F (PresetBrowserTest, LooksRightWithAFewBanks)
{
    makeBank ("808 Essentials", { "Boom Bap 90", "Trap Hats", "Sub Kick" }, { "Trap Hats" });
    makeBank ("Ambient Textures", { "Glass Pad" });
    makeBank ("Lo-Fi Keys", { "Dusty Rhodes", "Tape Wurli", "A very long preset name that must be squeezed onto its row" });
    makeBank ("Breaks", { "Amen" });
    openBrowser ("Lo-Fi Keys", "Tape Wurli");
    // Sorted, the rows are the long name, Dusty Rhodes and Tape Wurli, so this click moves from
    // the preset the browser opened on to Dusty Rhodes.
    clickPresetRow (1);

    // The main view's background, which shows through the browser.
    struct Canvas  : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.drawImageAt (corvane::artwork::getImage (corvane::artwork::background), 0, 0);
        }
    } canvas;
    canvas.setSize (533, 1768);
    canvas.addAndMakeVisible (*browser);
    canvas.setLookAndFeel (state->getLookAndFeel());
    auto* row = browser->bankList.getRowComponent (0);
    row->mouseEnter (mouseEvent (*row, { 10.0f, 10.0f }, {}));
    // Row 0 is shown hovered and 40 percent exported at once, so one picture holds the button and
    // the progress strip. No export is running.
    browser->bankList.exportingRow = 0;
    browser->bankList.exportProgress = 0.4f;

    const auto write = [&] (const juce::String& name)
    {
        auto image = canvas.createComponentSnapshot (canvas.getLocalBounds());
        corvane::test::savePng (image, name);
        return image;
    };

    const auto image = write ("preset_browser.png");
    // The name of the selected preset is drawn on its row of the lower list.
    const auto rowArea = browser->presetList.getBoundsInParent().withHeight (38 * 3);
    EXPECT_FALSE (inkBounds (image.getClippedImage (rowArea), juce::Colour (0xff2a2a32)).isEmpty());

    browser->buttonClicked (&browser->saveButton);
    browser->buttonClicked (&browser->createBankButton);
    write ("preset_browser_dialogs.png");
    canvas.setLookAndFeel (nullptr);
}

// Every save appends the user's name to the preset's author (" | " and the name, 14
// characters here): it stops before the author grows past what a preset's field holds,
// and each save loads again whole.
TEST_F (PresetBrowserTest, SavesAppendTheAuthorOnlyWithinWhatAPresetHolds)
{
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    auto& dialog = browser->saveDialog;
    processor->appendName = true;
    answerYes = true;

    // The addition is " | " with 3 characters and "Second Name" with 11, together 14. An author 13
    // short of the limit would end one character beyond it, so it must stay exactly as it is,
    // neither extended nor cut.
    const auto longAuthor = juce::String::repeatedString ("a", corvane::limits::maximumTextLength - 13);
    juce::XmlElement settings ("Settings");
    settings.setAttribute ("Author", "Second Name");
    settings.setAttribute ("AppendName", 1);
    // The name to append comes from the settings file, so it has to be on disk before the first
    // save.
    ASSERT_TRUE (state->saveSettingsFile (&settings));

    for (auto [author, expected] : { std::pair { juce::String ("First"), juce::String ("First | Second Name") },
                                     std::pair { longAuthor, longAuthor } })
    {
        state->setStringParameter ("Author", author);
        browser->buttonClicked (&browser->saveButton);
        // Both rounds save under the same name. The second one replaces the file of the first,
        // which needs answerYes to be set.
        dialog.nameEditor.setText ("Wurli");
        dialog.buttonClicked (&dialog.saveNewButton);

        EXPECT_EQ (state->getStringParameter ("Author"), expected);
        // Emptied first, so that the author checked below can only have come from the file.
        // loadPresetInternal has applied the preset by the time it returns, so no pumping is
        // needed.
        state->setStringParameter ("Author", {});
        ASSERT_TRUE (state->loadPresetInternal (banks.getChildFile ("Keys/Wurli/Wurli.quarn"), true));
        EXPECT_EQ (state->getStringParameter ("Author"), expected);
    }
}

//==============================================================================
namespace
{
/** A bank folder outside the library, as a user drops it. */
juce::File writeDroppedBank (const juce::File& folder, const juce::StringArray& presets)
{
    // Writes the smallest layout that counts as a bank, with one folder per preset and a .quarn
    // file of the same name inside, and hands back the folder so that a call can be used in place.
    for (auto& p : presets)
    {
        const auto preset = folder.getChildFile (p);
        preset.createDirectory();
        preset.getChildFile (p + ".quarn").replaceWithText ("<PluginState/>");
    }

    return folder;
}
}

TEST_F (PresetBrowserTest, ADroppedBankIsCopiedOnTheWorker_ALinkToItselfIsNotFollowedAndIsNamed)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");
    keepMessages();

    TemporaryMakerFolder elsewhere;
    const auto pads = writeDroppedBank (elsewhere.folder.getChildFile ("Pads"), { "Warm" });
    ASSERT_TRUE (juce::File (".").createSymbolicLink (pads.getChildFile ("Warm/again"), true));

    browser->filesDropped ({ pads.getFullPathName() }, 10, 10);
    EXPECT_FALSE (banks.getChildFile ("Pads/Warm/Warm.quarn").exists()) << "copied on the message thread";
    // The overlay that names a dragged file while it hovers is used again here to show what is
    // being copied, and it goes away when the job ends.
    EXPECT_TRUE (browser->dragOverlay.isVisible());
    EXPECT_TRUE (browser->dragOverlay.name.startsWith ("Copying Pads"));

    ASSERT_TRUE (pumpUntil ([&] { return ! browser->copyJob.isBusy(); }, 60000));
    EXPECT_TRUE (banks.getChildFile ("Pads/Warm/Warm.quarn").existsAsFile());
    EXPECT_FALSE (banks.getChildFile ("Pads/Warm/again").exists());
    EXPECT_FALSE (browser->dragOverlay.isVisible());
    EXPECT_EQ (browser->currentBank, "Pads");
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "Warm" }));
    // The skipped link does not stop the copy: Warm arrives, and a single message names what was
    // left out.
    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].contains ("again")) << told[0];
}

TEST_F (PresetBrowserTest, ABankHoldingADeviceLinkOrAPipeGetsItsRealFilesOnly)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");
    keepMessages();

    TemporaryMakerFolder elsewhere;
    const auto pads = writeDroppedBank (elsewhere.folder.getChildFile ("Pads"), { "Warm", "Cold" });
    // These two devices never run out of data, so a copy that followed the links would go on until
    // a limit or the disk stopped it. The pipe below is the other trap: opening it for reading
    // would wait for a writer.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (pads.getChildFile ("Warm/Warm.quarnLoop"), true));
    ASSERT_TRUE (juce::File ("/dev/urandom").createSymbolicLink (pads.getChildFile ("Cold/Cold.quarnLoop"), true));
    ASSERT_EQ (::mkfifo (pads.getChildFile ("Cold/Cold.quarnBeat").getFullPathName().toRawUTF8(), 0600), 0);

    browser->filesDropped ({ pads.getFullPathName() }, 10, 10);

    // A second drop while the first copies is refused with a word, not dropped silently.
    const auto keys = writeDroppedBank (elsewhere.folder.getChildFile ("Keys"), { "Rhodes" });
    // The first copy cannot report its end until the message loop runs, so the job is still busy
    // here and the refusal is heard within the call.
    browser->filesDropped ({ keys.getFullPathName() }, 10, 10);
    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].startsWith ("A Copy Is Running"));

    ASSERT_TRUE (pumpUntil ([&] { return ! browser->copyJob.isBusy(); }, 60000));
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "Cold", "Warm" }));
    EXPECT_TRUE (banks.getChildFile ("Pads/Cold/Cold.quarn").existsAsFile());
    EXPECT_FALSE (banks.getChildFile ("Pads/Warm/Warm.quarnLoop").exists());
    EXPECT_FALSE (banks.getChildFile ("Pads/Cold/Cold.quarnLoop").exists());
    EXPECT_FALSE (banks.getChildFile ("Pads/Cold/Cold.quarnBeat").exists());
    EXPECT_FALSE (banks.getChildFile ("Keys").exists());
    // The first message is the refused second drop and the next one is the report on the finished
    // copy, which names the entries left out.
    ASSERT_EQ (told.size(), 2);
    EXPECT_TRUE (told[1].contains ("Warm.quarnLoop") && told[1].contains ("Cold.quarnBeat")) << told[1];
}

TEST_F (PresetBrowserTest, AFolderOfTwentyThousandFilesIsCopiedWithProgressWhileTheWindowRuns)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");
    keepMessages();

    TemporaryMakerFolder elsewhere;
    const auto big = writeDroppedBank (elsewhere.folder.getChildFile ("Big"), { "One" });

    // 20 folders with 1000 files each make 20000 samples. With One.quarn from the helper, 20001
    // files have to arrive.
    for (int folder = 0; folder < 20; ++folder)
    {
        const auto sub = big.getChildFile ("One/Samples " + juce::String (folder));
        sub.createDirectory();

        for (int i = 0; i < 1000; ++i)
            sub.getChildFile ("hit " + juce::String (i) + ".wav").replaceWithText ("small sample " + juce::String (i));
    }

    juce::Array<double> steps;
    // The browser's own handler is kept and called from the new one; replacing it outright would
    // stop the overlay text that the test watches below.
    const auto show = browser->copyJob.onProgress;
    browser->copyJob.onProgress = [&] (double fraction) { steps.add (fraction); show (fraction); };

    browser->filesDropped ({ big.getFullPathName() }, 10, 10);
    EXPECT_FALSE (banks.getChildFile ("Big").exists()) << "copied on the message thread";

    juce::String shownWhileCopying;
    ASSERT_TRUE (pumpUntil ([&]
    {
        // A text ending in a percent sign appears once progress has been reported, so the first
        // text without a number is passed over. The picture is taken at the first such moment,
        // while the last text seen is kept for the check after the copy.
        if (browser->dragOverlay.isVisible() && browser->dragOverlay.name.endsWith ("%"))
        {
            if (shownWhileCopying.isEmpty())
                savePng (browser->createComponentSnapshot (browser->getLocalBounds().withHeight (800)), "preset_browser_copying.png");

            shownWhileCopying = browser->dragOverlay.name;
        }

        return ! browser->copyJob.isBusy();
    }, 180000));

    EXPECT_EQ (banks.getChildFile ("Big/One").findChildFiles (juce::File::findFiles, true).size(), 20001);
    EXPECT_FALSE (steps.isEmpty());
    // Progress has to end at exactly 1 and must not run backwards on the way, since the user sees
    // it as a percentage.
    EXPECT_EQ (steps.getLast(), 1.0);
    EXPECT_TRUE (std::is_sorted (steps.begin(), steps.end()));
    EXPECT_TRUE (shownWhileCopying.startsWith ("Copying Big... ")) << shownWhileCopying;
    EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
    EXPECT_EQ (browser->currentBank, "Big");
}

TEST_F (PresetBrowserTest, ADropLargerThanTheCapIsRefusedWithoutLeavingAnEmptyBank)
{
    makeBank ("Drums", { "Kick" });
    openBrowser ("Drums", "Kick");
    keepMessages();
    // Each of the two files holds "<PluginState/>", which is 14 bytes. One would fit under a cap
    // of 20, but both make 28, so the drop is refused as a whole and not half copied.
    browser->copyJob.maxTotalBytes = 20;

    TemporaryMakerFolder elsewhere;
    const auto pads = writeDroppedBank (elsewhere.folder.getChildFile ("Pads"), { "Warm", "Cold" });
    browser->filesDropped ({ pads.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return ! browser->copyJob.isBusy(); }, 60000));

    EXPECT_FALSE (banks.getChildFile ("Pads").exists());
    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].contains ("Nothing was copied")) << told[0];
}

//==============================================================================
TEST_F (PresetBrowserTest, ANameIsCheckedForTheLengthItsFilesNeed_NoEmptyPresetIsLeft)
{
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    auto& dialog = browser->saveDialog;

    // The limit comes from the longest file written for a preset, not from its folder. File names
    // can usually have 255 bytes, and ".quarnLoop" takes 10 of them, so 245 still fits and 246
    // does not. A name of 255 would be a valid folder, and without the early check that folder
    // would be left behind empty.
    struct Case { int bytes; bool saved; };

    for (const auto c : { Case { 219, true }, Case { 240, true }, Case { 245, true }, Case { 246, false }, Case { 255, false } })
    {
        SCOPED_TRACE (c.bytes);
        // Two-byte letters, so that bytes and characters differ.
        const auto name = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), c.bytes / 2) + (c.bytes % 2 != 0 ? "x" : "");
        // Confirms the construction: for 219 bytes there are 109 letters of two bytes and one "x".
        ASSERT_EQ ((int) name.getNumBytesAsUTF8(), c.bytes);

        browser->buttonClicked (&browser->saveButton);
        dialog.nameEditor.setText (name);
        dialog.buttonClicked (&dialog.saveNewButton);

        const auto folder = banks.getChildFile ("Keys").getChildFile (name);
        EXPECT_EQ (folder.getChildFile (name + ".quarn").existsAsFile(), c.saved);
        EXPECT_EQ (folder.exists(), c.saved) << "no empty preset folder";
        EXPECT_EQ (dialog.isVisible(), ! c.saved);

        if (! c.saved)
            EXPECT_TRUE (dialog.problemLabel.getText().contains ("too long")) << dialog.problemLabel.getText();

        dialog.setVisible (false);
    }

    // The bank dialog names the length too.
    auto& create = browser->bankCreator;
    browser->buttonClicked (&browser->createBankButton);
    // 300 bytes is too long even for the folder itself, which is all that a bank needs.
    create.bankNameEditor.setText (juce::String::repeatedString ("b", 300));
    create.buttonClicked (&create.createButton);
    EXPECT_TRUE (create.isVisible());
    EXPECT_TRUE (create.problemLabel.getText().contains ("too long")) << create.problemLabel.getText();
}

TEST_F (PresetBrowserTest, OnAFullDiskEverySaveSaysSoStaysOpenAndKeepsWhatWasThere)
{
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    // Loads Rhodes, so that the override and the beat starter have a preset to write to.
    clickPresetRow (0);
    ASSERT_EQ (loaded(), "author of Rhodes");
    const auto rhodes = banks.getChildFile ("Keys/Rhodes/Rhodes.quarn");
    const auto before = rhodes.loadFileAsString();
    // Counts folders as well as files, so that a leftover temporary file or an empty preset folder
    // would show.
    const auto filesBefore = banks.findChildFiles (juce::File::findFilesAndDirectories, true).size();
    state->setStringParameter ("Author", "changed");
    auto& dialog = browser->saveDialog;

    saveEachWay ([&] (juce::Button& button)
    {
        // Files cannot grow beyond 1024 bytes while this object lives, which makes a write fail
        // part of the way as a full disk would. It ends with the click, so the checks that follow
        // run without the limit.
        corvane::test::ScopedFileSizeLimit fullDisk (1024);
        ASSERT_TRUE (fullDisk.isActive());
        dialog.buttonClicked (&button);
    },
    [&]
    {
        EXPECT_TRUE (dialog.isVisible());
        EXPECT_TRUE (dialog.problemLabel.getText().startsWith ("Not saved")) << dialog.problemLabel.getText();
    });

    EXPECT_EQ (rhodes.loadFileAsString(), before);
    EXPECT_EQ (banks.findChildFiles (juce::File::findFilesAndDirectories, true).size(), filesBefore);
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "Rhodes" }));
}

TEST_F (PresetBrowserTest, ASaveAfterTheLibraryHasGoneSaysSoAndMakesNoSkeleton)
{
    makeBank ("Keys", { "Rhodes" });
    openBrowser ("Keys", "Rhodes");
    clickPresetRow (0);
    auto& dialog = browser->saveDialog;
    auto& create = browser->bankCreator;

    const auto library = state->contentFolder;
    // The rest relies on the banks lying inside the library, so that moving the library takes them
    // along.
    ASSERT_TRUE (banks.isAChildOf (library));
    const auto moved = library.getSiblingFile ("Moved Away");
    // Moved and not deleted, so that the last check can show the presets still whole in their new
    // place.
    ASSERT_TRUE (library.moveFileTo (moved));

    saveEachWay ([&] (juce::Button& button) { dialog.buttonClicked (&button); },
    [&]
    {
        EXPECT_TRUE (dialog.isVisible());
        EXPECT_TRUE (dialog.problemLabel.getText().contains ("library folder is gone")) << dialog.problemLabel.getText();
        // Looked at after each way of saving. Creating a file together with its missing parent
        // folders would bring back an empty library under the old path.
        EXPECT_FALSE (library.exists());
    });

    browser->buttonClicked (&browser->createBankButton);
    create.bankNameEditor.setText ("New");
    create.buttonClicked (&create.createButton);
    EXPECT_TRUE (create.isVisible());
    EXPECT_TRUE (create.problemLabel.getText().contains ("library folder is gone"));
    EXPECT_FALSE (library.exists());
    EXPECT_TRUE (moved.getChildFile (banks.getRelativePathFrom (library)).getChildFile ("Keys/Rhodes/Rhodes.quarn").existsAsFile());
}

// "~Old Kit" is a folder name like any other, not a home folder: its presets load, save and
// copy where the library has them, and nothing lands in the working folder.
TEST_F (PresetBrowserTest, NamesStartingWithATildeStayInTheLibrary)
{
    // A working folder of its own, where a name read as a relative path would land.
    TemporaryMakerFolder workingFolder, elsewhere;
    // Declared after the temporary folder, so the former working folder is restored before this
    // one is deleted.
    const ScopedWorkingFolder inWorkingFolder { workingFolder.folder };
    // The path is joined as text because JUCE's getChildFile takes a name that starts with a tilde
    // for an absolute path and would leave the banks folder.
    const auto inLibrary = [this] (const juce::String& path) { return juce::File (banks.getFullPathName() + "/" + path); };

    makeBank ("~Old Kit", { "Kick", "~Snare" }, { "~Snare" });
    EXPECT_TRUE (inLibrary ("~Old Kit/~Snare/~Snare.quarn").existsAsFile());
    openBrowser ("~Old Kit", "Kick");
    keepMessages();
    // The tilde sorts behind the letters, so ~Snare is row 1 in the clicks below.
    ASSERT_EQ (browser->presetNames, juce::StringArray ({ "Kick", "~Snare" }));

    clickPresetRow (1);
    EXPECT_EQ (loaded(), "author of ~Snare");
    auto* beat = browser->presetList.getRowButton (1);
    beat->mouseDown (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));
    beat->mouseUp (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (loaded(), "beat of ~Snare");

    // Goes back from the beat starter to the plain preset, so that the new preset is saved from
    // that one.
    clickPresetRow (1);
    browser->buttonClicked (&browser->saveButton);
    browser->saveDialog.nameEditor.setText ("~Wurli");
    browser->saveDialog.buttonClicked (&browser->saveDialog.saveNewButton);
    EXPECT_TRUE (inLibrary ("~Old Kit/~Wurli/~Wurli.quarn").existsAsFile());
    // A save writes the loop file beside the preset, and its name has to be built with the same
    // care as the first.
    EXPECT_TRUE (inLibrary ("~Old Kit/~Wurli/~Wurli.quarnLoop").existsAsFile());

    const auto pads = elsewhere.folder.getFullPathName() + "/~Pads";
    const auto warm = juce::File (pads + "/~Warm/~Warm.quarn");
    ASSERT_TRUE (warm.create().wasOk() && warm.replaceWithText ("<PluginState/>"));
    browser->filesDropped ({ pads }, 10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return ! browser->copyJob.isBusy(); }, 60000));
    EXPECT_TRUE (inLibrary ("~Pads/~Warm/~Warm.quarn").existsAsFile());
    EXPECT_EQ (browser->currentBank, "~Pads");
    EXPECT_EQ (browser->presetNames, juce::StringArray ({ "~Warm" }));

    // An empty working folder shows that no step above took a tilde name for a relative path.
    EXPECT_TRUE (corvane::FolderListing::list (workingFolder.folder).empty());
    EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
}

//==============================================================================
// A preset is read, parsed and decoded on the state's preset loader: the window keeps
// running meanwhile, and only what was asked for last is ever applied.

// The beat starter of "Long" carries its loop inside itself. The loader's thread is held
// just before it reads: the message loop still delivers a posted message, and the sound
// does not change until the read is let go.
TEST_F (PresetBrowserTest, TheWindowRunsWhileAPresetWithItsLoopInsideIsRead)
{
    // Ten seconds in stereo, 441000 samples per channel. The loop is in place before the bank is
    // made, so the beat starter saved there takes it along.
    processor->getLoop().takeAudio (std::make_unique<juce::AudioBuffer<float>> (2, 10 * 44100), 44100.0, "Ten Seconds");
    makeBank ("Loops", { "Long", "Short" }, { "Long" });
    // Empties the loop again and waits until that is through. From here on, audio in the loop can
    // only come from the preset being loaded.
    processor->initEverything();
    ASSERT_TRUE (pumpUntil ([&] { return ! processor->getLoop().hasAudio() && ! processor->getLoop().isLoading(); }));
    openBrowser ("Loops", "Short");

    juce::WaitableEvent reading, letGo;
    std::atomic<bool> readOnTheMessageThread { false };
    // The hook runs on the thread that reads. It notes which thread that is before it signals, so
    // the value is set when the test goes on, and then it holds the read until letGo. The time
    // limits keep a failed test from hanging.
    state->beforeBackgroundRead = [&] (const juce::File&)
    {
        readOnTheMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        reading.signal();
        letGo.wait (60000);
    };

    auto* beat = browser->presetList.getRowButton (0);
    ASSERT_NE (beat, nullptr);
    beat->mouseDown (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));
    beat->mouseUp (mouseEvent (*beat, { 5.0f, 5.0f }, leftButton));

    // Nothing has been pumped since the click, so an author set here would mean that the load ran
    // inside the mouse event.
    EXPECT_EQ (state->getStringParameter ("Author"), "") << "loaded on the message thread";
    ASSERT_TRUE (reading.wait (60000));

    // The reader is known to be waiting at this point. A message posted now and delivered shows
    // that the message loop does not depend on the read.
    bool delivered = false;
    juce::MessageManager::callAsync ([&] { delivered = true; });
    EXPECT_TRUE (pumpUntil ([&] { return delivered; }, 60000)) << "the message loop stood still";
    EXPECT_TRUE (state->isLoadingPreset());
    EXPECT_FALSE (processor->getLoop().hasAudio());

    letGo.signal();
    EXPECT_EQ (loaded(), "beat of Long");
    EXPECT_TRUE (state->isBeatStarter);
    // The whole loop of 441000 samples has come back out of the preset file, not just its
    // settings.
    EXPECT_EQ (processor->getLoop().unstretchedAudio.getNumSamples(), 10 * 44100);
    EXPECT_FALSE (readOnTheMessageThread.load());
    EXPECT_EQ (browser->authorLabel.getText(), "beat of Long");
    // The hook refers to local variables of this test, so it has to be taken off before they go.
    state->beforeBackgroundRead = nullptr;
}

// A musician clicks through the list faster than presets load: the last click wins, and
// no preset clicked before it is applied on the way, even when its read ends later.
TEST_F (PresetBrowserTest, ClickingQuicklyEndsOnTheLastPresetClicked)
{
    makeBank ("Drums", { "Clap", "Hat", "Kick", "Snare" });
    openBrowser ("Drums", "Clap");

    // Notes the author at each applied preset, so a preset that was applied for a moment and then
    // replaced would still show up. It takes itself off the state's listener list when the test
    // ends.
    struct Applied  : public corvane::PluginState::Listener
    {
        explicit Applied (corvane::PluginState& s) : state (s)  { state.addListener (this); }
        ~Applied() override                                     { state.removeListener (this); }
        void presetLoaded() override                            { authors.add (state.getStringParameter ("Author")); }
        corvane::PluginState& state;
        juce::StringArray authors;
    } applied (*state);

    // The first read is held until the later clicks are made, so that it ends after them.
    juce::WaitableEvent firstReading, letGo;
    state->beforeBackgroundRead = [&] (const juce::File& file)
    {
        // Row 1 is Hat, the first one clicked. Its read alone is held; the others pass through the
        // hook at once.
        if (file.getFileName() == "Hat.quarn")
        {
            firstReading.signal();
            letGo.wait (60000);
        }
    };

    // Hat is clicked and held, then Kick and Snare are clicked, and after a short pump Clap. When
    // letGo comes, three earlier requests are out of date, so the list must hold Clap alone.
    pressPresetRow (1);
    ASSERT_TRUE (firstReading.wait (60000));
    pressPresetRow (2);
    pressPresetRow (3);
    pumpMessages (5);
    pressPresetRow (0);
    letGo.signal();

    EXPECT_EQ (loaded(), "author of Clap");
    EXPECT_EQ (applied.authors, juce::StringArray ({ "author of Clap" }));
    EXPECT_EQ (state->presetName, "Clap");
    EXPECT_EQ (browser->authorLabel.getText(), "author of Clap");
    state->beforeBackgroundRead = nullptr;
}

// A preset still being read when "Init" is pressed or the host restores its own state
// never lands afterwards: what came later stays.
TEST_F (PresetBrowserTest, InitOrAHostStateAfterAClickIsWhatStays)
{
    makeBank ("Drums", { "Kick", "Snare" });
    // This author goes into the host's block and is in none of the presets, so the end of the
    // second round can be told from Snare and from Init, which leaves the field empty.
    state->setStringParameter ("Author", "the host's");
    juce::MemoryBlock hostState;
    processor->getStateInformation (hostState);

    // The overtaken read posts nothing, so nothing here waits for the loader to leave the
    // hook: the events outlive the loop, and each round waits until the hook is left.
    juce::WaitableEvent reading, letGo, leftTheHook;

    // The events reset themselves when a wait succeeds, so the second round can use them again.
    for (const juce::String later : { "Init", "host state" })
    {
        SCOPED_TRACE (later);
        openBrowser ("Drums", "Kick");
        state->beforeBackgroundRead = [&] (const juce::File&) { reading.signal(); letGo.wait (60000); leftTheHook.signal(); };
        pressPresetRow (1);
        ASSERT_TRUE (reading.wait (60000));

        // Both ways replace the state while Snare's read is held at the hook. When it is let go,
        // its result is out of date and must be dropped.
        if (later == "Init")
            browser->buttonClicked (&browser->initButton);
        else
            processor->setStateInformation (hostState.getData(), (int) hostState.getSize());

        letGo.signal();
        EXPECT_EQ (loaded(), later == "Init" ? "" : "the host's");
        EXPECT_NE (state->presetName, "Snare");
        // The loader may still be inside the hook although the state no longer counts as loading.
        // Clearing the hook before it is left would pull the function away from under the running
        // call.
        ASSERT_TRUE (leftTheHook.wait (60000));
        state->beforeBackgroundRead = nullptr;
    }
}

// A damaged preset clicked after a good one: the good one's sound stays, and the reason is
// recorded once for the editor's "Not loaded" alert.
TEST_F (PresetBrowserTest, ARefusedPresetLeavesTheSoundAsItWasAndSaysWhyOnce)
{
    makeBank ("Keys", { "Broken", "Rhodes" });
    // The file is refused for its DOCTYPE. The author inside it would appear in the state if any
    // part of it were applied.
    banks.getChildFile ("Keys/Broken/Broken.quarn").replaceWithText ("<!DOCTYPE x><PluginState Author=\"broken\"/>");
    openBrowser ("Keys", "Rhodes");
    clickPresetRow (1);
    ASSERT_EQ (loaded(), "author of Rhodes");
    // Kept so that the refusal can be checked for the file too: an override afterwards must still
    // go to Rhodes.
    const auto rhodesFile = state->currentPresetFile;

    clickPresetRow (0);
    EXPECT_EQ (loaded(), "author of Rhodes");
    EXPECT_EQ (state->presetName, "Rhodes");
    EXPECT_EQ (state->currentPresetFile, rhodesFile);
    EXPECT_TRUE (state->takeUntoldLoadProblem().startsWith ("The preset \"Broken\" was not loaded: "));
    // Taking the message also clears it, so the second call finds nothing and the same alert
    // cannot appear twice.
    EXPECT_EQ (state->takeUntoldLoadProblem(), "");
}

// The editor closes, or the instrument goes, while a preset is still being read.
TEST_F (PresetBrowserTest, ClosingTheEditorOrTheInstrumentDuringALoadIsSafe)
{
    makeBank ("Drums", { "Kick", "Snare" });

    // The second round destroys the processor while its loader is held, and the first keeps it, so
    // that the result of the load can still be looked at.
    for (const bool instrumentGoes : { false, true })
    {
        SCOPED_TRACE (instrumentGoes ? "the instrument goes" : "the editor closes");
        openBrowser ("Drums", "Kick");
        juce::WaitableEvent reading, letGo;
        state->beforeBackgroundRead = [&] (const juce::File&) { reading.signal(); letGo.wait (60000); };
        pressPresetRow (1);
        ASSERT_TRUE (reading.wait (60000));

        // The state lives on after the browser and will report the finished load to its listeners,
        // so the browser must be off the list before it is destroyed.
        state->removeListener (browser.get());
        browser.reset();

        if (instrumentGoes)
        {
            // The release comes from another thread because this one is busy destroying the
            // processor, which may have to wait for the held loader to finish.
            std::thread release ([&] { letGo.signal(); });
            processor.reset();
            // Joined before letGo goes out of scope, since the thread refers to it.
            release.join();
            // Delivers messages that the loader may have posted before the processor went; they
            // must not reach anything already destroyed.
            pumpMessages (20);
            processor = makeProcessor (maker.folder);
            // The old pointer went with the old processor, and TearDown expects a whole fixture.
            state = &processor->state;
        }
        else
        {
            letGo.signal();
            // The load belongs to the state and not to the browser, so it still completes after
            // the browser is gone.
            EXPECT_EQ (loaded(), "author of Snare");
            state->beforeBackgroundRead = nullptr;
        }
    }
}

