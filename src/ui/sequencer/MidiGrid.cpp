/*
 * Provides the time-axis frame that a note grid builds on. Painting derives its line positions
 * from the public bar and snap fields on each call. Presses on the header become position
 * callbacks sent through the grid's gridListeners, while lasso presses on the grid itself gather
 * items into selectedItems, which marks them as selected. That set holds plain pointers into
 * items, so an item has to be deselected before it is deleted.
 */
#include "ui/sequencer/MidiGrid.h"
#include "corvane_lib/gui/Fonts.h"


//==============================================================================
void MidiGridItem::startDragging (const juce::MouseEvent& e)
{
    isDragging = true;
    dragger.startDraggingComponent (this, e);
    toFront (false);
    repaint();
}

void MidiGridItem::continueDragging (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, nullptr);
}

void MidiGridItem::endDragging (const juce::MouseEvent&)
{
    isDragging = false;
    repaint();
}

void MidiGridSelectedItems::itemSelected (MidiGridItem* item)
{
    item->isSelected = true;
    item->repaint();
}

void MidiGridSelectedItems::itemDeselected (MidiGridItem* item)
{
    // Writes through the pointer, so the item must still exist when it leaves the selection.
    item->isSelected = false;
    item->repaint();
}

//==============================================================================
PianoGridHeader::PianoGridHeader (MidiGrid& o)  : owner (o)
{
    setOpaque (true);
    setAlwaysOnTop (true);
}

void PianoGridHeader::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withBrightness (0.1f));
    g.setColour (findColour (0x1005001));
    g.setFont (corvane::fonts::make (18.0f));

    // The jmax calls keep a count of zero from causing a division by zero. Spacings are whole
    // pixels: a width of 805 over 4 bars gives 201 per bar and, at 4 beats, 50 per beat.
    const int bars = juce::jmax (1, owner.numBars);
    const int barSpacing = getWidth() / bars;
    const int beatSpacing = barSpacing / juce::jmax (1, owner.beatsPerBar);
    const int h = getHeight();

    if (showBarNumbers)
    {
        for (int bar = 0; bar < owner.numBars; ++bar)
            g.drawText (juce::String (bar + 1), bar * barSpacing - 2, 0, 30, h, juce::Justification::centredLeft, false);

        return;
    }

    // Beats count on across the bars: with 4 beats per bar the second bar starts at 5.
    int label = 1;

    for (int bar = 0; bar < owner.numBars; ++bar)
        for (int beat = 0; beat < owner.beatsPerBar; ++beat)
            g.drawText (juce::String (label++), bar * barSpacing + beat * beatSpacing - 2, 0, 30, h,
                        juce::Justification::centredLeft, false);
}

// The framework's listener lists call the last added listener first.
float PianoGridHeader::positionOf (const juce::MouseEvent& e) const
{
    // A drag past the left edge reports 0, while one past the right edge reports more than 1: x =
    // 900 on a width of 800 gives 1.125.
    return juce::jmax (0.0f, (float) e.x / (float) juce::jmax (1, getWidth()));
}

void PianoGridHeader::mouseDown (const juce::MouseEvent& e)
{
    if (positionDragEnabled)
        owner.gridListeners.call ([p = positionOf (e)] (MidiGridListener& l) { l.playingPositionChangeStart (p); });
}

void PianoGridHeader::mouseDrag (const juce::MouseEvent& e)
{
    if (positionDragEnabled)
        owner.gridListeners.call ([p = positionOf (e)] (MidiGridListener& l) { l.playingPositionChanged (p); });
}

void PianoGridHeader::mouseUp (const juce::MouseEvent& e)
{
    if (positionDragEnabled)
        owner.gridListeners.call ([p = positionOf (e)] (MidiGridListener& l) { l.playingPositionChangeEnd (p); });
}

//==============================================================================
PianoGridIndicator::PianoGridIndicator (MidiGrid& o)  : owner (o)
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

void PianoGridIndicator::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe97e5b));
}

//==============================================================================
MidiGrid::MidiGrid()
{
    setOpaque (true);

    header = std::make_unique<PianoGridHeader> (*this);
    addAndMakeVisible (*header);

    indicator = std::make_unique<PianoGridIndicator> (*this);
    addChildComponent (*indicator);

    lasso = std::make_unique<juce::LassoComponent<MidiGridItem*>>();
    addAndMakeVisible (*lasso);
}

MidiGrid::~MidiGrid()
{
    // Deselecting writes to the items, so it has to come before items.clear() deletes them.
    gridListeners.clear();
    selectedItems.deselectAll();
    items.clear();
}

juce::SelectedItemSet<MidiGridItem*>& MidiGrid::getLassoSelection()
{
    return selectedItems;
}

void MidiGrid::findLassoItemsInArea (juce::Array<MidiGridItem*>& results, const juce::Rectangle<int>& area)
{
    for (auto* item : items)
    {
        const auto bounds = item->getBounds();

        // An item with an empty size cannot be caught, nor can anything while the lasso has no
        // area. A hit goes into results and straight into the selection as well.
        if (! bounds.isEmpty() && ! area.isEmpty() && bounds.intersects (area))
        {
            results.addIfNotAlreadyThere (item);
            selectedItems.addToSelection (item);
        }
    }
}

void MidiGrid::paint (juce::Graphics& g)
{
    paintBarLines (g);
}

void MidiGrid::resized()
{
    layOutHeaderAndIndicator();
    repaint();
}

void MidiGrid::layOutHeaderAndIndicator()
{
    header->setBounds (0, 0, getWidth(), headerHeight());
    indicator->setBounds (indicator->getX(), 0, indicator->getWidth(), getHeight());
}

bool MidiGrid::isLassoGesture (const juce::MouseEvent& e) const noexcept
{
    return selectMode || (e.mods.isCommandDown() && e.mods.isLeftButtonDown());
}

void MidiGrid::mouseDown (const juce::MouseEvent& e)
{
    if (isLassoGesture (e))
    {
        // Cleared first, because beginLasso remembers the selection it finds and would carry the
        // old items along.
        selectedItems.deselectAll();
        lasso->beginLasso (e, this);
    }
}

void MidiGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (isLassoGesture (e))
        lasso->dragLasso (e);
}

void MidiGrid::mouseUp (const juce::MouseEvent&)
{
    endLasso();
}

void MidiGrid::endLasso()
{
    lasso->endLasso();
    lasso->setVisible (false);
}

void MidiGrid::paintBarLines (juce::Graphics& g)
{
    const int top = headerHeight();
    const int lineHeight = getHeight() - top;
    // Without snap the lines still need a spacing, so 16 cells per bar are drawn; with 4 beats per
    // bar that makes each fourth line a beat line. With fewer cells than beats, jmax keeps the
    // modulo below from dividing by zero.
    const int cells = snapCellsPerBar != 0 ? snapCellsPerBar : 16;
    const int cellsPerBeat = juce::jmax (1, cells / juce::jmax (1, beatsPerBar));
    const float cellWidth = (float) barWidth / (float) cells;
    const float width = (float) getWidth();
    const juce::Colour barColour (0xff73e6ce), beatColour (0xffb3b4ad), cellColour (0xff67695b);

    const auto line = [&] (float x, juce::Colour c)
    {
        g.setColour (c);
        g.fillRect ((int) x, top, 1, lineHeight);
    };

    // The position stays fractional and is cut to whole pixels when drawn, so rounding does not
    // add up: a 100-pixel bar of 16 cells steps by 6.25 and draws at 0, 6, 12, 18 and 25.
    float x = 0.0f;

    for (int bar = 0; bar < numBars && x <= width; ++bar)
    {
        line (x, barColour);
        x += cellWidth;

        for (int k = 1; k < cells; ++k)
        {
            line (x, k % cellsPerBeat == 0 ? beatColour : cellColour);
            x += cellWidth;
        }
    }

    // Closes the last bar, since the loop draws just the left edge of each cell.
    line (x, beatColour);

    const auto ppb = pixelsPerBeat();
    // With 3 bars of 4 beats and numBeats at 10, the 2 beats from beat 10 on are darkened.
    const auto tailBeats = (float) (gridLengthInBeats() - numBeats);

    if (tailBeats > 0.0f)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.fillRect ((float) numBeats * ppb, (float) top, tailBeats * ppb, (float) lineHeight);
    }
}
