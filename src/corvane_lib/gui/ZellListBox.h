#pragma once

#include "corvane_lib/gui/ImageToggleButton.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** The library's list box: the framework list box's model, selection and keyboard rules,
    with rows that can carry a toggle ("Beat"), report the hovered row and right clicks,
    and hand dragging to the subclass instead of building a drag description.

    A viewport holds a pool of 2 + visible rows row components, reused for whichever rows
    are on screen. The owner sets the three toggle colours right after construction (they
    apply to rows created afterwards), and may point rowsWithButton at an array it keeps
    alive. Message thread only.
*/
class ZellListBox  : public juce::Component,
                     public juce::SettableTooltipClient,
                     public juce::DragAndDropContainer
{
public:
    ZellListBox (const juce::String& componentName = {}, juce::ListBoxModel* model = nullptr,
                 bool showRowButtons = false, bool rowsDraggable = false);
    ~ZellListBox() override;

    void setModel (juce::ListBoxModel*);
    juce::ListBoxModel* getModel() const noexcept              { return model; }

    /** Re-reads the row count from the model and lays the rows out again. */
    void updateContent();

    /** How a row's button behaves: the "Beat" toggle shown on the rows the owner lists,
        or an "Export..." push button shown while the mouse is over its row, whose rows
        react only to presses on themselves, select on release even after the mouse moved,
        and keep the buttons' state when clicked. Set before the list shows rows. */
    enum class RowButtonStyle { beatToggle, exportOnHover };
    void setRowButtonStyle (RowButtonStyle style) noexcept      { rowButtonStyle = style; }
    RowButtonStyle getRowButtonStyle() const noexcept          { return rowButtonStyle; }

    void setMultipleSelectionEnabled (bool shouldBeEnabled) noexcept     { multipleSelection = shouldBeEnabled; }
    void setClickingTogglesRowSelection (bool flipsSelection) noexcept  { alwaysFlipSelection = flipsSelection; }
    void setRowSelectedOnMouseDown (bool selectOnDown) noexcept        { selectOnMouseDown = selectOnDown; }

    void selectRow (int row, bool dontScroll = false, bool deselectOthersFirst = true);
    void selectRowInternal (int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick);
    void selectRangeOfRows (int firstRow, int lastRow);
    void deselectRow (int row);
    void deselectAllRows();
    void flipRowSelection (int row);

    bool isRowSelected (int row) const                          { return selected.contains (row); }
    int getNumSelectedRows() const                              { return selected.size(); }
    int getSelectedRow (int index = 0) const;
    int getLastRowSelected() const;
    juce::SparseSet<int> getSelectedRows() const                { return selected; }

    /** Switches the toggle of this row on and every other visible one off; -1: all off. */
    void selectRightButton (int row);
    void repaintRow (int row);
    void scrollToEnsureRowIsOnscreen (int row);

    void setRowHeight (int newHeight);
    int getRowHeight() const noexcept                           { return rowHeight; }
    int getNumRowsOnScreen() const;
    void setOutlineThickness (int);
    int getOutlineThickness() const noexcept                    { return outlineThickness; }
    void setHeaderComponent (std::unique_ptr<juce::Component>);
    void setMinimumContentWidth (int);

    int getRowContainingPosition (int x, int y) const;
    juce::Rectangle<int> getRowPosition (int row, bool relativeToComponentTopLeft) const;
    /** The model's custom component for the row, when the row is on screen. */
    juce::Component* getComponentForRowNumber (int row) const;
    /** The row component currently showing this row, or null when it is not on screen. */
    juce::Component* getRowComponent (int row) const;
    /** The toggle of the row component showing this row, or null. */
    ImageToggleButton* getRowButton (int row) const;
    /** How many row components the list holds. */
    int getNumRowComponents() const;

    juce::Viewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;
    juce::ScrollBar& getHorizontalScrollBar() const noexcept;

    //==============================================================================
    virtual void selectRowsBasedOnModifierKeys (int row, juce::ModifierKeys, bool isMouseUpEvent);
    virtual juce::Image createSnapshotOfRows (const juce::SparseSet<int>&, int& imageX, int& imageY);
    virtual juce::Image createSnapshotOfRow (int row, int& imageX, int& imageY);
    /** A right-button press on a row: neither selects nor tells the model. */
    virtual void rowRightClicked (int row)      { juce::ignoreUnused (row); }
    /** The row's toggle was clicked (or the Right key pressed on it). */
    virtual void buttonClicked (int row)        { juce::ignoreUnused (row); }
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray&, bool&) override   { return false; }
    /** A row is being dragged (called on every drag event); the subclass starts the drag. */
    virtual void startDragAndDrop (int row)     { juce::ignoreUnused (row); }

    //==============================================================================
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** The space bar starts and stops the transport wherever the focus is: a list that
        takes every other key while it has the focus leaves this one to the editor. */
    static bool isLeftToTheEditor (const juce::KeyPress& key) noexcept
    {
        return key.getKeyCode() == juce::KeyPress::spaceKey;
    }
    void resized() override;
    void colourChanged() override;

    juce::Colour buttonOnColour { 0x00000000 };
    juce::Colour buttonColour { 0x00000000 };
    juce::Colour buttonTextColour { 0x00000000 };
    int hoverRow = -1;
    juce::Array<int>* rowsWithButton = nullptr;
    int activeButtonRow = -1;
    bool rowsDraggable;
    bool showRowButtons;

private:
    class ListViewport;
    class RowComponent;

    juce::ListBoxModel* model;
    std::unique_ptr<ListViewport> viewport;
    std::unique_ptr<juce::Component> headerComponent;
    int totalItems = 0, rowHeight = 22, minimumRowWidth = 0, outlineThickness = 0, lastRowSelected = -1;
    RowButtonStyle rowButtonStyle = RowButtonStyle::beatToggle;
    bool multipleSelection = false, alwaysFlipSelection = false, hasDoneInitialUpdate = false, selectOnMouseDown = true;
    juce::SparseSet<int> selected;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZellListBox)
};
}
