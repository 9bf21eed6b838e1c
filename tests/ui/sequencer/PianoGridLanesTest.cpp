// The velocity and pan lanes under a grid: they mirror the grid's notes, and a press or
// drag in a lane sets the value of the note nearest the mouse, through the grid, so that
// the pattern hears it.

#include "ui/sequencer/PianoGridVelocity.h"
#include "GridTestSupport.h"
#include <set>

using namespace corvane::test;

namespace
{
struct LanesFixture  : public GridFixture
{
    LanesFixture()
    {
        grid.laneListeners.remove (&lane);

        for (PianoGridLane* l : { static_cast<PianoGridLane*> (&velocity), static_cast<PianoGridLane*> (&pan) })
        {
            l->grid = &grid;
            l->setSize (800, 100);
            grid.laneListeners.add (l);
        }
    }

    PianoGridVelocity velocity;
    PianoGridPanning pan;
};
}

TEST_F (LanesFixture, APressSetsTheValueOfTheNearestNoteFromTheMouseHeight)
{
    auto& note = load (62, 2.0f, 1.0f, 0.5f);             // its bar at x 100; its region runs to x 450
    ASSERT_EQ (velocity.bars.size(), 1);
    EXPECT_EQ (velocity.bars[0]->getX(), 100);

    struct Case { int y; float velocity, pan; };
    const Case cases[] = {
        { 0, 1.0f, 1.0f },
        { -30, 1.0f, 1.0f },                                // dragged above the lane: y counts as 0
        { 50, 1.0f - 50.0f / 90.0f, 0.5f },
        { 80, 1.0f - 80.0f / 90.0f, 1.0f - 80.0f / 100.0f },
        { 100, 1.0f - 80.0f / 90.0f, 1.0f - 88.0f / 100.0f }, // at or below the bottom: the smallest value
        { 140, 1.0f - 80.0f / 90.0f, 1.0f - 88.0f / 100.0f },
    };

    for (const auto& c : cases)
    {
        pattern.take();
        velocity.mouseDown (mouseEvent (velocity, { 200.0f, (float) c.y }, leftButton));
        pan.mouseDrag (mouseEvent (pan, { 200.0f, (float) c.y }, leftButton, true));

        EXPECT_NEAR (note.velocity, juce::jmax (0.05f, c.velocity), 1.0e-5f) << c.y;
        EXPECT_NEAR (note.pan, c.pan, 1.0e-5f) << c.y;
        ASSERT_EQ (pattern.calls.size(), 2u) << c.y;
        EXPECT_EQ (pattern.calls[0], "velocity 62 " + RecordingListener::num (c.velocity)) << c.y;
        EXPECT_EQ (pattern.calls[1], "pan 62 " + RecordingListener::num (c.pan)) << c.y;
        EXPECT_EQ (velocity.bars[0]->getHeight(), (int) (100.0f * c.velocity)) << c.y;
        EXPECT_TRUE (velocity.bars[0]->isActive);
    }

    // Left of the first bar's own x nothing is under the mouse.
    pattern.take();
    velocity.mouseDown (mouseEvent (velocity, { 50.0f, 10.0f }, leftButton));
    EXPECT_TRUE (pattern.calls.empty());
}

TEST_F (LanesFixture, BarsFollowTheGridsEdits)
{
    auto& a = load (62, 2.0f, 1.0f, 0.5f);
    load (62, 6.0f, 1.0f, 0.9f);
    ASSERT_EQ (velocity.bars.size(), 2);

    // Moved to just after the other: the bars stay in beat order, and the moved note's bar
    // stands under the moved note, not under the other one, whose span ends on that beat.
    press (a, { 10, 5 });
    drag (a, { 10 + 250, 5 });                              // beat 7
    release (a, { 260, 5 });
    ASSERT_EQ (velocity.bars.size(), 2);
    EXPECT_FLOAT_EQ (velocity.bars[0]->beat, 6.0f);
    EXPECT_FLOAT_EQ (velocity.bars[1]->beat, 7.0f);
    EXPECT_EQ (velocity.bars[1]->getX(), 350);

    // The wheel on the grid note reaches the velocity bar, and nothing of the pan lane.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.25f;
    a.mouseWheelMove (mouseEvent (a, { 5, 5 }, {}), wheel);
    EXPECT_EQ (velocity.bars[1]->getHeight(), 25);

    press (a, { 5, 5 }, rightButton);
    EXPECT_EQ (velocity.bars.size(), 1);
    EXPECT_EQ (pan.bars.size(), 1);

    grid.removeAllNotes (true);
    EXPECT_TRUE (velocity.bars.isEmpty());
    pattern.take();
    velocity.mouseDown (mouseEvent (velocity, { 300.0f, 10.0f }, leftButton));
    EXPECT_TRUE (pattern.calls.empty());
}

TEST_F (LanesFixture, APanBarShowsTheCentreUntilTheLaneIsRebuilt)
{
    grid.addNote (62, 1.0f, 1.0f, 0.7f, false, 0.2f, NoteIdCounter::next());
    ASSERT_EQ (pan.bars.size(), 1);
    EXPECT_FLOAT_EQ (pan.bars[0]->value, 0.5f);
    EXPECT_FLOAT_EQ (velocity.bars[0]->value, 0.7f);

    pan.updatePanning (-1);
    EXPECT_FLOAT_EQ (pan.bars[0]->value, 0.2f);
}

TEST_F (LanesFixture, SingleRowModeFollowsTheRowLastDrawnOrSelected)
{
    velocity.singleRowMode = true;
    load (62, 1.0f, 1.0f);
    load (62, 3.0f, 1.0f);
    auto& other = load (63, 5.0f, 1.0f);
    EXPECT_EQ (velocity.shownRow, 63);
    EXPECT_EQ (velocity.bars.size(), 1);                   // one bar per note, never two
    velocity.updateVelocities (62);
    EXPECT_EQ (velocity.bars.size(), 2);

    click ({ 405, rowY (63) });                            // a new note on row 63
    EXPECT_EQ (velocity.shownRow, 63);
    EXPECT_EQ (velocity.bars.size(), 2);

    grid.selectedItems.deselectAll();
    press (*grid.noteAt (0), { 5, 5 });                    // selecting a row-62 note shows row 62
    release (*grid.noteAt (0), { 5, 5 });
    EXPECT_EQ (velocity.shownRow, 62);
    EXPECT_EQ (velocity.bars.size(), 2);
    EXPECT_TRUE (velocity.bars[0]->isActive);
    EXPECT_FALSE (velocity.bars[1]->isActive);
    juce::ignoreUnused (other);
}

TEST_F (LanesFixture, OfThreeBarsOnOneBeatTheMiddleOneCannotBeReached)
{
    load (62, 0.0f, 1.0f);
    load (62, 2.0f, 1.0f);
    load (63, 2.0f, 1.0f);
    load (64, 2.0f, 1.0f);
    load (62, 6.0f, 1.0f);
    ASSERT_EQ (velocity.bars.size(), 5);

    std::set<int> reached;

    for (int x = -10; x <= 810; ++x)
        reached.insert (velocity.barIndexAt (x));

    EXPECT_EQ (reached, (std::set<int> { -1, 0, 1, 3, 4 }));
}

TEST_F (LanesFixture, BarsTakeTheLanesSizeWhenItIsLaidOutAfterLoading)
{
    // A page loads its patterns before it is first laid out: the bars must not keep the
    // empty lane's size.
    velocity.setSize (0, 0);
    pan.setSize (0, 0);
    grid.barWidth = 12;
    load (62, 2.0f, 1.0f, 0.5f);
    grid.barWidth = 200;
    grid.resized();
    velocity.setSize (800, 100);
    pan.setSize (800, 100);

    ASSERT_EQ (velocity.bars.size(), 1);
    EXPECT_EQ (velocity.bars[0]->getBounds(), juce::Rectangle<int> (100, 50, 12, 50));
    EXPECT_EQ (pan.bars[0]->getBounds(), juce::Rectangle<int> (100, 0, 12, 100));

    // A note whose row is scrolled out of the grid keeps its bar at its time.
    grid.firstRow = 63;
    grid.resized();
    velocity.setSize (801, 100);
    EXPECT_EQ (velocity.bars[0]->getX(), 100);
}
