/*
 * Shows a model's rows in a scrolling list, using a small pool of row components that are
 * reassigned as the view moves. updateContent reads the row count, drops selected rows that no
 * longer exist and has the viewport size its content; the viewport then gives its pooled
 * components their row numbers and selection state. Clicks and keys lead to selectRowInternal or
 * the deselect methods, which change the shared selection, refresh the rows and then tell the
 * model. The row count is cached, so updateContent has to be called whenever the model gains or
 * loses rows.
 */
#include "corvane_lib/gui/ZellListBox.h"

namespace corvane
{
//==============================================================================
class ZellListBox::RowComponent  : public juce::Component,
                                   public juce::TooltipClient,
                                   public juce::Button::Listener
{
public:
    // One pooled row, which stands for different list rows over time. showButton and hoverButton
    // are read from the list once, when the component is made, so a later change of the list's
    // settings does not reach existing rows.
    explicit RowComponent (ZellListBox& lb)
        : showButton (lb.showRowButtons),
          hoverButton (lb.rowButtonStyle == RowButtonStyle::exportOnHover),
          owner (lb)
    {
        // Being opaque, the row has nothing painted behind it, so the model's paintListBoxItem has
        // to cover its whole area.
        setOpaque (true);

        addChildComponent (rowButton);
        rowButton.addListener (this);

        if (hoverButton)
        {
            rowButton.setButtonText ("Export...");
            rowButton.setClickingTogglesState (false);
            rowButton.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffe97e5b));
            rowButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a2a32));
            rowButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff412e2e));
            // Moving from the row onto its button keeps the button shown.
            rowButton.addMouseListener (this, false);
        }
        else
        {
            rowButton.getProperties().set ("ShowLine", true);
            rowButton.setTooltip ("Load a full demo beat for this preset..");
            rowButton.setButtonText ("Beat");
            rowButton.setColour (juce::TextButton::buttonOnColourId, owner.buttonOnColour);
            rowButton.setColour (juce::TextButton::buttonColourId, owner.buttonColour);
            rowButton.setColour (juce::ToggleButton::textColourId, owner.buttonTextColour);
        }
    }

    ~RowComponent() override
    {
        rowButton.removeMouseListener (this);
        rowButton.removeListener (this);
    }

    // Gives the component its row. It repaints only when the number or the selection changes, so
    // new model data for the same row needs a repaint of its own, such as repaintRow.
    void update (int newRow, bool nowSelected)
    {
        if (row != newRow || selected != nowSelected)
        {
            repaint();
            row = newRow;
            selected = nowSelected;
        }

        auto* m = owner.model;

        if (m == nullptr)
            return;

        // The hover button is shown and hidden by the mouse alone.
        if (! hoverButton)
            rowButton.setVisible (false);

        if (! hoverButton && owner.rowsWithButton != nullptr && owner.rowsWithButton->contains (row) && showButton)
        {
            // The component may have shown another row before, so the toggle state is set again
            // from activeButtonRow, which outlives the reassignment.
            rowButton.setToggleState (row == owner.activeButtonRow, juce::dontSendNotification);
            rowButton.setVisible (true);
        }

        setMouseCursor (m->getMouseCursorForRow (row));

        // Ownership passes to the model and back: it receives the old component, or null, and
        // returns the one to keep. Releasing first means that getting the same pointer back does
        // not delete it.
        customComponent.reset (m->refreshComponentForRow (newRow, nowSelected, customComponent.release()));

        if (customComponent != nullptr)
        {
            addAndMakeVisible (customComponent.get());
            customComponent->setBounds (getLocalBounds());
            rowButton.toFront (false);   // the toggle stays clickable over a custom row
        }
    }

    void mouseEnter (const juce::MouseEvent&) override
    {
        owner.hoverRow = row;

        if (hoverButton && showButton)
            rowButton.setVisible (true);

        repaint();
    }

    void mouseExit (const juce::MouseEvent&) override
    {
        owner.hoverRow = -1;

        if (hoverButton)
            rowButton.setVisible (false);

        repaint();
    }

    /** With the hover button, the row hears its button's mouse events too, and ignores
        every press, drag and release that did not start on the row itself. */
    bool ignores (const juce::MouseEvent& e) const
    {
        return hoverButton && e.eventComponent != this;
    }

    // A left press on an unselected row selects it at once if selectOnMouseDown is set; otherwise
    // the selection waits for mouseUp. With rows 2 to 4 selected, a press on row 3 therefore keeps
    // all three for a drag, and a plain release leaves only row 3.
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (ignores (e))
            return;

        isDragging = false;
        selectRowOnMouseUp = false;

        if (! isEnabled())
            return;

        if (e.mods.isLeftButtonDown())
        {
            if (owner.selectOnMouseDown && ! selected)
            {
                owner.selectRowsBasedOnModifierKeys (row, e.mods, false);

                // The model is read only after the selection has changed, since its
                // selectedRowsChanged has run by then and could have set another model.
                if (auto* m = owner.model)
                {
                    if (! hoverButton)
                        owner.selectRightButton (-1);

                    m->listBoxItemClicked (row, e);
                }
            }
            else
            {
                selectRowOnMouseUp = true;
            }
        }
        else if (e.mods.isRightButtonDown())
        {
            // A right press is only reported to the list; the selection is not changed here.
            owner.rowRightClicked (row);
        }
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (ignores (e))
            return;

        if (owner.rowsDraggable && e.mouseWasDraggedSinceMouseDown())
        {
            isDragging = true;
            owner.startDragAndDrop (row);
        }
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // With the beat button, a release after a drag is not a click and leaves the selection
        // alone. With the hover button, a selection still waiting goes ahead even after a drag.
        if (ignores (e) || (e.mouseWasDraggedSinceMouseDown() && ! hoverButton))
            return;

        // The flag was set by mouseDown, so a row already selected and reported on the press is
        // not reported a second time.
        if (isEnabled() && selectRowOnMouseUp)
        {
            owner.selectRowsBasedOnModifierKeys (row, e.mods, true);

            if (! hoverButton)
                owner.selectRightButton (-1);

            if (auto* m = owner.model)
                m->listBoxItemClicked (row, e);
        }
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (isEnabled() && ! ignores (e))
            if (auto* m = owner.model)
                m->listBoxItemDoubleClicked (row, e);
    }

    void paint (juce::Graphics& g) override
    {
        if (auto* m = owner.model)
            m->paintListBoxItem (row, g, getWidth(), getHeight(), selected);
    }

    void resized() override
    {
        // Both button styles end 2 pixels short of the right edge: in a row 300 wide this one
        // spans 170 to 298, the other 230 to 298.
        if (hoverButton)
            rowButton.setBounds (getWidth() - 130, 0, 128, getHeight());
        else
            rowButton.setBounds (getWidth() - 70, 0, 68, getHeight());

        if (customComponent != nullptr)
            customComponent->setBounds (getLocalBounds());
    }

    void buttonClicked (juce::Button*) override
    {
        // The row is selected first, so buttonClicked already finds it as the list's selection.
        // selectRightButton comes last and overrides the toggle state the click itself left on the
        // button.
        owner.selectRowInternal (row, false, true, false);
        owner.buttonClicked (row);
        owner.selectRightButton (row);
    }

    juce::String getTooltip() override
    {
        if (auto* m = owner.model)
            return m->getTooltipForRow (row);

        return {};
    }

    // Made by the model and owned here between calls to update; null when the model paints the row
    // itself.
    std::unique_ptr<juce::Component> customComponent;
    ImageToggleButton rowButton;
    const bool showButton;
    const bool hoverButton;
    ZellListBox& owner;
    // Stays -1 until the first update, so a new component matches no real row.
    int row = -1;
    // The row's copy of its selection state, as last given by update; the list's selected set is
    // the authority.
    bool selected = false, isDragging = false, selectRowOnMouseUp = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RowComponent)
};

//==============================================================================
class ZellListBox::ListViewport  : public juce::Viewport
{
public:
    // Holds the pool of row components and places it over the visible part of a content component
    // as tall as the whole list.
    explicit ListViewport (ZellListBox& lb)
        : owner (lb)
    {
        // Neither the viewport nor its content takes the keyboard focus, so that it stays with the
        // list box, which handles the keys.
        setWantsKeyboardFocus (false);

        auto content = std::make_unique<juce::Component>();
        content->setWantsKeyboardFocus (false);
        // The viewport owns the content from here on.
        setViewedComponent (content.release());
    }

    RowComponent* getComponentForRow (int row) const noexcept
    {
        if (rows.isEmpty() || row < 0)
            return nullptr;

        // The remainder keeps a component on its row while that row stays in view. With 12
        // components, scrolling from first row 5 to 6 only turns the component of row 5 into that
        // of row 17; the other 11 keep theirs.
        return rows[row % rows.size()];
    }

    RowComponent* getComponentForRowIfOnscreen (int row) const noexcept
    {
        // Without this range test the remainder would return a component that is showing another
        // row.
        return row >= firstIndex && row < firstIndex + rows.size() ? getComponentForRow (row) : nullptr;
    }

    void visibleAreaChanged (const juce::Rectangle<int>&) override
    {
        updateVisibleArea (true);

        if (auto* m = owner.model)
            m->listWasScrolled();
    }

    /** The content's size: the 18 pixels leave room for the vertical scroll bar. */
    void updateVisibleArea (bool makeSureItUpdatesContent)
    {
        // Resizing the content below can call visibleAreaChanged, which updates the rows. The flag
        // shows whether that happened, so that they are not updated twice.
        hasUpdated = false;

        auto& content = *getViewedComponent();
        const auto newX = content.getX();
        auto newY = content.getY();
        const auto newW = juce::jmax (owner.minimumRowWidth, getWidth() - 18);
        const auto newH = owner.totalItems * owner.rowHeight;
        const auto visibleHeight = getMaximumVisibleHeight();

        // Closes the gap left at the bottom when a scrolled list gets shorter. With a view of 200
        // pixels and the content at -1800, a new height of 1200 moves it to -1000, where the last
        // row meets the lower edge.
        if (newY + newH < visibleHeight && newH > visibleHeight)
            newY = visibleHeight - newH;

        content.setBounds (newX, newY, newW, newH);

        if (makeSureItUpdatesContent && ! hasUpdated)
            updateContents();
    }

    void updateContents()
    {
        hasUpdated = true;

        const auto rowH = owner.rowHeight;
        auto& content = *getViewedComponent();

        if (rowH > 0)
        {
            const auto y = getViewPositionY();
            const auto w = content.getWidth();
            const auto visibleHeight = getMaximumVisibleHeight();
            // Two extra components cover the rows cut off at the top and bottom. With rows of 20,
            // a view of 205 pixels scrolled to 19 shows parts of rows 0 to 11, which are the 12
            // that 2 + 205 / 20 gives.
            const int numNeeded = 2 + visibleHeight / rowH;

            // The surplus is deleted when the view has shrunk or the rows have grown. A new pool
            // size changes which component stands for which row, so the loop below assigns them
            // all again.
            rows.removeRange (numNeeded, rows.size());

            while (numNeeded > rows.size())
                content.addAndMakeVisible (rows.add (new RowComponent (owner)));

            firstIndex = y / rowH;
            firstWholeIndex = (y + rowH - 1) / rowH;
            // This is the row under the last visible pixel, which may be cut off. With rows of 20
            // and a view of 100 scrolled to 30, firstIndex is 1, firstWholeIndex is 2 and this is
            // 6, although row 6 shows only its upper half.
            lastWholeIndex = (y + visibleHeight - 1) / rowH;

            for (int i = 0; i < numNeeded; ++i)
            {
                // This can run past the last item: a list of 3 rows with 12 components updates
                // rows 0 to 11. The model's refreshComponentForRow and getMouseCursorForRow have
                // to accept such numbers.
                const int row = firstIndex + i;

                if (auto* rowComp = getComponentForRow (row))
                {
                    rowComp->setBounds (0, row * rowH, w, rowH);
                    rowComp->update (row, owner.isRowSelected (row));
                }
            }
        }

        // The header lies outside the viewport, so it is moved by hand to follow horizontal
        // scrolling. Its height is left as it was set.
        if (auto* header = owner.headerComponent.get())
            header->setBounds (owner.outlineThickness + content.getX(), owner.outlineThickness,
                               juce::jmax (owner.getWidth() - owner.outlineThickness * 2, content.getWidth()),
                               header->getHeight());
    }

    // Brings the row into view unless dontScroll is set, then refreshes the rows. lastSelected is
    // the row selected before this one; the distance from it decides how the view moves.
    void selectRow (int row, int rowH, bool dontScroll, int lastSelected, int totalRows, bool isMouseClick)
    {
        hasUpdated = false;

        if (! dontScroll)
        {
            if (row < firstWholeIndex)
            {
                setViewPosition (getViewPositionX(), row * rowH);
            }
            else if (row >= lastWholeIndex)
            {
                const int rowsOnScreen = lastWholeIndex - firstWholeIndex;

                // A jump of about a page puts the row at the top, a shorter step at the bottom.
                // With 100 rows of 20 in a view of 100 at the top, going from row 0 to 5 scrolls
                // to 100, while going from row 4 to 5 scrolls to 20. A mouse click takes the
                // shorter move.
                if (row >= lastSelected + rowsOnScreen && rowsOnScreen < totalRows - 1 && ! isMouseClick)
                    setViewPosition (getViewPositionX(), juce::jlimit (0, juce::jmax (0, totalRows - rowsOnScreen), row) * rowH);
                else
                    setViewPosition (getViewPositionX(), juce::jmax (0, (row + 1) * rowH - getMaximumVisibleHeight()));
            }
        }

        // When the view did not move, nothing has refreshed the rows yet, and they would still
        // show the old selection.
        if (! hasUpdated)
            updateContents();
    }

    void paint (juce::Graphics& g) override
    {
        if (isOpaque())
            g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
    }

    // Every key goes on to the list box, which does the navigation itself.
    bool keyPressed (const juce::KeyPress&) override    { return false; }

    // The array owns the row components; the content component only displays them.
    juce::OwnedArray<RowComponent> rows;
    int firstIndex = 0, firstWholeIndex = 0, lastWholeIndex = 0;
    bool hasUpdated = false;

private:
    ZellListBox& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListViewport)
};

//==============================================================================
ZellListBox::ZellListBox (const juce::String& name, juce::ListBoxModel* m, bool rowButtons, bool draggable)
    : juce::Component (name),
      rowsDraggable (draggable),
      showRowButtons (rowButtons),
      model (m)
{
    viewport = std::make_unique<ListViewport> (*this);
    addAndMakeVisible (viewport.get());
    setWantsKeyboardFocus (true);
    // Uses the viewport, so it has to come after the viewport is made.
    colourChanged();
}

ZellListBox::~ZellListBox()
{
    // The header and the rows are destroyed while the list's other members still exist, since the
    // rows hold a reference to the list.
    headerComponent.reset();
    viewport.reset();
}

// The list does not own the model. Setting the same one again does nothing, so a changed row count
// needs updateContent. Selected rows that also exist in the new model stay selected, and null
// empties the list.
void ZellListBox::setModel (juce::ListBoxModel* newModel)
{
    if (model != newModel)
    {
        model = newModel;
        repaint();
        updateContent();
    }
}

void ZellListBox::updateContent()
{
    hasDoneInitialUpdate = true;
    totalItems = model != nullptr ? model->getNumRows() : 0;

    bool selectionChanged = false;

    if (selected.size() > 0 && selected[selected.size() - 1] >= totalItems)
    {
        // If rows 2 and 8 are selected and the count drops to 5, row 8 goes and lastRowSelected
        // becomes 2. With nothing left it becomes -1.
        selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        lastRowSelected = getSelectedRow (0);
        selectionChanged = true;
    }

    // A hidden list need not fill its rows now; visibilityChanged does so when it is shown.
    viewport->updateVisibleArea (isVisible());
    // Makes the viewport work out its scroll bars again for the new content size.
    viewport->resized();

    // The model is told last, when the count, the selection and the rows already agree, so it may
    // query the list from the callback.
    if (selectionChanged && model != nullptr)
        model->selectedRowsChanged (lastRowSelected);
}

//==============================================================================
void ZellListBox::selectRow (int row, bool dontScroll, bool deselectOthersFirst)
{
    selectRowInternal (row, dontScroll, deselectOthersFirst, false);
}

// The common path for selecting one row. A row outside the list clears the selection when
// deselectOthersFirst is in force, which is always so in a single-selection list, and is ignored
// otherwise.
void ZellListBox::selectRowInternal (int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    // Selecting the selected row again still scrolls to it and tells the model again.
    if (isRowSelected (row) && ! deselectOthersFirst)
        return;

    if (juce::isPositiveAndBelow (row, totalItems))
    {
        if (deselectOthersFirst)
            selected.clear();

        selected.addRange ({ row, row + 1 });

        // A list without a size has no visible range to scroll by yet.
        if (getHeight() == 0 || getWidth() == 0)
            dontScroll = true;

        // The order matters: the row is already in the selected set, which the refresh reads,
        // while lastRowSelected still holds the previous row, which the scrolling compares with.
        viewport->selectRow (row, rowHeight, dontScroll, lastRowSelected, totalItems, isMouseClick);
        lastRowSelected = row;

        if (model != nullptr)
            model->selectedRowsChanged (row);
    }
    else if (deselectOthersFirst)
    {
        deselectAllRows();
    }
}

void ZellListBox::deselectRow (int row)
{
    if (selected.contains (row))
    {
        selected.removeRange ({ row, row + 1 });

        // The lowest row still selected takes over as the last one, or -1 when none is left.
        if (row == lastRowSelected)
            lastRowSelected = getSelectedRow (0);

        viewport->updateContents();

        if (model != nullptr)
            model->selectedRowsChanged (lastRowSelected);
    }
}

void ZellListBox::deselectAllRows()
{
    // With nothing selected, the model is not told of a change.
    if (! selected.isEmpty())
    {
        selected.clear();
        lastRowSelected = -1;
        viewport->updateContents();

        if (model != nullptr)
            model->selectedRowsChanged (lastRowSelected);
    }
}

void ZellListBox::flipRowSelection (int row)
{
    if (isRowSelected (row))
        deselectRow (row);
    else
        selectRowInternal (row, false, false, true);
}

// Adds the rows between the two ends to the selection, in either direction, without dropping rows
// selected earlier. In a single-selection list only lastRow counts.
void ZellListBox::selectRangeOfRows (int firstRow, int lastRow)
{
    if (multipleSelection && firstRow != lastRow)
    {
        const int maxRow = juce::jmax (0, totalItems - 1);
        // Callers may pass ends beyond the list: Shift with the up key on row 0 gives -1, and
        // "select all" passes the largest int.
        firstRow = juce::jlimit (0, maxRow, firstRow);
        lastRow = juce::jlimit (0, maxRow, lastRow);

        selected.addRange ({ juce::jmin (firstRow, lastRow), juce::jmax (firstRow, lastRow) + 1 });
        // The end row is taken out again because selectRowInternal returns early for a selected
        // row. For rows 2 to 5, row 5 is then added there, which scrolls to it, makes it the last
        // selected row and tells the model once.
        selected.removeRange ({ lastRow, lastRow + 1 });
    }

    selectRowInternal (lastRow, false, false, true);
}

void ZellListBox::selectRowsBasedOnModifierKeys (int row, juce::ModifierKeys mods, bool isMouseUpEvent)
{
    // Command is tested before Shift, so it wins when both are held. A popup-menu click on a
    // selected row matches no branch unless flipping applies, and so keeps the selection for the
    // menu to act on.
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
        flipRowSelection (row);
    else if (multipleSelection && mods.isShiftDown() && lastRowSelected >= 0)
        selectRangeOfRows (lastRowSelected, row);
    else if (! mods.isPopupMenu() || ! isRowSelected (row))
        selectRowInternal (row, false, ! (multipleSelection && ! isMouseUpEvent && isRowSelected (row)), true);
}

// The index counts through the selected rows in ascending order, not in the order they were
// chosen. An index out of range gives -1.
int ZellListBox::getSelectedRow (int index) const
{
    return juce::isPositiveAndBelow (index, selected.size()) ? selected[index] : -1;
}

int ZellListBox::getLastRowSelected() const
{
    // lastRowSelected is checked against the selection before it is handed out, so callers never
    // get a row that is not selected.
    return isRowSelected (lastRowSelected) ? lastRowSelected : -1;
}

//==============================================================================
void ZellListBox::selectRightButton (int row)
{
    // The row is stored even if it is off screen, so that RowComponent::update can restore its
    // button when the row scrolls into view. Passing -1 turns the buttons off.
    if (rowButtonStyle == RowButtonStyle::beatToggle)
        activeButtonRow = row;

    if (rowHeight <= 0)
        return;

    const int first = viewport->firstIndex;
    const int last = first + viewport->getMaximumVisibleHeight() / rowHeight - 1;

    for (int i = first; i <= last; ++i)
        if (auto* rowComp = viewport->getComponentForRowIfOnscreen (i))
            rowComp->rowButton.setToggleState (i == row, juce::dontSendNotification);
}

void ZellListBox::repaintRow (int row)
{
    repaint (getRowPosition (row, true).getIntersection (getLocalBounds()));
}

juce::Rectangle<int> ZellListBox::getRowPosition (int row, bool relativeToComponentTopLeft) const
{
    // With rows of 20, the viewport at y 1 and scrolled by 50, row 5 is at 101 without scrolling
    // and at 51 relative to the list's visible top left.
    const auto y = viewport->getY() + row * rowHeight;

    if (relativeToComponentTopLeft)
        return { viewport->getX(), y - viewport->getViewPositionY(), viewport->getViewedComponent()->getWidth(), rowHeight };

    return { viewport->getX(), y, viewport->getViewedComponent()->getWidth(), rowHeight };
}

// Moves the view as little as needed, without changing the selection: a row above goes to the top
// edge, one below to the bottom edge. A row already whole in view does not move it.
void ZellListBox::scrollToEnsureRowIsOnscreen (int row)
{
    if (row < viewport->firstWholeIndex)
        viewport->setViewPosition (viewport->getViewPositionX(), row * rowHeight);
    else if (row >= viewport->lastWholeIndex)
        viewport->setViewPosition (viewport->getViewPositionX(),
                                   juce::jmax (0, (row + 1) * rowHeight - viewport->getMaximumVisibleHeight()));
}

int ZellListBox::getRowContainingPosition (int x, int y) const
{
    if (juce::isPositiveAndBelow (x, getWidth()) && rowHeight > 0)
    {
        // The reverse of getRowPosition with its flag set: with rows of 20, the viewport at y 1
        // and scrolled by 50, y 51 gives row 5.
        const int row = (viewport->getViewPositionY() + y - viewport->getY()) / rowHeight;

        if (juce::isPositiveAndBelow (row, totalItems))
            return row;
    }

    return -1;
}

// Null for a row without a pooled component and for one the model gave no component. The model may
// replace the component at the next update, so the pointer should not be kept.
juce::Component* ZellListBox::getComponentForRowNumber (int row) const
{
    if (auto* rowComp = viewport->getComponentForRowIfOnscreen (row))
        return rowComp->customComponent.get();

    return nullptr;
}

juce::Component* ZellListBox::getRowComponent (int row) const
{
    // firstIndex moves before the components get their new rows, so a call made during
    // updateContents could meet one that still has its old row. Comparing the row number rules
    // that out.
    if (auto* rowComp = viewport->getComponentForRowIfOnscreen (row))
        if (rowComp->row == row)
            return rowComp;

    return nullptr;
}

ImageToggleButton* ZellListBox::getRowButton (int row) const
{
    if (auto* rowComp = dynamic_cast<RowComponent*> (getRowComponent (row)))
        return &rowComp->rowButton;

    return nullptr;
}

int ZellListBox::getNumRowComponents() const
{
    return viewport->rows.size();
}

juce::Viewport* ZellListBox::getViewport() const noexcept          { return viewport.get(); }
juce::ScrollBar& ZellListBox::getVerticalScrollBar() const noexcept    { return viewport->getVerticalScrollBar(); }
juce::ScrollBar& ZellListBox::getHorizontalScrollBar() const noexcept  { return viewport->getHorizontalScrollBar(); }

int ZellListBox::getNumRowsOnScreen() const
{
    // Counts the whole rows that fit, not the rows that exist: a view of 205 pixels with rows of
    // 20 gives 10 even for a list of 3.
    return rowHeight > 0 ? viewport->getMaximumVisibleHeight() / rowHeight : 0;
}

void ZellListBox::setRowHeight (int newHeight)
{
    // At least 1, since the height is used as a divisor throughout.
    newHeight = juce::jmax (1, newHeight);

    if (newHeight != rowHeight)
    {
        rowHeight = newHeight;
        // One vertical scrolling step is one row.
        viewport->setSingleStepSizes (20, rowHeight);
        updateContent();
    }
}

void ZellListBox::setOutlineThickness (int thickness)
{
    outlineThickness = thickness;
    resized();
}

void ZellListBox::setHeaderComponent (std::unique_ptr<juce::Component> header)
{
    // The previous header, if there is one, is deleted here. The new one should already have its
    // height, because resized reads it to place the viewport beneath.
    headerComponent = std::move (header);

    if (headerComponent != nullptr)
        addAndMakeVisible (headerComponent.get());

    resized();
}

void ZellListBox::setMinimumContentWidth (int newMinimumWidth)
{
    // Rows wider than the view make the list scroll sideways.
    minimumRowWidth = newMinimumWidth;
    updateContent();
}

//==============================================================================
juce::Image ZellListBox::createSnapshotOfRows (const juce::SparseSet<int>& rows, int& imageX, int& imageY)
{
    // The row at the top edge of the view, or -1 when the list has no width or no row there; the
    // snapshot is then empty.
    const int firstRow = getWidth() > 0 ? getRowContainingPosition (0, viewport->getY()) : -1;
    const int count = rowHeight > 0 ? viewport->getMaximumVisibleHeight() / rowHeight : 0;

    // Runs the action on the requested rows that are near the view, with their position in the
    // list's coordinates. It is used twice: first to measure the area, then to draw into an image
    // of that size.
    auto forEachSnapshotRow = [&] (auto&& action)
    {
        if (firstRow < 0)
            return;

        for (int i = count + 1; i >= 0; --i)
            if (rows.contains (firstRow + i))
                if (auto* rowComp = viewport->getComponentForRowIfOnscreen (firstRow + i))
                    action (*rowComp, getLocalPoint (rowComp, juce::Point<int>()));
    };

    juce::Rectangle<int> area;
    forEachSnapshotRow ([&] (RowComponent& rowComp, juce::Point<int> pos)
    {
        area = area.getUnion (rowComp.getLocalBounds() + pos);
    });

    // Rows partly scrolled out are cropped to the list. imageX and imageY receive the image's top
    // left corner within the list, even when the area turns out empty.
    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    if (area.isEmpty())
        return {};

    juce::Image snapshot (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);

    forEachSnapshotRow ([&] (RowComponent& rowComp, juce::Point<int> pos)
    {
        juce::Graphics g (snapshot);
        // Shifts from list to image coordinates: if the area starts at y 40, a row at y 80 is
        // drawn at 40.
        g.setOrigin (pos - area.getPosition());

        if (g.reduceClipRegion (rowComp.getLocalBounds()))
        {
            // The layer fades the row and its children as one picture, so that overlapping parts
            // do not show through each other.
            g.beginTransparencyLayer (0.6f);
            rowComp.paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    });

    return snapshot;
}

// Gives an image with the size and position of the row's visible part. Nothing is drawn into it,
// so it is fully transparent. imageX and imageY are left untouched when the row has no component.
juce::Image ZellListBox::createSnapshotOfRow (int row, int& imageX, int& imageY)
{
    if (auto* rowComp = viewport->getComponentForRowIfOnscreen (row))
    {
        const auto area = (rowComp->getLocalBounds() + getLocalPoint (rowComp, juce::Point<int>())).getIntersection (getLocalBounds());
        imageX = area.getX();
        imageY = area.getY();

        if (! area.isEmpty())
            return juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    }

    return {};
}

//==============================================================================
void ZellListBox::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

void ZellListBox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    if (wheel.deltaX != 0.0f && getHorizontalScrollBar().isVisible())
    {
        used = true;
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }

    if (wheel.deltaY != 0.0f && getVerticalScrollBar().isVisible())
    {
        used = true;
        getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    // A movement that no visible scroll bar could take goes to the base class, which passes it to
    // the parent, so that a surrounding view can scroll.
    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void ZellListBox::visibilityChanged()
{
    // Fills in the rows that updateContent may have left alone while the list was hidden.
    viewport->updateVisibleArea (true);
}

void ZellListBox::parentHierarchyChanged()
{
    // A new parent can bring another look and feel, and with it another background colour.
    colourChanged();
}

void ZellListBox::paint (juce::Graphics& g)
{
    // Loads the rows at the first paint if nobody has called updateContent by then.
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void ZellListBox::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void ZellListBox::resized()
{
    // The top inset also makes room for the header: an outline of 1 and a header of 24 put the
    // viewport at y 25.
    viewport->setBoundsInset (juce::BorderSize<int> (outlineThickness + (headerComponent != nullptr ? headerComponent->getHeight() : 0),
                                                     outlineThickness, outlineThickness, outlineThickness));
    viewport->setSingleStepSizes (20, rowHeight);
    viewport->updateVisibleArea (false);
}

void ZellListBox::colourChanged()
{
    // A translucent background makes the list and its viewport non-opaque, so that the parent is
    // painted behind them; the viewport then leaves its own background unpainted.
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

bool ZellListBox::keyPressed (const juce::KeyPress& key)
{
    const int pageRows = rowHeight > 0 ? viewport->getHeight() / rowHeight : 0;
    // Shift extends the selection only when there is a last selected row to extend from. Range
    // ends are passed on unclamped, because selectRangeOfRows limits them.
    const bool range = multipleSelection && lastRowSelected >= 0 && key.getModifiers().isShiftDown();
    const int last = lastRowSelected;
    // Plain movement replaces the selection and scrolls to the row. At the last of 10 rows, the
    // down key selects row 9 again and the model is told again. In an empty list, the down and End
    // keys arrive at -1, which clears the selection.
    auto select = [this] (int row) { selectRowInternal (row, false, true, false); };

    if (key.isKeyCode (juce::KeyPress::upKey))
        range ? selectRangeOfRows (last, last - 1) : select (juce::jmax (0, last - 1));
    else if (key.isKeyCode (juce::KeyPress::downKey))
        range ? selectRangeOfRows (last, last + 1) : select (juce::jmin (totalItems - 1, juce::jmax (0, last) + 1));
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
        range ? selectRangeOfRows (last, last - pageRows) : select (juce::jmax (0, juce::jmax (0, last) - pageRows));
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
        range ? selectRangeOfRows (last, last + pageRows) : select (juce::jmin (totalItems - 1, juce::jmax (0, last) + pageRows));
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        range ? selectRangeOfRows (last, 0) : select (0);
    else if (key.isKeyCode (juce::KeyPress::endKey))
        range ? selectRangeOfRows (last, totalItems - 1) : select (totalItems - 1);
    else if (key.isKeyCode (juce::KeyPress::returnKey) && model != nullptr && isRowSelected (last))
        model->returnKeyPressed (last);
    else if ((key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey)) && model != nullptr && isRowSelected (last))
        model->deleteKeyPressed (last);
    else if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
        selectRangeOfRows (0, std::numeric_limits<int>::max());
    else if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        // The left key keeps the row selected and turns the row buttons off; the right key turns
        // on the button of the last selected row and reports it as clicked.
        select (last);
        selectRightButton (-1);
    }
    else if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        selectRightButton (last);
        buttonClicked (last);
    }
    else
        return false;

    // Reached only by keys the list has used; the others return false above and go on to the
    // parent.
    return true;
}

// Claims the key-down changes while a navigation key is held, so that a parent does not react to
// them as well. Releases are passed on.
bool ZellListBox::keyStateChanged (bool isKeyDown)
{
    if (! isKeyDown)
        return false;

    for (auto code : { juce::KeyPress::upKey, juce::KeyPress::pageUpKey, juce::KeyPress::downKey, juce::KeyPress::pageDownKey,
                       juce::KeyPress::homeKey, juce::KeyPress::endKey, juce::KeyPress::returnKey,
                       juce::KeyPress::rightKey, juce::KeyPress::leftKey })
        if (juce::KeyPress::isKeyCurrentlyDown (code))
            return true;

    return false;
}
}
