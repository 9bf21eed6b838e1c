// What the views show is what the engine plays: the pattern and playlist grids take the
// lengths the engine plays after start-up, automation, "Init", a preset and a host
// restore; the number fields' value bubble shows the value after a drag step.
#include <gtest/gtest.h>
#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "TestPictures.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/PopupDisplayComponent.h"
#include "ui/app/MainUI.h"
#include "ui/loop/LoopViewTestSupport.h"

using namespace corvane::test;

namespace
{
/** Each grid beside the length, in beats, that the engine plays for it. */
struct GridLengths
{
    juce::String describe() const
    {
        return "slice " + juce::String (sliceGrid) + "/" + juce::String (slicePlayed)
             + ", drums " + juce::String (drumGrid) + "/" + juce::String (drumPlayed)
             + ", bass " + juce::String (bassGrid) + "/" + juce::String (bassPlayed)
             + ", playlist " + juce::String (playlistGrid) + "/" + juce::String (playlistPlayed);
    }

    bool agree() const
    {
        return sliceGrid == slicePlayed && drumGrid == drumPlayed && bassGrid == bassPlayed && playlistGrid == playlistPlayed;
    }

    int sliceGrid, drumGrid, bassGrid, playlistGrid;
    int slicePlayed, drumPlayed, bassPlayed, playlistPlayed;
};

GridLengths gridLengths (MainUI& view, CorvaneSlicerAudioProcessor& p)
{
    auto& panel = *view.sequencerPanel;
    auto* drums = panel.findDrumPage();
    return { panel.slicePatternEditor->grid.numBeats, drums != nullptr ? drums->drumEditor.grid.numBeats : -1,
             panel.bassPage->bassEditor.grid.numBeats, panel.playlistPage->grid->numBeats,
             (int) p.slicePatterns[0].lengthInBeats.load(), (int) p.drumPatterns[0].lengthInBeats.load(),
             (int) p.bassPatterns[0].lengthInBeats.load(), (int) p.playlist.lengthInBeats.load() };
}

/** Waits for the grids to settle on the engine's lengths; a description of them either way. */
juce::String waitForGridsToAgree (MainUI& view, CorvaneSlicerAudioProcessor& p)
{
    pumpUntil ([&] { return gridLengths (view, p).agree(); }, 20000);
    return gridLengths (view, p).describe();
}
}

TEST (ViewsFollowTheEngine, EveryGridShowsTheLengthTheEnginePlays)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    view.sequencerPanel->drumSequencerTab.setToggleState (true, juce::sendNotification);
    ASSERT_NE (view.sequencerPanel->findDrumPage(), nullptr);

    const auto check = [&] (const char* when)
    {
        const auto lengths = waitForGridsToAgree (view, p);
        EXPECT_TRUE (gridLengths (view, p).agree()) << when << ": " << lengths;
    };

    check ("on a fresh start");

    // Automation of all four lengths, as a host sends it.
    const juce::String ids[] = { SLICESEQNUMBEROFBEATS, DRUMSEQNUMBEROFBEATS, SAMPLERSEQNUMBEROFBEATS, PLAYLISTNUMBEROFBEATS };

    for (const auto& id : ids)
        p.state.getParameter (id).setValueNotifyingHost (0.7f);

    check ("after automation");

    // A host saves its session, the lengths move on, and the session is restored.
    juce::MemoryBlock session;
    p.getStateInformation (session);

    for (const auto& id : ids)
        p.state.getParameter (id).setValueNotifyingHost (0.2f);

    check ("after a second automation");
    p.setStateInformation (session.getData(), (int) session.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended(); }));
    EXPECT_EQ ((int) p.drumPatterns[0].lengthInBeats.load(), (int) std::lround (p.state.getParameter (DRUMSEQNUMBEROFBEATS).getRangedValue()));
    check ("after a host restore");

    // A preset saved with these lengths, then "Init", then the preset again.
    const auto presetFolder = p.state.banksFolder.getChildFile ("Bank").getChildFile ("Long Patterns");
    ASSERT_TRUE (p.state.savePreset (presetFolder));

    p.initEverything();
    check ("after \"Init\"");

    ASSERT_TRUE (p.state.loadPresetInternal (presetFolder.getChildFile ("Long Patterns.quarn"), true));
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended(); }));
    check ("after the preset");
    EXPECT_EQ (gridLengths (view, p).playlistGrid, 4 * (int) std::lround (p.state.getParameter (PLAYLISTNUMBEROFBEATS).getRangedValue()));

    f.close();
}

// A preset's bass line may lie anywhere on the keys: the bass roll opens on it, and a roll
// that already shows it stays where it is.
TEST (ViewsFollowTheEngine, TheBassRollOpensOnTheLoadedPresetsBassLine)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& roll = view.sequencerPanel->bassPage->bassEditor;
    const auto bank = p.state.banksFolder.getChildFile ("Bank");

    struct Case { const char* name; std::vector<int> notes; double startBefore, startAfter; };
    const Case cases[] {
        // The grid draws 24 rows, from 60 to 83 at first.
        { "Low Line", { 53, 55, 57, 60, 65 }, 60.0, 47.0 },     // under the rows shown: centred
        { "High Line", { 96, 100 }, 60.0, 86.0 },               // above them
        { "In View", { 62, 83 }, 60.0, 60.0 },                  // already shown: the view stays
        { "Wide Line", { 30, 90 }, 60.0, 30.0 },                // wider than the rows: its lowest notes
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p.initEverything();
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended(); }));

        for (size_t k = 0; k < c.notes.size(); ++k)
            p.bassPatterns[0].addNote (c.notes[k], (float) k, 1.0f, 0.8f);

        ASSERT_TRUE (p.state.savePreset (bank.getChildFile (c.name)));
        roll.verticalScrollBar.setCurrentRangeStart (c.startBefore, juce::sendNotificationSync);

        ASSERT_TRUE (p.state.loadPresetInternal (bank.getChildFile (c.name).getChildFile (juce::String (c.name) + ".quarn"), true));
        // The view has shown the preset once its bass page names its MIDI file after it.
        ASSERT_NE (roll.bassPageMidiButton, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended() && roll.bassPageMidiButton->fileName == juce::String (c.name) + " Bass 1.mid"; }, 20000));

        EXPECT_EQ (roll.verticalScrollBar.getCurrentRangeStart(), c.startAfter);
        EXPECT_EQ (roll.grid.firstRow, (int) c.startAfter) << "the rows follow the scroll bar";
        ASSERT_NE (roll.keyboard, nullptr);
        EXPECT_EQ (roll.keyboard->keyboard.getLowestVisibleKey(), (int) c.startAfter) << "the keys follow the rows";
        corvane::test::savePng (view.sequencerPanel->bassPage->createComponentSnapshot (view.sequencerPanel->bassPage->getLocalBounds()), juce::String ("bass_") + c.name + ".png");
    }

    f.close();
}

TEST (ViewsFollowTheEngine, TheNumberFieldsBubbleShowsTheValueAfterADragStep)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& field = view.sequencerPanel->playlistPage->barsField;
    auto& bars = p.state.getParameter (PLAYLISTNUMBEROFBEATS);
    field.setValue (16.0, juce::sendNotificationSync);

    // The pointer rests on the field: its bubble shows the value. The bubble is drawn
    // through an image of its own, as a window is, which only what it repaints renews.
    bars.mouseEnter (mouseEvent (field, { 10.0f, 10.0f }, {}));
    auto* bubble = bars.getPopupDisplay();
    ASSERT_NE (bubble, nullptr);
    ASSERT_NE (bubble->getParentComponent(), nullptr);
    auto& host = *bubble->getParentComponent();
    const auto shown = [&] { return host.createComponentSnapshot (bubble->getBounds(), true, 1.0f); };
    bubble->setBufferedToImage (true);
    shown();
    EXPECT_EQ (bubble->getText(), "Playlist Bars: 16.00");

    // One step of a drag, as the slider makes it.
    field.setValue (17.0, juce::sendNotificationSync);
    EXPECT_EQ (bubble->getText(), "Playlist Bars: 17.00");
    EXPECT_FLOAT_EQ (bars.getRangedValue(), 17.0f);

    // What it shows, beside what it draws once it is made to repaint.
    const auto after = shown();
    bubble->repaint();
    const auto expected = shown();

    ASSERT_EQ (after.getBounds(), expected.getBounds());
    int differing = 0;

    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            differing += after.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0) << "the bubble shows the new value, not the one before the step";
    savePicture (after, "number_field_bubble.png");
    bars.mouseExit (mouseEvent (field, { 10.0f, 10.0f }, {}));
    f.close();
}

TEST (ViewsFollowTheEngine, ALoopTempoIsTypedWithItsPointAndRefusedOutsideAMusicalRange)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& loop = p.getLoop();
    auto& view = f.open().getMainUI();
    loop.loadSound (writeTone (f.maker.folder.getChildFile ("Beat 120BPM.wav"), 88200), true, false);
    ASSERT_TRUE (pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && ! p.isSuspended(); }));
    ASSERT_EQ (p.state.getParameter (FOLLOWBPM).getRangedValue(), 1.0f) << "Sync BPM is on";
    const auto projectTempo = p.state.tempo.bpm.load();

    // Typed as a user types, key by key through the field's filter, then Return, which the
    // field hands on through a message: the main view has answered when this listener,
    // registered after it, hears the key.
    auto& field = view.slicerPanel->loopTempoField;
    struct Returns  : juce::TextEditor::Listener
    {
        void textEditorReturnKeyPressed (juce::TextEditor&) override    { ++count; }
        int count = 0;
    } returns;
    field.addListener (&returns);

    const auto type = [&] (const juce::String& text)
    {
        field.setText ({}, juce::dontSendNotification);

        for (auto c : text)
            field.insertTextAtCaret (juce::String::charToString (c));

        const auto before = returns.count;
        field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (pumpUntil ([&] { return returns.count > before; })) << text;
    };

    type ("98.7");
    EXPECT_EQ (loop.loopBpm.load(), 98.0) << "the whole number before the point";
    EXPECT_EQ (field.getText(), "98");
    EXPECT_NEAR (loop.timeRatio.load(), 98.0 / projectTempo, 1.0e-9) << "the loop follows the project from 98 BPM";

    for (const char* refused : { "987", "0", ".5", "301", "39" })
    {
        type (refused);
        EXPECT_EQ (loop.loopBpm.load(), 98.0) << refused;
        EXPECT_EQ (field.getText(), "98") << refused << ": the field shows the tempo kept";
        EXPECT_NEAR (loop.timeRatio.load(), 98.0 / projectTempo, 1.0e-9) << refused;
    }

    type ("140");
    EXPECT_EQ (loop.loopBpm.load(), 140.0);
    field.removeListener (&returns);
    f.close();
}

TEST (ViewsFollowTheEngine, APresetBringsBackItsSliceModeAndPlayModeAndInitShowsTheEmptyLoopsTempo)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& loop = p.getLoop();
    auto& view = f.open().getMainUI();
    auto& slicer = *view.slicerPanel;
    auto& sequencer = *view.sequencerPanel;

    const auto settled = [&]
    {
        return pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && ! p.isSuspended()
                                       && ! p.getAutoSlice().getAnalyser().isBusy(); }, 30000);
    };

    // A drum loop dropped in, sliced at its onsets by the menu, the sequencer in Song mode.
    loop.loadSound (writeWav (f.maker.folder.getChildFile ("Break 96BPM.wav"), drumLoop (6.0)), true, false);
    ASSERT_TRUE (settled());
    const auto drumsItem = p.sliceModes.indexOf ("Auto: Drums") + 1;
    ASSERT_GT (drumsItem, 0);
    slicer.sliceModeCombo.setSelectedId (drumsItem, juce::sendNotificationSync);
    ASSERT_TRUE (settled());
    pumpMessages (50);
    const auto onsetPoints = loop.getNumSlicePoints();
    ASSERT_GE (onsetPoints, 6);
    sequencer.songButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.playMode.load() == 1; }));

    const auto folder = p.state.banksFolder.getChildFile ("Bank").getChildFile ("Onsets In Song");
    ASSERT_TRUE (p.state.savePreset (folder));

    // The user moves on: two-beat slices and Pattern mode.
    slicer.sliceModeCombo.setSelectedId (p.sliceModes.indexOf ("2 Beats") + 1, juce::sendNotificationSync);
    ASSERT_TRUE (settled());
    sequencer.patternButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.playMode.load() == 0; }));
    ASSERT_NE (loop.getNumSlicePoints(), onsetPoints);

    // The preset again: what it shows and what the engine does are what was saved.
    ASSERT_TRUE (p.state.loadPresetInternal (folder.getChildFile ("Onsets In Song.quarn"), true));
    ASSERT_TRUE (settled());
    EXPECT_TRUE (pumpUntil ([&] { return view.presetWasLoaded; }));
    EXPECT_EQ (p.getAutoSlice().getModeIndex() + 1, drumsItem) << "the slicer's mode";
    EXPECT_EQ (slicer.sliceModeCombo.getSelectedId(), drumsItem) << "the menu shows " << slicer.sliceModeCombo.getText();
    EXPECT_EQ (loop.getNumSlicePoints(), onsetPoints) << "the saved onset slices";
    EXPECT_EQ (p.playMode.load(), 1) << "Song mode";
    EXPECT_TRUE (sequencer.songButton.getToggleState());
    EXPECT_FALSE (sequencer.patternButton.getToggleState());

    // A host session of it restores the same.
    juce::MemoryBlock session;
    p.getStateInformation (session);
    sequencer.patternButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.playMode.load() == 0; }));
    slicer.sliceModeCombo.setSelectedId (p.sliceModes.indexOf ("2 Beats") + 1, juce::sendNotificationSync);
    ASSERT_TRUE (settled());
    p.setStateInformation (session.getData(), (int) session.getSize());
    ASSERT_TRUE (settled());
    EXPECT_EQ (p.getAutoSlice().getModeIndex() + 1, drumsItem);
    EXPECT_EQ (p.playMode.load(), 1);
    EXPECT_TRUE (pumpUntil ([&] { return slicer.sliceModeCombo.getSelectedId() == drumsItem; }));

    // "Init" empties the loop: its tempo field no longer shows the old loop's 96.
    ASSERT_EQ (slicer.loopTempoField.getText(), "96");
    p.initEverything();
    EXPECT_TRUE (pumpUntil ([&] { return ! loop.hasAudio() && ! p.isSuspended(); }));
    EXPECT_TRUE (pumpUntil ([&] { return slicer.loopTempoField.getText() == SlicerDisplay::tempoText (p.state.tempo.bpm.load()); }))
        << slicer.loopTempoField.getText();
    f.close();
}
