// What the controls show is what is in force, from the user's entry: after the preset
// browser's "Init" (or host automation, or the short-loop rule) the slice-mode menu names
// the mode a dropped loop is then cut in, and choosing the item it shows cuts the loop in
// it again; every menu and switch bound to a parameter shows the parameter's value after
// "Init", a preset and a host restore; "Init" is lit while "Init" is what is loaded, and
// the preset list then selects no preset.
#include <gtest/gtest.h>
#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/Identifiers.h"
#include "ui/app/MainUI.h"
#include <thread>

using namespace corvane::test;

namespace
{
/** A press and release in the middle of c, as the pointer gives them. */
void click (juce::Component& c)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    c.mouseDown (mouseEvent (c, centre, leftButton));
    c.mouseUp (mouseEvent (c, centre, leftButton));
}

struct Session  : public EditorFixture
{
    Session() : view (open().getMainUI()), slicer (*view.slicerPanel), browser (*view.presetBrowser)
    {
        pumpMessages (50);
    }

    int item (const char* mode) const     { return processor->sliceModes.indexOf (mode) + 1; }

    /** A steady loop of that length, its tempo 120 in its name, dropped on the waveform;
        true once it is loaded and cut. */
    bool dropLoop (double seconds)
    {
        auto& loop = processor->getLoop();
        const auto file = writeSteadyTone (maker.folder.getChildFile ("Pad 120BPM.wav"), seconds, 44100.0);
        slicer.sampleDisplay.filesDropped ({ file.getFullPathName() }, 100, 100);

        // The drop trims the silent first samples of the tone.
        return pumpUntil ([&] { return std::abs (loop.lengthInSamples - (int) (seconds * 44100.0)) < 16 && loop.hasAudio()
                                       && ! loop.isLoading() && view.loopLoaded && ! processor->isSuspended(); }, 30000);
    }

    std::vector<double> slicePoints() const
    {
        std::vector<double> points;
        auto& loop = processor->getLoop();

        for (int i = 0; i < loop.getNumSlicePoints(); ++i)
            points.push_back (std::round (loop.getSlicePoint (i) * 1000.0) / 1000.0);

        return points;
    }

    /** The menu's text and its ticked item (the item the list ticks is the one selected). */
    juce::String menuShows() const
    {
        auto& menu = slicer.sliceModeCombo;
        return menu.getText() + " (item " + juce::String (menu.getSelectedId()) + ")";
    }

    juce::String menuFor (const char* mode) const     { return juce::String (mode) + " (item " + juce::String (item (mode)) + ")"; }

    MainUI& view;
    SlicerDisplay& slicer;
    PresetBrowser& browser;
};

const std::vector<double> twoBeatSlices { 0.0, 1.0, 2.0, 3.0, 4.0 };
}

TEST (ControlsShowWhatIsInForce, AfterInitTheSliceModeMenuNamesTheModeADroppedLoopIsCutInAndChoosingItCutsAgain)
{
    Session s;
    auto& p = *s.processor;

    // Half-beat slices chosen from the menu, then a fresh start with "Init".
    s.slicer.sliceModeCombo.chooseItem (s.item ("Half Beat"));
    ASSERT_TRUE (pumpUntil ([&] { return p.getAutoSlice().getModeIndex() + 1 == s.item ("Half Beat"); }));
    click (s.browser.initButton);
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended() && ! p.getLoop().hasAudio(); }));
    pumpMessages (100);

    // "Init" set the default, "2 Beats": the menu says so, and a 4 s loop at 120 BPM is cut there.
    EXPECT_EQ (s.menuShows(), s.menuFor ("2 Beats"));
    ASSERT_TRUE (s.dropLoop (4.0));
    EXPECT_EQ (s.slicePoints(), twoBeatSlices);
    EXPECT_EQ (s.menuShows(), s.menuFor ("2 Beats"));
    EXPECT_FALSE (s.slicer.thresholdKnob.isVisible());

    // A marker removed by hand, then the mode shown chosen again: the loop is cut in it again.
    p.getLoop().removeSlicePoint (2);
    ASSERT_EQ (p.getLoop().getNumSlicePoints(), 4);
    s.slicer.sliceModeCombo.chooseItem (s.item ("2 Beats"));
    pumpMessages (50);
    EXPECT_EQ (s.slicePoints(), twoBeatSlices);

    // Another mode and the one shown: each cuts as its name says.
    s.slicer.sliceModeCombo.chooseItem (s.item ("1 Beat"));
    pumpMessages (50);
    EXPECT_EQ (s.slicePoints().size(), 9u);
    EXPECT_EQ (s.menuShows(), s.menuFor ("1 Beat"));
}

TEST (ControlsShowWhatIsInForce, TheSliceModeMenuFollowsHostAutomationAndTheShortLoopRule)
{
    Session s;
    auto& p = *s.processor;
    auto& mode = p.state.getParameter (SLICEMODE);

    // A host automates "Slice Mode" from its audio thread: the menu follows, and the
    // threshold knob shows for an onset mode only.
    for (const auto* name : { "Auto: Drums", "Quarter Beat" })
    {
        const auto normalised = mode.normalisedValueFor ((float) s.item (name));
        std::thread host ([&] { mode.setValueNotifyingHost (normalised); });
        host.join();
        EXPECT_TRUE (pumpUntil ([&] { return s.slicer.sliceModeCombo.getSelectedId() == s.item (name)
                                             && p.getAutoSlice().getModeIndex() + 1 == s.item (name); })) << s.menuShows();
        EXPECT_EQ (s.slicer.thresholdKnob.isVisible(), juce::String (name).startsWith ("Auto")) << name;
    }

    ASSERT_TRUE (s.dropLoop (4.0));
    EXPECT_EQ (s.slicePoints().size(), 33u) << "quarter beats of a 4 s loop at 120 BPM";

    // A loop under four seconds dropped in "4 Beats" switches the slicer to "Manual": the menu says so.
    s.slicer.sliceModeCombo.chooseItem (s.item ("4 Beats"));
    pumpMessages (50);
    ASSERT_TRUE (s.dropLoop (3.0));
    pumpMessages (50);
    EXPECT_EQ (p.getAutoSlice().getModeIndex() + 1, s.item ("Manual"));
    EXPECT_EQ (s.menuShows(), s.menuFor ("Manual"));
}

TEST (ControlsShowWhatIsInForce, InitIsLitWhileInitIsLoadedAndThePresetListThenSelectsNoPreset)
{
    Session s;
    auto& p = *s.processor;
    auto& browser = s.browser;
    auto& init = browser.initButton;

    // Two presets of a bank, shown in the browser.
    const auto bank = p.state.banksFolder.getChildFile ("Beats");
    ASSERT_TRUE (s.dropLoop (4.0));
    for (const auto* name : { "Alpha", "Beta" })
        ASSERT_TRUE (p.state.savePreset (bank.getChildFile (name)));
    browser.updateBanksArray (browser.presetsRoot, true);
    browser.setCurrentBank ("Beats", true);

    const auto loadRow = [&] (int row)
    {
        auto* rowComponent = browser.presetList.getRowComponent (row);
        ASSERT_NE (rowComponent, nullptr);
        click (*rowComponent);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.state.isLoadingPreset() && s.view.presetWasLoaded && p.getLoop().hasAudio(); }, 30000));
        pumpMessages (50);
    };

    loadRow (0);
    EXPECT_FALSE (init.getToggleState()) << "a preset is loaded";
    EXPECT_EQ (browser.presetList.getSelectedRow(), 0);

    // Each click on "Init" leaves it lit and no preset selected, whatever was loaded before.
    for (int clicks = 1; clicks <= 2; ++clicks)
    {
        click (init);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended() && ! p.getLoop().hasAudio(); }));
        pumpMessages (50);
        EXPECT_TRUE (init.getToggleState()) << "after click " << clicks;
        EXPECT_EQ (browser.presetList.getNumSelectedRows(), 0) << "after click " << clicks;
        EXPECT_EQ (browser.currentPreset, "");
    }

    // A preset loaded puts it out; a host restoring a session of "Init" lights it again.
    juce::MemoryBlock initSession;
    p.getStateInformation (initSession);
    loadRow (1);
    EXPECT_FALSE (init.getToggleState());
    EXPECT_EQ (browser.presetList.getSelectedRow(), 1);

    p.setStateInformation (initSession.getData(), (int) initSession.getSize());
    pumpMessages (100);
    EXPECT_TRUE (init.getToggleState()) << "the restored session holds \"Init\"";

    // The view built on a state holding a preset shows it dark.
    loadRow (0);
    s.close();
    auto& reopened = s.open().getMainUI();
    EXPECT_FALSE (reopened.presetBrowser->initButton.getToggleState());
}

TEST (ControlsShowWhatIsInForce, EveryMenuAndSwitchBoundToAParameterShowsItsValueAfterInitAPresetAndAHostRestore)
{
    Session s;
    auto& p = *s.processor;
    auto& state = p.state;

    // Every page built, so that every binding is made.
    auto& panel = *s.view.sequencerPanel;
    panel.getDrumPage();
    for (int rack = 0; rack < CorvaneSlicerAudioProcessor::numRacks; ++rack)
        panel.sliceEditPage->effectRacks->getRackPage (rack);
    pumpMessages (50);

    std::vector<corvane::ZellAudioParameter*> bound;
    for (auto* parameter : state.parameters)
        if (parameter->getComboBox() != nullptr || parameter->getButton() != nullptr)
            bound.push_back (parameter);
    ASSERT_GT (bound.size(), 20u);

    // The controls whose shown value is not the parameter's: empty when all agree.
    const auto disagreeing = [&]
    {
        juce::StringArray ids;

        for (auto* parameter : bound)
        {
            // As the binding reads it: the plain range, whatever type gives the text.
            const auto ranged = juce::roundToInt (parameter->getRange().convertFrom0to1 (parameter->getValue()));

            if (auto* box = parameter->getComboBox(); box != nullptr && box->getSelectedId() != ranged)
                ids.add (parameter->getParameterID() + " shows " + juce::String (box->getSelectedId()) + ", is " + juce::String (ranged));

            if (auto* button = parameter->getButton(); button != nullptr && button->getToggleState() != (ranged != 0))
                ids.add (parameter->getParameterID() + " shows " + juce::String ((int) button->getToggleState()) + ", is " + juce::String (ranged));
        }

        // The switches of engine state that no binding shows.
        if (s.slicer.sliceModeCombo.getSelectedId() != p.getAutoSlice().getModeIndex() + 1)
            ids.add ("the slice-mode menu shows " + s.slicer.sliceModeCombo.getText());

        if (panel.sliceEditPage->latchButton.getToggleState() != p.latchEnabled.load())
            ids.add ("the latch toggle shows " + juce::String ((int) panel.sliceEditPage->latchButton.getToggleState()));

        if (panel.songButton.getToggleState() != (p.playMode.load() != 0) || panel.patternButton.getToggleState() != (p.playMode.load() == 0))
            ids.add ("the play-mode buttons show " + juce::String (panel.songButton.getToggleState() ? "Song" : "Pattern"));

        return ids;
    };

    // Every bound control away from its default, as a user's edits leave them.
    const auto editAll = [&]
    {
        for (auto* parameter : bound)
        {
            const auto& range = parameter->getRange();
            const auto defaultRanged = juce::roundToInt (range.convertFrom0to1 (parameter->getDefaultValue()));
            const auto other = parameter->getComboBox() != nullptr ? (defaultRanged == 1 ? 2 : 1) : 1 - defaultRanged;
            parameter->setValueNotifyingHost (range.convertTo0to1 ((float) other));
        }

        s.slicer.sliceModeCombo.chooseItem (s.item ("Half Beat"));
        click (panel.sliceEditPage->latchButton);
        click (panel.songButton);
        EXPECT_TRUE (pumpUntil ([&] { return disagreeing().isEmpty(); })) << disagreeing().joinIntoString ("; ");
        EXPECT_TRUE (p.latchEnabled.load());
        EXPECT_EQ (p.playMode.load(), 1);
    };

    editAll();
    const auto edited = state.banksFolder.getChildFile ("Edits").getChildFile ("All");
    ASSERT_TRUE (state.savePreset (edited));
    juce::MemoryBlock session;
    p.getStateInformation (session);

    click (s.browser.initButton);
    EXPECT_TRUE (pumpUntil ([&] { return disagreeing().isEmpty() && ! p.isSuspended(); })) << "after Init: " << disagreeing().joinIntoString ("; ");
    EXPECT_FALSE (p.latchEnabled.load()) << "Init leaves a blank instrument, not a latched one";
    EXPECT_EQ (p.playMode.load(), 0);

    ASSERT_TRUE (state.loadPresetInternal (edited.getChildFile ("All.quarn"), true));
    EXPECT_TRUE (pumpUntil ([&] { return disagreeing().isEmpty() && s.view.presetWasLoaded; })) << "after the preset: " << disagreeing().joinIntoString ("; ");
    EXPECT_TRUE (p.latchEnabled.load());

    click (s.browser.initButton);
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended(); }));
    p.setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return disagreeing().isEmpty(); })) << "after the host restore: " << disagreeing().joinIntoString ("; ");
    EXPECT_EQ (s.slicer.sliceModeCombo.getSelectedId(), s.item ("Half Beat"));
}

TEST (ControlsShowWhatIsInForce, TheKeyAndScaleMenusShowWhatAPresetHoldsWhicheverOfItsLoopAndItsMenusComesLast)
{
    // A preset's key and scale come back twice: as parameters, whose menus refresh on the
    // message thread, and with its loop, read in the background. The loop is held on its
    // read so that it lands between the parameters' refresh and the menus' own change
    // message, or after both. Under a pitch shift the key menu shows the loop's key
    // transposed, and the loop keeps its own key.
    struct Case { bool withLoop, loopLast; int pitch; const char* shown; const char* loopHolds; };

    for (const auto [withLoop, loopLast, pitch, shown, loopHolds] : { Case { false, false, 0, "D Minor", "D Minor" },
                                                                      Case { false, true, 0, "D Minor", "D Minor" },
                                                                      Case { true, false, 0, "D Minor", "D Minor" },
                                                                      Case { true, true, 0, "D Minor", "D Minor" },
                                                                      Case { true, false, 2, "E Minor", "D Minor" },
                                                                      Case { true, true, 2, "E Minor", "D Minor" } })
    {
        SCOPED_TRACE (juce::String (withLoop ? "a loop" : "no loop") + (loopLast ? ", loop last" : ", loop between")
                      + ", pitch " + juce::String (pitch));
        juce::WaitableEvent reading, letGo;
        Session s;
        const juce::ScopeGuard release { [&] { letGo.signal(); } };     // before the loop goes, whatever failed
        auto& p = *s.processor;
        auto& loop = p.getLoop();
        auto& page = *s.view.sequencerPanel->sliceEditPage;
        auto& key = p.state.getParameter (KEY);
        auto& scale = p.state.getParameter (SCALE);

        const auto menusShowTheParameters = [&]
        {
            return page.keyCombo.getSelectedId() == juce::roundToInt (key.getRange().convertFrom0to1 (key.getValue()))
                && page.scaleCombo.getSelectedId() == juce::roundToInt (scale.getRange().convertFrom0to1 (scale.getValue()));
        };

        if (withLoop)
            ASSERT_TRUE (s.dropLoop (4.0));

        // The user picks "D" and "Minor": the loop and the parameters take them.
        const int d = p.keys.indexOf ("D") + 1, minor = p.scales.indexOf ("Minor") + 1;
        page.keyCombo.setSelectedId (d);
        page.scaleCombo.setSelectedId (minor);
        ASSERT_TRUE (pumpUntil ([&] { return menusShowTheParameters() && loop.keyName == "D" && loop.scaleName == "Minor"; }));

        if (pitch != 0)
        {
            page.pitchKnob.setValue (pitch, juce::sendNotificationSync);
            ASSERT_EQ (p.state.getParameter (PLAYBACKPITCH).getRangedValue(), (float) pitch);
            pumpMessages (50);
        }

        const auto preset = p.state.banksFolder.getChildFile ("Keys").getChildFile ("In D");
        ASSERT_TRUE (p.state.savePreset (preset));

        click (s.browser.initButton);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended() && ! loop.hasAudio() && ! loop.isLoading() && menusShowTheParameters(); }));
        pumpMessages (50);
        ASSERT_EQ (page.keyCombo.getText(), "---");

        loop.beforeBackgroundRead = [&] (const juce::File&) { reading.signal(); letGo.wait (60000); };
        ASSERT_TRUE (p.state.loadPresetInternal (preset.getChildFile ("In D.quarn"), true));
        ASSERT_TRUE (reading.wait (30000)) << "the preset's loop is read in the background";

        if (loopLast)
            ASSERT_TRUE (pumpUntil ([&] { return menusShowTheParameters() && page.keyCombo.getSelectedId() == d; }));

        letGo.signal();

        // Without running the message loop: the loop's report is queued once it is idle.
        for (int i = 0; loop.isLoading() && i < 30000; ++i)
            juce::Thread::sleep (1);

        ASSERT_FALSE (loop.isLoading());
        ASSERT_TRUE (pumpUntil ([&] { return s.view.loopLoaded && s.view.presetWasLoaded && ! p.isSuspended(); }, 30000));
        pumpMessages (100);
        loop.beforeBackgroundRead = nullptr;

        // The menus show the preset's key and scale, and the parameters and the loop, which
        // a save stores, hold the same.
        EXPECT_EQ (page.keyCombo.getText() + " " + page.scaleCombo.getText(), juce::String (shown));
        EXPECT_TRUE (menusShowTheParameters()) << key.getRangedValue() << " " << scale.getRangedValue();
        EXPECT_EQ (loop.keyName + " " + loop.scaleName, juce::String (loopHolds));

        if (withLoop)
        {
            const auto saved = loop.sampleToXML();
            ASSERT_NE (saved, nullptr);
            EXPECT_EQ (saved->getStringAttribute ("Key") + " " + saved->getStringAttribute ("Scale"), juce::String (loopHolds));
        }
    }
}

TEST (ControlsShowWhatIsInForce, APresetsLoopDroppedOnTheWaveformBringsItsKeyAndScaleToTheMenusAndTheParameters)
{
    Session s;
    auto& p = *s.processor;
    auto& loop = p.getLoop();
    auto& page = *s.view.sequencerPanel->sliceEditPage;

    const auto choose = [&] (const char* key, const char* scale)
    {
        page.keyCombo.setSelectedId (p.keys.indexOf (key) + 1);
        page.scaleCombo.setSelectedId (p.scales.indexOf (scale) + 1);
        return pumpUntil ([&] { return loop.keyName == key && loop.scaleName == scale
                                       && juce::roundToInt (p.state.getParameter (KEY).getRangedValue()) == p.keys.indexOf (key) + 1
                                       && juce::roundToInt (p.state.getParameter (SCALE).getRangedValue()) == p.scales.indexOf (scale) + 1; });
    };

    // A loop saved in E major with a preset, then the instrument set to D minor.
    ASSERT_TRUE (s.dropLoop (4.0));
    ASSERT_TRUE (choose ("E", "Major"));
    ASSERT_TRUE (p.state.savePreset (p.state.banksFolder.getChildFile ("Keys").getChildFile ("In E")));
    const auto loopFile = p.state.getSideFile();
    ASSERT_TRUE (loopFile.existsAsFile());
    ASSERT_TRUE (choose ("D", "Minor"));

    // The preset's loop dragged from the preset browser onto the waveform: the instrument
    // is in E major again, and the menus and what a save stores say so.
    s.slicer.sampleDisplay.itemDropped ({ loopFile.getFullPathName(), nullptr, { 100, 100 } });
    ASSERT_TRUE (pumpUntil ([&] { return loop.keyName == "E" && ! loop.isLoading() && s.view.loopLoaded; }, 30000));
    pumpMessages (100);

    EXPECT_EQ (page.keyCombo.getText() + " " + page.scaleCombo.getText(), juce::String ("E Major"));
    EXPECT_EQ (loop.scaleName, juce::String ("Major"));
    EXPECT_EQ (p.state.getParameter (KEY).getText (p.state.getParameter (KEY).getValue(), 0), juce::String ("E"));
    EXPECT_EQ (p.state.getParameter (SCALE).getText (p.state.getParameter (SCALE).getValue(), 0), juce::String ("Major"));
}
