// The pattern editor page around a real processor's patterns: pattern choice, snap, zoom,
// length, clear, copy and paste, MIDI files dropped on its button, reloads from the
// pattern, and a picture of each form of the page.

#include "TestPictures.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/NoteIdCounter.h"
#include "engine/ProcessorTestSupport.h"
#include "ui/sequencer/PianoRollComponent.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
// Keeps each announced pattern index with the editor that sent it, in order, so a test can check
// both how often a change was announced and by whom.
struct PatternChoices  : public PatternChangeListener
{
    void patternChanged (int pattern, PianoRollComponent* editor) override  { heard.push_back ({ pattern, editor }); }
    std::vector<std::pair<int, PianoRollComponent*>> heard;
};

/** A processor and one editor wired to its patterns as the main view wires them. */
struct RollFixture  : public ::testing::Test
{
    // Picks the processor's pattern bank and the constructor flags in makeEditor. Slice is the
    // fallback: it gets three false flags and the default branch of the pattern lookup.
    enum class Kind { slice, drum, bass };

    // Builds an editor that works directly on the processor's own patterns, so a test can edit
    // through the page and read the result from the processor, or the other way round. The caller
    // owns the editor; one kept outside the slice and drum members has to drop the look and feel
    // itself.
    std::unique_ptr<PianoRollComponent> makeEditor (Kind kind)
    {
        auto editor = std::make_unique<PianoRollComponent> (kind == Kind::drum, kind == Kind::bass, kind == Kind::drum);
        editor->setLookAndFeel (&look);
        editor->processor = processor.get();

        auto patternOf = [&] (int i) -> SequenceData*
        {
            switch (kind)
            {
                case Kind::drum: return &processor->drumPatterns[(size_t) i];
                case Kind::bass: return &processor->bassPatterns[(size_t) i];
                default:         return &processor->slicePatterns[(size_t) i];
            }
        };

        // The four slots count from 1 while the pattern arrays count from 0, so slot 4 holds index
        // 3. They are pointers into the processor, which therefore has to outlive the editor.
        editor->setSequenceData1 (patternOf (0));
        editor->setSequenceData2 (patternOf (1));
        editor->setSequenceData3 (patternOf (2));
        editor->setSequenceData4 (patternOf (3));

        // The grid holds the four patterns as listeners from the start, whichever one is selected.
        for (int i = 0; i < 4; ++i)
            editor->grid.patternListeners.add (patternOf (i));

        // Pixel figures in the tests below are worked out from this size, for example 2240 - 30
        // for the grid window's width, so a change here has to be carried into them.
        editor->setSize (2240, 1000);
        pumpMessages (30);              // the snap box's first change arrives asynchronously
        return editor;
    }

    // Runs before the members are destroyed, so the editors let go of the look while it still
    // exists. A test may have built only one of the two, or none, hence the null check.
    ~RollFixture() override
    {
        for (auto* e : { slice.get(), drum.get() })
            if (e != nullptr)
                e->setLookAndFeel (nullptr);
    }

    // Presses and releases by calling the handlers directly, without the message loop, so the
    // effects can be checked on the next line. The parameter is a plain Component because its
    // mouse handlers are public, while a JUCE button's are protected.
    static void pressButton (juce::Component& b)
    {
        b.mouseDown (mouseEvent (b, { 5.0f, 5.0f }, leftButton));
        b.mouseUp (mouseEvent (b, { 5.0f, 5.0f }, leftButton));
    }

    // The order of these members matters. The folder comes first because the processor is made
    // from it, and destruction runs backwards: the editors go first, then the keyboard states, the
    // look, the processor and last the folder.
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor { makeProcessor (maker.folder) };
    MorvekLookAndFeel look;
    juce::MidiKeyboardState sliceKeys, bassKeys;     // outlive the editors' keyboards
    std::unique_ptr<PianoRollComponent> slice, drum;
};
}

TEST_F (RollFixture, SnapChoicesSetTheCellsAndTheStepLength)
{
    slice = makeEditor (Kind::slice);
    drum = makeEditor (Kind::drum);

    EXPECT_EQ (slice->snapBox.getText(), "1/2");
    EXPECT_EQ (slice->grid.snapCellsPerBar, 8);
    EXPECT_EQ (drum->snapBox.getText(), "1/4");
    EXPECT_EQ (drum->snapBox.indexOfItemId (1), -1);        // no "None" for steps
    EXPECT_FLOAT_EQ (drum->grid.defaultNoteLength, 0.25f);

    struct Case { int id; int cells; float stepLength; };
    // In each row the cells times the step length make 4, the beats in a bar: id 4 gives 24 cells
    // of a sixth of a beat, id 6 gives 16 cells of a quarter.
    const Case cases[] = {
        { 2, 64, 0.0625f }, { 3, 32, 0.125f }, { 4, 24, 1.0f / 6.0f }, { 5, 20, 0.2f },
        { 6, 16, 0.25f }, { 7, 12, 1.0f / 3.0f }, { 8, 8, 0.5f }, { 9, 4, 1.0f },
    };

    for (const auto& c : cases)
    {
        // The synchronous notification runs the box's change handler before the call returns, so
        // the checks need no message pumping here.
        slice->snapBox.setSelectedId (c.id, juce::sendNotificationSync);
        drum->snapBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (slice->grid.snapCellsPerBar, c.cells) << c.id;
        EXPECT_EQ (drum->grid.snapCellsPerBar, c.cells) << c.id;
        EXPECT_FLOAT_EQ (drum->grid.defaultNoteLength, c.stepLength) << c.id;
    }

    EXPECT_FLOAT_EQ (slice->grid.defaultNoteLength, 1.0f);  // only step grids take a step length
    // Id 1, which the drum box lacks, turns snapping off, and the grid records that as 0 cells per
    // bar.
    slice->snapBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (slice->grid.snapCellsPerBar, 0);

    // A new step painted in the drum editor at "1/6" is a sixth of a beat long.
    drum->snapBox.setSelectedId (4, juce::sendNotificationSync);
    auto& g = drum->grid;
    // Half a row above the bottom edge is the middle of the lowest row, which is note 0 in the
    // drum grid. That is why the painted step is expected to have note 0.
    const auto y = g.getHeight() - g.rowHeight / 2;
    g.mouseDown (mouseEvent (g, { 3.0f, (float) y }, leftButton));
    g.mouseUp (mouseEvent (g, { 3.0f, (float) y }, leftButton));
    const auto notes = processor->drumPatterns[0].makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 1);
    EXPECT_FLOAT_EQ (notes[0].length, 1.0f / 6.0f);
    EXPECT_EQ (notes[0].note, 0);
}

TEST_F (RollFixture, APatternButtonSwitchesOnThePress)
{
    processor->state.presetName = "Funk";
    // Index 2 is the third button and is written as "Slice 3" in the file name. The note is added
    // before the editor exists, so it can only appear once that pattern is loaded.
    processor->slicePatterns[2].addNote (64, 1.0f, 2.0f, 0.5f);
    slice = makeEditor (Kind::slice);
    PatternChoices choices;
    slice->patternChangeListener = &choices;
    // The editor opens on the first pattern, which is empty, so the note waiting in the third must
    // not show yet.
    EXPECT_EQ (slice->grid.items.size(), 0);

    juce::Component& third = slice->patternButtons[2];
    // Only the press is sent, not pressButton, so everything checked up to the release has to come
    // from mouseDown alone.
    third.mouseDown (mouseEvent (third, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (slice->selectedPattern, 2);
    EXPECT_EQ (slice->grid.currentPattern, 2);
    ASSERT_EQ (slice->grid.items.size(), 1);
    EXPECT_EQ (slice->grid.noteAt (0)->note, 64);
    EXPECT_EQ (slice->midiButton.fileName, "Funk Slice 3.mid");
    EXPECT_EQ (slice->midiButton.pattern, &processor->slicePatterns[2]);
    ASSERT_EQ (choices.heard.size(), 1u);
    EXPECT_EQ (choices.heard[0], std::make_pair (2, slice.get()));

    third.mouseUp (mouseEvent (third, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (choices.heard.size(), 1u);                    // the release switches nothing

    // A grid edit now reaches pattern 3 only.
    slice->grid.removeAllNotes (true);
    // The count is read from the processor's pattern, not the grid, which shows that the removal
    // was passed on.
    EXPECT_EQ (processor->slicePatterns[2].getNumNotes(), 0);
}

TEST_F (RollFixture, OneCopyAllowsOnePaste)
{
    auto& first = processor->slicePatterns[0];
    auto& second = processor->slicePatterns[1];
    first.addNote (60, 0.0f, 1.0f, 1.0f);
    first.addNote (67, 2.0f, 0.5f, 0.5f);
    slice = makeEditor (Kind::slice);
    PatternChoices choices;
    slice->patternChangeListener = &choices;

    // With nothing copied, a paste has to leave the notes alone and also stay silent towards the
    // listener.
    pressButton (slice->pasteButton);                        // nothing copied yet
    EXPECT_EQ (first.getNumNotes(), 2);
    EXPECT_TRUE (choices.heard.empty());

    pressButton (slice->copyButton);
    pressButton (slice->patternButtons[1]);
    // Choosing the second pattern was itself announced, so the record is emptied to make the
    // single entry below belong to the paste.
    choices.heard.clear();
    pressButton (slice->pasteButton);
    EXPECT_EQ (second.makeCopyOfNoteArray(), first.makeCopyOfNoteArray());
    EXPECT_EQ (slice->grid.items.size(), 2);
    ASSERT_EQ (choices.heard.size(), 1u);
    EXPECT_EQ (choices.heard[0].first, 1);

    // The grid is emptied first, so notes from a second paste would show. The pattern stays at 0
    // because the first paste used up the copy.
    slice->grid.removeAllNotes (true);
    pressButton (slice->pasteButton);
    EXPECT_EQ (second.getNumNotes(), 0);
}

TEST_F (RollFixture, ClearSelectAndGlideButtons)
{
    auto& pattern = processor->bassPatterns[0];
    pattern.addNote (40, 0.0f, 1.0f, 1.0f);
    pattern.addNote (43, 1.0f, 1.0f, 1.0f);
    pattern.addNote (45, 2.0f, 1.0f, 1.0f);
    auto bass = makeEditor (Kind::bass);
    // This editor is local to the test, so the fixture's destructor does not reach it and the look
    // is dropped here.
    bass->setLookAndFeel (nullptr);

    EXPECT_TRUE (bass->glideButton.isVisible());
    pressButton (bass->glideButton);
    EXPECT_TRUE (bass->grid.glideMode);
    pressButton (bass->selectNotesButton);
    EXPECT_TRUE (bass->grid.selectMode);

    // One of three notes is selected, so clearing the selection has to leave two. The full clear
    // afterwards is checked in both the pattern and the grid.
    bass->grid.selectedItems.selectOnly (bass->grid.items[1]);
    pressButton (bass->clearSelectedButton);
    EXPECT_EQ (pattern.getNumNotes(), 2);
    pressButton (bass->clearAllButton);
    EXPECT_EQ (pattern.getNumNotes(), 0);
    EXPECT_EQ (bass->grid.items.size(), 0);

    slice = makeEditor (Kind::slice);
    EXPECT_FALSE (slice->glideButton.isVisible());
    EXPECT_FALSE (slice->bounceButton.isShowing());
}

TEST_F (RollFixture, ZoomWidensTheGridAndShowsTheScrollBar)
{
    slice = makeEditor (Kind::slice);
    const auto windowWidth = slice->gridWindow.getWidth();
    const auto& bar = slice->gridWindow.horizontalScrollBar;

    slice->zoomBox.setSelectedId (1, juce::sendNotificationSync);       // 25%
    EXPECT_TRUE (bar.isVisible());
    // The division comes first and drops the remainder: a window of 2210 gives 276 per eighth, so
    // the grid is 2208 wide at 100% and 8832 at 25%. The velocity lane is not rounded this way and
    // is 8840 wide at 25%.
    EXPECT_EQ (slice->grid.getWidth(), (windowWidth / 8) * 4 * 8);
    EXPECT_EQ (slice->velocityLane.getWidth(), (2240 - 30) * 4);

    slice->zoomBox.setSelectedId (3, juce::sendNotificationSync);       // 100%
    EXPECT_FALSE (bar.isVisible());
    EXPECT_EQ (slice->grid.getWidth(), (windowWidth / 8) * 8);
}

TEST_F (RollFixture, LanesKeepTheirHeightThroughManyResizes)
{
    slice = makeEditor (Kind::slice);
    drum = makeEditor (Kind::drum);
    slice->showBackground = true;

    // A lane height computed from its own previous value would drift a little with each pass, and
    // twenty passes make that visible. The last pass, with i at 19, leaves the editors at 2221 by
    // 1019, the height used in the row sums below.
    for (int i = 0; i < 20; ++i)
    {
        slice->setSize (2240 - i, 1000 + i);
        drum->setSize (2240 - i, 1000 + i);
    }

    EXPECT_EQ (slice->velocityLane.getHeight(), 88);
    EXPECT_EQ (drum->velocityLane.getHeight(), 100);
    EXPECT_EQ (drum->panLane.getBounds(), drum->velocityLane.getBounds());

    // The drum editor shows its ten rows, the others 24.
    EXPECT_EQ (drum->grid.rowHeight, (1019 - 100 - 20 - 73) / 10 + 1);
    // Both sums leave 826 pixels for the rows: 826 / 24 is 34, plus 1 makes 35 here, and 826 / 10
    // plus 1 makes 83 for the drum. The extra pixel is the overlap between neighbouring rows,
    // which lie rowHeight - 1 apart.
    EXPECT_EQ (slice->grid.rowHeight, (1019 - 88 - 32 - 73) / 24 + 1);
}

TEST_F (RollFixture, TheWheelOverTheGridScrollsRowsExceptInTheDrumEditor)
{
    slice = makeEditor (Kind::slice);
    drum = makeEditor (Kind::drum);
    pumpMessages (30);
    const auto sliceRow = slice->grid.firstRow;
    EXPECT_EQ (sliceRow, 60);

    // The braces zero every field, since this JUCE struct has no default values, so the event
    // carries nothing but the vertical movement.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;

    for (auto* editor : { slice.get(), drum.get() })
    {
        auto& g = editor->grid;
        // Both events go to the editor's own handler; what differs is the component they were
        // raised on, the grid first and then the page.
        editor->mouseWheelMove (mouseEvent (g, { 100.0f, 300.0f }, {}), wheel);
        editor->mouseWheelMove (mouseEvent (*editor, { 100.0f, 30.0f }, {}), wheel);   // over the page: ignored
    }

    // The rows are read only after messages have run, so a scroll that arrives asynchronously is
    // counted as well.
    pumpMessages (30);
    EXPECT_GT (slice->grid.firstRow, sliceRow);
    EXPECT_EQ (drum->grid.firstRow, 0);
}

TEST_F (RollFixture, TheBeatsControlSetsThePatternEnd)
{
    drum = makeEditor (Kind::drum);
    // The range is set before the value because a slider limits its value to its range; 12 has to
    // lie inside it to arrive unchanged.
    drum->beatsControl.setRange (1.0, 64.0, 1.0);
    drum->beatsControl.setValue (12.0, juce::sendNotificationSync);
    EXPECT_EQ (drum->grid.numBeats, 12);
    EXPECT_EQ (drum->grid.stepPatternBeats, 12);
}

TEST_F (RollFixture, MidiButtonsAreNamedAfterThePresetAndPattern)
{
    processor->state.presetName = "";
    MidiFileDragButton drumPageButton ("Drag Midi"), bassPageButton ("Drag Midi");
    drum = makeEditor (Kind::drum);
    drum->drumPageMidiButton = &drumPageButton;
    // Assigning the page's button does not fill it in; this update gives it the file name and the
    // pattern.
    drum->updatePianoRollWithNotes();
    // An empty preset name leaves the separating space at the front of the file name.
    EXPECT_EQ (drumPageButton.fileName, " Drum 1.mid");
    EXPECT_EQ (drumPageButton.pattern, &processor->drumPatterns[0]);

    processor->state.presetName = "Dusty";
    auto bass = makeEditor (Kind::bass);
    bass->setLookAndFeel (nullptr);
    bass->bassPageMidiButton = &bassPageButton;
    // Switching patterns refreshes the page's button too, without a separate update: index 3
    // becomes "Bass 4".
    pressButton (bass->patternButtons[3]);
    EXPECT_EQ (bassPageButton.fileName, "Dusty Bass 4.mid");
    EXPECT_EQ (bass->midiButton.getButtonText(), "Drag Midi");
    EXPECT_EQ (bass->midiButton.getTooltip(), "Drag out of Quarn to export as a midi file.");
}

TEST_F (RollFixture, ADroppedMidiFileOrAPresetLoadReloadsTheGrid)
{
    slice = makeEditor (Kind::slice);
    auto& pattern = processor->slicePatterns[0];
    pattern.addNote (60, 0.0f, 1.0f, 1.0f);
    // The note went straight into the pattern, so the grid is reloaded by hand to start the test
    // with one item.
    slice->updatePianoRollWithNotes();
    ASSERT_EQ (slice->grid.items.size(), 1);

    NoteSequencePlayer source ("SliceSeqSource");
    for (int i = 0; i < 5; ++i)
        source.addNote (48 + i, (float) i, 0.5f, 0.8f);
    // The random part of the name keeps test runs that share the temp folder from overwriting each
    // other's file.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("roll-" + juce::Uuid().toString() + ".mid");
    ASSERT_TRUE (source.writeMidiFile (file));

    // The drop replaces the pattern instead of adding to it: one note was there, five are in the
    // file, and five are expected, not six. The velocity lane has to follow with one bar per note.
    slice->midiButton.filesDropped ({ file.getFullPathName() }, 5, 5);
    EXPECT_EQ (slice->grid.items.size(), 5);
    EXPECT_EQ (slice->velocityLane.bars.size(), 5);

    // A hostile file leaves pattern and grid as they were.
    file.replaceWithText ("MThd not a MIDI file");
    // The text starts with the MIDI header mark but has no valid header after it. Keeping five
    // notes shows that a failed import does not clear the pattern first.
    slice->midiButton.filesDropped ({ file.getFullPathName() }, 5, 5);
    EXPECT_EQ (pattern.getNumNotes(), 5);
    EXPECT_EQ (slice->grid.items.size(), 5);
    file.deleteFile();

    // A preset's pattern read back from XML reloads the grid through the listener.
    NoteSequencePlayer other ("SliceSeq");
    other.addNote (70, 3.0f, 1.0f, 0.6f);
    auto xml = other.getAsXML();
    // No reload is requested and no messages are pumped, so the single item below depends on the
    // listener being called during this update.
    pattern.updateFromXML (xml.get());
    ASSERT_EQ (slice->grid.items.size(), 1);
    EXPECT_EQ (slice->grid.noteAt (0)->note, 70);
}

TEST_F (RollFixture, AnEditorClosedAndReopenedLeavesNoListenerBehind)
{
    auto& pattern = processor->slicePatterns[0];

    for (int round = 0; round < 3; ++round)
    {
        slice = makeEditor (Kind::slice);
        slice->setLookAndFeel (nullptr);
        // The editor registers in two separate lists, for pattern changes and for recording, and
        // both have to be left when it closes. Three rounds also cover an editor opened after
        // another has gone.
        EXPECT_TRUE (pattern.hasListener (slice.get()));
        EXPECT_TRUE (pattern.hasRecordListener (slice.get()));
        // Kept only as an address to look up in the lists; the object behind it is gone after the
        // reset and must not be used. The cast below merely suits the parameter type.
        const auto* gone = slice.get();
        slice.reset();
        EXPECT_FALSE (pattern.hasListener (const_cast<PianoRollComponent*> (gone)));
        EXPECT_FALSE (pattern.hasRecordListener (const_cast<PianoRollComponent*> (gone)));
    }

    // A reload announced after the editors are gone reaches nobody.
    NoteSequencePlayer other ("SliceSeq");
    other.addNote (70, 3.0f, 1.0f, 0.6f);
    auto xml = other.getAsXML();
    // Updating calls the listeners, so an entry left by a closed editor would be called on a
    // destroyed object. The pattern itself still has to take the note.
    pattern.updateFromXML (xml.get());
    EXPECT_EQ (pattern.getNumNotes(), 1);
}

TEST_F (RollFixture, HeaderControlsStandWhereTheLayoutPutsThem)
{
    slice = makeEditor (Kind::slice);
    drum = makeEditor (Kind::drum);
    const int W = 2240;

    struct Row { juce::Component* c; juce::Rectangle<int> bounds; };
    // Bounds count from each component's parent. The drum lane's top of 822 lies inside a window
    // that starts at 78, so it stands at 900 on the page, exactly where the scroll bar ends: 110 +
    // 790. Controls written with W are placed from the right edge, the others from the left.
    const Row rows[] = {
        { &slice->snapBox, { 140, 18, 80, 50 } },
        { &slice->beatsControl, { 310, 18, 80, 50 } },
        { &slice->midiButton, { 450, 18, 140, 50 } },
        { &slice->patternButtons[0], { W - 1220, 18, 50, 50 } },
        { &slice->pasteButton, { W - 928, 18, 80, 50 } },
        { &slice->clearAllButton, { W - 190, 18, 160, 50 } },
        { &drum->bounceButton, { W - 820, 18, 190, 50 } },
        { &slice->gridWindow, { 0, 78, W - 30, 1000 - 78 } },
        { &slice->verticalScrollBar, { W - 30, 110, 30, 1000 - 78 - 32 - 100 } },
        { &drum->velocityLane, { 0, 1000 - 78 - 100, W - 30, 100 } },
    };

    for (const auto& r : rows)
        EXPECT_EQ (r.c->getBounds(), r.bounds) << r.c->getName() << " " << r.c->getBounds().toString();
}

//==============================================================================
TEST_F (RollFixture, PicturesOfTheThreeEditors)
{
    processor->state.presetName = "Dusty Break";

    auto& slicePattern = processor->slicePatterns[0];
    // The arithmetic spreads the notes without randomness, so each run paints the same picture:
    // pitches stay within 60 to 73, velocities within 0.4 to 0.94, and the sixteen half-beat notes
    // fill 8 beats.
    for (int i = 0; i < 16; ++i)
        slicePattern.addNote (60 + (i * 5) % 14, (float) i * 0.5f, 0.5f, 0.4f + 0.6f * (float) ((i * 7) % 10) / 10.0f);

    auto& drumPattern = processor->drumPatterns[0];
    for (int step = 0; step < 16; ++step)
    {
        // Sixteen quarter-beat steps make 4 beats: row 9 sounds on steps 0, 4, 8 and 12, row 8 on
        // 4 and 12, and row 7 on each step with alternating strength.
        if (step % 4 == 0) drumPattern.addNote (9, (float) step * 0.25f, 0.25f, 1.0f);
        if (step % 8 == 4) drumPattern.addNote (8, (float) step * 0.25f, 0.25f, 0.9f);
        drumPattern.addNote (7, (float) step * 0.25f, 0.25f, step % 2 == 0 ? 0.8f : 0.4f);
    }

    auto& bassPattern = processor->bassPatterns[0];
    bassPattern.addNote (64, 0.0f, 1.5f, 1.0f);
    // These listener calls take the identifier from the caller, unlike addNote, so a fresh one is
    // drawn for each note.
    bassPattern.noteAdded (67, 1.5f, 0.5f, 0.8f, NoteIdCounter::next());
    bassPattern.glideNoteAdded (69, 2.0f, 1.0f, 0.9f, NoteIdCounter::next());
    bassPattern.addNote (62, 4.0f, 2.0f, 0.6f);

    slice = makeEditor (Kind::slice);
    drum = makeEditor (Kind::drum);
    auto bass = makeEditor (Kind::bass);
    slice->createMidiKeyboardAndSetState (sliceKeys, false);
    bass->createMidiKeyboardAndSetState (bassKeys, true);
    bass->keyboard->keyboard.rootKey = 60;
    slice->zoomControlsShown = true;
    slice->zoomBox.setVisible (true);
    slice->zoomLabel.setVisible (true);
    slice->midiButton.setVisible (true);
    slice->beatsControl.setRange (1.0, 64.0, 1.0);
    slice->beatsControl.setValue (16.0, juce::sendNotificationSync);
    drum->beatsControl.setRange (1.0, 64.0, 1.0);
    drum->beatsControl.setValue (4.0, juce::sendNotificationSync);
    // The velocity and pan lanes share the same bounds, so this one is hidden to let the other be
    // seen in the picture.
    drum->velocityLane.setVisible (false);
    // The row is chosen before the update because the update fills the lane with the bars of that
    // row.
    drum->laneRow = 7;
    drum->updatePianoRollWithNotes();
    bass->beatsControl.setRange (1.0, 64.0, 1.0);
    bass->beatsControl.setValue (8.0, juce::sendNotificationSync);
    // The editor's size has not changed since it was made, so the layout is run by hand to take in
    // the controls shown since then.
    slice->resized();
    slice->grid.selectedItems.selectOnly (slice->grid.items[3]);
    drum->grid.setIndicatorPosition (0.28f);
    slice->grid.setIndicatorPosition (0.1f);

    for (auto [editor, name] : { std::pair { slice.get(), "pattern_editor_slice.png" },
                                 std::pair { drum.get(), "pattern_editor_drum.png" },
                                 std::pair { bass.get(), "pattern_editor_bass.png" } })
    {
        const auto image = snapshot (*editor);
        corvane::test::savePng (image, name);

        // Every note is painted inside the grid's window.
        const auto window = editor->gridWindow.getBounds();
        // Item bounds count from the grid's corner, so the window's position is added to compare
        // them in page coordinates. Hidden items and those at most one pixel wide are not held to
        // the rule.
        for (auto* item : editor->grid.items)
            if (item->getWidth() > 1)
                EXPECT_TRUE (window.contains (item->getBounds() + window.getPosition()) || ! item->isVisible()) << name;
    }

    bass->setLookAndFeel (nullptr);
}

TEST_F (RollFixture, ClearingOneDrumLaneTellsThePatternOfEachStep)
{
    auto& pattern = processor->drumPatterns[0];
    // Two rows are interleaved, row 9 on the beat and row 5 half a beat later, so a clear that
    // took neighbouring steps or the wrong row would show.
    for (int step = 0; step < 4; ++step)
    {
        pattern.addNote (9, (float) step, 0.25f, 1.0f);
        pattern.addNote (5, (float) step + 0.5f, 0.25f, 1.0f);
    }

    drum = makeEditor (Kind::drum);
    drum->laneRow = 9;
    drum->updatePianoRollWithNotes();
    // Eight notes are in the pattern, but the lane shows only the chosen row's four.
    ASSERT_EQ (drum->velocityLane.bars.size(), 4);

    drum->clearStepsForNote (9);
    const auto notes = pattern.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 4);
    for (const auto& n : notes)
        EXPECT_EQ (n.note, 5);
    // The pattern, the grid and the lane are checked separately: the other row's four items stay
    // in the grid, while the lane is empty because its row was the one cleared.
    EXPECT_EQ (drum->grid.items.size(), 4);
    EXPECT_TRUE (drum->velocityLane.bars.isEmpty());
}

TEST_F (RollFixture, ASessionSavedAndRestoredManyTimesKeepsTheNotesAndTheirIdentifiers)
{
    slice = makeEditor (Kind::slice);
    auto& g = slice->grid;

    // Notes drawn by hand on the grid, in the visible rows.
    for (int i = 0; i < 6; ++i)
    {
        // Each pass goes one row up, by rowHeight - 1 because rows overlap by a pixel, and half a
        // bar to the right, so the six notes cannot land on one another.
        const auto y = g.getHeight() - g.rowHeight / 2 - i * (g.rowHeight - 1);
        const auto x = 10.0f + (float) i * (float) g.barWidth / 2.0f;
        g.mouseDown (mouseEvent (g, { x, (float) y }, leftButton));
        g.mouseUp (mouseEvent (g, { x, (float) y }, leftButton));
    }

    auto& pattern = processor->slicePatterns[0];
    const auto drawn = pattern.makeCopyOfNoteArray();
    ASSERT_EQ (drawn.size(), 6);

    for (int round = 0; round < 5; ++round)
    {
        auto xml = pattern.getAsXML();
        // The pattern is emptied first, so whatever is compared below can only have come from the
        // XML.
        pattern.clearNotes();
        pattern.updateFromXML (xml.get());
        EXPECT_EQ (pattern.makeCopyOfNoteArray(), drawn) << round;
    }

    ASSERT_EQ (g.items.size(), 6);
    // The grid was rebuilt by the restores, so its items have to carry the identifiers of the
    // drawn notes, in the same order; later edits depend on that match.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (g.noteAt (i)->id, drawn[i].id);

    // A delete after the restores still finds its note in the pattern.
    auto& last = *g.noteAt (5);
    // A right press on the item deletes its note. The item may be gone afterwards, so the
    // reference is not used again.
    last.mouseDown (mouseEvent (last, { 3.0f, 3.0f }, rightButton));
    EXPECT_EQ (pattern.getNumNotes(), 5);
}


TEST_F (RollFixture, TheKeyboardBesideTheGridHasOneKeyPerRowAndScrollsWithIt)
{
    slice = makeEditor (Kind::slice);
    auto bass = makeEditor (Kind::bass);
    slice->createMidiKeyboardAndSetState (sliceKeys, false);
    bass->createMidiKeyboardAndSetState (bassKeys, true);
    bass->setLookAndFeel (nullptr);

    for (auto* editor : { slice.get(), bass.get() })
    {
        ASSERT_NE (editor->keyboard, nullptr);
        const auto& g = editor->grid;
        auto& keys = editor->keyboard->keyboard;
        EXPECT_EQ (editor->keyboard->getBounds(), juce::Rectangle<int> (0, 110, 80, 1000 - 78 - 32 - 100));
        EXPECT_EQ (editor->gridWindow.getX(), 80);
        // A key is one pixel narrower than a row because that is the distance from one row to the
        // next; using the full height would let keys and rows drift apart by a pixel per row.
        EXPECT_FLOAT_EQ (keys.getKeyWidth(), (float) (g.rowHeight - 1));
        EXPECT_EQ (keys.getLowestVisibleKey(), g.firstRow);

        // Each key's middle lies in its row, in the page's coordinates.
        for (int row = g.firstRow + 1; row < g.firstRow + 20; ++row)
        {
            const auto key = keys.getRectangleForKey (row).getCentreY() + (float) editor->keyboard->getY();
            // The window starts at 78 on the page and the lowest row ends at the grid's bottom, so
            // its top is 78 + height - rowHeight. Each higher row lies rowHeight - 1 further up.
            const auto rowTop = 78 + g.getHeight() - g.rowHeight - (row - g.firstRow) * (g.rowHeight - 1);
            EXPECT_GE (key, (float) rowTop) << row;
            EXPECT_LE (key, (float) (rowTop + g.rowHeight)) << row;
        }
    }

    // The scroll bar moves rows and keys together.
    slice->verticalScrollBar.setCurrentRangeStart (72.0, juce::sendNotificationSync);
    EXPECT_EQ (slice->grid.firstRow, 72);
    EXPECT_EQ (slice->keyboard->keyboard.getLowestVisibleKey(), 72);
}
