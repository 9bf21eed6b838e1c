/*
 * Drives a list box with synthetic key presses and mouse events, then checks the selection and
 * what was reported to its model and its subclass. Each test builds a recording model and a
 * recording list, gives the list a size and calls updateContent before it asks for rows, since row
 * components exist for the rows in view. Events go straight to the list, a row or a row's toggle,
 * so no window is opened. The recorded vectors keep call order and repeats, which lets a test tell
 * one notification from two.
 */
#include "corvane_lib/gui/ZellListBox.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::leftButton;
using corvane::test::mouseEvent;
using corvane::test::rightButton;

namespace
{
// Stands in for the list's data. Changing rows takes effect in the list once updateContent is
// called, which is how the shrinking test removes rows.
struct RecordingModel  : public juce::ListBoxModel
{
    int getNumRows() override                                       { return rows; }
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    void selectedRowsChanged (int last) override                    { changes.push_back (last); }
    void listBoxItemClicked (int row, const juce::MouseEvent&) override  { clicked.push_back (row); }
    void returnKeyPressed (int row) override                        { returned.push_back (row); }

    int rows = 3;
    std::vector<int> changes, clicked, returned;
};

// Records the calls the list makes on its subclass, which are separate from those it makes on the
// model: a right click lands here and must leave the model's vectors alone.
struct RecordingList  : public ZellListBox
{
    // Inside the initialiser list the name buttons is the bool parameter, not the vector member of
    // the same name.
    explicit RecordingList (juce::ListBoxModel* m, bool buttons = false, bool draggable = false)
        : ZellListBox ("list", m, buttons, draggable) {}

    void rowRightClicked (int row) override    { rightClicked.push_back (row); }
    void buttonClicked (int row) override      { buttons.push_back (row); }
    void startDragAndDrop (int row) override   { drags.push_back (row); }

    std::vector<int> rightClicked, buttons, drags;
};

// Drops keyPressed's result. Tests that care whether a key was consumed call keyPressed
// themselves.
void press (ZellListBox& list, int keyCode, juce::ModifierKeys mods = {})
{
    list.keyPressed (juce::KeyPress (keyCode, mods, 0));
}

// The row must be in view: the list has no component for a row that is scrolled away.
juce::Component& rowOf (ZellListBox& list, int row)
{
    auto* c = list.getRowComponent (row);
    EXPECT_NE (c, nullptr) << "row " << row << " is not on screen";
    return *c;
}
}

TEST (ZellListBox, KeysMoveTheSelectionAsTheListDoes)
{
    RecordingModel model;
    RecordingList list (&model);
    list.setSize (200, 220);
    list.updateContent();

    struct Step { int key; int expected; };
    // The steps run on one list, so each starts from the row the one before left selected. With
    // three rows the last is row 2: Up at row 0 and Down at row 2 stay put, and Page Down from row
    // 0 stops at 2 because the view is taller than the whole list.
    const Step steps[] =
    {
        { juce::KeyPress::downKey, 1 },   // from no selection, Down goes to row 1
        { juce::KeyPress::upKey,   0 },
        { juce::KeyPress::upKey,   0 },
        { juce::KeyPress::endKey,  2 },
        { juce::KeyPress::downKey, 2 },
        { juce::KeyPress::homeKey, 0 },
        { juce::KeyPress::pageDownKey, 2 },
    };

    for (auto& step : steps)
    {
        press (list, step.key);
        EXPECT_EQ (list.getLastRowSelected(), step.expected);
        EXPECT_EQ (list.getNumSelectedRows(), 1);
    }

    press (list, juce::KeyPress::returnKey);
    EXPECT_EQ (model.returned, std::vector<int> { 2 });
    // A key the list has no use for must be reported as not consumed.
    EXPECT_FALSE (list.keyPressed (juce::KeyPress ('x')));

    // Shift extends a range once multiple selection is on.
    list.setMultipleSelectionEnabled (true);
    // Row 2 is still selected from the steps above, so Shift+Up makes the range rows 1 to 2, with
    // row 1 as the latest.
    press (list, juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (list.getNumSelectedRows(), 2);
    EXPECT_EQ (list.getLastRowSelected(), 1);
}

TEST (ZellListBox, ClicksSelectAndRightClicksOnlyReport)
{
    RecordingModel model;
    RecordingList list (&model);
    list.setSize (200, 220);
    list.updateContent();

    auto& row1 = rowOf (list, 1);
    row1.mouseDown (mouseEvent (row1, { 5.0f, 5.0f }, leftButton));
    row1.mouseUp (mouseEvent (row1, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (list.getLastRowSelected(), 1);
    EXPECT_EQ (model.clicked, std::vector<int> { 1 });

    // Clicking the selected row again tells the model a second time.
    row1.mouseDown (mouseEvent (row1, { 5.0f, 5.0f }, leftButton));
    row1.mouseUp (mouseEvent (row1, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (model.changes, (std::vector<int> { 1, 1 }));

    // A right click on another row: no selection change, no model call.
    auto& row2 = rowOf (list, 2);
    row2.mouseDown (mouseEvent (row2, { 5.0f, 5.0f }, rightButton));
    row2.mouseUp (mouseEvent (row2, { 5.0f, 5.0f }, rightButton));
    EXPECT_EQ (list.getLastRowSelected(), 1);
    EXPECT_EQ (list.rightClicked, std::vector<int> { 2 });
    EXPECT_EQ (model.clicked.size(), 2u);
}

TEST (ZellListBox, ADragNeverSelectsAndHandsTheRowToTheSubclass)
{
    RecordingModel model;
    RecordingList list (&model, false, true);
    // Without this the press itself could select row 0 before the drag begins.
    list.setRowSelectedOnMouseDown (false);
    list.setSize (200, 220);
    list.updateContent();

    auto& row0 = rowOf (list, 0);
    row0.mouseDown (mouseEvent (row0, { 5.0f, 5.0f }, leftButton));
    // The pointer moves 20 pixels across and 4 down from the press, and the row is handed over
    // once for the whole gesture.
    row0.mouseDrag (mouseEvent (row0, { 25.0f, 9.0f }, leftButton, true));
    row0.mouseUp (mouseEvent (row0, { 25.0f, 9.0f }, leftButton, true));

    EXPECT_EQ (list.getNumSelectedRows(), 0);
    EXPECT_EQ (list.drags, std::vector<int> { 0 });
}

TEST (ZellListBox, RowTogglesShowOnTheirRowsAndOnlyOneIsOn)
{
    RecordingModel model;
    model.rows = 40;
    // Declared before the list because the list is given only its address: the array is then
    // destroyed after the list.
    juce::Array<int> withButton { 0, 2 };
    RecordingList list (&model, true);
    list.rowsWithButton = &withButton;
    list.setSize (200, 220);
    list.updateContent();

    EXPECT_EQ (list.getNumRowComponents(), 12);   // 2 + 220 / 22
    EXPECT_TRUE (list.getRowButton (0)->isVisible());
    EXPECT_FALSE (list.getRowButton (1)->isVisible());
    EXPECT_TRUE (list.getRowButton (2)->isVisible());
    EXPECT_EQ (list.getRowButton (0)->getButtonText(), "Beat");
    // The toggle is 68 wide and starts 70 from the row's right edge, which leaves a gap of 2. It
    // fills the row's height of 22.
    EXPECT_EQ (list.getRowButton (0)->getBounds(), juce::Rectangle<int> (list.getRowComponent (0)->getWidth() - 70, 0, 68, 22));

    list.selectRightButton (0);
    list.selectRightButton (2);
    EXPECT_FALSE (list.getRowButton (0)->getToggleState());
    EXPECT_TRUE (list.getRowButton (2)->getToggleState());

    // Scrolled away and back, row 2 keeps its toggle on.
    list.getViewport()->setViewPosition (0, 30 * 22);
    EXPECT_EQ (list.getRowComponent (2), nullptr);
    list.getViewport()->setViewPosition (0, 0);
    EXPECT_TRUE (list.getRowButton (2)->getToggleState());

    // Clicking a toggle selects its row, tells the subclass and leaves only it on.
    list.getRowButton (0)->mouseDown (mouseEvent (*list.getRowButton (0), { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (list.buttons, std::vector<int> { 0 });
    EXPECT_EQ (list.getLastRowSelected(), 0);
    EXPECT_TRUE (list.getRowButton (0)->getToggleState());
    EXPECT_FALSE (list.getRowButton (2)->getToggleState());

    // The Left key switches it off again.
    press (list, juce::KeyPress::leftKey);
    EXPECT_FALSE (list.getRowButton (0)->getToggleState());
}

TEST (ZellListBox, ShrinkingTheModelMovesTheSelectionOnceAndKeepsTheHoverRow)
{
    RecordingModel model;
    model.rows = 10;
    RecordingList list (&model);
    list.setMultipleSelectionEnabled (true);
    list.setSize (200, 220);
    list.updateContent();

    list.selectRow (2);
    // Row 8 is added to the selection instead of replacing row 2, so that the shrink below removes
    // one selected row and leaves the other.
    list.selectRowInternal (8, false, false, true);
    // Forgets the notifications from the set-up, so that what is recorded next comes from the
    // shrink alone.
    model.changes.clear();

    auto& row3 = rowOf (list, 3);
    row3.mouseEnter (mouseEvent (row3, { 1.0f, 1.0f }, {}));
    EXPECT_EQ (list.hoverRow, 3);

    // Rows 0 to 4 remain: selected row 8 is gone, selected row 2 and hovered row 3 are still
    // valid. The model hears of the change once, with row 2.
    model.rows = 5;
    list.updateContent();
    EXPECT_EQ (list.getLastRowSelected(), 2);
    EXPECT_EQ (model.changes, std::vector<int> { 2 });
    EXPECT_EQ (list.hoverRow, 3);

    // A row outside the list deselects everything.
    list.selectRow (99);
    EXPECT_EQ (list.getNumSelectedRows(), 0);
}

TEST (ZellListBox, WithoutAModelShowsNoRowsAndIgnoresReturn)
{
    ZellListBox list;
    list.setSize (200, 100);
    list.updateContent();
    EXPECT_FALSE (list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // The point lies well inside the list, so -1 comes from there being no rows and not from a
    // position out of bounds.
    EXPECT_EQ (list.getRowContainingPosition (10, 10), -1);
}
