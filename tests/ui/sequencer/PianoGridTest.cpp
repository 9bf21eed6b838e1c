// The note grid as a musician meets it: drawing, painting steps, moving, resizing,
// deleting and changing velocities, each reaching the pattern and the lanes exactly as
// the grid's event table says; the frame's ruler, lasso, bar lines and playhead.

#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/NoteSequencePlayer.h"
#include "GridTestSupport.h"
#include "TestPictures.h"

using namespace corvane::test;
using Calls = std::vector<std::string>;

TEST_F (GridFixture, DrawingTellsThePatternAndTheLanesWhatTheEventTableSays)
{
    struct Case
    {
        const char* what;
        int snapCells;
        int pressX, dragX;      // dragX < 0: a plain click
        Calls toPattern;
        float defaultLengthAfter;
    };

    const Case cases[] = {
        { "click: the default length", 16, 55, -1, { "added 62 1 1 1", "resized 62 1 1" }, 1.0f },
        { "click near the end: shortened to end at the grid's end", 16, 777, -1, { "added 62 15.5 1 1", "resized 62 15.5 0.5" }, 0.5f },
        { "drag rightwards: the snapped length", 16, 55, 163, { "added 62 1 1 1", "resized 62 1 2.25" }, 2.25f },
        { "drag leftwards: the length stays", 16, 105, 55, { "added 62 2 1 1", "resized 62 2 1" }, 1.0f },
        { "no snap, a tiny drag: a sixteenth", 0, 100, 101, { "added 62 2 1 1", "resized 62 2 0.0625" }, 0.0625f },
        { "snap to beats: a drag of one cell", 4, 100, 151, { "added 62 2 1 1", "resized 62 2 1" }, 1.0f },
    };

    for (const auto& c : cases)
    {
        grid.removeAllNotes (false);
        grid.defaultNoteLength = 1.0f;
        grid.snapCellsPerBar = c.snapCells;
        pattern.take();
        lane.take();

        press (grid, { c.pressX, rowY (62) });

        if (c.dragX >= 0)
            drag (grid, { c.dragX, rowY (62) });

        release (grid, { c.dragX >= 0 ? c.dragX : c.pressX, rowY (62) });

        EXPECT_EQ (pattern.calls, c.toPattern) << c.what;
        ASSERT_EQ (pattern.ids.size(), 2u) << c.what;
        EXPECT_EQ (pattern.ids[0], pattern.ids[1]) << c.what;

        auto lanes = c.toPattern;
        lanes.insert (lanes.begin() + 1, "selected 62");
        EXPECT_EQ (lane.calls, lanes) << c.what;
        EXPECT_FLOAT_EQ (grid.defaultNoteLength, c.defaultLengthAfter) << c.what;
        ASSERT_EQ (grid.items.size(), 1) << c.what;
        EXPECT_TRUE (grid.noteAt (0)->isSelected) << c.what;
    }
}

TEST_F (GridFixture, StepPaintingRunsRightwardsOnlyInThePressedRow)
{
    grid.stepMode = true;
    grid.defaultNoteLength = 0.25f;

    press (grid, { 55, rowY (62) });                      // cell 4: beat 1

    for (int x : { 70, 82, 95, 107, 120 })                // cells 5 to 9
        drag (grid, { x, rowY (62) });

    drag (grid, { 121, rowY (64) });                      // another row, the same cell: nothing
    drag (grid, { 70, rowY (62) });                       // back to cell 5: painted already
    drag (grid, { 55, rowY (62) });                       // the pressed cell and left of it: never
    drag (grid, { 20, rowY (62) });
    release (grid, { 20, rowY (62) });

    const Calls expected = { "added 62 1 0.25 1", "added 62 1.25 0.25 1", "added 62 1.5 0.25 1", "added 62 1.75 0.25 1",
                             "added 62 2 0.25 1", "added 62 2.25 0.25 1", "resized 62 1 0.25" };
    EXPECT_EQ (pattern.calls, expected);
    EXPECT_EQ (grid.items.size(), 6);

    for (auto* item : grid.items)
        EXPECT_TRUE (static_cast<PianoGridNote*> (item)->isStepNote);

    // Without snapping there are no cells to paint.
    grid.snapCellsPerBar = 0;
    pattern.take();
    press (grid, { 300, rowY (63) });
    drag (grid, { 400, rowY (63) });
    release (grid, { 400, rowY (63) });
    EXPECT_EQ (pattern.calls, (Calls { "added 63 6 0.25 1", "resized 63 6 0.25" }));
}

// Strokes that go back over their own cells, or over steps already in the row, leave one
// step in every cell of the pattern: a second one would sound the hit twice, louder or
// as a flam.
TEST_F (GridFixture, PaintingOverPaintedCellsLeavesOneStepInEach)
{
    struct Case { const char* what; std::vector<float> loadedBeats; std::vector<int> strokeX; std::vector<float> expectedStarts; };
    const Case cases[] {
        { "forth and back twice", {}, { 55, 70, 82, 95, 82, 70, 82, 95, 107 }, { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f } },
        { "over steps already there", { 1.5f, 2.0f }, { 55, 70, 82, 95, 107, 120 }, { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f } },
        { "over a step started inside its cell", { 1.3f }, { 55, 70, 82 }, { 1.0f, 1.3f, 1.5f } },
    };

    struct OneGrid  : GridFixture { void TestBody() override {} };

    for (const auto& c : cases)
    {
        OneGrid t;
        NoteSequencePlayer model ("SliceSeq");
        t.grid.patternListeners.set (0, &model);
        t.grid.stepMode = true;
        t.grid.defaultNoteLength = 0.25f;

        for (auto beat : c.loadedBeats)
        {
            auto& n = t.load (62, beat, 0.25f);
            model.noteAdded (62, beat, 0.25f, n.velocity, n.id);
        }

        t.press (t.grid, { c.strokeX.front(), t.rowY (62) });
        for (size_t i = 1; i < c.strokeX.size(); ++i)
            t.drag (t.grid, { c.strokeX[i], t.rowY (62) });
        t.release (t.grid, { c.strokeX.back(), t.rowY (62) });

        std::vector<float> starts;
        for (const auto& n : model.makeCopyOfNoteArray())
            starts.push_back (n.start);

        std::sort (starts.begin(), starts.end());
        EXPECT_EQ (starts, c.expectedStarts) << c.what;
        EXPECT_EQ ((size_t) t.grid.items.size(), c.expectedStarts.size()) << c.what << ": the grid shows what is stored";
    }
}

TEST_F (GridFixture, GlideNotesReachThePatternAsGlidesAndNeverTheLanes)
{
    grid.glideMode = true;
    click ({ 55, rowY (62) });

    ASSERT_FALSE (pattern.calls.empty());
    EXPECT_EQ (pattern.calls.front(), "glide 62 1 1 1");
    EXPECT_TRUE (grid.noteAt (0)->isGlide);
    for (const auto& c : lane.calls)
        EXPECT_NE (c.rfind ("added", 0), 0u) << c;

    // A glide note's velocity never changes.
    pattern.take();
    grid.changeNoteVelocity (grid.noteAt (0), 0.3f);
    EXPECT_TRUE (pattern.calls.empty());
}

TEST_F (GridFixture, PressesWithTheCommandKeyOrInSelectModeDrawNothing)
{
    press (grid, { 55, rowY (62) }, leftButton.withFlags (juce::ModifierKeys::commandModifier));
    release (grid, { 55, rowY (62) }, leftButton.withFlags (juce::ModifierKeys::commandModifier));
    grid.selectMode = true;
    click ({ 55, rowY (62) });
    grid.selectMode = false;
    click ({ 55, 5 });                                      // above every hit-test row

    EXPECT_TRUE (pattern.calls.empty());
    EXPECT_EQ (grid.items.size(), 0);
}

TEST_F (GridFixture, TheNoteIdentifierCounterIsSharedWithLoadedNotes)
{
    const auto loadedId = NoteIdCounter::current() + 500;
    load (64, 0.0f, 1.0f, 0.8f, loadedId);
    EXPECT_EQ (grid.noteAt (0)->id, loadedId);

    click ({ 55, rowY (62) });
    ASSERT_FALSE (pattern.ids.empty());
    EXPECT_EQ (pattern.ids[0], loadedId + 1);

    // A pattern model's own notes take the same counter.
    NoteSequencePlayer model ("SliceSeq");
    EXPECT_EQ (model.addNote (60, 0.0f, 1.0f, 1.0f), loadedId + 2);
}

TEST_F (GridFixture, LoadingTellsTheLanesOnlyAndClearingTellsWhenAsked)
{
    load (62, 1.0f, 1.0f);
    load (63, 2.0f, 0.5f);
    EXPECT_TRUE (pattern.calls.empty());
    EXPECT_EQ (lane.calls, (Calls { "added 62 1 1 0.8", "added 63 2 0.5 0.8" }));
    EXPECT_FALSE (grid.noteAt (0)->isSelected);

    lane.take();
    grid.removeAllNotes (false);
    EXPECT_EQ (grid.items.size(), 0);
    EXPECT_TRUE (pattern.calls.empty());
    EXPECT_TRUE (lane.calls.empty());

    load (62, 1.0f, 1.0f);
    lane.take();
    grid.removeAllNotes (true);
    EXPECT_EQ (pattern.calls, (Calls { "cleared" }));
    EXPECT_EQ (lane.calls, (Calls { "cleared" }));
}

//==============================================================================
TEST_F (GridFixture, APressOnANoteWorksOnItOrOnTheWholeSelection)
{
    auto& a = load (62, 0.0f, 1.0f);
    auto& b = load (63, 2.0f, 1.0f);
    auto& c = load (64, 4.0f, 1.0f);
    auto& d = load (65, 6.0f, 1.0f);
    select ({ &a, &b, &c });
    pattern.take();
    lane.take();

    // An unselected note becomes the only selection; a drag moves it alone.
    press (d, { 10, 5 });
    EXPECT_EQ (grid.selectedItems.getNumSelected(), 1);
    EXPECT_TRUE (d.isSelected);
    EXPECT_EQ (lane.calls, (Calls { "selected 65" }));
    drag (d, { 10 + 100, 5 });                             // two beats to the right
    release (d, { 110, 5 });
    EXPECT_EQ (pattern.calls, (Calls { "moved 65 6 65 8 1" }));
    EXPECT_EQ (a.beat, 0.0f);
    EXPECT_EQ (d.beat, 8.0f);

    // A drag of a selected note moves every selected note, one row up.
    select ({ &a, &b });
    pattern.take();
    press (a, { 10, 5 });
    drag (a, { 10 + 25, 5 - 23 });
    release (a, { 35, -18 });
    EXPECT_EQ (pattern.calls, (Calls { "moved 62 0 63 0.5 1", "moved 63 2 64 2.5 1" }));
    EXPECT_EQ (b.note, 64);
}

TEST_F (GridFixture, DeletingTakesTheSelectionOrTheNoteAlone)
{
    auto& a = load (62, 0.0f, 1.0f);
    auto& b = load (63, 2.0f, 1.0f);
    auto& c = load (64, 4.0f, 1.0f);
    auto& d = load (65, 6.0f, 1.0f);
    select ({ &a, &b, &c });
    pattern.take();

    // The right button on an unselected note deletes only it.
    press (d, { 5, 5 }, rightButton);
    EXPECT_EQ (pattern.calls, (Calls { "removed 65 6 1" }));
    EXPECT_EQ (grid.items.size(), 3);

    // On one of several selected notes it deletes them all.
    select ({ &a, &b, &c });
    pattern.take();
    press (b, { 5, 5 }, rightButton);
    EXPECT_EQ (pattern.calls.size(), 3u);
    EXPECT_EQ (grid.items.size(), 0);
    EXPECT_EQ (grid.selectedItems.getNumSelected(), 0);
}

TEST_F (GridFixture, CtrlOnANoteStartsTheLassoWhereCtrlIsTheCommandKey)
{
    // On Linux Ctrl is the command key, which draws the lasso; it must not delete.
    auto& a = load (62, 0.0f, 1.0f);
    load (63, 1.0f, 1.0f);
    const auto ctrlLeft = leftButton.withFlags (juce::ModifierKeys::ctrlModifier);
    pattern.take();

    press (a, { 5, 5 }, ctrlLeft);
    drag (a, { 5 + 60, 5 - 20 }, ctrlLeft);
    EXPECT_TRUE (grid.lasso->isVisible());
    release (a, { 65, -15 }, ctrlLeft);

    EXPECT_EQ (grid.items.size(), 2);
    EXPECT_TRUE (pattern.calls.empty());
    EXPECT_EQ (grid.selectedItems.getNumSelected(), 2);
    EXPECT_FALSE (grid.lasso->isVisible());
    EXPECT_FALSE (PianoGridNote::isDeleteGesture (ctrlLeft));
    EXPECT_TRUE (PianoGridNote::isDeleteGesture (rightButton));
}

TEST_F (GridFixture, ResizingSetsTheLengthOfEverySelectedNoteClampedToTheGrid)
{
    auto& a = load (62, 1.0f, 1.0f);
    auto& b = load (63, 14.5f, 1.0f);
    select ({ &a, &b });
    pattern.take();

    const int rightEdge = a.getWidth() - 3;               // inside the resize strip
    press (a, { rightEdge, 5 });
    EXPECT_TRUE (a.isResizing && b.isResizing);
    drag (a, { rightEdge + 58, 5 });                      // a's cell at beat 3
    release (a, { rightEdge + 58, 5 });

    // a: to beat 3 (length 2); b: the same pull reaches past the grid's end: up to it.
    EXPECT_EQ (pattern.calls, (Calls { "resized 62 1 2", "resized 63 14.5 1.5" }));
    EXPECT_FLOAT_EQ (grid.defaultNoteLength, 1.5f);         // the last length set
    EXPECT_FALSE (a.isResizing || b.isResizing);

    // Step notes are neither moved nor resized; a left press only selects.
    grid.stepMode = true;
    auto& step = load (64, 5.0f, 0.25f);
    pattern.take();
    press (step, { 1, 5 });
    drag (step, { 80, 5 });
    release (step, { 80, 5 });
    EXPECT_TRUE (pattern.calls.empty());
    EXPECT_TRUE (step.isSelected);
    EXPECT_FLOAT_EQ (step.beat, 5.0f);
}

TEST_F (GridFixture, WheelAndMiddleDragChangeTheVelocityOfTheSelection)
{
    auto& a = load (62, 0.0f, 1.0f, 0.3f);
    auto& b = load (63, 2.0f, 1.0f, 0.9f);
    auto& other = load (64, 4.0f, 1.0f, 0.5f);
    select ({ &a, &b });
    pattern.take();

    // The wheel over an unselected note changes the selection, not the note under it.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.5f;
    other.mouseWheelMove (mouseEvent (other, { 5, 5 }, {}), wheel);
    EXPECT_EQ (pattern.calls, (Calls { "velocity 62 0.05", "velocity 63 0.4" }));
    EXPECT_FLOAT_EQ (a.velocity, 0.05f);                  // the floor, stored as shown
    EXPECT_FLOAT_EQ (b.velocity, 0.4f);
    EXPECT_FLOAT_EQ (other.velocity, 0.5f);

    // Held 20 pixels below the press, every drag event adds 0.2 until 1.
    pattern.take();
    const auto middle = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);
    press (a, { 5, 5 }, middle);
    for (int i = 0; i < 5; ++i)
        a.mouseDrag (dragEvent (a, { 5.0f, 5.0f }, { 5.0f, 25.0f }, middle));

    release (a, { 5, 25 }, middle);
    const Calls firstSteps = { "velocity 62 0.25", "velocity 63 0.6", "velocity 62 0.45", "velocity 63 0.8",
                               "velocity 62 0.65", "velocity 63 1" };
    ASSERT_GE (pattern.calls.size(), firstSteps.size());
    EXPECT_EQ (Calls (pattern.calls.begin(), pattern.calls.begin() + (long) firstSteps.size()), firstSteps);
    EXPECT_EQ (pattern.calls.back(), "velocity 62 1");
    EXPECT_FLOAT_EQ (a.velocity, 1.0f);
    EXPECT_FLOAT_EQ (b.velocity, 1.0f);

    for (const auto& call : pattern.calls)
    {
        const auto value = std::stof (call.substr (call.rfind (' ') + 1));
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << call;
    }

    EXPECT_FALSE (a.isVelocityDragging);
}

TEST_F (GridFixture, EditsKeepARealPatternInStep)
{
    NoteSequencePlayer model ("SliceSeq");
    grid.patternListeners.set (0, &model);

    click ({ 55, rowY (62) });                            // a note at beat 1
    press (grid, { 255, rowY (65) });                     // another at beat 5, two beats long
    drag (grid, { 355, rowY (65) });
    release (grid, { 355, rowY (65) });

    auto& second = *grid.noteAt (1);
    press (second, { 10, 5 });
    drag (second, { 10 - 225, 5 });                       // to beat 0.5, before the first
    release (second, { -215, 5 });

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.25f;
    second.mouseWheelMove (mouseEvent (second, { 5, 5 }, {}), wheel);

    auto notes = model.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 2);
    EXPECT_EQ (notes[0].note, 65);
    EXPECT_FLOAT_EQ (notes[0].start, 0.5f);
    EXPECT_FLOAT_EQ (notes[0].length, 2.0f);
    EXPECT_FLOAT_EQ (notes[0].velocity, 0.75f);
    EXPECT_EQ (notes[1].note, 62);
    EXPECT_FLOAT_EQ (notes[1].start, 1.0f);

    press (second, { 5, 5 }, rightButton);
    notes = model.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ (notes[0].note, 62);
}

//==============================================================================
namespace
{
struct PositionRecorder  : public MidiGridListener
{
    void playingPositionChangeStart (float p) override  { calls.push_back ("start " + RecordingListener::num (p)); }
    void playingPositionChanged (float p) override      { calls.push_back ("move " + RecordingListener::num (p)); }
    void playingPositionChangeEnd (float p) override    { calls.push_back ("end " + RecordingListener::num (p)); }
    Calls calls;
};
}

TEST_F (GridFixture, TheRulerReportsPlayPositionGesturesOnlyWhenAllowed)
{
    PositionRecorder recorder;
    grid.gridListeners.add (&recorder);
    auto& ruler = *grid.header;

    press (ruler, { 400, 10 });
    EXPECT_TRUE (recorder.calls.empty());

    ruler.positionDragEnabled = true;
    press (ruler, { 200, 10 });
    drag (ruler, { -50, 10 });
    drag (ruler, { 1000, 10 });
    release (ruler, { 400, 10 });
    EXPECT_EQ (recorder.calls, (Calls { "start 0.25", "move 0", "move 1.25", "end 0.5" }));

    // The grid follows its own ruler.
    EXPECT_EQ (grid.indicatorX, 400);
    grid.gridListeners.remove (&recorder);
}

TEST_F (GridFixture, TheLassoSelectsWhatItTouchesAndLetsGoWhenItLeaves)
{
    auto& a = load (62, 2.0f, 1.0f);
    grid.selectMode = true;
    const auto noteBounds = a.getBounds();

    press (grid, { noteBounds.getX() - 40, noteBounds.getY() - 30 });
    drag (grid, { noteBounds.getX() + 1, noteBounds.getY() + 1 });     // one pixel into the note
    EXPECT_TRUE (a.isSelected);
    drag (grid, { noteBounds.getX() - 10, noteBounds.getY() - 5 });
    EXPECT_FALSE (a.isSelected);
    release (grid, { noteBounds.getX() - 10, noteBounds.getY() - 5 });
    EXPECT_FALSE (grid.lasso->isVisible());
}

TEST_F (GridFixture, BarBeatAndCellLinesAndTheShadedTail)
{
    grid.numBeats = 12;
    grid.stepMode = true;                                   // plain black rows: only the lines show
    grid.stepPatternBeats = 16;

    struct Case { int snapCells; int x; juce::uint32 colour; };
    const Case cases[] = {
        { 0, 0, 0xff73e6ce },       // a bar line
        { 0, 12, 0xff67695b },      // no snap still draws sixteen cells a bar
        { 0, 50, 0xffb3b4ad },      // a beat line
        { 2, 100, 0xffb3b4ad },     // fewer cells than beats: every cell line is a beat line
        { 16, 200, 0xff73e6ce },
        { 16, 225, 0xff67695b },
    };

    for (const auto& c : cases)
    {
        grid.snapCellsPerBar = c.snapCells;
        const auto image = snapshot (grid);
        EXPECT_TRUE (nearlyEqual (image.getPixelAt (c.x, 300), juce::Colour (c.colour))) << c.snapCells << " " << c.x;
    }

    // After the pattern's end (beat 12 = x 600) the lines are shaded by half.
    const auto image = snapshot (grid);
    const auto shaded = juce::Colour (0xff73e6ce).interpolatedWith (juce::Colours::black, 128.0f / 255.0f);
    EXPECT_TRUE (nearlyEqual (image.getPixelAt (600, 300), shaded, 2)) << image.getPixelAt (600, 300).toDisplayString (true);
}

TEST_F (GridFixture, ThePlayheadLightsTheStepsUnderIt)
{
    grid.stepMode = true;
    auto& a = load (62, 4.0f, 0.25f);                     // x 200 to 212
    auto& b = load (62, 8.0f, 0.25f);

    grid.setIndicatorPosition (0.25f);
    EXPECT_EQ (grid.indicatorX, 200);
    EXPECT_TRUE (a.isLit);
    EXPECT_FALSE (b.isLit);

    grid.setIndicatorPosition (-1.0f);
    EXPECT_FALSE (a.isLit);

    const auto image = snapshot (grid);
    grid.setIndicatorPosition (0.5f);
    const auto after = snapshot (grid);
    EXPECT_TRUE (nearlyEqual (after.getPixelAt (401, 300), juce::Colour (0xff73e6cd)));
    EXPECT_FALSE (nearlyEqual (image.getPixelAt (401, 300), juce::Colour (0xff73e6cd)));
}

TEST_F (GridFixture, NotesOutsideTheShownRowsWaitAtTheCorner)
{
    auto& below = load (50, 0.0f, 1.0f);
    auto& beyond = load (140, 0.0f, 1.0f);
    auto& shown = load (62, 1.0f, 2.0f);

    EXPECT_EQ (below.getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
    EXPECT_EQ (beyond.getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
    EXPECT_EQ (shown.getBounds(), juce::Rectangle<int> (50, grid.getHeight() - 24 - 23 + 2, 100, 23));

    grid.firstRow = 50;
    grid.resized();
    EXPECT_EQ (below.getBounds(), juce::Rectangle<int> (0, grid.getHeight() - 24 + 2, 50, 24));
}

TEST_F (GridFixture, ANoteRepaintedAfterAChangeShowsIt)
{
    // Notes keep their pictures between repaints of the grid: every change of look must
    // reach the picture.
    MorvekLookAndFeel look;
    grid.setLookAndFeel (&look);
    auto& a = load (62, 2.0f, 2.0f, 1.0f);
    const auto inside = a.getBounds().getCentre().translated (10, 0);
    const auto colourNow = [&] { return snapshot (grid).getPixelAt (inside.x, inside.y); };

    const auto atRest = colourNow();
    grid.selectedItems.selectOnly (&a);
    const auto selected = colourNow();
    EXPECT_FALSE (nearlyEqual (atRest, selected, 8));

    grid.stepPatternBeats = 1;                              // the note now lies after the pattern's end
    a.repaint();
    EXPECT_LT (colourNow().getBrightness(), selected.getBrightness());

    grid.stepMode = true;
    a.isStepNote = true;
    grid.setIndicatorPosition (0.15f);                      // x 120: under the playhead, lit
    EXPECT_TRUE (a.isLit);
    EXPECT_TRUE (nearlyEqual (colourNow(), juce::Colours::lightgrey, 2));
    grid.setLookAndFeel (nullptr);
}

TEST_F (GridFixture, ANoteNameIsShownWholeOrNotAtAllHoweverShortTheNote)
{
    // Sharps are the widest names: cut at the note's edge, "C#5" would read as "C#" or "C".
    MorvekLookAndFeel look;
    grid.setLookAndFeel (&look);
    struct Case { int row; float length; };
    std::vector<std::pair<Case, PianoGridNote*>> notes;
    float beat = 0.0f;

    for (const auto& c : { Case { 61, 0.25f }, Case { 63, 0.5f }, Case { 61, 0.75f }, Case { 66, 1.0f },
                           Case { 70, 0.5f }, Case { 68, 1.5f }, Case { 60, 0.5f }, Case { 63, 2.0f } })
    {
        notes.push_back ({ c, &load (c.row, beat, c.length) });
        beat += c.length + 0.25f;
    }

    const auto picture = snapshot (grid);
    savePng (picture, "piano_grid_note_labels.png");

    for (auto& [c, note] : notes)
    {
        const auto name = grid.rowNames[c.row];
        SCOPED_TRACE (name + " over " + juce::String (c.length) + " beats, " + juce::String (note->getWidth()) + " pixels");
        const auto text = note->getLabelText();
        EXPECT_TRUE (text == name || text.isEmpty()) << "shows \"" << text << "\"";

        if (text.isNotEmpty())
        {
            const auto label = note->getLabelBounds();
            EXPECT_GE (label.getX(), PianoGridNote::labelInset - 0.5f);
            EXPECT_LE (label.getRight(), (float) note->getWidth() - PianoGridNote::labelInset + 0.5f);
            EXPECT_LE (label.getBottom(), (float) note->getHeight() + 0.5f);
            EXPECT_GE (label.getHeight(), PianoGridNote::smallestLabelHeight * 0.5f) << "legible";
        }

        if (c.length >= 1.0f)
            EXPECT_EQ (text, name) << "a beat holds a name";

        // Nothing of the black label reaches the note's edge, where it would be cut.
        const auto area = note->getBoundsInParent();
        int inkAtTheEdge = 0;

        for (int y = area.getY() + 2; y < area.getBottom() - 9; ++y)
            for (int x = area.getRight() - 3; x < area.getRight(); ++x)
                inkAtTheEdge += picture.getPixelAt (x, y).getBrightness() < 0.1f ? 1 : 0;

        EXPECT_EQ (inkAtTheEdge, 0);
    }

    grid.setLookAndFeel (nullptr);
}

// A note dragged off either end of the roll stops at that end and stays in sight: one
// left at the grid's very end would be stored and exported, yet neither seen, grabbed
// nor played.
TEST_F (GridFixture, ANoteDraggedPastTheRollsEndStaysOnItsLastCell)
{
    struct Case { const char* what; int snapCells; float beat; int dx; float expectedBeat; };
    const Case cases[] {
        { "past the right end, sixteenth cells", 16, 14.0f, 300, 15.75f },
        { "past the right end, triplet cells", 12, 14.0f, 300, 16.0f - 1.0f / 3.0f },
        { "past the right end without snap", 0, 14.0f, 300, 16.0f - 1.0f / 16.0f },
        { "past the left end", 16, 1.0f, -300, 0.0f },
    };

    struct OneGrid  : GridFixture { void TestBody() override {} };

    for (const auto& c : cases)
    {
        OneGrid t;
        t.grid.snapCellsPerBar = c.snapCells;
        auto& n = t.load (62, c.beat, 1.0f);
        t.pattern.take();

        t.press (n, { 10, 5 });
        t.drag (n, { 10 + c.dx, 5 });
        t.release (n, { 10 + c.dx, 5 });

        EXPECT_NEAR (n.beat, c.expectedBeat, 1.0e-5) << c.what;
        ASSERT_FALSE (t.pattern.calls.empty()) << c.what;
        EXPECT_EQ (t.pattern.calls.back(), "moved 62 " + RecordingListener::num (c.beat) + " 62 "
                                               + RecordingListener::num (c.expectedBeat) + " 1") << c.what;
        EXPECT_LT (n.getX(), t.grid.getWidth()) << c.what << ": the note is in sight";
        EXPECT_GE (n.getX(), 0) << c.what;
    }
}

// A note dropped off the rows shown lands on the nearest row shown, and the pattern keeps
// it there: the grid never shows a note where the pattern does not play it.
TEST_F (GridFixture, ANoteDroppedOffTheShownRowsLandsOnTheNearestOneAndIsStoredThere)
{
    struct Case { const char* what; int gridHeight; int row; int dy; int expectedRow; };
    const Case cases[] {
        { "far above the rows", 32 + 24 * 23, 62, -2000, 84 },
        { "just above the highest row in reach", 32 + 24 * 23, 83, -46, 84 },
        { "onto the highest row in reach", 32 + 24 * 23, 82, -46, 84 },
        { "below the lowest row", 32 + 24 * 23, 64, 300, 61 },
        { "above a short grid, whose reach is more than it shows", 200, 62, -500, 69 },
        { "up within a short grid, past the rows it shows", 200, 66, -5 * 23, 69 },
    };

    struct OneGrid  : GridFixture { void TestBody() override {} };

    for (const auto& c : cases)
    {
        OneGrid t;
        t.grid.setSize (t.grid.getWidth(), c.gridHeight);
        NoteSequencePlayer model ("SliceSeq");
        t.grid.patternListeners.set (0, &model);
        auto& n = t.load (c.row, 2.0f, 1.0f);
        model.noteAdded (c.row, 2.0f, 1.0f, n.velocity, n.id);

        t.press (n, { 10, 5 });
        t.drag (n, { 10 + 50, 5 + c.dy });
        t.release (n, { 10 + 50, 5 + c.dy });

        EXPECT_EQ (n.note, c.expectedRow) << c.what;
        EXPECT_FLOAT_EQ (n.beat, 3.0f) << c.what;
        const auto stored = model.makeCopyOfNoteArray();
        ASSERT_EQ (stored.size(), 1) << c.what;
        EXPECT_EQ (stored[0].note, n.note) << c.what << ": the pattern keeps the note where the grid shows it";
        EXPECT_FLOAT_EQ (stored[0].start, n.beat) << c.what;
        EXPECT_EQ (n.getBounds(), t.grid.getNoteRect (&n, true)) << c.what << ": drawn on its row";
        EXPECT_NE (n.getBounds(), juce::Rectangle<int> (0, 0, 1, 1)) << c.what << ": on a row shown";
        EXPECT_TRUE (t.grid.getLocalBounds().contains (n.getBounds().getCentre())) << c.what << ": in sight";
    }
}
