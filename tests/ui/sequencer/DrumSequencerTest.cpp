// The drum page with its patterns, lanes and samples on a real processor: filling and
// clearing a lane's steps from the lane menu, muting lanes in every pattern, selecting
// and auditioning lanes, and the page as it looks ("drum_page.png" among the test pictures).

#include "TestPictures.h"
#include "ui/sequencer/DrumSequencer.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
// Sets the page up with the patterns and drum samples of a real processor. Lanes count down the
// page and rows count up, so the lane at index i plays row 9 - i: index 2 is row 7 and index 9 is
// row 0.
class DrumPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page.setLookAndFeel (&look);
        page.setSize (2266, 1108);
        auto& editor = page.drumEditor;
        editor.processor = p.get();
        editor.setSequenceData1 (&p->drumPatterns[0]);
        editor.setSequenceData2 (&p->drumPatterns[1]);
        editor.setSequenceData3 (&p->drumPatterns[2]);
        editor.setSequenceData4 (&p->drumPatterns[3]);

        // The grid passes its edits on to the patterns in this list, which is how notes placed on
        // the grid come to be stored where the tests read them.
        for (auto& pattern : p->drumPatterns)
            editor.grid.patternListeners.add (&pattern);

        for (int i = 0; i < 10; ++i)
            page.lanes[(size_t) i]->sampleButton.setSample (&p->getDrumSample (i));

        page.selectTrack (0);
    }

    void TearDown() override    { page.setLookAndFeel (nullptr); }

    /** The starts of the first pattern's notes on a row. */
    juce::Array<float> startsOnRow (int row) const
    {
        // Reads a copy of the pattern's notes and keeps their order without sorting, so a
        // comparison by index also checks the order.
        juce::Array<float> starts;

        for (const auto& n : p->drumPatterns[0].makeCopyOfNoteArray())
            if (n.note == row)
                starts.add (n.start);

        return starts;
    }

    // Declared first so that JUCE is running before the processor and the components are built,
    // and shuts down after they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder);
    MorvekLookAndFeel look;
    DrumSequencer page;
};
}

TEST_F (DrumPage, FillingALaneReplacesItsRowWithEvenlySpacedSteps)
{
    struct Case { int snapCellsPerBar, beats, item; std::vector<float> starts; };

    std::vector<float> everyQuarterBeat;

    for (int i = 0; i < 32; ++i)
        everyQuarterBeat.push_back (0.25f * (float) i);

    // A bar of 4 beats in 16 cells makes a step of 0.25 beats, so every 8 steps means every 2
    // beats: 0, 2, 4 and 6 within 8 beats. With 4 cells a step is a whole beat, and a 3 beat
    // pattern has room for 0 and 2 only. With 0 cells there is no step to fill by, and the row
    // ends up empty.
    for (const auto& c : { Case { 16, 8, DrumSequencer::fillEveryStep, everyQuarterBeat },
                           Case { 16, 8, DrumSequencer::fillEvery8Steps, { 0, 2, 4, 6 } },
                           Case { 4, 8, DrumSequencer::fillEvery2Steps, { 0, 2, 4, 6 } },
                           Case { 4, 3, DrumSequencer::fillEvery2Steps, { 0, 2 } },
                           Case { 0, 8, DrumSequencer::fillEveryStep, {} } })
    {
        auto& grid = page.drumEditor.grid;
        grid.snapCellsPerBar = c.snapCellsPerBar;
        grid.stepPatternBeats = c.beats;

        // Lane 3 (row 7) had a note of its own; lane 1 (row 9) keeps its note.
        p->drumPatterns[0].clearNotes();
        // The pattern was cleared directly, so the grid has to be read in again or it would still
        // hold the notes of the case before.
        page.drumEditor.updatePianoRollWithNotes();
        // The row is filled once beforehand, so the fill under test has an earlier fill to replace
        // as well as a single note.
        page.laneMenuItemChosen (&page.lanes[2]->sampleButton, DrumSequencer::fillEveryStep);
        // A start of 0.125 lies on none of the steps used here, so this note would show up among
        // the starts if it survived the fill.
        grid.addNote (7, 0.125f, 0.25f, 0.5f, false, 0.5f, 999999);
        p->drumPatterns[0].addNote (9, 1.0f, 0.25f, 1.0f);
        page.drumEditor.updatePianoRollWithNotes();

        page.laneMenuItemChosen (&page.lanes[2]->sampleButton, c.item);

        const auto starts = startsOnRow (7);
        // The sizes must match before the loop below uses the expected count to index the starts.
        ASSERT_EQ ((size_t) starts.size(), c.starts.size()) << c.snapCellsPerBar << " " << c.beats << " " << c.item;

        for (size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_FLOAT_EQ (starts[(int) i], c.starts[i]);

        EXPECT_EQ (startsOnRow (9).size(), 1);

        for (const auto& n : p->drumPatterns[0].makeCopyOfNoteArray())
            if (n.note == 7)
            {
                // The note placed by hand had a velocity of 0.5, so full velocity also shows that
                // the notes found come from the fill.
                EXPECT_FLOAT_EQ (n.velocity, 1.0f);
                EXPECT_FLOAT_EQ (n.length, grid.defaultNoteLength);
            }
    }
}

TEST_F (DrumPage, ClearingStepsOfTheLastLaneEmptiesRowZeroOnly)
{
    p->drumPatterns[0].addNote (0, 0.0f, 0.25f, 1.0f);
    p->drumPatterns[0].addNote (0, 2.0f, 0.25f, 1.0f);
    p->drumPatterns[0].addNote (5, 1.0f, 0.25f, 1.0f);
    page.drumEditor.updatePianoRollWithNotes();

    page.laneMenuItemChosen (&page.lanes[9]->sampleButton, DrumSequencer::clearSteps);
    EXPECT_TRUE (startsOnRow (0).isEmpty());
    EXPECT_EQ (startsOnRow (5).size(), 1);

    // A slot that is no lane's, or a dismissed menu, changes nothing.
    juce::AudioFormatManager formats;
    SampleLoaderButton stranger (formats);
    page.laneMenuItemChosen (&stranger, DrumSequencer::clearSteps);
    // A JUCE menu closed without a choice gives 0, so 0 must not match an item.
    page.laneMenuItemChosen (&page.lanes[4]->sampleButton, 0);
    EXPECT_EQ (startsOnRow (5).size(), 1);
}

TEST_F (DrumPage, LaneMutesSilenceTheLaneInEveryPatternAndFollowTheFirstAfterALoad)
{
    auto& mute = page.lanes[2]->muteButton;
    // The notification makes the page act on the click; the toggle state alone would change just
    // the button. A muted lane is one whose enabled flag is false.
    mute.setToggleState (true, juce::sendNotification);

    for (auto& pattern : p->drumPatterns)
        EXPECT_FALSE (pattern.getLane (2).enabled.load());

    EXPECT_TRUE (p->drumPatterns[0].getLane (3).enabled.load());

    // A preset switched lane 3 back on and lane 6 off.
    p->drumPatterns[0].getLane (2).enabled = true;
    p->drumPatterns[0].getLane (5).enabled = false;
    // Just the first pattern was changed, and lane 3 is still off in the other three. The button
    // going up therefore shows that the first pattern decides.
    page.updateTrackMute();
    EXPECT_FALSE (mute.getToggleState());
    EXPECT_TRUE (page.lanes[5]->muteButton.getToggleState());
}

TEST_F (DrumPage, ASlotClickAuditionsAndSelectsItsLaneAndTheMenuClearsTheSample)
{
    auto& snare = p->getDrumSample (1);
    snare.loadSound (writeTone (maker.folder.getChildFile ("Snare.wav")), false, false);
    // The load finishes while messages are pumped; the click waits until the processor has the
    // sample and is no longer suspended.
    ASSERT_TRUE (pumpUntil ([&] { return snare.hasAudio() && ! p->isSuspended(); }));

    auto& slot = page.lanes[1]->sampleButton;
    slot.setVisible (true);
    page.setVisible (true);
    slot.mouseDown (mouseEvent (slot, { 20.0f, 20.0f }, leftButton));
    slot.mouseUp (mouseEvent (slot, { 20.0f, 20.0f }, leftButton));

    EXPECT_TRUE (p->lanePreviewActive.load());
    EXPECT_EQ (page.getSelectedTrack(), 1);
    // Lane index 1 is row 9 - 1 = 8.
    EXPECT_EQ (page.drumEditor.laneRow, 8);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (page.lanes[(size_t) i]->sampleButton.getToggleState(), i == 1);

    // The lanes have the indices 0 to 9, so 10 is out of range and the selection stays as it was.
    page.selectTrack (10);
    EXPECT_EQ (page.getSelectedTrack(), 1);

    // Right-clicking never clears; only the menu's first item does.
    slot.mouseDown (mouseEvent (slot, { 20.0f, 20.0f }, rightButton));
    EXPECT_TRUE (snare.hasAudio());
    // The item is chosen directly: the menu the click opened must not stay open, modal,
    // over the tests that follow.
    juce::PopupMenu::dismissAllActiveMenus();
    page.laneMenuItemChosen (&slot, DrumSequencer::clearSample);
    EXPECT_FALSE (snare.hasAudio());
    // Clearing the sample ends its audition too.
    EXPECT_FALSE (p->lanePreviewActive.load());
    EXPECT_TRUE (slot.getNameField().getText().isEmpty());
}

TEST_F (DrumPage, RenderedWithSamplesAndAPattern)
{
    const char* names[] = { "Kick", "Snare", "Closed Hat", "Open Hat", "Clap" };

    for (int i = 0; i < 5; ++i)
    {
        auto& s = p->getDrumSample (i);
        s.loadSound (writeTone (maker.folder.getChildFile (juce::String (names[i]) + ".wav"), 3000 + 2000 * i), false, false);
        ASSERT_TRUE (pumpUntil ([&] { return s.hasAudio(); }));
    }

    for (int beat = 0; beat < 8; ++beat)
    {
        // Row 9 is the first lane, on each beat, and row 7 the third, halfway between beats and
        // softer, so the picture shows two velocities.
        p->drumPatterns[0].addNote (9, (float) beat, 0.25f, 1.0f);
        p->drumPatterns[0].addNote (7, (float) beat + 0.5f, 0.25f, 0.7f);
    }

    page.drumEditor.updatePianoRollWithNotes();
    // Set without a notification, this changes the button for the picture and leaves the patterns'
    // lanes switched on.
    page.lanes[3]->muteButton.setToggleState (true, juce::dontSendNotification);
    page.velocityButton.setToggleState (true, juce::sendNotification);
    pumpMessages (300);

    const auto image = snapshot (page);
    corvane::test::savePng (image, "drum_page.png");

    // Lanes are 87 px apart and 79 px high, which leaves gaps of 8 px; the tenth starts at 96 +
    // 783 = 879.
    EXPECT_EQ (page.lanes[9]->getBounds(), juce::Rectangle<int> (10, 96 + 87 * 9, 550, 79));
    // The editor starts at 552, 8 px before the lanes end at 560, and stops 46 px above the bottom
    // of the page.
    EXPECT_EQ (page.drumEditor.getBounds(), juce::Rectangle<int> (552, 0, 2266 - 552, 1108 - 46));
}
